// kill -9 durability of the module: several processes make requests of SDOCA11 through its
// exported entry point (inserts, updates and deletes of records of their own, the first ones
// racing to create the file), and are killed at moments of the parent's choosing, round after
// round. Each process announces every write before it makes it and acknowledges it after
// "0000000". After each round every acknowledged write is in the file: a record holds its
// last acknowledged value, or the value of the one write still unacknowledged when its
// process died; a record acknowledged deleted is not there. Nothing is timed: a kill lands
// wherever it lands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/base/cat.h"
#include "interface/common_area.h"
#include "interface/fields.h"
#include "platform/recman/test_support.h"
#include "scale.h"
#include "sdoc/sdoc.h"

namespace sdoc {
namespace {

constexpr int kWriters = 4;
constexpr std::size_t kRecord = 71;  // SDOCA11: key 0 bytes 1..20, key 1 bytes 21..50

// One message of a writer: an announced write, or the acknowledgement of the last one.
struct Message {
  char kind;  // 'W' announced, 'A' acknowledged
  char op;    // 'I' insert, 'U' update, 'D' delete
  char code[20];
  std::uint32_t value;
};

std::string Code(int writer, int n) { return Cat("w", writer) + Cat("-", n); }

struct Sdoca11 {
  std::vector<std::uint8_t> common = std::vector<std::uint8_t>(kCommonAreaSize, ' ');
  std::array<std::uint8_t, 5> operation{};
  std::array<std::uint8_t, kRecord> record{};
  std::array<std::uint8_t, 30> key1{};
  std::array<std::uint8_t, 7> status{};
  std::array<std::uint8_t, 4> key_number{};
  std::array<std::uint8_t, 3> open_mode{};

