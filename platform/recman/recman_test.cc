// Operations and statuses of the record manager, one process.
#include "platform/recman/recman.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "platform/base/cat.h"
#include "platform/host/host.h"
#include "platform/recman/record_sum.h"
#include "platform/recman/test_support.h"

namespace sdoc::recman::testing {
namespace {

using Block = std::array<std::uint8_t, 128>;

// ---- create ------------------------------------------------------------------------------

struct CreateCase {
  const char* what;
  std::vector<std::uint8_t> buffer;
  int status;
};

std::vector<std::uint8_t> With(std::vector<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  return b;
}

TEST_F(RecmanTest, CreateValidatesTheBuffer) {
  const auto good = Layout71();
  std::vector<std::uint8_t> short_buffer(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> unsegmented_tail = CreationBuffer(71, 512, {{{1, 20, 19}}});
  std::vector<std::uint8_t> data_type = good;
  data_type[16 + 10] = 1;
  const std::vector<CreateCase> cases = {
      {"suite layout", good, 0},
      {"one key, flags 0 file", CreationBuffer(49, 1024, {{{1, 35, 2}}}, 0), 0},
      {"binary flag compares the same bytes", CreationBuffer(20, 512, {{{1, 4, 2 | 4}}}), 0},
      {"segmented key", CreationBuffer(65, 512, {{{1, 31, 2}}, {{32, 2, 19}, {22, 10, 3}}}), 0},
      {"buffer shorter than it claims", short_buffer, 22},
      {"segment continues past the buffer", unsegmented_tail, 22},
      {"fewer than 16 bytes", std::vector<std::uint8_t>(10, 0), 22},
      {"page size not a multiple of 512", With(good, 2, 1000), 24},
      {"page size too large", With(good, 2, 8192), 24},
      {"page size zero", With(good, 2, 0), 24},
      {"no keys", With(good, 4, 0), 26},
      {"too many keys", With(good, 4, 200), 26},
      {"key beyond the record", CreationBuffer(71, 512, {{{60, 20, 3}}}), 27},
      {"key position zero", CreationBuffer(71, 512, {{{0, 20, 3}}}), 27},
      {"record too short", CreationBuffer(3, 512, {{{1, 2, 3}}}), 28},
      {"record longer than the page", CreationBuffer(600, 512, {{{1, 2, 3}}}), 28},
      {"key length zero", CreationBuffer(71, 512, {{{1, 0, 3}}}), 29},
      {"key longer than 255", CreationBuffer(600, 1024, {{{1, 200, 19}, {201, 100, 3}}}), 29},
      {"descending key flag", CreationBuffer(71, 512, {{{1, 20, 3 | 64}}}), 0},
      {"null key flag", CreationBuffer(71, 512, {{{1, 20, 3 | 8}}}), 0},
      {"a type byte without the extended flag", data_type, 1},
      {"key-only file flag", CreationBuffer(71, 512, {{{1, 20, 3}}}, 16), 1},
      {"segments that disagree", CreationBuffer(71, 512, {{{1, 20, 19}, {21, 5, 2}}}), 1},
  };
  int n = 0;
  for (const CreateCase& c : cases) {
    const std::string name = Cat("F", n++) + ".DAT";
    EXPECT_EQ(Create(name, c.buffer), c.status) << c.what;
    EXPECT_EQ(Exists(name), c.status == 0) << c.what;
  }
}

TEST_F(RecmanTest, CreateReplacesOrRefusesAnExistingFile) {
  ASSERT_EQ(Create("\\D\\F.DAT", Layout71()), 0);
  EXPECT_TRUE(Exists("\\D\\F.DAT"));
  EXPECT_EQ(Create("\\d\\f.dat", Layout71(), -1), 59);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "\\D\\F.DAT"), 0);
  ASSERT_EQ(h.Insert(Record71("a", "b")), 0);
  // Open here: a replacement is refused; closed: it replaces, and the record is gone.
  EXPECT_EQ(Create("\\D\\F.DAT", Layout71(), 0), 85);
  ASSERT_EQ(Close(h.block), 0);
  EXPECT_EQ(Create("\\D\\F.DAT", Layout71(), 0), 0);
  ASSERT_EQ(Open(h.block, "\\D\\F.DAT"), 0);
  EXPECT_EQ(h.Get(12, 0), 9);
  EXPECT_EQ(Close(h.block), 0);
  EXPECT_EQ(Create("   ", Layout71()), 11);
  EXPECT_EQ(Create("\\..\\X.DAT", Layout71()), 11);
  EXPECT_EQ(Create("\\D\\F.DAT", Layout71(), 5), 6);
  if (OnServer()) return;
  // Nothing of the building is left beside.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(root_ / "D")) entries += !e.path().empty();
  EXPECT_EQ(entries, 1);
}

// ---- open and close ----------------------------------------------------------------------

TEST_F(RecmanTest, OpenStatuses) {
  ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  Block b{};
  if (!OnServer()) {
    {
      std::ofstream text(root_ / "TEXT.DAT");
      text << "this is not a data file, only some text that is long enough to look like a header"
              " of one hundred bytes or more, which it is not.";
    }
    std::ofstream(root_ / "EMPTY.DAT").close();
    EXPECT_EQ(Open(b, "TEXT.DAT"), 30);
    EXPECT_EQ(Open(b, "EMPTY.DAT"), 30);
  }
  EXPECT_EQ(Open(b, "MISSING.DAT"), 12);
  EXPECT_EQ(Open(b, "\\NO\\SUCH\\DIR.DAT"), 12);
  EXPECT_EQ(Open(b, "\\A\\..\\F.DAT"), 11);
  EXPECT_EQ(Open(b, ""), 11);
  EXPECT_EQ(Open(b, "F.DAT", 7), 6);
  EXPECT_EQ(Open(b, "F.DAT", INT16_MIN), 6);
  for (std::int16_t mode : {0, -1, -2, -3, -4}) {
    EXPECT_EQ(Open(b, "f.dat", mode), 0) << mode;
    EXPECT_EQ(Close(b), 0);
    EXPECT_EQ(Close(b), 3) << "stale after close";
  }
}

TEST_F(RecmanTest, EveryDurabilityChoiceStoresAndReads) {
  ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  for (const char* sync : {"normal", "full", "off", "something else"}) {
    sdoc::platform::SetEnvironment("SDOC_SYNC", sync);
    Handle71 h;
    ASSERT_EQ(Open(h.block, "F.DAT"), 0) << sync;
    ASSERT_EQ(h.Insert(Record71(sync, "x")), 0) << sync;
    ASSERT_EQ(Close(h.block), 0);
    ASSERT_EQ(Open(h.block, "F.DAT"), 0);
    EXPECT_EQ(h.Get(5, 0, sync), 0) << sync;
    ASSERT_EQ(Close(h.block), 0);
  }
  sdoc::platform::UnsetEnvironment("SDOC_SYNC");
}

TEST_F(RecmanTest, ExclusiveOpenKeepsOthersOut) {
  ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  Block a{}, b{};
  ASSERT_EQ(Open(a, "F.DAT", -4), 0);
  EXPECT_EQ(Open(b, "F.DAT"), 85);
  EXPECT_EQ(Open(b, "F.DAT", -4), 85);
  ASSERT_EQ(Close(a), 0);
  ASSERT_EQ(Open(a, "F.DAT"), 0);
  EXPECT_EQ(Open(b, "F.DAT", -4), 85);
  EXPECT_EQ(Open(b, "F.DAT", -2), 0);
  EXPECT_EQ(Close(b), 0);
  EXPECT_EQ(Close(a), 0);
}

TEST_F(RecmanTest, ReadOnlyRefusesWrites) {
  ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  Handle71 w, r;
  ASSERT_EQ(Open(w.block, "F.DAT"), 0);
  ASSERT_EQ(w.Insert(Record71("a", "b")), 0);
  ASSERT_EQ(Open(r.block, "F.DAT", -2), 0);
  EXPECT_EQ(r.Insert(Record71("c", "d")), 46);
  ASSERT_EQ(r.Get(5, 0, "a"), 0);
  EXPECT_EQ(r.Update(Record71("a", "x")), 46);
  EXPECT_EQ(r.Delete(), 46);
  Close(r.block);
  Close(w.block);
}

// ---- operations on records ---------------------------------------------------------------

class Records : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    ASSERT_EQ(Create("F.DAT", Layout71()), 0);
    ASSERT_EQ(Open(h_.block, "F.DAT"), 0);
  }
  void TearDown() override {
    Close(h_.block);
    RecmanTest::TearDown();
  }
  // Key 0 values of the whole file along key `k`, by get first/next.
  std::vector<std::string> Walk(std::int16_t k, bool backwards = false) {
    std::vector<std::string> out;
    for (int s = h_.Get(backwards ? 13 : 12, k); s == 0; s = h_.Get(backwards ? 7 : 6, k)) {
      out.push_back(h_.K0() + "/" + h_.Rest());
    }
    return out;
  }
  Handle71 h_;
};

