#include "platform/suite/routines.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "interface/common_area.h"
#include "interface/fields.h"
#include "platform/recman/recman.h"
#include "platform/recman/status.h"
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

std::array<std::uint8_t, 2> WordOf(std::int16_t v) {
  std::array<std::uint8_t, 2> w;
  WriteWord(w, v);
  return w;
}
template <std::size_t N>
std::string Str(const std::array<std::uint8_t, N>& a) {
  return std::string(a.begin(), a.end());
}

class SuiteRoutines : public ::testing::Test {
 protected:
  TempRoot root_;
  std::vector<std::uint8_t> common_ = std::vector<std::uint8_t>(kCommonAreaSize, ' ');
};

TEST_F(SuiteRoutines, FerrmsgWritesOneReadableLinePerReport) {
  auto name = Text<8>("SDOCA01 ");
  auto op = WordOf(2);
  auto status = WordOf(5);
  void* args[] = {common_.data(), name.data(), op.data(), status.data()};
  EXPECT_EQ(Ferrmsg(args, 4), 0);
  name[3] = '\n';  // a caller's byte never breaks the line
  EXPECT_EQ(Ferrmsg(args, 4), 0);
  const auto lines = ReadLines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"SDOCA01\" operation 2 status 5: duplicate key value"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("SDO\\x0AA01"), std::string::npos) << lines[1];
}

// Every status the record manager answers reaches the error log with its name from the one
// table; a number it never answers says so, never an empty or made-up name.
TEST_F(SuiteRoutines, FerrmsgNamesEveryStatusOfTheRecordManager) {
  auto name = Text<8>("SDOCA11 ");
  auto op = WordOf(5);
  std::vector<int> numbers(recman::status::kEvery.begin(), recman::status::kEvery.end());
  numbers.push_back(13);
  for (const int number : numbers) {
    auto status = WordOf(static_cast<std::int16_t>(number));
    void* args[] = {common_.data(), name.data(), op.data(), status.data()};
    EXPECT_EQ(Ferrmsg(args, 4), 0);
  }
  const auto lines = ReadLines(ErrorLogPath());
  ASSERT_EQ(lines.size(), numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const recman::status::Described* d = recman::status::Describe(numbers[i]);
    const std::string words = d != nullptr ? std::string(d->name)
                                           : std::string("not a status of this record manager");
    EXPECT_TRUE(lines[i].ends_with(" status " + std::to_string(numbers[i]) + ": " + words))
        << lines[i];
  }
}

TEST_F(SuiteRoutines, FerrmsgAnswersOneDuringACatalogueFailure) {
  auto name = Text<8>("CATFILE ");
  auto op = WordOf(5);
  auto status = WordOf(30);
  void* args[] = {common_.data(), name.data(), op.data(), status.data()};
  common_[common::kCatalogFailureFlag.offset] = 'S';
  EXPECT_EQ(Ferrmsg(args, 4), 1);
  common_[common::kCatalogFailureFlag.offset] = 'N';
  EXPECT_EQ(Ferrmsg(args, 4), 0);
  EXPECT_EQ(ReadLines(ErrorLogPath()).size(), 2u);
}

TEST_F(SuiteRoutines, FprobeAnswersPresentOnlyForAFileInsideTheRoot) {
  std::filesystem::create_directories(root_.path() / "QORN" / "SISTEMAS");
  std::ofstream(root_.path() / "QORN" / "SISTEMAS" / "SDOCA01.DAT") << "x";
  struct Case {
    const char* path;
    const char* result;
  } cases[] = {
      {"\\QORN\\SISTEMAS\\SDOCA01.DAT", "00"},
      {"\\qorn\\sistemas\\sdoca01.dat", "00"},
      {"\\QORN\\SISTEMAS\\SDOCA02.DAT", "35"},
      {"\\QORN\\SISTEMAS", "35"},  // a folder is not a file
      {"\\QORN\\..\\QORN\\SISTEMAS\\SDOCA01.DAT", "35"},
      {"", "35"},
  };
  for (const auto& c : cases) {
    auto path = Text<44>(c.path);
    auto result = Text<2>("xx");
    void* args[] = {path.data(), result.data()};
    EXPECT_EQ(Fprobe(args, 2), 0);
    EXPECT_EQ(Str(result), c.result) << c.path;
  }
}

