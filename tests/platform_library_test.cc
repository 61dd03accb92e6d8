// End to end through the shared library's exported entry points, with nothing bound: the
// built-in platform answers every outside name.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "interface/common_area.h"
#include "interface/fields.h"
#include "platform/suite/audit_trail.h"
#include "platform/suite/catalog.h"
#include "platform/root/suite_files.h"
#include "platform/suite/test_root.h"
#include "sdoc/sdoc.h"

namespace sdoc::platform {
namespace {

using testing_support::ReadLines;
using testing_support::TempRoot;
using testing_support::Text;

template <typename C>
std::string Str(const C& c) {
  return std::string(c.begin(), c.end());
}

const char* const kRoutines[] = {"SDOCA01", "SDOCA02", "SDOCA03", "SDOCA04", "SDOCA05", "SDOCA06",
                                 "SDOCA07", "SDOCA08", "SDOCA09", "SDOCA10", "SDOCA11", "SDOCA12",
                                 "SDOCA13", "SDOCA14", "SDOCA15", "SDOCA16", "SDOCA17", "SDOCA18",
                                 "SDOCA19", "SDOCA20", "SDOCA21", "SDOCA22", "SDOCA23", "SDOCR01"};

// One request's argument areas, for the seven-argument routines.
struct Request {
  std::vector<std::uint8_t> common = std::vector<std::uint8_t>(kCommonAreaSize, ' ');
  std::array<std::uint8_t, 5> operation{};
  std::vector<std::uint8_t> record;
  std::vector<std::uint8_t> key1;
  std::array<std::uint8_t, 7> status{};
  std::array<std::uint8_t, 4> key_number{};
  std::array<std::uint8_t, 3> open_mode{};
  int returned = 0;

  Request(std::size_t record_width, std::size_t key1_width)
      : record(record_width, ' '), key1(key1_width, ' ') {
    WriteText(status, "xxxxxxx");
  }
  using Entry = int (*)(unsigned char*, unsigned char*, unsigned char*, unsigned char*,
                        unsigned char*, unsigned char*, unsigned char*);
  std::string Run(Entry entry, std::string_view op, std::string_view key = "0000") {
    WriteText(operation, op);
    WriteText(key_number, key);
    WriteText(open_mode, "000");
    returned = entry(common.data(), operation.data(), record.data(), key1.data(), status.data(),
                     key_number.data(), open_mode.data());
    return Str(status);
  }
};

// Sets a catalogue entry as another program of the suite would: in a process of its own, with
// the record manager that the catalogue code here is linked with. This process's record
// manager is the library's, and the catalogue routine's requests are its own: the exported
// sdoc_btrv refuses the suite's folder to everyone.
int SetEntryInAnotherProcess(const CatalogEntry& entry) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(SetCatalogEntry(entry));
  int ws = 0;
  if (::waitpid(child, &ws, 0) != child || !WIFEXITED(ws)) return -1;
  return WEXITSTATUS(ws);
}

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test has its own data root: start every routine afresh.
    for (const char* name : kRoutines) ASSERT_EQ(sdoc_cancel(name), 0);
  }
  std::vector<AuditTrailEntry> AuditOf(std::string_view mixed_name) {
    const auto read = ReadAuditTrail();
    EXPECT_TRUE(read.ok) << read.error;
    std::vector<AuditTrailEntry> out;
    for (const auto& e : read.entries) {
      if (TextEquals(ConstBytes(e.record).subspan(262, 20), mixed_name)) out.push_back(e);
    }
    return out;
  }
  TempRoot root_;
};

TEST_F(Library, FirstRequestCreatesTheFileAndReadsBack) {
  Request r(81, 50);
  WriteText(r.record, "MOD0000001Documentation module one");
  EXPECT_EQ(r.Run(SDOCA01, "00002"), "0000000");
  EXPECT_EQ(r.returned, 0);
  EXPECT_EQ(Str(r.operation), "00002");
  EXPECT_EQ(Str(r.key_number), "0000");
  EXPECT_EQ(Str(r.open_mode), "000");
  EXPECT_TRUE(std::filesystem::is_regular_file(root_.path() / "QORN" / "SISTEMAS" / "SDOCA01.DAT"));

  Request get(81, 50);
  WriteText(get.record, "MOD0000001");
  EXPECT_EQ(get.Run(SDOCA01, "00005"), "0000000");
  EXPECT_EQ(get.record, r.record);
}

