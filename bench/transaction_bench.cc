// Transactions through sdoc_btrv, on the benchmarks' file (bench_layout.h):
//   Insert/Single10   10 inserts, each its own commit
//   Insert/Txn10      begin (1019), the same 10 inserts, end
//   Insert/Txn10x2    begin, 5 inserts into each of two files, end (the log across files)
//   Others/Read...    a get equal of a record that another process's transaction did not
//                     touch, while that process has no transaction open (Plain) and while it
//                     has one open with 10 records of the file changed (DuringTxn)
//   Others/Write...   the same for an update of such a record
// Rounds take turns (Case/Side/<round>); bench/transaction.sh prints the medians, min..max
// and the ratios. The data root is SDOC_ROOT when set (a folder or a server's connection
// string), else a folder under /tmp. SDOC_SYNC applies as for any caller (normal unless set).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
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
constexpr int kBase = 1000;  // records each file starts with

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

int Txn(std::int16_t op) {
  std::array<std::uint8_t, 128> none{};
  std::uint8_t d[8] = {}, k[8] = {};
  std::uint16_t len = 0;
  return Call(op, none.data(), d, len, k, 0);
}

struct File {
  std::array<std::uint8_t, 128> block{};
  std::array<std::uint8_t, 64> key{};
  std::array<std::uint8_t, kRecord> data{};

  int Open(const char* name) {
    std::string p = name;
    p.resize(44, ' ');
    std::memcpy(key.data(), p.data(), 44);
    std::uint16_t len = 0;
    return Call(0, block.data(), data.data(), len, key.data(), 0);
  }
  void Close() {
    std::uint16_t len = 0;
    (void)Call(1, block.data(), data.data(), len, key.data(), 0);
  }
  void Fill(const std::string& k0) {
    data.fill(' ');
    std::memcpy(data.data(), k0.data(), std::min<std::size_t>(k0.size(), 20));
    std::memcpy(data.data() + 20, "NAME", 4);
  }
  int Insert(const std::string& k0) {
    Fill(k0);
    std::uint16_t len = kRecord;
    return Call(2, block.data(), data.data(), len, key.data(), 0);
  }
  int GetEqual(const std::string& k0) {
    key.fill(' ');
    std::memcpy(key.data(), k0.data(), std::min<std::size_t>(k0.size(), 20));
    std::uint16_t len = kRecord;
    return Call(5, block.data(), data.data(), len, key.data(), 0);
  }
  int Update() {
    data[60] = static_cast<std::uint8_t>('0' + (data[60] + 1) % 10);
    std::uint16_t len = kRecord;
    return Call(3, block.data(), data.data(), len, key.data(), 0);
  }
};

std::string Key(const char* prefix, long i) {
  char k[32];
  std::snprintf(k, sizeof k, "%s%017ld", prefix, i);
  return k;
}