TEST_F(Records, DuplicatesComeBackInTheOrderTheyGotTheirValue) {
  ASSERT_EQ(h_.Insert(Record71("B", "x", "1")), 0);
  ASSERT_EQ(h_.Insert(Record71("A", "x", "2")), 0);
  ASSERT_EQ(h_.Insert(Record71("B", "x", "3")), 0);
  ASSERT_EQ(h_.Insert(Record71("C", "x", "4")), 0);
  EXPECT_EQ(Walk(0), (std::vector<std::string>{"A/2", "B/1", "B/3", "C/4"}));
  EXPECT_EQ(Walk(0, true), (std::vector<std::string>{"C/4", "B/3", "B/1", "A/2"}));
  // An update that gives record 1 the value B again keeps its place; one that moves record 2
  // to B puts it after those that already hold B.
  ASSERT_EQ(h_.Get(5, 0, "B"), 0);
  ASSERT_EQ(h_.Rest(), "1");
  ASSERT_EQ(h_.Update(Record71("B", "y", "1")), 0);
  ASSERT_EQ(h_.Get(5, 0, "A"), 0);
  ASSERT_EQ(h_.Update(Record71("B", "x", "2")), 0);
  EXPECT_EQ(Walk(0), (std::vector<std::string>{"B/1", "B/3", "B/2", "C/4"}));
  // Key 1 orders by its own bytes and its own arrival order.
  EXPECT_EQ(Walk(1), (std::vector<std::string>{"B/2", "B/3", "C/4", "B/1"}));
}

