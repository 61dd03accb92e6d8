// Helpers of the record manager's tests: a private data root per test, creation buffers, and
// calls through the C entry exactly as a caller makes them.
#ifndef SDOC_PLATFORM_RECMAN_TEST_SUPPORT_H_
#define SDOC_PLATFORM_RECMAN_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef SDOC_WITH_POSTGRESQL
#include <libpq-fe.h>
#endif

#include "platform/base/bytes.h"
#include "platform/host/host.h"
#include "sdoc/sdoc.h"

namespace sdoc::recman::testing {

struct SegmentLayout {
  std::uint16_t position, length, flags;
};
using KeyLayout = std::vector<SegmentLayout>;

inline std::vector<std::uint8_t> CreationBuffer(std::uint16_t record_length,
                                                std::uint16_t page_size,
                                                const std::vector<KeyLayout>& keys,
                                                std::uint16_t file_flags = 32) {
  std::vector<std::uint8_t> b(16, 0);
  auto put = [&](std::size_t at, std::uint16_t v) { Put16(b, at, v); };
  put(0, record_length);
  put(2, page_size);
  put(4, static_cast<std::uint16_t>(keys.size()));
  put(10, file_flags);
  for (const KeyLayout& k : keys) {
    for (const SegmentLayout& s : k) {
      const std::size_t at = b.size();
      b.resize(at + 16, 0);
      put(at, s.position);
      put(at + 2, s.length);
      put(at + 4, s.flags);
    }
  }
  return b;
}

// The layout of the suite's 71-byte files: key 0 bytes 1..20, key 1 bytes 21..50, both with
// duplicates and modifiable.
inline std::vector<std::uint8_t> Layout71() {
  return CreationBuffer(71, 512, {{{1, 20, 3}}, {{21, 30, 3}}});
}

inline std::string Padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// A 71-byte record: key 0, key 1, then the rest.
inline std::vector<std::uint8_t> Record71(const std::string& k0, const std::string& k1,
                                          const std::string& rest = "") {
  const std::string s = Padded(k0, 20) + Padded(k1, 30) + Padded(rest, 21);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Set in a child of fork: no gtest assertion runs there.
inline bool& InChild() {
  static bool in_child = false;
  return in_child;
}

// One call of sdoc_btrv with its seven arguments.
inline int Btrv(std::int16_t op, std::uint8_t* block, void* data, std::uint16_t& length, void* key,
                std::int16_t key_number) {
  std::uint8_t op_word[2], status[2], length_word[2], key_number_word[2];
  Put16(op_word, 0, static_cast<std::uint16_t>(op));
  Put16(length_word, 0, length);
  Put16(key_number_word, 0, static_cast<std::uint16_t>(key_number));
  status[0] = status[1] = 0xEE;
  void* const args[7] = {op_word, status, block, data, length_word, key, key_number_word};
  const int s = sdoc_btrv(args, 7);
  if (!InChild()) {
    EXPECT_EQ(static_cast<std::int16_t>(Get16(status, 0)), s);
  }
  length = Get16(length_word, 0);
  return s;
}

// The backend under test. A folder root (SQLite) by default; when SDOC_TEST_PG_DIR names the
// state folder of a private PostgreSQL server (tests/support/pg_server.sh), a schema of that
// server, reached over loopback TCP: each process (a child of fork included) has its own
// connection, as programs on several machines would. `skip` gets the reason when a server was
// asked for and none could be started.
inline std::string ServerConnection(std::string& skip, const char* file = "tcp") {
  const char* dir = std::getenv("SDOC_TEST_PG_DIR");
  if (dir == nullptr) return "";
  std::ifstream in(std::filesystem::path(dir) / file);
  std::string conninfo;
  if (in && std::getline(in, conninfo) && !conninfo.empty()) return conninfo;
  std::ifstream why(std::filesystem::path(dir) / "unavailable");
  std::string reason;
  if (!why || !std::getline(why, reason)) reason = "the server's state folder has no connection";
  skip = "no PostgreSQL server could be started: " + reason;
  return "";
}
inline bool ServerAsked() { return std::getenv("SDOC_TEST_PG_DIR") != nullptr; }

// Drops a test's schema and everything in it.
inline void DropSchema(const std::string& conninfo, const std::string& schema) {
#ifdef SDOC_WITH_POSTGRESQL
  PGconn* c = PQconnectdb((conninfo + " options='-cclient_min_messages=warning'").c_str());
  if (PQstatus(c) == CONNECTION_OK) {
    const std::string sql = "DROP SCHEMA IF EXISTS \"" + schema + "\" CASCADE";
    PQclear(PQexec(c, sql.c_str()));
  }
  PQfinish(c);
#else
  (void)conninfo;
  (void)schema;
#endif
}

// A data root of its own for each test: a folder, or a schema of the test server.
class RecmanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name =
        "recman-" + std::to_string(sdoc::platform::ProcessId()) + "-" +
        ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-";
    for (char& c : name) c = c == '/' ? '_' : c;  // a parameterised test's name holds '/'
    root_ = std::filesystem::path(::testing::TempDir()) / name;
    // A folder of its own, made here: a name from the pid alone can meet the leftover of an
    // earlier process that had the same pid.
    const auto made = sdoc::platform::MakeUniqueFolder(root_.string());
    ASSERT_TRUE(made.has_value()) << root_;
    root_ = *made;
    if (ServerAsked()) {
      std::string skip;
      conninfo_ = ServerConnection(skip);
      if (conninfo_.empty()) GTEST_SKIP() << skip;
      static int counter = 0;
      schema_ = "t" + std::to_string(sdoc::platform::ProcessId()) + "_" + std::to_string(counter++);
      DropSchema(conninfo_, schema_);
      server_root_ = conninfo_ + " options='-csearch_path=" + schema_ + "'";
      sdoc::platform::SetEnvironment("SDOC_ROOT", server_root_);
      return;
    }
    sdoc::platform::SetEnvironment("SDOC_ROOT", root_.string());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    if (!schema_.empty()) {
      std::array<std::uint8_t, 128> none{};
      std::uint8_t empty[1] = {0};
      std::uint16_t len = 0;
      (void)Btrv(28, none.data(), empty, len, empty, 0);  // closes what the test left open
      DropSchema(conninfo_, schema_);
    }
  }

