// The record manager on a PostgreSQL root through sdoc_btrv, against the same work written
// directly with libpq and prepared statements on the same table of the same server (the
// floor): 10,000 records of 71 bytes keyed as the suite's 71-byte files. Cases are named
// Btrv/<op> and Libpq/<op>; compare_pg.sh runs them with rotated repetitions and prints the
// ratios of the medians.
//
// The server and schema come from SDOC_BENCH_PG (a connection string). With --throughput
// ROOT PROCESSES SECONDS MIX the program instead runs PROCESSES processes on one file of ROOT
// (a folder or a connection string), MIX "writes" (cycles of a get-equal and an update) or
// "reads" (get-equals only), and prints the cycles per second of all of them together.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_layout.h"
#include "interface/fields.h"
#include "sdoc/sdoc.h"

namespace {

// Compares sdoc_btrv with direct libpq statements on one PostgreSQL server, and can also measure
// several processes working on one file. The first call of Root sets SDOC_ROOT and loads the file,
// so each case calls it before opening anything. Direct then copies that file's table into one of
// its own and prepares the statements for the Libpq cases. Throughput goes another way: it loads
// the file under the root it is given, forks the workers, and steers and counts them through
// shared memory.
constexpr std::size_t kRecord = sdoc::bench::kBenchRecord;
// The load order in MakeFile depends on this number sharing no factor with 7919; otherwise some
// keys would be loaded twice and others not at all.
constexpr std::uint64_t kRecords = 10000;
// The query in Direct spells this name out again, so the two must change together.
constexpr const char* kFile = "PGBENCH.DAT";

// The zero padding makes byte order and number order agree, so a walk along key 0 goes up by
// record number.
std::string Key0(std::uint64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "K%019llu", static_cast<unsigned long long>(i));
  return std::string(buf, 20);
}

// The record number alone decides the first 50 bytes and the tag only the last 21, so a record can
// be rebuilt with a new tag without touching its keys.
std::array<std::uint8_t, kRecord> MakeRecord(std::uint64_t i, std::uint32_t tag = 0) {
  std::array<std::uint8_t, kRecord> r;
  r.fill(' ');
  const std::string k0 = Key0(i);
  std::memcpy(r.data(), k0.data(), 20);
  char k1[32];
  // The remainder gives 1,000 values, each shared by 10 of the loaded records: 7, 1007, 2007 and
  // so on to 9007.
  std::snprintf(k1, sizeof k1, "NAME-%025d", static_cast<int>(i % 1000));
  std::memcpy(r.data() + 20, k1, 30);
  char rest[32];
  std::snprintf(rest, sizeof rest, "%021u", tag);
  std::memcpy(r.data() + 50, rest, 21);
  return r;
}

// Counts up from a start taken from the clock, so updates in one run write bytes that differ from
// those before. The insert cases also use it to pick a fresh range of keys.
std::uint32_t NextTag() {
  static std::uint32_t tag = static_cast<std::uint32_t>(::time(nullptr)) * 16;
  return ++tag;
}

struct Btrv {
  std::array<std::uint8_t, 128> block{};
  std::array<std::uint8_t, kRecord> data{};
  std::array<std::uint8_t, 64> key{};
  // The length is that of the data area passed: kRecord for record calls, the layout's size for
  // the create, 0 for open and close. The outcome is the return value; the status bytes are not
  // read here.
  int Call(std::int16_t op, std::uint16_t length, std::int16_t key_number,
           void* data_area = nullptr) {
    std::uint8_t op_word[2], status[2], length_word[2], kn[2];
    sdoc::WriteWord(sdoc::Word(op_word, 2), op);
    sdoc::WriteWord(sdoc::Word(length_word, 2), static_cast<std::int16_t>(length));
    sdoc::WriteWord(sdoc::Word(kn, 2), key_number);
    void* const args[7] = {
        op_word,    status, block.data(), data_area ? data_area : data.data(), length_word,
        key.data(), kn};
    return sdoc_btrv(args, 7);
  }
  void Path(const char* name) {
    std::string p = name;
    // The name takes the first 44 bytes of the key area, padded with blanks, and the next search
    // key overwrites it.
    p.resize(44, ' ');
    std::memcpy(key.data(), p.data(), 44);
  }
  // Puts the name in place itself, so it works whatever key an earlier call left in the area.
  int Open() {
    Path(kFile);
    return Call(0, 0, 0);
  }
};

