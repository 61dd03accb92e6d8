// The member table, the key buffer of every form, and the extended form: catalogue lookup,
// lock wait, conflict re-read, against the recording fakes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "access/members.h"
#include "interface/common_area.h"
#include "recording_fakes.h"
#include "request_buffers.h"

namespace sdoc::access {
namespace {

using fakes::Answer;
using fakes::BtrvStatus;
using fakes::Event;
using fakes::Fakes;
using fakes::Name;
using fakes::RequestBuffers;
using fakes::WriteArg;

TEST(Members, Constants) {
  const struct {
    const char* name;
    const char* mixed;
    Form form;
    Kind kind;
    const char* path;
    int rl, ps;
    std::size_t record, key0, key1, key2;
  } cases[] = {
      {"SDOCA01", "Sdoca01", Form::kSeven, Kind::kStandard, "\\QORN\\SISTEMAS\\SDOCA01.DAT", 81,
       512, 81, 10, 50, 0},
      {"SDOCA02", "Sdoca02", Form::kSeven, Kind::kCatalogSeven, "", 0, 0, 70, 70, 70, 0},
      {"SDOCA03", "Sdoca03", Form::kSeven, Kind::kCatalogNine, "", 0, 0, 105, 105, 105, 0},
      {"SDOCA04", "Sdoca04", Form::kSeven, Kind::kCatalogNine, "", 0, 0, 140, 140, 140, 0},
      {"SDOCA05", "Sdoca05", Form::kSeven, Kind::kCatalogNine, "", 0, 0, 175, 175, 175, 0},
      {"SDOCA06", "Sdoca06", Form::kSeven, Kind::kCatalogNine, "", 0, 0, 210, 210, 210, 0},
      {"SDOCA07", "Sdoca07", Form::kSeven, Kind::kCatalogNine, "", 0, 0, 245, 245, 245, 0},
      {"SDOCA08", "Sdoca08", Form::kSeven, Kind::kCatalogNine, "", 0, 0, 280, 280, 280, 0},
      {"SDOCA09", "Sdoca09", Form::kSix, Kind::kCatalogNine, "", 0, 0, 485, 485, 0, 0},
      {"SDOCA10", "Sdoca10", Form::kSeven, Kind::kCatalogNine, "", 0, 0, 74, 70, 70, 0},
      {"SDOCA11", "Sdoca11", Form::kSeven, Kind::kStandard, "\\portal\\SDOCA11.Dat", 71, 512, 71,
       20, 30, 0},
      {"SDOCA12", "Sdoca12", Form::kSeven, Kind::kStandard, "\\portal\\SDOCA12.Dat", 51, 512, 51,
       30, 30, 0},
      {"SDOCA13", "Sdoca13", Form::kSeven, Kind::kStandard, "\\portal\\SDOCA13.Dat", 71, 512, 71,
       20, 30, 0},
      {"SDOCA14", "Sdoca14", Form::kSeven, Kind::kStandard, "\\portal\\SDOCA14.Dat", 71, 512, 71,
       20, 30, 0},
      {"SDOCA15", "Sdoca15", Form::kSeven, Kind::kStandard, "\\portal\\SDOCA15.Dat", 71, 512, 71,
       20, 30, 0},
      {"SDOCA16", "Sdoca16", Form::kSeven, Kind::kStandard, "\\portal\\SDOCA16.Dat", 71, 512, 71,
       20, 30, 0},
      {"SDOCA17", "Sdoca17", Form::kSeven, Kind::kStandard, "\\portal\\SDOCA17.Dat", 171, 1024, 171,
       15, 100, 0},
      {"SDOCA18", "Sdoca18", Form::kSeven, Kind::kStandard, "\\portal\\SDOCA18.Dat", 760, 2048, 760,
       21, 44, 0},
      {"SDOCA19", "Sdoca19", Form::kEight, Kind::kStandard, "\\portal\\SDOCA19.Dat", 65, 512, 65,
       31, 10, 12},
      {"SDOCA20", "Sdoca20", Form::kSeven, Kind::kStandard, "\\portal\\SDOCA20.Dat", 60, 1024, 60,
       41, 30, 0},
      {"SDOCA21", "Sdoca21", Form::kSeven, Kind::kStandard, "\\portal\\SDOCA21.Dat", 49, 1024, 49,
       4, 30, 0},
      {"SDOCA22", "Sdoca22", Form::kSeven, Kind::kStandard, "\\portal\\SDOCA22.Dat", 69, 1024, 69,
       4, 50, 0},
      {"SDOCA23", "Sdoca23", Form::kEight, Kind::kStandard, "\\portal\\SDOCA23.Dat", 100, 512, 106,
       36, 10, 12},
  };
  ASSERT_EQ(Members().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const Member* m = FindMember(c.name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m, &Members()[i]);
    EXPECT_EQ(m->mixed_name, c.mixed);
    EXPECT_EQ(m->form, c.form);
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(m->path, c.path);
    EXPECT_EQ(m->record_length, c.rl);
    EXPECT_EQ(m->page_size, c.ps);
    EXPECT_EQ(m->record_width, c.record);
    EXPECT_EQ(m->key0_width, c.key0);
    EXPECT_EQ(m->key1_width, c.key1);
    EXPECT_EQ(m->key2_width, c.key2);
  }
  EXPECT_EQ(FindMember("sdoca01"), nullptr);
  EXPECT_EQ(FindMember("SDOCA01 "), nullptr);
  EXPECT_EQ(FindMember("SDOCR01"), nullptr);
}

// CATFILE's answer: fills the entry after its name and writes the status.
Answer Catalog(std::string path1, std::string rl = "0140", std::string ps = "1024",
               std::string status = "0000000", std::string path2 = "\\second\\path") {
  return [=](void* const args[], int) {
    auto* entry = static_cast<std::uint8_t*>(args[2]);
    auto put = [&](std::size_t at, std::size_t width, const std::string& s) {
      std::memset(entry + at, ' ', width);
      std::memcpy(entry + at, s.data(), std::min(width, s.size()));
    };
    put(8, 44, path1);
    put(52, 44, path2);
    put(96, 70, "unused");
    put(166, 4, rl);
    put(170, 4, ps);
    std::memcpy(args[3], status.data(), 7);
    return 0;
  };
}

// A Get Position answer: 4 bytes of position and status 0.
Answer Position(std::uint32_t at) {
  return [at](void* const args[], int) {
    std::memcpy(args[3], &at, 4);
    std::memset(args[1], 0, 2);
    return 0;
  };
}

class Extended : public ::testing::Test {
 protected:
  explicit Extended(const char* name = "SDOCA04") : a(*FindMember(name)) {}
  void SetUp() override {
    CancelMember(a.member);
    fakes.Clear();
    fakes.SetDefault(Name::kCatfile, Catalog("\\qorn\\datos\\sdoca04.dat"));
    fakes.Know(a.record.data(), a.record.size());
    if (!a.key1.empty()) fakes.Know(a.key1.data(), a.key1.size());
    a.CommonAt(6, "66666");
  }
  Event Btrv(std::size_t i) const { return fakes.Calls(Name::kBtrv).at(i); }
  void OpenFirst() {
    a.Run();
    fakes.Clear();
    a.Set("00005", "0000", "000");
  }
  std::string Common(const Event& e, std::size_t at, std::size_t width) const {
    return std::string(e.in[0].begin() + at, e.in[0].begin() + at + width);
  }
  std::string CommonOut(const Event& e, std::size_t at, std::size_t width) const {
    return std::string(e.out[0].begin() + at, e.out[0].begin() + at + width);
  }