 public:
  // Whether the files live on the test server (not in a folder).
  [[nodiscard]] bool OnServer() const { return !schema_.empty(); }
  // Whether `name` names a data file now.
  [[nodiscard]] bool Exists(const std::string& name) const {
    if (!OnServer()) {
      std::string rel = name;
      for (char& c : rel) c = c == '\\' ? '/' : c;
      while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
      return std::filesystem::exists(root_ / rel);
    }
    std::array<std::uint8_t, 128> b{};
    const int s = Open(b, name);
    if (s == 0) (void)Close(b);
    return s != 12;
  }

  // The file's path in the suite's form, padded to 44.
  static std::string Path(const std::string& name) { return Padded(name, 44); }

  static int Create(const std::string& name, std::vector<std::uint8_t> layout,
                    std::int16_t key_number = 0) {
    std::string path = Path(name);
    std::uint16_t len = static_cast<std::uint16_t>(layout.size());
    std::array<std::uint8_t, 128> block{};
    return Btrv(14, block.data(), layout.data(), len, path.data(), key_number);
  }

  static int Open(std::array<std::uint8_t, 128>& block, const std::string& name,
                  std::int16_t mode = 0) {
    std::string path = Path(name);
    std::vector<std::uint8_t> owner(8, ' ');
    std::uint16_t len = 0;
    return Btrv(0, block.data(), owner.data(), len, path.data(), mode);
  }

  static int Close(std::array<std::uint8_t, 128>& block) {
    std::uint8_t none[1] = {0};
    std::uint16_t len = 0;
    return Btrv(1, block.data(), none, len, none, 0);
  }

 protected:
  std::filesystem::path root_;
  std::string conninfo_, schema_, server_root_;
};

// A handle on one open file, with buffers sized for the 71-byte layout.
struct Handle71 {
  std::array<std::uint8_t, 128> block{};
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(71, 0);
  std::vector<std::uint8_t> key = std::vector<std::uint8_t>(30, 0);
  std::uint16_t length = 71;

  int Insert(const std::vector<std::uint8_t>& rec, std::int16_t key_number = 0) {
    data = rec;
    length = static_cast<std::uint16_t>(rec.size());
    return Btrv(2, block.data(), data.data(), length, key.data(), key_number);
  }
  int Update(const std::vector<std::uint8_t>& rec, std::int16_t key_number = 0) {
    data = rec;
    length = static_cast<std::uint16_t>(rec.size());
    return Btrv(3, block.data(), data.data(), length, key.data(), key_number);
  }
  int Delete(std::int16_t key_number = 0) {
    length = 71;
    return Btrv(4, block.data(), data.data(), length, key.data(), key_number);
  }
  // A get by key: the search value is written into the key buffer first.
  int Get(std::int16_t op, std::int16_t key_number, const std::string& value = "") {
    if (!value.empty()) {
      const std::string v = Padded(value, key_number == 0 ? 20 : 30);
      std::memcpy(key.data(), v.data(), v.size());
    }
    length = static_cast<std::uint16_t>(data.size());
    return Btrv(op, block.data(), data.data(), length, key.data(), key_number);
  }
  int Step(std::int16_t op) {
    length = static_cast<std::uint16_t>(data.size());
    return Btrv(op, block.data(), data.data(), length, key.data(), 0);
  }
  std::string Text(std::size_t from, std::size_t n) const {
    std::string s(reinterpret_cast<const char*>(data.data()) + from, n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::string K0() const { return Text(0, 20); }
  std::string K1() const { return Text(20, 30); }
  std::string Rest() const { return Text(50, 21); }
};

}  // namespace sdoc::recman::testing

#endif  // SDOC_PLATFORM_RECMAN_TEST_SUPPORT_H_