TEST_F(Records, GetsByComparison) {
  for (const char* k : {"B", "D", "D", "F"}) ASSERT_EQ(h_.Insert(Record71(k, k)), 0);
  struct Case {
    std::int16_t op;
    const char* value;
    int status;
    const char* found;
  };
  const std::vector<Case> cases = {
      {5, "D", 0, "D"}, {5, "C", 4, ""},  {8, "B", 0, "D"},  {8, "F", 9, ""},  {9, "C", 0, "D"},
      {9, "D", 0, "D"}, {9, "G", 9, ""},  {10, "D", 0, "B"}, {10, "B", 9, ""}, {11, "E", 0, "D"},
      {11, "A", 9, ""}, {12, "", 0, "B"}, {13, "", 0, "F"},
  };
  for (const Case& c : cases) {
    h_.data.assign(71, '?');
    EXPECT_EQ(h_.Get(c.op, 0, c.value[0] ? c.value : " "), c.status) << c.op << " " << c.value;
    if (c.status == 0) {
      EXPECT_EQ(h_.K0(), c.found) << c.op << " " << c.value;
      EXPECT_EQ(h_.length, 71);
      EXPECT_EQ(std::string(h_.key.begin(), h_.key.begin() + 20), Padded(c.found, 20));
    }
  }
  // Get less or equal among duplicates lands on the last of them, so previous goes on below.
  ASSERT_EQ(h_.Get(11, 0, "D"), 0);
  ASSERT_EQ(h_.Get(7, 0), 0);
  EXPECT_EQ(h_.K0(), "D");
  ASSERT_EQ(h_.Get(7, 0), 0);
  EXPECT_EQ(h_.K0(), "B");
  EXPECT_EQ(h_.Get(7, 0), 9);
}

TEST_F(Records, NextAfterDeleteContinuesFromTheNeighbour) {
  for (const char* k : {"A", "B", "C", "D"}) ASSERT_EQ(h_.Insert(Record71(k, k)), 0);
  ASSERT_EQ(h_.Get(5, 0, "B"), 0);
  ASSERT_EQ(h_.Delete(), 0);
  EXPECT_EQ(h_.Delete(), 8);
  EXPECT_EQ(h_.Update(Record71("B", "B")), 8);
  ASSERT_EQ(h_.Get(6, 0), 0);
  EXPECT_EQ(h_.K0(), "C");
  ASSERT_EQ(h_.Get(5, 0, "C"), 0);
  ASSERT_EQ(h_.Delete(), 0);
  ASSERT_EQ(h_.Get(7, 0), 0);
  EXPECT_EQ(h_.K0(), "A");
  // Physical order too: step next after a delete goes on from where the record was.
  ASSERT_EQ(h_.Step(33), 0);
  EXPECT_EQ(h_.K0(), "A");
  ASSERT_EQ(h_.Delete(), 0);
  ASSERT_EQ(h_.Step(24), 0);
  EXPECT_EQ(h_.K0(), "D");
  EXPECT_EQ(h_.Step(24), 9);
}

TEST_F(Records, InsertAndUpdateSetCurrencyOnTheKeyGiven) {
  for (const char* k : {"A", "C", "E"}) ASSERT_EQ(h_.Insert(Record71(k, "m")), 0);
  ASSERT_EQ(h_.Insert(Record71("D", "z"), 1), 0);
  EXPECT_EQ(std::string(h_.key.begin(), h_.key.end()), Padded("z", 30));
  EXPECT_EQ(h_.Get(6, 0), 7);
  ASSERT_EQ(h_.Get(7, 1), 0);
  EXPECT_EQ(h_.K0(), "E");
  ASSERT_EQ(h_.Insert(Record71("B", "b")), 0);
  ASSERT_EQ(h_.Get(6, 0), 0);
  EXPECT_EQ(h_.K0(), "C");
  ASSERT_EQ(h_.Update(Record71("C", "c", "u")), 0);
  ASSERT_EQ(h_.Get(6, 0), 0);
  EXPECT_EQ(h_.K0(), "D");
  ASSERT_EQ(h_.Update(Record71("D", "a", "v"), 1), 0);
  ASSERT_EQ(h_.Get(6, 1), 0);
  EXPECT_EQ(h_.K0(), "B");
}

TEST_F(Records, StepsWalkPhysicalOrder) {
  for (const char* k : {"C", "A", "B"}) ASSERT_EQ(h_.Insert(Record71(k, k)), 0);
  std::vector<std::string> seen;
  // After the inserts the last one is the physical current record: nothing follows it.
  EXPECT_EQ(h_.Step(24), 9);
  for (int s = h_.Step(33); s == 0; s = h_.Step(24)) seen.push_back(h_.K0());
  EXPECT_EQ(seen, (std::vector<std::string>{"C", "A", "B"}));
  seen.clear();
  for (int s = h_.Step(34); s == 0; s = h_.Step(35)) seen.push_back(h_.K0());
  EXPECT_EQ(seen, (std::vector<std::string>{"B", "A", "C"}));
  Handle71 other;
  ASSERT_EQ(Open(other.block, "F.DAT"), 0);
  ASSERT_EQ(other.Step(35), 0);
  EXPECT_EQ(other.K0(), "B");
  Close(other.block);
}

