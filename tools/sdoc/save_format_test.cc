#include "save_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/host.h"

namespace sdoc::tool {
namespace {

using Record = std::vector<std::uint8_t>;

// A scratch file of this test's own, opened for writing and reading, or null after a failure
// that says why. Named by the test and the process, never shared with a test that may run
// beside it (std::tmpfile is not used: on Windows it makes its file in the drive's root,
// where a fresh Wine prefix may not let it).
std::FILE* Scratch() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "sdoc_save_" + std::string(info->test_suite_name()) + "_" + info->name() +
                     "_" + std::to_string(platform::ProcessId());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::filesystem::path path = std::filesystem::path(testing::TempDir()) / name;
#if defined(_WIN32)
  // "D": removed when it is closed (an open file cannot be removed there).
  std::FILE* f = std::fopen(path.string().c_str(), "w+bD");
#else
  std::FILE* f = std::fopen(path.string().c_str(), "w+b");
#endif
  if (f == nullptr) {
    ADD_FAILURE() << "cannot make the test's scratch file " << path << ": "
                  << std::strerror(errno);
    return nullptr;
  }
#if !defined(_WIN32)
  std::filesystem::remove(path);  // gone once closed
#endif
  return f;
}

// A stream over `bytes`, closed by the caller; null (and a failure) when it cannot be made.
std::FILE* Over(const std::string& bytes) {
  std::FILE* f = Scratch();
  if (f == nullptr) return nullptr;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::rewind(f);
  return f;
}

std::string Saved(const std::vector<Record>& records) {
  std::FILE* f = Scratch();
  if (f == nullptr) return {};
  for (const Record& r : records) EXPECT_TRUE(WriteSavedRecord(f, r));
  EXPECT_TRUE(WriteSaveEnd(f));
  std::string out(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

TEST(SaveFormat, WritesLengthCommaBytesCrLfAndEndMark) {
  EXPECT_EQ(Saved({{'a', 'b'}, {}}), std::string("2,ab\r\n0,\r\n\x1a"));
}

TEST(SaveFormat, RoundTripKeepsEveryByte) {
  // The bytes that a line-oriented reader would trip over, inside records and at their ends.
  const std::vector<Record> records = {
      {0x00, 0x0D, 0x0A, 0x1A, 'x'},           {0x1A}, {'\r', '\n'}, Record(81, 0xFF),
      {'1', '2', ',', '\r', '\n', 0x1A, 0x00},
  };
  std::FILE* f = Over(Saved(records));
  ASSERT_NE(f, nullptr);
  SaveReader reader(f);
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(reader.Next(), SaveReader::Outcome::kRecord) << reader.error();
    EXPECT_EQ(reader.record(), records[i]);
    EXPECT_EQ(reader.record_number(), i + 1);
  }
  EXPECT_EQ(reader.Next(), SaveReader::Outcome::kEnd);
  EXPECT_EQ(reader.Next(), SaveReader::Outcome::kEnd);
  std::fclose(f);
}

TEST(SaveFormat, LineEndsAfterTheEndMarkAreTolerated) {
  std::FILE* f = Over(std::string("1,a\r\n\x1a\r\n"));
  ASSERT_NE(f, nullptr);
  SaveReader reader(f);
  EXPECT_EQ(reader.Next(), SaveReader::Outcome::kRecord);
  EXPECT_EQ(reader.Next(), SaveReader::Outcome::kEnd);
  std::fclose(f);
}

struct MalformedCase {
  std::string name;
  std::string bytes;
  std::uint64_t good_records;  // read before the fault
  std::uint64_t fault_record;
  std::uint64_t error_offset;
  std::string words;  // part of the message
};

// Names the case in test listings (the default would print the object's raw bytes).
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class SaveFormatMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(SaveFormatMalformed, StopsWithRecordNumberAndOffset) {
  const MalformedCase& c = GetParam();
  std::FILE* f = Over(c.bytes);
  ASSERT_NE(f, nullptr);
  SaveReader reader(f);
  std::uint64_t good = 0;
  SaveReader::Outcome outcome;
  while ((outcome = reader.Next()) == SaveReader::Outcome::kRecord) ++good;
  ASSERT_EQ(outcome, SaveReader::Outcome::kMalformed);
  EXPECT_EQ(good, c.good_records);
  EXPECT_EQ(reader.record_number(), c.fault_record);
  EXPECT_EQ(reader.error_offset(), c.error_offset);
  EXPECT_NE(reader.error().find(c.words), std::string::npos) << reader.error();
  // Once malformed, it stays so.
  EXPECT_EQ(reader.Next(), SaveReader::Outcome::kMalformed);
  std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveFormatMalformed,
    testing::Values(MalformedCase{"NoEndMark", "1,a\r\n", 1, 2, 5, "without the end mark"},
                    MalformedCase{"Empty", "", 0, 1, 0, "without the end mark"},
                    MalformedCase{"NoLength", "1,a\r\n,b\r\n\x1a", 1, 2, 5, "record length"},
                    MalformedCase{"NoComma", "1,a\r\n1;b\r\n\x1a", 1, 2, 6, "comma"},
                    MalformedCase{"LengthTooShort", "2,abc\r\n\x1a", 0, 1, 4, "CR LF"},
                    MalformedCase{"LfOnly", "1,a\n\x1a", 0, 1, 3, "CR LF"},
                    MalformedCase{"CutShort", "1,a\r\n9,abc", 1, 2, 10, "cut short"},
                    MalformedCase{"HugeLength", "99999999,a", 0, 1, 0, "larger than"},
                    MalformedCase{"GarbageAfterEnd",
                                  "1,a\r\n\x1a"
                                  "x",
                                  1, 1, 6, "after the end mark"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace sdoc::tool
