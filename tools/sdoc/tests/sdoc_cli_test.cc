// The built tool, run as a user runs it: its exit codes, its output, the files it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "line_editor.h"
#include "platform/host/host.h"
#include "platform/recman/record_sum.h"
#include "run_tool.h"
#include "sdoc/sdoc.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A path below the root as the tool shows it: with the system's separator.
std::string Native(const std::string& slashed) {
  return fs::path(slashed).make_preferred().string();
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

class SdocTool : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "sdoc_cli_" + std::string(info->name()) + "_" +
                       std::to_string(sdoc::platform::ProcessId()) + "_";
    for (char& c : name) c = c == '/' ? '_' : c;  // a parameterised test's name holds '/'
    dir_ = fs::path(testing::TempDir()) / name;
    // A folder of its own: a name from the pid alone can meet an earlier process's leftover.
    const auto made = sdoc::platform::MakeUniqueFolder(dir_.string());
    ASSERT_TRUE(made.has_value()) << dir_;
    dir_ = *made;
    root_ = dir_ / "root";
    fs::create_directories(root_ / "_sdoc");  // a data root, as 'sdoc init' makes one
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // Runs the tool with `args`, SDOC_ROOT removed from its environment unless `env_root`, in
  // the folder `cwd` (this test's folder when empty); as the user nobody when `as_nobody`
  // (which needs root), with `input` on its standard input.
  Outcome Run(std::vector<std::string> args, const std::string& env_root = "",
              const fs::path& cwd = {}, bool as_nobody = false, const std::string& input = "") {
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr", in = dir_ / "stdin";
    WriteAll(in, input);
    Outcome o;
    std::string why;
    o.exit_code = sdoc::tool::testing::RunTool(args, env_root, cwd.empty() ? dir_ : cwd, as_nobody,
                                               in, out, err, why);
    if (o.exit_code < 0) {
      ADD_FAILURE() << why;
      return o;
    }
    o.out = ReadAll(out);
    o.err = ReadAll(err);
    return o;
  }
  // The tool with --root set to this test's root.
  Outcome Sdoc(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", root_.string()});
    return Run(std::move(args));
  }
  Outcome SdocIn(const fs::path& root, std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", root.string()});
    return Run(std::move(args));
  }
  int AuditCount() {
    const Outcome o = Sdoc({"audit", "--json"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    int n = 0;
    for (std::size_t at = 0; (at = o.out.find("\"seq\"", at)) != std::string::npos; ++at) ++n;
    return n;
  }

  fs::path dir_;
  fs::path root_;
};

std::string Pad(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}

std::string HexOf(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// A record of SDOCA11's file (71 bytes; key 0 bytes 1..20, key 1 bytes 21..50).
std::string Record11(int i) {
  char key[32];
  std::snprintf(key, sizeof key, "K%019d", i);
  return Pad(std::string(key, 20) + "NAME-" + std::to_string(i % 7), 71);
}

// The save file of records `first`..`last` of SDOCA11.
std::string SaveOf11(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) out += "71," + Record11(i) + "\r\n";
  return out + '\x1a';
}

#if !defined(_WIN32)  // a child of fork
// Another process of the suite, using the record manager itself: it opens SDOCA11's file below
// `root`, inserts `first` records (K1000000..), tells so, then goes on inserting one record
// after another (or, with `first` = 0, only holds the file open) until it is told to stop, and
// reports how many records it inserted.
class OtherProgram {
 public:
  // `open_mode` is the open's key number (-4 exclusive); `lock` a key 0 value whose record it
  // locks (get equal with a no-wait single lock) after the open, when not empty; `file` the
  // data file it opens, in the suite's form.
  OtherProgram(const fs::path& root, int first, int open_mode = 0, const std::string& lock = "",
               const std::string& file = "\\portal\\SDOCA11.Dat") {
    if (pipe(ready_) != 0 || pipe(stop_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready_[0]);
      close(stop_[1]);
      fcntl(stop_[0], F_SETFL, O_NONBLOCK);
      setenv("SDOC_ROOT", root.c_str(), 1);
      std::uint8_t block[128] = {}, op[2], status[2], len[2], kn[2];
      kn[0] = static_cast<std::uint8_t>(open_mode & 0xFF);
      kn[1] = static_cast<std::uint8_t>((open_mode >> 8) & 0xFF);
      std::uint8_t key[64];
      std::memset(key, ' ', sizeof key);
      std::memcpy(key, file.data(), std::min(file.size(), sizeof key));
      auto call = [&](int operation, std::string* data) {
        op[0] = static_cast<std::uint8_t>(operation);
        op[1] = 0;
        const int n = data == nullptr ? 0 : static_cast<int>(data->size());
        len[0] = static_cast<std::uint8_t>(n & 0xFF);
        len[1] = static_cast<std::uint8_t>(n >> 8);
        std::uint8_t none[8] = {};
        void* const args[7] = {op,  status, block, data == nullptr ? none : (void*)data->data(),
                               len, key,    kn};
        return sdoc_btrv(args, 7);
      };
      if (call(0, nullptr) != 0) _exit(3);
      kn[0] = kn[1] = 0;
      if (!lock.empty()) {
        std::memcpy(key, lock.data(), std::min(lock.size(), sizeof key));
        std::string record(71, ' ');
        op[0] = 205 & 0xFF;
        op[1] = 0;
        len[0] = 71;
        len[1] = 0;
        void* const args[7] = {op, status, block, record.data(), len, key, kn};
        if (sdoc_btrv(args, 7) != 0) _exit(8);
      }
      int inserted = 0;
      for (; inserted < first; ++inserted) {
        std::string r = Record11(1000000 + inserted);
        if (call(2, &r) != 0) _exit(4);
      }
      char c = 1;
      if (write(ready_[1], &c, 1) != 1) _exit(5);
      while (read(stop_[0], &c, 1) != 1) {
        if (first == 0) {
          usleep(1000);
          continue;
        }
        std::string r = Record11(1000000 + inserted++);
        if (call(2, &r) != 0) _exit(6);
      }
      call(1, nullptr);
      if (write(ready_[1], &inserted, sizeof inserted) != sizeof inserted) _exit(7);
      _exit(0);
    }
    close(ready_[1]);
    close(stop_[0]);
    char c = 0;
    ready_ok_ = read(ready_[0], &c, 1) == 1;
  }
  ~OtherProgram() { (void)Stop(); }
  [[nodiscard]] bool ready() const { return ready_ok_; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Ends it as kill -9 does: nothing of it runs on the way out.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    close(ready_[0]);
    close(stop_[1]);
  }
  // Stops it; the records it inserted, or -1.
  int Stop() {
    if (pid_ <= 0) return -1;
    char c = 1;
    int inserted = -1;
    if (write(stop_[1], &c, 1) != 1 ||
        read(ready_[0], &inserted, sizeof inserted) != sizeof inserted) {
      inserted = -1;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(ready_[0]);
    close(stop_[1]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? inserted : -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  bool ready_ok_ = false;
};
#endif  // !_WIN32

// The number after "records        " in a stat; -1 when there is none.
long RecordsOf(const std::string& stat_out) {
  const std::size_t at = stat_out.find("records        ");
  return at == std::string::npos ? -1 : std::stol(stat_out.substr(at + 15));
}

TEST_F(SdocTool, HelpOnTheToolAndOnEveryCommandHasAnExample) {
  const Outcome tool = Run({"--help"});
  EXPECT_EQ(tool.exit_code, 0);
  EXPECT_THAT(tool.out, HasSubstr("Commands:"));
  for (const char* cmd :
       {"call", "list", "stat", "export", "import", "audit", "catalog", "demo", "routines"}) {
    const Outcome o = Run({cmd, "--help"});
    EXPECT_EQ(o.exit_code, 0) << cmd;
    EXPECT_THAT(o.out, HasSubstr("usage: sdoc " + std::string(cmd))) << cmd;
    EXPECT_THAT(o.out, HasSubstr("Example")) << cmd;
    EXPECT_EQ(o.err, "") << cmd;
  }
  // The commands that bypass the module say so.
  for (const char* cmd : {"list", "stat", "export", "import"}) {
    EXPECT_THAT(Run({cmd, "-h"}).out, HasSubstr("no audit record")) << cmd;
  }
  EXPECT_THAT(Run({"call", "--help"}).out, HasSubstr("One request per process"));
}

TEST_F(SdocTool, UsageErrorsExitTwoAndSayWhatWasWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{}, "missing the command"},
      {{"frobnicate"}, "'frobnicate' is not a command"},
      {{"call", "SDOCA01"}, "missing OPERATION after SDOCA01"},
      {{"call", "SDOCA99", "insert"}, "'SDOCA99' is not a file-access routine"},
      {{"call", "SDOCA01", "jump"}, "'jump' is not an operation"},
      {{"call", "SDOCA01", "100000"}, "is not an operation"},
      {{"call", "SDOCA01", "insert", "--record", std::string(82, 'x')},
       "81 bytes wide; the value given has 82"},
      {{"call", "SDOCA01", "insert", "--record", "a", "--record-hex", "61"}, "not both"},
      {{"call", "SDOCA01", "insert", "--record-hex", "6"}, "pairs of hex digits"},
      {{"call", "SDOCA01", "insert", "--key2", "x"}, "no key 2 buffer argument"},
      {{"call", "SDOCA09", "insert", "--key1", "x"}, "no key 1 buffer argument"},
      {{"call", "SDOCA01", "insert", "--key-number", "-1"}, "--key-number wants"},
      {{"call", "SDOCA01", "insert", "--open-mode", "1000"}, "--open-mode wants"},
      {{"call", "SDOCA01", "insert", "--bogus"}, "unknown option '--bogus'"},
      {{"call", "SDOCA01", "insert", "--jsn"}, "unknown option '--jsn'"},
      {{"list"}, "missing ROUTINE"},
      {{"list", "SDOCA01", "--key", "x"}, "--key wants"},
      {{"stat", "SDOCA01", "extra"}, "unexpected 'extra'"},
      {{"export", "SDOCA01"}, "missing ROUTINE and FILE"},
      {{"import", "SDOCA01"}, "missing ROUTINE and FILE"},
      {{"audit", "--since", "yesterday"}, "--since wants"},
      {{"audit", "--since", "2026-13-45"}, "--since wants"},
      {{"audit", "--since", "2027-02-29"}, "--since wants"},
      {{"audit", "--since", "2026-12-22 24:00"}, "--since wants"},
      {{"audit", "--until", "tomorrow"}, "--until wants"},
      {{"audit", "--since", "2026-12-23", "--until", "2026-12-22"}, "is not after --since"},
      {{"catalog"}, "missing what to do"},
      {{"catalog", "rename"}, "'rename' is not one of"},
      {{"catalog", "set", "SDOCA04", "--path", "\\X.DAT"}, "needs --path, --record-length"},
      {{"catalog", "set", "SDOCA04", "--path", "\\..\\X.DAT", "--record-length", "140",
        "--page-size", "1024"},
       "cannot name a file below the data root"},
      {{"catalog", "set", "SDOCA04", "--path", "\\X.DAT", "--record-length", "141", "--page-size",
        "1024"},
       "140 bytes wide"},
      {{"catalog", "list", "--path", "x"}, "belongs to 'catalog set'"},
      {{"catalog", "set", "SDOCA04", "--path", "\\X.DAT", "--record-length", "140", "--page-size",
        "1000"},
       "a multiple of 512 from 512 to 4096"},
      {{"catalog", "set", "SDOCA04", "--path", "\\X.DAT", "--record-length", "140", "--page-size",
        "8192"},
       "a multiple of 512 from 512 to 4096"},
      {{"catalog", "set", "SDOCA11", "--path", "\\X.DAT", "--record-length", "71", "--page-size",
        "512"},
       "SDOCA11 has a fixed path and never reads the catalogue"},
      {{"catalog", "set", "NOBODY", "--path", "\\X.DAT", "--record-length", "71", "--page-size",
        "512"},
       "'NOBODY' is not a routine of the module"},
      {{"catalog", "set", "SDOCA09", "--path", "\\X.DAT", "--record-length", "3", "--page-size",
        "512"},
       "from 4 to the page size less 8 (504)"},
      {{"demo", "now"}, "unexpected 'now'"},
      {{"audit", "--routine", "SDOCA99"}, "--routine wants a routine of the module"},
  };
  for (const Case& c : cases) {
    const Outcome o = Sdoc(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(o.exit_code, 2) << shown << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.says)) << shown;
    EXPECT_THAT(o.err, HasSubstr("--help")) << shown;
    EXPECT_EQ(o.out, "") << shown;
  }
}

TEST_F(SdocTool, CallMakesOneRequestAndShowsWhatCameBack) {
  const Outcome insert =
      Sdoc({"call", "SDOCA01", "insert", "--record", Pad("MOD001", 10) + "General ledger"});
  ASSERT_EQ(insert.exit_code, 0) << insert.out << insert.err;
  EXPECT_THAT(insert.out, HasSubstr("operation 2 (insert)"));
  EXPECT_THAT(insert.out, HasSubstr("status        \"0000000\" = 0 ("));
  EXPECT_THAT(insert.out, HasSubstr("record        \"MOD001    General ledger\" + 57 spaces"));
  EXPECT_THAT(insert.out, HasSubstr("key 1         50 spaces"));
  // The routine leaves its caller's operation, key number and open mode so.
  EXPECT_THAT(insert.out, HasSubstr("operation     \"00002\""));
  EXPECT_THAT(insert.out, HasSubstr("key number    \"0000\""));
  EXPECT_THAT(insert.out, HasSubstr("open mode     \"000\""));
  EXPECT_THAT(insert.out, HasSubstr("return value  0"));
  EXPECT_TRUE(fs::exists(root_ / "QORN" / "SISTEMAS" / "SDOCA01.DAT"));

  const Outcome by_key1 =
      Sdoc({"call", "sdoca01", "get-equal", "--key-number", "1", "--key1", "General ledger"});
  EXPECT_EQ(by_key1.exit_code, 0) << by_key1.err;
  EXPECT_THAT(by_key1.out, HasSubstr("\"MOD001    General ledger\" + 57 spaces"));

  const Outcome binary = Sdoc({"call", "SDOCA01", "5", "--record-hex", "4d4f4400"});
  EXPECT_EQ(binary.exit_code, 1);  // not found: a refused request
  EXPECT_THAT(binary.out, HasSubstr("\"0000004\" = 4 ("));
  EXPECT_THAT(binary.out, HasSubstr("record        \"MOD\\x00\" + 77 spaces"));

  // Three requests, three audit records, and one of the creation routine.
  EXPECT_EQ(AuditCount(), 4);
}

// A routine whose Open is refused performs nothing and writes no status: the tool, which
// presets the status with spaces and sees the error routine's report, shows the status
// unwritten, refuses (exit 1) and tells the Open's status, which the one report names under
// the Open (operation 0), not the caller's get.
TEST_F(SdocTool, CallOfARoutineWhoseOpenIsRefusedShowsNoStatusAndTheReportUnderTheOpen) {
  fs::create_directories(root_ / "QORN" / "SISTEMAS");
  WriteAll(root_ / "QORN" / "SISTEMAS" / "SDOCA01.DAT", std::string(4096, 'z'));
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"call", "SDOCA01", "get-first"};
    if (json) args.push_back("--json");
    const Outcome o = Sdoc(args);
    EXPECT_EQ(o.exit_code, 1) << o.out << o.err;
    EXPECT_THAT(o.out, HasSubstr(json ? "\"status\": \"       \", \"status_number\": null"
                                      : "status        7 spaces (not an answer: the request was "
                                        "not performed, its open answered 30 ("));
    EXPECT_THAT(o.err, HasSubstr("SDOCA01 did not perform the request: its file could not be "
                                 "opened, status 30 ("));
  }
  const std::string log = ReadAll(root_ / "_sdoc" / "errors.log");
  EXPECT_THAT(log, HasSubstr("FERRMSG routine \"SDOCA01\" operation 0 status 30: "));

  // A catalogue-located routine: the catalogue lookup writes "0000000" into the status
  // argument before the Open, and the refused Open leaves it so; the tool still refuses.
  ASSERT_EQ(Sdoc({"catalog", "set", "SDOCA04", "--path", "\\QORN\\SISTEMAS\\SDOCA01.DAT",
                  "--record-length", "140", "--page-size", "1024"})
                .exit_code,
            0);
  const Outcome ext = Sdoc({"call", "SDOCA04", "get-first", "--json"});
  EXPECT_EQ(ext.exit_code, 1) << ext.out << ext.err;
  EXPECT_THAT(ext.out, HasSubstr("\"status\": \"0000000\""));
  EXPECT_THAT(ext.out, HasSubstr("\"refused_open_status\": 30"));
  EXPECT_THAT(ext.err, HasSubstr("SDOCA04 did not perform the request"));
}

