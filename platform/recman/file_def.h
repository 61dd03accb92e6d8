// A data file's definition: record length, page size, flags and keys, as the creation buffer
// gives them, and the encodings of that buffer and of the stat answer.
#ifndef SDOC_PLATFORM_RECMAN_FILE_DEF_H_
#define SDOC_PLATFORM_RECMAN_FILE_DEF_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/recman/key_order.h"
#include "platform/recman/owner.h"

namespace sdoc::recman {

// File flags (bytes 10..11 of the creation buffer's file part).
inline constexpr std::uint16_t kFileVariable = 1;  // records longer than the record length
inline constexpr std::uint16_t kFileTruncate = 2;  // variable parts stored without trailing blanks
inline constexpr std::uint16_t kFilePreallocate = 4;   // pages in bytes 14..15: no effect here
inline constexpr std::uint16_t kFileCompress = 8;      // compression: no effect here
inline constexpr std::uint16_t kFileBalanced = 32;     // balanced indexes: no effect here
inline constexpr std::uint16_t kFileFreeSpace10 = 64;  // free space thresholds: no effect here
inline constexpr std::uint16_t kFileFreeSpace20 = 128;

inline constexpr std::size_t kDescriptorSize = 16;
inline constexpr std::size_t kMaxKeys = 24;
inline constexpr std::size_t kMaxSegments = 64;
inline constexpr std::size_t kMaxKeyLength = 255;

struct Segment {
  std::uint16_t position = 0;  // first byte in the record, counted from 1
  std::uint16_t length = 0;
  std::uint16_t flags = 0;
  std::uint8_t type = 0;        // byte 10: the extended type, with kKeyExtended
  std::uint8_t null_value = 0;  // byte 11: with kKeyNullAll or kKeyNullAny
  std::uint8_t collating = 0;   // byte 15: which of the file's collating sequences
};

enum class NullKey : std::uint8_t {
  kNever,  // every record is in the key's index
  kAll,    // a record whose segments are all null is not
  kAny,    // a record with any null segment is not
};

struct KeyDef {
  std::vector<Segment> segments;
  bool duplicates = false;
  bool modifiable = false;
  NullKey null = NullKey::kNever;
  bool autoincrement = false;  // one autoincrement segment: a zero inserted takes the next value
  std::size_t length = 0;      // sum of the segments' lengths
};

struct FileDef {
  std::uint16_t record_length = 0;
  std::uint16_t page_size = 0;
  std::uint16_t file_flags = 0;
  std::uint16_t preallocate = 0;  // bytes 14..15 with kFilePreallocate, kept as given
  std::vector<KeyDef> keys;
  std::vector<Collating> collatings;  // after the key descriptors, in the order given
  // Set by set owner (29) only: a creation buffer never gives one (Create drops it), and stat
  // never shows it.
  std::optional<Owner> owner;

  // Variable-length records: `record_length` is the fixed part, which every record has and
  // every key lies in; a record may be longer, up to kMaxVariableRecord bytes.
  [[nodiscard]] bool variable() const { return (file_flags & kFileVariable) != 0; }
  // The bytes of `given` that make the record: all of them in a file of variable-length
  // records, the record length's otherwise.
  [[nodiscard]] ConstBytes RecordOf(ConstBytes given) const {
    return variable() ? given : given.first(record_length);
  }
  // Whether `n` bytes can be a record of this file as stored.
  [[nodiscard]] bool Fits(std::size_t n) const {
    return variable() ? n >= record_length && n <= kMaxVariableRecord : n == record_length;
  }
  static constexpr std::size_t kMaxVariableRecord = 65535;  // what a data length word holds

  // The key's bytes of `record` (record_length bytes), segments in order, into `out`.
  void ExtractKey(std::size_t key, ConstBytes record, Bytes out) const;
  // The key's index form (key_order.h) of `record` into `out`: what the stores keep in the
  // key's column and compare byte by byte. False (and `out` empty) when the record is not in
  // the key's index: its key is null (NullKey).
  bool IndexKey(std::size_t key, ConstBytes record, std::vector<std::uint8_t>& out) const;
  // The index form of a key value as a key buffer carries it (the segments one after the
  // other, `keys[key].length` bytes): what a search compares with.
  void IndexValue(std::size_t key, ConstBytes value, std::vector<std::uint8_t>& out) const;
  [[nodiscard]] SegmentType TypeOf(const Segment& s) const;
  // Whether any key needs more than its bytes to be ordered (types, flags): such a file needs
  // a reader that knows index forms.
  [[nodiscard]] bool Plain() const;
  [[nodiscard]] std::size_t SegmentCount() const;
  // Bit i set when key i's bytes differ between `old` and `record` (both record_length
  // bytes): an update rewrites only the indexes of those keys.
  [[nodiscard]] std::uint32_t ChangedKeys(ConstBytes old, ConstBytes record) const;
};

struct ParsedDef {
  int status = 0;  // 0, or the status that refuses the buffer
  FileDef def;
};

// Reads and checks a creation buffer: 22 when it is shorter than it claims (a collating
// sequence that a key names included), 24 page size, 26 number of keys, 27 key position,
// 28 record length, 29 key length, 48 a collating sequence without its signature, 49 a key
// type or length that cannot be (CheckSegmentType) or an autoincrement key that is not one
// unique segment, 1 for a flag or data type that we do not support.
[[nodiscard]] ParsedDef ParseCreationBuffer(ConstBytes buffer);

// The creation buffer that describes `def` (what ParseCreationBuffer accepts back), with the
// owner after it when there is one and `with_owner`: the definition as a store keeps it.
[[nodiscard]] std::vector<std::uint8_t> EncodeCreationBuffer(const FileDef& def,
                                                             bool with_owner = true);

// The stat answer: the file part with the record count at bytes 6..9, then one key
// descriptor per segment, then the collating sequences. Its size is 16 * (1 + segments) +
// 265 * collating sequences.
[[nodiscard]] std::vector<std::uint8_t> EncodeStat(const FileDef& def, std::uint32_t records);

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_FILE_DEF_H_
