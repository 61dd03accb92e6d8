// The descriptors of the extended gets and steps (36..39): what a program asks for in the data
// buffer (a filter and an extractor), and what comes back in it.
//
// In:  header     2 bytes total length of the descriptor, 2 bytes "EG" (start past the
//                 current record) or "UC" (start at it)
//      filter     2 bytes maximum reject count (0: 4095), 2 bytes number of terms, then per
//                 term: type (1), field length (2), field offset from 0 (2), comparison (1:
//                 1 =, 2 >, 3 <, 4 !=, 5 >=, 6 <=; +8 the file's first collating sequence,
//                 +32 case-insensitive, +64 against a second field), connector (1: 0 last
//                 term, 1 AND, 2 OR), then the constant (field length bytes) or, with +64,
//                 the second field's offset (2)
//      extractor  2 bytes number of records, 2 bytes number of fields, then per field its
//                 length (2) and offset from 0 (2)
// Out: 2 bytes number of records, then per record: the length of what was extracted (2),
//      its 4-byte address, the extracted fields one after the other.
// Terms are read left to right: a true term followed by OR satisfies the filter, a false one
// followed by AND fails it, the last term decides otherwise. Values compare in their type's
// order (key_order.h), as keys do.
#ifndef SDOC_PLATFORM_RECMAN_EXTENDED_H_
#define SDOC_PLATFORM_RECMAN_EXTENDED_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/recman/file_def.h"

namespace sdoc::recman {

struct FilterTerm {
  SegmentType type;  // how the field compares: an extended type, maybe case folded or collated
  std::uint16_t length = 0;
  std::uint16_t offset = 0;
  std::uint8_t comparison = 0;  // 1..6
  std::uint8_t connector = 0;   // 0 last, 1 AND, 2 OR
  bool against_field = false;
  std::uint16_t other_offset = 0;      // with against_field
  std::vector<std::uint8_t> constant;  // without
};

struct ExtractField {
  std::uint16_t length = 0;
  std::uint16_t offset = 0;
};

struct Extended {
  bool include_current = false;  // "UC"
  std::uint32_t max_rejects = 4095;
  std::vector<FilterTerm> terms;
  std::uint16_t records = 0;
  std::vector<ExtractField> fields;
  std::size_t extracted = 0;  // the bytes each record's fields take
};

// Reads the descriptor at the start of `buffer` for a file of `def`: 0, 22 when the buffer
// cannot hold the header, 62 for a descriptor that cannot be read (its length past the
// buffer or short of its terms, neither "EG" nor "UC", a comparison, connector or type that
// is not one, a term's field past the record, no records or no fields asked for), 65 for an
// extracted field that reaches past the record (past its fixed part, in a file of
// variable-length records, is checked against each record instead).
[[nodiscard]] int ParseExtended(ConstBytes buffer, const FileDef& def, Extended& out);

// Whether `record` (def.record_length bytes) satisfies the filter.
[[nodiscard]] bool Satisfies(const Extended& x, ConstBytes record);

// Whether a record the filter rejected, found walking along `key` (forwards or backwards),
// means that no record further along can satisfy it: the first term is about the key's first
// segment, ordered as that segment is, and decides alone when it is false, and the record's
// value has gone past what it asks for.
[[nodiscard]] bool PastTheFilter(const Extended& x, const FileDef& def, std::size_t key,
                                 bool forwards, ConstBytes record);

// Appends the extracted fields of `record` to `out`; false when a field reaches past the end
// of the record (a variable-length record shorter than the extractor asks).
[[nodiscard]] bool Extract(const Extended& x, ConstBytes record, std::vector<std::uint8_t>& out);

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_EXTENDED_H_
