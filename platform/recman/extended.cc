#include "platform/recman/extended.h"

#include <algorithm>
#include <cstring>

#include "platform/recman/status.h"

namespace sdoc::recman {
namespace {

constexpr std::uint8_t kEqual = 1, kGreater = 2, kLess = 3, kNotEqual = 4, kGreaterOrEqual = 5,
                       kLessOrEqual = 6;
constexpr std::uint8_t kWithCollating = 8, kNoCase = 32, kAgainstField = 64;
constexpr std::uint8_t kLast = 0, kAnd = 1, kOr = 2;
constexpr std::uint32_t kDefaultRejects = 4095;

class Reader {
 public:
  explicit Reader(ConstBytes b) : b_(b) {}
  bool U8(std::uint8_t& v) {
    if (at_ + 1 > b_.size()) return false;
    v = b_[at_++];
    return true;
  }
  bool U16(std::uint16_t& v) {
    if (at_ + 2 > b_.size()) return false;
    v = Get16(b_, at_);
    at_ += 2;
    return true;
  }
  bool Take(std::size_t n, std::vector<std::uint8_t>& out) {
    if (at_ + n > b_.size()) return false;
    out.assign(b_.begin() + static_cast<std::ptrdiff_t>(at_),
               b_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return true;
  }

 private:
  ConstBytes b_;
  std::size_t at_ = 0;
};

int Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool Holds(std::uint8_t comparison, int c) {
  switch (comparison) {
    case kEqual:
      return c == 0;
    case kGreater:
      return c > 0;
    case kLess:
      return c < 0;
    case kNotEqual:
      return c != 0;
    case kGreaterOrEqual:
      return c >= 0;
    case kLessOrEqual:
      return c <= 0;
  }
  return false;
}

// The field's value against the term's constant (or second field), in the type's order.
int TermCompare(const FilterTerm& t, ConstBytes record) {
  std::vector<std::uint8_t> a, b;
  AppendIndexForm(t.type, record.subspan(t.offset, t.length), a);
  if (t.against_field) {
    AppendIndexForm(t.type, record.subspan(t.other_offset, t.length), b);
  } else {
    AppendIndexForm(t.type, t.constant, b);
  }
  return Compare(a, b);
}

}  // namespace

int ParseExtended(ConstBytes buffer, const FileDef& def, Extended& out) {
  out = Extended{};
  if (buffer.size() < 4) return status::kDataBufferTooShort;
  Reader head(buffer);
  std::uint16_t total = 0;
  (void)head.U16(total);
  if (total < 4 || total > buffer.size()) return status::kBadDescriptor;
  Reader in(buffer.first(total));
  std::uint16_t skip;
  std::vector<std::uint8_t> tag;
  (void)in.U16(skip);
  (void)in.Take(2, tag);
  if (tag[0] == 'U' && tag[1] == 'C') {
    out.include_current = true;
  } else if (!(tag[0] == 'E' && tag[1] == 'G')) {
    return status::kBadDescriptor;
  }
  std::uint16_t rejects = 0, terms = 0;
  if (!in.U16(rejects) || !in.U16(terms)) return status::kBadDescriptor;
  out.max_rejects = rejects == 0 ? kDefaultRejects : rejects;
  const std::size_t record = def.record_length;
  for (std::uint16_t i = 0; i < terms; ++i) {
    FilterTerm t;
    std::uint8_t type = 0;
    if (!in.U8(type) || !in.U16(t.length) || !in.U16(t.offset) || !in.U8(t.comparison) ||
        !in.U8(t.connector)) {
      return status::kBadDescriptor;
    }
    const std::uint8_t base = t.comparison & 7;
    if (base < kEqual || base > kLessOrEqual ||
        (t.comparison & ~(7 | kWithCollating | kNoCase | kAgainstField)) != 0) {
      return status::kBadDescriptor;
    }
    t.against_field = (t.comparison & kAgainstField) != 0;
    std::uint16_t flags = kKeyExtended;
    if ((t.comparison & kNoCase) != 0) flags |= kKeyNoCase;
    if ((t.comparison & kWithCollating) != 0) {
      if (def.collatings.empty()) return status::kBadDescriptor;
      flags |= kKeyAlternate;
      t.type.collating = &def.collatings[0];
    }
    t.type.flags = flags;
    t.type.type = type;
    if (t.length == 0 || CheckSegmentType(flags, type, t.length) != 0) {
      return status::kBadDescriptor;
    }
    if (t.offset + std::size_t{t.length} > record) return status::kBadDescriptor;
    if (t.against_field) {
      if (!in.U16(t.other_offset) || t.other_offset + std::size_t{t.length} > record) {
        return status::kBadDescriptor;
      }
    } else if (!in.Take(t.length, t.constant)) {
      return status::kBadDescriptor;
    }
    const bool last = i + 1 == terms;
    if (last ? t.connector != kLast : (t.connector != kAnd && t.connector != kOr)) {
      return status::kBadDescriptor;
    }
    t.comparison = base;
    out.terms.push_back(std::move(t));
  }
  std::uint16_t fields = 0;
  if (!in.U16(out.records) || !in.U16(fields)) return status::kBadDescriptor;
  if (out.records == 0 || fields == 0) return status::kBadDescriptor;
  for (std::uint16_t i = 0; i < fields; ++i) {
    ExtractField f;
    if (!in.U16(f.length) || !in.U16(f.offset)) return status::kBadDescriptor;
    const std::size_t longest = def.variable() ? FileDef::kMaxVariableRecord : record;
    if (f.length == 0 || f.offset + std::size_t{f.length} > longest) {
      return status::kBadFieldOffset;
    }
    out.extracted += f.length;
    out.fields.push_back(f);
  }
  return status::kOk;
}

bool Satisfies(const Extended& x, ConstBytes record) {
  for (const FilterTerm& t : x.terms) {
    const bool holds = Holds(t.comparison, TermCompare(t, record));
    if (t.connector == kLast) return holds;
    if (t.connector == kOr && holds) return true;
    if (t.connector == kAnd && !holds) return false;
  }
  return true;  // no terms: every record
}

bool PastTheFilter(const Extended& x, const FileDef& def, std::size_t key, bool forwards,
                   ConstBytes record) {
  if (x.terms.empty()) return false;
  const FilterTerm& t = x.terms[0];
  if (t.against_field || t.connector == kOr) return false;
  const Segment& s = def.keys[key].segments[0];
  if (t.offset != s.position - 1 || t.length != s.length) return false;
  // The term must order the field as the key does.
  const SegmentType seg = def.TypeOf(s);
  const std::uint16_t folding = kKeyNoCase | kKeyAlternate;
  const std::uint8_t seg_type =
      (seg.flags & kKeyExtended) != 0 ? seg.type : std::uint8_t{kTypeString};
  if (seg_type != t.type.type || (seg.flags & folding) != (t.type.flags & folding)) return false;
  if ((seg.flags & kKeyAlternate) != 0 && seg.collating != t.type.collating) return false;
  const bool up = forwards != ((seg.flags & kKeyDescending) != 0);
  const int c = TermCompare(t, record);
  switch (t.comparison) {
    case kEqual:
      return up ? c > 0 : c < 0;
    case kLess:
      return up && c >= 0;
    case kLessOrEqual:
      return up && c > 0;
    case kGreater:
      return !up && c <= 0;
    case kGreaterOrEqual:
      return !up && c < 0;
    default:
      return false;
  }
}

bool Extract(const Extended& x, ConstBytes record, std::vector<std::uint8_t>& out) {
  for (const ExtractField& f : x.fields) {
    if (f.offset + std::size_t{f.length} > record.size()) return false;
    out.insert(out.end(), record.begin() + f.offset, record.begin() + f.offset + f.length);
  }
  return true;
}

}  // namespace sdoc::recman
