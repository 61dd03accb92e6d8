// Runs the built tool as a user runs it, for the tool's tests: run_tool_posix.cc and
// run_tool_windows.cc start it as their system starts programs.
#ifndef SDOC_TOOLS_SDOC_RUN_TOOL_H_
#define SDOC_TOOLS_SDOC_RUN_TOOL_H_

#include <filesystem>
#include <string>
#include <vector>

namespace sdoc::tool::testing {

// Runs the tool with `args` in the folder `cwd`, standard input from the file `in`, standard
// output and error into the files `out` and `err`, and this process's environment less
// SDOC_ROOT (SDOC_ROOT=`env_root` when that is not empty); as the user nobody when
// `as_nobody` (POSIX only, and only for root). Returns the exit code (128 + the signal of a
// killed one), or -1 with `why` when it could not be started.
int RunTool(const std::vector<std::string>& args, const std::string& env_root,
            const std::filesystem::path& cwd, bool as_nobody, const std::filesystem::path& in,
            const std::filesystem::path& out, const std::filesystem::path& err, std::string& why);

}  // namespace sdoc::tool::testing

#endif  // SDOC_TOOLS_SDOC_RUN_TOOL_H_