TEST_F(Records, PositionAndDirect) {
  for (const char* k : {"A", "B", "C"}) ASSERT_EQ(h_.Insert(Record71(k, k)), 0);
  ASSERT_EQ(h_.Get(5, 0, "B"), 0);
  std::array<std::uint8_t, 4> pos{};
  std::uint16_t len = 4;
  ASSERT_EQ(Btrv(22, h_.block.data(), pos.data(), len, h_.key.data(), 0), 0);
  EXPECT_EQ(len, 4);
  std::uint8_t small[3];
  len = 3;
  EXPECT_EQ(Btrv(22, h_.block.data(), small, len, h_.key.data(), 0), 22);
  ASSERT_EQ(h_.Get(12, 0), 0);
  h_.data.assign(71, 0);
  std::memcpy(h_.data.data(), pos.data(), 4);
  h_.length = 71;
  ASSERT_EQ(Btrv(23, h_.block.data(), h_.data.data(), h_.length, h_.key.data(), 1), 0);
  EXPECT_EQ(h_.K0(), "B");
  EXPECT_EQ(std::string(h_.key.begin(), h_.key.end()), Padded("B", 30));
  ASSERT_EQ(h_.Get(6, 1), 0);
  EXPECT_EQ(h_.K0(), "C");
  h_.data.assign(71, 0);
  h_.data[0] = 0x77;
  h_.length = 71;
  EXPECT_EQ(Btrv(23, h_.block.data(), h_.data.data(), h_.length, h_.key.data(), 0), 43);
  Handle71 fresh;
  ASSERT_EQ(Open(fresh.block, "F.DAT"), 0);
  len = 4;
  EXPECT_EQ(Btrv(22, fresh.block.data(), pos.data(), len, fresh.key.data(), 0), 8);
  Close(fresh.block);
}

TEST_F(Records, KeyOnlyGetsReturnNoRecord) {
  ASSERT_EQ(h_.Insert(Record71("A", "a")), 0);
  ASSERT_EQ(h_.Insert(Record71("B", "b")), 0);
  h_.data.assign(71, '?');
  ASSERT_EQ(h_.Get(55, 0, "B"), 0);
  EXPECT_EQ(h_.data, std::vector<std::uint8_t>(71, '?'));
  EXPECT_EQ(h_.length, 0);
  EXPECT_EQ(h_.Update(Record71("B", "x")), 8);
  EXPECT_EQ(h_.Delete(), 8);
  ASSERT_EQ(h_.Get(62, 0), 0);
  EXPECT_EQ(std::string(h_.key.begin(), h_.key.begin() + 20), Padded("A", 20));
  ASSERT_EQ(h_.Get(56, 0), 0);
  EXPECT_EQ(std::string(h_.key.begin(), h_.key.begin() + 20), Padded("B", 20));
  EXPECT_EQ(h_.Get(155, 0, "A"), 1) << "no lock on a key-only get";
}

TEST_F(Records, StatReturnsTheFileAndKeys) {
  for (const char* k : {"A", "B", "C"}) ASSERT_EQ(h_.Insert(Record71(k, k)), 0);
  std::vector<std::uint8_t> buf(64, 0xEE);
  std::uint16_t len = 64;
  ASSERT_EQ(Btrv(15, h_.block.data(), buf.data(), len, h_.key.data(), 0), 0);
  EXPECT_EQ(len, 48);
  std::vector<std::uint8_t> expect = Layout71();
  expect[6] = 3;
  EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + 48), expect);
  len = 47;
  EXPECT_EQ(Btrv(15, h_.block.data(), buf.data(), len, h_.key.data(), 0), 22);
}

TEST_F(Records, StatusesOfRefusedRequests) {
  ASSERT_EQ(h_.Insert(Record71("A", "a")), 0);
  // Unique keys refuse a duplicate; a non-modifiable key refuses a change.
  ASSERT_EQ(Create("U.DAT", CreationBuffer(20, 512, {{{1, 4, 0}}, {{5, 4, 3}}})), 0);
  Block u{};
  ASSERT_EQ(Open(u, "U.DAT"), 0);
  std::vector<std::uint8_t> rec(20, 'x'), key(4, 0);
  std::uint16_t len = 20;
  ASSERT_EQ(Btrv(2, u.data(), rec.data(), len, key.data(), 0), 0);
  EXPECT_EQ(Btrv(2, u.data(), rec.data(), len, key.data(), 0), 5);
  rec[0] = 'y';
  EXPECT_EQ(Btrv(3, u.data(), rec.data(), len, key.data(), 0), 10);
  rec[0] = 'x';
  rec[6] = 'z';
  EXPECT_EQ(Btrv(3, u.data(), rec.data(), len, key.data(), 0), 0);
  Close(u);

  struct Case {
    const char* what;
    std::int16_t op, key_number;
    std::uint16_t length;
    int status;
  };
  const std::vector<Case> cases = {
      {"unknown operation", 99, 0, 71, 1},
      {"refused operation word", -1, 0, 71, 1},
      {"lock bias on stat", 315, 0, 71, 1},
      {"lock bias on insert", 102, 0, 71, 1},
      {"key number out of range", 5, 2, 71, 6},
      {"negative key number", 12, -3, 71, 6},
      {"refused key number on a get", 12, INT16_MIN, 71, 6},
      {"refused key number on insert", 2, INT16_MIN, 71, 6},
      {"refused key number on delete", 4, INT16_MIN, 71, 6},
      {"refused key number on unlock", 27, INT16_MIN, 71, 6},
      {"data buffer shorter than the record", 12, 0, 70, 22},
      {"insert shorter than the record", 2, 0, 70, 22},
      {"next with another key", 6, 1, 71, 7},
  };
  ASSERT_EQ(h_.Get(12, 0), 0);
  for (const Case& c : cases) {
    h_.length = c.length;
    EXPECT_EQ(Btrv(c.op, h_.block.data(), h_.data.data(), h_.length, h_.key.data(), c.key_number),
              c.status)
        << c.what;
  }
}

