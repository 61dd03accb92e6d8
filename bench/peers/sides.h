// The sides of the peer comparison, from C: SDOCA11 called as a suite program calls it,
// sdoc_btrv on the same data file, and the same records in a plain SQLite table. Shared by
// peers_c (whole processes, several at once) and module_bench (Google Benchmark).
#ifndef SDOC_BENCH_PEERS_SIDES_H_
#define SDOC_BENCH_PEERS_SIDES_H_

#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdoc/sdoc.h"

namespace peers {

inline constexpr std::size_t kRecord = 71;
inline constexpr int kKey1Groups = 1000;
inline constexpr char kModulePath[] = "\\portal\\SDOCA11.Dat";

inline std::int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline void WaitUntil(std::int64_t at) {
  for (std::int64_t now = Now(); now < at; now = Now()) {
    const std::int64_t left = at - now;
    timespec t{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    nanosleep(&t, nullptr);
  }
}

[[noreturn]] inline void Fail(const char* what, int status) {
  std::fprintf(stderr, "peers_c: %s: status %d\n", what, status);
  std::exit(1);
}

// Key 0 and the record, as every side of the comparison builds them (the COBOL program too).
inline void PutKey0(std::uint8_t* at, std::uint64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "K%019llu", static_cast<unsigned long long>(i));
  std::memcpy(at, buf, 20);
}
inline void PutTag(std::uint8_t* at, std::uint64_t tag) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%021llu",
                static_cast<unsigned long long>(tag % 1000000000000000000ULL));
  std::memcpy(at, buf, 21);
}
inline void MakeRecord(std::uint8_t* r, std::uint64_t i) {
  PutKey0(r, i);
  char k1[32];
  std::snprintf(k1, sizeof k1, "NAME-%025d", static_cast<int>(i % kKey1Groups));
  std::memcpy(r + 20, k1, 30);
  PutTag(r + 50, 0);
}
// The load order: a bijection of 0..n-1, so that keys do not arrive sorted.
inline std::uint64_t Scramble(std::uint64_t i, std::uint64_t n) { return (i * 7919 + 12345) % n; }

// A small generator every side shares, so that all of them read the same keys.
struct Lcg {
  std::uint64_t s;
  std::uint64_t Next(std::uint64_t n) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return (s >> 33) % n;
  }
};

// ---- the sides --------------------------------------------------------------------------

class Side {
 public:
  virtual ~Side() = default;
  virtual void Insert(const std::uint8_t* record) = 0;
  // Get equal on key 0; true when found.
  virtual bool Get(std::uint64_t i, std::uint8_t* record) = 0;
  // Get first along key 1 (first) or the next one; false at the end.
  virtual bool Walk(bool first, std::uint8_t* record) = 0;
  // Get equal on key 0, then the same record with a new tag.
  virtual void GetUpdate(std::uint64_t i, std::uint64_t tag) = 0;
  virtual void Delete(std::uint64_t i) = 0;
};

// SDOCA11 as a suite program calls it: the common area first, every field by reference, the
// operation, key number and open mode set again before each call (the routine leaves
// "00002", "0000" and "000" in them).
class ModuleSide : public Side {
 public:
  ModuleSide() : common_(SDOC_COMMON_AREA_SIZE, ' ') {}
  ~ModuleSide() override { Call("00001", "0000"); }

  void Insert(const std::uint8_t* record) override {
    std::memcpy(record_.data(), record, kRecord);
    if (Call("00002", "0000") != 0) Fail("SDOCA11 insert", status());
  }
  bool Get(std::uint64_t i, std::uint8_t* record) override {
    PutKey0(record_.data(), i);
    const int s = Call("00005", "0000");
    if (s != 0 && s != 4) Fail("SDOCA11 get equal", s);
    std::memcpy(record, record_.data(), kRecord);
    return s == 0;
  }
  bool Walk(bool first, std::uint8_t* record) override {
    const int s = Call(first ? "00012" : "00006", "0001");
    if (s != 0 && s != 9) Fail("SDOCA11 walk", s);
    std::memcpy(record, record_.data(), kRecord);
    return s == 0;
  }
  void GetUpdate(std::uint64_t i, std::uint64_t tag) override {
    PutKey0(record_.data(), i);
    if (const int s = Call("00005", "0000"); s != 0) Fail("SDOCA11 get equal", s);
    PutTag(record_.data() + 50, tag);
    if (const int s = Call("00003", "0000"); s != 0) Fail("SDOCA11 update", s);
  }
  void Delete(std::uint64_t i) override {
    PutKey0(record_.data(), i);
    if (const int s = Call("00005", "0000"); s != 0) Fail("SDOCA11 get equal", s);
    if (const int s = Call("00004", "0000"); s != 0) Fail("SDOCA11 delete", s);
  }

