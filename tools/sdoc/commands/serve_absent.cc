// sdoc serve where the tool is built without its web console (the Windows build, or
// -DSDOC_CONSOLE=OFF): it says so.
#include "commands.h"

namespace sdoc::tool {

int RunServe(Context& ctx) {
  return Refused(ctx, "this sdoc is built without its web console; run 'sdoc serve' of a "
                      "Linux build on the same data root");
}

}  // namespace sdoc::tool
