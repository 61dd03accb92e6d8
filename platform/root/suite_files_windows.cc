// Where the suite's files are on Windows (suite_files.cc is POSIX's, with the link-refusing
// opens that suite_io_windows.cc does here).
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"

namespace sdoc::platform {

std::filesystem::path SuiteFolder() { return DataRoot() / kSuiteFolder; }
std::filesystem::path ErrorLogPath() { return SuiteFolder() / kErrorLogName; }
std::filesystem::path AuditTrailPath() { return SuiteFolder() / kAuditTrailName; }
std::filesystem::path CatalogPath() { return SuiteFolder() / "catalog.dat"; }

}  // namespace sdoc::platform
