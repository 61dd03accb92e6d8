// A module request against the bare record-manager call under it, in one process: SDOCA11
// from C and sdoc_btrv on SDOCA11's own data file (10,000 records, built once in
// SDOC_BENCH_DIR, else a folder under /tmp). Cases are named Module/<work> and Btrv/<work>;
// run with --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true and take
// the ratio of the medians of one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/peers/sides.h"

namespace {

constexpr std::uint64_t kRecords = 10000;

void EnsureFile() {
  static const bool ready = [] {
    const char* env = std::getenv("SDOC_BENCH_DIR");
    const std::filesystem::path dir =
        env != nullptr && *env ? std::filesystem::path(env) / "module"
                               : std::filesystem::temp_directory_path() / "sdoc-module-bench";
    std::filesystem::create_directories(dir);
    ::setenv("SDOC_ROOT", dir.c_str(), 1);
    const auto marker = dir / "ready";
    if (!std::filesystem::exists(marker)) {
      std::filesystem::remove_all(dir / "portal");
      peers::Load("module", kRecords);
      ::unsetenv("SDOC_SYNC");
      std::ofstream(marker) << kRecords << "\n";
    }
    return true;
  }();
  (void)ready;
}

std::unique_ptr<peers::Side> Open(bool module) {
  EnsureFile();
  if (module) return std::make_unique<peers::ModuleSide>();
  return std::make_unique<peers::BtrvSide>();
}

void GetEqual(benchmark::State& state, bool module) {
  auto side = Open(module);
  peers::Lcg rng{1};
  std::uint8_t record[peers::kRecord];
  for (auto _ : state) {
    if (!side->Get(rng.Next(kRecords), record)) state.SkipWithError("not found");
    benchmark::DoNotOptimize(record);
  }
}

void Walk(benchmark::State& state, bool module) {
  auto side = Open(module);
  std::uint8_t record[peers::kRecord];
  (void)side->Walk(true, record);
  for (auto _ : state) {
    if (!side->Walk(false, record)) (void)side->Walk(true, record);
    benchmark::DoNotOptimize(record);
  }
}

void Update(benchmark::State& state, bool module) {
  auto side = Open(module);
  peers::Lcg rng{2};
  std::uint64_t tag = static_cast<std::uint64_t>(peers::Now());
  for (auto _ : state) side->GetUpdate(rng.Next(kRecords), ++tag);
}

void Insert(benchmark::State& state, bool module) {
  auto side = Open(module);
  static std::uint64_t next =
      10'000'000'000'000ULL + static_cast<std::uint64_t>(peers::Now()) % 1'000'000'000ULL * 1000;
  const std::uint64_t first = next;
  std::uint8_t record[peers::kRecord];
  for (auto _ : state) {
    peers::MakeRecord(record, next++);
    side->Insert(record);
  }
  // After the timed loop: the file keeps its size.
  for (std::uint64_t i = first; i < next; ++i) side->Delete(i);
}

BENCHMARK_CAPTURE(GetEqual, module, true)->Name("Module/GetEqual");
BENCHMARK_CAPTURE(GetEqual, btrv, false)->Name("Btrv/GetEqual");
BENCHMARK_CAPTURE(Walk, module, true)->Name("Module/GetNext");
BENCHMARK_CAPTURE(Walk, btrv, false)->Name("Btrv/GetNext");
BENCHMARK_CAPTURE(Update, module, true)->Name("Module/GetEqualUpdate");
BENCHMARK_CAPTURE(Update, btrv, false)->Name("Btrv/GetEqualUpdate");
BENCHMARK_CAPTURE(Insert, module, true)->Name("Module/Insert");
BENCHMARK_CAPTURE(Insert, btrv, false)->Name("Btrv/Insert");

}  // namespace

BENCHMARK_MAIN();
