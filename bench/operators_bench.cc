// The operators' work on a file of 200,000 records of 71 bytes keyed as the suite's 71-byte
// files (key 0 bytes 1..20, key 1 bytes 21..50, both with duplicates), side by side:
//   Import/PerRecord  one insert through sdoc_btrv per record, each its own commit (what
//                     'sdoc import' did before it loaded in one transaction)
//   Import/Batch      the same records through recman::Batch: one transaction
//   Backup/Online     the folder backend's Backup of the full file (a snapshot while others may write)
//   Backup/Copy       a plain copy of the same (checkpointed, closed) file: the floor
// Every case runs once per round and the rounds take turns (PerRecord, Batch, Online, Copy,
// then again), so that a slower stretch of the machine falls on every side alike;
// operators.sh prints medians, min..max and the ratios. SDOC_BENCH_ROUNDS sets the rounds (5).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_layout.h"
#include "platform/base/cat.h"
#include "interface/fields.h"
#include "platform/recman/backend.h"
#include "platform/recman/batch.h"
#include "platform/recman/maintenance.h"
#include "sdoc/sdoc.h"

namespace {

namespace fs = std::filesystem;

// The data root's backend's backups (a folder root here).
sdoc::recman::FileMaintenance& Maint() {
  std::string why;
  return *sdoc::recman::BackendOfRoot().Maintenance(why);
}
using sdoc::Cat;

constexpr std::size_t kRecord = sdoc::bench::kBenchRecord;
constexpr std::int64_t kRecords = 200000;

std::array<std::uint8_t, kRecord> MakeRecord(std::int64_t i) {
  std::array<std::uint8_t, kRecord> r;
  r.fill(' ');
  char k0[32], k1[32];
  // Keys in a scrambled order, as a save file of a used file has them.
  std::snprintf(k0, sizeof k0, "K%019lld", static_cast<long long>((i * 7919 + 12345) % kRecords));
  std::snprintf(k1, sizeof k1, "NAME-%025d", static_cast<int>(i % 1000));
  std::memcpy(r.data(), k0, 20);
  std::memcpy(r.data() + 20, k1, 30);
  return r;
}

fs::path BenchDir() {
  static fs::path dir = [] {
    const char* env = std::getenv("SDOC_BENCH_DIR");
    fs::path d = env != nullptr && *env ? fs::path(env) : fs::temp_directory_path() / "sdoc-bench";
    d /= "operators";
    fs::create_directories(d);
    ::setenv("SDOC_ROOT", d.c_str(), 1);
    return d;
  }();
  return dir;
}

struct Btrv {
  std::array<std::uint8_t, 128> block{};
  std::array<std::uint8_t, 64> key{};
  int Call(std::int16_t op, void* data, std::uint16_t length, std::int16_t key_number) {
    std::uint8_t op_word[2], status[2], length_word[2], kn[2];
    sdoc::WriteWord(sdoc::Word(op_word, 2), op);
    sdoc::WriteWord(sdoc::Word(length_word, 2), static_cast<std::int16_t>(length));
    sdoc::WriteWord(sdoc::Word(kn, 2), key_number);
    void* const args[7] = {op_word, status, block.data(), data, length_word, key.data(), kn};
    return sdoc_btrv(args, 7);
  }
  void Path(const std::string& name) {
    std::string p = name;
    p.resize(44, ' ');
    std::memcpy(key.data(), p.data(), 44);
  }
};

// A new, empty file under `name` (the old one, with its WAL, removed first).
bool FreshFile(const std::string& name) {
  const fs::path p = BenchDir() / name;
  std::error_code ec;
  for (const char* s : {"", "-wal", "-shm"}) fs::remove(p.string() + s, ec);
  Btrv b;
  b.Path(name);
  std::vector<std::uint8_t> layout = sdoc::bench::BenchLayout();
  return b.Call(14, layout.data(), static_cast<std::uint16_t>(layout.size()), 0) == 0;
}

void ImportPerRecord(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!FreshFile("PER.DAT")) state.SkipWithError("cannot create the file");
    state.ResumeTiming();
    Btrv b;
    b.Path("PER.DAT");
    std::array<std::uint8_t, 8> none{};
    if (b.Call(0, none.data(), 0, 0) != 0) state.SkipWithError("cannot open");
    for (std::int64_t i = 0; i < kRecords; ++i) {
      auto r = MakeRecord(i);
      if (b.Call(2, r.data(), kRecord, 0) != 0) {
        state.SkipWithError("insert refused");
        break;
      }
    }
    (void)b.Call(1, none.data(), 0, 0);
  }
}

void ImportBatch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!FreshFile("BATCH.DAT")) state.SkipWithError("cannot create the file");
    state.ResumeTiming();
    sdoc::recman::Batch batch;
    const std::string name = "BATCH.DAT";
    if (batch.Open(sdoc::ConstBytes(reinterpret_cast<const std::uint8_t*>(name.data()),
                                    name.size())) != 0) {
      state.SkipWithError("cannot open");
    }
    for (std::int64_t i = 0; i < kRecords; ++i) {
      auto r = MakeRecord(i);
      if (batch.Insert(r) != 0) {
        state.SkipWithError("insert refused");
        break;
      }
    }
    if (batch.Commit() != 0) state.SkipWithError("commit refused");
  }
}

// The file the backups copy: the batch's, once it holds every record.
fs::path Source() {
  const fs::path p = BenchDir() / "SOURCE.DAT";
  if (!fs::exists(p)) {
    FreshFile("SOURCE.DAT");
    sdoc::recman::Batch batch;
    const std::string name = "SOURCE.DAT";
    (void)batch.Open(
        sdoc::ConstBytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    for (std::int64_t i = 0; i < kRecords; ++i) (void)batch.Insert(MakeRecord(i));
    (void)batch.Commit();
    // Checkpointed into the file itself, so that the plain copy copies every record.
    std::uint64_t n = 0;
    const fs::path full = BenchDir() / "SOURCE.full";
    (void)Maint().Backup(p, full, n);
    fs::rename(full, p);
    std::error_code ec;
    fs::remove(p.string() + "-wal", ec);
    fs::remove(p.string() + "-shm", ec);
  }
  return p;
}

void BackupOnline(benchmark::State& state) {
  const fs::path from = Source(), to = BenchDir() / "ONLINE.bak";
  for (auto _ : state) {
    std::uint64_t n = 0;
    if (Maint().Backup(from, to, n) != 0 || n != kRecords) {
      state.SkipWithError("backup failed");
    }
  }
  std::error_code ec;
  fs::remove(to, ec);
}

void BackupCopy(benchmark::State& state) {
  const fs::path from = Source(), to = BenchDir() / "COPY.bak";
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(to, ec);
    fs::copy_file(from, to, ec);
    if (ec) state.SkipWithError("copy failed");
  }
  std::error_code ec;
  fs::remove(to, ec);
}

int Rounds() {
  const char* env = std::getenv("SDOC_BENCH_ROUNDS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 5;
}

const int registered = [] {
  for (int round = 1; round <= Rounds(); ++round) {
    const std::string r = Cat("/", round);
    using Case = std::pair<std::string, void (*)(benchmark::State&)>;
    for (const Case& c :
         {Case{"Import/PerRecord", ImportPerRecord}, Case{"Import/Batch", ImportBatch},
          Case{"Backup/Online", BackupOnline}, Case{"Backup/Copy", BackupCopy}}) {
      benchmark::RegisterBenchmark((c.first + r).c_str(), c.second)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