TEST_F(Records, TheCppInterfaceKeepsToTheWidths) {
  ASSERT_EQ(h_.Insert(Record71("A", "a")), 0);
  std::vector<std::uint8_t> data(80, 0xAB), key(40, 0xCD);
  Request r{.operation = 12,
            .position_block = PositionBlock(h_.block),
            .data = Bytes(data).first(70),
            .data_length = 70,
            .key = Bytes(key).first(19),
            .key_number = 0};
  EXPECT_EQ(Call(r), 21);
  r.key = Bytes(key).first(20);
  EXPECT_EQ(Call(r), 22);
  r.data = Bytes(data).first(71);
  ASSERT_EQ(Call(r), 0);
  EXPECT_EQ(r.data_length, 71);
  EXPECT_EQ(data[71], 0xAB);
  EXPECT_EQ(key[20], 0xCD);
  // An insert whose length claims more than the buffer holds.
  r.operation = 2;
  r.data_length = 72;
  EXPECT_EQ(Call(r), 22);
  // Empty spans, which may carry no pointer: an open or create of no path at all.
  for (std::int16_t op : {0, 14}) {
    Block none{};
    Request empty{.operation = op,
                  .position_block = PositionBlock(none),
                  .data = {},
                  .data_length = 0,
                  .key = {},
                  .key_number = 0};
    EXPECT_EQ(Call(empty), op == 0 ? 11 : 22) << op;
  }
}

TEST_F(Records, GarbagePositionBlocks) {
  ASSERT_EQ(h_.Insert(Record71("A", "a")), 0);
  Handle71 g;
  EXPECT_EQ(g.Get(12, 0), 3) << "zeroed";
  std::srand(7);
  for (int i = 0; i < 50; ++i) {
    for (auto& b : g.block) b = static_cast<std::uint8_t>(std::rand());
    EXPECT_EQ(g.Get(12, 0), 3);
    EXPECT_EQ(g.Step(24), 3);
  }
  // A real block with one byte changed.
  for (std::size_t i = 0; i < 32; ++i) {
    g.block = h_.block;
    g.block[i] ^= 0x01;
    EXPECT_EQ(g.Get(12, 0), 3) << i;
  }
  g.block = h_.block;
  EXPECT_EQ(g.Get(12, 0), 0) << "a copy names the same handle";
  Handle71 stale;
  ASSERT_EQ(Open(stale.block, "F.DAT"), 0);
  Block kept = stale.block;
  ASSERT_EQ(Close(stale.block), 0);
  ASSERT_EQ(Open(stale.block, "F.DAT"), 0);  // takes the same slot again
  std::swap(kept, stale.block);
  EXPECT_EQ(stale.Get(12, 0), 3);
  EXPECT_EQ(Close(kept), 0);
}

TEST_F(Records, ArgumentCountsAndNullPointers) {
  ASSERT_EQ(h_.Insert(Record71("A", "a")), 0);
  std::uint8_t status[2] = {0xEE, 0xEE};
  std::uint8_t op[2] = {12, 0};
  void* const five[5] = {op, status, nullptr, nullptr, nullptr};
  EXPECT_EQ(sdoc_btrv(five, 5), 1);
  EXPECT_EQ(Get16(status, 0), 1);
  EXPECT_EQ(sdoc_btrv(nullptr, 7), 1);
  std::uint16_t len = 71;
  std::uint8_t lw[2] = {71, 0}, kn[2] = {0, 0};
  void* const with_null[7] = {op, status, h_.block.data(), nullptr, lw, h_.key.data(), kn};
  EXPECT_EQ(sdoc_btrv(with_null, 7), 1);
  // Nine arguments: the trailing two are passed and ignored.
  std::uint8_t area[15] = {}, word[2] = {};
  std::uint8_t lw2[2] = {71, 0};
  void* const nine[9] = {op,   status, h_.block.data(), h_.data.data(), lw2, h_.key.data(), kn,
                         area, word};
  EXPECT_EQ(sdoc_btrv(nine, 9), 0);
  EXPECT_EQ(h_.K0(), "A");
  (void)len;
}

TEST_F(Records, ResetClosesTheFilesOfTheProcess) {
  std::uint8_t none[1] = {0};
  std::uint16_t len = 0;
  Block any{};
  EXPECT_EQ(Btrv(28, any.data(), none, len, none, 0), 0);
  EXPECT_EQ(h_.Get(12, 0), 3);
}

