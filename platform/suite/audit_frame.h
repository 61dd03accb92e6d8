// The audit trail's frame: what both writers (audit_trail.cc on POSIX, audit_trail_windows.cc)
// write and every reader checks, so that a trail is the same file on every system.
#ifndef SDOC_PLATFORM_SUITE_AUDIT_FRAME_H_
#define SDOC_PLATFORM_SUITE_AUDIT_FRAME_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/base/bytes.h"
#include "platform/suite/audit_trail.h"

namespace sdoc::platform::audit_frame {

// Frame layout, all numbers little-endian:
//   0..3     magic "SDAR"
//   4..11    sequence number
//   12..13   record length (325)
//   14..338  the audit record
//   339..343 zero
//   344..347 CRC-32 (IEEE) of bytes 0..343
//   348..351 "END\n"
inline constexpr std::uint8_t kMagic[4] = {'S', 'D', 'A', 'R'};
inline constexpr std::uint8_t kTrailer[4] = {'E', 'N', 'D', '\n'};
inline constexpr std::size_t kSequenceAt = 4;
inline constexpr std::size_t kLengthAt = 12;
inline constexpr std::size_t kRecordAt = 14;
inline constexpr std::size_t kCrcAt = 344;
inline constexpr std::size_t kTrailerAt = 348;
static_assert(kRecordAt + kAuditRecordSize <= kCrcAt);
static_assert(kTrailerAt + 4 == kAuditFrameSize);

// CRC-32 (IEEE 802.3, reflected) eight bytes at a time ("slicing by 8"): every request
// frames one record, and the byte-at-a-time loop was a sixth of a module request's cost.
struct CrcTables {
  std::uint32_t v[8][256];
  constexpr CrcTables() : v() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
      for (int t = 1; t < 8; ++t) v[t][i] = (v[t - 1][i] >> 8) ^ v[0][v[t - 1][i] & 0xFF];
    }
  }
};
inline constexpr CrcTables kCrc;

inline std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  const auto& t = kCrc.v;
  for (; n >= 8; p += 8, n -= 8) {
    // Bytes read one by one: the same on every byte order, no unaligned loads.
    const std::uint32_t lo =
        c ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; ++p, --n) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

inline void PutLe(std::uint8_t* p, std::uint64_t v, int bytes) {
  PutLittleEndian(Bytes(p, static_cast<std::size_t>(bytes)), v);
}
inline std::uint64_t GetLe(const std::uint8_t* p, int bytes) {
  return GetLittleEndian(ConstBytes(p, static_cast<std::size_t>(bytes)));
}

inline bool ValidFrame(const std::uint8_t* f) {
  return std::memcmp(f, kMagic, 4) == 0 && std::memcmp(f + kTrailerAt, kTrailer, 4) == 0 &&
         GetLe(f + kLengthAt, 2) == kAuditRecordSize && GetLe(f + kCrcAt, 4) == Crc32(f, kCrcAt);
}

// The frame of one record under `sequence`.
inline std::array<std::uint8_t, kAuditFrameSize> MakeFrame(
    std::uint64_t sequence, std::span<const std::uint8_t, kAuditRecordSize> record) {
  std::array<std::uint8_t, kAuditFrameSize> f{};
  std::memcpy(f.data(), kMagic, 4);
  PutLe(f.data() + kSequenceAt, sequence, 8);
  PutLe(f.data() + kLengthAt, kAuditRecordSize, 2);
  std::memcpy(f.data() + kRecordAt, record.data(), kAuditRecordSize);
  PutLe(f.data() + kCrcAt, Crc32(f.data(), kCrcAt), 4);
  std::memcpy(f.data() + kTrailerAt, kTrailer, 4);
  return f;
}

// Hands every intact frame of `data` to `take`, in order. Damaged bytes between intact frames
// are skipped and counted in `damaged`; those of them that hold a frame's length of zero bytes
// (what a power cut leaves where an append never reached the disk while a later one did) are
// counted in `zeroed` too, when it is given. What follows the last intact frame (a torn tail)
// is left: the answer is where it begins.
inline bool HoldsZeroRun(const std::uint8_t* p, std::size_t n) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    run = p[i] == 0 ? run + 1 : 0;
    if (run >= kAuditFrameSize) return true;
  }
  return false;
}
template <typename Take>
std::size_t ScanFrames(const std::uint8_t* data, std::size_t size, Take&& take,
                       std::size_t& damaged, std::size_t* zeroed = nullptr) {
  std::size_t pos = 0;
  while (pos + kAuditFrameSize <= size) {
    if (ValidFrame(data + pos)) {
      take(data + pos);
      pos += kAuditFrameSize;
      continue;
    }
    // Damaged bytes: find the next intact frame, if any.
    std::size_t next = pos + 1;
    while (next + kAuditFrameSize <= size &&
           !(data[next] == kMagic[0] && ValidFrame(data + next))) {
      ++next;
    }
    if (next + kAuditFrameSize > size) break;  // nothing intact follows: a torn tail
    ++damaged;
    if (zeroed != nullptr && HoldsZeroRun(data + pos, next - pos)) ++*zeroed;
    pos = next;
  }
  return pos;
}

// Where the bytes after the last intact frame of the final `size` bytes of a trail begin
// (relative to `data`), or `size` when the trail ends in an intact frame; npos when no intact
// frame lies in them (the tail may be longer than they are).
inline constexpr std::size_t kNoFrame = static_cast<std::size_t>(-1);
inline std::size_t EndOfLastFrame(const std::uint8_t* data, std::size_t size) {
  if (size < kAuditFrameSize) return kNoFrame;
  for (std::size_t at = size - kAuditFrameSize + 1; at-- > 0;) {
    if (data[at] == kMagic[0] && ValidFrame(data + at)) return at + kAuditFrameSize;
  }
  return kNoFrame;
}

// What the `size` bytes of a torn tail are: a crash during an append leaves the start of a
// frame (a write cut short), or zeros (the file system had made the file longer, and the
// bytes never reached the disk).
inline TornTail DescribeTail(const std::uint8_t* data, std::size_t size) {
  TornTail t;
  if (size == 0) return t;
  bool zeros = true;
  for (std::size_t i = 0; i < size && zeros; ++i) zeros = data[i] == 0;
  if (zeros) {
    t.kind = TornTail::kZeros;
  } else if (std::memcmp(data, kMagic, std::min<std::size_t>(size, 4)) == 0) {
    t.kind = TornTail::kCutFrame;
    if (size >= kSequenceAt + 8) t.sequence = GetLe(data + kSequenceAt, 8);
  } else {
    t.kind = TornTail::kOther;
  }
  return t;
}

}  // namespace sdoc::platform::audit_frame

#endif  // SDOC_PLATFORM_SUITE_AUDIT_FRAME_H_