// Makes the file of kRecords records under the data root now set, once per program run.
void MakeFile() {
  ::setenv("SDOC_SYNC", "off", 1);  // the load only: the cases open with the default
  Btrv b;
  std::vector<std::uint8_t> layout = sdoc::bench::BenchLayout();
  b.Path(kFile);
  if (b.Call(14, static_cast<std::uint16_t>(layout.size()), 0, layout.data()) != 0) std::abort();
  if (b.Open() != 0) std::abort();
  for (std::uint64_t i = 0; i < kRecords; ++i) {
    // Steps through all numbers below 10,000 once, out of order: 0 gives 2345, 1 gives 264, 2
    // gives 8183.
    b.data = MakeRecord((i * 7919 + 12345) % kRecords);
    if (b.Call(2, kRecord, 0) != 0) std::abort();
  }
  // Closed while the load setting still stands; the cases open the file again after it is removed.
  b.Call(1, 0, 0);
  ::unsetenv("SDOC_SYNC");
}

// The work is done once, on the first call, and later calls just return the string. The throughput
// mode never comes here, so it does not need SDOC_BENCH_PG.
const std::string& Root() {
  static const std::string root = [] {
    const char* r = std::getenv("SDOC_BENCH_PG");
    if (r == nullptr || *r == '\0') {
      std::fprintf(stderr, "recman_pg_bench: set SDOC_BENCH_PG to a connection string\n");
      std::exit(2);
    }
    ::setenv("SDOC_ROOT", r, 1);
    // Must follow the setting of SDOC_ROOT, which tells the record manager where to make the file.
    MakeFile();
    return std::string(r);
  }();
  return root;
}

// ---- the floor: libpq, prepared statements, on the table the record manager made --------

struct Direct {
  PGconn* c = nullptr;
  std::string table, dup;
  Direct() {
    // Calling Root here makes sure that the file, and with it the row looked up below, exists
    // before the connection is used.
    c = PQconnectdb(Root().c_str());
    if (PQstatus(c) != CONNECTION_OK) std::abort();
    // Drops notices, such as those the server sends when IF NOT EXISTS finds the table already
    // made.
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    // Asks the record manager's own list of files which table holds this one, quoted so that it
    // can go straight into the statements below.
    PGresult* r = PQexec(c,
                         "SELECT quote_ident(current_schema()) || '.' || quote_ident(tbl) FROM "
                         "sdoc_files WHERE name = 'PGBENCH.DAT'");
    if (PQntuples(r) != 1) std::abort();
    // Copied into a string, as the value belongs to the result that the next line frees.
    const std::string made = PQgetvalue(r, 0, 0);
    PQclear(r);
    // The floor works on a table of its own, made like the record manager's and holding the
    // same records, so that neither side ever reads a row the other wrote (the record
    // manager keeps a checksum after each record, which these rows do not carry).
    table = "sdoc_floor";
    dup = "nextval('sdoc_floor_dup')";
    // One transaction under an advisory lock, so two programs starting together do not both create
    // and fill the table; the lock goes with the COMMIT. The rows are copied only into an empty
    // table. Since they bring their addr values along, the sequence is then moved to the highest,
    // and later inserts number on from there.
    for (const std::string& sql : std::vector<std::string>{
             "BEGIN", "SELECT pg_advisory_xact_lock(7, 7)",
             "CREATE TABLE IF NOT EXISTS sdoc_floor (LIKE " + made + " INCLUDING ALL)",
             "CREATE SEQUENCE IF NOT EXISTS sdoc_floor_dup START 100000000",
             "INSERT INTO sdoc_floor SELECT * FROM " + made +
                 " WHERE NOT EXISTS (SELECT 1 FROM sdoc_floor)",
             "SELECT setval(pg_get_serial_sequence('sdoc_floor', 'addr'),"
             " (SELECT max(addr) FROM sdoc_floor))",
             "COMMIT"}) {
      PGresult* step = PQexec(c, sql.c_str());
      // The SELECT steps return rows and the others do not, so either status counts as success.
      if (PQresultStatus(step) != PGRES_COMMAND_OK && PQresultStatus(step) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), PQerrorMessage(c));
        std::abort();
      }
      PQclear(step);
    }
    // Commits wait for the server's own disk but not for a standby.
    PQclear(PQexec(c, "SET synchronous_commit = local"));
    // The cases read columns by position: addr is 0, version 1, data 2, s0 3 and s1 4. A change of
    // order here must be followed there.
    const std::string sel = "SELECT addr, version, data, s0, s1 FROM " + table;
    // nextval appears twice, so s0 and s1 get separate numbers from the one sequence. They tell
    // apart rows whose keys are equal.
    Prepare("ins",
            "INSERT INTO " + table + "(version, data, k0, s0, k1, s1) VALUES($1, $2, $3, " + dup +
                ", $4, " + dup + ") RETURNING addr, s0, s1",
            4);
    Prepare("eq", sel + " WHERE k0 = $1 ORDER BY k0, s0 LIMIT 1", 1);
    // Compares key and number as a pair, which finds the next row even among equal keys: after (K,
    // 5) comes (K, 8) before any higher key.
    Prepare("next", sel + " WHERE (k0, s0) > ($1, $2) ORDER BY k0, s0 LIMIT 1", 2);
    Prepare("first", sel + " ORDER BY k0, s0 LIMIT 1", 0);
    // Changes the row only while it still has the version that was read. If another writer was
    // faster, no row comes back, and the caller sees that by the row count.
    Prepare("upd",
            "UPDATE " + table +
                " SET version = version + 1, data = $3 WHERE addr = $1 AND version = $2"
                " RETURNING s0, s1",
            3);
  }
  ~Direct() { PQfinish(c); }
  static std::string Unquote(std::string s) {
    if (s.size() >= 2 && s.front() == '"') s = s.substr(1, s.size() - 2);
    return s;
  }
  void Prepare(const char* name, const std::string& sql, int n) {
    std::vector<Oid> types;
    // Type numbers of the server: 20 is int8 and 17 bytea. Exec sends raw bytes, so the types are
    // fixed here in the order of the parameters.
    if (std::strcmp(name, "ins") == 0) types = {20, 17, 17, 17};
    if (std::strcmp(name, "eq") == 0) types = {17};
    if (std::strcmp(name, "next") == 0) types = {17, 20};
    if (std::strcmp(name, "upd") == 0) types = {20, 20, 17};
    PGresult* r = PQprepare(c, name, sql.c_str(), n, types.empty() ? nullptr : types.data());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      std::fprintf(stderr, "%s\n", PQerrorMessage(c));
      std::abort();
    }
    PQclear(r);
  }
  // Binary in, binary out, as the record manager's statements.
  PGresult* Exec(const char* name, std::vector<std::pair<const void*, int>> params) {
    // Only pointers are gathered, so the caller's buffers must stay alive until the call returns.
    // The caller also owns the result and has to clear it.
    std::vector<const char*> v;
    std::vector<int> len, fmt;
    for (auto& [p, n] : params) {
      v.push_back(static_cast<const char*>(p));
      len.push_back(n);
      // Format 1 is binary, as is the last argument of the call for the results; integers
      // therefore travel as 8 bytes, highest first.
      fmt.push_back(1);
    }
    return PQexecPrepared(c, name, static_cast<int>(v.size()), v.data(), len.data(), fmt.data(), 1);
  }
  // Swaps between the host's order, taken to be lowest byte first, and the wire's. Doing it twice
  // gives the first value back.
  static std::uint64_t Be(std::uint64_t v) { return __builtin_bswap64(v); }
};