// Reset closes every file of the process, also those that other threads are using at that
// moment: their operations end first or answer 3, never touch a closed file.
TEST_F(RecmanTest, ResetWhileOtherThreadsWork) {
  ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  {
    Handle71 h;
    ASSERT_EQ(Open(h.block, "F.DAT"), 0);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(h.Insert(Record71(Cat("k", i), "v")), 0);
    ASSERT_EQ(Close(h.block), 0);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&, t] {
      while (!stop) {
        Handle71 h;
        if (Open(h.block, "F.DAT") != 0) continue;
        for (int s = h.Get(12, 0); s == 0; s = h.Get(6, 0)) {
          if (t == 0 && h.Update(Record71(h.K0(), "w")) != 0) break;
        }
        const int s = h.Step(33);
        if (s != 0 && s != 3) ++odd;
        (void)Close(h.block);
      }
    });
  }
  std::uint8_t none[1] = {0};
  for (int i = 0; i < 200; ++i) {
    std::uint16_t len = 0;
    Block any{};
    EXPECT_EQ(Btrv(28, any.data(), none, len, none, 0), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(odd, 0);
}

// ---- locks and conflicts between handles of one process ----------------------------------

// An open through a block that has a file open replaces its handle: the old handle is closed
// with its locks; a refused open leaves the block's handle as it was.
TEST_F(Records, AnOpenThroughABlockInUseClosesTheHandleItReplaces) {
  ASSERT_EQ(h_.Insert(Record71("A", "a")), 0);
  ASSERT_EQ(h_.Get(205, 0, "A"), 0);
  Handle71 other;
  ASSERT_EQ(Open(other.block, "F.DAT"), 0);
  ASSERT_EQ(other.Get(205, 0, "A"), 84);
  const Block before = h_.block;
  EXPECT_EQ(Open(h_.block, "MISSING.DAT"), 12);
  EXPECT_EQ(h_.block, before);
  EXPECT_EQ(other.Get(205, 0, "A"), 84) << "a refused open leaves the handle and its lock";
  ASSERT_EQ(Open(h_.block, "F.DAT"), 0);
  EXPECT_EQ(other.Get(205, 0, "A"), 0) << "the replaced handle's lock went with it";
  Handle71 old;
  old.block = before;
  EXPECT_EQ(old.Get(12, 0), 3) << "the replaced handle is closed";
  EXPECT_EQ(h_.Get(5, 0, "A"), 0);
  Close(other.block);
}

TEST_F(Records, LocksBetweenHandles) {
  for (const char* k : {"A", "B"}) ASSERT_EQ(h_.Insert(Record71(k, k)), 0);
  Handle71 o;
  ASSERT_EQ(Open(o.block, "F.DAT"), 0);
  ASSERT_EQ(h_.Get(5 + 200, 0, "A"), 0);  // single lock, no wait
  EXPECT_EQ(o.Get(5 + 200, 0, "A"), 84);
  EXPECT_EQ(o.Get(5 + 400, 0, "A"), 84);
  ASSERT_EQ(o.Get(5, 0, "A"), 0) << "plain reads are never blocked";
  EXPECT_EQ(o.Update(Record71("A", "x")), 84);
  EXPECT_EQ(o.Delete(), 84);
  ASSERT_EQ(o.Get(5 + 200, 0, "B"), 0);
  // A new single lock releases the previous one.
  ASSERT_EQ(h_.Get(5 + 200, 0, "B"), 84);
  ASSERT_EQ(o.Get(5 + 200, 0, "A"), 84);
  std::uint16_t len = 71;
  ASSERT_EQ(Btrv(27, h_.block.data(), h_.data.data(), len, h_.key.data(), 0), 0);
  ASSERT_EQ(o.Get(5 + 200, 0, "A"), 0);
  ASSERT_EQ(h_.Get(5 + 200, 0, "B"), 0);

  // Multiple locks accumulate and go by address or all at once.
  ASSERT_EQ(Btrv(27, o.block.data(), o.data.data(), len, o.key.data(), 0), 0);
  ASSERT_EQ(Btrv(27, h_.block.data(), h_.data.data(), len, h_.key.data(), 0), 0);
  ASSERT_EQ(h_.Get(5 + 400, 0, "A"), 0);
  std::array<std::uint8_t, 4> pos_a{};
  len = 4;
  ASSERT_EQ(Btrv(22, h_.block.data(), pos_a.data(), len, h_.key.data(), 0), 0);
  ASSERT_EQ(h_.Get(5 + 400, 0, "B"), 0);
  EXPECT_EQ(o.Get(5 + 200, 0, "A"), 84);
  EXPECT_EQ(o.Get(5 + 200, 0, "B"), 84);
  std::vector<std::uint8_t> d(pos_a.begin(), pos_a.end());
  len = 4;
  ASSERT_EQ(Btrv(27, h_.block.data(), d.data(), len, h_.key.data(), -1), 0);
  len = 4;
  EXPECT_EQ(Btrv(27, h_.block.data(), d.data(), len, h_.key.data(), -1), 81);
  EXPECT_EQ(o.Get(5 + 200, 0, "A"), 0);
  EXPECT_EQ(o.Get(5 + 200, 0, "B"), 84);
  len = 71;
  ASSERT_EQ(Btrv(27, h_.block.data(), h_.data.data(), len, h_.key.data(), -2), 0);
  EXPECT_EQ(o.Get(5 + 200, 0, "B"), 0);
  // Closing releases what a handle holds.
  ASSERT_EQ(Close(o.block), 0);
  EXPECT_EQ(h_.Get(5 + 200, 0, "B"), 0);
  // The holder itself may update its locked record; that releases the single lock.
  ASSERT_EQ(h_.Update(Record71("B", "b2")), 0);
  ASSERT_EQ(Open(o.block, "F.DAT"), 0);
  EXPECT_EQ(o.Get(5 + 200, 0, "B"), 0);
  Close(o.block);
}

// Next and previous read ahead; what another handle commits meanwhile must show at once.
TEST_F(Records, WalksSeeWhatOthersCommitMeanwhile) {
  for (const char* k : {"A", "B", "C", "D", "E", "F"}) ASSERT_EQ(h_.Insert(Record71(k, k)), 0);
  Handle71 o;
  ASSERT_EQ(Open(o.block, "F.DAT"), 0);
  ASSERT_EQ(h_.Get(12, 0), 0);
  ASSERT_EQ(h_.Get(6, 0), 0);  // B: the walk has read ahead by now
  ASSERT_EQ(o.Get(5, 0, "D"), 0);
  ASSERT_EQ(o.Delete(), 0);
  ASSERT_EQ(o.Get(5, 0, "C"), 0);
  ASSERT_EQ(o.Update(Record71("C", "changed")), 0);
  ASSERT_EQ(o.Insert(Record71("CC", "new")), 0);
  ASSERT_EQ(h_.Get(6, 0), 0);
  EXPECT_EQ(h_.K0(), "C");
  EXPECT_EQ(h_.K1(), "changed");
  ASSERT_EQ(h_.Get(6, 0), 0);
  EXPECT_EQ(h_.K0(), "CC");
  ASSERT_EQ(h_.Get(6, 0), 0);
  EXPECT_EQ(h_.K0(), "E");
  // Physical order too.
  ASSERT_EQ(h_.Step(33), 0);
  ASSERT_EQ(h_.Step(24), 0);
  EXPECT_EQ(h_.K0(), "B");
  ASSERT_EQ(o.Get(5, 0, "C"), 0);
  ASSERT_EQ(o.Delete(), 0);
  ASSERT_EQ(h_.Step(24), 0);
  EXPECT_EQ(h_.K0(), "E");
  // And the walker's own writes.
  ASSERT_EQ(h_.Update(Record71("E", "mine")), 0);
  ASSERT_EQ(h_.Get(7, 0), 0);
  EXPECT_EQ(h_.K0(), "CC");
  Close(o.block);
}

TEST_F(Records, AWaitBetweenThreadsEndsWhenTheOtherHandleUnlocks) {
  ASSERT_EQ(h_.Insert(Record71("A", "a")), 0);
  ASSERT_EQ(h_.Get(5 + 200, 0, "A"), 0);
  std::atomic<bool> unlocked{false};
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    unlocked = true;
    std::uint16_t len = 71;
    std::vector<std::uint8_t> d(71), k(30);
    (void)Btrv(27, h_.block.data(), d.data(), len, k.data(), 0);
  });
  Handle71 o;
  ASSERT_EQ(Open(o.block, "F.DAT"), 0);
  EXPECT_EQ(o.Get(5 + 100, 0, "A"), 0);  // waits for the holder
  EXPECT_TRUE(unlocked);
  holder.join();
  Close(o.block);
}