  int Call(const char* operation, const char* key_number) {
    std::memcpy(operation_, operation, 5);
    std::memcpy(key_number_, key_number, 4);
    std::memcpy(open_mode_, "000", 3);
    SDOCA11(common_.data(), operation_, record_.data(), key1_.data(), status_, key_number_,
            open_mode_);
    return status();
  }
  [[nodiscard]] int status() const {
    int s = 0;
    for (const unsigned char c : status_) s = s * 10 + (c - '0');
    return s;
  }

 private:
  std::vector<unsigned char> common_;
  unsigned char operation_[5];
  std::array<unsigned char, kRecord> record_{};
  std::array<unsigned char, 30> key1_{};
  unsigned char status_[7];
  unsigned char key_number_[4];
  unsigned char open_mode_[3];
};

inline void PutWord(std::uint8_t* w, int v) {
  w[0] = static_cast<std::uint8_t>(v & 0xFF);
  w[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// sdoc_btrv on SDOCA11's data file, with the seven arguments the module passes it.
class BtrvSide : public Side {
 public:
  BtrvSide() {
    std::string path = kModulePath;
    path.resize(44, ' ');
    std::memcpy(key_.data(), path.data(), 44);
    if (const int s = Call(0, 0); s != 0) Fail("open", s);
  }
  ~BtrvSide() override { (void)Call(1, 0); }

  void Insert(const std::uint8_t* record) override {
    std::memcpy(data_.data(), record, kRecord);
    if (const int s = Call(2, 0); s != 0) Fail("insert", s);
  }
  bool Get(std::uint64_t i, std::uint8_t* record) override {
    PutKey0(key_.data(), i);
    const int s = Call(5, 0);
    if (s != 0 && s != 4) Fail("get equal", s);
    std::memcpy(record, data_.data(), kRecord);
    return s == 0;
  }
  bool Walk(bool first, std::uint8_t* record) override {
    const int s = Call(first ? 12 : 6, 1);
    if (s != 0 && s != 9) Fail("walk", s);
    std::memcpy(record, data_.data(), kRecord);
    return s == 0;
  }
  void GetUpdate(std::uint64_t i, std::uint64_t tag) override {
    PutKey0(key_.data(), i);
    if (const int s = Call(5, 0); s != 0) Fail("get equal", s);
    PutTag(data_.data() + 50, tag);
    if (const int s = Call(3, 0); s != 0) Fail("update", s);
  }
  void Delete(std::uint64_t i) override {
    PutKey0(key_.data(), i);
    if (const int s = Call(5, 0); s != 0) Fail("get equal", s);
    if (const int s = Call(4, 0); s != 0) Fail("delete", s);
  }

  int Call(int op, int key_number) {
    std::uint8_t op_word[2], status[2], length[2], kn[2];
    PutWord(op_word, op);
    PutWord(length, kRecord);
    PutWord(kn, key_number);
    void* const args[7] = {op_word, status, block_.data(), data_.data(), length, key_.data(), kn};
    return sdoc_btrv(args, 7);
  }

 private:
  std::array<std::uint8_t, 128> block_{};
  std::array<std::uint8_t, kRecord> data_{};
  std::array<std::uint8_t, 64> key_{};
};

// The same records straight in SQLite: one table, an index per key, prepared statements, and
// the tuning the record manager uses (WAL, synchronous NORMAL, memory-mapped reads).
class SqliteSide : public Side {
 public:
  explicit SqliteSide(const std::string& file, bool create) {
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0),
                        nullptr) != SQLITE_OK) {
      Fail("sqlite open", 0);
    }
    sqlite3_busy_timeout(db_, 600000);
    if (create) {
      Exec("PRAGMA journal_mode = WAL");
      Exec(
          "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, data BLOB NOT NULL,"
          " k0 BLOB NOT NULL, k1 BLOB NOT NULL);"
          "CREATE INDEX IF NOT EXISTS t_k0 ON t(k0, id);"
          "CREATE INDEX IF NOT EXISTS t_k1 ON t(k1, id);");
    }
    Exec("PRAGMA synchronous = NORMAL");
    Exec("PRAGMA wal_autocheckpoint = 8192");
    Exec("PRAGMA mmap_size = 268435456");
    Exec("PRAGMA cache_size = -8192");
    insert_ = Prepare("INSERT INTO t(data, k0, k1) VALUES(?1, ?2, ?3)");
    get_ = Prepare("SELECT id, data FROM t WHERE k0 = ?1 ORDER BY id LIMIT 1");
    walk_ = Prepare("SELECT data FROM t ORDER BY k1, id");
    update_ = Prepare("UPDATE t SET data = ?1 WHERE id = ?2");
    delete_ = Prepare("DELETE FROM t WHERE id = ?1");
  }
  ~SqliteSide() override {
    for (sqlite3_stmt* s : {insert_, get_, walk_, update_, delete_}) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql, 0);
  }

  void Insert(const std::uint8_t* record) override {
    sqlite3_bind_blob(insert_, 1, record, kRecord, SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 2, record, 20, SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 3, record + 20, 30, SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) Fail("sqlite insert", 0);
    sqlite3_reset(insert_);
  }
  bool Get(std::uint64_t i, std::uint8_t* record) override {
    std::int64_t id = 0;
    return Find(i, record, id);
  }
  bool Walk(bool first, std::uint8_t* record) override {
    if (first) sqlite3_reset(walk_);
    const int rc = sqlite3_step(walk_);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) Fail("sqlite walk", rc);
    std::memcpy(record, sqlite3_column_blob(walk_, 0), kRecord);
    return true;
  }
  void GetUpdate(std::uint64_t i, std::uint64_t tag) override {
    std::uint8_t record[kRecord];
    std::int64_t id = 0;
    if (!Find(i, record, id)) Fail("sqlite get equal", 4);
    PutTag(record + 50, tag);
    sqlite3_bind_blob(update_, 1, record, kRecord, SQLITE_STATIC);
    sqlite3_bind_int64(update_, 2, id);
    if (sqlite3_step(update_) != SQLITE_DONE) Fail("sqlite update", 0);
    sqlite3_reset(update_);
  }
  void Delete(std::uint64_t i) override {
    std::uint8_t record[kRecord];
    std::int64_t id = 0;
    if (!Find(i, record, id)) Fail("sqlite get equal", 4);
    sqlite3_bind_int64(delete_, 1, id);
    if (sqlite3_step(delete_) != SQLITE_DONE) Fail("sqlite delete", 0);
    sqlite3_reset(delete_);
  }

 private:
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      Fail(sql, 0);
    }
    return s;
  }
  bool Find(std::uint64_t i, std::uint8_t* record, std::int64_t& id) {
    std::uint8_t key[20];
    PutKey0(key, i);
    sqlite3_bind_blob(get_, 1, key, 20, SQLITE_STATIC);
    const int rc = sqlite3_step(get_);
    const bool found = rc == SQLITE_ROW;
    if (found) {
      id = sqlite3_column_int64(get_, 0);
      std::memcpy(record, sqlite3_column_blob(get_, 1), kRecord);
    } else if (rc != SQLITE_DONE) {
      Fail("sqlite get equal", rc);
    }
    sqlite3_reset(get_);
    return found;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr, *get_ = nullptr, *walk_ = nullptr, *update_ = nullptr,
               *delete_ = nullptr;
};