// A mistyped data root never becomes a new, empty shop: the probe cannot tell, so nothing is
// created; the Open answers 35, reported once under the Open's operation 0 (one line on
// stderr, since there is no error log to write); the insert is not performed and the
// caller's status stays as it was. Nothing is made there. A folder that exists is a new root,
// as before.
TEST_F(Library, ADataRootThatDoesNotExistIsRefusedAndNothingIsMade) {
  const auto fresh = root_.path() / "not" / "yet";
  ::setenv("SDOC_ROOT", fresh.c_str(), 1);
  Request r(81, 50);
  WriteText(r.record, "MOD0000009");
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.Run(SDOCA01, "00002"), "xxxxxxx");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "not"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("FERRMSG routine \"SDOCA01\" operation 0 status 35"), std::string::npos)
      << err;
  EXPECT_NE(err.find("the data root " + fresh.string() + " does not exist"), std::string::npos)
      << err;
  // Said in the module's name, not the tool's (the caller is another program), with what to do.
  EXPECT_EQ(err.rfind("Documentacion-Qorn: ", 0), 0u) << err;
  EXPECT_NE(err.find("sdoc init --root " + fresh.string() + ")"), std::string::npos) << err;

  std::filesystem::create_directories(fresh);
  EXPECT_EQ(r.Run(SDOCA01, "00002"), "0000000");
  EXPECT_TRUE(std::filesystem::is_regular_file(fresh / "QORN" / "SISTEMAS" / "SDOCA01.DAT"));
  EXPECT_EQ(ReadAuditTrail(fresh / "_sdoc" / "audit.log").entries.size(), 2u);  // + creation
}

TEST_F(Library, CallersStatusSurvivesTheAuditStep) {
  Request r(49, 30);  // SDOCA21: key 0 (bytes 1..4) unique
  WriteText(r.record, "K001first");
  EXPECT_EQ(r.Run(SDOCA21, "00002"), "0000000");
  EXPECT_EQ(r.Run(SDOCA21, "00002"), "0000005");
  EXPECT_EQ(r.returned, 0);
  EXPECT_TRUE(ReadLines(ErrorLogPath()).empty());  // 5 is an expected answer, not a report
  EXPECT_EQ(AuditOf("Sdoca21").size(), 2u);
}

TEST_F(Library, AuditTrailHoldsOneRecordPerRequest) {
  Request r(81, 50);
  std::fill(r.common.begin() + 250459, r.common.begin() + 250477, 'U');
  std::fill(r.common.begin() + 165, r.common.begin() + 173, 'C');
  r.common[122] = '7';
  WriteText(r.record, "MOD0000002Second");
  ASSERT_EQ(r.Run(SDOCA01, "00002"), "0000000");
  ASSERT_EQ(r.Run(SDOCA01, "00005"), "0000000");
  r.Run(SDOCA01, "00001");  // a close writes its audit record too
  const auto audit = AuditOf("Sdoca01");
  ASSERT_EQ(audit.size(), 3u);
  const std::string insert = Str(audit[0].record);
  EXPECT_EQ(insert.substr(0, 18), std::string(18, 'U'));
  EXPECT_EQ(insert.substr(18, 8), std::string(8, 'C'));
  EXPECT_EQ(insert.substr(303, 21), "000000100000000000000");
  EXPECT_EQ(insert[324], '7');
  EXPECT_NE(insert.substr(42, 16), std::string(16, '0'));  // the end was stamped
  EXPECT_EQ(Str(audit[1].record).substr(303, 21), std::string(21, '0'));
  EXPECT_LT(audit[0].sequence, audit[1].sequence);
}

