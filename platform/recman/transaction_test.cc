// Transactions of the record manager: a randomized comparison with a model over three files
// (begin, insert, update, delete, reads along every key and physically, end, abort), with a
// child process that checks at random moments that others see only what ended; and the
// statuses, locks and currency around begin, end and abort.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

#include "platform/base/cat.h"
#include "platform/recman/test_support.h"

namespace sdoc::recman::testing {
namespace {

constexpr std::size_t kLen = 16;
// key 0: unique, bytes 2 then 1; key 1: duplicates, byte 3; key 2: duplicates, bytes 4 then 3.
const std::vector<std::vector<std::pair<int, int>>> kKeys = {
    {{2, 1}, {1, 1}}, {{3, 1}}, {{4, 1}, {3, 1}}};
const std::vector<bool> kDuplicates = {false, true, true};
constexpr int kFiles = 3;

std::string KeyOf(const std::string& rec, std::size_t k) {
  std::string out;
  for (auto [pos, len] : kKeys[k]) out += rec.substr(pos - 1, len);
  return out;
}

std::vector<std::uint8_t> Layout() {
  std::vector<KeyLayout> keys;
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    KeyLayout layout;
    for (std::size_t s = 0; s < kKeys[k].size(); ++s) {
      const bool more = s + 1 < kKeys[k].size();
      layout.push_back(
          {static_cast<std::uint16_t>(kKeys[k][s].first),
           static_cast<std::uint16_t>(kKeys[k][s].second),
           static_cast<std::uint16_t>(2 | (kDuplicates[k] ? 1 : 0) | (more ? 16 : 0))});
    }
    keys.push_back(layout);
  }
  return CreationBuffer(kLen, 512, keys);
}

std::string FileName(int f) { return Cat("T", f) + ".DAT"; }

struct ModelRecord {
  std::string data;
  std::vector<std::int64_t> seqs;
};
using FileModel = std::map<int, ModelRecord>;  // by id, which orders them physically too

// The ids along key k (or physically: k = -1).
std::vector<int> Along(const FileModel& m, int k) {
  std::vector<std::tuple<std::string, std::int64_t, int>> v;
  for (const auto& [id, r] : m) {
    if (k < 0) {
      v.emplace_back("", 0, id);
    } else {
      const auto kk = static_cast<std::size_t>(k);
      v.emplace_back(KeyOf(r.data, kk), r.seqs[kk], id);
    }
  }
  std::sort(v.begin(), v.end());
  std::vector<int> ids;
  for (const auto& t : v) ids.push_back(std::get<2>(t));
  return ids;
}

int Call(std::int16_t op, std::array<std::uint8_t, 128>& block, std::vector<std::uint8_t>& data,
         std::vector<std::uint8_t>& key, std::int16_t key_number) {
  std::uint16_t len = static_cast<std::uint16_t>(data.size());
  return Btrv(op, block.data(), data.data(), len, key.data(), key_number);
}

int Id(const std::vector<std::uint8_t>& data) {
  return std::stoi(std::string(reinterpret_cast<const char*>(data.data()) + 8, 8));
}

// Every record of the file as the handle reads it: along key k forward (first, then next), or
// backward (last, then previous), or physically (k = -1, step first, then step next).
std::vector<int> Scan(std::array<std::uint8_t, 128>& block, int k, bool backward, int& status) {
  std::vector<std::uint8_t> data(kLen), key(8);
  std::vector<int> ids;
  const auto kn = static_cast<std::int16_t>(std::max(k, 0));
  std::int16_t first = k < 0 ? 33 : (backward ? 13 : 12);
  std::int16_t next = k < 0 ? 24 : (backward ? 7 : 6);
  int s = Call(first, block, data, key, kn);
  while (s == 0) {
    ids.push_back(Id(data));
    s = Call(next, block, data, key, kn);
  }
  status = s;
  if (backward) std::reverse(ids.begin(), ids.end());
  return ids;
}

// Everything a process that is not in the transaction sees in the three files, read by a child
// of fork through handles of its own, as "id:record;" per file, one line each.
std::string SeenByAnotherProcess() {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    InChild() = true;
    ::close(fds[0]);
    std::string out;
    for (int f = 0; f < kFiles; ++f) {
      std::array<std::uint8_t, 128> b{};
      std::string path = Padded(FileName(f), 44);
      std::vector<std::uint8_t> data(kLen), key(8);
      std::uint16_t len = 0;
      if (Btrv(0, b.data(), data.data(), len, path.data(), -2) != 0) _exit(2);
      int s = Call(33, b, data, key, 0);
      while (s == 0) {
        out += std::string(data.begin(), data.end()) + ";";
        s = Call(24, b, data, key, 0);
      }
      out += "\n";
    }
    if (::write(fds[1], out.data(), out.size()) < 0) _exit(3);
    _exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

std::string Expected(const std::vector<FileModel>& files) {
  std::string out;
  for (const FileModel& m : files) {
    for (const auto& [id, r] : m) out += r.data + ";";
    out += "\n";
  }
  return out;
}

// A test that fails inside a transaction leaves none behind for the next one.
class TransactionFixture : public RecmanTest {
 protected:
  void TearDown() override {
    std::array<std::uint8_t, 128> none{};
    std::vector<std::uint8_t> data(8), key(8);
    (void)Call(21, none, data, key, 0);
    RecmanTest::TearDown();
  }
};

class TransactionModelTest : public TransactionFixture,
                             public ::testing::WithParamInterface<int> {};

TEST_P(TransactionModelTest, EngineAgreesWithTheModelAcrossThreeFiles) {
  std::array<std::array<std::uint8_t, 128>, kFiles> blocks{};
  for (int f = 0; f < kFiles; ++f) {
    ASSERT_EQ(Create(FileName(f), Layout()), 0);
    ASSERT_EQ(Open(blocks[f], FileName(f)), 0);
  }
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto letter = [&] { return static_cast<char>('a' + pick(4)); };
  int next_id = 1;
  std::int64_t clock = 0;
  auto make = [&](int id) {
    std::string rec = {letter(), letter(), letter(), letter()};
    rec += "    ";
    const std::string digits = std::to_string(id);
    return rec + std::string(8 - digits.size(), '0') + digits;
  };
  std::vector<FileModel> committed(kFiles), view(kFiles);
  bool in_txn = false;
  auto assign = [&](ModelRecord& r, const std::string& rec, bool fresh) {
    r.seqs.resize(kKeys.size());
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
      if (!kDuplicates[k]) {
        r.seqs[k] = 0;
      } else if (fresh || KeyOf(r.data, k) != KeyOf(rec, k)) {
        r.seqs[k] = ++clock;
      }
    }
    r.data = rec;
  };
  auto clash = [&](const FileModel& m, const std::string& rec, int except) {
    for (const auto& [id, r] : m) {
      if (id != except && KeyOf(r.data, 0) == KeyOf(rec, 0)) return true;
    }
    return false;
  };
  std::vector<std::uint8_t> data(kLen), key(8);
  std::array<std::uint8_t, 128> none{};

  for (int step = 0; step < 1200; ++step) {
    const int what = pick(100);
    const int f = pick(kFiles);
    FileModel& m = view[f];
    std::string trace = Cat("step ", step) + Cat(" what ", what) + Cat(" file ", f);
    if (what < 6) {  // begin, concurrent or exclusive, with or without a default lock
      const std::int16_t op = static_cast<std::int16_t>((pick(2) ? 1019 : 19) + 200 * pick(2));
      ASSERT_EQ(Call(op, none, data, key, 0), in_txn ? 37 : 0) << trace;
      in_txn = true;
    } else if (what < 11) {  // end
      ASSERT_EQ(Call(20, none, data, key, 0), in_txn ? 0 : 39) << trace;
      in_txn = false;
    } else if (what < 14) {  // abort
      ASSERT_EQ(Call(21, none, data, key, 0), in_txn ? 0 : 39) << trace;
      in_txn = false;
      view = committed;
    } else if (what < 45) {  // insert
      const std::string rec = make(next_id);
      std::memcpy(data.data(), rec.data(), kLen);
      const int s = Call(2, blocks[f], data, key, static_cast<std::int16_t>(pick(3)));
      if (clash(m, rec, 0)) {
        ASSERT_EQ(s, 5) << trace;
        continue;
      }
      ASSERT_EQ(s, 0) << trace;
      assign(m[next_id], rec, true);
      ++next_id;
    } else if (what < 70) {  // update or delete a record found by its unique key
      if (m.empty()) continue;
      auto it = m.begin();
      std::advance(it, pick(static_cast<int>(m.size())));
      const int id = it->first;
      const std::string k0 = KeyOf(it->second.data, 0);
      std::memcpy(key.data(), k0.data(), k0.size());
      ASSERT_EQ(Call(5, blocks[f], data, key, 0), 0) << trace;
      ASSERT_EQ(Id(data), id) << trace;
      if (what < 60) {
        const std::string rec = make(id);
        std::memcpy(data.data(), rec.data(), kLen);
        const int s = Call(3, blocks[f], data, key, static_cast<std::int16_t>(pick(3)));
        if (clash(m, rec, id)) {
          ASSERT_EQ(s, 5) << trace;
          continue;
        }
        ASSERT_EQ(s, 0) << trace;
        assign(it->second, rec, false);
      } else {
        ASSERT_EQ(Call(4, blocks[f], data, key, 0), 0) << trace;
        m.erase(it);
      }
    } else if (what < 97) {  // read the whole file along a key, either way, or physically
      const int k = pick(4) - 1;
      const bool backward = k >= 0 && pick(2) == 1;
      trace += Cat(" key ", k) + (backward ? " backward" : "");
      int s = 0;
      ASSERT_EQ(Scan(blocks[f], k, backward, s), Along(m, k)) << trace;
      ASSERT_EQ(s, 9) << trace;
      std::vector<std::uint8_t> stat(96);
      std::uint16_t len = 96;
      ASSERT_EQ(Btrv(15, blocks[f].data(), stat.data(), len, key.data(), 0), 0);
      ASSERT_EQ(static_cast<std::size_t>(stat[6] | stat[7] << 8), m.size()) << trace;
    } else {  // another process sees what ended, and nothing of what is under way
      ASSERT_EQ(SeenByAnotherProcess(), Expected(committed)) << trace;
    }
    if (!in_txn) committed = view;  // outside a transaction every write is in at once
  }
  if (in_txn) {
    ASSERT_EQ(Call(20, none, data, key, 0), 0);
  }
  ASSERT_EQ(SeenByAnotherProcess(), Expected(view));
  for (auto& b : blocks) ASSERT_EQ(Close(b), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TransactionModelTest, ::testing::Values(1, 2, 3));

class TransactionTest : public TransactionFixture {
 protected:
  static int Op(std::int16_t op) {
    std::array<std::uint8_t, 128> none{};
    std::vector<std::uint8_t> data(8), key(8);
    return Call(op, none, data, key, 0);
  }
};

TEST_F(TransactionTest, StatusesOfBeginEndAndAbort) {
  EXPECT_EQ(Op(20), 39);
  EXPECT_EQ(Op(21), 39);
  EXPECT_EQ(Op(1019), 0);
  EXPECT_EQ(Op(19), 37);
  EXPECT_EQ(Op(1019), 37);
  EXPECT_EQ(Op(120), 1);  // a bias on end
  EXPECT_EQ(Op(20), 0);
  EXPECT_EQ(Op(20), 39);
  for (std::int16_t op : {19, 119, 219, 319, 419, 1019, 1119, 1419, 1519, 1719}) {
    EXPECT_EQ(Op(op), 0) << op;
    EXPECT_EQ(Op(21), 0) << op;
  }
  for (std::int16_t op : {519, 1020, 1021, 1002, 2019}) EXPECT_EQ(Op(op), 1) << op;
}

// Another handle of another process: a record the transaction changed is locked against its
// writes and its no-wait locks until the end, and its plain reads see the record as it was.
TEST_F(TransactionTest, ChangedRecordsStayLockedAndOldUntilEnd) {
  ASSERT_EQ(Create("A.DAT", Layout71()), 0);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "A.DAT"), 0);
  ASSERT_EQ(h.Insert(Record71("k1", "x", "old")), 0);
  ASSERT_EQ(Op(1019), 0);
  ASSERT_EQ(h.Get(5, 0, "k1"), 0);
  ASSERT_EQ(h.Update(Record71("k1", "x", "new")), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    InChild() = true;
    Handle71 o;
    if (Open(o.block, "A.DAT") != 0) _exit(10);
    if (o.Get(5, 0, "k1") != 0 || o.Rest() != "old") _exit(11);
    if (o.Update(Record71("k1", "x", "other")) != 84) _exit(12);
    if (o.Get(205, 0, "k1") != 84) _exit(13);
    if (o.Get(405, 0, "k1") != 84) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Read inside: its own write.
  ASSERT_EQ(h.Get(5, 0, "k1"), 0);
  EXPECT_EQ(h.Rest(), "new");
  ASSERT_EQ(Op(20), 0);
  const pid_t after = ::fork();
  if (after == 0) {
    InChild() = true;
    Handle71 o;
    if (Open(o.block, "A.DAT") != 0) _exit(10);
    if (o.Get(205, 0, "k1") != 0 || o.Rest() != "new") _exit(11);
    _exit(0);
  }
  ASSERT_EQ(::waitpid(after, &status, 0), after);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(Close(h.block), 0);
}

// Close inside a transaction: the block is done with at once, the writes made through it are
// applied at the end; reset aborts.
TEST_F(TransactionTest, CloseKeepsTheWritesAndResetAborts) {
  ASSERT_EQ(Create("A.DAT", Layout71()), 0);
  ASSERT_EQ(Create("B.DAT", Layout71()), 0);
  Handle71 a, b;
  ASSERT_EQ(Open(a.block, "A.DAT"), 0);
  ASSERT_EQ(Open(b.block, "B.DAT"), 0);
  ASSERT_EQ(Op(19), 0);
  ASSERT_EQ(a.Insert(Record71("a1", "x")), 0);
  ASSERT_EQ(b.Insert(Record71("b1", "x")), 0);
  ASSERT_EQ(Close(a.block), 0);
  EXPECT_EQ(a.Get(5, 0, "a1"), 3);
  ASSERT_EQ(Op(20), 0);
  ASSERT_EQ(Open(a.block, "A.DAT"), 0);
  EXPECT_EQ(a.Get(5, 0, "a1"), 0);
  EXPECT_EQ(b.Get(5, 0, "b1"), 0);

  ASSERT_EQ(Op(1019), 0);
  ASSERT_EQ(a.Insert(Record71("a2", "x")), 0);
  ASSERT_EQ(b.Get(5, 0, "b1"), 0);
  ASSERT_EQ(b.Delete(), 0);
  std::array<std::uint8_t, 128> none{};
  std::vector<std::uint8_t> data(8), key(8);
  ASSERT_EQ(Call(28, none, data, key, 0), 0);
  EXPECT_EQ(Op(20), 39);
  ASSERT_EQ(Open(a.block, "A.DAT"), 0);
  ASSERT_EQ(Open(b.block, "B.DAT"), 0);
  EXPECT_EQ(a.Get(5, 0, "a2"), 4);
  EXPECT_EQ(b.Get(5, 0, "b1"), 0);
}

// The default lock of begin: reads inside take it; get position answers the address that the
// record keeps after the end.
TEST_F(TransactionTest, BeginBiasLocksReadsAndAddressesHold) {
  ASSERT_EQ(Create("A.DAT", Layout71()), 0);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "A.DAT"), 0);
  ASSERT_EQ(h.Insert(Record71("k1", "x")), 0);
  ASSERT_EQ(Op(1219), 0);  // single no-wait locks by default
  ASSERT_EQ(h.Get(5, 0, "k1"), 0);
  ASSERT_EQ(h.Insert(Record71("k2", "x")), 0);
  std::vector<std::uint8_t> pos(4);
  std::uint16_t len = 4;
  ASSERT_EQ(Btrv(22, h.block.data(), pos.data(), len, h.key.data(), 0), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    InChild() = true;
    Handle71 o;
    if (Open(o.block, "A.DAT") != 0) _exit(10);
    if (o.Get(205, 0, "k1") != 84) _exit(11);  // the transaction's read holds it
    if (o.Get(5, 0, "k2") != 4) _exit(12);     // not there before the end
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(Op(20), 0);
  std::vector<std::uint8_t> rec(71);
  std::memcpy(rec.data(), pos.data(), 4);
  len = 71;
  ASSERT_EQ(Btrv(23, h.block.data(), rec.data(), len, h.key.data(), 0), 0);
  EXPECT_EQ(std::string(rec.begin(), rec.begin() + 2), "k2");
  // The record it stands on is the one in the file: update goes on without 80.
  ASSERT_EQ(h.Update(Record71("k2", "y")), 0);
}