TEST_F(SuiteRoutines, UpperCaseConvertsAsciiAndLatin1WithinTheLength) {
  struct Case {
    std::string in;
    std::int16_t length;
    std::string out;
    char outcome;
  } cases[] = {
      {"abc xyz", 7, "ABC XYZ", '0'},
      {"\xe1\xe9\xf1\xfe\xf7\xff\xdf", 7, "\xc1\xc9\xd1\xde\xf7\xff\xdf", '0'},
      {"abcdef", 3, "ABCdef", '0'},
      {"abc", 0, "abc", '0'},
      {"abc", -1, "abc", '1'},
  };
  for (const auto& c : cases) {
    std::string field = c.in;
    auto length = WordOf(c.length);
    std::uint8_t outcome = 'x';
    void* args[] = {field.data(), length.data(), &outcome};
    EXPECT_EQ(UpperCase(args, 3), 0);
    EXPECT_EQ(field, c.out);
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(SuiteRoutines, ClockGivesDateAndTimeDigits) {
  auto date = Text<8>("");
  auto time = Text<8>("");
  void* args[] = {date.data(), time.data()};
  EXPECT_EQ(Clock(args, 2), 0);
  const auto d = ReadDigits(date);
  const auto t = ReadDigits(time);
  ASSERT_TRUE(d && t);
  EXPECT_GT(*d, 20000101u);
  EXPECT_LT(*t / 1000000, 24u);  // hours
  EXPECT_LT(*t % 100, 100u);     // hundredths
}

TEST_F(SuiteRoutines, PathchkNamesTheMissingEntryAndTheFix) {
  auto name = Text<8>("SDOCA04 ");
  auto path = Text<44>("");
  auto len = WordOf(0);
  auto page = WordOf(0);
  auto result = Text<2>("  ");
  void* args[] = {common_.data(), name.data(), path.data(), len.data(), page.data(), result.data()};
  EXPECT_EQ(Pathchk(args, 6), 0);
  const auto lines = ReadLines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no entry \"SDOCA04\""), std::string::npos);
  EXPECT_NE(lines[0].find("sdoc catalog set SDOCA04"), std::string::npos);
  EXPECT_EQ(Str(path), std::string(44, ' '));
}

// Every routine, given too few arguments or null pointers, answers without writing anywhere.
TEST_F(SuiteRoutines, MissingArgumentsNeverCrash) {
  using R = int (*)(void* const[], int);
  const R routines[] = {Ferrmsg, Fprobe,  Audprep,     Audfile,   Catfile,
                        Pathmap, Pathchk, LoadLibrary, UpperCase, Clock};
  void* nulls[9] = {};
  for (R r : routines) {
    (void)r(nullptr, 0);
    (void)r(nulls, 9);
    (void)r(nulls, 0);
  }
  EXPECT_EQ(EndRun(nulls, 1), -1);
  EXPECT_EQ(EndRun(nullptr, 0), -1);
}

TEST(SuiteEndRun, EndsTheProcessWithTheCode) {
  int code = 7;
  void* args[] = {&code};
  EXPECT_EXIT(EndRun(args, 1), ::testing::ExitedWithCode(7), "");
}

