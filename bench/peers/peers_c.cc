// One timed piece of work on one side of the peer comparison, from C (bench/peers/README.md):
//
//   peers_c SIDE load   RECORDS
//   peers_c SIDE WORK   RECORDS SECONDS START_AT_NS PROCESS PROCESSES FIRST_NEW_KEY
//
// SIDE is `module` (SDOCA11 called as a suite program calls it), `btrv` (sdoc_btrv on the same
// data file) or `sqlite` (the same records in a plain SQLite table, the store's floor). WORK is
// insert, get (get equal on key 0), walk (get first, then get next along key 1) or update (get
// equal on key 0, then update). The program opens its file, waits for START_AT_NS
// (CLOCK_REALTIME), works for SECONDS, and prints "ops elapsed_ns"; records it inserted are
// deleted again afterwards, untimed, so the file keeps its size from one run to the next.
// PROCESS of PROCESSES picks this process's own keys for the updates.
// With PEERS_OPS=N in the environment the program does exactly N requests instead, without
// the clock and without deleting what it inserted: the cost benchmark (cost.py) counts
// instructions and system calls of two such runs and takes the difference.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bench/peers/sides.h"
#if SDOC_PEERS_LMDB
#include "bench/peers/lmdb_side.h"
#endif

using namespace peers;  // NOLINT: this program is the sides and a loop

namespace {

// `lmdb` and `lmdb-nosync` (when built with LMDB): the same records in LMDB, below the root.
std::unique_ptr<Side> Open(std::string_view side) {
#if SDOC_PEERS_LMDB
  if (side == "lmdb" || side == "lmdb-nosync") {
    return std::make_unique<LmdbSide>(SqliteFile() + ".lmdb", side == "lmdb");
  }
#endif
  return MakeSide(side);
}

void LoadSide(std::string_view side, std::uint64_t n) {
#if SDOC_PEERS_LMDB
  if (side == "lmdb" || side == "lmdb-nosync") {
    LmdbSide(SqliteFile() + ".lmdb", false).Load(n);
    return;
  }
#else
  // The driver script reads exit code 2 as "no LMDB here" and leaves those sides out.
  if (side == "lmdb" || side == "lmdb-nosync") {
    std::fprintf(stderr, "peers_c: built without LMDB\n");
    std::exit(2);
  }
#endif
  Load(side, n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[2]) == "load") {
    LoadSide(argv[1], std::strtoull(argv[3], nullptr, 10));
    return 0;
  }
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: peers_c SIDE load RECORDS\n"
                 "       peers_c SIDE insert|get|walk|update RECORDS SECONDS START_AT_NS PROCESS"
                 " PROCESSES FIRST_NEW_KEY\n");
    return 2;
  }
  const std::string_view work = argv[2];
  const std::uint64_t n = std::strtoull(argv[3], nullptr, 10);
  const auto span = static_cast<std::int64_t>(std::strtod(argv[4], nullptr) * 1e9);
  const std::int64_t start_at = std::strtoll(argv[5], nullptr, 10);
  const std::uint64_t process = std::strtoull(argv[6], nullptr, 10);
  const std::uint64_t processes = std::strtoull(argv[7], nullptr, 10);
  const std::uint64_t first_new = std::strtoull(argv[8], nullptr, 10);

  auto side = Open(argv[1]);
  std::uint8_t record[kRecord];
  Lcg rng{0x9E3779B97F4A7C15ULL * (process + 1)};
  // One untimed request first: the file is open and its first pages are read.
  (void)side->Get(0, record);
  const bool walking = work == "walk";
  if (walking) (void)side->Walk(true, record);

  const char* counted = std::getenv("PEERS_OPS");
  const std::uint64_t limit = counted != nullptr ? std::strtoull(counted, nullptr, 10) : 0;
  if (limit == 0) WaitUntil(start_at);
  const std::int64_t begin = limit == 0 ? Now() : 0;
  const std::int64_t end_by = begin + span;
  std::uint64_t ops = 0;
  std::uint64_t tag = static_cast<std::uint64_t>(begin);
  std::int64_t now = begin;
  for (;;) {
    for (int k = 0; k < 32 && (limit == 0 || ops < limit); ++k, ++ops) {
      if (work == "insert") {
        MakeRecord(record, first_new + ops);
        side->Insert(record);
      } else if (work == "get") {
        if (!side->Get(rng.Next(n), record)) Fail("get equal: no record", 4);
      } else if (walking) {
        if (!side->Walk(false, record)) (void)side->Walk(true, record);
      } else if (work == "update") {
        // This process's own records: those whose number leaves `process` over `processes`.
        const std::uint64_t mine = (n - process + processes - 1) / processes;
        side->GetUpdate(rng.Next(mine) * processes + process, ++tag);
      } else {
        Fail("unknown work", 2);
      }
    }
    if (limit != 0) {
      if (ops >= limit) break;
      continue;
    }
    now = Now();
    if (now >= end_by) break;
  }
  std::printf("%llu %lld\n", static_cast<unsigned long long>(ops),
              static_cast<long long>(now - begin));
  std::fflush(stdout);
  if (work == "insert" && limit == 0) {
    for (std::uint64_t i = 0; i < ops; ++i) side->Delete(first_new + i);
  }
  return 0;
}
