// Byte areas with their widths, and the one coder of little-endian numbers: what every layer of
// the platform shares. Nothing here reads or writes past the span it is given.
#ifndef SDOC_PLATFORM_BASE_BYTES_H_
#define SDOC_PLATFORM_BASE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace sdoc {

// The same names as the module's field encodings give them (one type each, whoever declares).
using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

// The unsigned number of `field`'s bytes, low byte first (at most 8 bytes count).
[[nodiscard]] constexpr std::uint64_t GetLittleEndian(ConstBytes field) {
  std::uint64_t v = 0;
  const std::size_t n = field.size() < 8 ? field.size() : 8;
  for (std::size_t i = n; i-- > 0;) v = v << 8 | field[i];
  return v;
}

// Writes the low bytes of `value` into `field`, low byte first, over its whole width (bytes
// past the eighth get 0).
constexpr void PutLittleEndian(Bytes field, std::uint64_t value) {
  for (std::size_t i = 0; i < field.size(); ++i) {
    field[i] = static_cast<std::uint8_t>(i < 8 ? value >> (8 * i) : 0);
  }
}

// Numbers of 2, 4 and 8 bytes at `at` in `b`, which must hold them.
[[nodiscard]] constexpr std::uint16_t Get16(ConstBytes b, std::size_t at) {
  return static_cast<std::uint16_t>(GetLittleEndian(b.subspan(at, 2)));
}
[[nodiscard]] constexpr std::uint32_t Get32(ConstBytes b, std::size_t at) {
  return static_cast<std::uint32_t>(GetLittleEndian(b.subspan(at, 4)));
}
[[nodiscard]] constexpr std::uint64_t Get64(ConstBytes b, std::size_t at) {
  return GetLittleEndian(b.subspan(at, 8));
}
constexpr void Put16(Bytes b, std::size_t at, std::uint64_t v) { PutLittleEndian(b.subspan(at, 2), v); }
constexpr void Put32(Bytes b, std::size_t at, std::uint64_t v) { PutLittleEndian(b.subspan(at, 4), v); }
constexpr void Put64(Bytes b, std::size_t at, std::uint64_t v) { PutLittleEndian(b.subspan(at, 8), v); }

}  // namespace sdoc

#endif  // SDOC_PLATFORM_BASE_BYTES_H_