void Prepare() {
  const char* root = std::getenv("SDOC_ROOT");
  if (root == nullptr || *root == 0) {
    const fs::path d = fs::temp_directory_path() / ("sdoc-txnbench-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    ::setenv("SDOC_ROOT", d.c_str(), 1);
  }
  for (const char* name : {"TXBENCH1.DAT", "TXBENCH2.DAT"}) {
    File f;
    std::vector<std::uint8_t> layout = sdoc::bench::BenchLayout();
    std::string p = name;
    p.resize(44, ' ');
    std::memcpy(f.key.data(), p.data(), 44);
    std::uint16_t len = static_cast<std::uint16_t>(layout.size());
    if (Call(14, f.block.data(), layout.data(), len, f.key.data(), 0) != 0) std::abort();
    if (f.Open(name) != 0) std::abort();
    for (int i = 0; i < kBase; ++i) {
      if (f.Insert(Key("B", i)) != 0) std::abort();
    }
    f.Close();
  }
}

// The other process: on 'b' it begins a transaction and updates records B0..B9, on 'e' it
// ends it; it answers each with one byte.
int to_other = -1, from_other = -1;
pid_t other = 0;

void StartOther() {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
  other = ::fork();
  if (other == 0) {
    ::close(down[1]);
    ::close(up[0]);
    File f;
    if (f.Open("TXBENCH1.DAT") != 0) _exit(2);
    for (char c; ::read(down[0], &c, 1) == 1;) {
      int s = 0;
      if (c == 'b') {
        s = Txn(1019);
        for (int i = 0; i < 10 && s == 0; ++i) {
          s = f.GetEqual(Key("B", i));
          if (s == 0) s = f.Update();
        }
      } else {
        s = Txn(20);
      }
      const char a = s == 0 ? 'k' : 'x';
      if (::write(up[1], &a, 1) != 1) _exit(3);
    }
    _exit(0);
  }
  ::close(down[0]);
  ::close(up[1]);
  to_other = down[1];
  from_other = up[0];
}

bool Tell(char c) {
  char a = 0;
  return ::write(to_other, &c, 1) == 1 && ::read(from_other, &a, 1) == 1 && a == 'k';
}

std::atomic<long> next_key{0};

void Inserts(benchmark::State& state, int mode) {  // 0 single, 1 one file, 2 two files
  File a, b;
  if (a.Open("TXBENCH1.DAT") != 0 || b.Open("TXBENCH2.DAT") != 0) {
    state.SkipWithError("open failed");
  }
  for (auto _ : state) {
    if (mode != 0 && Txn(1019) != 0) state.SkipWithError("begin failed");
    for (int i = 0; i < 10; ++i) {
      File& f = mode == 2 && i % 2 == 1 ? b : a;
      if (f.Insert(Key("I", next_key++)) != 0) state.SkipWithError("insert failed");
    }
    if (mode != 0 && Txn(20) != 0) state.SkipWithError("end failed");
  }
  a.Close();
  b.Close();
}

void Others(benchmark::State& state, bool write, bool during) {
  File f;
  if (f.Open("TXBENCH1.DAT") != 0) state.SkipWithError("open failed");
  if (during && !Tell('b')) state.SkipWithError("the other process's begin failed");
  long i = 0;
  for (auto _ : state) {
    const std::string k = Key("B", 10 + (i++ % (kBase - 10)));
    if (f.GetEqual(k) != 0) state.SkipWithError("get failed");
    if (write && f.Update() != 0) state.SkipWithError("update failed");
  }
  if (during && !Tell('e')) state.SkipWithError("the other process's end failed");
  f.Close();
}

int Rounds() {
  const char* env = std::getenv("SDOC_BENCH_ROUNDS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 5;
}

}  // namespace

int main(int argc, char** argv) {
  Prepare();
  StartOther();  // before this process opens anything: SQLite's locks would follow a fork
  for (int round = 1; round <= Rounds(); ++round) {
    const std::string r = Cat("/", round);
    auto reg = [&](const std::string& name, auto fn) {
      benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond)->UseRealTime();
    };
    reg("Insert/Single10" + r, [](benchmark::State& s) { Inserts(s, 0); });
    reg("Insert/Txn10" + r, [](benchmark::State& s) { Inserts(s, 1); });
    reg("Insert/Txn10x2" + r, [](benchmark::State& s) { Inserts(s, 2); });
    // Each pair in either order, a round about, so that neither side always runs on a file
    // that the other has just grown.
    for (const bool write : {false, true}) {
      const std::string w = write ? "Write" : "Read";
      for (int i = 0; i < 2; ++i) {
        const bool during = (i + round) % 2 == 0;
        reg("Others/" + w + (during ? "DuringTxn" : "Plain") + r,
            [write, during](benchmark::State& s) { Others(s, write, during); });
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::close(to_other);
  int status = 0;
  ::waitpid(other, &status, 0);
  return 0;
}
