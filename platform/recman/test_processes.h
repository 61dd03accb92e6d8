// Test helpers for the record manager's tests that run children of fork (POSIX only): a pipe
// to talk through, a child that runs a body and ends with its answer, the child's exit code.
// Children report through pipes and their exit code, end with _exit and never run a gtest
// assertion (InChild).
#ifndef SDOC_PLATFORM_RECMAN_TEST_PROCESSES_H_
#define SDOC_PLATFORM_RECMAN_TEST_PROCESSES_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/recman/test_support.h"

namespace sdoc::recman::testing {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void Send(char c) { (void)!::write(fds[1], &c, 1); }
  // The next byte, or 0 at the end of the pipe.
  char Receive() {
    char c = 0;
    return ::read(fds[0], &c, 1) == 1 ? c : 0;
  }
  // In the parent, once the child runs: the child's end only, so that a child that ends
  // early ends the pipe instead of leaving its parent waiting.
  void OnlyTheChildWrites() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

// A child of fork that runs `body` and ends with its answer as exit code.
inline pid_t Spawn(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    InChild() = true;
    ::_exit(body());
  }
  return pid;
}

// The child's exit code once it has ended; 128 + the signal for one killed; -1 for no child.
inline int ExitCode(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace sdoc::recman::testing

#endif  // SDOC_PLATFORM_RECMAN_TEST_PROCESSES_H_
