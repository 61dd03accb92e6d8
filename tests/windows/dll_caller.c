/* A C program that uses Documentacion-Qorn.dll as the suite's programs on Windows do: it
 * loads the DLL with LoadLibrary, finds every routine by name with GetProcAddress, checks
 * that the DLL exports exactly the names of the public header (undecorated), and makes
 * requests through SDOCA01 with fixed-width fields passed by reference. Prints a closing
 * "N passed, N failed" line; the exit code is the number of failures. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* SDOC_HEADER_NAMES: the names that include/sdoc/sdoc.h declares, as string literals. */
static const char *const kHeaderNames[] = {SDOC_HEADER_NAMES};
enum { kNameCount = sizeof kHeaderNames / sizeof kHeaderNames[0] };

typedef int (*SevenArguments)(unsigned char *, unsigned char *, unsigned char *, unsigned char *,
                              unsigned char *, unsigned char *, unsigned char *);

static int passed = 0, failed = 0;

static void Check(int ok, const char *what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("FAILED: %s\n", what);
  }
}

static int InHeader(const char *name) {
  for (int i = 0; i < kNameCount; ++i) {
    if (strcmp(kHeaderNames[i], name) == 0) return 1;
  }
  return 0;
}

/* The names in the DLL's export directory, read from its image as Windows loaded it. */
static void CheckExportTable(HMODULE dll) {
  const unsigned char *base = (const unsigned char *)dll;
  const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
  const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY *dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const IMAGE_EXPORT_DIRECTORY *exports =
      (const IMAGE_EXPORT_DIRECTORY *)(base + dir->VirtualAddress);
  const DWORD *names = (const DWORD *)(base + exports->AddressOfNames);
  int all_in_header = 1;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    const char *name = (const char *)(base + names[i]);
    if (!InHeader(name)) {
      printf("exported but not in the header: %s\n", name);
      all_in_header = 0;
    }
  }
  Check(all_in_header, "every exported name is one of the header's");
  Check(exports->NumberOfNames == kNameCount && exports->NumberOfFunctions == kNameCount,
        "as many exports as the header has names, none by ordinal only");
}

#if defined(__i386__)
/* How many bytes of its seven arguments `routine` leaves on the stack as it returns: all 28
   in the C convention, where the caller clears them; none if it cleared them itself
   (stdcall). The call is made with the stack aligned to 16 bytes, as a compiler makes it. */
static unsigned StackLeftByCall(SevenArguments routine, unsigned char *const args[7]) {
  unsigned left;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $4, %%esp\n\t"
      "pushl 24(%%ebx)\n\t"
      "pushl 20(%%ebx)\n\t"
      "pushl 16(%%ebx)\n\t"
      "pushl 12(%%ebx)\n\t"
      "pushl 8(%%ebx)\n\t"
      "pushl 4(%%ebx)\n\t"
      "pushl (%%ebx)\n\t"
      "call *%%edi\n\t"
      "movl %%esi, %%eax\n\t"
      "andl $-16, %%eax\n\t"
      "subl $4, %%eax\n\t"
      "subl %%esp, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(left)
      : "b"(args), "D"(routine)
      : "ecx", "edx", "esi", "memory", "cc");
  return left;
}
#endif

static void Fill(unsigned char *field, size_t width, const char *text) {
  memset(field, ' ', width);
  memcpy(field, text, strlen(text));
}

int main(void) {
  /* Found beside this program, as Windows looks for a DLL in the program's folder first. */
  HMODULE dll = LoadLibraryA("Documentacion-Qorn.dll");
  Check(dll != NULL, "LoadLibrary(\"Documentacion-Qorn.dll\")");
  if (dll == NULL) {
    printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }
  int found = 1;
  for (int i = 0; i < kNameCount; ++i) {
    if (GetProcAddress(dll, kHeaderNames[i]) == NULL) {
      printf("not found by name: %s\n", kHeaderNames[i]);
      found = 0;
    }
  }
  Check(found, "every name of the header is found by GetProcAddress");
  Check(GetProcAddress(dll, "_SDOCA01") == NULL && GetProcAddress(dll, "SDOCA01@28") == NULL,
        "no decorated names");
  CheckExportTable(dll);

  /* A data root of its own below the temporary folder. */
  char root[MAX_PATH], setting[MAX_PATH + 16];
  GetTempPathA(MAX_PATH - 40, root);
  snprintf(root + strlen(root), 40, "sdoc-dll-caller-%lu", GetCurrentProcessId());
  CreateDirectoryA(root, NULL);
  snprintf(setting, sizeof setting, "SDOC_ROOT=%s", root);
  _putenv(setting);

  SevenArguments sdoca01 = NULL;
  FARPROC entry = GetProcAddress(dll, "SDOCA01");
  memcpy(&sdoca01, &entry, sizeof sdoca01);
  unsigned char *common = malloc(250542);
  unsigned char operation[5], record[81], key1[50], status[7], key_number[4], open_mode[3];
  memset(common, ' ', 250542);
  Fill(key1, sizeof key1, "");
  Fill(key_number, sizeof key_number, "0000");
  Fill(open_mode, sizeof open_mode, "000");

  Fill(operation, sizeof operation, "00002");
  Fill(record, sizeof record, "MOD001    General ledger");
  Fill(status, sizeof status, "xxxxxxx");
  sdoca01(common, operation, record, key1, status, key_number, open_mode);
  Check(memcmp(status, "0000000", 7) == 0, "SDOCA01 insert creates the file and answers 0");

  Fill(operation, sizeof operation, "00005");
  Fill(record, sizeof record, "MOD001");
  Fill(status, sizeof status, "xxxxxxx");
  sdoca01(common, operation, record, key1, status, key_number, open_mode);
  Check(memcmp(status, "0000000", 7) == 0, "SDOCA01 get equal answers 0");
  Check(memcmp(record + 10, "General ledger", 14) == 0, "and returns the record");

#if defined(__i386__)
  {
    unsigned char *const args[7] = {common, operation, record, key1, status, key_number,
                                    open_mode};
    Fill(operation, sizeof operation, "00005");
    Fill(record, sizeof record, "MOD001");
    Fill(status, sizeof status, "xxxxxxx");
    Check(StackLeftByCall(sdoca01, args) == 28,
          "SDOCA01 leaves its 28 bytes of arguments for the caller to clear (C convention)");
    Check(memcmp(status, "0000000", 7) == 0, "and answers as a call of the compiler's");
  }
#endif

  Fill(operation, sizeof operation, "00005");
  Fill(record, sizeof record, "MOD999");
  sdoca01(common, operation, record, key1, status, key_number, open_mode);
  Check(memcmp(status, "0000004", 7) == 0, "a missing key answers 4");

  int (*cancel)(const char *) = NULL;
  entry = GetProcAddress(dll, "sdoc_cancel");
  memcpy(&cancel, &entry, sizeof cancel);
  Check(cancel != NULL && cancel("SDOCA01") == 0, "sdoc_cancel closes the routine's file");
  free(common);
  FreeLibrary(dll);

  printf("%d passed, %d failed\n", passed, failed);
  return failed;
}
