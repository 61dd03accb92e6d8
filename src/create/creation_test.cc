#include "create/creation.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "create/file_definitions.h"
#include "interface/common_area.h"
#include "outside/audit_record.h"
#include "recording_fakes.h"

namespace sdoc::create {
namespace {

using fakes::BtrvStatus;
using fakes::Fakes;
using fakes::Name;

std::string Hex(const std::vector<std::uint8_t>& v) {
  std::string s;
  char b[3];
  for (std::uint8_t c : v) {
    std::snprintf(b, sizeof b, "%02x", c);
    s += b;
  }
  return s;
}

// The caller's seven arguments.
struct Creation {
  std::vector<std::uint8_t> common = std::vector<std::uint8_t>(kCommonAreaSize, ' ');
  std::array<std::uint8_t, 8> creation_name{};
  std::array<std::uint8_t, 8> file_name{};
  std::array<std::uint8_t, 44> path{};
  std::array<std::uint8_t, 2> record_length{};
  std::array<std::uint8_t, 2> page_size{};
  std::array<std::uint8_t, 2> result{'?', '?'};

  Creation(std::string_view name, std::int16_t rl, std::int16_t ps) {
    WriteText(creation_name, "CALLER  ");
    WriteText(file_name, name);
    WriteText(path, "\\portal\\FILE.Dat");
    WriteWord(record_length, rl);
    WriteWord(page_size, ps);
  }
  int Run() {
    return RunCreation({common, creation_name, file_name, path, record_length, page_size, result});
  }
  std::string Result() const { return std::string(result.begin(), result.end()); }
};

class CreationTest : public ::testing::Test {
 protected:
  void SetUp() override { CancelCreation(); }
  Fakes fakes;
};

// Every file the routine knows: the creation buffer byte for byte and its data length.
TEST_F(CreationTest, CreationBuffersOfAllFiles) {
  const struct {
    const char* name;
    std::int16_t rl, ps;
    int length;
    const char* hex;
  } cases[] = {
      {"SDOCA01 ", 81, 512, 48,
       "5100000202000000000020000000000001000a000300000000000000000000000b0032000300000000000000000"
       "00000"},
      {"SDOCA02 ", 70, 1024, 64,
       "4600000402000000000020000000000001004600030000000000000000000000240023001300000000000000000"
       "0000001002300030000000000000000000000"},
      {"SDOCA03 ", 140, 4096, 64,
       "8c00001002000000000020000000000001004600030000000000000000000000240023001300000000000000000"
       "0000001002300030000000000000000000000"},
      {"SDOCA04 ", 140, 4096, 64,
       "8c00001002000000000020000000000001004600030000000000000000000000240023001300000000000000000"
       "0000001002300030000000000000000000000"},
      {"SDOCA05 ", 140, 4096, 64,
       "8c00001002000000000020000000000001004600030000000000000000000000240023001300000000000000000"
       "0000001002300030000000000000000000000"},
      {"SDOCA06 ", 140, 4096, 64,
       "8c00001002000000000020000000000001004600030000000000000000000000240023001300000000000000000"
       "0000001002300030000000000000000000000"},
      {"SDOCA07 ", 140, 4096, 64,
       "8c00001002000000000020000000000001004600030000000000000000000000240023001300000000000000000"
       "0000001002300030000000000000000000000"},
      {"SDOCA08 ", 140, 4096, 64,
       "8c00001002000000000020000000000001004600030000000000000000000000240023001300000000000000000"
       "0000001002300030000000000000000000000"},
      {"SDOCA09 ", 485, 1024, 32,
       "e501000401000000000000000000000001002300020000000000000000000000"},
      {"SDOCA10 ", 140, 4096, 64,
       "8c00001002000000000020000000000001004600030000000000000000000000240023001300000000000000000"
       "0000001002300030000000000000000000000"},
      {"SDOCA11 ", 71, 512, 48,
       "470000020200000000002000000000000100140003000000000000000000000015001e000300000000000000000"
       "00000"},
      {"SDOCA12 ", 51, 512, 64,
       "3300000202000000000020000000000001001e000300000000000000000000000b0014001300000000000000000"
       "0000001000a00030000000000000000000000"},
      {"SDOCA13 ", 71, 512, 48,
       "470000020200000000002000000000000100140003000000000000000000000015001e000300000000000000000"
       "00000"},
      {"SDOCA14 ", 71, 512, 48,
       "470000020200000000002000000000000100140003000000000000000000000015001e000300000000000000000"
       "00000"},
      {"SDOCA15 ", 71, 512, 48,
       "470000020200000000002000000000000100140003000000000000000000000015001e000300000000000000000"
       "00000"},
      {"SDOCA16 ", 71, 512, 48,
       "470000020200000000002000000000000100140003000000000000000000000015001e000300000000000000000"
       "00000"},
      {"SDOCA17 ", 171, 1024, 48,
       "ab00000402000000000020000000000001000f00020000000000000000000000330064000300000000000000000"
       "00000"},
      {"SDOCA18 ", 760, 2048, 48,
       "f80200080200000000002000000000000100150002000000000000000000000016002c000300000000000000000"
       "00000"},
      {"SDOCA19 ", 65, 512, 80,
       "4100000203000000000020000000000001001f0002000000000000000000000016000a000300000000000000000"
       "000002000020013000000000000000000000016000a00030000000000000000000000"},
      {"SDOCA20 ", 60, 1024, 64,
       "3c00000402000000000020000000000001002900020000000000000000000000200014001300000000000000000"
       "0000016000a00030000000000000000000000"},
      {"SDOCA21 ", 49, 1024, 48,
       "310000040200000000002000000000000100040002000000000000000000000005001e000300000000000000000"
       "00000"},
      {"SDOCA22 ", 69, 1024, 48,
       "450000040200000000000000000000000100040002000000000000000000000005001e000300000000000000000"
       "00000"},
  };
  ASSERT_EQ(std::size(cases), FileDefinitions().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.Clear();
    Creation call(c.name, c.rl, c.ps);
    call.Run();
    const auto creates = fakes.Calls(Name::kBtrv);
    ASSERT_EQ(creates.size(), 1u);
    const auto& create = creates[0];
    EXPECT_EQ(create.count, 9);
    EXPECT_EQ(create.Word(0), 14);
    EXPECT_EQ(create.Word(4), c.length);
    EXPECT_EQ(Hex(create.in[3]), c.hex);
    EXPECT_EQ(call.Result(), "00");
  }
}

TEST_F(CreationTest, CreateCallKeepsAnExistingFileAndPassesTheTrailingArea) {
  Creation call("SDOCA01 ", 81, 512);
  fakes.Know(call.path.data(), 44);
  call.Run();
  const auto create = fakes.Calls(Name::kBtrv).at(0);
  EXPECT_EQ(create.Word(6), -1) << "never replaces a file that is there";
  EXPECT_EQ(create.Text(5), std::string(call.path.begin(), call.path.end()));
  EXPECT_EQ(create.pointers[7], call.common.data() + 2061);
  EXPECT_EQ(create.pointers[8], call.common.data() + 2059);
  EXPECT_EQ(fakes.Sequence(), "clock BTRV14 clock AUDPREP AUDFILE");
}

TEST_F(CreationTest, FileThatExistsIsNoFailure) {
  fakes.Queue(Name::kBtrv, BtrvStatus(59));
  Creation call("SDOCA11 ", 71, 512);
  call.Run();
  EXPECT_EQ(call.Result(), "00");
  EXPECT_EQ(fakes.Calls(Name::kFerrmsg).size(), 0u);
}

TEST_F(CreationTest, RefusalIsReportedOnceAndAnswers09) {
  fakes.Queue(Name::kBtrv, BtrvStatus(24));
  Creation call("SDOCA01 ", 81, 512);
  call.Run();
  EXPECT_EQ(call.Result(), "09");
  EXPECT_EQ(fakes.Sequence(), "clock BTRV14 FERRMSG ~FERRMSG clock AUDPREP AUDFILE");
  const auto report = fakes.Calls(Name::kFerrmsg).at(0);
  EXPECT_EQ(report.pointers[0], call.common.data());
  EXPECT_EQ(report.Text(1), "SDOCA01 ");
  EXPECT_EQ(report.Word(2), 14);
  EXPECT_EQ(report.Word(3), 24);
}

TEST_F(CreationTest, UnknownNamesCreateNothing) {
  for (const char* name : {"SDOCA23 ", "sdoca01 ", "SDOCA04A", "SDOCA01x", "        "}) {
    SCOPED_TRACE(name);
    fakes.Clear();
    Creation call(name, 81, 512);
    call.Run();
    EXPECT_EQ(call.Result(), "00");
    EXPECT_EQ(fakes.Sequence(), "clock clock AUDPREP AUDFILE");
  }
}

TEST_F(CreationTest, AuditRecordAndAuditFields) {
  fakes.Queue(Name::kBtrv, BtrvStatus(2));
  fakes.Queue(Name::kAudfile, fakes::Return(7));
  Creation first("SDOCA01 ", 81, 512);
  EXPECT_EQ(first.Run(), 7) << "the return value is AUDFILE's";
  Creation second("SDOCA01 ", 81, 512);
  WriteText(second.creation_name, "OTHER   ");
  EXPECT_EQ(second.Run(), 0);
  const auto files = fakes.Calls(Name::kAudfile);
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) {
    EXPECT_EQ(f.Text(1), "00002");
    EXPECT_EQ(f.Text(2).substr(262, 20), "Sdocr01             ");
    EXPECT_EQ(f.Text(2).substr(303, 21), "000000000000000000000");
    EXPECT_EQ(f.Text(4), "0000000");
    EXPECT_EQ(f.Text(5), "0000");
    EXPECT_EQ(f.Text(6), "000");
  }
  const auto creates = fakes.Calls(Name::kBtrv);
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].in[3], creates[1].in[3]);
  EXPECT_EQ(second.Result(), "00");
}

TEST_F(CreationTest, ABufferCarriesNothingOfThePreviousFile) {
  Creation wide("SDOCA19 ", 65, 512);
  wide.Run();
  Creation narrow("SDOCA09 ", 485, 1024);
  narrow.Run();
  const auto creates = fakes.Calls(Name::kBtrv);
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(Hex(creates[1].in[3]),
            "e501000401000000000000000000000001002300020000000000000000000000");
}

TEST_F(CreationTest, RegistryFormRefusesWrongArgumentLists) {
  Creation call("SDOCA01 ", 81, 512);
  void* args[] = {call.common.data(),
                  call.creation_name.data(),
                  call.file_name.data(),
                  call.path.data(),
                  call.record_length.data(),
                  call.page_size.data(),
                  nullptr};
  EXPECT_EQ(CreationRoutine(args, 7), -1);
  EXPECT_EQ(CreationRoutine(args, 6), -1);
  EXPECT_EQ(CreationRoutine(nullptr, 7), -1);
  EXPECT_TRUE(fakes.events().empty());
}

}  // namespace
}  // namespace sdoc::create
