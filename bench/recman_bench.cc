// The record manager through sdoc_btrv against the same work written directly on SQLite with
// prepared statements (the floor), on files of 10,000 and 1,000,000 records of 71 bytes keyed
// as the suite's 71-byte files (key 0 bytes 1..20, key 1 bytes 21..50, both with duplicates).
//
// Each case is named Btrv/<op>/<records> or Sqlite/<op>/<records>; compare.sh prints the
// ratios. Files are built once per size in SDOC_BENCH_DIR (else a folder under /tmp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_layout.h"
#include "platform/base/cat.h"
#include "interface/fields.h"
#include "sdoc/sdoc.h"

namespace {

using sdoc::Cat;

namespace fs = std::filesystem;

// MakeRecord writes bytes 0 to 70, so this length must be at least 71.
constexpr std::size_t kRecord = sdoc::bench::kBenchRecord;
// Key 1 repeats after this many numbers: a freshly built file of 10,000 records holds ten for each
// value.
constexpr int kKey1Groups = 1000;

// "K" and 19 digits fill the 20 bytes, and the zero padding makes byte order follow number order.
// Numbers must stay below 10^19, or the last digit is cut off.
std::string Key0(std::uint64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "K%019llu", static_cast<unsigned long long>(i));
  return std::string(buf, 20);
}

// The number fixes both keys, while the tag touches only the 21 bytes behind them. Number 1234
// gives a key 1 of "NAME-" and 25 digits ending in 234. Each memcpy leaves out the terminating
// zero of its text.
std::array<std::uint8_t, kRecord> MakeRecord(std::uint64_t i, std::uint32_t tag = 0) {
  std::array<std::uint8_t, kRecord> r;
  r.fill(' ');
  const std::string k0 = Key0(i);
  std::memcpy(r.data(), k0.data(), 20);
  char k1[32];
  std::snprintf(k1, sizeof k1, "NAME-%025d", static_cast<int>(i % kKey1Groups));
  std::memcpy(r.data() + 20, k1, 30);
  char rest[32];
  std::snprintf(rest, sizeof rest, "%021u", tag);
  std::memcpy(r.data() + 50, rest, 21);
  return r;
}

// A scrambled order of 0..n-1 (a bijection), so keys do not arrive sorted.
std::uint64_t Scramble(std::uint64_t i, std::uint64_t n) {
  // n is 10^4 or 10^6; 7919 and 999983 are prime to both.
  return (i * (n >= 1000000 ? 999983ULL : 7919ULL) + 12345) % n;
}

