// The library's version, as it was built: the caller's header may be older.
#include "sdoc/sdoc.h"

extern "C" SDOC_EXPORT const char* sdoc_version(void) { return SDOC_VERSION_STRING; }
