// A scan of 1,000 records along key 0 through sdoc_btrv: one get next extended (36) that
// returns them all in one call, against get first and 999 get next calls. The file holds
// 10,000 records of the benchmarks' layout (bench_layout.h); the extended call extracts each
// record's key 0 (20 bytes), since 1,000 whole records do not fit in one data buffer (its
// length is one 16-bit word), while get next returns the whole record.
//
// Cases are Scan/GetNext/<round> and Scan/Extended/<round>, rounds taking turns;
// bench/extended.sh prints the medians and their ratio. The data root is SDOC_ROOT when set
// (a folder or a server's connection string), else a folder under /tmp.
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
#include "sdoc/sdoc.h"

namespace {

using sdoc::Cat;
namespace fs = std::filesystem;

constexpr std::size_t kRecord = sdoc::bench::kBenchRecord;
constexpr int kRecords = 10000;
constexpr int kScan = 1000;

int Call(std::int16_t op, std::uint8_t* block, void* data, std::uint16_t& length, void* key,
         std::int16_t key_number) {
  std::uint8_t op_word[2], status[2], length_word[2], kn[2];
  sdoc::WriteWord(sdoc::Word(op_word, 2), op);
  sdoc::WriteWord(sdoc::Word(length_word, 2), static_cast<std::int16_t>(length));
  sdoc::WriteWord(sdoc::Word(kn, 2), key_number);
  void* const args[7] = {op_word, status, block, data, length_word, key, kn};
  const int s = sdoc_btrv(args, 7);
  length = static_cast<std::uint16_t>(sdoc::ReadWord(sdoc::ConstWord(length_word, 2)));
  return s;
}

struct File {
  std::array<std::uint8_t, 128> block{};
  std::array<std::uint8_t, 64> key{};
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(2 + kScan * (6 + 20) + 64, 0);

  int Open() {
    std::string p = "EXTBENCH.DAT";
    p.resize(44, ' ');
    std::memcpy(key.data(), p.data(), 44);
    std::uint16_t len = 0;
    return Call(0, block.data(), data.data(), len, key.data(), 0);
  }
};

void Prepare() {
  static const bool done = [] {
    const char* root = std::getenv("SDOC_ROOT");
    if (root == nullptr || *root == 0) {
      const fs::path d = fs::temp_directory_path() / "sdoc-extbench";
      fs::create_directories(d);
      ::setenv("SDOC_ROOT", d.c_str(), 1);
    }
    ::setenv("SDOC_SYNC", "off", 1);
    File f;
    std::vector<std::uint8_t> layout = sdoc::bench::BenchLayout();
    std::string p = "EXTBENCH.DAT";
    p.resize(44, ' ');
    std::memcpy(f.key.data(), p.data(), 44);
    std::uint16_t len = static_cast<std::uint16_t>(layout.size());
    if (Call(14, f.block.data(), layout.data(), len, f.key.data(), 0) != 0) std::abort();
    if (f.Open() != 0) std::abort();
    for (int i = 0; i < kRecords; ++i) {
      std::array<std::uint8_t, kRecord> r;
      r.fill(' ');
      char k[32];
      std::snprintf(k, sizeof k, "K%019d", (i * 7919 + 12345) % kRecords);
      std::memcpy(r.data(), k, 20);
      std::snprintf(k, sizeof k, "NAME-%025d", i % 100);
      std::memcpy(r.data() + 20, k, 30);
      len = kRecord;
      if (Call(2, f.block.data(), r.data(), len, f.key.data(), 0) != 0) std::abort();
    }
    len = 0;
    Call(1, f.block.data(), f.data.data(), len, f.key.data(), 0);
    ::unsetenv("SDOC_SYNC");
    return true;
  }();
  (void)done;
}

void ScanGetNext(benchmark::State& state) {
  Prepare();
  File f;
  if (f.Open() != 0) state.SkipWithError("open failed");
  for (auto _ : state) {
    std::uint16_t len = kRecord;
    int s = Call(12, f.block.data(), f.data.data(), len, f.key.data(), 0);
    for (int i = 1; i < kScan && s == 0; ++i) {
      len = kRecord;
      s = Call(6, f.block.data(), f.data.data(), len, f.key.data(), 0);
    }
    if (s != 0) state.SkipWithError("get next failed");
  }
  std::uint16_t len = 0;
  Call(1, f.block.data(), f.data.data(), len, f.key.data(), 0);
}

void ScanExtended(benchmark::State& state) {
  Prepare();
  File f;
  if (f.Open() != 0) state.SkipWithError("open failed");
  for (auto _ : state) {
    std::uint16_t len = kRecord;
    int s = Call(12, f.block.data(), f.data.data(), len, f.key.data(), 0);
    // "UC" from the first record, no filter, 1,000 records, one field: bytes 0..19.
    const std::uint8_t d[] = {16,           0,          'U', 'C', 0,  0, 0, 0,
                              kScan & 0xFF, kScan >> 8, 1,   0,   20, 0, 0, 0};
    std::memcpy(f.data.data(), d, sizeof d);
    len = static_cast<std::uint16_t>(f.data.size());
    if (s == 0) s = Call(36, f.block.data(), f.data.data(), len, f.key.data(), 0);
    if (s != 0 || (f.data[0] | f.data[1] << 8) != kScan) state.SkipWithError("extended failed");
  }
  std::uint16_t len = 0;
  Call(1, f.block.data(), f.data.data(), len, f.key.data(), 0);
}

int Rounds() {
  const char* env = std::getenv("SDOC_BENCH_ROUNDS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 5;
}

const int registered = [] {
  for (int round = 1; round <= Rounds(); ++round) {
    const std::string r = Cat("/", round);
    benchmark::RegisterBenchmark(("Scan/GetNext" + r).c_str(), ScanGetNext)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Scan/Extended" + r).c_str(), ScanExtended)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
