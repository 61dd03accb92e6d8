// What the typed calls answer when nothing is bound, and what they never hand over.
#include "outside/routines.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "interface/common_area.h"
#include "recording_fakes.h"

namespace sdoc::outside {
namespace {

template <std::size_t N>
std::string Str(const std::array<std::uint8_t, N>& a) {
  return std::string(a.begin(), a.end());
}

struct BtrvBuffers {
  std::array<std::uint8_t, 2> op{}, status{}, length{}, key_number{};
  std::array<std::uint8_t, 128> position{};
  std::array<std::uint8_t, 10> data{};
  std::array<std::uint8_t, 44> key{};
  BtrvArgs Args() { return {op, status, position, data, length, key, key_number}; }
};

TEST(MissingRoutines, AnswerWithoutACrash) {
  std::vector<std::uint8_t> common(kCommonAreaSize, ' ');
  BtrvBuffers b;
  WriteWord(b.length, 10);
  EXPECT_EQ(Btrv(b.Args()), kStatusManagerInactive);
  EXPECT_EQ(ReadWord(b.status), 20);

  std::array<std::uint8_t, 8> name{};
  EXPECT_EQ(Ferrmsg(common, name, b.op, b.status), 0);

  std::array<std::uint8_t, 44> path{};
  std::array<std::uint8_t, 2> result{'0', '0'};
  Fprobe(path, result);
  EXPECT_EQ(Str(result), "35");

  std::array<std::uint8_t, 325> audit{};
  std::array<std::uint8_t, 60> key{};
  std::array<std::uint8_t, 5> op{'0', '0', '0', '0', '2'};
  std::array<std::uint8_t, 7> status{'0', '0', '0', '0', '0', '0', '0'};
  std::array<std::uint8_t, 4> kn{};
  std::array<std::uint8_t, 3> om{};
  Audprep(common, audit);
  EXPECT_EQ(Audfile(common, op, audit, key, status, kn, om), -1);

  std::array<std::uint8_t, 174> entry{};
  Catfile(common, op, entry, status, kn, om);
  EXPECT_EQ(Str(status), "0000004") << "as a catalogue without the entry";

  EXPECT_EQ(LoadLibrary("corelibs-01.dll"), 0);

  std::array<std::uint8_t, 8> field{'a', 'b'};
  std::array<std::uint8_t, 2> length{};
  WriteWord(length, 2);
  std::array<std::uint8_t, 1> outcome{'0'};
  UpperCase(field, length, outcome);
  EXPECT_EQ(outcome[0], '1');
  EXPECT_EQ(field[0], 'a');

  std::array<std::uint8_t, 8> date{}, time{};
  Clock(date, time);
  EXPECT_EQ(Str(date), "00000000");
  EXPECT_EQ(Str(time), "00000000");

  std::array<std::uint8_t, 2> rl{}, ps{};
  result = {'0', '0'};
  EXPECT_EQ(Sdocr01(common, name, name, path, rl, ps, result), -1);
  EXPECT_EQ(Str(result), "09");
}

TEST(MissingRoutines, EndRunEndsTheProcessItself) {
  EXPECT_EXIT(EndRun(3), ::testing::ExitedWithCode(3), "end_run");
}

TEST(Btrv, NeverHandsOverADataLengthAboveTheBuffer) {
  fakes::Fakes fakes;
  BtrvBuffers b;
  for (std::int16_t length : {11, -1, 4096}) {
    WriteWord(b.length, length);
    EXPECT_EQ(Btrv(b.Args()), kStatusDataBufferShort) << length;
  }
  WriteWord(b.length, 10);
  EXPECT_EQ(Btrv(b.Args()), 0);
  std::array<std::uint8_t, 15> text{};
  std::array<std::uint8_t, 2> word{};
  EXPECT_EQ(Btrv(b.Args(), text, word), 0);
  ASSERT_EQ(fakes.Calls(fakes::Name::kBtrv).size(), 2u);
  EXPECT_EQ(fakes.Calls(fakes::Name::kBtrv)[0].count, 7);
  EXPECT_EQ(fakes.Calls(fakes::Name::kBtrv)[1].count, 9);
  EXPECT_EQ(fakes.Calls(fakes::Name::kBtrv)[1].pointers[7], text.data());
}

// The record manager takes a key's width from the file: whatever the operation, it gets a key
// buffer as wide as the longest key, holding the caller's bytes padded with spaces (an Open or
// Create reads its path from it), and what it writes there comes back within the caller's
// width only. The sanitizer build checks that nothing past the caller's buffer is touched.
TEST(Btrv, KeyBufferIsALoanAsWideAsAnyKey) {
  fakes::Fakes fakes;
  std::string seen;  // the key buffer as the record manager found it
  fakes.SetDefault(fakes::Name::kBtrv, [&](void* const args[], int) {
    seen.assign(static_cast<const char*>(args[5]), kKeyLoanWidth);
    std::memset(args[5], 'W', kKeyLoanWidth);  // a key as wide as a key can be
    std::memset(args[1], 0, 2);
    return 0;
  });
  for (std::int16_t op : {0, 14, 100, 514, 5, 12, 55, 2}) {
    SCOPED_TRACE(op);
    BtrvBuffers b;
    WriteWord(b.op, op);
    WriteWord(b.length, 10);
    // The caller's 10-byte key buffer, followed by bytes that are not the caller's.
    std::array<std::uint8_t, 64> memory{};
    memory.fill('#');
    std::memcpy(memory.data(), "KEY1KEY1KE", 10);
    const Bytes key(memory.data(), 10);
    const BtrvArgs a{b.op, b.status, b.position, b.data, b.length, key, b.key_number};
    EXPECT_EQ(Btrv(a), 0);
    EXPECT_EQ(seen, "KEY1KEY1KE" + std::string(kKeyLoanWidth - 10, ' '));
    EXPECT_EQ(std::string(memory.begin(), memory.begin() + 12), "WWWWWWWWWW##");
  }
}

// The record as key buffer: the bytes the record manager placed as data (its returned data
// length) stay the record's; the key it returns goes only where no data went.
TEST(Btrv, RecordAsKeyBufferKeepsTheDataPlacedInIt) {
  fakes::Fakes fakes;
  int placed = 0;
  fakes.SetDefault(fakes::Name::kBtrv, [&](void* const args[], int) {
    std::memset(args[3], 'D', static_cast<std::size_t>(placed));
    WriteWord(Word(static_cast<std::uint8_t*>(args[4]), 2), static_cast<std::int16_t>(placed));
    std::memset(args[5], 'K', 8);  // a key 8 bytes wide, taken from elsewhere in the record
    std::memset(args[1], 0, 2);
    return 0;
  });
  const struct {
    int placed;
    const char* record;
  } cases[] = {{10, "DDDDDDDDDD"}, {0, "KKKKKKKKrr"}, {4, "DDDDKKKKrr"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.placed);
    placed = c.placed;
    BtrvBuffers b;
    WriteWord(b.op, 5);
    WriteWord(b.length, 10);
    b.data.fill('r');
    const BtrvArgs a{b.op, b.status, b.position, b.data, b.length, b.data, b.key_number};
    EXPECT_EQ(Btrv(a), 0);
    EXPECT_EQ(Str(b.data), c.record);
  }
}

TEST(UpperCase, NeverPastTheField) {
  fakes::Fakes fakes;
  std::array<std::uint8_t, 8> field{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  std::array<std::uint8_t, 2> length{};
  std::array<std::uint8_t, 1> outcome{};
  WriteWord(length, 9);
  UpperCase(field, length, outcome);
  EXPECT_EQ(outcome[0], '1');
  EXPECT_TRUE(fakes.events().empty());
  WriteWord(length, 8);
  UpperCase(field, length, outcome);
  EXPECT_EQ(outcome[0], '0');
  EXPECT_EQ(Str(field), "ABCDEFGH");
}

}  // namespace
}  // namespace sdoc::outside
