// A randomized comparison of the record manager with a model kept in a std::map: inserts,
// updates, deletes, every get and step, on a file with a unique segmented key, a key with
// duplicates and a segmented key with duplicates; and again on one whose keys are typed and
// flagged (a descending signed integer, a case-insensitive string, a null key), where the
// model orders the values itself.
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <random>
#include <tuple>

#include "platform/base/cat.h"
#include "platform/recman/test_support.h"

namespace sdoc::recman::testing {
namespace {

constexpr std::size_t kLen = 16;
// key 0: unique, bytes 2 then 1; key 1: duplicates, byte 3; key 2: duplicates, bytes 4 then 3.
const std::vector<std::vector<std::pair<int, int>>> kKeys = {
    {{2, 1}, {1, 1}}, {{3, 1}}, {{4, 1}, {3, 1}}};
const std::vector<bool> kDuplicates = {false, true, true};
// The typed layout, on the same bytes. Key 0: unique, bytes 1..2 a signed integer in
// descending order, then byte 3; key 1: duplicates, byte 3 case-insensitive; key 2:
// duplicates, byte 4, left out of its index when it holds a space.
const std::vector<std::vector<std::pair<int, int>>> kTypedKeys = {
    {{1, 2}, {3, 1}}, {{3, 1}}, {{4, 1}}};
bool typed = false;  // the layout of the test running

const std::vector<std::vector<std::pair<int, int>>>& Keys() { return typed ? kTypedKeys : kKeys; }

std::string KeyOf(const std::string& rec, std::size_t k) {
  std::string out;
  for (auto [pos, len] : Keys()[k]) out += rec.substr(pos - 1, len);
  return out;
}

// The order of a key's value, worked out here apart from the record manager: its bytes in
// the plain layout; in the typed one the integer negated (descending), letters folded to
// upper case on key 1.
std::vector<int> OrderOf(const std::string& key, std::size_t k) {
  std::vector<int> o;
  if (!typed) {
    for (unsigned char c : key) o.push_back(c);
    return o;
  }
  if (k == 0) {
    const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(key[0]) |
                                             static_cast<unsigned char>(key[1]) << 8);
    o = {-v, static_cast<unsigned char>(key[2])};
  } else if (k == 1) {
    o = {std::toupper(static_cast<unsigned char>(key[0]))};
  } else {
    o = {static_cast<unsigned char>(key[0])};
  }
  return o;
}
bool NullIn(const std::string& rec, std::size_t k) { return typed && k == 2 && rec[3] == ' '; }

struct ModelRecord {
  std::string data;
  std::vector<std::int64_t> seqs;
};

class Model {
 public:
  struct Place {
    std::vector<int> value;
    std::int64_t seq;
    int id;
    std::string key;  // the key's bytes
  };

  // Records along key k in order.
  std::vector<Place> Along(std::size_t k) const {
    std::vector<Place> v;
    for (const auto& [id, r] : records_) {
      if (NullIn(r.data, k)) continue;
      v.push_back({OrderOf(KeyOf(r.data, k), k), r.seqs[k], id, KeyOf(r.data, k)});
    }
    std::sort(v.begin(), v.end(), [](const Place& a, const Place& b) {
      return a.value != b.value ? a.value < b.value : a.seq < b.seq;
    });
    return v;
  }
  bool UniqueClash(const std::string& rec, int except) const {
    for (const auto& [id, r] : records_) {
      if (id != except && OrderOf(KeyOf(r.data, 0), 0) == OrderOf(KeyOf(rec, 0), 0)) return true;
    }
    return false;
  }
  void Assign(ModelRecord& r, const std::string& rec, bool fresh) {
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
      if (!kDuplicates[k]) {
        r.seqs[k] = 0;
      } else if (fresh || KeyOf(r.data, k) != KeyOf(rec, k)) {
        // Any change of the bytes moves the record to the end of its value's duplicates.
        r.seqs[k] = ++clock_;
      }
    }
    r.data = rec;
  }
  void Current(int id, std::optional<std::size_t> key) {
    if (key) {
      // A record left out of the key's index gives no place along it.
      logical_ = !NullIn(records_.at(id).data, *key);
      lkey_ = *key;
      lvalue_ = OrderOf(KeyOf(records_.at(id).data, *key), *key);
      lseq_ = records_.at(id).seqs[*key];
    }
    physical_ = id;
    current_ = id;
  }

  std::map<int, ModelRecord> records_;
  std::int64_t clock_ = 0;
  bool logical_ = false;
  std::size_t lkey_ = 0;
  std::vector<int> lvalue_;
  std::int64_t lseq_ = 0;
  std::optional<int> physical_;
  std::optional<int> current_;
};

