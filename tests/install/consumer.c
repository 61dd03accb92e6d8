/* A C11 program built against the installed header and library (through pkg-config): the
   header and the loaded library agree on the version, and one insert and one get equal
   through SDOCA01 work in the data root that SDOC_ROOT names. */
#include <sdoc/sdoc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char common[SDOC_COMMON_AREA_SIZE];
static unsigned char record[81], key1[50], status[7];

static int Request(const char *operation) {
  unsigned char op[5], key_number[4], open_mode[3];
  memcpy(op, operation, sizeof op);
  memcpy(key_number, "0000", sizeof key_number);
  memcpy(open_mode, "000", sizeof open_mode);
  return SDOCA01(common, op, record, key1, status, key_number, open_mode);
}

int main(void) {
  if (strcmp(sdoc_version(), SDOC_VERSION_STRING) != 0) {
    fprintf(stderr, "header %s, library %s\n", SDOC_VERSION_STRING, sdoc_version());
    return 1;
  }
  memset(common, ' ', sizeof common);
  memset(record, ' ', sizeof record);
  memset(key1, ' ', sizeof key1);
  memcpy(record, "CMOD000001From C", 16);
  if (Request("00002") != 0 || memcmp(status, "0000000", 7) != 0) {
    fprintf(stderr, "insert: status %.7s\n", (const char *)status);
    return 1;
  }
  memset(record, ' ', sizeof record);
  memcpy(record, "CMOD000001", 10);
  if (Request("00005") != 0 || memcmp(status, "0000000", 7) != 0 ||
      memcmp(record + 10, "From C ", 7) != 0) {
    fprintf(stderr, "get equal: status %.7s, record %.81s\n", (const char *)status,
            (const char *)record);
    return 1;
  }
  Request("00001");
  printf("C consumer OK: sdoc %s\n", sdoc_version());
  return 0;
}
