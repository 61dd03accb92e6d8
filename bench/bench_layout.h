// The data file the record-manager benchmarks measure: 71-byte records, 512-byte pages, two
// keys (key 0 unique over bytes 1..20, key 1 with duplicates over bytes 21..50), as SDOCA11's.
#ifndef SDOC_BENCH_BENCH_LAYOUT_H_
#define SDOC_BENCH_BENCH_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdoc::bench {

inline constexpr std::size_t kBenchRecord = 71;

// The creation buffer of that file (operation 14's data buffer).
inline std::vector<std::uint8_t> BenchLayout() {
  std::vector<std::uint8_t> b(48, 0);
  auto put = [&](std::size_t at, std::uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
  };
  put(0, kBenchRecord);
  put(2, 512);
  put(4, 2);
  put(10, 32);
  put(16, 1);
  put(18, 20);
  put(20, 3);
  put(32, 21);
  put(34, 30);
  put(36, 3);
  return b;
}

}  // namespace sdoc::bench

#endif  // SDOC_BENCH_BENCH_LAYOUT_H_
