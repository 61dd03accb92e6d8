// Load-time set-up of the shared library: a host that binds nothing gets the built-in
// platform for every outside name before its first call, and a GnuCOBOL run unit, when the
// library runs in one, stands in front of the built-ins.
#include "platform/cobol/run_unit.h"
#include "platform/defaults.h"

namespace {

__attribute__((constructor)) void InstallBuiltinPlatform() {
  sdoc::platform::InstallDefaults();
  sdoc::platform::cobol::InstallRunUnit();
}

}  // namespace