TEST_F(Library, FerrmsgWritesOneLinePerReport) {
  Request r(71, 30);
  WriteText(r.record, "PRO");
  EXPECT_EQ(r.Run(SDOCA11, "00005", "0002"), "0000006");  // its file has no key 2
  EXPECT_EQ(r.Run(SDOCA11, "00005", "0002"), "0000006");
  const auto lines = ReadLines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"SDOCA11\" operation 5 status 6: invalid key number"),
            std::string::npos)
      << lines[0];
}

TEST_F(Library, CatalogueEntryLocatesTheFile) {
  Request r(140, 140);
  WriteText(r.record, "KEY4");
  EXPECT_EQ(r.Run(SDOCA04, "00002"), "0000004");  // no catalogue yet
  const auto lines = ReadLines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("sdoc catalog set SDOCA04"), std::string::npos);

  ASSERT_EQ(
      SetEntryInAnotherProcess(BuildCatalogEntry("SDOCA04", "\\data\\sdoca04.dat", "", 140, 1024)),
      0);
  EXPECT_EQ(r.Run(SDOCA04, "00002"), "0000000");
  EXPECT_TRUE(std::filesystem::is_regular_file(root_.path() / "DATA" / "SDOCA04.DAT") ||
              std::filesystem::is_regular_file(root_.path() / "data" / "sdoca04.dat"));
  EXPECT_EQ(r.Run(SDOCA04, "00005"), "0000000");
  EXPECT_EQ(AuditOf("Sdoca04").size(), 3u);

  // The file was made with the entry's record length and page size.
  std::array<std::uint8_t, 2> op, status, length, key_number;
  std::array<std::uint8_t, kPositionBlockSize> position{};
  std::array<std::uint8_t, 512> data{};
  auto path = Text<44>("\\data\\sdoca04.dat");
  void* args[] = {op.data(),     status.data(), position.data(),  data.data(),
                  length.data(), path.data(),   key_number.data()};
  WriteWord(op, 0);
  WriteWord(length, static_cast<std::int16_t>(data.size()));
  WriteWord(key_number, -2);
  ASSERT_EQ(sdoc_btrv(args, 7), 0);
  WriteWord(op, 15);
  WriteWord(length, static_cast<std::int16_t>(data.size()));
  WriteWord(key_number, 0);
  std::array<std::uint8_t, 64> stat_key{};
  args[5] = stat_key.data();
  ASSERT_EQ(sdoc_btrv(args, 7), 0);
  EXPECT_EQ(ReadWord(ConstWord(data.data(), 2)), 140);
  EXPECT_EQ(ReadWord(ConstWord(data.data() + 2, 2)), 1024);
  WriteWord(op, 1);
  EXPECT_EQ(sdoc_btrv(args, 7), 0);
}

TEST_F(Library, RefusedPathIsNeverProbedPresentNorCreated) {
  ASSERT_EQ(
      SetEntryInAnotherProcess(BuildCatalogEntry("SDOCA04", "\\..\\escape.dat", "", 140, 1024)), 0);
  Request r(140, 140);
  WriteText(r.record, "KEY4");
  const std::string status = r.Run(SDOCA04, "00002");
  EXPECT_NE(status, "0000000");
  EXPECT_FALSE(std::filesystem::exists(root_.path().parent_path() / "escape.dat"));
  EXPECT_FALSE(std::filesystem::exists(root_.path().parent_path() / "ESCAPE.DAT"));
  EXPECT_FALSE(ReadLines(ErrorLogPath()).empty());  // the refused creation was reported
}

int fake_audfile_calls = 0;
int FakeAudfile(void* const[], int) {
  ++fake_audfile_calls;
  return 42;
}

#if defined(SDOC_WITH_POSTGRESQL)
std::vector<std::pair<int, int>> ferrmsg_reports;  // operation, status
int RecordingFerrmsg(void* const args[], int count) {
  if (count >= 4) {
    const auto* op = static_cast<const std::uint8_t*>(args[2]);
    const auto* st = static_cast<const std::uint8_t*>(args[3]);
    ferrmsg_reports.emplace_back(op[0] | op[1] << 8, st[0] | st[1] << 8);
  }
  return 0;
}
// The routine named in each audit record handed over (the creation routine writes its own).
std::vector<std::string> audited_routines;
int RecordingAudfile(void* const args[], int count) {
  if (count >= 3) {
    const auto* record = static_cast<const char*>(args[2]);
    audited_routines.emplace_back(record + 262, 7);
  }
  return 42;
}

