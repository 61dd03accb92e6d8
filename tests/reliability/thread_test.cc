// Different routines share no state: threads that each call a routine of their own, at the
// same moment and for the first time, each get their file created with their own layout, and
// go on working while the others create, write, close and cancel. The ThreadSanitizer build
// (./run test-tsan) runs this program to find any piece of state that two of them touch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "access/members.h"
#include "create/file_definitions.h"
#include "entry_calls.h"
#include "interface/fields.h"
#include "interface/file_request.h"
#include "platform/suite/catalog.h"
#include "request_buffers.h"
#include "sdoc/sdoc.h"
#include "suite_stand_ins.h"

namespace sdoc {
namespace {

namespace fs = std::filesystem;
using fakes::RequestBuffers;

std::string Call(RequestBuffers& a, std::string_view op, std::string_view key_number = "0000") {
  a.Set(op, key_number, "000");
  testing_support::CallEntry(
      a.member, {a.common.data(), a.operation.data(), a.record.data(), a.key1.data(), a.key2.data(),
                 a.status.data(), a.key_number.data(), a.open_mode.data()});
  return a.StatusText();
}

std::string PathOf(const access::Member& m) {
  return m.kind == access::Kind::kStandard ? std::string(m.path)
                                           : "\\DATA\\" + std::string(m.name) + ".DAT";
}

// A record of `m` whose every key differs with `i` (the shortest key is 4 bytes).
std::string Pattern(const access::Member& m, int i) {
  std::string s(m.record_width, ' ');
  for (std::size_t j = 0; j < s.size(); ++j) s[j] = static_cast<char>('A' + (i * 7 + j) % 26);
  const std::string number = std::to_string(1000 + i);
  s.replace(0, 4, number);
  return s;
}

// The file's layout as the record manager states it (Stat), against the one definition: record
// length, page size, key count, file flags, and every segment's position, length and flags.
::testing::AssertionResult HasItsLayout(const access::Member& m) {
  const std::string file_name = std::string(m.name) + " ";
  const create::FileDefinition* def = create::FindFileDefinition(
      ConstBytes(reinterpret_cast<const std::uint8_t*>(file_name.data()), file_name.size()));
  if (def == nullptr) return ::testing::AssertionFailure() << "no definition";
  std::array<std::uint8_t, 2> op{}, status{}, length{}, key_number{}, rl{}, ps{};
  std::array<std::uint8_t, kPositionBlockSize> position{};
  std::array<std::uint8_t, 512> data{};
  std::array<std::uint8_t, 255> key{};
  WriteText(Bytes(key).first(kPathWidth), PathOf(m));
  void* args[] = {op.data(),     status.data(), position.data(),  data.data(),
                  length.data(), key.data(),    key_number.data()};
  WriteWord(key_number, -2);
  WriteWord(length, static_cast<std::int16_t>(data.size()));
  if (sdoc_btrv(args, 7) != 0) return ::testing::AssertionFailure() << "open " << ReadWord(status);
  WriteWord(op, 15);
  WriteWord(key_number, 0);
  WriteWord(length, static_cast<std::int16_t>(data.size()));
  const int stat = sdoc_btrv(args, 7);
  WriteWord(op, 1);
  (void)sdoc_btrv(args, 7);
  if (stat != 0) return ::testing::AssertionFailure() << "stat " << stat;
  std::array<std::uint8_t, create::kCreationBufferSize> want{};
  WriteWord(rl, static_cast<std::int16_t>(m.kind == access::Kind::kStandard ? m.record_length
                                                                            : m.record_width));
  WriteWord(ps, static_cast<std::int16_t>(m.kind == access::Kind::kStandard ? m.page_size : 1024));
  const std::size_t n = create::BuildCreationBuffer(*def, rl, ps, want);
  for (std::size_t block = 0; block < n / 16; ++block) {
    for (std::size_t i = 0; i < 16; ++i) {
      const bool compared = block == 0 ? (i < 6 || i == 10 || i == 11) : i < 6;
      if (compared && data[16 * block + i] != want[16 * block + i]) {
        return ::testing::AssertionFailure() << "byte " << i << " of block " << block;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class Threads : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::InstallSuite(); }
  void TearDown() override {
    CancelAll();
    RemoveRoot();
  }
  static void CancelAll() {
    for (const access::Member& m : access::Members()) {
      (void)sdoc_cancel(std::string(m.name).c_str());
    }
  }
  // A fresh data root, with every routine in its initial state and every catalogue entry set:
  // in the test's catalogue, or with `builtin_catalogue` in the built-in one (the catalogue
  // file of the data root, read through the record manager by the built-in CATFILE).
  void FreshRoot(int round, bool builtin_catalogue = false) {
    CancelAll();
    RemoveRoot();
    // A folder of its own, made here: a name from the pid alone can meet the leftover of an
    // earlier process that had the same pid, or another run's files still being written.
    std::string pattern =
        (fs::path(::testing::TempDir()) / ("sdoc-threads-" + std::to_string(round) + "-XXXXXX"))
            .string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
    root_ = pattern;
    ::setenv("SDOC_ROOT", root_.c_str(), 1);
    testing_support::ClearCatalog();
    if (builtin_catalogue) {
      ASSERT_EQ(sdoc_bind("CATFILE", nullptr, nullptr), 0);
    }
    for (const access::Member& m : access::Members()) {
      if (m.kind == access::Kind::kStandard) continue;
      if (builtin_catalogue) {
        ASSERT_EQ(platform::SetCatalogEntry(platform::BuildCatalogEntry(
                      m.name, PathOf(m), "", static_cast<int>(m.record_width), 1024)),
                  0);
      } else {
        testing_support::SetCatalogEntry(std::string(m.name), PathOf(m),
                                         static_cast<int>(m.record_width), 1024);
      }
    }
  }
  // Every routine is cancelled first (its files closed); a root that cannot be removed whole is
  // only a leftover in the temporary folder, never a failure of the test.
  void RemoveRoot() {
    if (root_.empty()) return;
    std::error_code ec;
    fs::remove_all(root_, ec);
    root_.clear();
  }
  fs::path root_;
};

// Runs `work(member)` on one thread per routine (SDOCA23, whose file the module never makes,
// apart), all released at once; returns what each thread reported ("" for success).
template <typename Work>
std::vector<std::string> OnePerRoutine(Work work) {
  std::vector<const access::Member*> members;
  for (const access::Member& m : access::Members()) {
    if (m.name != "SDOCA23") members.push_back(&m);
  }
  std::vector<std::string> failures(members.size());
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < members.size(); ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      failures[t] = work(*members[t]);
      if (!failures[t].empty()) failures[t] = std::string(members[t]->name) + ": " + failures[t];
    });
  }
  while (ready.load() != static_cast<int>(members.size())) std::this_thread::yield();
  go.store(true);
  for (std::thread& t : threads) t.join();
  std::vector<std::string> out;
  for (const std::string& f : failures) {
    if (!f.empty()) out.push_back(f);
  }
  return out;
}

TEST_F(Threads, FirstRequestsOfDifferentRoutinesAtOnceCreateEveryFileWithItsLayout) {
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    FreshRoot(round);
    const auto failures = OnePerRoutine([](const access::Member& m) -> std::string {
      RequestBuffers a(m);
      a.Record(Pattern(m, 0));
      const std::string status = Call(a, "00002");
      return status == "0000000" ? "" : "insert answered " + status;
    });
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    for (const access::Member& m : access::Members()) {
      if (m.name == "SDOCA23") continue;
      EXPECT_TRUE(HasItsLayout(m)) << m.name;
    }
  }
}

