// End to end through the exported C entry points, on the real record manager in a temporary
// data root. The catalogue is a fake CATFILE answering the entries set by each test.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "access/members.h"
#include "create/file_definitions.h"
#include "entry_calls.h"
#include "interface/fields.h"
#include "outside/registry.h"
#include "platform/host/host.h"
#include "platform/suite/audit_trail.h"
#include "recording_fakes.h"
#include "request_buffers.h"
#include "sdoc/sdoc.h"
#include "suite_stand_ins.h"

namespace sdoc {
namespace {

namespace fs = std::filesystem;
using fakes::RequestBuffers;

// One request through the exported entry point of `a`'s routine.
int Call(RequestBuffers& a, std::string_view op, std::string_view key_number = "0000") {
  a.Set(op, key_number, "000");
  return testing_support::CallEntry(
      a.member, {a.common.data(), a.operation.data(), a.record.data(), a.key1.data(), a.key2.data(),
                 a.status.data(), a.key_number.data(), a.open_mode.data()});
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "sdoc-e2e-" + std::string(info->name()) + "-" +
                       std::to_string(sdoc::platform::ProcessId()) + "-";
    for (char& c : name) c = c == '/' ? '_' : c;  // a parameterised test's name holds '/'
    root_ = fs::path(::testing::TempDir()) / name;
    // A folder of its own: a name from the pid alone can meet an earlier process's leftover.
    const auto made = sdoc::platform::MakeUniqueFolder(root_.string());
    ASSERT_TRUE(made.has_value()) << root_;
    root_ = *made;
    sdoc::platform::SetEnvironment("SDOC_ROOT", root_.string());
    testing_support::InstallSuite();
    testing_support::ClearCatalog();
    for (const access::Member& m : access::Members()) {
      ASSERT_EQ(sdoc_cancel(std::string(m.name).c_str()), 0);
      if (m.kind != access::Kind::kStandard) {
        const int rl = static_cast<int>(m.record_width);
        testing_support::SetCatalogEntry(std::string(m.name),
                                         "\\data\\" + std::string(m.name) + ".DAT", rl, 1024);
      }
    }
  }
  void TearDown() override {
    for (const access::Member& m : access::Members()) {
      (void)sdoc_cancel(std::string(m.name).c_str());
    }
    // The audit trail's writer keeps its files open (and its counter mapped) for the process;
    // Windows removes no file that is in use, so it lets them go before the root goes.
    sdoc::platform::ForgetAuditWriter();
    fs::remove_all(root_);
  }

