/*
 * Starts the tool with fork and execve, then waits for it to end. The argument and environment
 * arrays are built before the fork, so the child makes only system calls.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

#include "run_tool.h"

extern char** environ;

namespace sdoc::tool::testing {

int RunTool(const std::vector<std::string>& args, const std::string& env_root,
            const std::filesystem::path& cwd, bool as_nobody, const std::filesystem::path& in,
            const std::filesystem::path& out, const std::filesystem::path& err, std::string& why) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The '=' is part of the match, so a variable such as SDOC_ROOT2 stays.
    if (!std::string_view(*e).starts_with("SDOC_ROOT=")) env.emplace_back(*e);
  }
  if (!env_root.empty()) env.push_back("SDOC_ROOT=" + env_root);
  std::vector<char*> envp, argv;
  // These pointers reach into env's strings, so env must not change from here on.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = SDOC_BINARY;
  std::vector<std::string> words = args;
  argv.push_back(binary.data());
  for (auto& a : words) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int i = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int w = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = i < 0 || w < 0 || e < 0 ? -1 : ::fork();
  if (pid == 0) {
    // A step that fails in the child reaches the caller as exit code 125, 126 or 127, not as -1.
    if (::dup2(i, 0) < 0 || ::dup2(w, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(126);
    }
    // The group goes first: once the user is nobody, setgid would be refused.
    if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  for (int fd : {i, w, e}) {
    if (fd >= 0) ::close(fd);
  }
  if (pid < 0) {
    why = "cannot start " + binary;
    return -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A tool killed by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace sdoc::tool::testing