// Each routine on its own thread inserts, reads back by both keys, closes and is cancelled,
// over and over, while all the others do the same: every answer is its own. The catalogue
// routines reopen through the built-in catalogue, all at once.
TEST_F(Threads, DifferentRoutinesWorkSideBySide) {
  FreshRoot(0, /*builtin_catalogue=*/true);
  constexpr int kRecords = 40;
  const auto failures = OnePerRoutine([](const access::Member& m) -> std::string {
    RequestBuffers a(m);
    for (int i = 0; i < kRecords; ++i) {
      a.Record(Pattern(m, i));
      if (const std::string s = Call(a, "00002"); s != "0000000") return "insert " + s;
      a.Record(Pattern(m, i));
      if (const std::string s = Call(a, "00005"); s != "0000000") return "get equal " + s;
      if (a.RecordText() != Pattern(m, i)) return "get equal read another record";
      if (m.form != Form::kSix) {
        if (const std::string s = Call(a, "00062", "0001"); s != "0000000") {
          return "key-only get first by key 1 " + s;
        }
      }
      if (i % 8 == 7) {
        Call(a, "00001");
        if (sdoc_cancel(std::string(m.name).c_str()) != 0) return "cancel";
      }
    }
    int count = 0;
    for (std::string s = Call(a, "00012"); s == "0000000"; s = Call(a, "00006")) ++count;
    Call(a, "00001");
    return count == kRecords ? "" : "read back " + std::to_string(count) + " records";
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
}  // namespace sdoc
