// Writers of several processes sharing commits with SDOC_SYNC=full (combiner.h): every write
// acknowledged is in the file once, also when the leader that carried it is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/base/cat.h"
#include "platform/recman/sqlite/combiner.h"
#include "platform/recman/test_support.h"

namespace sdoc::recman::testing {
namespace {

pid_t Spawn(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    InChild() = true;
    ::_exit(body());
  }
  return pid;
}

int ExitCode(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

class Combining : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    if (OnServer()) GTEST_SKIP() << "the combiner is the SQLite backend's";
    sdoc::platform::SetEnvironment("SDOC_SYNC", "full");
    ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  }
  void TearDown() override {
    sdoc::platform::UnsetEnvironment("SDOC_SYNC");
    RecmanTest::TearDown();
  }
  // How many records hold `k0` (key 0 has duplicates: a write run twice would show twice).
  int CountOf(const std::string& k0) {
    Handle71 h;
    if (Open(h.block, "F.DAT") != 0) return -1;
    int n = 0;
    for (int s = h.Get(5, 0, k0); s == 0 && h.K0() == k0; s = h.Get(6, 0)) ++n;
    Close(h.block);
    return n;
  }
};

// Eight processes insert and update at once: all of it is there, once.
TEST_F(Combining, WritesOfSeveralProcessesAreAllThereOnce) {
  constexpr int kProcesses = 8, kEach = 40;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcesses; ++p) {
    kids.push_back(Spawn([p] {
      Handle71 h;
      if (Open(h.block, "F.DAT") != 0) return 2;
      for (int i = 0; i < kEach; ++i) {
        const std::string k = Cat("p", p) + Cat("-", i);
        if (h.Insert(Record71(k, k)) != 0) return 3;
        if (h.Get(5, 0, k) != 0 || h.Update(Record71(k, k, "updated")) != 0) return 4;
      }
      return Close(h.block) == 0 ? 0 : 5;
    }));
  }
  for (pid_t k : kids) EXPECT_EQ(ExitCode(k), 0);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  int records = 0;
  for (int s = h.Get(12, 0); s == 0; s = h.Get(6, 0)) {
    ++records;
    EXPECT_EQ(h.Rest(), "updated") << h.K0();
  }
  EXPECT_EQ(records, kProcesses * kEach);
  Close(h.block);
}

// The leader holds its batch (its own write and one of another process) at `stage` and is
// killed there: after its commit (stage 2), the other write is answered 0 from the file, and is
// there once; before it (stage 1), nothing of the batch committed: the other write runs in the
// next batch and answers 0, and the dead leader's own write, never acknowledged, goes.
TEST_F(Combining, ALeaderKilledInItsBatchLeavesEveryOtherWriteAnsweredOnce) {
  const std::filesystem::path file = root_ / "F.DAT";
  for (int stage : {2, 1}) {
    SCOPED_TRACE(Cat("killed at stage ", stage));
    const std::string mine = Cat("leader", stage), theirs = Cat("other", stage);
    static std::filesystem::path watched;
    static int kill_at = 0;
    watched = file;
    kill_at = stage;
    const pid_t leader = Spawn([&] {
      Handle71 h;
      if (Open(h.block, "F.DAT") != 0) return 2;
      SetCombinerStageHook([](int at) {
        if (at == 0) {
          // Waits until the other process has posted its write beside this one.
          for (int i = 0; i < 20000 && CombinerPostedWrites(watched) < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        } else if (at == kill_at) {
          ::raise(SIGKILL);
        }
      });
      // Leads from the start: the other process posts while this one holds the mutex.
      (void)h.Insert(Record71(mine, mine));
      return 3;  // never reached: killed in the batch
    });
    // The other writer posts once the leader's own write is posted.
    for (int i = 0; i < 20000 && CombinerPostedWrites(file) < 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const pid_t other = Spawn([&] {
      Handle71 h;
      if (Open(h.block, "F.DAT") != 0) return 2;
      if (h.Insert(Record71(theirs, theirs)) != 0) return 4;
      return h.Get(5, 0, theirs) == 0 ? 0 : 5;
    });
    EXPECT_EQ(ExitCode(leader), 128 + SIGKILL);
    EXPECT_EQ(ExitCode(other), 0);
    EXPECT_EQ(CountOf(theirs), 1);
    EXPECT_EQ(CountOf(mine), stage == 2 ? 1 : 0);
  }
}

}  // namespace
}  // namespace sdoc::recman::testing