inline std::string SqliteFile() {
  const char* root = std::getenv("SDOC_ROOT");
  return std::string(root != nullptr ? root : ".") + "/direct.db";
}

inline std::unique_ptr<Side> MakeSide(std::string_view side, bool create = false) {
  if (side == "module") return std::make_unique<ModuleSide>();
  if (side == "btrv") return std::make_unique<BtrvSide>();
  if (side == "sqlite") return std::make_unique<SqliteSide>(SqliteFile(), create);
  std::fprintf(stderr, "peers_c: unknown side %.*s\n", static_cast<int>(side.size()), side.data());
  std::exit(2);
}

// Builds the file of `n` records. The module's file is created by the module itself (its
// first request makes it through SDOCR01), then filled through sdoc_btrv without syncs.
inline void Load(std::string_view side, std::uint64_t n) {
  std::uint8_t record[kRecord];
  if (side == "sqlite") {
    SqliteSide s(SqliteFile(), true);
    s.Exec("PRAGMA synchronous = OFF");
    s.Exec("BEGIN");
    for (std::uint64_t i = 0; i < n; ++i) {
      MakeRecord(record, Scramble(i, n));
      s.Insert(record);
    }
    s.Exec("COMMIT");
    return;
  }
  {
    ModuleSide m;
    (void)m.Call("00005", "0000");  // creates and opens the file; the record is not there
  }
  ::setenv("SDOC_SYNC", "off", 1);
  BtrvSide b;
  for (std::uint64_t i = 0; i < n; ++i) {
    MakeRecord(record, Scramble(i, n));
    b.Insert(record);
  }
}

}  // namespace peers

#endif  // SDOC_BENCH_PEERS_SIDES_H_