// Reads an int8 column of row 0, so the result must have a row. The copy is there because the
// value need not be aligned.
std::int64_t Int8(const PGresult* r, int col) {
  std::uint64_t v;
  std::memcpy(&v, PQgetvalue(r, 0, col), 8);
  return static_cast<std::int64_t>(__builtin_bswap64(v));
}

// ---- cases ---------------------------------------------------------------------------------

void BtrvInsert(benchmark::State& state) {
  (void)Root();
  Btrv b;
  if (b.Open() != 0) state.SkipWithError("open");
  // Each call takes a new tag and so starts 100,000 keys further on: with a remainder of 2 and tag
  // 1,000 the first key is 3,100,010,000. All of them lie above the loaded records.
  std::uint64_t next = kRecords + 1000000000ULL * (1 + static_cast<std::uint64_t>(::getpid()) % 7) +
                       static_cast<std::uint64_t>(NextTag()) * 100000;
  for (auto _ : state) {
    b.data = MakeRecord(next++);
    if (b.Call(2, kRecord, 0) != 0) state.SkipWithError("insert");
  }
  b.Call(1, 0, 0);
}

void LibpqInsert(benchmark::State& state) {
  (void)Root();
  Direct d;
  // The same range rule as in BtrvInsert, shifted by half a step of 50,000.
  std::uint64_t next = kRecords + 1000000000ULL * (1 + static_cast<std::uint64_t>(::getpid()) % 7) +
                       static_cast<std::uint64_t>(NextTag()) * 100000 + 50000;
  std::mt19937_64 versions(7);
  for (auto _ : state) {
    const auto rec = MakeRecord(next++);
    // Dropping two bits keeps the number below 2^62, so it stays positive in the signed column.
    const std::uint64_t v = Direct::Be(versions() >> 2);
    PGresult* r =
        d.Exec("ins", {{&v, 8}, {rec.data(), kRecord}, {rec.data(), 20}, {rec.data() + 20, 30}});
    if (PQresultStatus(r) != PGRES_TUPLES_OK) state.SkipWithError("insert");
    PQclear(r);
  }
}