  bool Run(std::string_view op) {
    WriteText(operation, op);
    WriteText(key_number, "0000");
    WriteText(open_mode, "000");
    SDOCA11(common.data(), operation.data(), record.data(), key1.data(), status.data(),
            key_number.data(), open_mode.data());
    return std::string(status.begin(), status.end()) == "0000000";
  }
  void Set(const std::string& code, std::uint32_t value) {
    record.fill(' ');
    std::memcpy(record.data(), code.data(), code.size());
    const std::string v = std::to_string(value);
    std::memcpy(record.data() + 20, v.data(), v.size());
  }
};

// A writer: runs until it is killed. Its records are its own, so nothing else changes them.
int Write(int me, int fd, unsigned seed) {
  std::mt19937 random(seed);
  Sdoca11 r;
  std::vector<int> mine;
  int next = 0;
  auto send = [&](char kind, char op, const std::string& code, std::uint32_t value) {
    Message m{kind, op, {}, value};
    std::memcpy(m.code, code.data(), std::min(code.size(), sizeof m.code));
    return ::write(fd, &m, sizeof m) == sizeof m;
  };
  for (;;) {
    const unsigned pick = random() % 4;
    const std::uint32_t value = random() % 1000000;
    if (mine.empty() || pick == 0) {
      const std::string code = Code(me, next);
      if (!send('W', 'I', code, value)) return 2;
      r.Set(code, value);
      if (!r.Run("00002")) return 3;
      mine.push_back(next++);
      if (!send('A', 'I', code, value)) return 2;
      continue;
    }
    const std::size_t at = random() % mine.size();
    const std::string code = Code(me, mine[at]);
    r.Set(code, 0);
    if (!r.Run("00005")) return 4;
    if (pick == 1) {
      if (!send('W', 'D', code, 0)) return 2;
      if (!r.Run("00004")) return 5;
      mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(at));
      if (!send('A', 'D', code, 0)) return 2;
    } else {
      if (!send('W', 'U', code, value)) return 2;
      r.Set(code, value);
      if (!r.Run("00003")) return 6;
      if (!send('A', 'U', code, value)) return 2;
    }
  }
}

// Run as a writer when this program is started with SDOC_KILL_TEST_WRITER=N,FD,SEED: a fresh
// process, which shares no record-manager state with the test that started it.
const bool kRanAsWriter = [] {
  const char* v = std::getenv("SDOC_KILL_TEST_WRITER");
  if (v == nullptr) return false;
  int me = 0, fd = -1;
  unsigned seed = 0;
  if (std::sscanf(v, "%d,%d,%u", &me, &fd, &seed) != 3) ::_exit(100);
  ::_exit(Write(me, fd, seed));
}();

// What a record may hold after its writer died: its acknowledged state, or that with the
// announced write applied. nullopt: not there.
struct Expected {
  std::optional<std::uint32_t> acknowledged;
  bool pending = false;
  std::optional<std::uint32_t> if_pending;
};

TEST(KillDurability, EveryAcknowledgedWriteOfTheModuleSurvivesKill9) {
  // A folder of its own: a name from the pid alone can meet an earlier process's leftover.
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / "sdoc-kill-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
  const std::filesystem::path root = pattern;
  ::setenv("SDOC_ROOT", root.c_str(), 1);
  std::map<std::string, Expected> model;
  std::mt19937 random(2024);
  const int rounds = 3 * sdoc::reliability::Scale();
  std::uint64_t acknowledged = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(fds[0]);
        // A writer number of its own in every round: its records are new ones.
        const std::string arg =
            Cat("", round * kWriters + w) + Cat(",", fds[1]) + Cat(",", round * 100 + w);
        ::setenv("SDOC_KILL_TEST_WRITER", arg.c_str(), 1);
        ::execl("/proc/self/exe", "reliability_kill_test", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      writers.push_back(pid);
    }
    ::close(fds[1]);
    // Messages until a number of the parent's choosing, then every writer is killed; what
    // they had written to the pipe before they died is read after.
    const int before_kill = 40 + static_cast<int>(random() % 400);
    Message m;
    auto take = [&](const Message& msg) {
      const std::string code(msg.code, strnlen(msg.code, sizeof msg.code));
      Expected& e = model[code];
      const std::optional<std::uint32_t> after =
          msg.op == 'D' ? std::nullopt : std::optional<std::uint32_t>(msg.value);
      if (msg.kind == 'W') {
        e.pending = true;
        e.if_pending = after;
      } else {
        e.acknowledged = after;
        e.pending = false;
        ++acknowledged;
      }
    };
    for (int n = 0; n < before_kill && ::read(fds[0], &m, sizeof m) == sizeof m; ++n) take(m);
    for (pid_t p : writers) ::kill(p, SIGKILL);
    for (pid_t p : writers) {
      int st = 0;
      ASSERT_EQ(::waitpid(p, &st, 0), p);
      EXPECT_TRUE(WIFSIGNALED(st)) << "a writer ended by itself: " << WEXITSTATUS(st);
    }
    while (::read(fds[0], &m, sizeof m) == sizeof m) take(m);
    ::close(fds[0]);

    // The file as it is now, through the record manager.
    std::map<std::string, std::uint32_t> found;
    std::array<std::uint8_t, 128> block{};
    std::string path = recman::testing::Padded("\\portal\\SDOCA11.Dat", 44);
    std::uint8_t owner[8] = {};
    std::uint16_t len = 0;
    const int open = recman::testing::Btrv(0, block.data(), owner, len, path.data(), 0);
    if (open == 12) {
      // Killed before the file was made: nothing can have been acknowledged.
      for (const auto& [code, e] : model) ASSERT_FALSE(e.acknowledged.has_value()) << code;
      continue;
    }
    ASSERT_EQ(open, 0);
    std::vector<std::uint8_t> data(kRecord);
    std::uint8_t key[30];
    len = kRecord;
    for (int s = recman::testing::Btrv(33, block.data(), data.data(), len, key, 0); s != 9;
         s = recman::testing::Btrv(24, block.data(), data.data(), len, key, 0)) {
      ASSERT_EQ(s, 0);
      std::string code(data.begin(), data.begin() + 20);
      code.erase(code.find_last_not_of(' ') + 1);
      std::string value(data.begin() + 20, data.begin() + 50);
      EXPECT_EQ(found.count(code), 0u) << "twice: " << code;
      found[code] = static_cast<std::uint32_t>(std::stoul(value));
      len = kRecord;
    }
    ASSERT_EQ(recman::testing::Btrv(1, block.data(), owner, len, owner, 0), 0);
    for (auto& [code, e] : model) {
      const auto it = found.find(code);
      const std::optional<std::uint32_t> now =
          it == found.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
      EXPECT_TRUE(now == e.acknowledged || (e.pending && now == e.if_pending))
          << code << ": found " << (now ? std::to_string(*now) : "none") << ", acknowledged "
          << (e.acknowledged ? std::to_string(*e.acknowledged) : "none");
      // The next round starts from what is there.
      e.acknowledged = now;
      e.pending = false;
      if (it != found.end()) found.erase(it);
    }
    EXPECT_TRUE(found.empty()) << "a record that nobody wrote: " << found.begin()->first;
  }
  std::printf("kill: %d rounds of %d writers killed, %llu acknowledged writes checked\n", rounds,
              kWriters, static_cast<unsigned long long>(acknowledged));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace sdoc