class Catalogue : public SuiteRoutines {
 protected:
  // Calls CATFILE as the module does and returns the status text.
  std::string Lookup(std::array<std::uint8_t, kCatalogEntrySize>& entry,
                     std::string_view op_text = "00005") {
    auto op = Text<5>(op_text);
    auto status = Text<7>("xxxxxxx");
    auto key = Text<4>("0000");
    auto mode = Text<3>("00r");
    void* args[] = {common_.data(), op.data(),  entry.data(),
                    status.data(),  key.data(), mode.data()};
    EXPECT_EQ(Catfile(args, 6), 0);
    EXPECT_EQ(Str(op), std::string(op_text));
    EXPECT_EQ(Str(key), "0000");
    EXPECT_EQ(Str(mode), "00r");
    return Str(status);
  }
};

TEST_F(Catalogue, NoCatalogueFileAnswersNoSuchEntry) {
  auto entry = BuildCatalogEntry("SDOCA04", "", "", 0, 0);
  EXPECT_EQ(Lookup(entry), "0000004");
  std::vector<CatalogEntry> all;
  EXPECT_EQ(ListCatalog(all), 0);
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(RemoveCatalogEntry("SDOCA04"), 4);
}

TEST_F(Catalogue, SetEntryIsWhatCatfileReturns) {
  const auto set = BuildCatalogEntry("SDOCA04", "\\data\\SDOCA04.DAT", "\\alt\\x", 140, 1024);
  ASSERT_EQ(SetCatalogEntry(set), 0);
  ASSERT_EQ(SetCatalogEntry(BuildCatalogEntry("SDOCA02", "\\d\\2", "", 70, 512)), 0);
  EXPECT_TRUE(std::filesystem::exists(CatalogPath()));

  const std::vector<std::uint8_t> before = common_;
  auto entry = BuildCatalogEntry("SDOCA04", "", "", 0, 0);
  EXPECT_EQ(Lookup(entry), "0000000");
  EXPECT_EQ(entry, set);
  EXPECT_EQ(common_, before);  // CommonArea is the caller's

  const auto fields = ReadCatalogFields(entry);
  EXPECT_EQ(fields.name, "SDOCA04");
  EXPECT_EQ(fields.path1, "\\data\\SDOCA04.DAT");
  EXPECT_EQ(fields.path2, "\\alt\\x");
  EXPECT_EQ(fields.record_length, 140);
  EXPECT_EQ(fields.page_size, 1024);

  auto other = BuildCatalogEntry("SDOCA05", "", "", 0, 0);
  const auto untouched = other;
  EXPECT_EQ(Lookup(other), "0000004");
  EXPECT_EQ(other, untouched);
}