void BtrvGetEqual(benchmark::State& state) {
  (void)Root();
  Btrv b;
  if (b.Open() != 0) state.SkipWithError("open");
  // LibpqGetEqual uses this seed too, so both sides ask for the same keys in the same order.
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    const std::string k = Key0(rng() % kRecords);
    std::memcpy(b.key.data(), k.data(), 20);
    if (const int s = b.Call(5, kRecord, 0); s != 0) {
      state.SkipWithError(("get equal " + std::to_string(s)).c_str());
    }
    benchmark::DoNotOptimize(b.data);
  }
  b.Call(1, 0, 0);
}

void LibpqGetEqual(benchmark::State& state) {
  (void)Root();
  Direct d;
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    const std::string k = Key0(rng() % kRecords);
    PGresult* r = d.Exec("eq", {{k.data(), 20}});
    if (PQntuples(r) != 1) state.SkipWithError("get equal");
    // Column 2 is the data; using it keeps the compiler from treating the fetched value as
    // unneeded.
    benchmark::DoNotOptimize(PQgetvalue(r, 0, 2));
    PQclear(r);
  }
}

void BtrvGetNext(benchmark::State& state) {
  (void)Root();
  Btrv b;
  if (const int s = b.Open(); s != 0) state.SkipWithError(("open " + std::to_string(s)).c_str());
  // Sets the position before the timing starts; the loop then only moves on from it.
  if (const int s = b.Call(12, kRecord, 0); s != 0) {
    state.SkipWithError(("get first " + std::to_string(s)).c_str());
  }
  for (auto _ : state) {
    int s = b.Call(6, kRecord, 0);
    // After the last record the walk begins again at the first, so the number of rounds is not
    // bound to the size of the file.
    if (s == 9) s = b.Call(12, kRecord, 0);
    if (s != 0) state.SkipWithError("get next");
    benchmark::DoNotOptimize(b.data);
  }
  b.Call(1, 0, 0);
}

void LibpqGetNext(benchmark::State& state) {
  (void)Root();
  Direct d;
  std::array<std::uint8_t, 20> k{};
  std::uint64_t seq = 0;
  // Remembers where the walk stands: key 0 from the first 20 bytes of the data, and s0 from column
  // 3. Int8 swaps the bytes and Be swaps them back, so seq is ready to be sent as it is. Without a
  // row it returns false and keeps the old position.
  auto take = [&](PGresult* r) {
    if (PQntuples(r) != 1) return false;
    std::memcpy(k.data(), PQgetvalue(r, 0, 2), 20);
    seq = Direct::Be(static_cast<std::uint64_t>(Int8(r, 3)));
    return true;
  };
  PGresult* r = d.Exec("first", {});
  take(r);
  PQclear(r);
  for (auto _ : state) {
    // No cursor is kept on the server; each step is a query of its own that starts from the last
    // key and number.
    r = d.Exec("next", {{k.data(), 20}, {&seq, 8}});
    if (!take(r)) {
      // The empty result is freed before r is used for the restart at the first row.
      PQclear(r);
      r = d.Exec("first", {});
      take(r);
    }
    PQclear(r);
  }
}

void BtrvUpdateByKey(benchmark::State& state) {
  (void)Root();
  Btrv b;
  if (b.Open() != 0) state.SkipWithError("open");
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    const std::uint64_t i = rng() % kRecords;
    const std::string k = Key0(i);
    std::memcpy(b.key.data(), k.data(), 20);
    if (b.Call(5, kRecord, 0) != 0) state.SkipWithError("get equal");
    // Rebuilding from i gives the same key bytes as the record just read, so only the tag differs.
    // The update applies to the record that the get equal found.
    b.data = MakeRecord(i, NextTag());
    if (b.Call(3, kRecord, 0) != 0) state.SkipWithError("update");
  }
  b.Call(1, 0, 0);
}