// The environment is read on the first call only, so a later change to SDOC_BENCH_DIR has no
// effect. An empty value counts as unset.
fs::path BenchDir() {
  static fs::path dir = [] {
    const char* env = std::getenv("SDOC_BENCH_DIR");
    fs::path d = env != nullptr && *env ? fs::path(env) : fs::temp_directory_path() / "sdoc-bench";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// ---- through sdoc_btrv -------------------------------------------------------------------

struct Btrv {
  // The same block goes into each call from open to close, so one Btrv serves one open file at a
  // time.
  std::array<std::uint8_t, 128> block{};
  std::array<std::uint8_t, kRecord> data{};
  // Holds the file name for open and create, and the key value for get equal, which sets the first
  // 20 bytes.
  std::array<std::uint8_t, 64> key{};

  // Operations used here: 0 open, 1 close, 2 insert, 3 update, 5 get equal, 6 get next, 12 get
  // first, 14 create, 15 stat. The result is the return value of sdoc_btrv, with 0 for success;
  // the status and length words are locals and are not handed back. A null data_area means the
  // record buffer `data`.
  int Call(std::int16_t op, std::uint16_t length, std::int16_t key_number,
           void* data_area = nullptr) {
    std::uint8_t op_word[2], status[2], length_word[2], kn[2];
    sdoc::WriteWord(sdoc::Word(op_word, 2), op);
    sdoc::WriteWord(sdoc::Word(length_word, 2), static_cast<std::int16_t>(length));
    sdoc::WriteWord(sdoc::Word(kn, 2), key_number);
    void* const args[7] = {op_word,
                           status,
                           block.data(),
                           data_area != nullptr ? data_area : data.data(),
                           length_word,
                           key.data(),
                           kn};
    return sdoc_btrv(args, 7);
  }
  // Overwrites the first 44 bytes of the key buffer, padded with spaces, so it belongs directly
  // before an open or create.
  int Path(const std::string& name) {
    std::string p = name;
    p.resize(44, ' ');
    std::memcpy(key.data(), p.data(), 44);
    return 0;
  }
};

// Tags written by the updates: never the same twice in one program run, so that no update
// writes the bytes that are already there (SQLite skips rewriting an unchanged record, which
// would make the floor look faster than any real update).
std::uint32_t NextTag() {
  // Seconds times 16 wraps modulo 2^32; starts one second apart begin 16 tags apart. Both update
  // benchmarks draw from this one counter.
  static std::uint32_t tag = static_cast<std::uint32_t>(::time(nullptr)) * 16;
  return ++tag;
}

std::string BtrvName(std::int64_t n) { return Cat("RM", n) + ".DAT"; }

// Builds the file of n records once; later runs reuse it while it holds at least n.
void EnsureBtrvFile(std::int64_t n) {
  ::setenv("SDOC_ROOT", BenchDir().c_str(), 1);
  Btrv b;
  b.Path(BtrvName(n));
  // A nonzero status here means there is no file to reuse, and control falls through to the build.
  if (b.Call(0, 0, 0) == 0) {
    std::array<std::uint8_t, 64> stat{};
    const int s = b.Call(15, 64, 0, stat.data());
    // The record count sits in bytes 6 to 9, low byte first: 10,000 (0x2710) arrives as 10 27 00
    // 00 in hex.
    const std::uint32_t count = stat[6] | stat[7] << 8 | stat[8] << 16 | stat[9] << 24;
    b.Call(1, 0, 0);
    // At least n, not exactly n, because BtrvInsert leaves its records in the file.
    if (s == 0 && count >= static_cast<std::uint32_t>(n)) return;
  }
  std::vector<std::uint8_t> layout = sdoc::bench::BenchLayout();
  b.Path(BtrvName(n));
  // For create, the data buffer carries the file's layout instead of a record, and the length is
  // that of the layout.
  if (b.Call(14, static_cast<std::uint16_t>(layout.size()), 0, layout.data()) != 0) std::abort();
  ::setenv("SDOC_SYNC", "off", 1);
  b.Path(BtrvName(n));
  if (b.Call(0, 0, 0) != 0) std::abort();
  for (std::int64_t i = 0; i < n; ++i) {
    // For n = 10,000 the first two numbers are 2345 (12345 % n) and 264 (20264 % n).
    b.data = MakeRecord(Scramble(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(n)));
    if (b.Call(2, kRecord, 0) != 0) std::abort();
  }
  b.Call(1, 0, 0);
  ::unsetenv("SDOC_SYNC");
}

// Builds the file if needed, then holds it open for one benchmark run; both happen before the
// timed loop starts.
struct OpenBtrv {
  Btrv b;
  explicit OpenBtrv(std::int64_t n) {
    EnsureBtrvFile(n);
    b.Path(BtrvName(n));
    if (b.Call(0, 0, 0) != 0) std::abort();
  }
  ~OpenBtrv() { b.Call(1, 0, 0); }
};

void BtrvInsert(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  OpenBtrv f(n);
  // New keys start at least 10^9 above the loaded ones. A process id of 15 leaves 1, so its keys
  // start at n + 2,000,000,000. A second run in the same process starts at the same number again
  // and relies on key 0 allowing duplicates.
  std::uint64_t next = static_cast<std::uint64_t>(n) + 1000000000ULL * (1 + ::getpid() % 7);
  for (auto _ : state) {
    f.b.data = MakeRecord(next++);
    if (f.b.Call(2, kRecord, 0) != 0) state.SkipWithError("insert");
  }
}

void BtrvGetEqual(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  OpenBtrv f(n);
  // SqliteGetEqual uses the same seed, so both sides ask for the same sequence of keys. The
  // remainder keeps each number within the loaded 0..n-1.
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    const std::string k = Key0(rng() % static_cast<std::uint64_t>(n));
    std::memcpy(f.b.key.data(), k.data(), 20);
    if (f.b.Call(5, kRecord, 0) != 0) state.SkipWithError("get equal");
    benchmark::DoNotOptimize(f.b.data);
  }
}

void BtrvGetNext(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  OpenBtrv f(n);
  // Get next continues from a current position, which this call sets up before timing starts.
  if (f.b.Call(12, kRecord, 0) != 0) state.SkipWithError("get first");
  for (auto _ : state) {
    int s = f.b.Call(6, kRecord, 0);
    // Status 9 is the end of the file; starting over lets the loop run for more iterations than
    // there are records.
    if (s == 9) s = f.b.Call(12, kRecord, 0);
    if (s != 0) state.SkipWithError("get next");
    benchmark::DoNotOptimize(f.b.data);
  }
}

void BtrvUpdateByKey(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  OpenBtrv f(n);
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    const std::uint64_t i = rng() % static_cast<std::uint64_t>(n);
    const std::string k = Key0(i);
    std::memcpy(f.b.key.data(), k.data(), 20);
    // Get equal does two jobs: it fills `data` with the old record, keys included, and makes that
    // record the one the update below replaces.
    if (f.b.Call(5, kRecord, 0) != 0) state.SkipWithError("get equal");
    // Only the data outside the keys changes, as the suite's updates mostly do.
    char rest[32];
    std::snprintf(rest, sizeof rest, "%021u", NextTag());
    std::memcpy(f.b.data.data() + 50, rest, 21);
    if (f.b.Call(3, kRecord, 0) != 0) state.SkipWithError("update");
  }
}

