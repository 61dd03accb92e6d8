// The GnuCOBOL run unit as the host's run time. When the library runs inside an initialised
// run unit, an outside name that the host did not bind is answered by the run unit's program
// of that name, the routines of the module answer COBOL's CANCEL, and the end of the run is
// COBOL's STOP RUN. libcob is found in the process at run time: the library does not depend on
// it when it is linked, and without it (a C host, the tool, the tests) nothing here acts.
#ifndef SDOC_PLATFORM_COBOL_RUN_UNIT_H_
#define SDOC_PLATFORM_COBOL_RUN_UNIT_H_

#include <string>
#include <string_view>

namespace sdoc::platform::cobol {

// Installs the run unit between the host's bindings and the built-ins. Called once, when the
// shared library is loaded; libcob itself is looked for at the first request.
void InstallRunUnit();

// What the library may use of the libcob whose version text (libcob_version(), "3.1.2") is
// given: `calls` its calls by name, cancels and STOP RUN, whose forms hold across its major
// version; `cancel_entries` the registration of the routines' cancel entries, which lends
// libcob a module structure laid out as the libcob this library was built against.
struct Support {
  bool calls = false;
  bool cancel_entries = false;
  std::string note;  // why something is left out; empty when nothing is
};
[[nodiscard]] Support SupportFor(std::string_view version);

// "off" in SDOC_RUN_UNIT_LOOKUP keeps the built-ins for the outside names inside a run unit.
inline constexpr const char* kLookupSetting = "SDOC_RUN_UNIT_LOOKUP";

}  // namespace sdoc::platform::cobol

#endif  // SDOC_PLATFORM_COBOL_RUN_UNIT_H_
