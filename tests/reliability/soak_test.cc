// Eight processes on one file of the record manager for a while, each doing a mix of locked
// and plain read-and-update cycles on shared counter records, multiple locks, and inserts
// and deletes of records of its own. Every process tallies what it did; at the end the
// counters in the file are exactly the updates that answered 0, the record count is exactly
// the inserts less the deletes, and nobody saw a status that its kind of step must not see:
//   - a wait lock (+100, +300) always ends holding the record, and the holder's update
//     answers 0 (never 80, never 84);
//   - a no-wait lock answers 0 or 84, a plain update 0, 80 or 84 (84 only while some handle
//     holds a lock: the plain steps take none, so without lockers they would see none);
//   - inserts and deletes of a process's own records answer 0.
// Meanwhile a ninth process sits idle after one read, and the WAL beside the file never grows
// past its bound: no reader, busy or idle, keeps checkpoints from catching up.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/cat.h"
#include "platform/recman/test_support.h"
#include "scale.h"

namespace sdoc::recman::testing {
namespace {

constexpr int kProcesses = 8;
constexpr int kCounters = 16;
constexpr std::size_t kRecord = 40;  // id (8, unique), group (8, duplicates), count (10), rest
// The WAL's bound on a folder root (the SQLite store's size limit: its checkpoints start the
// WAL again long before).
constexpr std::int64_t kWalBound = 64 << 20;

std::vector<std::uint8_t> SoakLayout() {
  return CreationBuffer(kRecord, 512, {{{1, 8, 0}}, {{9, 8, 3}}});
}

std::vector<std::uint8_t> Make(const std::string& id, const std::string& group,
                               std::uint64_t count) {
  std::string count_text = std::to_string(count);
  count_text.insert(0, 10 - count_text.size(), '0');
  const std::string s = Padded(id, 8) + Padded(group, 8) + count_text + Padded("", kRecord - 26);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::uint64_t CountOf(const std::vector<std::uint8_t>& r) {
  return std::stoull(std::string(r.begin() + 16, r.begin() + 26));
}

// What one process did, sent to the parent in one write.
struct Tally {
  std::array<std::uint32_t, kCounters> increments{};
  std::uint32_t inserts = 0, deletes = 0;
  std::uint32_t busy = 0, conflicts = 0, locked = 0;  // 84 on no-wait, 80 and 84 on plain
  std::int32_t wrong = 0;                             // the first forbidden status, as step*1000+s
};

struct Worker {
  std::array<std::uint8_t, 128> block{};
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kRecord);
  std::vector<std::uint8_t> key = std::vector<std::uint8_t>(8);
  std::uint16_t len = 0;

  int Op(std::int16_t op, std::int16_t key_number = 0) {
    len = static_cast<std::uint16_t>(data.size());
    return Btrv(op, block.data(), data.data(), len, key.data(), key_number);
  }
  int GetId(std::int16_t op, const std::string& id) {
    const std::string k = Padded(id, 8);
    std::memcpy(key.data(), k.data(), 8);
    return Op(op);
  }
  int Write(std::int16_t op, const std::vector<std::uint8_t>& r) {
    data = r;
    return Op(op);
  }
};

std::string CounterId(int c) { return Cat("c", c); }

Tally Work(int me, int cycles) {
  Tally t;
  Worker w;
  std::string path = RecmanTest::Path("S.DAT");
  std::uint8_t owner[8] = {};
  std::uint16_t l = 0;
  if (Btrv(0, w.block.data(), owner, l, path.data(), 0) != 0) {
    t.wrong = -1;
    return t;
  }
  std::mt19937 random(static_cast<unsigned>(me) * 7919u + 1);
  std::vector<int> own;  // numbers of this process's records still in the file
  int next_own = 0;
  auto fail = [&](int step, int s) {
    if (t.wrong == 0) t.wrong = step * 1000 + s;
  };
  for (int i = 0; i < cycles && t.wrong == 0; ++i) {
    const int c = static_cast<int>(random() % kCounters);
    switch (random() % 6) {
      case 0: {  // wait lock, update
        if (int s = w.GetId(105, CounterId(c)); s != 0) return fail(1, s), t;
        if (int s = w.Write(3, Make(CounterId(c), "g", CountOf(w.data) + 1)); s != 0)
          return fail(2, s), t;
        ++t.increments[c];
        break;
      }
      case 1: {  // no-wait lock, update
        const int s = w.GetId(205, CounterId(c));
        if (s == 84) {
          ++t.busy;
          break;
        }
        if (s != 0) return fail(3, s), t;
        if (int u = w.Write(3, Make(CounterId(c), "g", CountOf(w.data) + 1)); u != 0)
          return fail(4, u), t;
        ++t.increments[c];
        break;
      }
      case 2:
      case 3: {  // plain read and update, again after 80
        for (;;) {
          if (int s = w.GetId(5, CounterId(c)); s != 0) return fail(5, s), t;
          const int u = w.Write(3, Make(CounterId(c), "g", CountOf(w.data) + 1));
          if (u == 0) {
            ++t.increments[c];
            break;
          }
          if (u == 80) {
            ++t.conflicts;
            continue;
          }
          if (u == 84) {
            ++t.locked;
            break;
          }
          return fail(6, u), t;
        }
        break;
      }
      case 4: {  // two multiple wait locks, in key order (so two takers never wait in a ring)
        const int d = static_cast<int>(random() % kCounters);
        const int lo = std::min(c, d), hi = std::max(c, d);
        for (int k : {lo, hi}) {
          if (int s = w.GetId(305, CounterId(k)); s != 0) return fail(7, s), t;
          if (int u = w.Write(3, Make(CounterId(k), "g", CountOf(w.data) + 1)); u != 0)
            return fail(8, u), t;
          ++t.increments[k];
          if (lo == hi) break;
        }
        std::uint8_t none[4] = {};
        std::uint16_t n = 4;
        if (int s = Btrv(27, w.block.data(), none, n, w.key.data(), -2); s != 0)
          return fail(9, s), t;
        break;
      }
      default: {  // an insert of our own, or a delete of one
        if (own.empty() || random() % 2 == 0) {
          const int n = next_own++;
          if (int s = w.Write(2, Make(Cat("p", me * 100000 + n), Cat("o", me), 0)); s != 0)
            return fail(10, s), t;
          own.push_back(n);
          ++t.inserts;
        } else {
          const std::size_t at = random() % own.size();
          if (int s = w.GetId(5, Cat("p", me * 100000 + own[at])); s != 0) return fail(11, s), t;
          if (int s = w.Op(4); s != 0) return fail(12, s), t;
          own.erase(own.begin() + static_cast<std::ptrdiff_t>(at));
          ++t.deletes;
        }
        break;
      }
    }
  }
  (void)RecmanTest::Close(w.block);
  return t;
}

class Soak : public RecmanTest {};

TEST_F(Soak, EightProcessesOfLocksAndConflictsAddUp) {
  ASSERT_EQ(Create("S.DAT", SoakLayout()), 0);
  {
    Worker w;
    ASSERT_EQ(Open(w.block, "S.DAT"), 0);
    for (int c = 0; c < kCounters; ++c) ASSERT_EQ(w.Write(2, Make(CounterId(c), "g", 0)), 0);
    ASSERT_EQ(Close(w.block), 0);
  }
  const int cycles = 300 * sdoc::reliability::Scale();
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      InChild() = true;
      ::close(results[0]);
      const Tally t = Work(p, cycles);
      ::_exit(::write(results[1], &t, sizeof t) == sizeof t ? 0 : 9);
    }
    kids.push_back(pid);
  }
  // The idle reader: one read, then nothing until the others are done.
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t idle = ::fork();
  if (idle == 0) {
    InChild() = true;
    ::close(hold[1]);
    Worker w;
    std::string path = RecmanTest::Path("S.DAT");
    std::uint8_t owner[8] = {};
    std::uint16_t l = 0;
    if (Btrv(0, w.block.data(), owner, l, path.data(), 0) != 0) ::_exit(1);
    if (w.GetId(5, CounterId(0)) != 0) ::_exit(2);
    char c;
    (void)!::read(hold[0], &c, 1);
    ::_exit(RecmanTest::Close(w.block) == 0 ? 0 : 3);
  }
  ::close(hold[0]);
  std::atomic<bool> watching{true};
  std::int64_t largest_wal = 0;
  const std::string wal = (root_ / "S.DAT").string() + "-wal";
  std::thread watcher([&] {
    while (watching.load()) {
      struct stat st;
      if (::stat(wal.c_str(), &st) == 0) largest_wal = std::max<std::int64_t>(largest_wal, st.st_size);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  ::close(results[1]);
  Tally sum;
  for (int p = 0; p < kProcesses; ++p) {
    Tally t;
    ASSERT_EQ(::read(results[0], &t, sizeof t), static_cast<ssize_t>(sizeof t));
    EXPECT_EQ(t.wrong, 0) << "a process saw a status its step must not see (step*1000+status)";
    for (int c = 0; c < kCounters; ++c) sum.increments[c] += t.increments[c];
    sum.inserts += t.inserts;
    sum.deletes += t.deletes;
    sum.busy += t.busy;
    sum.conflicts += t.conflicts;
    sum.locked += t.locked;
  }
  ::close(results[0]);
  for (pid_t k : kids) {
    int st = 0;
    ASSERT_EQ(::waitpid(k, &st, 0), k);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  watching.store(false);
  watcher.join();
  ::close(hold[1]);
  {
    int st = 0;
    ASSERT_EQ(::waitpid(idle, &st, 0), idle);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the idle reader";
  }
  EXPECT_LE(largest_wal, kWalBound) << "the WAL grew past its bound";
  Worker w;
  ASSERT_EQ(Open(w.block, "S.DAT"), 0);
  std::uint64_t updates = 0;
  for (int c = 0; c < kCounters; ++c) {
    ASSERT_EQ(w.GetId(5, CounterId(c)), 0);
    EXPECT_EQ(CountOf(w.data), sum.increments[c]) << CounterId(c);
    updates += sum.increments[c];
  }
  std::vector<std::uint8_t> stat(64);
  std::uint16_t n = 64;
  ASSERT_EQ(Btrv(15, w.block.data(), stat.data(), n, w.key.data(), 0), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(stat[6] | stat[7] << 8 | stat[8] << 16 | stat[9] << 24),
            kCounters + sum.inserts - sum.deletes);
  ASSERT_EQ(Close(w.block), 0);
  std::printf(
      "soak: %d processes x %d cycles: %llu updates, %u inserts, %u deletes, %u no-wait "
      "84, %u plain 80, %u plain 84; largest WAL %.1f MiB\n",
      kProcesses, cycles, static_cast<unsigned long long>(updates), sum.inserts, sum.deletes,
      sum.busy, sum.conflicts, sum.locked, static_cast<double>(largest_wal) / (1 << 20));
}

}  // namespace
}  // namespace sdoc::recman::testing