// ---- directly on SQLite ------------------------------------------------------------------

struct Db {
  sqlite3* db = nullptr;
  // SQLite accepts a null handle here, and a handle from a failed open has to be closed too.
  ~Db() { sqlite3_close_v2(db); }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  // The caller owns the statement and must finalize it.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      std::abort();
    }
    return s;
  }
};

// The same tuning as the record manager's, so the difference is what it adds.
void TuneDirect(Db& d) {
  // These settings belong to the connection, so each open needs them again; WAL mode is stored in
  // the file and is set only when it is built. A negative cache_size counts KiB, so -8192 is 8
  // MiB, and the mapping covers up to 256 MiB.
  sqlite3_busy_timeout(d.db, 60000);
  d.Exec("PRAGMA synchronous = NORMAL");
  d.Exec("PRAGMA wal_autocheckpoint = 8192");
  d.Exec("PRAGMA journal_size_limit = 67108864");
  d.Exec("PRAGMA mmap_size = 268435456");
  d.Exec("PRAGMA cache_size = -8192");
}

fs::path DirectPath(std::int64_t n) { return BenchDir() / (Cat("direct", n) + ".db"); }

void EnsureDirectFile(std::int64_t n) {
  const fs::path p = DirectPath(n);
  {
    Db d;
    // Without SQLITE_OPEN_CREATE a missing file makes the open fail instead of leaving an empty
    // database behind. The enclosing block closes this connection before the file is removed.
    if (sqlite3_open_v2(p.c_str(), &d.db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = d.Prepare("SELECT count(*) FROM t");
      const bool ok = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int64(s, 0) >= n;
      sqlite3_finalize(s);
      if (ok) return;
    }
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing.
  fs::remove(p, ec);
  Db d;
  if (sqlite3_open_v2(p.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    std::abort();
  }
  d.Exec("PRAGMA journal_mode = WAL");
  d.Exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB NOT NULL, k0 BLOB NOT NULL,"
      " k1 BLOB NOT NULL);"
      "CREATE INDEX t_k0 ON t(k0); CREATE INDEX t_k1 ON t(k1);");
  // Must come before BEGIN, since SQLite refuses to change this setting inside a transaction. It
  // ends with this connection; the measured ones set NORMAL.
  d.Exec("PRAGMA synchronous = OFF");
  // One transaction spans the whole load; otherwise each insert would commit on its own.
  d.Exec("BEGIN");
  sqlite3_stmt* ins = d.Prepare("INSERT INTO t(data, k0, k1) VALUES(?1, ?2, ?3)");
  for (std::int64_t i = 0; i < n; ++i) {
    const auto r =
        MakeRecord(Scramble(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(n)));
    sqlite3_bind_blob(ins, 1, r.data(), kRecord, SQLITE_TRANSIENT);
    sqlite3_bind_blob(ins, 2, r.data(), 20, SQLITE_TRANSIENT);
    sqlite3_bind_blob(ins, 3, r.data() + 20, 30, SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  d.Exec("COMMIT");
}

struct OpenDirect {
  Db d;
  explicit OpenDirect(std::int64_t n) {
    EnsureDirectFile(n);
    if (sqlite3_open_v2(DirectPath(n).c_str(), &d.db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    TuneDirect(d);
  }
};

void SqliteInsert(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  OpenDirect f(n);
  sqlite3_stmt* ins = f.d.Prepare("INSERT INTO t(data, k0, k1) VALUES(?1, ?2, ?3)");
  std::uint64_t next = static_cast<std::uint64_t>(n) + 1000000000ULL * (1 + ::getpid() % 7);
  for (auto _ : state) {
    const auto r = MakeRecord(next++);
    // SQLITE_STATIC spares a copy in the timed loop. It requires `r` to stay alive through the
    // step, and the next iteration binds anew before stepping again.
    sqlite3_bind_blob(ins, 1, r.data(), kRecord, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, r.data(), 20, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 3, r.data() + 20, 30, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) state.SkipWithError("insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
}

void SqliteGetEqual(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  OpenDirect f(n);
  // k0 is not unique, so LIMIT 1 ends the search at the first match, as get equal returns one
  // record.
  sqlite3_stmt* sel = f.d.Prepare("SELECT data FROM t WHERE k0 = ?1 LIMIT 1");
  std::mt19937_64 rng(1);
  std::array<std::uint8_t, kRecord> out{};
  for (auto _ : state) {
    const std::string k = Key0(rng() % static_cast<std::uint64_t>(n));
    sqlite3_bind_blob(sel, 1, k.data(), 20, SQLITE_STATIC);
    if (sqlite3_step(sel) != SQLITE_ROW) state.SkipWithError("select");
    // The column pointer is valid only until the next step or reset, so the copy comes first.
    std::memcpy(out.data(), sqlite3_column_blob(sel, 0), kRecord);
    sqlite3_reset(sel);
    benchmark::DoNotOptimize(out);
  }
  sqlite3_finalize(sel);
}

void SqliteGetNext(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  OpenDirect f(n);
  // The scan's position lives in this statement, which is therefore reset only at the end of the
  // table. The order by k0 matches the key 0 walk of BtrvGetNext.
  sqlite3_stmt* scan = f.d.Prepare("SELECT data FROM t ORDER BY k0");
  std::array<std::uint8_t, kRecord> out{};
  for (auto _ : state) {
    int rc = sqlite3_step(scan);
    if (rc == SQLITE_DONE) {
      sqlite3_reset(scan);
      rc = sqlite3_step(scan);
    }
    if (rc != SQLITE_ROW) state.SkipWithError("scan");
    std::memcpy(out.data(), sqlite3_column_blob(scan, 0), kRecord);
    benchmark::DoNotOptimize(out);
  }
  sqlite3_finalize(scan);
}

void SqliteUpdateByKey(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  OpenDirect f(n);
  sqlite3_stmt* sel = f.d.Prepare("SELECT id, data FROM t WHERE k0 = ?1 LIMIT 1");
  sqlite3_stmt* upd = f.d.Prepare("UPDATE t SET data = ?1 WHERE id = ?2");
  std::mt19937_64 rng(2);
  std::array<std::uint8_t, kRecord> rec{};
  for (auto _ : state) {
    const std::string k = Key0(rng() % static_cast<std::uint64_t>(n));
    sqlite3_bind_blob(sel, 1, k.data(), 20, SQLITE_STATIC);
    if (sqlite3_step(sel) != SQLITE_ROW) state.SkipWithError("select");
    const sqlite3_int64 id = sqlite3_column_int64(sel, 0);
    std::memcpy(rec.data(), sqlite3_column_blob(sel, 1), kRecord);
    // Ends the read before the update starts, once id and data have been copied out. The update
    // then finds its row by id without searching k0 again.
    sqlite3_reset(sel);
    char rest[32];
    std::snprintf(rest, sizeof rest, "%021u", NextTag());
    std::memcpy(rec.data() + 50, rest, 21);
    sqlite3_bind_blob(upd, 1, rec.data(), kRecord, SQLITE_STATIC);
    sqlite3_bind_int64(upd, 2, id);
    if (sqlite3_step(upd) != SQLITE_DONE) state.SkipWithError("update");
    sqlite3_reset(upd);
  }
  sqlite3_finalize(sel);
  sqlite3_finalize(upd);
}

// A size from the environment must share no factor with Scramble's multiplier, or some keys would
// be loaded twice and others not at all, and get equal would miss.
void Sizes(benchmark::internal::Benchmark* b) {
  const char* only = std::getenv("SDOC_BENCH_SIZES");  // e.g. "10000" for a quick run
  if (only != nullptr && *only) {
    b->Arg(std::atoll(only));
    return;
  }
  b->Arg(10000)->Arg(1000000);
}

// Apply adds the record count to the name, as in Btrv/Insert/10000. The records inserted here stay
// in the files, but the keyed reads and updates still pick only numbers below n.
BENCHMARK(BtrvInsert)->Name("Btrv/Insert")->Apply(Sizes);
BENCHMARK(SqliteInsert)->Name("Sqlite/Insert")->Apply(Sizes);
BENCHMARK(BtrvGetEqual)->Name("Btrv/GetEqual")->Apply(Sizes);
BENCHMARK(SqliteGetEqual)->Name("Sqlite/GetEqual")->Apply(Sizes);
BENCHMARK(BtrvGetNext)->Name("Btrv/GetNext")->Apply(Sizes);
BENCHMARK(SqliteGetNext)->Name("Sqlite/GetNext")->Apply(Sizes);
BENCHMARK(BtrvUpdateByKey)->Name("Btrv/UpdateByKey")->Apply(Sizes);
BENCHMARK(SqliteUpdateByKey)->Name("Sqlite/UpdateByKey")->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
