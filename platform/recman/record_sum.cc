#include "platform/recman/record_sum.h"

#include <array>
#include <cstring>

namespace sdoc::recman {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78;  // CRC-32C, bits reversed

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int b = 0; b < 8; ++b) c = (c & 1) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

// Distinct starting values, so that a header's bytes are never taken for a record's.
constexpr std::uint32_t kRecordSeed = 0x52454331;  // "REC1"
constexpr std::uint32_t kHeaderSeed = 0x48445231;  // "HDR1"

std::uint32_t Crc32cPortable(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Every read checks a record's sum, so it is computed with the processor's own CRC-32C
// instruction where there is one (SSE 4.2: eight bytes a step instead of one).
__attribute__((target("sse4.2"))) std::uint32_t Crc32cHardware(std::uint32_t crc,
                                                               const std::uint8_t* p,
                                                               std::size_t n) {
  std::uint64_t c = crc;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
  }
  auto c32 = static_cast<std::uint32_t>(c);
  for (; n > 0; --n, ++p) c32 = __builtin_ia32_crc32qi(c32, *p);
  return c32;
}
bool HaveHardware() {
  static const bool have = [] {
    __builtin_cpu_init();  // may run before the processor model is set up otherwise
    return __builtin_cpu_supports("sse4.2") != 0;
  }();
  return have;
}
#endif

}  // namespace

std::uint32_t Crc32c(std::uint32_t crc, ConstBytes bytes) {
  crc = ~crc;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (HaveHardware()) return ~Crc32cHardware(crc, bytes.data(), bytes.size());
#endif
  return ~Crc32cPortable(crc, bytes.data(), bytes.size());
}

std::uint32_t Crc32cBytewise(std::uint32_t crc, ConstBytes bytes) {
  return ~Crc32cPortable(~crc, bytes.data(), bytes.size());
}

std::uint32_t RecordSum(std::int64_t version, ConstBytes record) {
  std::uint8_t v[8];
  const auto u = static_cast<std::uint64_t>(version);
  PutLittleEndian(Bytes(v, sizeof v), u);
  return Crc32c(Crc32c(kRecordSeed, ConstBytes(v, sizeof v)), record);
}

std::uint32_t HeaderSum(ConstBytes header) { return Crc32c(kHeaderSeed, header); }

void PutSum(std::uint8_t* p, std::uint32_t sum) {
  PutLittleEndian(Bytes(p, 4), sum);
}

std::uint32_t GetSum(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(GetLittleEndian(ConstBytes(p, 4)));
}

}  // namespace sdoc::recman