TEST_F(Catalogue, SetReplacesByNameAndRemoveDeletes) {
  ASSERT_EQ(SetCatalogEntry(BuildCatalogEntry("SDOCA04", "\\a", "", 140, 512)), 0);
  ASSERT_EQ(SetCatalogEntry(BuildCatalogEntry("SDOCA03", "\\c", "", 105, 512)), 0);
  const auto replaced = BuildCatalogEntry("SDOCA04", "\\b", "", 140, 1024);
  ASSERT_EQ(SetCatalogEntry(replaced), 0);
  std::vector<CatalogEntry> all;
  ASSERT_EQ(ListCatalog(all), 0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(ReadCatalogFields(all[0]).name, "SDOCA03");  // key order
  EXPECT_EQ(all[1], replaced);

  EXPECT_EQ(RemoveCatalogEntry("SDOCA04"), 0);
  EXPECT_EQ(RemoveCatalogEntry("SDOCA04"), 4);
  auto entry = BuildCatalogEntry("SDOCA04", "", "", 0, 0);
  EXPECT_EQ(Lookup(entry), "0000004");
}

TEST_F(Catalogue, OnlyGetEqualByNameIsServed) {
  ASSERT_EQ(SetCatalogEntry(BuildCatalogEntry("SDOCA04", "\\a", "", 140, 512)), 0);
  auto entry = BuildCatalogEntry("SDOCA04", "", "", 0, 0);
  EXPECT_EQ(Lookup(entry, "00002"), "0000001");
  EXPECT_EQ(Lookup(entry, "0000x"), "0000001");
}

// The module waits on "0000084" and ends the application on any answer but 0, 4 and 84: a
// catalogue that another handle holds for itself is locked, one that is not a catalogue fails.
TEST_F(Catalogue, HeldCatalogueAnswersLockedAndDamagedOneFails) {
  ASSERT_EQ(SetCatalogEntry(BuildCatalogEntry("SDOCA04", "\\a", "", 140, 512)), 0);
  std::array<std::uint8_t, 2> op, status, length, key_number;
  std::array<std::uint8_t, kPositionBlockSize> position{};
  std::array<std::uint8_t, kCatalogEntrySize> data{};
  auto path = Text<44>(kCatalogSuitePath);
  void* args[] = {op.data(),     status.data(), position.data(),  data.data(),
                  length.data(), path.data(),   key_number.data()};
  WriteWord(op, 0);
  WriteWord(length, 0);
  WriteWord(key_number, -4);  // exclusive
  EXPECT_EQ(sdoc_btrv(args, 7), 11) << "the suite's folder is the catalogue routine's alone";
  // Held whole by another handle of the catalogue's own (an exclusive open, a replacement).
  recman::Request hold{.operation = 0,
                       .position_block = position,
                       .data = {},
                       .data_length = 0,
                       .key = path,
                       .key_number = -4,
                       .catalogue = true};
  ASSERT_EQ(recman::Call(hold), 0);
  auto entry = BuildCatalogEntry("SDOCA04", "", "", 0, 0);
  const auto asked = entry;
  EXPECT_EQ(Lookup(entry), "0000084");
  EXPECT_EQ(entry, asked);
  hold.operation = 1;
  ASSERT_EQ(recman::Call(hold), 0);
  EXPECT_EQ(Lookup(entry), "0000000");

  std::ofstream(CatalogPath(), std::ios::trunc) << "not a catalogue\n";
  entry = asked;
  const std::string damaged = Lookup(entry);
  EXPECT_TRUE(damaged != "0000000" && damaged != "0000004" && damaged != "0000084") << damaged;
  EXPECT_EQ(entry, asked);
}

// The suite's folder holds the trail, its counter, the error log and the catalogue: an Open or
// Create from anyone but the catalogue routine answers 11 there, by name in any case or through
// a link that leads into it, and leaves every file as it was.
TEST_F(Catalogue, SuiteFolderIsRefusedToEveryoneButTheCatalogueRoutine) {
  ASSERT_EQ(SetCatalogEntry(BuildCatalogEntry("SDOCA04", "\\a", "", 140, 512)), 0);
  auto name = Text<8>("SDOCA01 ");
  auto op = WordOf(2);
  auto status = WordOf(5);
  void* report[] = {common_.data(), name.data(), op.data(), status.data()};
  ASSERT_EQ(Ferrmsg(report, 4), 0);
  const std::filesystem::path suite = SuiteFolder();
  std::ofstream(suite / "audit.log") << "trail";
  std::ofstream(suite / "audit.seq") << "counter!";
  // Windows lets only some users make symbolic links, and Wine makes none.
  std::error_code no_link;
  std::filesystem::create_symlink(suite, root_.path() / "tosuite", no_link);
#if !defined(_WIN32)
  ASSERT_FALSE(no_link) << no_link.message();
#endif
  auto bytes = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::map<std::string, std::string> before;
  for (const char* f : {"audit.log", "audit.seq", "errors.log", "catalog.dat"}) {
    before[f] = bytes(suite / f);
  }
  // A creation buffer that the record manager accepts: 16-byte file block, one 4-byte key.
  std::array<std::uint8_t, 32> spec{};
  spec[0] = 50;
  spec[3] = 2;  // page size 512
  spec[4] = 1;
  spec[16] = 1;
  spec[18] = 4;
  for (const char* path :
       {"\\_sdoc\\audit.log", "\\_SDOC\\errors.log", "_sdoc\\catalog.dat", "\\_sdoc\\audit.seq",
        "\\_sdoc\\new.dat", "\\_sdoc", "\\tosuite\\audit.log", "\\tosuite\\catalog.dat"}) {
    if (no_link && std::string_view(path).starts_with("\\tosuite")) continue;
    for (std::int16_t operation_and_key : {0, 14, -14}) {
      SCOPED_TRACE(std::string(path) + " " + std::to_string(operation_and_key));
      auto operation = WordOf(operation_and_key < 0 ? 14 : operation_and_key);
      auto key_number = WordOf(operation_and_key < 0 ? -1 : 0);
      auto result = WordOf(-1);
      auto length = WordOf(operation_and_key == 0 ? 0 : 32);
      std::array<std::uint8_t, kPositionBlockSize> position{};
      auto key = Text<44>(path);
      void* args[] = {operation.data(), result.data(), position.data(),  spec.data(),
                      length.data(),    key.data(),    key_number.data()};
      EXPECT_EQ(sdoc_btrv(args, 7), 11);
    }
  }
  for (const auto& [f, content] : before) EXPECT_EQ(bytes(suite / f), content) << f;
  EXPECT_FALSE(std::filesystem::exists(suite / "new.dat"));
  // The catalogue routine's own requests still reach its file.
  auto entry = BuildCatalogEntry("SDOCA04", "", "", 0, 0);
  EXPECT_EQ(Lookup(entry), "0000000");
  EXPECT_EQ(ReadCatalogFields(entry).path1, "\\a");
}

#if !defined(_WIN32)  // symbolic links, and the writers' spools of POSIX
// A symbolic link where the suite's folder or one of its files should be, pointing at the suite
// files of another root: every suite routine refuses it (and says so) instead of following it,
// and the files it points at keep every byte.
TEST_F(Catalogue, LinksInPlaceOfTheSuiteFilesAreNeverFollowed) {
  namespace fs = std::filesystem;
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const char* linked :
       {"errors.log", "audit.log", "audit.seq", "catalog.dat", "catalog.dat-wal", ""}) {
    SCOPED_TRACE(*linked != '\0' ? linked : "the folder");
    // The files that the links point at: a whole suite folder of another root.
    std::map<std::string, std::string> before;
    fs::path outside;
    {
      TempRoot other;
      ASSERT_EQ(SetCatalogEntry(BuildCatalogEntry("SDOCA04", "\\outside", "", 140, 512)), 0);
      outside = other.path().string() + "-outside";
      fs::remove_all(outside);
      fs::rename(other.path(), outside);
    }
    const fs::path target = outside / "_sdoc";
    std::ofstream(target / "errors.log") << "the other root's log\n";
    std::ofstream(target / "audit.log") << "the other root's trail";
    std::ofstream(target / "audit.seq", std::ios::binary) << std::string("\x05\0\0\0\0\0\0\0", 8);
    std::ofstream(target / "catalog.dat-wal") << "another file SQLite would write through";
    for (const char* f :
         {"errors.log", "audit.log", "audit.seq", "catalog.dat", "catalog.dat-wal"}) {
      before[f] = bytes(target / f);
    }

    TempRoot root;
    ForgetAuditWriter();
    if (*linked == '\0') {
      fs::create_directory_symlink(target, root.path() / "_sdoc");
    } else {
      fs::create_directories(root.path() / "_sdoc");
      fs::create_symlink(target / linked, root.path() / "_sdoc" / linked);
    }
    const std::string folder_or(*linked != '\0' ? linked : "");
    auto refused = [&](const char* file) { return folder_or.empty() || folder_or == file; };

    testing::internal::CaptureStderr();
    auto name = Text<8>("SDOCA01 ");
    auto op = WordOf(2);
    auto status = WordOf(5);
    void* report[] = {common_.data(), name.data(), op.data(), status.data()};
    EXPECT_EQ(Ferrmsg(report, 4), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    if (refused("errors.log")) {
      EXPECT_NE(said.find("symbolic link"), std::string::npos) << "the report went to stderr";
    }

    auto store = Text<5>("00002");
    std::array<std::uint8_t, kAuditRecordSize> record{};
    std::array<std::uint8_t, kAuditKeySize> audit_key{};
    auto audit_status = Text<7>("0000000");
    auto key_number = Text<4>("0000");
    auto open_mode = Text<3>("000");
    void* audit[] = {common_.data(),      store.data(),      record.data(),   audit_key.data(),
                     audit_status.data(), key_number.data(), open_mode.data()};
    const bool trail_refused = refused("audit.log") || refused("audit.seq");
    if (trail_refused) {
      EXPECT_EQ(Audfile(audit, 7), ELOOP);
      if (!refused("errors.log")) {
        const auto lines = ReadLines(ErrorLogPath());
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("AUDFILE could not store"), std::string::npos);
      }
    } else {
      EXPECT_EQ(Audfile(audit, 7), 0);
    }
    const auto read = ReadAuditTrail();
    EXPECT_EQ(read.ok, !refused("audit.log")) << read.error;

    auto entry = BuildCatalogEntry("SDOCA04", "", "", 0, 0);
    const int set = SetCatalogEntry(BuildCatalogEntry("SDOCA04", "\\inside", "", 140, 512));
    if (folder_or == "catalog.dat-wal") {
      // SQLite's journal beside the catalogue: whatever the catalogue answers, nothing is
      // written through the link (the bytes below).
    } else if (refused("catalog.dat")) {
      EXPECT_EQ(Lookup(entry), "0000011");
      EXPECT_EQ(set, 11);
    } else {
      EXPECT_EQ(set, 0);
      EXPECT_EQ(Lookup(entry), "0000000");
    }

    for (const auto& [f, content] : before) EXPECT_EQ(bytes(target / f), content) << f;
    ForgetAuditWriter();
    fs::remove_all(outside);
  }
  // The writers' spool folder as a link: no spool is made there nor taken over from there;
  // the record is written straight into the trail.
  TempRoot root;
  const fs::path outside = root.path().string() + "-spools";
  fs::create_directories(outside);
  std::ofstream(outside / "1-1-0.spool") << "someone else's file";
  ForgetAuditWriter();
  fs::create_directories(SuiteFolder());
  fs::create_directory_symlink(outside, SuiteFolder() / "spool");
  auto store = Text<5>("00002");
  std::array<std::uint8_t, kAuditRecordSize> record{};
  std::array<std::uint8_t, kAuditKeySize> audit_key{};
  auto audit_status = Text<7>("0000000");
  auto key_number = Text<4>("0000");
  auto open_mode = Text<3>("000");
  void* audit[] = {common_.data(),      store.data(),      record.data(),   audit_key.data(),
                   audit_status.data(), key_number.data(), open_mode.data()};
  EXPECT_EQ(Audfile(audit, 7), 0);
  ForgetAuditWriter();
  EXPECT_EQ(ReadAuditTrail().entries.size(), 1u);
  std::vector<std::string> there;
  for (const auto& e : fs::directory_iterator(outside)) there.push_back(e.path().filename());
  EXPECT_EQ(there, std::vector<std::string>{"1-1-0.spool"});
  EXPECT_EQ(bytes(outside / "1-1-0.spool"), "someone else's file");
  fs::remove_all(outside);
}
#endif  // !_WIN32

TEST(CatalogueEntry, BuildPadsAndClamps) {
  const auto e = BuildCatalogEntry("SDOCA04A-too-long", "p", "", 123456, -3);
  const std::string s(e.begin(), e.end());
  EXPECT_EQ(s.substr(0, 8), "SDOCA04A");
  EXPECT_EQ(s.substr(8, 44), "p" + std::string(43, ' '));
  EXPECT_EQ(s.substr(96, 70), std::string(70, ' '));
  EXPECT_EQ(s.substr(166, 8), "99990000");
}

}  // namespace
}  // namespace sdoc::platform