class ModelTest : public RecmanTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(ModelTest, EngineAgreesWithTheModel) {
  typed = std::get<1>(GetParam());
  std::vector<KeyLayout> keys;
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    KeyLayout layout;
    for (std::size_t s = 0; s < Keys()[k].size(); ++s) {
      const bool more = s + 1 < Keys()[k].size();
      layout.push_back(
          {static_cast<std::uint16_t>(Keys()[k][s].first),
           static_cast<std::uint16_t>(Keys()[k][s].second),
           static_cast<std::uint16_t>(2 | (kDuplicates[k] ? 1 : 0) | (more ? 16 : 0))});
    }
    keys.push_back(layout);
  }
  std::vector<std::uint8_t> buffer = CreationBuffer(kLen, 512, keys);
  if (typed) {
    // Key 0's first segment: extended (256), integer (type 1), descending (64); key 1
    // case-insensitive (1024); key 2 null (8) on spaces.
    buffer[16 + 4] |= 64;
    buffer[16 + 5] |= 1;
    buffer[16 + 10] = 1;
    buffer[48 + 5] |= 1024 >> 8;
    buffer[64 + 4] |= 8;
    buffer[64 + 11] = ' ';
  }
  ASSERT_EQ(Create("M.DAT", buffer), 0);
  std::array<std::uint8_t, 128> block{};
  ASSERT_EQ(Open(block, "M.DAT"), 0);

  std::mt19937 rng(static_cast<unsigned>(std::get<0>(GetParam())));
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto letter = [&] { return typed ? "aAbB"[pick(4)] : static_cast<char>('a' + pick(4)); };
  // Bytes 1..2 of the typed layout: a few numbers whose bytes sort otherwise than they do.
  auto number = [&] {
    const std::int16_t v = std::vector<std::int16_t>{-300, -2, -1, 0, 1, 255, 256}[pick(7)];
    const auto u = static_cast<std::uint16_t>(v);
    return std::string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  };
  auto maybe_null = [&] { return " xy"[pick(3)]; };
  Model m;
  int next_id = 1;
  auto make = [&](int id) {
    std::string rec = typed ? number() + std::string{letter(), maybe_null()}
                            : std::string{letter(), letter(), letter(), letter()};
    rec += "    ";
    std::string digits = std::to_string(id);
    rec += std::string(8 - digits.size(), '0') + digits;
    return rec;
  };
  std::vector<std::uint8_t> data(kLen), key(8);
  auto id_of = [&] {
    return std::stoi(std::string(reinterpret_cast<const char*>(data.data()) + 8, 8));
  };

  for (int step = 0; step < 2500; ++step) {
    const int what = pick(100);
    std::uint16_t len = kLen;
    std::string trace = Cat("step ", step) + Cat(" what ", what);
    if (what < 25) {  // insert
      const int id = next_id;
      const std::string rec = make(id);
      const std::size_t k = static_cast<std::size_t>(pick(3));
      std::memcpy(data.data(), rec.data(), kLen);
      const int s =
          Btrv(2, block.data(), data.data(), len, key.data(), static_cast<std::int16_t>(k));
      if (m.UniqueClash(rec, 0)) {
        ASSERT_EQ(s, 5) << trace;
        continue;
      }
      ASSERT_EQ(s, 0) << trace;
      ++next_id;
      ModelRecord r{"", std::vector<std::int64_t>(kKeys.size())};
      m.Assign(r, rec, true);
      m.records_[id] = r;
      m.Current(id, k);
      ASSERT_EQ(std::string(key.begin(), key.begin() + static_cast<long>(KeyOf(rec, k).size())),
                KeyOf(rec, k));
    } else if (what < 35) {  // update the current record
      const std::size_t k = static_cast<std::size_t>(pick(3));
      const int id = m.current_.value_or(0);
      std::string rec = make(id);
      std::memcpy(data.data(), rec.data(), kLen);
      const int s =
          Btrv(3, block.data(), data.data(), len, key.data(), static_cast<std::int16_t>(k));
      if (!m.current_) {
        ASSERT_EQ(s, 8) << trace;
        continue;
      }
      if (m.UniqueClash(rec, id)) {
        ASSERT_EQ(s, 5) << trace;
        continue;
      }
      ASSERT_EQ(s, 0) << trace;
      m.Assign(m.records_[id], rec, false);
      m.Current(id, k);
    } else if (what < 42) {  // delete the current record
      const int s = Btrv(4, block.data(), data.data(), len, key.data(), 0);
      if (!m.current_) {
        ASSERT_EQ(s, 8) << trace;
        continue;
      }
      ASSERT_EQ(s, 0) << trace;
      m.records_.erase(*m.current_);
      m.current_.reset();
    } else if (what < 85) {  // a get along a key
      const std::int16_t op = static_cast<std::int16_t>(5 + pick(9));
      // Next and previous mostly along the current key, sometimes along another.
      std::size_t k = static_cast<std::size_t>(pick(3));
      if ((op == 6 || op == 7) && m.logical_ && pick(10) != 0) k = m.lkey_;
      std::string value;
      if (!typed) {
        for (std::size_t i = 0; i < KeyOf("abcd", k).size(); ++i) value += letter();
      } else {
        value = k == 0 ? number() + letter() : std::string(1, k == 1 ? letter() : maybe_null());
      }
      const std::vector<int> order = OrderOf(value, k);
      std::memcpy(key.data(), value.data(), value.size());
      trace += Cat(" op ", op) + Cat(" key ", k);
      const int s =
          Btrv(op, block.data(), data.data(), len, key.data(), static_cast<std::int16_t>(k));
      const auto along = m.Along(k);
      std::optional<Model::Place> found;
      int expect = 0;
      auto first_if = [&](auto pred) {
        for (const auto& p : along) {
          if (pred(p)) return std::optional<Model::Place>(p);
        }
        return std::optional<Model::Place>();
      };
      auto last_if = [&](auto pred) {
        for (auto it = along.rbegin(); it != along.rend(); ++it) {
          if (pred(*it)) return std::optional<Model::Place>(*it);
        }
        return std::optional<Model::Place>();
      };
      switch (op) {
        case 5:
          found = first_if([&](const auto& p) { return p.value == order; });
          break;
        case 6:
        case 7:
          if (!m.logical_)
            expect = 8;
          else if (m.lkey_ != k)
            expect = 7;
          else if (op == 6)
            found = first_if([&](const auto& p) {
              return p.value > m.lvalue_ || (p.value == m.lvalue_ && p.seq > m.lseq_);
            });
          else
            found = last_if([&](const auto& p) {
              return p.value < m.lvalue_ || (p.value == m.lvalue_ && p.seq < m.lseq_);
            });
          break;
        case 8:
          found = first_if([&](const auto& p) { return p.value > order; });
          break;
        case 9:
          found = first_if([&](const auto& p) { return p.value >= order; });
          break;
        case 10:
          found = last_if([&](const auto& p) { return p.value < order; });
          break;
        case 11:
          found = last_if([&](const auto& p) { return p.value <= order; });
          break;
        case 12:
          found = first_if([](const auto&) { return true; });
          break;
        case 13:
          found = last_if([](const auto&) { return true; });
          break;
      }
      if (expect == 0 && !found) expect = op == 5 ? 4 : 9;
      ASSERT_EQ(s, expect) << trace;
      if (s != 0) {
        // A search that found nothing leaves no record to update; a refused one changes
        // nothing.
        if (s == 4 || s == 9) m.current_.reset();
        continue;
      }
      ASSERT_EQ(id_of(), found->id) << trace;
      ASSERT_EQ(std::string(key.begin(), key.begin() + static_cast<long>(found->key.size())),
                found->key)
          << trace;
      m.Current(found->id, k);
    } else {  // a step
      const std::int16_t op = std::vector<std::int16_t>{24, 33, 34, 35}[pick(4)];
      const int s = Btrv(op, block.data(), data.data(), len, key.data(), 0);
      std::optional<int> found;
      const auto& r = m.records_;
      if (op == 33 && !r.empty()) found = r.begin()->first;
      if (op == 34 && !r.empty()) found = r.rbegin()->first;
      if (op == 24) {
        auto it = m.physical_ ? r.upper_bound(*m.physical_) : r.begin();
        if (it != r.end()) found = it->first;
      }
      if (op == 35) {
        auto it = m.physical_ ? r.lower_bound(*m.physical_) : r.end();
        if (it != r.begin()) found = std::prev(it)->first;
      }
      trace += Cat(" step ", op);
      ASSERT_EQ(s, found ? 0 : 9) << trace;
      if (!found) {
        m.current_.reset();
        continue;
      }
      ASSERT_EQ(id_of(), *found) << trace;
      m.Current(*found, std::nullopt);
    }
  }
  std::vector<std::uint8_t> stat(96);
  std::uint16_t len = 96;
  ASSERT_EQ(Btrv(15, block.data(), stat.data(), len, key.data(), 0), 0);
  EXPECT_EQ(static_cast<std::size_t>(stat[6] | stat[7] << 8), m.records_.size());
  Close(block);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4),
                                            ::testing::Values(false, true)));

}  // namespace
}  // namespace sdoc::recman::testing