  Fakes fakes;
  RequestBuffers a;
};

const std::string kUpperPath = "\\QORN\\DATOS\\SDOCA04.DAT";

TEST_F(Extended, LookupCallByCall) {
  fakes.SetDefault(Name::kCatfile,
                   Catalog("\\qorn\\datos\\sdoca04.dat" + std::string(19, ' ') + "ab"));
  fakes.Queue(Name::kFprobe, WriteArg(1, "35"));
  a.Set("00007", "0003", "000");
  a.CommonAt(2059, "ww");
  a.Run();
  EXPECT_EQ(fakes.Sequence(),
            "clock load_library upper_case CATFILE upper_case PATHMAP ~PATHMAP FPROBE SDOCR01 "
            "~SDOCR01 BTRV0 BTRV7 clock AUDPREP AUDFILE");
  EXPECT_EQ(fakes.Calls(Name::kLoadLibrary).at(0).Text(0), std::string("corelibs-01.dll") + '\0');

  const Event up1 = fakes.Calls(Name::kUpperCase).at(0);
  EXPECT_EQ(up1.Text(0), "SDOCA04 ");
  EXPECT_EQ(up1.Word(1), 8);
  EXPECT_EQ(up1.pointers[1], a.common.data() + 2797);
  EXPECT_EQ(up1.pointers[2], a.common.data() + 2799);

  const Event cat = fakes.Calls(Name::kCatfile).at(0);
  EXPECT_EQ(cat.count, 6);
  EXPECT_EQ(cat.pointers[1], a.operation.data());
  EXPECT_EQ(cat.pointers[3], a.status.data());
  EXPECT_EQ(cat.pointers[4], a.key_number.data());
  EXPECT_EQ(cat.pointers[5], a.open_mode.data());
  EXPECT_EQ(cat.Text(1), "00005");
  EXPECT_EQ(cat.Text(4), "0000");
  EXPECT_EQ(cat.Text(5), "00r");
  EXPECT_EQ(cat.Text(2).substr(0, 8), "SDOCA04 ");
  EXPECT_EQ(Common(cat, 5, 6), "000007");
  EXPECT_EQ(Common(cat, 250478, 12), "000070003000") << "saved arguments";
  EXPECT_EQ(Common(cat, 2797, 3), std::string("\x08\x00", 2) + "0");

  const Event up2 = fakes.Calls(Name::kUpperCase).at(1);
  EXPECT_EQ(up2.Word(1), 42);
  EXPECT_EQ(up2.pointers[0], static_cast<const std::uint8_t*>(cat.pointers[2]) + 8);

  const Event map = fakes.Calls(Name::kPathmap).at(0);
  EXPECT_EQ(map.Text(1), "SDOCA04 ");
  EXPECT_EQ(map.Text(2), kUpperPath + std::string(19, ' ') + "ab")
      << "capitals except the 43rd and 44th characters";
  EXPECT_EQ(map.Text(3), "\\second\\path" + std::string(32, ' '));

  const Event create = fakes.Calls(Name::kSdocr01).at(0);
  EXPECT_EQ(create.Text(1), "SDOCA04 ");
  EXPECT_EQ(create.Text(2), "SDOCA04 ");
  EXPECT_EQ(create.Text(3), map.Text(2));
  EXPECT_EQ(create.Word(4), 140);
  EXPECT_EQ(create.Word(5), 1024);

  for (std::size_t i = 0; i < 2; ++i) {
    const Event call = Btrv(i);
    EXPECT_EQ(call.count, 9);
    EXPECT_EQ(call.Word(4), 140);
    EXPECT_EQ(call.pointers[7], a.common.data() + 2061);
    EXPECT_EQ(call.pointers[8], a.common.data() + 2059);
  }
  EXPECT_EQ(Btrv(0).Text(5), map.Text(2));
  EXPECT_EQ(Btrv(1).Word(6), 3) << "the caller's key number, restored after the lookup";

  EXPECT_EQ(a.CommonText(5, 6), "000007");
  EXPECT_EQ(a.CommonText(250478, 12), "000070003000");
  EXPECT_EQ(a.CommonText(2797, 2), std::string("\x2a\x00", 2));
  EXPECT_EQ(a.CommonText(2799, 1), "0");
  EXPECT_EQ(a.OperationText(), "00002");
}

TEST_F(Extended, CatalogueLockedTwiceIsAskedThreeTimes) {
  auto scribble = [](std::string status) {
    return [status](void* const args[], int) {
      std::memcpy(args[1], "xxxxx", 5);
      std::memcpy(args[3], status.data(), 7);
      return 0;
    };
  };
  fakes.Queue(Name::kCatfile, scribble("0000084"));
  fakes.Queue(Name::kCatfile, scribble("0000084"));
  a.Set("00007", "0000", "000");
  a.Run();
  const auto cats = fakes.Calls(Name::kCatfile);
  ASSERT_EQ(cats.size(), 3u);
  for (const Event& cat : cats) {
    EXPECT_EQ(cat.Text(1), "00005");
    EXPECT_EQ(cat.Text(4), "0000");
    EXPECT_EQ(cat.Text(5), "00r");
    EXPECT_EQ(Common(cat, 5, 6), "000007") << "the caller's operation, restored in between";
    EXPECT_EQ(cat.Text(2).substr(0, 8), "SDOCA04 ");
  }
  EXPECT_EQ(fakes.Calls(Name::kPathmap).size(), 1u);
  EXPECT_EQ(Btrv(1).Word(0), 7);
}

TEST_F(Extended, CatalogueMiss) {
  fakes.SetDefault(Name::kCatfile, Catalog("", "0000", "0000", "0000004"));
  a.CommonAt(1898, std::string(35, 'P'));
  a.CommonAt(250490, "QORN 2001");
  a.Run();
  EXPECT_EQ(fakes.Sequence(),
            "clock load_library upper_case CATFILE PATHCHK clock AUDPREP AUDFILE");
  const Event check = fakes.Calls(Name::kPathchk).at(0);
  EXPECT_EQ(check.Text(1), "SDOCA04 ");
  EXPECT_EQ(check.Text(2), std::string(44, ' '));
  EXPECT_EQ(check.Word(3), 0);
  EXPECT_EQ(check.Word(4), 0);
  EXPECT_EQ(Common(check, 250490, 52), std::string(35, 'P') + std::string(17, ' '));
  EXPECT_EQ(CommonOut(check, 250490, 52), Common(check, 250490, 52));
  EXPECT_EQ(a.CommonText(250490, 52), std::string(52, ' '));
  EXPECT_EQ(fakes.Calls(Name::kAudfile).at(0).Text(4), "0000004");
  EXPECT_EQ(a.StatusText(), "0000004");
  // Still closed: the next request looks again.
  fakes.Clear();
  a.Set("00005", "0000", "000");
  a.Run();
  EXPECT_EQ(fakes.Calls(Name::kCatfile).size(), 1u);
}

TEST_F(Extended, EditionName) {
  const struct {
    std::string edition;
    const char* entry;
  } cases[] = {{"QORN 2000" + std::string(43, ' '), "SDOCA04A"},
               {"QORN 2000" + std::string(42, ' ') + "x", "SDOCA04 "},
               {"qorn 2000" + std::string(43, ' '), "SDOCA04 "},
               {std::string(52, ' '), "SDOCA04 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    CancelMember(a.member);
    fakes.Clear();
    fakes.Queue(Name::kFprobe, WriteArg(1, "35"));
    fakes.Queue(Name::kBtrv, BtrvStatus(46));  // the Open refused: reported under the own name
    a.CommonAt(250490, c.edition);
    a.Run();
    EXPECT_EQ(fakes.Calls(Name::kCatfile).at(0).Text(2).substr(0, 8), c.entry);
    EXPECT_EQ(fakes.Calls(Name::kPathmap).at(0).Text(1), c.entry);
    const Event create = fakes.Calls(Name::kSdocr01).at(0);
    EXPECT_EQ(create.Text(1), "SDOCA04 ");
    EXPECT_EQ(create.Text(2), c.entry);
    EXPECT_EQ(fakes.Calls(Name::kFerrmsg).at(0).Text(1), "SDOCA04 ");
    EXPECT_EQ(fakes.Calls(Name::kFerrmsg).at(0).Word(2), 0);
    EXPECT_EQ(fakes.Calls(Name::kFerrmsg).at(0).Word(3), 46);
  }
}

TEST_F(Extended, BlankPathWithByte122) {
  fakes.SetDefault(Name::kCatfile, Catalog("", "0140", "1024"));
  a.CommonAt(122, "1");
  fakes.Queue(Name::kFprobe, WriteArg(1, "35"));
  fakes.Queue(Name::kSdocr01, WriteArg(6, "09"));
  a.Run();
  const Event create = fakes.Calls(Name::kSdocr01).at(0);
  EXPECT_EQ(create.Text(3), std::string(44, ' '));
  EXPECT_EQ(create.Word(4), 0);
  EXPECT_EQ(create.Word(5), 0);
  EXPECT_EQ(a.StatusText(), "0000003");
}

// A record length that the caller's record cannot hold is never handed to the record manager.
TEST_F(Extended, RecordLengthThatDoesNotFitIsRefused) {
  const struct {
    const char* rl;
    const char* path;
  } cases[] = {{"0141", "\\p"}, {"9999", "\\p"}, {"01a0", "\\p"}, {" 140", "\\p"}, {"0000", "\\p"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rl);
    CancelMember(a.member);
    fakes.Clear();
    fakes.SetDefault(Name::kCatfile, Catalog(c.path, c.rl));
    a.Run();
    EXPECT_EQ(fakes.Sequence(),
              "clock load_library upper_case CATFILE upper_case PATHMAP ~PATHMAP FERRMSG ~FERRMSG "
              "clock AUDPREP AUDFILE");
    const Event report = fakes.Calls(Name::kFerrmsg).at(0);
    EXPECT_EQ(report.Text(1), "SDOCA04 ");
    EXPECT_EQ(report.Word(2), 0);
    EXPECT_EQ(report.Word(3), 22);
    EXPECT_EQ(a.StatusText(), "0000022");
    fakes.Clear();
    a.Run();
    EXPECT_EQ(fakes.Calls(Name::kCatfile).size(), 1u) << "looked up again";
  }
  // The widest that fits.
  CancelMember(a.member);
  fakes.Clear();
  fakes.SetDefault(Name::kCatfile, Catalog("\\p", "0140"));
  a.Run();
  EXPECT_EQ(fakes.Calls(Name::kFerrmsg).size(), 0u);
  EXPECT_EQ(Btrv(0).Word(4), 140);
}

TEST_F(Extended, LockedRecordIsWaitedOn) {
  OpenFirst();
  fakes.Queue(Name::kBtrv, BtrvStatus(84));
  fakes.Queue(Name::kBtrv, BtrvStatus(84));
  a.Set("00105", "0000", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV105 BTRV105 BTRV105 clock AUDPREP AUDFILE");
  EXPECT_EQ(a.StatusText(), "0000000");
}

TEST_F(Extended, ConflictReread) {
  OpenFirst();
  fakes.Queue(Name::kBtrv, BtrvStatus(80));
  fakes.Queue(Name::kBtrv, Position(7));
  fakes.Queue(Name::kBtrv, BtrvStatus(0));
  fakes.Queue(Name::kBtrv, Position(7));
  a.Set("00003", "0000", "000");
  a.Record("KEY");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV3 BTRV22 BTRV5 BTRV22 BTRV3 clock AUDPREP AUDFILE");
  const Event reread = Btrv(2);
  EXPECT_EQ(reread.count, 9);
  EXPECT_EQ(reread.Text(5), "KEY" + std::string(252, ' ')) << "the caller's record as key";
  EXPECT_NE(reread.pointers[3], a.record.data());
  EXPECT_EQ(reread.Word(4), 140);
  EXPECT_EQ(reread.Word(6), 0);
  for (std::size_t i : {1u, 3u}) {
    EXPECT_EQ(Btrv(i).Word(4), 4) << "private data length";
    EXPECT_NE(Btrv(i).pointers[4], Btrv(0).pointers[4]);
    EXPECT_NE(Btrv(i).pointers[1], Btrv(0).pointers[1]);
  }
  EXPECT_EQ(Btrv(4).in[3], Btrv(0).in[3]) << "the caller's record, unchanged";
  EXPECT_EQ(a.StatusText(), "0000000");
  EXPECT_EQ(fakes.Calls(Name::kFerrmsg).size(), 0u);
}

// A re-read that lands on another record (a key with duplicates) does not repeat the update.
TEST_F(Extended, ConflictRereadOnAnotherRecordIsReported) {
  const struct {
    Answer after;
    std::int16_t reread;
  } cases[] = {{Position(8), 0}, {Position(7), 4}};
  for (const auto& c : cases) {
    OpenFirst();
    fakes.Queue(Name::kBtrv, BtrvStatus(80));
    fakes.Queue(Name::kBtrv, Position(7));
    fakes.Queue(Name::kBtrv, BtrvStatus(c.reread));
    fakes.Queue(Name::kBtrv, c.after);
    a.Set("00003", "0000", "000");
    a.Run();
    EXPECT_EQ(fakes.Sequence(),
              "clock BTRV3 BTRV22 BTRV5 BTRV22 FERRMSG ~FERRMSG clock AUDPREP AUDFILE");
    const Event report = fakes.Calls(Name::kFerrmsg).at(0);
    EXPECT_EQ(report.Word(2), 3);
    EXPECT_EQ(report.Word(3), 80);
    EXPECT_EQ(a.StatusText(), "0000080");
  }
}

TEST_F(Extended, ConflictRereadsAreBounded) {
  OpenFirst();
  fakes.SetDefault(Name::kBtrv, [](void* const args[], int) {
    std::int16_t op;
    std::memcpy(&op, args[0], 2);
    const std::int16_t status = op == 3 ? 80 : 0;
    if (op == 22) std::memset(args[3], 1, 4);
    std::memcpy(args[1], &status, 2);
    return static_cast<int>(status);
  });
  a.Set("00003", "0000", "000");
  a.Run();
  const auto calls = fakes.Calls(Name::kBtrv);
  EXPECT_EQ(calls.size(), 11u + 10u * 3u);
  EXPECT_EQ(a.StatusText(), "0000080");
  EXPECT_EQ(fakes.Calls(Name::kFerrmsg).size(), 1u);
}

TEST_F(Extended, ConflictWithTheKeyBufferIsReported) {
  OpenFirst();
  fakes.Queue(Name::kBtrv, BtrvStatus(80));
  a.Set("00003", "0001", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV3 FERRMSG ~FERRMSG clock AUDPREP AUDFILE");
  EXPECT_EQ(a.StatusText(), "0000080");
  // Status 80 on an operation other than update is reported too.
  fakes.Clear();
  fakes.Queue(Name::kBtrv, BtrvStatus(80));
  a.Set("00004", "0000", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV4 FERRMSG ~FERRMSG clock AUDPREP AUDFILE");
}

// The open and close steps that the extended form shares with the standard one, in its own
// call form: no probe for "00r", status 12 returned as 3, a refused close reported by name.
TEST_F(Extended, OpenAndCloseStepsInTheNineArgumentForm) {
  a.Set("00005", "0000", "00r");
  fakes.Queue(Name::kBtrv, BtrvStatus(12));
  fakes.Queue(Name::kBtrv, BtrvStatus(3));
  a.Run();
  EXPECT_EQ(fakes.Sequence(),
            "clock load_library upper_case CATFILE upper_case PATHMAP ~PATHMAP BTRV0 BTRV5 clock "
            "AUDPREP AUDFILE");
  EXPECT_EQ(Btrv(0).count, 9);
  EXPECT_EQ(Btrv(0).Word(6), -2) << "the caller's open mode, restored after the lookup";
  EXPECT_EQ(Btrv(0).Text(5), kUpperPath + std::string(44 - kUpperPath.size(), ' '));
  EXPECT_EQ(a.StatusText(), "0000003");

  OpenFirst();
  fakes.Queue(Name::kBtrv, BtrvStatus(2));
  a.Set("00001", "0000", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV1 FERRMSG ~FERRMSG clock AUDPREP AUDFILE");
  EXPECT_EQ(Btrv(0).count, 9);
  EXPECT_EQ(Btrv(0).Text(5), kUpperPath + std::string(44 - kUpperPath.size(), ' '));
  const Event report = fakes.Calls(Name::kFerrmsg).at(0);
  EXPECT_EQ(report.Text(1), "SDOCA04 ");
  EXPECT_EQ(report.Word(2), 1);
  EXPECT_EQ(a.StatusText(), "0000002");
}

// Under the edition the missing-entry check names the "A" entry; it leaves the edition bytes
// blank, so the next lookup with the same common area asks for the plain entry.
TEST_F(Extended, MissUnderTheEditionThenThePlainEntry) {
  fakes.Queue(Name::kCatfile, Catalog("", "0000", "0000", "0000004"));
  a.CommonAt(250490, "QORN 2000");
  a.Run();
  EXPECT_EQ(fakes.Calls(Name::kPathchk).at(0).Text(1), "SDOCA04A");
  EXPECT_EQ(fakes.Calls(Name::kAudfile).at(0).Text(4), "0000004");
  fakes.Clear();
  a.Run();
  EXPECT_EQ(fakes.Calls(Name::kCatfile).at(0).Text(2).substr(0, 8), "SDOCA04 ");
  EXPECT_EQ(fakes.Calls(Name::kBtrv).size(), 2u) << "found: opened and served";
}

TEST_F(Extended, CancelClosesWithTheLastTrailingArguments) {
  a.CommonAt(2059, "WWTTTTTTTTTTTTTTT");
  OpenFirst();
  a.CommonAt(2059, "wwttttttttttttttt");
  a.Run();
  a.CommonAt(2059, "-----------------");
  fakes.Clear();
  CancelMember(a.member);
  EXPECT_EQ(fakes.Sequence(), "BTRV1");
  const Event close = Btrv(0);
  EXPECT_EQ(close.count, 9);
  EXPECT_EQ(close.Text(7), "ttttttttttttttt");
  EXPECT_EQ(close.Text(8), "ww");
  EXPECT_EQ(close.Text(5), kUpperPath + std::string(44 - kUpperPath.size(), ' '));
}

TEST_F(Extended, CatalogueFailureEndsTheRun) {
  fakes.SetDefault(Name::kCatfile, Catalog("", "0000", "0000", "0000002"));
  // FERRMSG answers 7 only when byte 2881 reads "S" during the call; end_run sees "N".
  fakes.SetDefault(Name::kFerrmsg, [](void* const args[], int) {
    return static_cast<std::uint8_t*>(args[0])[2881] == 'S' ? 7 : 3;
  });
  auto* common = a.common.data();
  fakes.SetDefault(Name::kEndRun, [common](void* const args[], int) {
    int code;
    std::memcpy(&code, args[0], sizeof code);
    _exit(common[2881] == 'N' ? code + 10 : 99);
    return 0;
  });
  EXPECT_EXIT(a.Run(), ::testing::ExitedWithCode(17), "");
}

// A report routine that answers 0 must not turn the fatal failure into a success.
TEST_F(Extended, CatalogueFailureNeverExitsWithZero) {
  fakes.SetDefault(Name::kCatfile, Catalog("", "0000", "0000", "0000030"));
  EXPECT_EXIT(a.Run(), ::testing::ExitedWithCode(1), "");
}

TEST_F(Extended, CatalogueFailureReport) {
  fakes.SetDefault(Name::kCatfile, Catalog("", "0000", "0000", "0000030"));
  fakes.SetDefault(Name::kEndRun, [](void* const[], int) {
    throw 1;  // leaves the module here so that the report can be inspected
    return 0;
  });
  EXPECT_THROW(a.Run(), int);
  const Event report = fakes.Calls(Name::kFerrmsg).at(0);
  EXPECT_EQ(report.Text(1), "CATFILE ");
  EXPECT_EQ(report.Word(2), 5);
  EXPECT_EQ(report.Word(3), 30);
  EXPECT_EQ(Common(report, 2881, 1), "S");
  EXPECT_EQ(a.CommonText(2881, 1), "N");
  EXPECT_EQ(fakes.Calls(Name::kAudfile).size(), 0u);
  EXPECT_EQ(fakes.Cancels(Name::kFerrmsg), 0);
  EXPECT_EQ(fakes.Calls(Name::kEndRun).size(), 0u) << "recorded only when it returns";
}

class Sdoca02 : public Extended {
 protected:
  Sdoca02() : Extended("SDOCA02") {}
};

TEST_F(Sdoca02, SevenArgumentCallsLockedReturnedConflictReported) {
  fakes.SetDefault(Name::kCatfile, Catalog("\\p", "0070", "1024"));
  fakes.Queue(Name::kBtrv, BtrvStatus(0));
  fakes.Queue(Name::kBtrv, BtrvStatus(84));
  a.Run();
  EXPECT_EQ(Btrv(0).count, 7);
  EXPECT_EQ(Btrv(1).count, 7);
  EXPECT_EQ(fakes.Calls(Name::kBtrv).size(), 2u);
  EXPECT_EQ(a.StatusText(), "0000084");
  fakes.Clear();
  fakes.Queue(Name::kBtrv, BtrvStatus(80));
  a.Set("00003", "0000", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV3 FERRMSG ~FERRMSG clock AUDPREP AUDFILE");
  EXPECT_EQ(a.StatusText(), "0000080");
}

class Sdoca09 : public Extended {
 protected:
  Sdoca09() : Extended("SDOCA09") {}
};

TEST_F(Sdoca09, TheRecordIsTheKeyOfEveryOperation) {
  fakes.SetDefault(Name::kCatfile, Catalog("\\p", "0485", "1024"));
  OpenFirst();
  fakes.Queue(Name::kBtrv, BtrvStatus(6));
  a.Set("00005", "0001", "000");
  a.Record("RECORD9");
  a.Run();
  EXPECT_EQ(Btrv(0).Text(5).substr(0, 8), "RECORD9 ") << "the record as key buffer";
  EXPECT_EQ(Btrv(0).Word(6), 1);
  EXPECT_EQ(fakes.Calls(Name::kFerrmsg).at(0).Word(3), 6);
  EXPECT_EQ(a.StatusText(), "0000006");
  // Update answered 80 with key number "0001": re-read all the same.
  fakes.Clear();
  fakes.Queue(Name::kBtrv, BtrvStatus(80));
  fakes.Queue(Name::kBtrv, Position(1));
  fakes.Queue(Name::kBtrv, BtrvStatus(0));
  fakes.Queue(Name::kBtrv, Position(1));
  a.Set("00003", "0001", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV3 BTRV22 BTRV5 BTRV22 BTRV3 clock AUDPREP AUDFILE");
}

TEST(KeyBuffer, EveryForm) {
  Fakes fakes;
  const struct {
    const char* member;
    const char* key_number;
    int buffer;  // 0 record, 1 key 1, 2 key 2
    std::int16_t word;
  } cases[] = {{"SDOCA19", "0001", 1, 1}, {"SDOCA19", "0002", 2, 2}, {"SDOCA19", "0003", 0, 3},
               {"SDOCA23", "0002", 2, 2}, {"SDOCA23", "0000", 0, 0}, {"SDOCA11", "0002", 0, 2},
               {"SDOCA10", "0001", 1, 1}, {"SDOCA10", "0000", 0, 0}, {"SDOCA09", "0001", 0, 1}};
  fakes.SetDefault(Name::kCatfile, Catalog("\\p", "0070", "1024"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.key_number);
    RequestBuffers a(*FindMember(c.member));
    fakes.Know(a.record.data(), a.record.size());
    CancelMember(a.member);
    a.Set("00005", c.key_number, "00r");
    fakes.Clear();
    a.Record("RECORD");
    a.Key1("KEYONE");
    a.Key2("KEYTWO");
    a.Run();
    const auto calls = fakes.Calls(Name::kBtrv);
    ASSERT_EQ(calls.size(), 2u);
    const char* want = c.buffer == 1 ? "KEYONE" : c.buffer == 2 ? "KEYTWO" : "RECORD";
    EXPECT_EQ(calls[1].Text(5).substr(0, 6), want);
    EXPECT_EQ(calls[1].Word(6), c.word);
    EXPECT_EQ(calls[1].pointers[3], a.record.data());
    CancelMember(a.member);
  }
}

}  // namespace
}  // namespace sdoc::access
