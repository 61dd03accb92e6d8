// Several processes on one file: locks, waits, conflicts, exclusive opens, dead holders and
// durability against kill -9. Children report through pipes and their exit code, end with
// _exit and never run a gtest assertion.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "platform/base/cat.h"
#include "platform/recman/test_processes.h"
#include "platform/recman/test_support.h"

namespace sdoc::recman::testing {
namespace {

// A process of its own (this program run again), for checks that a child of fork cannot
// make: a child shares its parent's SQLite lock bookkeeping for files open at the fork.
// Actions: "open-close" opens the file, reads, and closes it; "find-after" looks for the
// record "after".
int FreshAction(const std::string& action) {
  Handle71 o;
  std::array<std::uint8_t, 128> b{};
  std::string path = RecmanTest::Path("F.DAT");
  std::uint8_t owner[8] = {};
  std::uint16_t len = 0;
  if (Btrv(0, b.data(), owner, len, path.data(), 0) != 0) return 1;
  o.block = b;
  if (action == "open-close") return o.Get(12, 0) == 0 && RecmanTest::Close(o.block) == 0 ? 0 : 2;
  if (action == "find-after") return o.Get(5, 0, "after") == 0 ? 0 : 3;
  if (action == "delete-C") return o.Get(5, 0, "C") == 0 && o.Delete() == 0 ? 0 : 5;
  return 4;
}

const bool kRanAsHelper = [] {
  const char* action = std::getenv("SDOC_RECMAN_TEST_ACTION");
  if (action == nullptr) return false;
  InChild() = true;
  ::_exit(FreshAction(action));
}();

pid_t SpawnFresh(const std::string& action) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("SDOC_RECMAN_TEST_ACTION", action.c_str(), 1);
    ::execl("/proc/self/exe", "recman_process_test", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

class Processes : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    ASSERT_EQ(Create("F.DAT", Layout71()), 0);
    Handle71 h;
    ASSERT_EQ(Open(h.block, "F.DAT"), 0);
    for (const char* k : {"A", "B", "C"}) ASSERT_EQ(h.Insert(Record71(k, k)), 0);
    ASSERT_EQ(Close(h.block), 0);
  }
};

TEST_F(Processes, NoWaitLockAndWritesOfALockedRecordAnswer84) {
  Pipe to_child, to_parent;
  const pid_t child = Spawn([&] {
    Handle71 h;
    if (Open(h.block, "F.DAT") != 0 || h.Get(205, 0, "A") != 0) return 1;
    to_parent.Send('L');
    to_child.Receive();
    std::uint16_t len = 71;
    if (Btrv(27, h.block.data(), h.data.data(), len, h.key.data(), 0) != 0) return 2;
    to_parent.Send('U');
    to_child.Receive();
    return 0;
  });
  ASSERT_EQ(to_parent.Receive(), 'L');
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  EXPECT_EQ(h.Get(205, 0, "A"), 84);
  EXPECT_EQ(h.Get(405, 0, "A"), 84);
  ASSERT_EQ(h.Get(5, 0, "A"), 0);
  EXPECT_EQ(h.Update(Record71("A", "x")), 84);
  EXPECT_EQ(h.Delete(), 84);
  EXPECT_EQ(h.Get(205, 0, "B"), 0) << "only the held record is locked";
  to_child.Send('g');
  ASSERT_EQ(to_parent.Receive(), 'U');
  EXPECT_EQ(h.Get(205, 0, "A"), 0);
  to_child.Send('q');
  EXPECT_EQ(ExitCode(child), 0);
  Close(h.block);
}

TEST_F(Processes, AWaitingLockEndsWhenTheHolderUnlocks) {
  Pipe to_child, to_parent;
  const pid_t child = Spawn([&] {
    Handle71 h;
    if (Open(h.block, "F.DAT") != 0 || h.Get(205, 0, "B") != 0) return 1;
    to_parent.Send('L');
    ::usleep(100 * 1000);
    to_parent.Send('U');  // before the unlock: the parent can only have waited
    std::uint16_t len = 71;
    if (Btrv(27, h.block.data(), h.data.data(), len, h.key.data(), 0) != 0) return 2;
    to_child.Receive();
    return 0;
  });
  ASSERT_EQ(to_parent.Receive(), 'L');
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  ASSERT_EQ(h.Get(105, 0, "B"), 0);  // waits
  EXPECT_EQ(to_parent.Receive(), 'U');
  EXPECT_EQ(h.K0(), "B");
  to_child.Send('q');
  EXPECT_EQ(ExitCode(child), 0);
  Close(h.block);
}

TEST_F(Processes, AKilledHoldersLocksAreReleased) {
  Pipe to_parent;
  const pid_t child = Spawn([&] {
    Handle71 h;
    if (Open(h.block, "F.DAT") != 0 || h.Get(405, 0, "A") != 0 || h.Get(405, 0, "C") != 0) {
      return 1;
    }
    to_parent.Send('L');
    for (;;) ::pause();
  });
  ASSERT_EQ(to_parent.Receive(), 'L');
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  EXPECT_EQ(h.Get(205, 0, "A"), 84);
  EXPECT_EQ(h.Get(205, 0, "C"), 84);
  ::kill(child, SIGKILL);
  EXPECT_EQ(ExitCode(child), 128 + SIGKILL);
  // A server ends the holder's session when it sees the connection close, a moment after the
  // process is gone: there the no-wait locks may answer 84 for that moment.
  auto lock = [&](std::int16_t op, const char* key) {
    for (int tries = 0;; ++tries) {
      const int s = h.Get(op, 0, key);
      if (s != 84 || !OnServer() || tries >= 500) return s;
      ::usleep(10000);
    }
  };
  EXPECT_EQ(lock(205, "A"), 0);
  EXPECT_EQ(lock(405, "C"), 0);
  Close(h.block);
}

TEST_F(Processes, ConflictWithAWriteOfAnotherProcess) {
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  ASSERT_EQ(h.Get(5, 0, "C"), 0);
  const pid_t child = Spawn([&] {
    Handle71 o;
    if (Open(o.block, "F.DAT") != 0 || o.Get(5, 0, "C") != 0) return 1;
    return o.Update(Record71("C", "changed")) == 0 && Close(o.block) == 0 ? 0 : 2;
  });
  ASSERT_EQ(ExitCode(child), 0);
  EXPECT_EQ(h.Update(Record71("C", "mine")), 80);
  ASSERT_EQ(h.Get(5, 0, "C"), 0);
  EXPECT_EQ(h.K1(), "changed");
  EXPECT_EQ(h.Update(Record71("C", "mine")), 0);
  Close(h.block);
}

TEST_F(Processes, ExclusiveOpenAcrossProcesses) {
  Pipe to_child, to_parent;
  const pid_t child = Spawn([&] {
    std::array<std::uint8_t, 128> b{};
    if (Open(b, "F.DAT", -4) != 0) return 1;
    to_parent.Send('X');
    to_child.Receive();
    if (Close(b) != 0) return 2;
    to_parent.Send('C');
    to_child.Receive();
    return Open(b, "F.DAT", -4) == 85 ? 0 : 3;  // the parent has it open by then
  });
  ASSERT_EQ(to_parent.Receive(), 'X');
  std::array<std::uint8_t, 128> b{};
  EXPECT_EQ(Open(b, "F.DAT"), 85);
  EXPECT_EQ(Open(b, "F.DAT", -2), 85);
  to_child.Send('c');
  ASSERT_EQ(to_parent.Receive(), 'C');
  ASSERT_EQ(Open(b, "F.DAT"), 0);
  to_child.Send('o');
  EXPECT_EQ(ExitCode(child), 0);
  Close(b);
}

TEST_F(Processes, APositionBlockFromAnotherProcessAnswers3) {
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  const pid_t child = Spawn([&] {
    const int get = h.Get(12, 0);
    const int close = Close(h.block);
    return get == 3 && close == 3 ? 0 : 1;
  });
  EXPECT_EQ(ExitCode(child), 0);
  EXPECT_EQ(h.Get(12, 0), 0) << "the parent's handle still works";
  Close(h.block);
}

TEST_F(Processes, WritersWaitForEachOther) {
  constexpr int kWriters = 4, kEach = 150;
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w) {
    kids.push_back(Spawn([w] {
      Handle71 h;
      std::array<std::uint8_t, 128> b{};
      std::string path = RecmanTest::Path("F.DAT");
      std::uint16_t len = 0;
      std::uint8_t owner[8] = {};
      if (Btrv(0, b.data(), owner, len, path.data(), 0) != 0) return 1;
      h.block = b;
      for (int i = 0; i < kEach; ++i) {
        if (h.Insert(Record71(Cat("w", w), std::to_string(i))) != 0) return 2;
      }
      return 0;
    }));
  }
  for (pid_t k : kids) EXPECT_EQ(ExitCode(k), 0);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  std::vector<std::uint8_t> stat(64);
  std::uint16_t len = 64;
  ASSERT_EQ(Btrv(15, h.block.data(), stat.data(), len, h.key.data(), 0), 0);
  EXPECT_EQ(stat[6] | stat[7] << 8, 3 + kWriters * kEach);
  // Each writer's duplicates are in its own order.
  ASSERT_EQ(h.Get(5, 0, "w2"), 0);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(h.K1(), std::to_string(i));
    if (i + 1 < kEach) {
      ASSERT_EQ(h.Get(6, 0), 0);
    }
  }
  Close(h.block);
}