// A loopback port on which nothing listens: bound once by the system's choice, then let go.
int PortNobodyListensOn() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// With the server of a connection-string root away, the probe cannot tell whether the file
// is there, so the creation routine is never called (it would leave an audit record of its
// own); the Open answers 95, reported once
// under the Open's operation 0; the insert is not performed and the caller's status stays as
// it was. For every open mode that probes, and for one that does not.
TEST_F(Library, WithTheServerAwayTheOpenIsReportedUnderOperation0AndNothingIsCreated) {
  const int port = PortNobodyListensOn();
  ASSERT_GT(port, 0);
  ::setenv("SDOC_ROOT",
           ("host=127.0.0.1 port=" + std::to_string(port) + " dbname=shop connect_timeout=2")
               .c_str(),
           1);
  ASSERT_EQ(sdoc_bind("FERRMSG", RecordingFerrmsg, nullptr), 0);
  ASSERT_EQ(sdoc_bind("AUDFILE", RecordingAudfile, nullptr), 0);
  for (const char* operation : {"00002", "00005"}) {
    SCOPED_TRACE(operation);
    ferrmsg_reports.clear();
    audited_routines.clear();
    Request r(81, 50);
    WriteText(r.record, "MOD0000010");
    EXPECT_EQ(r.Run(SDOCA01, operation), "xxxxxxx");
    EXPECT_EQ(audited_routines, std::vector<std::string>{"Sdoca01"});
    ASSERT_EQ(ferrmsg_reports.size(), 1u);
    EXPECT_EQ(ferrmsg_reports[0], std::make_pair(0, 95));
  }
  ASSERT_EQ(sdoc_bind("FERRMSG", nullptr, nullptr), 0);
  ASSERT_EQ(sdoc_bind("AUDFILE", nullptr, nullptr), 0);
}
#endif

// A caller's own Open or Create through a routine, with a path into the suite's folder in the
// record: refused with 11 and reported, the trail and the catalogue stay as they were, and
// the routine's own file stays open.
TEST_F(Library, ARoutinesRequestsNeverOpenNorReplaceTheSuiteFiles) {
  ASSERT_EQ(SetEntryInAnotherProcess(BuildCatalogEntry("SDOCA04", "\\data\\a.dat", "", 140, 512)),
            0);
  Request r(81, 50);
  WriteText(r.record, "MOD0000001");
  ASSERT_EQ(r.Run(SDOCA01, "00002"), "0000000");
  auto bytes = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string catalogue = bytes(CatalogPath());
  for (const char* op : {"00014", "00000"}) {
    for (const char* path : {"\\_sdoc\\audit.log", "\\_SDOC\\catalog.dat", "_sdoc\\errors.log"}) {
      SCOPED_TRACE(std::string(op) + " " + path);
      WriteText(r.record, path);
      EXPECT_EQ(r.Run(SDOCA01, op), "0000011");
    }
  }
  EXPECT_EQ(bytes(CatalogPath()), catalogue);
  const auto audit = AuditOf("Sdoca01");
  EXPECT_EQ(audit.size(), 7u) << "the trail holds every request, none was replaced";
  EXPECT_EQ(ReadLines(ErrorLogPath()).size(), 6u) << "each refusal reported";
  WriteText(r.record, "MOD0000001");
  EXPECT_EQ(r.Run(SDOCA01, "00005"), "0000000") << "the routine's own file is still open";
}

TEST_F(Library, BindingNullBringsTheBuiltinBack) {
  Request r(81, 50);
  WriteText(r.record, "MOD0000003");
  r.Run(SDOCA01, "00002");  // the file exists from now on
  EXPECT_EQ(sdoc_bind("NOSUCH", FakeAudfile, nullptr), -1);
  ASSERT_EQ(sdoc_bind("AUDFILE", FakeAudfile, nullptr), 0);
  r.Run(SDOCA01, "00005");
  EXPECT_EQ(r.returned, 42);
  EXPECT_EQ(fake_audfile_calls, 1);
  EXPECT_EQ(AuditOf("Sdoca01").size(), 1u);

  ASSERT_EQ(sdoc_bind("AUDFILE", nullptr, nullptr), 0);
  r.Run(SDOCA01, "00005");
  EXPECT_EQ(r.returned, 0);
  EXPECT_EQ(fake_audfile_calls, 1);
  EXPECT_EQ(AuditOf("Sdoca01").size(), 2u);
}

