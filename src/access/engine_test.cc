// The request path, the audit record and open/create/close of the standard form, against the
// recording fakes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "access/members.h"
#include "interface/common_area.h"
#include "recording_fakes.h"
#include "request_buffers.h"

namespace sdoc::access {
namespace {

using fakes::BtrvStatus;
using fakes::Event;
using fakes::Fakes;
using fakes::Name;
using fakes::RequestBuffers;
using fakes::WriteArg;

const std::string kPath01 = "\\QORN\\SISTEMAS\\SDOCA01.DAT                  ";

class RoutineTest : public ::testing::Test {
 protected:
  explicit RoutineTest(const char* name = "SDOCA01") : a(*FindMember(name)) {}
  void SetUp() override {
    CancelMember(a.member);
    fakes.Clear();
    fakes.Know(a.record.data(), a.record.size());
    if (!a.key1.empty()) fakes.Know(a.key1.data(), a.key1.size());
    if (!a.key2.empty()) fakes.Know(a.key2.data(), a.key2.size());
  }
  Event Btrv(std::size_t i) const { return fakes.Calls(Name::kBtrv).at(i); }
  // Opens the file with a first request and forgets its calls.
  void OpenFirst() {
    a.Run();
    fakes.Clear();
    a.Set("00005", "0000", "000");
  }