void LibpqUpdateByKey(benchmark::State& state) {
  (void)Root();
  Direct d;
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    const std::uint64_t i = rng() % kRecords;
    const std::string k = Key0(i);
    PGresult* r = d.Exec("eq", {{k.data(), 20}});
    if (PQntuples(r) != 1) state.SkipWithError("get equal");
    // Both values are left in wire order, since they go back to the server as parameters.
    const std::uint64_t addr = Direct::Be(static_cast<std::uint64_t>(Int8(r, 0)));
    const std::uint64_t version = Direct::Be(static_cast<std::uint64_t>(Int8(r, 1)));
    PQclear(r);
    const auto rec = MakeRecord(i, NextTag());
    r = d.Exec("upd", {{&addr, 8}, {&version, 8}, {rec.data(), kRecord}});
    // One row means that the version still matched and the update took place.
    if (PQntuples(r) != 1) state.SkipWithError("update");
    PQclear(r);
  }
}

// There is no size argument: all cases use the single file of kRecords records, and the two sides
// of an operation stand next to each other.
BENCHMARK(BtrvInsert)->Name("Btrv/Insert");
BENCHMARK(LibpqInsert)->Name("Libpq/Insert");
BENCHMARK(BtrvGetEqual)->Name("Btrv/GetEqual");
BENCHMARK(LibpqGetEqual)->Name("Libpq/GetEqual");
BENCHMARK(BtrvGetNext)->Name("Btrv/GetNext");
BENCHMARK(LibpqGetNext)->Name("Libpq/GetNext");
BENCHMARK(BtrvUpdateByKey)->Name("Btrv/UpdateByKey");
BENCHMARK(LibpqUpdateByKey)->Name("Libpq/UpdateByKey");

// ---- aggregate throughput of several processes on one file -------------------------------

// `reads`: get-equal cycles only; otherwise each cycle is a get-equal and an update.
int Throughput(const std::string& root, int processes, double seconds, bool reads) {
  ::setenv("SDOC_ROOT", root.c_str(), 1);
  // Loaded and closed before the first fork, so every child finds the file complete.
  MakeFile();
  // Shared between the processes, as ordinary memory would be copied by the fork. It starts as
  // zeros, has one counter per child, and gives its last slot to the go flag, which leaves room
  // for 63 children.
  auto* counts = static_cast<std::atomic<std::uint64_t>*>(
      ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>) * 64, PROT_READ | PROT_WRITE,
             MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  auto* go = counts + 63;
  // The flag takes three values: 0 holds the children back, 1 lets them work, 2 ends their loops.
  go->store(0);
  std::vector<pid_t> kids;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Btrv b;
      // Each child opens the file for itself after the fork. _exit skips the exit handlers and
      // output buffers inherited from the parent.
      if (b.Open() != 0) ::_exit(1);
      // A seed per child, so they do not all go through the records in the same order.
      std::mt19937_64 rng(static_cast<std::uint64_t>(p) + 11);
      std::uint64_t n = 0;
      while (go->load() == 0) ::usleep(100);
      while (go->load() == 1) {
        const std::uint64_t i = rng() % kRecords;
        const std::string k = Key0(i);
        std::memcpy(b.key.data(), k.data(), 20);
        // A failed read is not counted; the loop looks at the flag again and tries another key.
        if (b.Call(5, kRecord, 0) != 0) continue;
        if (reads) {
          counts[p].store(++n);
          continue;
        }
        // Children would otherwise count from nearly the same clock value and write equal tags;
        // child 3, for example, adds 300,000,000.
        b.data = MakeRecord(i, NextTag() + static_cast<std::uint32_t>(p) * 100000000u);
        const int s = b.Call(3, kRecord, 0);
        if (s == 0 || s == 80 || s == 84) ++n;  // a conflict is a cycle done too
        counts[p].store(n);
      }
      b.Call(1, 0, 0);
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  ::usleep(300000);  // every process has its file open
  // The clock starts right after the release, so the time the children took to open the file is
  // not measured.
  go->store(1);
  const auto start = std::chrono::steady_clock::now();
  ::usleep(static_cast<useconds_t>(seconds * 1e6));
  std::uint64_t total = 0;
  // The counters are added up before the clock is read and the children are stopped, so cycles
  // that end during the shutdown are not in the sum.
  for (int p = 0; p < processes; ++p) total += counts[p].load();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  go->store(2);
  // Waits for every child to close its file and end.
  for (pid_t pid : kids) ::waitpid(pid, nullptr, 0);
  // Cycles of all children per second: 50,000 in 2.5 seconds print 20000.
  std::printf("%.0f\n", static_cast<double>(total) / elapsed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before Google Benchmark sees the arguments, as it would not know this option. Any MIX
  // other than "reads" runs the update cycles.
  if (argc == 6 && std::strcmp(argv[1], "--throughput") == 0) {
    return Throughput(argv[2], std::atoi(argv[3]), std::atof(argv[4]),
                      std::strcmp(argv[5], "reads") == 0);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the options it knows; whatever is left over ends the program with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
