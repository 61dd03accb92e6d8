// Files whose keys are wider than the routine's arguments: SDOCA23's file is defined outside the
// module, and the host may replace any file with one of another layout. The record manager
// takes a key's width from the file, so each routine here meets a file whose three keys are
// 255 bytes wide (overlapping segments over the whole record), wider than every key argument
// and than most records. Whatever the layout, no request reads or writes a byte outside its
// arguments: the bytes around each argument are checked after every request, and the sanitizer
// build poisons them, so that reading them stops the test too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "access/members.h"
#include "entry_calls.h"
#include "interface/common_area.h"
#include "interface/fields.h"
#include "interface/file_request.h"
#include "sdoc/sdoc.h"
#include "suite_stand_ins.h"

#if defined(__SANITIZE_ADDRESS__)
#define SDOC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SDOC_ASAN 1
#endif
#endif
#ifdef SDOC_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace sdoc {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kGuardByte = 0xA5;
constexpr std::size_t kWideKey = 255;  // the longest key a file can have

// One argument area with guard bytes on both sides.
class Guarded {
 public:
  explicit Guarded(std::size_t width) : width_(width), mem_(width + 2 * kGuard, kGuardByte) {
    std::fill_n(data(), width_, ' ');
    Poison(true);
  }
  ~Guarded() { Poison(false); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  unsigned char* data() { return mem_.data() + kGuard; }
  [[nodiscard]] std::size_t width() const { return width_; }
  void Set(std::string_view text) {
    std::fill_n(data(), width_, ' ');
    std::copy_n(text.begin(), std::min(text.size(), width_), data());
  }
  [[nodiscard]] std::string Text() const {
    return std::string(mem_.begin() + kGuard,
                       mem_.begin() + static_cast<std::ptrdiff_t>(kGuard + width_));
  }
  // True when no byte around the argument changed.
  bool GuardsIntact() {
    Poison(false);
    bool intact = true;
    for (std::size_t i = 0; i < mem_.size(); ++i) {
      if ((i < kGuard || i >= kGuard + width_) && mem_[i] != kGuardByte) intact = false;
    }
    Poison(true);
    return intact;
  }

 private:
  void Poison([[maybe_unused]] bool on) {
#ifdef SDOC_ASAN
    if (on) {
      ASAN_POISON_MEMORY_REGION(mem_.data(), kGuard);
      ASAN_POISON_MEMORY_REGION(mem_.data() + kGuard + width_, kGuard);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(mem_.data(), mem_.size());
    }
#endif
  }

  std::size_t width_;
  std::vector<std::uint8_t> mem_;
};

struct Request {
  explicit Request(const access::Member& m)
      : member(m),
        common(kCommonAreaSize),
        operation(kOperationWidth),
        record(m.record_width),
        key1(m.key1_width),
        key2(m.key2_width),
        status(kStatusWidth),
        key_number(kKeyNumberWidth),
        open_mode(kOpenModeWidth) {}

  std::string Run(std::string_view op, std::string_view key) {
    operation.Set(op);
    key_number.Set(key);
    open_mode.Set("000");
    status.Set("xxxxxxx");
    testing_support::CallEntry(member, {common.data(), operation.data(), record.data(),
                                        member.key1_width != 0 ? key1.data() : nullptr,
                                        member.key2_width != 0 ? key2.data() : nullptr,
                                        status.data(), key_number.data(), open_mode.data()});
    for (Guarded* g :
         {&common, &operation, &record, &key1, &key2, &status, &key_number, &open_mode}) {
      EXPECT_TRUE(g->GuardsIntact()) << "written outside an argument by " << op << " key " << key;
    }
    return status.Text();
  }
  // The buffer that key number `key` selects: the key 1 or key 2 argument, else the record.
  Guarded& KeyBuffer(std::string_view key) {
    if (key == "0001" && member.form != Form::kSix) return key1;
    if (key == "0002" && member.form == Form::kEight) return key2;
    return record;
  }