// Opening and closing handles in one process must not drop the locks that SQLite holds for
// the others: if it did, another process closing the file would take it for unused and
// remove the write-ahead log under the handle still writing to it.
TEST_F(Processes, HandlesOfOneProcessKeepEachOthersSqliteLocks) {
  Handle71 a;
  ASSERT_EQ(Open(a.block, "F.DAT"), 0);
  for (int round = 0; round < 3; ++round) {
    Handle71 b;
    ASSERT_EQ(Open(b.block, "F.DAT"), 0);
    ASSERT_EQ(Close(b.block), 0);
  }
  const pid_t opener = SpawnFresh("open-close");
  ASSERT_EQ(ExitCode(opener), 0);
  ASSERT_EQ(a.Insert(Record71("after", "x")), 0);
  const pid_t reader = SpawnFresh("find-after");
  EXPECT_EQ(ExitCode(reader), 0);
  Close(a.block);
}

TEST_F(Processes, AWalkSeesADeleteOfAnotherProcess) {
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  for (const char* k : {"D", "E", "F"}) ASSERT_EQ(h.Insert(Record71(k, k)), 0);
  ASSERT_EQ(h.Get(12, 0), 0);
  ASSERT_EQ(h.Get(6, 0), 0);  // B, with C and the others read ahead
  ASSERT_EQ(ExitCode(SpawnFresh("delete-C")), 0);
  ASSERT_EQ(h.Get(6, 0), 0);
  EXPECT_EQ(h.K0(), "D");
  Close(h.block);
}