TEST_F(Records, ConflictWhenAnotherHandleChangedTheRecord) {
  ASSERT_EQ(h_.Insert(Record71("A", "a")), 0);
  Handle71 o;
  ASSERT_EQ(Open(o.block, "F.DAT"), 0);
  ASSERT_EQ(h_.Get(5, 0, "A"), 0);
  ASSERT_EQ(o.Get(5, 0, "A"), 0);
  ASSERT_EQ(o.Update(Record71("A", "o")), 0);
  EXPECT_EQ(h_.Update(Record71("A", "h")), 80);
  EXPECT_EQ(h_.Delete(), 80);
  ASSERT_EQ(h_.Get(5, 0, "A"), 0);
  EXPECT_EQ(h_.K1(), "o");
  ASSERT_EQ(h_.Update(Record71("A", "h")), 0);
  EXPECT_EQ(o.Delete(), 80);
  Close(o.block);
}

// ---- currency and locks under other handles' writes --------------------------------------

// A record read with a lock is the record as it stands: no other handle can change it before
// the holder's update, so that update never answers 80. Two threads race for one record.
TEST_F(Records, ALockedReadIsNeverStale) {
  ASSERT_EQ(h_.Insert(Record71("A", "0")), 0);
  std::atomic<int> conflicts{0};
  auto bump = [&](Handle71& h) {
    for (int i = 0; i < 400; ++i) {
      const int s = h.Get(5 + 200, 0, "A");
      if (s == 84) continue;
      if (s != 0) {
        ++conflicts;
        return;
      }
      const int n = std::stoi(h.K1()) + 1;
      if (h.Update(Record71("A", std::to_string(n))) == 80) ++conflicts;
    }
  };
  Handle71 o;
  ASSERT_EQ(Open(o.block, "F.DAT"), 0);
  std::thread other([&] { bump(o); });
  bump(h_);
  other.join();
  EXPECT_EQ(conflicts, 0);
  Close(o.block);
}

