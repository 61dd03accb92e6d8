/* The clock of the COBOL side of the peer comparison, loaded by libcob as the program
   "PEERCLK": CALL "PEERCLK" USING FUNC NS, where FUNC is one byte and NS a native 8-byte
   binary field (COMP-5). "N" puts CLOCK_REALTIME in nanoseconds into NS; "W" waits until
   NS. A COBOL clock (CURRENT-DATE) reads hundredths only. */
#include <stdint.h>
#include <string.h>
#include <time.h>

static int64_t Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

__attribute__((visibility("default"))) int PEERCLK(unsigned char *func, unsigned char *ns) {
  int64_t v;
  if (func[0] == 'N') {
    v = Now();
    memcpy(ns, &v, sizeof v);
    return 0;
  }
  memcpy(&v, ns, sizeof v);
  for (int64_t now = Now(); now < v; now = Now()) {
    const int64_t left = v - now;
    struct timespec t = {(time_t)(left / 1000000000), (long)(left % 1000000000)};
    nanosleep(&t, NULL);
  }
  return 0;
}
