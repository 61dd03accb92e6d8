// What the operators' commands on whole data files share (backup, restore, verify, rebuild):
// the data files of a root, which routine each belongs to, the backend's maintenance pieces.
#ifndef SDOC_TOOLS_SDOC_COMMANDS_ROOT_FILES_H_
#define SDOC_TOOLS_SDOC_COMMANDS_ROOT_FILES_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "platform/recman/maintenance.h"

namespace sdoc::tool {

// A file of the data root the operators' commands work on.
struct RootFile {
  std::filesystem::path host;  // absolute
  std::string rel;   // below the root, as shown and as laid out in a backup
  std::string what;  // "SDOCA01", "catalogue", or "-" for a data file no routine names
};

// Which routine's file each host path is (by the fixed paths and the catalogue entries).
[[nodiscard]] std::map<std::string, std::string> RoutinesByFile();

// Names that are ours beside a data file, never data files of their own.
[[nodiscard]] bool IsBesideFile(const std::string& name);

// Every data file below the root (the catalogue among them), in path order; `skip` is left
// out (a backup being written inside the root).
[[nodiscard]] std::vector<RootFile> AllDataFiles(const Context& ctx, recman::FileMaintenance& maint,
                                                 const std::filesystem::path& root,
                                                 const std::filesystem::path& skip);

// The files of the routines named after the first `from` positional words, and the
// catalogue; false after a message.
[[nodiscard]] bool RoutineFiles(const Context& ctx, std::size_t from, std::vector<RootFile>& out,
                                int& exit_code);

[[nodiscard]] std::string Plural(std::uint64_t n, std::string_view one, std::string_view many);

// The local time as YYYYMMDD-HHMMSS, for the names of kept files.
[[nodiscard]] std::string Now();

// An errno in words ("the disk is full" for ENOSPC).
[[nodiscard]] std::string ErrnoText(int err);

// The data root's backend's copies, checks and rebuilds; nullptr after a message when the
// backend does that work some other way (a server keeps its own copies and checks).
[[nodiscard]] recman::FileMaintenance* MaintenanceOrRefuse(const Context& ctx, int& exit_code);

}  // namespace sdoc::tool

#endif  // SDOC_TOOLS_SDOC_COMMANDS_ROOT_FILES_H_