TEST_F(SdocTool, ListStatAndAuditReadWithoutWritingAuditRecords) {
  ASSERT_EQ(
      Sdoc({"call", "SDOCA01", "insert", "--record", Pad("MOD002", 10) + "Payroll"}).exit_code, 0);
  ASSERT_EQ(
      Sdoc({"call", "SDOCA01", "insert", "--record", Pad("MOD001", 10) + "Treasury"}).exit_code, 0);
  ASSERT_EQ(AuditCount(), 3);  // with the creation routine's

  const Outcome by_key0 = Sdoc({"list", "SDOCA01"});
  EXPECT_EQ(by_key0.exit_code, 0) << by_key0.err;
  EXPECT_LT(by_key0.out.find("MOD001    Treasury"), by_key0.out.find("MOD002    Payroll"));
  EXPECT_THAT(by_key0.out, HasSubstr("2 records of SDOCA01 by key 0"));
  const Outcome by_key1 = Sdoc({"list", "SDOCA01", "--key", "1"});
  EXPECT_LT(by_key1.out.find("MOD002    Payroll"), by_key1.out.find("MOD001    Treasury"));
  const Outcome json = Sdoc({"list", "SDOCA01", "--json"});
  EXPECT_THAT(json.out,
              HasSubstr("\"hex\": \"" + HexOf(Pad(Pad("MOD001", 10) + "Treasury", 81)) + "\""));
  EXPECT_EQ(Sdoc({"list", "SDOCA01", "--key", "2"}).exit_code, 2);

  const Outcome stat = Sdoc({"stat", "SDOCA01"});
  EXPECT_EQ(stat.exit_code, 0) << stat.err;
  EXPECT_THAT(stat.out, HasSubstr("record length  81 bytes"));
  EXPECT_THAT(stat.out, HasSubstr("page size      512 bytes"));
  EXPECT_THAT(stat.out, HasSubstr("records        2"));
  EXPECT_THAT(stat.out, HasSubstr("  1  11,50"));
  EXPECT_THAT(Sdoc({"stat", "SDOCA01", "--json"}).out, HasSubstr("\"records\": 2"));

  const Outcome audit = Sdoc({"audit", "--routine", "sdoca01"});
  EXPECT_EQ(audit.exit_code, 0);
  EXPECT_THAT(audit.out, HasSubstr("Sdoca01"));
  EXPECT_THAT(audit.out, HasSubstr("2 of 3 audit records"));
  EXPECT_THAT(Sdoc({"audit", "--routine", "SDOCA11"}).out, HasSubstr("0 of 3"));
  EXPECT_THAT(Sdoc({"audit", "--since", "2000-01-01"}).out, HasSubstr("3 of 3"));
  EXPECT_THAT(Sdoc({"audit", "--since", "2999-01-01 10:00"}).out, HasSubstr("0 of 3"));
  EXPECT_THAT(Sdoc({"audit", "--until", "2999-01-01"}).out, HasSubstr("3 of 3"));
  EXPECT_THAT(Sdoc({"audit", "--until", "2000-01-01"}).out, HasSubstr("0 of 3"));
  EXPECT_THAT(Sdoc({"audit", "--since", "2000-01-01", "--until", "2999-01-01", "--routine", "SDOCA01"}).out,
              HasSubstr("2 of 3"));

  EXPECT_EQ(AuditCount(), 3);  // none of the reads above went through the module

  // A file that is not there yet: refused, with what to do.
  const Outcome missing = Sdoc({"list", "SDOCA11"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("SDOCA11 has no data file yet"));
  EXPECT_THAT(missing.err, HasSubstr("sdoc call SDOCA11"));
}

TEST_F(SdocTool, RoutinesListsEveryRoutineWithItsWidths) {
  const Outcome o = Run({"routines"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("SDOCA01          7  \\QORN\\SISTEMAS\\SDOCA01.DAT"));
  EXPECT_THAT(o.out, HasSubstr("(catalogue entry SDOCA09)"));
  const Outcome json = Run({"routines", "--json"});
  EXPECT_THAT(json.out, HasSubstr("{\"routine\": \"SDOCA23\", \"arguments\": 8"));
  EXPECT_THAT(json.out, HasSubstr("\"record\": 106, \"key_0\": 36, \"key_1\": 10, \"key_2\": 12}"));
}

TEST_F(SdocTool, DataRootComesFromRootElseTheEnvironmentElseTheCurrentFolder) {
  const fs::path env_root = dir_ / "from_env";
  fs::create_directories(env_root);
  fs::remove_all(root_);
  const Outcome o = Run({"call", "SDOCA01", "insert", "--record", "X"}, env_root.string());
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_TRUE(fs::exists(env_root / "QORN" / "SISTEMAS" / "SDOCA01.DAT"));
  EXPECT_FALSE(fs::exists(root_));

  // Neither: the current folder, as the library takes it, so that the tool reads what a
  // program run in the same folder wrote.
  const fs::path here = dir_ / "here";
  fs::create_directories(here);
  ASSERT_EQ(Run({"call", "SDOCA01", "insert", "--record", "HERE"}, "", here).exit_code, 0);
  EXPECT_TRUE(fs::exists(here / "QORN" / "SISTEMAS" / "SDOCA01.DAT"));
  const Outcome listed = Run({"list", "SDOCA01"}, "", here);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr("HERE"));
}

// A mistyped root never becomes a new, empty shop: no command makes a root that does not
// exist (but init and restore), and the commands that only read refuse a folder that is not
// a data root, naming it. An existing folder still serves as a new root for requests.
TEST_F(SdocTool, ARootThatDoesNotExistIsRefusedAndOnlyInitMakesOne) {
  const fs::path typo = dir_ / "roto";
  const fs::path plain = dir_ / "plain";  // a folder, but nothing of the module in it
  fs::create_directories(plain);
  const std::vector<std::vector<std::string>> reading = {
      {"list", "SDOCA01"},
      {"stat", "SDOCA01"},
      {"export", "SDOCA01", (dir_ / "x.sav").string()},
      {"audit"},
      {"catalog", "list"},
      {"verify"},
      {"backup", (dir_ / "b").string()}};
  std::vector<std::vector<std::string>> all = reading;
  all.push_back({"call", "SDOCA01", "get-first"});
  all.push_back({"session"});
  all.push_back({"import", "SDOCA01", (dir_ / "x.sav").string()});
  all.push_back({"catalog", "set", "SDOCA04", "--path", "\\X.DAT", "--record-length", "140",
                 "--page-size", "1024"});
  for (const std::vector<std::string>& args : all) {
    const Outcome o = SdocIn(typo, args);
    EXPECT_EQ(o.exit_code, 1) << args[0] << o.err;
    EXPECT_THAT(o.err, HasSubstr("the data root " + typo.string() + " does not exist")) << args[0];
    EXPECT_THAT(o.err, HasSubstr("sdoc init --root")) << args[0];
    EXPECT_FALSE(fs::exists(typo)) << args[0];
  }
  for (const std::vector<std::string>& args : reading) {
    const Outcome o = SdocIn(plain, args);
    EXPECT_EQ(o.exit_code, 1) << args[0] << o.err;
    EXPECT_THAT(o.err, HasSubstr(plain.string() + " is not a data root")) << args[0];
  }
  EXPECT_TRUE(fs::is_empty(plain));

  const Outcome made = SdocIn(typo, {"init"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_THAT(made.out, HasSubstr("made the data root " + typo.string()));
  EXPECT_TRUE(fs::is_directory(typo / "_sdoc"));
  EXPECT_THAT(SdocIn(typo, {"init"}).out, HasSubstr("already a data root: " + typo.string()));
  const Outcome audit = SdocIn(typo, {"audit"});
  EXPECT_EQ(audit.exit_code, 0) << audit.err;

  // A request in an existing folder takes it as a new root, as the library does.
  EXPECT_EQ(SdocIn(plain, {"call", "SDOCA01", "get-first"}).exit_code, 1);  // 9: empty
  EXPECT_EQ(SdocIn(plain, {"audit"}).exit_code, 0);
}

#if !defined(_WIN32)  // POSIX owners and modes
TEST_F(SdocTool, APermissionProblemAnswers94WithThePath) {
  ASSERT_EQ(Sdoc({"call", "SDOCA01", "insert", "--record", "MOD001"}).exit_code, 0);
  const fs::path data = root_ / "QORN" / "SISTEMAS" / "SDOCA01.DAT";
  const bool root_user = geteuid() == 0;
  // As root the file is root's own (0600) and the tool runs as nobody; otherwise the file
  // loses every permission.
  fs::permissions(data,
                  root_user ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::none);
  for (const fs::path& p : {dir_, root_, root_ / "QORN", root_ / "QORN" / "SISTEMAS"}) {
    fs::permissions(p, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  }
  const Outcome o = Run({"--root", root_.string(), "list", "SDOCA01"}, "", {}, root_user);
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_THAT(o.err, HasSubstr("status 94 (permission error)"));
  EXPECT_THAT(o.err, HasSubstr(data.string()));
  EXPECT_THAT(o.err, HasSubstr("Check the owner and permissions of " + data.string()));
}
#endif  // !_WIN32

TEST_F(SdocTool, ExportImportRoundTripKeepsEveryByte) {
  // Records holding the bytes a line-oriented reader would trip over.
  const std::vector<std::string> records = {
      Pad(std::string("A\x00\r\n\x1a", 5) + "B", 81),
      Pad(std::string("C\r\n", 3), 81),
      std::string(81, '\x1a'),
      Pad(std::string("D", 1) + std::string(60, '\0'), 81),
  };
  for (const std::string& r : records) {
    const Outcome o = Sdoc({"call", "SDOCA01", "insert", "--record-hex", HexOf(r)});
    ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  }
  const fs::path saved = dir_ / "a.sav";
  const Outcome exported = Sdoc({"export", "SDOCA01", saved.string()});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_THAT(exported.out, HasSubstr("exported 4 records of 81 bytes"));
  std::string expected;
  for (const std::string& r : records) expected += "81," + r + "\r\n";
  expected += '\x1a';
  EXPECT_EQ(ReadAll(saved), expected);

  // Into a new file of another root: made by one request, then filled by the import.
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  ASSERT_EQ(SdocIn(other, {"call", "SDOCA01", "get-first"}).exit_code, 1);  // empty: 9
  const Outcome imported = SdocIn(other, {"import", "SDOCA01", saved.string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_THAT(imported.out, HasSubstr("imported 4 records"));
  const fs::path again = dir_ / "b.sav";
  ASSERT_EQ(SdocIn(other, {"export", "SDOCA01", again.string()}).exit_code, 0);
  EXPECT_EQ(ReadAll(again), expected);
  // Standard output works as well, with the summary on stderr.
  const Outcome to_stdout = SdocIn(other, {"export", "SDOCA01", "-"});
  EXPECT_EQ(to_stdout.out, expected);
  EXPECT_THAT(to_stdout.err, HasSubstr("exported 4 records"));
}

TEST_F(SdocTool, ExportAndImportRefuseTheDataFileItself) {
  ASSERT_EQ(Sdoc({"call", "SDOCA01", "insert", "--record", "MOD001"}).exit_code, 0);
  const fs::path data = root_ / "QORN" / "SISTEMAS" / "SDOCA01.DAT";
  ASSERT_TRUE(fs::exists(data));
  const std::string before = ReadAll(data);
  // Another spelling of the same file is the same file.
  const fs::path other_spelling = root_ / "QORN" / "SISTEMAS" / ".." / "SISTEMAS" / "SDOCA01.DAT";
  for (const fs::path& p : {data, other_spelling}) {
    const Outcome exported = Sdoc({"export", "SDOCA01", p.string()});
    EXPECT_EQ(exported.exit_code, 2);
    EXPECT_THAT(exported.err, HasSubstr("data file itself"));
    const Outcome imported = Sdoc({"import", "SDOCA01", p.string()});
    EXPECT_EQ(imported.exit_code, 2);
    EXPECT_THAT(imported.err, HasSubstr("data file itself"));
  }
  EXPECT_EQ(ReadAll(data), before);
  const Outcome listed = Sdoc({"list", "SDOCA01"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr("MOD001"));
}

TEST_F(SdocTool, AnImportThatFailsHalfWayLeavesTheFileAsItWas) {
  ASSERT_EQ(Sdoc({"call", "SDOCA01", "insert", "--record", "R0"}).exit_code, 0);
  const std::string good = "81," + Pad("R1", 81) + "\r\n" + "81," + Pad("R2", 81) + "\r\n";
  struct Case {
    std::string name;
    std::string third;  // what follows two good records
    std::string says;
  };
  const std::vector<Case> cases = {
      {"no_crlf", "81," + Pad("R3", 81) + "XX\x1a", "record 3, byte offset 256: expected CR LF"},
      {"wrong_length", "80," + Pad("R3", 80) + "\r\n\x1a",
       "record 3, byte offset 172: it is 80 bytes long, and SDOCA01's records are 81 bytes"},
      {"no_comma", "81;" + Pad("R3", 81) + "\r\n\x1a",
       "record 3, byte offset 174: expected a comma"},
      {"cut_short", "81,R3",
       "record 3, byte offset 177: the record is cut short: the file ends after 2 of its 81"},
  };
  const fs::path data = root_ / "QORN" / "SISTEMAS" / "SDOCA01.DAT";
  for (const Case& c : cases) {
    const fs::path file = dir_ / (c.name + ".sav");
    WriteAll(file, good + c.third);
    const Outcome check = Sdoc({"import", "SDOCA01", file.string(), "--check"});
    EXPECT_EQ(check.exit_code, 1) << c.name;
    EXPECT_THAT(check.err, HasSubstr(c.says)) << c.name << ": " << check.err;
    EXPECT_THAT(check.err, HasSubstr("nothing was imported (--check)")) << c.name;

    const Outcome o = Sdoc({"import", "SDOCA01", file.string()});
    EXPECT_EQ(o.exit_code, 1) << c.name;
    EXPECT_THAT(o.err, HasSubstr(c.says)) << c.name << ": " << o.err;
    EXPECT_THAT(o.err, HasSubstr("no record went in: SDOCA01's file is as it was")) << c.name;
    // The two good records before the fault are not in the file either.
    const Outcome listed = Sdoc({"list", "SDOCA01"});
    EXPECT_THAT(listed.out, HasSubstr("1 record of SDOCA01")) << c.name << listed.out;
    EXPECT_THAT(listed.out, Not(HasSubstr("R1"))) << c.name;
  }
}

TEST_F(SdocTool, ImportCheckFindsEveryDuplicateOfAUniqueKey) {
  // SDOCA17's key 0 (bytes 1..15) is unique.
  ASSERT_EQ(Sdoc({"call", "SDOCA17", "insert", "--record", "INFILE"}).exit_code, 0);
  const fs::path file = dir_ / "dup.sav";
  WriteAll(file, "171," + Pad("GLPOST", 171) + "\r\n171," + Pad("GLPOST", 20) + Pad("x", 151) +
                     "\r\n171," + Pad("INFILE", 171) + "\r\n171," + Pad("FRESH", 171) + "\r\n\x1a");
  for (const bool check : {true, false}) {
    std::vector<std::string> args = {"import", "SDOCA17", file.string()};
    if (check) args.push_back("--check");
    const Outcome o = Sdoc(args);
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_THAT(o.err, HasSubstr("record 2, byte offset 177: the record manager refused the insert "
                                 "with status 5 (duplicate key value): key 0 is unique, and "
                                 "\"GLPOST\" + 9 spaces is there already"));
    EXPECT_THAT(o.err, HasSubstr("record 3, byte offset 354: the record manager refused"));
    EXPECT_THAT(o.err, HasSubstr("2 problems"));
    EXPECT_THAT(Sdoc({"stat", "SDOCA17"}).out, HasSubstr("records        1"));
  }
}

TEST_F(SdocTool, ImportMakesAMissingFileFromTheRoutinesDefinition) {
  const fs::path file = dir_ / "a17.sav";
  WriteAll(file, "171," + Pad("GLPOST", 171) + "\r\n171," + Pad("GLSHOW", 171) + "\r\n\x1a");
  fs::create_directories(root_);
  EXPECT_THAT(Sdoc({"import", "SDOCA17", file.string(), "--check"}).err,
              HasSubstr("SDOCA17 has no data file yet"));
  const Outcome o = Sdoc({"import", "SDOCA17", file.string()});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("imported 2 records of 171 bytes into SDOCA17"));
  EXPECT_THAT(o.out, HasSubstr("its file was made first"));
  // As the creation routine makes it: key 0 unique, key 1 with duplicates, page 1024.
  const Outcome stat = Sdoc({"stat", "SDOCA17"});
  EXPECT_THAT(stat.out, HasSubstr("page size      1024 bytes"));
  EXPECT_THAT(stat.out, HasSubstr("  0  1,15                            15  unique"));
  EXPECT_THAT(stat.out, HasSubstr("records        2"));
  // A catalogue routine's file comes from its entry.
  ASSERT_EQ(Sdoc({"catalog", "set", "SDOCA04", "--path", "\\D\\A04.DAT", "--record-length", "140",
                  "--page-size", "2048"})
                .exit_code,
            0);
  WriteAll(file, "140," + Pad("GLPOST", 140) + "\r\n\x1a");
  ASSERT_EQ(Sdoc({"import", "SDOCA04", file.string()}).exit_code, 0);
  EXPECT_THAT(Sdoc({"stat", "SDOCA04"}).out, HasSubstr("page size      2048 bytes"));
  // The module never makes SDOCA23's file, and neither does an import.
  const Outcome a23 = Sdoc({"import", "SDOCA23", file.string()});
  EXPECT_EQ(a23.exit_code, 1);
  EXPECT_THAT(a23.err, HasSubstr("never creates SDOCA23's file"));
}

TEST_F(SdocTool, CheckReadsTheWholeFileAndImportsNothing) {
  ASSERT_EQ(Sdoc({"call", "SDOCA01", "get-first"}).exit_code, 1);
  const fs::path file = dir_ / "ok.sav";
  WriteAll(file, "81," + Pad("R1", 81) + "\r\n81," + Pad("R2", 81) + "\r\n\x1a");
  const Outcome o = Sdoc({"import", "SDOCA01", file.string(), "--check"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("2 well-formed records of 81 bytes"));
  EXPECT_THAT(Sdoc({"stat", "SDOCA01"}).out, HasSubstr("records        0"));
  const Outcome missing = Sdoc({"import", "SDOCA01", (dir_ / "none.sav").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("cannot read"));
}

TEST_F(SdocTool, CatalogSetListRemove) {
  fs::create_directories(root_);
  const Outcome without = Sdoc({"stat", "SDOCA04"});
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_THAT(without.err, HasSubstr("no entry \"SDOCA04\""));
  EXPECT_THAT(without.err, HasSubstr("sdoc catalog set SDOCA04"));

  EXPECT_THAT(Sdoc({"catalog", "list"}).out, HasSubstr("no entries yet"));
  const Outcome set = Sdoc({"catalog", "set", "sdoca04", "--path", "\\QORN\\SISTEMAS\\SDOCA04.DAT",
                            "--record-length", "140", "--page-size", "1024"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_THAT(set.out, HasSubstr("catalogue entry SDOCA04 set"));
  ASSERT_EQ(Sdoc({"catalog", "set", "SDOCA05", "--path", "\\D\\A05.DAT", "--path2", "\\E\\A05.DAT",
                  "--record-length", "175", "--page-size", "512"})
                .exit_code,
            0);
  const Outcome list = Sdoc({"catalog", "list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_THAT(list.out, HasSubstr("SDOCA04  \\QORN\\SISTEMAS\\SDOCA04.DAT"));
  EXPECT_THAT(list.out, HasSubstr("\\E\\A05.DAT"));
  EXPECT_THAT(Sdoc({"catalog", "list", "--json"}).out,
              HasSubstr("{\"name\": \"SDOCA05\", \"path\": \"\\\\D\\\\A05.DAT\", \"path2\": "
                        "\"\\\\E\\\\A05.DAT\", \"record_length\": 175, \"page_size\": 512}"));

  // The catalogue-located routine now has a path: its file is still to be made.
  EXPECT_THAT(Sdoc({"stat", "SDOCA04"}).err, HasSubstr("SDOCA04 has no data file yet"));

  EXPECT_EQ(Sdoc({"catalog", "remove", "SDOCA05"}).exit_code, 0);
  EXPECT_THAT(Sdoc({"catalog", "list"}).out, Not(HasSubstr("SDOCA05")));
  const Outcome again = Sdoc({"catalog", "remove", "SDOCA05"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("no entry SDOCA05"));
}

TEST_F(SdocTool, DemoRunsToTheEndInAFreshFolder) {
  fs::remove_all(root_);
  const Outcome o = Run({"demo", "--root", root_.string()});
  EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("Done."));
  EXPECT_THAT(o.out, Not(HasSubstr("unexpected")));
  EXPECT_THAT(o.out, HasSubstr("end of file"));
  EXPECT_TRUE(fs::exists(root_ / "QORN" / "SISTEMAS" / "SDOCA01.DAT"));
  EXPECT_TRUE(fs::exists(root_ / "_sdoc" / "errors.log"));
  // Every file it says stays is there once it has ended (none that lived only while it ran).
  const std::size_t list = o.out.find("Everything stays in ");
  const std::size_t end = o.out.find("Look again with:");
  ASSERT_NE(list, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  std::istringstream stays(o.out.substr(list, end - list));
  std::string line;
  std::getline(stays, line);
  int listed = 0;
  while (std::getline(stays, line)) {
    const std::string rel = line.substr(line.find_first_not_of(' '));
    EXPECT_TRUE(fs::exists(root_ / rel)) << rel << " is listed as staying, and is not there";
    ++listed;
  }
  EXPECT_GE(listed, 5);
  // Never over data that is already there.
  const Outcome twice = Run({"demo", "--root", root_.string()});
  EXPECT_EQ(twice.exit_code, 2);
  EXPECT_THAT(twice.err, HasSubstr("not an empty folder"));
}

// A backup inside the data root would be data of the root itself: every later backup would
// copy it again, and verify would check it, as files of no routine.
TEST_F(SdocTool, ABackupGoesOutsideTheDataRoot) {
  ASSERT_EQ(Sdoc({"call", "SDOCA11", "insert", "--record", Record11(1)}).exit_code, 0);
  for (const fs::path& dest : {root_ / "b", root_ / "portal" / "b", root_ / "new" / "b"}) {
    const Outcome o = Sdoc({"backup", dest.string()});
    EXPECT_EQ(o.exit_code, 2) << dest;
    EXPECT_THAT(o.err, HasSubstr("inside the data root")) << dest;
    EXPECT_FALSE(fs::exists(dest)) << dest;
  }
  const Outcome outside = Sdoc({"backup", (dir_ / "b").string()});
  EXPECT_EQ(outside.exit_code, 0) << outside.err;
  // Nor is a folder that holds the root a backup of it.
  const Outcome holding = Sdoc({"restore", dir_.string()});
  EXPECT_EQ(holding.exit_code, 2) << holding.out;
  EXPECT_THAT(holding.err, HasSubstr("holds the data root"));
  EXPECT_FALSE(fs::exists(root_ / "root")) << "the root put back below itself";
  const Outcome verify = Sdoc({"verify"});
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  EXPECT_THAT(verify.out, Not(HasSubstr("b/portal")));
}

// The commands the demo suggests at its end run as they are shown, also in a folder whose
// name a shell would split.
TEST_F(SdocTool, TheDemosSuggestionsRunAsShown) {
  const fs::path spaced = dir_ / "demo data";
  const Outcome o = Run({"demo", "--root", spaced.string()});
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  std::istringstream out(o.out.substr(o.out.find("Look again with:")));
  std::string line;
  std::getline(out, line);
  int ran = 0;
  while (std::getline(out, line)) {
    std::string error;
    auto words = sdoc::tool::SplitWords(line, error);
    ASSERT_TRUE(words.has_value()) << line << ": " << error;
    ASSERT_GE(words->size(), 3u) << line;
    EXPECT_EQ((*words)[0], "sdoc");
    EXPECT_EQ((*words)[2], spaced.string()) << line;
    words->erase(words->begin());
    const Outcome again = Run(*words);
    EXPECT_EQ(again.exit_code, 0) << line << "\n" << again.err;
    ++ran;
  }
  EXPECT_EQ(ran, 3);
}

#if !defined(_WIN32)  // the other program is a child of fork
TEST_F(SdocTool, BackupIsOneMomentOfEachFileWhileAnotherProcessWrites) {
  ASSERT_EQ(Sdoc({"call", "SDOCA11", "insert", "--record", Record11(1)}).exit_code, 0);
  ASSERT_EQ(Sdoc({"catalog", "set", "SDOCA04", "--path", "\\D\\A04.DAT", "--record-length", "140",
                  "--page-size", "1024"})
                .exit_code,
            0);
  // The other program's first 500 records sit in the write-ahead log beside the file, where a
  // plain copy of the file would not see them; it goes on inserting while the backups run.
  OtherProgram other(root_, 500);
  ASSERT_TRUE(other.ready());
  std::vector<long> counts;
  for (const char* name : {"b1", "b2", "b3"}) {
    const fs::path dest = dir_ / name;
    const Outcome o = Sdoc({"backup", dest.string()});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_THAT(o.out, testing::ContainsRegex("portal/SDOCA11.Dat +SDOCA11"));
    EXPECT_THAT(o.out, testing::ContainsRegex("_sdoc/catalog.dat +catalogue +1"));
    EXPECT_TRUE(fs::exists(dest / "_sdoc" / "audit.log"));
    const Outcome verified = SdocIn(dest, {"verify"});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    counts.push_back(RecordsOf(SdocIn(dest, {"stat", "SDOCA11"}).out));
    EXPECT_THAT(SdocIn(dest, {"catalog", "list"}).out, HasSubstr("SDOCA04"));
  }
  const int inserted = other.Stop();
  ASSERT_GE(inserted, 500);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_GE(counts[i], 501) << i;
    EXPECT_LE(counts[i], inserted + 1) << i;
    if (i > 0) {
      EXPECT_GE(counts[i], counts[i - 1]);
    }
  }
  // DEST must be new: a backup never mixes with another.
  const Outcome again = Sdoc({"backup", (dir_ / "b1").string()});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_THAT(again.err, HasSubstr("exists already"));
}

// A file that another program keeps inserting into is sound: every part of its check reads
// one moment of it, so the count of the file, its records and its indexes agree.
TEST_F(SdocTool, VerifyFindsAFileSoundWhileAnotherProcessWritesIt) {
  ASSERT_EQ(Sdoc({"call", "SDOCA11", "insert", "--record", Record11(1)}).exit_code, 0);
  OtherProgram other(root_, 3000);
  ASSERT_TRUE(other.ready());
  for (int round = 0; round < 4; ++round) {
    const Outcome verified = Sdoc({"verify", "SDOCA11"});
    EXPECT_EQ(verified.exit_code, 0) << round << ": " << verified.out << verified.err;
    EXPECT_THAT(verified.out, HasSubstr("ok     SDOCA11")) << round;
  }
  EXPECT_GE(other.Stop(), 3000);
}

#if !defined(_WIN32)
// A backup's audit trail is read after its data files are copied: its summary says how many
// audit records came while the copies ran (whose writes may or may not be in them), and the
// backup's data holds the writes of every earlier one.
TEST_F(SdocTool, ABackupSaysHowMuchNewerItsAuditTrailIsThanItsData) {
  WriteAll(dir_ / "a.sav", SaveOf11(1, 5000));
  ASSERT_EQ(Sdoc({"import", "SDOCA11", (dir_ / "a.sav").string()}).exit_code, 0);
  ASSERT_EQ(Sdoc({"call", "SDOCA11", "get-first"}).exit_code, 0);
  const Outcome quiet = Sdoc({"backup", (dir_ / "quiet").string()});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_THAT(quiet.out, HasSubstr("The audit trail and the data files are of one moment"));

  // A session inserting through SDOCA11 meanwhile: one audit record each.
  std::string lines;
  for (int i = 0; i < 6000; ++i) lines += "SDOCA11 insert --record " + Record11(500000 + i) + "\n";
  WriteAll(dir_ / "requests", lines);
  WriteAll(dir_ / "stdin", "");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string why;
    sdoc::tool::testing::RunTool(
        {"--root", root_.string(), "session", "--file", (dir_ / "requests").string()}, "", dir_,
        false, dir_ / "stdin", dir_ / "session.out", dir_ / "session.err", why);
    _exit(0);
  }
  bool newer = false;
  for (int round = 0; round < 20 && !newer; ++round) {
    const fs::path dest = dir_ / ("b" + std::to_string(round));
    const Outcome o = Sdoc({"backup", dest.string()});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const std::size_t at = o.out.find("The audit trail is newer than the data files by ");
    if (at == std::string::npos) continue;
    newer = true;
    const long during = std::stol(o.out.substr(at + 48));
    EXPECT_THAT(o.out, testing::ContainsRegex("sequence numbers [0-9]+\\.\\.[0-9]+\\), stored in "
                                              "the [0-9.]+ s the copies took"));
    // The child's inserts: one record each in the backup's data and one audit record each in
    // its trail; only those of the last `during` audit records may be missing from the data.
    const Outcome trail = SdocIn(dest, {"audit", "--routine", "SDOCA11", "--json"});
    long inserts = 0;
    for (std::size_t p = 0; (p = trail.out.find("\"inserts\": 1", p)) != std::string::npos; ++p) {
      ++inserts;
    }
    const long records = RecordsOf(SdocIn(dest, {"stat", "SDOCA11"}).out) - 5000;
    EXPECT_LE(records, inserts) << o.out;
    EXPECT_GE(records, inserts - during) << o.out;
  }
  int status = 0;  // the session runs to the end of its requests
  waitpid(child, &status, 0);
  EXPECT_TRUE(newer) << "no audit record came while a backup copied the data files";
}
#endif

TEST_F(SdocTool, RestoreRefusesWhileAProgramHasAFileOpen) {
  ASSERT_EQ(Sdoc({"call", "SDOCA11", "insert", "--record", Record11(1)}).exit_code, 0);
  const fs::path saved = dir_ / "saved";
  ASSERT_EQ(Sdoc({"backup", saved.string(), "SDOCA11"}).exit_code, 0);
  ASSERT_EQ(Sdoc({"call", "SDOCA11", "insert", "--record", Record11(2)}).exit_code, 0);
  {
    OtherProgram holder(root_, 0);
    ASSERT_TRUE(holder.ready());
    const Outcome refused = Sdoc({"restore", saved.string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, HasSubstr((root_ / "portal" / "SDOCA11.Dat").string() +
                                       " cannot be replaced: status 85 (file in use)"));
    EXPECT_THAT(refused.err, HasSubstr("nothing was restored"));
    EXPECT_THAT(refused.err, HasSubstr("sdoc stat SDOCA11 --locks"));
    EXPECT_EQ(RecordsOf(Sdoc({"stat", "SDOCA11"}).out), 2);
    ASSERT_EQ(holder.Stop(), 0);
  }
  const Outcome restored = Sdoc({"restore", saved.string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_THAT(restored.out, HasSubstr("restored 1 data file"));
  EXPECT_EQ(RecordsOf(Sdoc({"stat", "SDOCA11"}).out), 1);
  bool kept = false;
  for (const auto& e : fs::directory_iterator(root_ / "portal")) {
    if (e.path().filename().string().starts_with("SDOCA11.Dat.before-restore-")) kept = true;
  }
  EXPECT_TRUE(kept) << "the replaced file stays beside the restored one";
}
#endif  // !_WIN32

// SDOC_SYNC with a value the record manager does not know is taken as normal: the tool says so.
TEST_F(SdocTool, AnUnknownSyncSettingIsNamed) {
  const struct {
    const char* value;
    bool named;
  } cases[] = {{"Full", true}, {"yes", true}, {"full", false}, {"off", false}, {"NORMAL", false}};
  for (const auto& c : cases) {
    sdoc::platform::SetEnvironment("SDOC_SYNC", c.value);
    const Outcome o = Sdoc({"call", "SDOCA01", "insert", "--record", "MOD001"});
    sdoc::platform::UnsetEnvironment("SDOC_SYNC");
    EXPECT_EQ(o.exit_code, 0) << c.value << ": " << o.err;
    EXPECT_EQ(o.err.find("SDOC_SYNC=" + std::string(c.value) + " is not normal, full or off") !=
                  std::string::npos,
              c.named)
        << c.value << ": " << o.err;
  }
}

// A folder with nothing to check (often not the data root meant) says so.
TEST_F(SdocTool, VerifyOfARootWithoutFilesSaysThatNothingWasChecked) {
  fs::create_directories(root_);
  const Outcome o = Sdoc({"verify"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_THAT(o.err, HasSubstr("nothing was checked"));
}

TEST_F(SdocTool, ADamagedPageIsFoundByVerifyStopsListAndExportAndRebuildKeepsTheRest) {
  fs::create_directories(root_);
  WriteAll(dir_ / "a.sav", SaveOf11(1, 2000));
  ASSERT_EQ(Sdoc({"import", "SDOCA11", (dir_ / "a.sav").string()}).exit_code, 0);
  const fs::path data = root_ / "portal" / "SDOCA11.Dat";
  ASSERT_FALSE(fs::exists(data.string() + "-wal")) << "the last close puts the log into the file";
  {
    // One page of the records, overwritten with noise.
    std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 20);
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 7919 >> 3);
    f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  const Outcome listed = Sdoc({"list", "SDOCA11"});
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_THAT(listed.err, HasSubstr("status 2 ("));
  EXPECT_THAT(listed.err, HasSubstr("sdoc verify SDOCA11"));
  const Outcome exported = Sdoc({"export", "SDOCA11", (dir_ / "out.sav").string()});
  EXPECT_EQ(exported.exit_code, 1);
  EXPECT_THAT(exported.err, HasSubstr("status 2 ("));
  EXPECT_FALSE(fs::exists(dir_ / "out.sav"));

  const Outcome verified = Sdoc({"verify"});
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_THAT(verified.out, HasSubstr("WRONG  SDOCA11   " + Native("portal/SDOCA11.Dat:")));
  EXPECT_THAT(verified.out, HasSubstr("the store's integrity check"));
  EXPECT_THAT(verified.err, HasSubstr("sdoc rebuild ROUTINE"));
  EXPECT_THAT(verified.err, HasSubstr("1 of 1 file in"));  // the root has no audit trail

  const Outcome rebuilt = Sdoc({"rebuild", "SDOCA11"});
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
  const std::size_t kept_at = rebuilt.out.find("kept ");
  const std::size_t lost_at = rebuilt.out.find("lost ");
  ASSERT_NE(kept_at, std::string::npos) << rebuilt.out;
  const long kept = std::stol(rebuilt.out.substr(kept_at + 5));
  const long lost = std::stol(rebuilt.out.substr(lost_at + 5));
  EXPECT_EQ(kept + lost, 2000) << rebuilt.out;
  EXPECT_GT(lost, 0);
  EXPECT_GT(kept, 1900);
  EXPECT_THAT(rebuilt.out, HasSubstr("The old file stays beside it as " +
                                     Native("portal/SDOCA11.Dat.before-rebuild-")));
  const Outcome after = Sdoc({"verify", "SDOCA11"});
  EXPECT_EQ(after.exit_code, 0) << after.out;
  EXPECT_EQ(Sdoc({"list", "SDOCA11"}).exit_code, 0);
  EXPECT_EQ(RecordsOf(Sdoc({"stat", "SDOCA11"}).out), kept);
}

TEST_F(SdocTool, ARecordChangedBehindTheRecordManagerIsFoundAndRebuilt) {
  fs::create_directories(root_);
  WriteAll(dir_ / "a.sav", SaveOf11(1, 15));
  ASSERT_EQ(Sdoc({"import", "SDOCA11", (dir_ / "a.sav").string()}).exit_code, 0);
  // Two records change behind the record manager's back, their key columns not: the first
  // by a program that knew to write the record's checksum, the fifth by one that did not.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root_ / "portal" / "SDOCA11.Dat").string().c_str(), &db), SQLITE_OK);
  for (const int addr : {1, 5}) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT version FROM records WHERE addr = ?1", -1, &s, nullptr),
        SQLITE_OK);
    sqlite3_bind_int(s, 1, addr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    const std::int64_t version = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    std::string stored = Pad(addr == 1 ? "ZZZ" : "YYY", 71) + std::string(4, '\0');
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.data());
    sdoc::recman::PutSum(
        reinterpret_cast<std::uint8_t*>(stored.data()) + 71,
        sdoc::recman::RecordSum(version, sdoc::ConstBytes(bytes, 71)) + (addr == 1 ? 0 : 1));
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "UPDATE records SET data = ?1 WHERE addr = ?2", -1, &s, nullptr),
        SQLITE_OK);
    sqlite3_bind_blob(s, 1, stored.data(), static_cast<int>(stored.size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 2, addr);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);

  // The first record's key (from its bytes) sends get-next past every other record.
  const Outcome listed = Sdoc({"list", "SDOCA11"});
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_THAT(listed.err, HasSubstr("and SDOCA11's file holds 15: its index does not match"));
  const Outcome verified = Sdoc({"verify", "SDOCA11"});
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_THAT(verified.out, HasSubstr("record at address 1: the index of key 0 does not hold "
                                      "bytes 1..20 of the record"));
  EXPECT_THAT(verified.out, HasSubstr("record at address 1: the index of key 1 does not hold"));
  EXPECT_THAT(verified.out, HasSubstr("record at address 5: its bytes do not match its checksum"));
  // The first keeps its new bytes under keys made from them; the fifth's bytes are not a
  // record that was ever written, and it is lost.
  const Outcome rebuilt = Sdoc({"rebuild", "SDOCA11"});
  EXPECT_THAT(rebuilt.out, HasSubstr("kept 14 records, lost 1"));
  const Outcome after = Sdoc({"list", "SDOCA11"});
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_THAT(after.out, HasSubstr("14 records of SDOCA11"));
  EXPECT_LT(after.out.find("K0000000000000000015"), after.out.find("ZZZ"));
  EXPECT_EQ(Sdoc({"verify", "SDOCA11"}).exit_code, 0);
}

TEST_F(SdocTool, VerifyFindsALostAuditRecord) {
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(Sdoc({"call", "SDOCA11", "insert", "--record", Record11(i)}).exit_code, 0);
  }
  EXPECT_EQ(Sdoc({"verify"}).exit_code, 0);
  const fs::path trail = root_ / "_sdoc" / "audit.log";
  std::string bytes = ReadAll(trail);
  ASSERT_EQ(bytes.size(), 4u * 352);  // the creation routine's record, and three
  bytes.erase(352, 352);              // the second record gone
  WriteAll(trail, bytes);
  const Outcome o = Sdoc({"verify"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_THAT(o.out, HasSubstr("WRONG  audit     " + Native("_sdoc/audit.log:")));
  EXPECT_THAT(o.out, HasSubstr("sequence numbers 2 are missing"));
}

// A torn tail after the last whole record is what a power cut leaves in a trail that is
// never synced: verify says so and exits 0 (1 with --strict); a damaged stretch inside the
// trail is wrong. Neither is a reason to rebuild or restore a data file.
TEST_F(SdocTool, VerifyTellsATornAuditTailFromDamageAndNeverAdvisesARebuildForIt) {
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(Sdoc({"call", "SDOCA11", "insert", "--record", Record11(i)}).exit_code, 0);
  }
  const fs::path trail = root_ / "_sdoc" / "audit.log";
  const std::string whole = ReadAll(trail);
  ASSERT_EQ(whole.size(), 4u * 352);
  WriteAll(trail, whole.substr(0, 3 * 352 + 100));  // the last write cut short
  const Outcome torn = Sdoc({"verify"});
  EXPECT_EQ(torn.exit_code, 0) << torn.out << torn.err;
  EXPECT_THAT(torn.out, HasSubstr("ok     audit     " + Native("_sdoc/audit.log: 3 records")));
  EXPECT_THAT(torn.out, HasSubstr("note: the file ends in a torn tail after its 3 whole records: "
                                  "100 bytes, the start of record 4, cut short, as a crash"));
  const Outcome strict = Sdoc({"verify", "--strict"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_THAT(strict.out, HasSubstr("WRONG  audit     "));
  EXPECT_THAT(strict.err, Not(HasSubstr("rebuild")));
  EXPECT_THAT(strict.err, Not(HasSubstr("restore")));

  // The next request's writer cuts the tail off, and the trail is whole again.
  ASSERT_EQ(Sdoc({"call", "SDOCA11", "get-first"}).exit_code, 0);
  const Outcome after = Sdoc({"verify", "--strict"});
  EXPECT_EQ(after.exit_code, 0) << after.out;
  EXPECT_THAT(after.out, HasSubstr("4 records, no sequence number missing\n"));

  std::string damaged = ReadAll(trail);
  damaged[352 + 40] ^= 1;  // inside the second record
  WriteAll(trail, damaged);
  const Outcome wrong = Sdoc({"verify"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_THAT(wrong.out, HasSubstr("1 damaged stretch inside the file"));
  EXPECT_THAT(wrong.err, Not(HasSubstr("rebuild")));
  EXPECT_THAT(wrong.err, HasSubstr("says nothing of the data files"));
}

// Numbers missing from the trail: those a crash explains (the first writer after it wrote
// them down, or zeros stand where appends never reached the disk) are a note, exit 0 (1 with
// --strict); a gap that nothing explains is wrong.
TEST_F(SdocTool, VerifyTellsNumbersACrashTookFromNumbersLostOtherwise) {
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(Sdoc({"call", "SDOCA11", "insert", "--record", Record11(i)}).exit_code, 0);
  }
  const fs::path trail = root_ / "_sdoc" / "audit.log";
  const fs::path cuts = root_ / "_sdoc" / "audit.cuts";
  const std::string whole = ReadAll(trail);
  ASSERT_EQ(whole.size(), 6u * 352);  // the five inserts and the open's create
  const std::string without = whole.substr(0, 352) + whole.substr(3 * 352);
  const std::string zeroed = whole.substr(0, 352) + std::string(2 * 352, '\0') + whole.substr(3 * 352);
  struct Case {
    const char* what;
    std::string trail, cuts;
    int exit_code;
    const char* says;
  };
  const Case cases[] = {
      {"written down after a crash", without, "0 6\n", 0,
       "note: sequence numbers 2..3 are missing: records that a crash (a power cut) took"},
      {"nothing explains them", without, "", 1, "sequence numbers 2..3 are missing\n"},
      {"a range that does not cover them", without, "4 6\n", 1, "sequence numbers 2..3 are missing\n"},
      {"zeros where they were", zeroed, "", 0,
       "note: 1 stretch of zero bytes inside the file, between whole records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(trail, c.trail);
    std::error_code ec;
    fs::remove(cuts, ec);
    if (!c.cuts.empty()) WriteAll(cuts, c.cuts);
    const Outcome o = Sdoc({"verify"});
    EXPECT_EQ(o.exit_code, c.exit_code) << o.out << o.err;
    EXPECT_THAT(o.out, HasSubstr(c.says));
    if (c.exit_code == 0) {
      EXPECT_THAT(o.out, HasSubstr("4 records, some lost in a crash"));
      EXPECT_EQ(Sdoc({"verify", "--strict"}).exit_code, 1);
    }
  }
}

TEST_F(SdocTool, SessionKeepsTheRoutinesStateFromLineToLine) {
  ASSERT_EQ(Sdoc({"call", "SDOCA11", "insert", "--record", Pad("K 1", 20) + "first"}).exit_code, 0);
  ASSERT_EQ(Sdoc({"call", "SDOCA11", "insert", "--record", "K2"}).exit_code, 0);
  const std::string lines =
      "SDOCA11 get-equal --record 'K 1'\n"
      "# one bad record removed: a delete needs the current record of the same process\n"
      "call SDOCA11 delete\n"
      "\n"
      "SDOCA11 get-equal --record \"K 1\"\n"
      "SDOCA11 get-first\n"
      "SDOCA11 get-next\n";
  const Outcome o = Run({"--root", root_.string(), "session"}, "", {}, false, lines);
  EXPECT_EQ(o.exit_code, 1)
      << o.err;  // the get-equal after the delete, and the get-next past the end
  const auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = o.out.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count("SDOCA11, operation"), 5u) << o.out;
  EXPECT_THAT(o.out, HasSubstr("operation 4 (delete), key number 0, open mode 0\nstatus        "
                               "\"0000000\" = 0 (success)"));
  EXPECT_THAT(o.out, HasSubstr("\"0000004\" = 4 (key value not found)"));
  EXPECT_THAT(o.out, HasSubstr("\"0000009\" = 9 (end of file)"));
  EXPECT_THAT(Sdoc({"list", "SDOCA11"}).out, HasSubstr("1 record of SDOCA11"));

  // From a file, as JSON: one object a line; a line that is not a request is answered and
  // passed over, and the session's exit code is the worst of its lines.
  WriteAll(dir_ / "requests", "SDOCA11 get-first --record\nSDOCA11 get-first\nSDOCA11 'unclosed\n");
  const Outcome json =
      Run({"--root", root_.string(), "session", "--file", (dir_ / "requests").string(), "--json"});
  EXPECT_EQ(json.exit_code, 2);
  const std::vector<std::string> answers = [&] {
    std::vector<std::string> v;
    std::istringstream in(json.out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }();
  ASSERT_EQ(answers.size(), 3u) << json.out;
  EXPECT_THAT(answers[0], HasSubstr("\"exit_code\": 2"));
  EXPECT_THAT(answers[1], HasSubstr("\"operation_name\": \"get-first\""));
  EXPECT_THAT(answers[1], HasSubstr("\"status_number\": 0"));
  EXPECT_THAT(answers[1], HasSubstr("\"record\": \"K2"));
  EXPECT_THAT(answers[2], HasSubstr("quote is not closed"));
}

// A line the request itself refuses (its routine, operation or values) is answered as a line
// that cannot be read is: with its line number, and as that line's JSON answer.
TEST_F(SdocTool, EveryRefusedLineOfASessionIsAnsweredWithItsNumber) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"SDOCA99 get-first", "'SDOCA99' is not a file-access routine"},
      {"SDOCA11 get-firstt", "'get-firstt' is not an operation"},
      {"SDOCA11", "missing OPERATION"},
      {"SDOCA11 get-first --key-number x", "--key-number wants a number"},
      {"SDOCA09 get-first --key1 A", "this routine has no key 1 buffer argument"},
  };
  std::string lines = "SDOCA11 get-first\n";
  for (const auto& c : cases) lines += std::string(c.line) + "\n";
  const Outcome o = Run({"--root", root_.string(), "session", "--json"}, "", {}, false, lines);
  EXPECT_EQ(o.exit_code, 2) << o.err;
  std::vector<std::string> answers;
  std::istringstream in(o.out);
  for (std::string l; std::getline(in, l);) answers.push_back(l);
  ASSERT_EQ(answers.size(), 1 + std::size(cases)) << o.out;
  EXPECT_THAT(answers[0], HasSubstr("\"operation_name\": \"get-first\""));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string number = std::to_string(i + 2);
    EXPECT_THAT(answers[i + 1], HasSubstr("{\"line\": " + number + ", \"error\": "))
        << cases[i].line;
    EXPECT_THAT(answers[i + 1], HasSubstr(cases[i].error)) << cases[i].line;
    EXPECT_THAT(answers[i + 1], HasSubstr("\"exit_code\": 2")) << cases[i].line;
    // Named as the session's, not as a 'sdoc call' that nobody typed.
    EXPECT_THAT(o.err, HasSubstr("sdoc session: line " + number + ": " + cases[i].error))
        << cases[i].line;
  }
  EXPECT_THAT(o.err, Not(HasSubstr("sdoc call:")));
}

#if !defined(_WIN32)  // the other program is a child of fork
TEST_F(SdocTool, StatLocksTellsWhichProcessesHaveTheFileOpenAndWhatTheyHold) {
  ASSERT_EQ(Sdoc({"call", "SDOCA11", "insert", "--record", Record11(1)}).exit_code, 0);
  ASSERT_EQ(Sdoc({"call", "SDOCA11", "insert", "--record", Record11(2)}).exit_code, 0);
  EXPECT_THAT(Sdoc({"stat", "SDOCA11", "--locks"}).out, HasSubstr("nobody has SDOCA11's file"));
  {
    OtherProgram holder(root_, 0, 0, Record11(2).substr(0, 20));
    ASSERT_TRUE(holder.ready());
    const Outcome o = Sdoc({"stat", "SDOCA11", "--locks"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_THAT(o.out, testing::ContainsRegex(std::to_string(holder.pid()) +
                                              " +[^ ]+ +[-0-9]+ [:0-9]+ +shared +"
                                              "K0000000000000000002 \\(2\\)"));
    EXPECT_THAT(o.out, HasSubstr("1 handle has SDOCA11's file portal/SDOCA11.Dat open"));
    // Without a routine: every routine's file that someone has open, each line named.
    ASSERT_EQ(Sdoc({"call", "SDOCA01", "insert", "--record", "MOD001"}).exit_code, 0);
    OtherProgram other_file(root_, 0, 0, "", "\\QORN\\SISTEMAS\\SDOCA01.DAT");
    ASSERT_TRUE(other_file.ready());
    const Outcome all = Sdoc({"stat", "--locks"});
    EXPECT_EQ(all.exit_code, 0) << all.err;
    EXPECT_THAT(all.out, testing::ContainsRegex("SDOCA01 +" + std::to_string(other_file.pid()) +
                                                " +[^ ]+ +[-0-9]+ [:0-9]+ +shared +-"));
    EXPECT_THAT(all.out, testing::ContainsRegex("SDOCA11 +" + std::to_string(holder.pid()) +
                                                " +[^ ]+ +[-0-9]+ [:0-9]+ +shared +"
                                                "K0000000000000000002 \\(2\\)"));
    EXPECT_THAT(all.out, HasSubstr("2 handles have 2 files open"));
    EXPECT_THAT(
        Sdoc({"stat", "--locks", "--json"}).out,
        HasSubstr("{\"routine\": \"SDOCA01\", \"process\": " + std::to_string(other_file.pid())));
    // The record it holds answers 84 to another process, and the tool says where to look.
    const Outcome locked = Run({"--root", root_.string(), "session"}, "", {}, false,
                               "SDOCA11 205 --record " + Record11(2).substr(0, 20) + "\n");
    EXPECT_THAT(locked.out, HasSubstr("\"0000084\""));
    EXPECT_THAT(locked.err, HasSubstr("sdoc stat SDOCA11 --locks"));
    // A process that dies, kill -9 included, shows no longer.
    holder.Kill();
    other_file.Kill();
    EXPECT_THAT(Sdoc({"stat", "SDOCA11", "--locks"}).out, HasSubstr("nobody has SDOCA11's file"));
    EXPECT_THAT(Sdoc({"stat", "--locks"}).out, HasSubstr("nobody has a routine's file open"));
  }
  // An exclusive holder keeps the file from every other open; the list still comes.
  OtherProgram exclusive(root_, 0, -4);
  ASSERT_TRUE(exclusive.ready());
  const Outcome listed = Sdoc({"list", "SDOCA11"});
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_THAT(listed.err, HasSubstr("status 85 (file in use)"));
  EXPECT_THAT(listed.err, HasSubstr("'sdoc stat SDOCA11 --locks' shows which programs"));
  const Outcome o = Sdoc({"stat", "SDOCA11", "--locks", "--json"});
  EXPECT_THAT(o.out, HasSubstr("{\"process\": " + std::to_string(exclusive.pid())));
  EXPECT_THAT(o.out, HasSubstr("\"mode\": \"exclusive\", \"records\": []"));
}
#endif  // !_WIN32

#if !defined(_WIN32)  // a child of fork, and the writers' spools of POSIX
TEST_F(SdocTool, BackupTakesTheAuditRecordsThatStillWaitInAWritersSpool) {
  fs::create_directories(root_);
  // A session that made one request and waits for the next: its audit record is stored, in
  // its spool, not yet in the trail.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const fs::path out = dir_ / "session.out";
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || dup2(input[0], 0) < 0 || dup2(o, 1) < 0) _exit(126);
    close(input[1]);
    execl(SDOC_BINARY, SDOC_BINARY, "--root", root_.c_str(), "session", nullptr);
    _exit(127);
  }
  close(input[0]);
  const std::string line = "SDOCA11 insert --record " + Record11(1).substr(0, 20) + "\n";
  ASSERT_EQ(write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  for (int i = 0; i < 500 && ReadAll(out).find("return value") == std::string::npos; ++i) {
    usleep(10000);
  }
  ASSERT_THAT(ReadAll(out), HasSubstr("return value  0"));
  const fs::path dest = dir_ / "b";
  const Outcome o = Sdoc({"backup", dest.string()});
  close(input[1]);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  // The creation routine's record and the insert's.
  EXPECT_THAT(o.out, testing::ContainsRegex("_sdoc/audit.log +audit trail +2"));
  const Outcome audit = SdocIn(dest, {"audit"});
  EXPECT_THAT(audit.out, HasSubstr("2 of 2 audit records"));
  EXPECT_EQ(SdocIn(dest, {"verify"}).exit_code, 0);
}
#endif  // !_WIN32

// A file that another program defined with typed keys: list, stat and export show its keys'
// values as they read (numbers, dates, text up to its end), not as bytes.
TEST_F(SdocTool, TypedKeysAreShownAsTheirValues) {
  sdoc::platform::SetEnvironment("SDOC_ROOT", root_.string());
  auto call = [](int operation, std::uint8_t* block, std::vector<std::uint8_t>& data,
                 std::vector<std::uint8_t>& key, int key_number) {
    std::uint8_t op[2] = {static_cast<std::uint8_t>(operation), 0}, status[2];
    std::uint8_t len[2] = {static_cast<std::uint8_t>(data.size()),
                           static_cast<std::uint8_t>(data.size() >> 8)};
    std::uint8_t kn[2] = {static_cast<std::uint8_t>(key_number), 0};
    void* const args[7] = {op, status, block, data.data(), len, key.data(), kn};
    return sdoc_btrv(args, 7);
  };
  // SDOCA23's layout (100 bytes; keys of 36, 10 and 12 bytes), typed: key 0 a descending
  // integer then text, key 1 a zstring, key 2 a date then text.
  std::vector<std::uint8_t> def(16, 0);
  def[0] = 100;
  def[3] = 2;  // 512-byte pages
  def[4] = 3;
  auto seg = [&](int pos, int len, int flags, int type) {
    std::vector<std::uint8_t> d(16, 0);
    d[0] = static_cast<std::uint8_t>(pos);
    d[2] = static_cast<std::uint8_t>(len);
    d[4] = static_cast<std::uint8_t>(flags);
    d[5] = static_cast<std::uint8_t>(flags >> 8);
    d[10] = static_cast<std::uint8_t>(type);
    def.insert(def.end(), d.begin(), d.end());
  };
  seg(1, 4, 3 | 16 | 64 | 256, 1);
  seg(5, 32, 3, 0);
  seg(37, 10, 3 | 256, 11);
  seg(47, 4, 3 | 16 | 256, 3);
  seg(51, 8, 3, 0);
  std::uint8_t block[128] = {};
  std::vector<std::uint8_t> path(64, ' ');
  const std::string name = "\\portal\\SDOCA23.Dat";
  std::copy(name.begin(), name.end(), path.begin());
  ASSERT_EQ(call(14, block, def, path, 0), 0);
  ASSERT_EQ(call(0, block, def, path, 0), 0);
  for (int n : {-5, 300}) {
    std::vector<std::uint8_t> rec(100, ' ');
    for (int i = 0; i < 4; ++i)
      rec[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(n) >> (8 * i));
    const std::string z = n < 0 ? "minus" : "plus";
    std::copy(z.begin(), z.end(), rec.begin() + 36);
    rec[36 + z.size()] = 0;
    rec[46] = 10;  // 2024-02-10
    rec[47] = 2;
    rec[48] = 0xE8;
    rec[49] = 0x07;
    std::vector<std::uint8_t> key(64, 0);
    ASSERT_EQ(call(2, block, rec, key, 0), 0);
  }
  std::vector<std::uint8_t> none(8, 0);
  ASSERT_EQ(call(1, block, none, path, 0), 0);

  const Outcome list = Sdoc({"list", "SDOCA23"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // Descending: 300 before -5.
  EXPECT_LT(list.out.find("300 | "), list.out.find("-5 | "));
  const Outcome by_key1 = Sdoc({"list", "SDOCA23", "--key", "1", "--json"});
  EXPECT_THAT(by_key1.out, HasSubstr("\"key\": \"minus\""));
  const Outcome by_key2 = Sdoc({"list", "SDOCA23", "--key", "2"});
  EXPECT_THAT(by_key2.out, HasSubstr("2024-02-10 | "));
  const Outcome stat = Sdoc({"stat", "SDOCA23"});
  EXPECT_THAT(stat.out, HasSubstr("1,4 integer descending then 5,32 string"));
  EXPECT_THAT(Sdoc({"stat", "SDOCA23", "--json"}).out, HasSubstr("\"order\": \"zstring\""));
  const Outcome exported = Sdoc({"export", "SDOCA23", "-", "--json"});
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_THAT(exported.out, HasSubstr("\"keys\": {\"0\": \"-5 | "));
  EXPECT_THAT(exported.out, HasSubstr("\"1\": \"plus\""));
}

// sdoc create makes a file from a readable definition, with typed keys; a definition the
// record manager refuses is named with its status, the key and the reason, and an existing
// file is never replaced.
TEST_F(SdocTool, CreateMakesAFileFromAReadableDefinition) {
  const Outcome made = Sdoc({"create", "\\portal\\SDOCA23.Dat", "record=100", "page=512",
                             "key=1,4,integer,desc,dup+5,32,dup", "key=37,10,zstring,nocase,dup",
                             "key=47,4,date,dup,null=00+51,8,dup,null=20"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_THAT(made.out, HasSubstr("100-byte records, 3 keys"));
  const Outcome stat = Sdoc({"stat", "SDOCA23"});
  EXPECT_THAT(stat.out, HasSubstr("1,4 integer descending then 5,32 string"));
  EXPECT_THAT(stat.out, HasSubstr("37,10 zstring case-insensitive"));
  EXPECT_THAT(stat.out, HasSubstr("47,4 date null"));
  const Outcome again = Sdoc({"create", "\\portal\\SDOCA23.Dat", "record=100", "key=1,4"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("59"));
  const Outcome bad_type = Sdoc({"create", "\\portal\\X.Dat", "record=100", "key=1,3,integer"});
  EXPECT_EQ(bad_type.exit_code, 1);
  EXPECT_THAT(bad_type.err, HasSubstr("49"));
  // The refusal names the key and why.
  EXPECT_THAT(bad_type.err, HasSubstr("key 0 (key=1,3,integer): its type does not take that length"));
  const Outcome past_end = Sdoc({"create", "\\portal\\Y.Dat", "record=20", "key=1,4", "key=18,10"});
  EXPECT_EQ(past_end.exit_code, 1);
  EXPECT_THAT(past_end.err, HasSubstr("key 1 (key=18,10): a segment goes past the end of the record"));
  const Outcome too_long = Sdoc({"create", "\\portal\\Y.Dat", "record=1020", "key=1,4"});
  EXPECT_THAT(too_long.err, HasSubstr("record=1020 does not fit a page of 1024 bytes (at most 1016)"));
  EXPECT_EQ(Sdoc({"create", "\\portal\\X.Dat", "record=100", "key=1,3,colour"}).exit_code, 2);
  EXPECT_EQ(Sdoc({"create", "\\portal\\X.Dat", "key=1,3"}).exit_code, 2);

  // A file of no routine is shown by its path within the root, in either form; a path that
  // leaves the root is refused.
  ASSERT_EQ(Sdoc({"create", "\\portal\\Mine.Dat", "record=20", "key=1,4"}).exit_code, 0);
  for (const char* name : {"\\portal\\Mine.Dat", "portal/Mine.Dat"}) {
    const Outcome by_path = Sdoc({"stat", name});
    EXPECT_EQ(by_path.exit_code, 0) << name << by_path.err;
    EXPECT_THAT(by_path.out, HasSubstr("record length  20 bytes")) << name;
    EXPECT_THAT(by_path.out, HasSubstr("records        0")) << name;
    EXPECT_EQ(Sdoc({"list", name}).exit_code, 0) << name;
  }
  EXPECT_THAT(Sdoc({"stat", "\\portal\\Mine.Dat", "--json"}).out, HasSubstr("\"record_length\": 20"));
  const Outcome none = Sdoc({"stat", "portal/None.Dat"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_THAT(none.err, HasSubstr("there is no data file \\portal\\None.Dat"));
  for (const char* outside : {"../outside.dat", "/etc/passwd", "\\..\\outside.dat"}) {
    const Outcome o = Sdoc({"stat", outside});
    EXPECT_EQ(o.exit_code, 1) << outside << o.err;
    EXPECT_THAT(o.err, ::testing::AnyOf(HasSubstr("is not below the data root"),
                             HasSubstr("cannot name a file below the data root")))
        << outside;
  }
}

}  // namespace