  fs::path root_;
};

// A record of `m` whose every byte depends on `i`: keys differ between records.
std::string Pattern(const access::Member& m, int i) {
  std::string s(m.record_width, ' ');
  for (std::size_t j = 0; j < s.size(); ++j) s[j] = static_cast<char>('A' + (i + j) % 26);
  return s;
}

// The key `key` of `record`, its segments in compare order.
std::string KeyOf(std::string_view name, std::string_view record, int key) {
  const auto* def = create::FindFileDefinition(fakes::Buf(std::string(name) + " "));
  std::string out;
  int k = 0;
  for (const auto& s : def->segments) {
    if (k == key) out += record.substr(s.position - 1, s.length);
    if ((s.flags & create::kKeySegmented) == 0) ++k;
  }
  return out;
}

TEST_F(EndToEnd, Sdoca01Session) {
  RequestBuffers a(*access::FindMember("SDOCA01"));
  a.Record("MODULO0002" + std::string(50, 'b'));
  EXPECT_EQ(Call(a, "00002"), 0);
  EXPECT_EQ(a.StatusText(), "0000000");
  EXPECT_TRUE(fs::exists(root_ / "QORN" / "SISTEMAS" / "SDOCA01.DAT"));
  a.Record("MODULO0001" + std::string(50, 'c'));
  Call(a, "00002");
  EXPECT_EQ(a.StatusText(), "0000000");
  EXPECT_EQ(a.OperationText(), "00002");
  EXPECT_EQ(a.KeyNumberText(), "0000");
  EXPECT_EQ(a.OpenModeText(), "000");

  a.Record("MODULO0001");
  Call(a, "00005");
  EXPECT_EQ(a.StatusText(), "0000000");
  EXPECT_EQ(a.RecordText().substr(10, 50), std::string(50, 'c'));

  a.Key1(std::string(50, 'b'));
  Call(a, "00005", "0001");
  EXPECT_EQ(a.StatusText(), "0000000");
  EXPECT_EQ(a.RecordText().substr(0, 10), "MODULO0002");

  a.Record("NOSUCHKEY");
  Call(a, "00005");
  EXPECT_EQ(a.StatusText(), "0000004");

  a.Record("");
  Call(a, "00012");
  EXPECT_EQ(a.RecordText().substr(0, 10), "MODULO0001");
  Call(a, "00006");
  EXPECT_EQ(a.RecordText().substr(0, 10), "MODULO0002");
  Call(a, "00006");
  EXPECT_EQ(a.StatusText(), "0000009");

  // A key the file does not have: reported and returned.
  Call(a, "00005", "0002");
  EXPECT_EQ(a.StatusText(), "0000006");

  Call(a, "00001");
  a.Record("MODULO0002");
  Call(a, "00005");
  EXPECT_EQ(a.StatusText(), "0000000") << "reopened";
}

TEST_F(EndToEnd, CreationRoutineKeepsAnExistingFile) {
  RequestBuffers a(*access::FindMember("SDOCA11"));
  a.Record("KEEP");
  Call(a, "00002");
  ASSERT_EQ(a.StatusText(), "0000000");
  Call(a, "00001");
  std::vector<unsigned char> common(kCommonAreaSize, ' ');
  unsigned char name[8], file[8], path[44], rl[2], ps[2], result[2];
  std::memcpy(name, "SDOCA11 ", 8);
  std::memcpy(file, "SDOCA11 ", 8);
  WriteText(Bytes(path, 44), "\\portal\\SDOCA11.Dat");
  WriteWord(Word(rl, 2), 71);
  WriteWord(Word(ps, 2), 512);
  SDOCR01(common.data(), name, file, path, rl, ps, result);
  EXPECT_EQ(std::string(result, result + 2), "00");
  a.Record("KEEP");
  Call(a, "00005");
  EXPECT_EQ(a.StatusText(), "0000000") << "the stored record survived";
}

// Every routine creates its file and serves insert, get and next with its keys.
TEST_F(EndToEnd, EveryRoutineServesItsFile) {
  for (const access::Member& m : access::Members()) {
    SCOPED_TRACE(m.name);
    RequestBuffers a(m);
    if (m.name == "SDOCA23") {
      a.Record(Pattern(m, 0));
      Call(a, "00002");
      EXPECT_EQ(a.StatusText(), "0000003") << "its file is never created";
      EXPECT_FALSE(fs::exists(root_ / "portal" / "SDOCA23.Dat"));
      continue;
    }
    for (int i : {1, 0}) {
      a.Record(Pattern(m, i));
      Call(a, "00002");
      ASSERT_EQ(a.StatusText(), "0000000");
    }
    a.Record("");
    Call(a, "00012");  // get first on key 0
    EXPECT_EQ(a.StatusText(), "0000000");
    EXPECT_EQ(a.RecordText(), Pattern(m, 0));
    Call(a, "00006");
    EXPECT_EQ(a.RecordText(), Pattern(m, 1));
    Call(a, "00006");
    EXPECT_EQ(a.StatusText(), "0000009");
    // Get equal on key 1, through the key buffer where the form has one.
    const std::string key1 = KeyOf(m.name, Pattern(m, 1), 1);
    if (m.form == Form::kSix) {
      a.Record(Pattern(m, 1));
      Call(a, "00005", "0001");
      EXPECT_EQ(a.StatusText(), "0000006") << "its file has one key";
    } else {
      a.Record("");
      a.Key1(key1);
      Call(a, "00005", "0001");
      EXPECT_EQ(a.StatusText(), "0000000");
      EXPECT_EQ(a.RecordText(), Pattern(m, 1));
    }
    Call(a, "00001");
    a.Record(Pattern(m, 0));
    Call(a, "00005");
    EXPECT_EQ(a.StatusText(), "0000000") << "reopened";
  }
}

// Segmented keys compare their segments in the order of the definition, not of the record.
TEST_F(EndToEnd, SegmentedKeysInSegmentOrder) {
  const struct {
    const char* name;
    int key;
    std::size_t first_at, first_len, later_at, later_len;  // positions from 1
  } cases[] = {{"SDOCA12", 1, 11, 20, 1, 10},
               {"SDOCA19", 2, 32, 2, 22, 10},
               {"SDOCA20", 1, 32, 20, 22, 10},
               {"SDOCA04", 1, 36, 35, 1, 35}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const access::Member& m = *access::FindMember(c.name);
    RequestBuffers a(m);
    auto make = [&](char first, char later) {
      std::string r(m.record_width, 'z');
      r.replace(c.first_at - 1, c.first_len, c.first_len, first);
      r.replace(c.later_at - 1, c.later_len, c.later_len, later);
      return r;
    };
    const std::string x = make('A', 'B');  // first by the key
    const std::string y = make('B', 'A');  // first in byte order
    for (const std::string& r : {y, x}) {
      a.Record(r);
      Call(a, "00002");
      ASSERT_EQ(a.StatusText(), "0000000");
    }
    const std::string key_number = c.key == 1 ? "0001" : "0002";
    if (c.key == 2) {
      a.Key2("");
    } else {
      a.Key1("");
    }
    Call(a, "00012", key_number);
    EXPECT_EQ(a.StatusText(), "0000000");
    EXPECT_EQ(a.RecordText(), x);
    Call(a, "00006", key_number);
    EXPECT_EQ(a.RecordText(), y);
    // The key buffer comes back with the key's segments in compare order.
    const std::string key = c.key == 2 ? std::string(a.key2.begin(), a.key2.end())
                                       : std::string(a.key1.begin(), a.key1.end());
    EXPECT_EQ(key.substr(0, c.first_len + c.later_len),
              std::string(c.first_len, 'B') + std::string(c.later_len, 'A'));
    Call(a, "00001");
  }
}

TEST_F(EndToEnd, CatalogueCases) {
  RequestBuffers a(*access::FindMember("SDOCA05"));
  a.Record("X");
  // Edition "QORN 2000": the "A" entry, whose missing file is never created.
  a.CommonAt(250490, "QORN 2000");
  Call(a, "00002");
  EXPECT_EQ(a.StatusText(), "0000004") << "no SDOCA05A entry";
  EXPECT_EQ(a.CommonText(250490, 52), std::string(52, ' ')) << "left blank by the miss";
  testing_support::SetCatalogEntry("SDOCA05A", "\\data\\EDITION.DAT", 175, 1024);
  for (int i = 0; i < 2; ++i) {
    a.CommonAt(250490, "QORN 2000");
    Call(a, "00002");
    EXPECT_EQ(a.StatusText(), "0000003");
  }
  EXPECT_FALSE(fs::exists(root_ / "DATA" / "EDITION.DAT"));
  a.CommonAt(250490, std::string(52, ' '));
  // A record length the caller's record cannot hold: refused before anything is created.
  testing_support::SetCatalogEntry("SDOCA05", "\\data\\WIDE.DAT", 176, 1024);
  Call(a, "00002");
  EXPECT_EQ(a.StatusText(), "0000022");
  EXPECT_FALSE(fs::exists(root_ / "DATA" / "WIDE.DAT"));
  // Once the entry is right, the same routine creates and uses its file.
  testing_support::SetCatalogEntry("SDOCA05", "\\data\\WIDE.DAT", 175, 1024);
  Call(a, "00002");
  EXPECT_EQ(a.StatusText(), "0000000");
  EXPECT_TRUE(fs::exists(root_ / "DATA" / "WIDE.DAT")) << "the catalogue path, in capitals";
}

// The record manager leaves the data length at what it placed: 16 + 16 per key segment after a
// Stat, 4 after a Get Position, 0 after a key-only get. Each request starts again from the
// record length, so none of them jams the gets that follow.
TEST_F(EndToEnd, StatPositionAndKeyOnlyGetsLeaveTheNextGetsWhole) {
  for (const char* routine : {"SDOCA01", "SDOCA11", "SDOCA04"}) {
    const access::Member& m = *access::FindMember(routine);
    RequestBuffers a(m);
    for (int i : {0, 1}) {
      a.Record(Pattern(m, i));
      Call(a, "00002");
      ASSERT_EQ(a.StatusText(), "0000000");
    }
    for (const char* op : {"00015", "00022", "00055"}) {
      SCOPED_TRACE(std::string(routine) + " " + op);
      a.Record(Pattern(m, 0));
      Call(a, "00005");
      ASSERT_EQ(a.StatusText(), "0000000");
      a.Record(Pattern(m, 0));
      Call(a, op);
      EXPECT_EQ(a.StatusText(), "0000000");
      a.Record(Pattern(m, 0));
      Call(a, "00005");
      EXPECT_EQ(a.StatusText(), "0000000");
      EXPECT_EQ(a.RecordText(), Pattern(m, 0));
      Call(a, "00006");
      EXPECT_EQ(a.StatusText(), "0000000");
      EXPECT_EQ(a.RecordText(), Pattern(m, 1));
    }
    Call(a, "00001");
  }
}

TEST_F(EndToEnd, UniqueKeyRefusesADuplicate) {
  RequestBuffers a(*access::FindMember("SDOCA17"));
  a.Record(std::string(15, 'K') + "first");
  Call(a, "00002");
  ASSERT_EQ(a.StatusText(), "0000000");
  a.Record(std::string(15, 'K') + "second");
  Call(a, "00002");
  EXPECT_EQ(a.StatusText(), "0000005");
}

// An Open asked by the caller through a key buffer narrower than a path: the record manager
// reads the path within the caller's buffer only (the sanitizer build watches this).
TEST_F(EndToEnd, CallersOpenThroughANarrowKeyBuffer) {
  RequestBuffers a(*access::FindMember("SDOCA19"));
  a.Record("R");
  Call(a, "00002");
  ASSERT_EQ(a.StatusText(), "0000000");
  for (const char* key_number : {"0001", "0002"}) {
    SCOPED_TRACE(key_number);
    a.Key1("NOFILE");
    a.Key2("NOFILE");
    Call(a, "00000", key_number);
    EXPECT_NE(a.StatusText(), "0000000");
    Call(a, "00100", key_number);
    EXPECT_NE(a.StatusText(), "0000000");
  }
  a.Record("R");
  Call(a, "00005");
  EXPECT_EQ(a.StatusText(), "0000000") << "the routine's own file is still open";
}

TEST_F(EndToEnd, SdocrEntryAndCancelNames) {
  EXPECT_EQ(sdoc_cancel("SDOCR01"), 0);
  EXPECT_EQ(sdoc_cancel("SDOCA24"), -1);
  EXPECT_EQ(sdoc_cancel("sdoca01"), -1);
  EXPECT_EQ(sdoc_cancel(nullptr), -1);
  EXPECT_EQ(sdoc_bind("SDOCR01", nullptr, nullptr), -1) << "not the host's to bind";
  EXPECT_EQ(SDOCA01(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

// A host binding of "_BTRV" in front of the record manager that counts its answers.
std::map<std::pair<int, int>, int>& Answers() {
  static std::map<std::pair<int, int>, int> answers;
  return answers;
}
int CountingBtrv(void* const args[], int count) {
  const int status = sdoc_btrv(args, count);
  const int op = ReadWord(ConstWord(static_cast<std::uint8_t*>(args[0]), 2));
  ++Answers()[{op, status}];
  return status;
}
struct CountAnswers {
  CountAnswers() {
    Answers().clear();
    sdoc_bind("_BTRV", CountingBtrv, nullptr);
  }
  ~CountAnswers() { sdoc_bind("_BTRV", nullptr, nullptr); }
};

#if !defined(_WIN32)  // the processes below are children of fork
// Reads everything the child writes on `fd`.
std::string ReadAll(int fd) {
  std::string out;
  char buf[256];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The status of one request `op` on `record` by `routine` in a child process.
std::string StatusInChild(const char* routine, const std::string& record, const char* op) {
  int to_parent[2];
  if (pipe(to_parent) != 0) return "pipe";
  const pid_t child = fork();
  if (child < 0) return "fork";
  if (child == 0) {
    close(to_parent[0]);
    sdoc_cancel(routine);  // the inherited handle is the parent's
    RequestBuffers b(*access::FindMember(routine));
    b.Record(record);
    Call(b, op);
    (void)!write(to_parent[1], b.status.data(), b.status.size());
    _exit(0);
  }
  close(to_parent[1]);
  const std::string status = ReadAll(to_parent[0]);
  close(to_parent[0]);
  waitpid(child, nullptr, 0);
  return status;
}

TEST_F(EndToEnd, LockOfAnotherProcessIsReturnedByTheSevenArgumentForms) {
  for (const char* routine : {"SDOCA02", "SDOCA11"}) {
    SCOPED_TRACE(routine);
    RequestBuffers a(*access::FindMember(routine));
    a.Record("HELD");
    Call(a, "00002");
    ASSERT_EQ(a.StatusText(), "0000000");
    a.Record("HELD");
    Call(a, "00105");
    ASSERT_EQ(a.StatusText(), "0000000");
    EXPECT_EQ(StatusInChild(routine, "HELD", "00205"), "0000084");
    Call(a, "00001");
  }
}

// A cancel closes the routine's file, so that no lock of it outlives the cancel.
TEST_F(EndToEnd, CancelReleasesTheLocksOfTheOpenFile) {
  RequestBuffers a(*access::FindMember("SDOCA11"));
  a.Record("HELD");
  Call(a, "00002");
  a.Record("HELD");
  Call(a, "00105");
  ASSERT_EQ(a.StatusText(), "0000000");
  ASSERT_EQ(StatusInChild("SDOCA11", "HELD", "00205"), "0000084");
  ASSERT_EQ(sdoc_cancel("SDOCA11"), 0);
  EXPECT_EQ(StatusInChild("SDOCA11", "HELD", "00205"), "0000000");
  a.Record("HELD");
  Call(a, "00005");
  EXPECT_EQ(a.StatusText(), "0000000") << "the next request opens the file again";
}

// A caller's own Open through a routine whose file is open: the handle it replaces is closed
// with its locks, so that after the routine's close another process finds the record free.
TEST_F(EndToEnd, ACallersOpenOnAnOpenRoutineLeavesNoHandleBehind) {
  RequestBuffers a(*access::FindMember("SDOCA11"));
  a.Record("HELD");
  Call(a, "00002");
  a.Record("HELD");
  Call(a, "00105");
  ASSERT_EQ(a.StatusText(), "0000000");
  ASSERT_EQ(StatusInChild("SDOCA11", "HELD", "00205"), "0000084");
  a.Record("\\portal\\SDOCA11.Dat");
  Call(a, "00000");
  ASSERT_EQ(a.StatusText(), "0000000");
  a.Record("HELD");
  Call(a, "00005");
  EXPECT_EQ(a.StatusText(), "0000000") << "the routine goes on with the handle it opened";
  Call(a, "00001");
  EXPECT_EQ(StatusInChild("SDOCA11", "HELD", "00205"), "0000000");
}

// One process holds a record lock; the other's locked read waits and then returns.
TEST_F(EndToEnd, LockedReadWaitsForTheOtherProcess) {
  RequestBuffers a(*access::FindMember("SDOCA04"));
  a.Record("LOCKED");
  Call(a, "00002");
  ASSERT_EQ(a.StatusText(), "0000000");
  a.Record("LOCKED");
  Call(a, "00105");  // get equal, single-record lock, wait
  ASSERT_EQ(a.StatusText(), "0000000");

  int to_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(to_parent[0]);
    sdoc_cancel("SDOCA04");  // the inherited handle is the parent's
    RequestBuffers b(*access::FindMember("SDOCA04"));
    CountAnswers counting;
    const auto start = std::chrono::steady_clock::now();
    b.Record("LOCKED");
    Call(b, "00205");  // no-wait lock: answered 84 while the parent holds it, and repeated
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    const std::string line =
        b.StatusText() + " " + std::to_string(ms) + " " + std::to_string(Answers()[{205, 84}]);
    (void)!write(to_parent[1], line.data(), line.size());
    _exit(0);
  }
  close(to_parent[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Call(a, "00001");  // closing releases the lock
  const std::string line = ReadAll(to_parent[0]);
  close(to_parent[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus));
  ASSERT_GE(line.size(), 9u) << line;
  EXPECT_EQ(line.substr(0, 7), "0000000");
  std::size_t used = 0;
  EXPECT_GE(std::stol(line.substr(8), &used), 250) << "it waited for the release";
  EXPECT_GE(std::stol(line.substr(8 + used)), 1) << "answered 84 and repeated";
}

// An update that another process's change made stale is re-read and repeated.
TEST_F(EndToEnd, ConflictingUpdateIsRereadAndRepeated) {
  RequestBuffers a(*access::FindMember("SDOCA04"));
  const std::string key(70, 'K');
  a.Record(key + "original");
  Call(a, "00002");
  ASSERT_EQ(a.StatusText(), "0000000");
  a.Record(key);
  Call(a, "00005");
  ASSERT_EQ(a.StatusText(), "0000000");

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sdoc_cancel("SDOCA04");
    RequestBuffers b(*access::FindMember("SDOCA04"));
    b.Record(key);
    Call(b, "00005");
    b.Record(key + "changed by the other process");
    Call(b, "00003");
    _exit(b.StatusText() == "0000000" ? 0 : 1);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus));
  ASSERT_EQ(WEXITSTATUS(wstatus), 0);

  CountAnswers counting;
  a.Record(key + "ours");
  Call(a, "00003");
  EXPECT_EQ(a.StatusText(), "0000000");
  EXPECT_EQ((Answers()[{3, 80}]), 1) << "refused once as changed";
  EXPECT_EQ((Answers()[{22, 0}]), 2) << "positions before and after the re-read";
  EXPECT_EQ((Answers()[{5, 0}]), 1) << "the re-read";
  EXPECT_EQ((Answers()[{3, 0}]), 1) << "the repeated update";
  a.Record(key);
  Call(a, "00005");
  EXPECT_EQ(a.RecordText().substr(70, 4), "ours");
  EXPECT_EQ(a.RecordText().substr(74, 10), std::string(10, ' '));
}

#endif  // !_WIN32
}  // namespace
}  // namespace sdoc