  const access::Member& member;
  Guarded common, operation, record, key1, key2, status, key_number, open_mode;
};

// Where the routine's file lies and how long its records are (the catalogue members' entries
// are set by the fixture: "\DATA\<name>.DAT", records as wide as the record argument).
std::string PathOf(const access::Member& m) {
  return m.kind == access::Kind::kStandard ? std::string(m.path)
                                           : "\\DATA\\" + std::string(m.name) + ".DAT";
}
std::size_t RecordLengthOf(const access::Member& m) {
  return m.kind == access::Kind::kStandard ? m.record_length : m.record_width;
}

// Creates the file with three keys of 255 bytes each: segments (1, length) over the whole
// record, as many as it takes.
int CreateWideFile(const access::Member& m) {
  const std::size_t length = RecordLengthOf(m);
  std::vector<std::uint8_t> spec(16, 0);
  auto put = [&](std::size_t at, std::size_t v) {
    spec[at] = static_cast<std::uint8_t>(v & 0xFF);
    spec[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put(0, length);
  put(2, 4096);
  put(4, 3);
  for (int key = 0; key < 3; ++key) {
    for (std::size_t done = 0; done < kWideKey;) {
      const std::size_t n = std::min(length, kWideKey - done);
      done += n;
      const std::size_t at = spec.size();
      spec.resize(at + 16, 0);
      put(at, 1);
      put(at + 2, n);
      put(at + 4, done < kWideKey ? 3 + 16 : 3);  // duplicates, modifiable; segmented
    }
  }
  std::array<std::uint8_t, 2> op{}, status{}, data_length{}, key_number{};
  std::array<std::uint8_t, kPositionBlockSize> position{};
  std::array<std::uint8_t, kPathWidth> path{};
  WriteText(path, PathOf(m));
  WriteWord(op, 14);
  WriteWord(data_length, static_cast<std::int16_t>(spec.size()));
  WriteWord(key_number, 0);
  void* args[] = {op.data(),          status.data(), position.data(),  spec.data(),
                  data_length.data(), path.data(),   key_number.data()};
  return sdoc_btrv(args, 7);
}

// A record whose bytes depend on `i`, and the 255-byte value that each key takes from it.
std::string Pattern(std::size_t width, int i) {
  std::string s(width, ' ');
  for (std::size_t j = 0; j < width; ++j) s[j] = static_cast<char>('A' + (i + j) % 26);
  return s;
}
std::string WideKeyOf(const std::string& record) {
  std::string key;
  while (key.size() < kWideKey) key += record.substr(0, kWideKey - key.size());
  return key;
}

class ForeignLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own: a name from the pid alone can meet an earlier process's leftover.
    std::string pattern = (fs::path(::testing::TempDir()) / "sdoc-layout-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
    root_ = pattern;
    ::setenv("SDOC_ROOT", root_.c_str(), 1);
    testing_support::InstallSuite();
    testing_support::ClearCatalog();
    for (const access::Member& m : access::Members()) {
      ASSERT_EQ(sdoc_cancel(std::string(m.name).c_str()), 0);
      if (m.kind != access::Kind::kStandard) {
        testing_support::SetCatalogEntry(std::string(m.name), PathOf(m),
                                         static_cast<int>(m.record_width), 4096);
      }
    }
  }
  void TearDown() override {
    for (const access::Member& m : access::Members()) {
      (void)sdoc_cancel(std::string(m.name).c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(ForeignLayout, KeysWiderThanEveryArgumentStayInsideTheArguments) {
  for (const access::Member& m : access::Members()) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(CreateWideFile(m), 0);
    const std::size_t length = RecordLengthOf(m);
    const std::string first = Pattern(m.record_width, 0);
    const std::string second = Pattern(m.record_width, 1);
    Request r(m);
    for (const std::string* record : {&second, &first}) {
      r.record.Set(*record);
      ASSERT_EQ(r.Run("00002", "0000"), "0000000");
    }
    for (const char* key : {"0000", "0001", "0002"}) {
      SCOPED_TRACE(key);
      Guarded& buffer = r.KeyBuffer(key);
      const bool record_is_key = &buffer == &r.record;
      const std::string wide_key = WideKeyOf(first.substr(0, length));
      // A buffer at least as wide as the key (records of 255 bytes and more) holds it whole.
      const std::size_t shown = std::min(buffer.width(), kWideKey);
      // Gets that return a record: the record comes back whole; a separate key buffer holds
      // the key cut to its width, and the record serving as key buffer stays the record.
      const struct {
        const char* op;
        const std::string* want;
      } gets[] = {{"00012", &first}, {"00006", &second}, {"00013", &second}};
      for (const auto& g : gets) {
        SCOPED_TRACE(g.op);
        EXPECT_EQ(r.Run(g.op, key), "0000000");
        EXPECT_EQ(r.record.Text().substr(0, length), g.want->substr(0, length));
        if (!record_is_key) {
          EXPECT_EQ(buffer.Text().substr(0, shown),
                    WideKeyOf(g.want->substr(0, length)).substr(0, shown));
        }
      }
      // A key-only get places no data: the buffer gets the key, cut to its width.
      EXPECT_EQ(r.Run("00062", key), "0000000");
      EXPECT_EQ(buffer.Text().substr(0, shown), wide_key.substr(0, shown));
      // The buffer's bytes, padded with spaces, are the value looked for.
      buffer.Set(wide_key.substr(0, buffer.width()));
      EXPECT_EQ(r.Run("00009", key), "0000000") << "greater or equal: the record it starts";
      EXPECT_EQ(r.record.Text().substr(0, length), first.substr(0, length));
      buffer.Set(wide_key.substr(0, buffer.width()));
      EXPECT_EQ(r.Run("00005", key), shown < kWideKey ? "0000004" : "0000000")
          << "no key is its prefix padded with spaces";
    }
    EXPECT_EQ(r.Run("00001", "0000"), "xxxxxxx");
  }
}

}  // namespace
}  // namespace sdoc