// A read never shows an older state than the last commit that had returned before the read
// began, whoever made it: a store that keeps its read open from call to call (SQLite) must let
// go of it at every commit. Process B rewrites A and C with a rising number, and publishes the
// number once both have returned (now and then pausing, so that the reader's held read goes
// idle and is let go meanwhile); A reads along key 0 (C comes from a read-ahead batch) and
// must never see less than what was published before each read, and sees its own writes at
// once.
TEST_F(Processes, AReadSeesEveryCommitThatReturnedBeforeItBegan) {
  void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* published = new (map) std::atomic<int>(0);
  auto* done = new (published + 1) std::atomic<int>(0);
  constexpr int kWrites = 300;
  const pid_t writer = Spawn([&] {
    Handle71 b;
    if (Open(b.block, "F.DAT") != 0) return 1;
    for (int i = 1; i <= kWrites; ++i) {
      for (const char* k : {"A", "C"}) {
        if (b.Get(5, 0, k) != 0 || b.Update(Record71(k, k, std::to_string(i))) != 0) return 2;
      }
      published->store(i);
      if (i % 100 == 0) ::usleep(150 * 1000);
    }
    done->store(1);
    return 0;
  });
  Handle71 a;
  ASSERT_EQ(Open(a.block, "F.DAT"), 0);
  int stale = 0, own = 0, rounds = 0;
  for (bool last = false; !last; ++rounds) {
    last = done->load() != 0;
    int before = published->load();
    ASSERT_EQ(a.Get(12, 0), 0);
    if (a.K0() != "A" || std::atoi(a.Rest().c_str()) < before) ++stale;
    ASSERT_EQ(a.Get(6, 0), 0);
    ASSERT_EQ(a.K0(), "B");
    if (rounds % 4 == 0) {
      // Its own write, seen by its next read.
      ASSERT_EQ(a.Update(Record71("B", "B", std::to_string(rounds))), 0);
      ASSERT_EQ(a.Get(5, 0, "B"), 0);
      if (a.Rest() != std::to_string(rounds)) ++own;
      ASSERT_EQ(a.Get(6, 0), 0);
    } else {
      before = published->load();
      ASSERT_EQ(a.Get(6, 0), 0);
      if (std::atoi(a.Rest().c_str()) < before) ++stale;
    }
    ASSERT_EQ(a.K0(), "C");
  }
  EXPECT_EQ(stale, 0) << "reads older than a commit that had returned, in " << rounds;
  EXPECT_EQ(own, 0) << "own writes not seen";
  EXPECT_EQ(std::atoi(a.Rest().c_str()), kWrites);
  EXPECT_EQ(ExitCode(writer), 0);
  Close(a.block);
  ::munmap(map, 4096);
}