TEST_F(Library, TornAuditTailIsSkipped) {
  Request r(81, 50);
  WriteText(r.record, "MOD0000004");
  r.Run(SDOCA01, "00002");
  // Past the audit writer's batch interval: the next request puts the records waiting in
  // this process's spool, its own among them, into the file.
  usleep(250'000);
  r.Run(SDOCA01, "00005");
  const auto size = std::filesystem::file_size(AuditTrailPath());
  std::filesystem::resize_file(AuditTrailPath(), size - 30);  // the last write cut short
  r.Run(SDOCA01, "00005");
  const auto read = ReadAuditTrail();
  EXPECT_TRUE(read.Skipped());
  EXPECT_EQ(AuditOf("Sdoca01").size(), 2u);  // the torn one is gone, the next one is there
}

TEST_F(Library, ConcurrentProcessesLeaveWholeAuditRecords) {
  constexpr int kChildren = 3;
  constexpr int kEach = 15;
  {
    // The file exists before the children start; each child opens it afresh.
    Request first(81, 50);
    WriteText(first.record, "PARENT");
    ASSERT_EQ(first.Run(SDOCA01, "00002"), "0000000");
    ASSERT_EQ(sdoc_cancel("SDOCA01"), 0);
  }
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      for (int i = 0; i < kEach; ++i) {
        Request r(81, 50);
        WriteText(r.record, "C" + std::to_string(c) + "-" + std::to_string(i));
        const std::string status = r.Run(SDOCA01, "00002");
        if (status != "0000000") {
          std::fprintf(stderr, "child %d insert %d: status %s\n", c, i, status.c_str());
          ++bad;
        }
      }
      _exit(bad == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto read = ReadAuditTrail();
  EXPECT_FALSE(read.Skipped());
  const auto audit = AuditOf("Sdoca01");
  EXPECT_EQ(audit.size(), static_cast<std::size_t>(kChildren * kEach + 1));
  std::set<std::uint64_t> sequences;
  for (const auto& e : read.entries) sequences.insert(e.sequence);
  EXPECT_EQ(sequences.size(), read.entries.size());
}

// The names the public header declares: every SDOC_DECLARE_SEVEN(NAME) and every
// SDOC_EXPORT TYPE NAME(, whatever TYPE, so that a call added to the header but not to the
// export list is caught.
std::set<std::string> HeaderNames() {
  std::ifstream in(SDOC_PUBLIC_HEADER);
  std::set<std::string> names;
  const auto is_name = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  for (std::string line; std::getline(in, line);) {
    std::string_view rest = line;
    std::string name;
    if (rest.starts_with("SDOC_DECLARE_SEVEN(")) {
      rest.remove_prefix(std::string_view("SDOC_DECLARE_SEVEN(").size());
      name = rest.substr(0, rest.find_first_of("();"));
    } else if (rest.starts_with("SDOC_EXPORT ")) {
      // The declared name is the last word before the parameter list.
      std::size_t end = rest.find('(');
      if (end == std::string_view::npos) continue;
      while (end > 0 && rest[end - 1] == ' ') --end;
      std::size_t begin = end;
      while (begin > 0 && is_name(rest[begin - 1])) --begin;
      name = rest.substr(begin, end - begin);
    }
    if (!name.empty() && name != "name") names.insert(name);
  }
  return names;
}

TEST(LibraryExports, OnlyThePublicHeaderSymbols) {
  std::set<std::string> expected(std::begin(kRoutines), std::end(kRoutines));
  expected.insert({"sdoc_bind", "sdoc_cancel", "sdoc_btrv", "sdoc_version", "SDOCCANC"});
  EXPECT_EQ(HeaderNames(), expected);
  const std::string command = std::string("nm -D --defined-only '") + SDOC_LIBRARY_FILE + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> found;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const auto space = s.rfind(' ');
    std::string name = space == std::string::npos ? s : s.substr(space + 1);
    if (const auto at = name.find('@'); at != std::string::npos) name.resize(at);
    if (!name.empty()) found.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(found, expected);
}

// The loaded library, the header it was built from and the project agree on the version,
// and the soname carries the major version, so that a program linked against 1.x refuses a
// 2.x library at load time instead of calling it with the wrong arguments.
TEST(LibraryVersion, LibraryHeaderAndProjectAgree) {
  EXPECT_STREQ(sdoc_version(), SDOC_PROJECT_VERSION);
  EXPECT_STREQ(SDOC_VERSION_STRING, SDOC_PROJECT_VERSION);
  EXPECT_EQ(std::to_string(SDOC_VERSION_MAJOR) + "." + std::to_string(SDOC_VERSION_MINOR) + "." +
                std::to_string(SDOC_VERSION_PATCH),
            SDOC_PROJECT_VERSION);

  const std::string command = std::string("readelf -d '") + SDOC_LIBRARY_FILE + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string dynamic;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) dynamic += line;
  ASSERT_EQ(pclose(pipe), 0);
  const std::string major = std::to_string(SDOC_VERSION_MAJOR);
  EXPECT_NE(dynamic.find("Library soname: [libDocumentacion-Qorn.so." + major + "]"),
            std::string::npos)
      << dynamic;
}

// A report routine that cancels the routine reporting to it (a host's FERRMSG that wants the
// file opened afresh) cancels it when its request has ended: the request's audit record stays
// whole, and the next request starts with no position.
int CancellingReport(void* const[], int) { return sdoc_cancel("SDOCA01"); }

TEST_F(Library, ACancelFromTheReportRoutineWaitsForTheRequestToEnd) {
  Request r(81, 50);
  WriteText(r.record, "MOD0000001First");
  ASSERT_EQ(r.Run(SDOCA01, "00002"), "0000000");
  ASSERT_EQ(r.Run(SDOCA01, "00012"), "0000000");  // get first: a position
  ASSERT_EQ(sdoc_bind("FERRMSG", &CancellingReport, nullptr), 0);
  EXPECT_EQ(r.Run(SDOCA01, "00005", "0002"), "0000006");  // reported, and cancelled
  ASSERT_EQ(sdoc_bind("FERRMSG", nullptr, nullptr), 0);
  EXPECT_EQ(r.Run(SDOCA01, "00006"), "0000008") << "the cancel did not happen";
  const auto audits = AuditOf("Sdoca01");
  ASSERT_EQ(audits.size(), 3u);  // the get next leaves the routine blank
  // The reported request's record: its routine and its begin date as prepared, not zeros.
  const std::string record = Str(audits[2].record);
  EXPECT_EQ(record.substr(262, 7), "Sdoca01");
  EXPECT_EQ(record.substr(303, 21), "000000000000000000000") << "the counts as prepared";
  EXPECT_NE(record.substr(26, 8), std::string(8, '\0')) << "the begin date as prepared";
}

// The cancel entry for COBOL: an 8-character name field, padded with spaces, no terminator.
TEST(LibraryCancelEntry, TakesTheNameAsAPaddedField) {
  const struct {
    const char* field;  // 8 bytes, then a byte that must not be read as part of the name
    int answer;
  } cases[] = {
      {"SDOCA11 X", 0},  {"SDOCR01 X", 0},  {"SDOCA23 X", 0},   {"SDOCA99 X", -1},
      {"        X", -1}, {"sdoca11 X", -1}, {"SDOC\0A11X", -1},
  };
  for (const auto& c : cases) {
    unsigned char field[9];
    std::memcpy(field, c.field, sizeof field);
    EXPECT_EQ(SDOCCANC(field), c.answer) << c.field;
  }
  EXPECT_EQ(SDOCCANC(nullptr), -1);
}

}  // namespace
}  // namespace sdoc::platform
