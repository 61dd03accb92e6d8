// A data file's definition: record length, page size, flags and keys, as the creation buffer
// gives them, and the encodings of that buffer and of the stat answer.
#ifndef SDOC_PLATFORM_RECMAN_FILE_DEF_H_
#define SDOC_PLATFORM_RECMAN_FILE_DEF_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interface/fields.h"

namespace sdoc::recman {

inline constexpr std::uint16_t kKeyDuplicates = 1;
inline constexpr std::uint16_t kKeyModifiable = 2;
inline constexpr std::uint16_t kKeyBinary = 4;
inline constexpr std::uint16_t kKeySegmented = 16;
inline constexpr std::uint16_t kFileBalanced = 32;

inline constexpr std::size_t kDescriptorSize = 16;
inline constexpr std::size_t kMaxKeys = 24;
inline constexpr std::size_t kMaxSegments = 64;
inline constexpr std::size_t kMaxKeyLength = 255;

struct Segment {
  std::uint16_t position = 0;  // first byte in the record, counted from 1
  std::uint16_t length = 0;
  std::uint16_t flags = 0;
};

struct KeyDef {
  std::vector<Segment> segments;
  bool duplicates = false;
  bool modifiable = false;
  std::size_t length = 0;  // sum of the segments' lengths
};

struct FileDef {
  std::uint16_t record_length = 0;
  std::uint16_t page_size = 0;
  std::uint16_t file_flags = 0;
  std::vector<KeyDef> keys;

  // The key's bytes of `record` (record_length bytes), segments in order, into `out`.
  void ExtractKey(std::size_t key, ConstBytes record, Bytes out) const;
  [[nodiscard]] std::size_t SegmentCount() const;
  // Bit i set when key i's bytes differ between `old` and `record` (both record_length
  // bytes): an update rewrites only the indexes of those keys.
  [[nodiscard]] std::uint32_t ChangedKeys(ConstBytes old, ConstBytes record) const;
};

struct ParsedDef {
  int status = 0;  // 0, or the status that refuses the buffer
  FileDef def;
};

// Reads and checks a creation buffer: 22 when it is shorter than it claims, 24 page size,
// 26 number of keys, 27 key position, 28 record length, 29 key length, 1 for a flag or data
// type that we do not support.
[[nodiscard]] ParsedDef ParseCreationBuffer(ConstBytes buffer);

// The creation buffer that describes `def` (what ParseCreationBuffer accepts back).
[[nodiscard]] std::vector<std::uint8_t> EncodeCreationBuffer(const FileDef& def);

// The stat answer: the file part with the record count at bytes 6..9, then one key
// descriptor per segment. Its size is 16 * (1 + segments).
[[nodiscard]] std::vector<std::uint8_t> EncodeStat(const FileDef& def, std::uint32_t records);

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_FILE_DEF_H_