  Fakes fakes;
  RequestBuffers a;
};

TEST_F(RoutineTest, FirstRequestWithTheFilePresent) {
  a.Set("00005", "0001", "000");
  a.Key1("NAME");
  const int rc = a.Run();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(fakes.Sequence(), "clock FPROBE BTRV0 BTRV5 clock AUDPREP AUDFILE");
  const Event probe = fakes.Calls(Name::kFprobe).at(0);
  EXPECT_EQ(probe.Text(0), kPath01);
  const Event open = Btrv(0);
  EXPECT_EQ(open.count, 7);
  EXPECT_EQ(open.pointers[3], a.record.data());
  EXPECT_EQ(open.Word(4), 81);
  EXPECT_EQ(open.Text(5), kPath01);
  EXPECT_EQ(open.Word(6), 0);
  const Event get = Btrv(1);
  EXPECT_EQ(get.pointers[2], open.pointers[2]) << "one position block";
  EXPECT_EQ(get.pointers[3], a.record.data());
  EXPECT_EQ(get.Text(5).substr(0, 50), "NAME" + std::string(46, ' ')) << "key 1 argument";
  EXPECT_EQ(get.Word(6), 1);
  EXPECT_EQ(get.Word(4), 81);
  EXPECT_EQ(a.StatusText(), "0000000");
  EXPECT_EQ(a.OperationText(), "00002");
  EXPECT_EQ(a.KeyNumberText(), "0000");
  EXPECT_EQ(a.OpenModeText(), "000");
  // The file stays open: the next request goes straight to the record manager.
  fakes.Clear();
  a.Set("00006", "0000", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV6 clock AUDPREP AUDFILE");
}

TEST_F(RoutineTest, MissingFileIsCreatedThenOpened) {
  fakes.Queue(Name::kFprobe, WriteArg(1, "35"));
  a.Set("00002", "0000", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock FPROBE SDOCR01 ~SDOCR01 BTRV0 BTRV2 clock AUDPREP AUDFILE");
  const Event create = fakes.Calls(Name::kSdocr01).at(0);
  EXPECT_EQ(create.pointers[0], a.common.data());
  EXPECT_EQ(create.Text(1), "SDOCA01 ");
  EXPECT_EQ(create.Text(2), "SDOCA01 ");
  EXPECT_EQ(create.Text(3), kPath01);
  EXPECT_EQ(create.Word(4), 81);
  EXPECT_EQ(create.Word(5), 512);
}

// A failed creation ends the request with "0000003": never a success it was not.
TEST_F(RoutineTest, RefusedCreationEndsTheRequestWithStatus3) {
  fakes.Queue(Name::kFprobe, WriteArg(1, "35"));
  fakes.Queue(Name::kSdocr01, WriteArg(6, "09"));
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock FPROBE SDOCR01 clock AUDPREP AUDFILE");
  EXPECT_EQ(a.StatusText(), "0000003");
  EXPECT_EQ(fakes.Calls(Name::kAudfile).at(0).Text(4), "0000003");
}

TEST_F(RoutineTest, NonZeroOpenModeSkipsTheProbe) {
  a.Set("00005", "0000", "00r");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV0 BTRV5 clock AUDPREP AUDFILE");
  EXPECT_EQ(Btrv(0).Word(6), -2);
  EXPECT_EQ(Btrv(1).Word(6), 0);
  EXPECT_EQ(a.OpenModeText(), "000");
}

TEST_F(RoutineTest, NegativeZeroOpenModeProbes) {
  a.Set("00005", "0000", "00p");
  a.Run();
  EXPECT_EQ(fakes.Calls(Name::kFprobe).size(), 1u);
}

TEST_F(RoutineTest, FileNotFoundLeavesItClosedAndReturns3) {
  fakes.Queue(Name::kBtrv, BtrvStatus(12));
  fakes.Queue(Name::kBtrv, BtrvStatus(3));
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock FPROBE BTRV0 BTRV5 clock AUDPREP AUDFILE");
  EXPECT_EQ(a.StatusText(), "0000003");
  fakes.Clear();
  a.Set("00005", "0000", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock FPROBE BTRV0 BTRV5 clock AUDPREP AUDFILE")
      << "still closed: the next request opens again";
}

TEST_F(RoutineTest, StatusClasses) {
  const struct {
    std::int16_t status;
    bool reported;
  } cases[] = {{0, false}, {3, false}, {4, false}, {5, false}, {9, false}, {84, false},
               {2, true},  {6, true},  {8, true},  {22, true}, {80, true}};
  OpenFirst();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fakes.Clear();
    fakes.Queue(Name::kBtrv, BtrvStatus(c.status));
    a.Set("00007", "0000", "000");
    a.Run();
    char want[8];
    std::snprintf(want, sizeof want, "%07d", c.status);
    EXPECT_EQ(a.StatusText(), want);
    if (c.reported) {
      EXPECT_EQ(fakes.Sequence(), "clock BTRV7 FERRMSG ~FERRMSG clock AUDPREP AUDFILE");
      const Event report = fakes.Calls(Name::kFerrmsg).at(0);
      EXPECT_EQ(report.pointers[0], a.common.data());
      EXPECT_EQ(report.Text(1), "SDOCA01 ");
      EXPECT_EQ(report.Word(2), 7);
      EXPECT_EQ(report.Word(3), c.status);
    } else {
      EXPECT_EQ(fakes.Sequence(), "clock BTRV7 clock AUDPREP AUDFILE");
    }
  }
}

// A refused Open is reported once, under the Open's number 0 whatever the caller asked for;
// the caller's operation is not performed and its status argument keeps what it held.
TEST_F(RoutineTest, RefusedOpenIsReportedUnderOperation0AndLeavesTheStatus) {
  for (const char* operation : {"00002", "00005", "00000"}) {
    SCOPED_TRACE(operation);
    SetUp();
    fakes.Queue(Name::kBtrv, BtrvStatus(46));
    a.Set(operation, "0000", "000");
    a.status = {'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    a.Run();
    EXPECT_EQ(fakes.Sequence(), "clock FPROBE BTRV0 FERRMSG ~FERRMSG clock AUDPREP AUDFILE");
    ASSERT_EQ(fakes.Calls(Name::kFerrmsg).size(), 1u);
    const Event report = fakes.Calls(Name::kFerrmsg).at(0);
    EXPECT_EQ(report.Text(1), "SDOCA01 ");
    EXPECT_EQ(report.Word(2), 0);
    EXPECT_EQ(report.Word(3), 46);
    EXPECT_EQ(a.StatusText(), "xxxxxxx");
    EXPECT_EQ(fakes.Calls(Name::kAudfile).at(0).Text(4), "xxxxxxx");
  }
}

TEST_F(RoutineTest, CloseOpenAndClosed) {
  OpenFirst();
  a.Set("00001", "0000", "000");
  a.status = {'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV1 clock AUDPREP AUDFILE");
  const Event close = Btrv(0);
  EXPECT_EQ(close.Text(5), kPath01);
  EXPECT_EQ(close.pointers[3], a.record.data());
  EXPECT_EQ(a.StatusText(), "xxxxxxx") << "a successful close leaves the status alone";
  fakes.Clear();
  a.Set("00001", "0000", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock clock AUDPREP AUDFILE");
  EXPECT_EQ(a.StatusText(), "xxxxxxx");
  // A read after the close opens again, probing again.
  fakes.Clear();
  a.Set("00005", "0000", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock FPROBE BTRV0 BTRV5 clock AUDPREP AUDFILE");
}

TEST_F(RoutineTest, FailedCloseIsReportedReturnedAndStillCloses) {
  OpenFirst();
  a.Run();  // leaves the key number word at 0 ...
  fakes.Clear();
  fakes.Queue(Name::kBtrv, BtrvStatus(2));
  a.Set("00001", "0007", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV1 FERRMSG ~FERRMSG clock AUDPREP AUDFILE");
  EXPECT_EQ(Btrv(0).Word(6), 0) << "the key number as the last call left it";
  EXPECT_EQ(fakes.Calls(Name::kFerrmsg).at(0).Word(2), 1);
  EXPECT_EQ(a.StatusText(), "0000002");
  fakes.Clear();
  a.Set("00005", "0000", "000");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock FPROBE BTRV0 BTRV5 clock AUDPREP AUDFILE");
}

// A cancel of an open routine closes its file first, quietly: no handle or lock outlives it.
TEST_F(RoutineTest, CancelClosesTheOpenFile) {
  OpenFirst();
  fakes.Queue(Name::kBtrv, BtrvStatus(2));
  CancelMember(a.member);
  EXPECT_EQ(fakes.Sequence(), "BTRV1");
  EXPECT_EQ(Btrv(0).Text(5), kPath01);
  fakes.Clear();
  CancelMember(a.member);
  EXPECT_EQ(fakes.Sequence(), "") << "closed: nothing to close";
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock FPROBE BTRV0 BTRV5 clock AUDPREP AUDFILE");
}

TEST_F(RoutineTest, KeyBufferChoice) {
  OpenFirst();
  const struct {
    const char* key_number;
    std::int16_t word;
    bool key1;
  } cases[] = {{"0001", 1, true}, {"0000", 0, false}, {"0002", 2, false}, {"1000", 1000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_number);
    fakes.Clear();
    a.Set("00005", c.key_number, "000");
    a.Record("RECORD");
    a.Key1("KEYONE");
    a.Run();
    const Event get = Btrv(0);
    EXPECT_EQ(get.Text(5).substr(0, 6), c.key1 ? "KEYONE" : "RECORD");
    EXPECT_EQ(get.Word(6), c.word);
  }
}

// Arguments that are not numbers never become a valid operation or key number.
TEST_F(RoutineTest, NonDigitArgumentsBecomeRefusedValues) {
  OpenFirst();
  const struct {
    const char* operation;
    const char* key_number;
    std::int16_t op_word, key_word;
  } cases[] = {{"0000x", "0000", -1, 0},     {"99999", "0000", -1, 0},
               {"32767", "0000", 32767, 0},  {" 0005", "0000", -1, 0},
               {"00005", "00a1", 5, -32768}, {"00005", "-001", 5, -32768}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    fakes.Clear();
    a.Set(c.operation, c.key_number, "000");
    a.Run();
    EXPECT_EQ(Btrv(0).Word(0), c.op_word);
    EXPECT_EQ(Btrv(0).Word(6), c.key_word);
  }
  // An open mode that is not a signed number: no probe, the Open gets the refused value.
  CancelMember(a.member);
  fakes.Clear();
  fakes.Queue(Name::kBtrv, BtrvStatus(6));
  a.Set("00005", "0000", "0x0");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV0 FERRMSG ~FERRMSG clock AUDPREP AUDFILE");
  EXPECT_EQ(Btrv(0).Word(6), -32768);
  EXPECT_EQ(fakes.Calls(Name::kFerrmsg).at(0).Word(2), 0);
  EXPECT_EQ(fakes.Calls(Name::kFerrmsg).at(0).Word(3), 6);
}

TEST_F(RoutineTest, OpenOnAnOpenFileIsPassedOn) {
  OpenFirst();
  a.Set("00000", "0001", "000");
  a.Key1("\\QORN\\KEY1.DAT");
  a.Run();
  EXPECT_EQ(fakes.Sequence(), "clock BTRV0 clock AUDPREP AUDFILE");
  EXPECT_EQ(Btrv(0).Text(5), "\\QORN\\KEY1.DAT" + std::string(30, ' '));
  // With the record as key buffer the record manager reads its path from the record, which
  // is wider than a path, not from the record's 10-byte key.
  fakes.Clear();
  a.Set("00000", "0000", "000");
  a.Record("\\QORN\\OTHER.DAT");
  a.Run();
  EXPECT_EQ(Btrv(0).Text(5), "\\QORN\\OTHER.DAT" + std::string(29, ' '));
}

TEST_F(RoutineTest, AuditFileGetsTheCallersFieldsAndDecidesTheReturn) {
  fakes.Queue(Name::kAudfile, [](void* const args[], int) {
    std::memcpy(args[4], "0000099", 7);
    return 42;
  });
  a.Set("00005", "0001", "000");
  EXPECT_EQ(a.Run(), 42);
  EXPECT_EQ(a.StatusText(), "0000099");
  const Event file = fakes.Calls(Name::kAudfile).at(0);
  EXPECT_EQ(file.count, 7);
  EXPECT_EQ(file.pointers[0], a.common.data());
  EXPECT_EQ(file.pointers[1], a.operation.data());
  EXPECT_EQ(file.pointers[4], a.status.data());
  EXPECT_EQ(file.pointers[5], a.key_number.data());
  EXPECT_EQ(file.pointers[6], a.open_mode.data());
  EXPECT_EQ(file.Text(1), "00002");
  EXPECT_EQ(file.Text(4), "0000000");
  EXPECT_EQ(file.Text(5), "0000");
  EXPECT_EQ(file.Text(6), "000");
  const Event prep = fakes.Calls(Name::kAudprep).at(0);
  EXPECT_EQ(prep.pointers[1], file.pointers[2]) << "one audit record";
}

// Fills every CommonArea field that the audit record copies with its own bytes.
void FillAuditSources(RequestBuffers& a) {
  a.CommonAt(250459, "ABCDEFGHIJKLMNOPQR");
  a.CommonAt(165, "c165c165");
  a.CommonAt(181, "c181c181");
  a.CommonAt(24, "c024");
  a.CommonAt(122, "Z");
  for (int i = 0; i < 100; ++i) a.common[378 + i] = static_cast<std::uint8_t>('0' + i % 43);
  a.CommonAt(477, "!");
  a.CommonAt(478, "~~~~");  // past the copied 100 bytes: must not appear
}

TEST_F(RoutineTest, AuditRecordByteByByte) {
  FillAuditSources(a);
  std::string c378;
  for (int i = 0; i < 99; ++i) c378 += static_cast<char>('0' + i % 43);
  c378 += '!';
  const std::string head = std::string("ABCDEFGHIJKLMNOPQR") + "c165c165" + "2026122212000000";
  const std::string tail_common = c378 + std::string(100, ' ') + "c024";
  const struct {
    const char* operation;
    const char* identification;
    const char* counts;
  } cases[] = {
      {"00002", "Sdoca01             ", "000000100000000000000"},
      {"00003", "Sdoca01             ", "000000000000010000000"},
      {"00004", "Sdoca01             ", "000000000000000000001"},
      {"00005", "Sdoca01             ", "000000000000000000000"},
      {"00006", "                    ", "000000000000000000000"},
      {"00106", "Sdoca01             ", "000000000000000000000"},
      {"00001", "Sdoca01             ", "000000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    CancelMember(a.member);
    fakes.Clear();
    fakes.ResetClock();  // readings 12000000 and 12000001
    a.Set(c.operation, "0000", "000");
    a.Run();
    const std::string want = head + "2026122212000001" + tail_common + c.identification +
                             "c181c181" + "000000000" + "    " + c.counts + "Z";
    ASSERT_EQ(want.size(), 325u);
    const Event prep = fakes.Calls(Name::kAudprep).at(0);
    EXPECT_EQ(prep.Text(1), want);
    EXPECT_EQ(fakes.Calls(Name::kAudfile).at(0).Text(2), want);
  }
}

TEST_F(RoutineTest, AuditRecordBeforeTheEndReadsZeroEndStamp) {
  // The end reading goes straight into the record's end fields, which read zero until then.
  a.Run();
  const Event clock_end = fakes.Calls(Name::kClock).at(1);
  const Event prep = fakes.Calls(Name::kAudprep).at(0);
  EXPECT_EQ(clock_end.pointers[0], static_cast<const std::uint8_t*>(prep.pointers[1]) + 42);
  EXPECT_EQ(clock_end.Text(0), "00000000");
  EXPECT_EQ(clock_end.Text(1), "00000000");
  EXPECT_EQ(fakes.Calls(Name::kClock).size(), 2u) << "one reading per stamp";
}

TEST_F(RoutineTest, StandardFormLeavesTheCommonAreaAlone) {
  FillAuditSources(a);
  const auto before = a.common;
  fakes.Queue(Name::kFprobe, WriteArg(1, "35"));
  a.Run();
  a.Set("00001", "0000", "000");
  a.Run();
  EXPECT_TRUE(before == a.common);
}

TEST_F(RoutineTest, WrongWidthsAreRefusedUntouched) {
  a.record.pop_back();
  EXPECT_EQ(a.Run(), -1);
  EXPECT_TRUE(fakes.events().empty());
  EXPECT_EQ(a.OperationText(), "00005");
}

}  // namespace
}  // namespace sdoc::access