// Two processes, each in a transaction that changed one record, each waiting to lock the
// other's: the wait that closes the cycle answers 78, and once its transaction aborts the
// other one goes on and ends.
TEST_F(TransactionTest, AWaitThatClosesACycleAnswers78) {
  ASSERT_EQ(Create("A.DAT", Layout71()), 0);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "A.DAT"), 0);
  ASSERT_EQ(h.Insert(Record71("k1", "x")), 0);
  ASSERT_EQ(h.Insert(Record71("k2", "x")), 0);
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  // Each side: changes `mine`, then waits to lock `theirs`; ends, or aborts on 78.
  auto side = [&](Handle71& x, const char* mine, const char* theirs, bool first) {
    if (Op(1019) != 0) return -1;
    if (x.Get(5, 0, mine) != 0 || x.Update(Record71(mine, "y")) != 0) return -2;
    char c = 0;
    if (first) {
      if (::write(ready[1], "r", 1) != 1 || ::read(go[0], &c, 1) != 1) return -3;
    } else {
      if (::read(ready[0], &c, 1) != 1 || ::write(go[1], "g", 1) != 1) return -3;
      ::usleep(200000);  // the other side is waiting by now
    }
    const int s = x.Get(105, 0, theirs);
    if (s == 78) return Op(21) == 0 ? 78 : -4;
    if (s != 0) return 100 + s;
    return Op(20) == 0 ? 0 : -5;
  };
  const pid_t pid = ::fork();
  if (pid == 0) {
    InChild() = true;
    Handle71 o;
    if (Open(o.block, "A.DAT") != 0) _exit(10);
    _exit(side(o, "k2", "k1", true) & 0xFF);
  }
  const int mine = side(h, "k1", "k2", false);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const int theirs = WEXITSTATUS(status);
  EXPECT_TRUE((mine == 78 && theirs == 0) || (mine == 0 && theirs == 78))
      << "this process " << mine << ", the other " << theirs;
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// An exclusive transaction holds each file it wrote against other writers until its end (they
// wait), while their plain reads go on; a concurrent one holds only the records it changed.
// The other process is started before this one opens the file (SQLite's locks of a process
// would follow it into a child of fork).
TEST_F(TransactionTest, AnExclusiveTransactionHoldsTheFilesItWrites) {
  if (OnServer())
    GTEST_SKIP() << "on a server root an exclusive transaction holds its records only";
  ASSERT_EQ(Create("A.DAT", Layout71()), 0);
  {
    Handle71 h;
    ASSERT_EQ(Open(h.block, "A.DAT"), 0);
    ASSERT_EQ(h.Insert(Record71("k1", "x")), 0);
    ASSERT_EQ(Close(h.block), 0);
  }
  for (const std::int16_t begin : {19, 1019}) {
    const std::string tag = std::to_string(begin);
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      InChild() = true;
      char c;
      if (::read(go[0], &c, 1) != 1) _exit(9);
      Handle71 o;
      if (Open(o.block, "A.DAT") != 0) _exit(10);
      if (o.Get(5, 0, "k1") != 0) _exit(11);  // reads go on
      if (o.Insert(Record71("o" + tag, "x")) != 0) _exit(12);
      if (::write(done[1], "d", 1) != 1) _exit(13);
      _exit(0);
    }
    ::close(done[1]);
    Handle71 h;
    ASSERT_EQ(Open(h.block, "A.DAT"), 0);
    ASSERT_EQ(Op(begin), 0);
    ASSERT_EQ(h.Insert(Record71("t" + tag, "x")), 0);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    pollfd p{done[0], POLLIN, 0};
    const bool inserted_meanwhile = ::poll(&p, 1, 1000) == 1;
    EXPECT_EQ(inserted_meanwhile, begin == 1019) << begin;
    ASSERT_EQ(Op(20), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0) << begin;
    for (int fd : {go[0], go[1], done[0]}) ::close(fd);
    EXPECT_EQ(h.Get(5, 0, "o" + tag), 0) << begin;
    EXPECT_EQ(h.Get(5, 0, "t" + tag), 0) << begin;
    ASSERT_EQ(Close(h.block), 0);
    std::array<std::uint8_t, 128> none{};
    std::vector<std::uint8_t> data(8), key(8);
    ASSERT_EQ(Call(28, none, data, key, 0), 0);  // nothing open at the next fork
  }
}

}  // namespace
}  // namespace sdoc::recman::testing
