// The order of a key segment's values, as one byte string per value: a segment's "index form".
// Every store compares keys by their index forms byte by byte (memcmp, then the shorter
// first: SQLite BLOB columns, PostgreSQL bytea), so the order a key type, a descending flag,
// a case-insensitive flag or an alternate collating sequence asks for lives here once and
// both stores sort the same.
//
// A plain segment (binary, or a string without case folding, collating sequence or
// descending flag) is its own index form: files made before typed keys keep their columns.
// Each form is prefix-free (fixed length, or ended by a terminator that no content byte
// makes), so the forms of a segmented key's segments concatenate into a form of the key that
// sorts like the segments compared one after the other, and descending (every byte
// complemented) reverses exactly that segment's order.
#ifndef SDOC_PLATFORM_RECMAN_KEY_ORDER_H_
#define SDOC_PLATFORM_RECMAN_KEY_ORDER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/bytes.h"

namespace sdoc::recman {

// Key flags (bytes 4..5 of a key segment's descriptor).
inline constexpr std::uint16_t kKeyDuplicates = 1;
inline constexpr std::uint16_t kKeyModifiable = 2;
inline constexpr std::uint16_t kKeyBinary = 4;
inline constexpr std::uint16_t kKeyNullAll = 8;  // not indexed when every segment is null
inline constexpr std::uint16_t kKeySegmented = 16;
inline constexpr std::uint16_t kKeyAlternate = 32;  // alternate collating sequence
inline constexpr std::uint16_t kKeyDescending = 64;
inline constexpr std::uint16_t kKeyRepeatingDuplicates = 128;
inline constexpr std::uint16_t kKeyExtended = 256;  // the type byte (10) gives the type
inline constexpr std::uint16_t kKeyNullAny = 512;   // not indexed when any segment is null
inline constexpr std::uint16_t kKeyNoCase = 1024;

// Extended key types (byte 10 of a segment's descriptor, with kKeyExtended).
enum KeyType : std::uint8_t {
  kTypeString = 0,
  kTypeInteger = 1,
  kTypeFloat = 2,
  kTypeDate = 3,
  kTypeTime = 4,
  kTypeDecimal = 5,
  kTypeMoney = 6,
  kTypeLogical = 7,
  kTypeNumeric = 8,
  kTypeBfloat = 9,
  kTypeLstring = 10,
  kTypeZstring = 11,
  kTypeNote = 12,
  kTypeLvar = 13,
  kTypeUnsigned = 14,
  kTypeAutoincrement = 15,
  kTypeBit = 16,
  kTypeNumericSts = 17,
  kTypeNumericSa = 18,
  kTypeCurrency = 19,
  kTypeTimestamp = 20,
  kTypeWstring = 25,
  kTypeWzstring = 26,
  kTypeGuid = 27,
  kTypeNumericSlb = 28,
  kTypeNumericSls = 29,
  kTypeDatetime = 30,
  kTypeNumericStb = 31,
};

// An alternate collating sequence as the creation buffer carries it: a signature byte
// (0xAC), an 8-byte name, then the weight of each of the 256 byte values.
inline constexpr std::size_t kCollatingBytes = 265;
inline constexpr std::uint8_t kCollatingSignature = 0xAC;
struct Collating {
  std::array<std::uint8_t, 8> name{};
  std::array<std::uint8_t, 256> weight{};
};

// A segment's descriptor as far as its order needs it.
struct SegmentType {
  std::uint16_t flags = 0;
  std::uint8_t type = kTypeString;       // with kKeyExtended; else string or binary by kKeyBinary
  const Collating* collating = nullptr;  // with kKeyAlternate
};

// 0 when a segment of `length` bytes may carry `type` and `flags`; 49 for a type we do not
// know or a length the type cannot have, or a flag that the type cannot take (case folding
// or a collating sequence on a number); 1 for a documented type that we do not order (bfloat,
// note, lvar, bit, the wide strings, guid, datetime, the signed-numeric variants).
[[nodiscard]] int CheckSegmentType(std::uint16_t flags, std::uint8_t type, std::size_t length);

[[nodiscard]] bool IsAutoincrement(const SegmentType& s);
// Whether the segment's field is entirely its null value.
[[nodiscard]] bool IsNullField(ConstBytes field, std::uint8_t null_value);

// Appends the index form of `field` (the segment's bytes, as long as the segment) to `out`.
void AppendIndexForm(const SegmentType& s, ConstBytes field, std::vector<std::uint8_t>& out);

// A readable text of the value (numbers in decimal, dates as YYYY-MM-DD, times as
// HH:MM:SS.hh, strings as their characters); used by the tool.
[[nodiscard]] std::string ReadableValue(const SegmentType& s, ConstBytes field);

// The name of a type ("integer", "zstring", ...), "binary" or "string" for plain segments.
[[nodiscard]] const char* TypeName(const SegmentType& s);

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_KEY_ORDER_H_