// A user who may write the folder but not the file cannot take the file's open lock
// exclusively, so it cannot know that nobody has the file open: its create refuses to
// replace the file (and leaves its write-ahead log alone) instead of renaming a new one over
// a file that another process is writing. It answers the permission status, which tells the
// operator what to fix.
TEST_F(Processes, ACreatorThatCannotWriteTheFileDoesNotReplaceIt) {
  if (OnServer()) GTEST_SKIP() << "about the rights on a SQLite file";
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run a child as another user";
  ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);
  ASSERT_EQ(::chmod((root_ / "F.DAT").c_str(), 0644), 0);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  ASSERT_EQ(h.Insert(Record71("before", "x")), 0);
  const pid_t child = Spawn([] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 100;
    return RecmanTest::Create("F.DAT", Layout71());
  });
  const int s = ExitCode(child);
  ASSERT_NE(s, 100);
  EXPECT_EQ(s, 94);
  ASSERT_EQ(h.Insert(Record71("after", "x")), 0);
  ASSERT_EQ(Close(h.block), 0);
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  EXPECT_EQ(h.Get(5, 0, "before"), 0);
  EXPECT_EQ(h.Get(5, 0, "after"), 0);
  Close(h.block);
}

// One process replaces the file over and over while another opens, writes and reads it: an
// open finds either file whole (or answers 85 while the replacement holds the name), and a
// write that answered 0 is there to read until the handle closes.
TEST_F(Processes, ReplacingCreatesRaceWithOpens) {
  const pid_t creator = Spawn([&] {
    for (int i = 0; i < 60; ++i) {
      const int s = RecmanTest::Create("F.DAT", Layout71());
      if (s != 0 && s != 85) return 10 + s % 100;
    }
    return 0;
  });
  const pid_t user = Spawn([&] {
    for (int i = 0; i < 120; ++i) {
      Handle71 h;
      const int s = RecmanTest::Open(h.block, "F.DAT");
      if (s == 85) continue;
      if (s != 0) return 10 + s % 100;
      if (h.Insert(Record71(Cat("u", i), "v")) != 0) return 2;
      if (h.Get(5, 0, Cat("u", i)) != 0) return 3;
      if (h.Step(33) != 0) return 4;
      if (RecmanTest::Close(h.block) != 0) return 5;
    }
    return 0;
  });
  EXPECT_EQ(ExitCode(creator), 0);
  EXPECT_EQ(ExitCode(user), 0);
}

