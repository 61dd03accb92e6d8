// The tool's commands. Each takes its parsed arguments in the context and returns the exit
// code: 0 done, 1 refused, 2 usage error.
#ifndef SDOC_TOOLS_SDOC_COMMANDS_H_
#define SDOC_TOOLS_SDOC_COMMANDS_H_

#include <string_view>
#include <vector>

#include "show.h"
#include "suite_bridge.h"
#include "tool.h"

namespace sdoc::tool {

int RunCall(Context& ctx);
int RunSession(Context& ctx);
// The options of call, which every line of a session takes too.
[[nodiscard]] std::vector<OptionDef> CallOptions();
int RunList(Context& ctx);
int RunStat(Context& ctx);
int RunExport(Context& ctx);
int RunImport(Context& ctx);
int RunAudit(Context& ctx);
int RunCatalog(Context& ctx);
int RunDemo(Context& ctx);
int RunRoutines(Context& ctx);
int RunStatus(Context& ctx);
int RunBackup(Context& ctx);
int RunRestore(Context& ctx);
int RunVerify(Context& ctx);
int RunRebuild(Context& ctx);
int RunCopy(Context& ctx);
int RunServe(Context& ctx);
int RunInit(Context& ctx);
int RunCreate(Context& ctx);

// A data file of a folder root (the catalogue among them): where it lies, below the root as
// shown, and whose file it is ("SDOCA01", "catalogue", or "-" for one no routine names).
struct DataFileOfRoot {
  std::filesystem::path host;
  std::string rel;
  std::string what;
};
// Every data file below the root, in path order.
[[nodiscard]] std::vector<DataFileOfRoot> DataFilesOfRoot(const Context& ctx);

// The records of the audit trail of routine `routine` (any case; "" for all) that began at
// `since` or later and before `until` ("YYYYMMDDHHMMSShh"; "" for no bound), as a table.
[[nodiscard]] Table AuditTable(const AuditRead& read, std::string_view routine,
                               std::string_view since, std::string_view until);

}  // namespace sdoc::tool

#endif  // SDOC_TOOLS_SDOC_COMMANDS_H_