// A walk read ahead while another thread keeps committing: the records that nobody touches
// come back each once and in order, along the key and physically.
TEST_F(Records, WalksStayExactWhileAnotherThreadCommits) {
  for (int i = 0; i < 40; ++i) ASSERT_EQ(h_.Insert(Record71(Cat("s", 100 + i), "static")), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::atomic<bool> no_writer{false};
  std::thread writer([&] {
    Handle71 w;
    if (Open(w.block, "F.DAT") != 0) {
      no_writer = true;
      return;
    }
    for (int i = 0; !stop; ++i) {
      const std::string k = Cat("s", 100 + i % 40) + "x";
      if (w.Insert(Record71(k, "moving")) == 0 && w.Get(5, 0, k) == 0) (void)w.Delete();
      commits += 2;
    }
    Close(w.block);
  });
  // The walks begin once the writer is under way, or they may all be over before it starts.
  while (commits == 0 && !no_writer) std::this_thread::yield();
  for (int round = 0; round < 30; ++round) {
    std::vector<std::string> seen;
    for (int s = h_.Get(12, 0); s == 0; s = h_.Get(6, 0)) {
      if (h_.K1() == "static") seen.push_back(h_.K0());
    }
    ASSERT_EQ(seen.size(), 40u) << round;
    for (int i = 0; i < 40; ++i) ASSERT_EQ(seen[i], Cat("s", 100 + i)) << round;
    // Along key 1 all of them hold one value, in the order in which they got it.
    std::vector<std::string> along_value;
    for (int s = h_.Get(12, 1); s == 0; s = h_.Get(6, 1)) {
      if (h_.K1() == "static") along_value.push_back(h_.K0());
    }
    ASSERT_EQ(along_value, seen) << round;
    int steps = 0;
    for (int s = h_.Step(33); s == 0; s = h_.Step(24)) steps += h_.K1() == "static";
    ASSERT_EQ(steps, 40) << round;
  }
  stop = true;
  writer.join();
  EXPECT_FALSE(no_writer);
}

// The checksums are CRC-32C (the published check values), the same from the processor's
// instruction as a byte at a time, at every length and alignment.
TEST(RecordSums, AreCrc32cOnEveryMachine) {
  const std::string digits = "123456789";
  EXPECT_EQ(Crc32c(0, ConstBytes(reinterpret_cast<const std::uint8_t*>(digits.data()), 9)),
            0xE3069283u);
  const std::vector<std::uint8_t> zeros(32, 0), ones(32, 0xFF);
  EXPECT_EQ(Crc32c(0, zeros), 0x8A9136AAu);
  EXPECT_EQ(Crc32c(0, ones), 0x62A8AB43u);
  std::mt19937 random(5);
  std::vector<std::uint8_t> bytes(300);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  for (std::size_t from = 0; from < 8; ++from) {
    for (std::size_t n = 0; n + from <= bytes.size(); n += 7) {
      const ConstBytes part(bytes.data() + from, n);
      ASSERT_EQ(Crc32c(n, part), Crc32cBytewise(n, part)) << from << " " << n;
    }
  }
}

// A record whose bytes were changed behind the record manager's back (by another program, or
// damage that the store itself cannot see) answers 2 on every read that reaches it, on every
// backend: the checksum beside it no longer matches.
TEST_F(RecmanTest, ARecordAlteredBehindTheRecordManagersBackAnswers2) {
  ASSERT_EQ(Create("F.DAT", Layout71()), 0);
  {
    Handle71 h;
    ASSERT_EQ(Open(h.block, "F.DAT"), 0);
    for (const char* k : {"A", "B", "C"}) ASSERT_EQ(h.Insert(Record71(k, k, "rest")), 0);
    ASSERT_EQ(Close(h.block), 0);
  }
  // Byte 61 of record B (outside its keys) becomes 'X'.
  const std::string b_key = Padded("B", 20);
  if (!OnServer()) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root_ / "F.DAT").string().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "UPDATE records SET data = substr(data, 1, 60) || X'58' || "
                                 "substr(data, 62) WHERE k0 = ?1",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(st, 1, b_key.data(), static_cast<int>(b_key.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
  } else {
#ifdef SDOC_WITH_POSTGRESQL
    PGconn* c = PQconnectdb(server_root_.c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK);
    PGresult* t = PQexec(c, "SELECT tbl FROM sdoc_files");
    ASSERT_EQ(PQntuples(t), 1);
    const std::string sql = std::string("UPDATE \"") + PQgetvalue(t, 0, 0) +
                            "\" SET data = overlay(data placing '\\x58'::bytea from 61 for 1)"
                            " WHERE k0 = convert_to(rpad('B', 20), 'SQL_ASCII')";
    PQclear(t);
    PGresult* u = PQexec(c, sql.c_str());
    EXPECT_STREQ(PQcmdTuples(u), "1") << PQerrorMessage(c);
    PQclear(u);
    PQfinish(c);
#endif
  }
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  EXPECT_EQ(h.Get(5, 0, "A"), 0);
  EXPECT_EQ(h.Get(5, 0, "B"), 2);
  EXPECT_EQ(h.Get(5, 1, "B"), 2);
  EXPECT_EQ(h.Get(5, 0, "C"), 0);
  ASSERT_EQ(h.Step(33), 0);
  EXPECT_EQ(h.Step(24), 2) << "the step reaches B";
  Close(h.block);
}

}  // namespace
}  // namespace sdoc::recman::testing