// Read-and-update cycles on one record from several processes, counting in the record: every
// update that answered 0 added one, so the count at the end is the number of them.
// - Plain writers alone (get, update, again after 80) answer 0 or 80, never 84: nobody holds
//   a lock, and a writer waits for another writer's write under way.
// - Wait lockers (get +100, update) beside plain writers always end holding the record, so
//   their update never answers 80; the plain writers meet their locks (84) and try again.
TEST_F(Processes, WritersWaitForEachOtherAndWaitLocksAlwaysHoldTheRecord) {
  constexpr int kCycles = 400;
  struct Case {
    const char* record;
    int plain, lockers;
  };
  for (const Case c : {Case{"B", 3, 0}, Case{"C", 4, 2}}) {
    SCOPED_TRACE(c.record);
    Pipe results;
    // Returns the first status that this kind of cycle must never see, or 0.
    auto cycle = [&](bool lock) {
      Handle71 h;
      if (Open(h.block, "F.DAT") != 0) return 1;
      int done = 0, wrong = 0;
      while (done < kCycles && wrong == 0) {
        const int got = h.Get(lock ? 105 : 5, 0, c.record);
        if (got != 0) {
          wrong = 1000 + got;
          break;
        }
        const unsigned long n = h.K1() == c.record ? 0 : std::stoul(h.K1());
        const int up = h.Update(Record71(c.record, std::to_string(n + 1)));
        if (up == 0) {
          ++done;
        } else if (lock || (up != 80 && (up != 84 || c.lockers == 0))) {
          wrong = up;
        }
      }
      const int report[2] = {done, wrong};
      return ::write(results.fds[1], report, sizeof report) == sizeof report ? 0 : 9;
    };
    std::vector<pid_t> kids;
    for (int i = 0; i < c.plain + c.lockers; ++i) {
      kids.push_back(Spawn([&, i] { return cycle(i >= c.plain); }));
    }
    for (pid_t k : kids) EXPECT_EQ(ExitCode(k), 0);
    int updates = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      int report[2] = {0, 0};
      ASSERT_EQ(::read(results.fds[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
      EXPECT_EQ(report[1], 0) << "a status this cycle must not see (1000 + s for a get)";
      updates += report[0];
    }
    EXPECT_EQ(updates, (c.plain + c.lockers) * kCycles);
    Handle71 h;
    ASSERT_EQ(Open(h.block, "F.DAT"), 0);
    ASSERT_EQ(h.Get(5, 0, c.record), 0);
    EXPECT_EQ(h.K1(), std::to_string(updates));
    Close(h.block);
  }
}

// Creators killed while they build files leave the files beside the final names; the next
// creation in that folder removes those whose creator is gone, and keeps a living one's.
TEST_F(Processes, TheNextCreationRemovesWhatKilledCreatorsLeft) {
  std::vector<pid_t> creators;
  for (int i = 0; i < 4; ++i) {
    creators.push_back(Spawn([i]() -> int {
      for (;;) (void)RecmanTest::Create(Cat("K", i) + ".DAT", Layout71());
    }));
  }
  const pid_t living = Spawn([]() -> int {
    for (;;) ::pause();
  });
  const std::string livings = (root_ / "L.DAT.sdoc-new-").string() + Cat("", living) + "-0";
  std::ofstream(livings) << "x";
  for (int round = 0; round < 20; ++round) ::usleep(5 * 1000);
  for (pid_t c : creators) ::kill(c, SIGKILL);
  for (pid_t c : creators) ExitCode(c);
  ASSERT_EQ(Create("N.DAT", Layout71()), 0);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(root_)) {
    const std::string name = e.path().filename().string();
    if (name.find(".sdoc-new-") != std::string::npos && e.path() != livings) left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_TRUE(std::filesystem::exists(livings)) << "its creator is alive";
  ::kill(living, SIGKILL);
  ExitCode(living);
}

TEST_F(Processes, KillDuringInsertsLosesNoAcknowledgedInsert) {
  Pipe acks;
  const pid_t child = Spawn([&] {
    Handle71 h;
    if (Open(h.block, "F.DAT") != 0) return 1;
    for (int i = 0;; ++i) {
      if (h.Insert(Record71(Cat("n", i), "v")) != 0) return 2;
      const std::uint32_t n = static_cast<std::uint32_t>(i);
      if (::write(acks.fds[1], &n, sizeof n) != sizeof n) return 3;
    }
  });
  ::close(acks.fds[1]);
  acks.fds[1] = -1;
  std::uint32_t n = 0;
  std::vector<std::uint32_t> acked;
  while (acked.size() < 300 && ::read(acks.fds[0], &n, sizeof n) == sizeof n) acked.push_back(n);
  ::kill(child, SIGKILL);
  EXPECT_EQ(ExitCode(child), 128 + SIGKILL);
  while (::read(acks.fds[0], &n, sizeof n) == sizeof n) acked.push_back(n);
  ASSERT_GE(acked.size(), 300u);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  for (std::uint32_t i : acked) {
    ASSERT_EQ(h.Get(5, 0, Cat("n", i)), 0) << i;
  }
  Close(h.block);
}

// The same for updates and deletes: after the kill, the record holds the last acknowledged
// value (or a later one) and no acknowledged delete has come back.
TEST_F(Processes, KillDuringUpdatesAndDeletesLosesNoAcknowledgedWrite) {
  Pipe acks;
  const pid_t child = Spawn([&] {
    Handle71 h;
    if (Open(h.block, "F.DAT") != 0) return 1;
    for (std::uint32_t i = 1;; ++i) {
      if (h.Get(5, 0, "A") != 0 || h.Update(Record71("A", std::to_string(i))) != 0) return 2;
      if (h.Insert(Record71(Cat("d", i), "x")) != 0 || h.Delete() != 0) return 3;
      if (::write(acks.fds[1], &i, sizeof i) != sizeof i) return 4;
    }
  });
  ::close(acks.fds[1]);
  acks.fds[1] = -1;
  std::uint32_t n = 0, last = 0;
  while (last < 150 && ::read(acks.fds[0], &n, sizeof n) == sizeof n) last = n;
  ::kill(child, SIGKILL);
  EXPECT_EQ(ExitCode(child), 128 + SIGKILL);
  while (::read(acks.fds[0], &n, sizeof n) == sizeof n) last = n;
  ASSERT_GE(last, 150u);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  ASSERT_EQ(h.Get(5, 0, "A"), 0);
  EXPECT_GE(std::stoul(h.K1()), last);
  for (std::uint32_t i = 1; i <= last; ++i) ASSERT_EQ(h.Get(5, 0, Cat("d", i)), 4) << i;
  Close(h.block);
}

// A server that stops as a crash would and starts again in the middle of a stream of inserts
// (a server of its own, so that no other test sees it go): the insert the restart catches
// answers 0 once the server is back if it is in, 95 if not; a request while the server is
// away answers 95, and the client opens the file again once the server is back; no insert
// that answered 0 is missing afterwards.
TEST(ServerRestart, NoInsertThatAnswered0IsLost) {
  if (!ServerAsked()) GTEST_SKIP() << "about a server root";
  const std::string state = ::testing::TempDir() + "sdoc-restart-" + std::to_string(::getpid());
  const std::string script = SDOC_PG_SERVER_SCRIPT;
  // Stopped and its folder removed however the test ends.
  struct Server {
    std::string script, state;
    ~Server() {
      (void)std::system((script + " stop " + state).c_str());
      std::error_code ec;
      std::filesystem::remove_all(state, ec);
    }
  } server{script, state};
  ASSERT_EQ(std::system((script + " start " + state + " 2>/dev/null").c_str()), 0);
  std::string skip;
  ::setenv("SDOC_TEST_PG_DIR", state.c_str(), 1);
  const std::string conninfo = ServerConnection(skip);
  if (conninfo.empty()) GTEST_SKIP() << skip;
  const std::string root = conninfo + " options='-csearch_path=restart'";
  ::setenv("SDOC_ROOT", root.c_str(), 1);
  ASSERT_EQ(RecmanTest::Create("F.DAT", Layout71()), 0);
  constexpr std::uint32_t kInserts = 600;
  Pipe acks;
  const pid_t child = Spawn([&] {
    Handle71 h;
    auto reopen = [&] {
      for (int tries = 0; tries < 3000; ++tries) {
        std::array<std::uint8_t, 128> none{};
        std::uint8_t empty[1] = {0};
        std::uint16_t len = 0;
        (void)Btrv(28, none.data(), empty, len, empty, 0);  // lets the lost handle go
        if (RecmanTest::Open(h.block, "F.DAT") == 0) return true;
        ::usleep(20000);
      }
      return false;
    };
    if (!reopen()) return 1;
    for (std::uint32_t i = 0; i < kInserts; ++i) {
      for (;;) {
        const int s = h.Insert(Record71(Cat("n", i), "v"));
        if (s == 0) break;
        if (s != 95) return 10 + s % 100;
        if (h.Get(5, 0, Cat("n", i)) == 0) break;  // 95 does not say it is not there
        if (!reopen()) return 2;
      }
      if (::write(acks.fds[1], &i, sizeof i) != sizeof i) return 3;
    }
    return 0;
  });
  ::close(acks.fds[1]);
  acks.fds[1] = -1;
  std::vector<std::uint32_t> acked;
  std::uint32_t n = 0;
  while (acked.size() < 150 && ::read(acks.fds[0], &n, sizeof n) == sizeof n) acked.push_back(n);
  ASSERT_EQ(std::system((script + " restart " + state + " 2>/dev/null").c_str()), 0);
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the inserts were over before the restart";
  while (::read(acks.fds[0], &n, sizeof n) == sizeof n) acked.push_back(n);
  EXPECT_EQ(ExitCode(child), 0);
  EXPECT_EQ(acked.size(), kInserts);
  {
    Handle71 h;
    std::array<std::uint8_t, 128> none{};
    std::uint8_t empty[1] = {0};
    std::uint16_t len = 0;
    (void)Btrv(28, none.data(), empty, len, empty, 0);
    ASSERT_EQ(RecmanTest::Open(h.block, "F.DAT"), 0);
    for (std::uint32_t i : acked) ASSERT_EQ(h.Get(5, 0, Cat("n", i)), 0) << i;
    RecmanTest::Close(h.block);
  }
}

}  // namespace
}  // namespace sdoc::recman::testing
