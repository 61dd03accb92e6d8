#include "platform/recman/file_def.h"

#include <algorithm>
#include <cstring>

#include "platform/recman/status.h"

namespace sdoc::recman {
namespace {

bool AllZero(ConstBytes b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == 0; });
}

constexpr std::uint16_t kSupportedKeyFlags =
    kKeyDuplicates | kKeyModifiable | kKeyBinary | kKeyNullAll | kKeySegmented | kKeyAlternate |
    kKeyDescending | kKeyRepeatingDuplicates | kKeyExtended | kKeyNullAny | kKeyNoCase;
constexpr std::uint16_t kSupportedFileFlags = kFileVariable | kFileTruncate | kFilePreallocate |
                                              kFileCompress | kFileBalanced | kFileFreeSpace10 |
                                              kFileFreeSpace20;
constexpr std::uint16_t kOrderFlags =
    kKeyNullAll | kKeyAlternate | kKeyDescending | kKeyExtended | kKeyNullAny | kKeyNoCase;

NullKey NullOf(std::uint16_t flags) {
  if ((flags & kKeyNullAny) != 0) return NullKey::kAny;
  if ((flags & kKeyNullAll) != 0) return NullKey::kAll;
  return NullKey::kNever;
}

}  // namespace

void FileDef::ExtractKey(std::size_t key, ConstBytes record, Bytes out) const {
  std::size_t at = 0;
  for (const Segment& s : keys[key].segments) {
    std::memcpy(out.data() + at, record.data() + (s.position - 1), s.length);
    at += s.length;
  }
}

SegmentType FileDef::TypeOf(const Segment& s) const {
  SegmentType t;
  t.flags = s.flags;
  t.type = s.type;
  if ((s.flags & kKeyAlternate) != 0 && s.collating < collatings.size()) {
    t.collating = &collatings[s.collating];
  }
  return t;
}

bool FileDef::IndexKey(std::size_t key, ConstBytes record, std::vector<std::uint8_t>& out) const {
  out.clear();
  const KeyDef& k = keys[key];
  std::size_t nulls = 0;
  for (const Segment& s : k.segments) {
    const ConstBytes field = record.subspan(s.position - 1, s.length);
    if (k.null != NullKey::kNever && IsNullField(field, s.null_value)) ++nulls;
    AppendIndexForm(TypeOf(s), field, out);
  }
  const bool excluded = (k.null == NullKey::kAny && nulls > 0) ||
                        (k.null == NullKey::kAll && nulls == k.segments.size());
  if (excluded) out.clear();
  return !excluded;
}

void FileDef::IndexValue(std::size_t key, ConstBytes value, std::vector<std::uint8_t>& out) const {
  out.clear();
  std::size_t at = 0;
  for (const Segment& s : keys[key].segments) {
    AppendIndexForm(TypeOf(s), value.subspan(at, s.length), out);
    at += s.length;
  }
}

bool FileDef::Plain() const {
  for (const KeyDef& k : keys) {
    for (const Segment& s : k.segments) {
      if ((s.flags & kOrderFlags) != 0) return false;
    }
  }
  return true;
}

std::size_t FileDef::SegmentCount() const {
  std::size_t n = 0;
  for (const KeyDef& k : keys) n += k.segments.size();
  return n;
}

std::uint32_t FileDef::ChangedKeys(ConstBytes old, ConstBytes record) const {
  std::uint32_t changed = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (const Segment& sg : keys[i].segments) {
      if (std::memcmp(old.data() + sg.position - 1, record.data() + sg.position - 1, sg.length) !=
          0) {
        changed |= 1u << i;
        break;
      }
    }
  }
  return changed;
}

ParsedDef ParseCreationBuffer(ConstBytes buffer) {
  ParsedDef out;
  if (buffer.size() < kDescriptorSize) return {status::kDataBufferTooShort, {}};
  FileDef& def = out.def;
  def.record_length = Get16(buffer, 0);
  def.page_size = Get16(buffer, 2);
  const std::uint16_t key_count = Get16(buffer, 4);
  def.file_flags = Get16(buffer, 10);
  if (def.page_size < 512 || def.page_size > 4096 || def.page_size % 512 != 0) return {status::kBadPageSize, {}};
  if (key_count == 0 || key_count > kMaxKeys) return {status::kBadKeyCount, {}};
  // Room for the record on one page, past the page's own header.
  if (def.record_length < 4 || def.record_length > def.page_size - 8) return {status::kBadRecordLength, {}};
  if ((def.file_flags & ~kSupportedFileFlags) != 0) return {status::kInvalidOperation, {}};
  // Blank truncation is of the variable part: a file without one has nothing to truncate.
  if ((def.file_flags & kFileTruncate) != 0 && (def.file_flags & kFileVariable) == 0) {
    return {status::kInvalidOperation, {}};
  }
  if (!AllZero(buffer.subspan(6, 4)) || !AllZero(buffer.subspan(12, 2))) return {status::kInvalidOperation, {}};
  def.preallocate = Get16(buffer, 14);
  if ((def.file_flags & kFilePreallocate) == 0 && def.preallocate != 0) return {status::kInvalidOperation, {}};

  std::size_t at = kDescriptorSize;
  for (std::uint16_t k = 0; k < key_count; ++k) {
    KeyDef key;
    while (true) {
      if (at + kDescriptorSize > buffer.size()) return {status::kDataBufferTooShort, {}};
      if (key.segments.size() + def.SegmentCount() >= kMaxSegments) return {status::kBadKeyCount, {}};
      const ConstBytes desc = buffer.subspan(at, kDescriptorSize);
      at += kDescriptorSize;
      Segment s{Get16(desc, 0), Get16(desc, 2), Get16(desc, 4), desc[10], desc[11], desc[15]};
      if ((s.flags & ~kSupportedKeyFlags) != 0) return {status::kInvalidOperation, {}};
      // Bytes 6..9 (the count of values, in a stat answer) and 12..13 are not read; byte 14,
      // a key number given by hand, is not supported. The type, the null value and the
      // collating sequence's number count only with their flags.
      if (!AllZero(desc.subspan(6, 4)) || !AllZero(desc.subspan(12, 3))) return {status::kInvalidOperation, {}};
      if ((s.flags & kKeyExtended) == 0 && s.type != 0) return {status::kInvalidOperation, {}};
      if ((s.flags & (kKeyNullAll | kKeyNullAny)) == 0 && s.null_value != 0) return {status::kInvalidOperation, {}};
      if ((s.flags & kKeyAlternate) == 0 && s.collating != 0) return {status::kInvalidOperation, {}};
      if (s.length == 0) return {status::kBadKeyLength, {}};
      if (s.position == 0 || s.position + s.length - 1 > def.record_length) return {status::kBadKeyPosition, {}};
      if (const int st = CheckSegmentType(s.flags, s.type, s.length); st != 0) return {st, {}};
      const bool dup = (s.flags & kKeyDuplicates) != 0;
      const bool mod = (s.flags & kKeyModifiable) != 0;
      if (key.segments.empty()) {
        key.duplicates = dup;
        key.modifiable = mod;
        key.null = NullOf(s.flags);
      } else if (key.duplicates != dup || key.modifiable != mod || key.null != NullOf(s.flags)) {
        return {status::kInvalidOperation, {}};  // segments of one key that disagree: not a key we can keep
      }
      if (IsAutoincrement(def.TypeOf(s))) key.autoincrement = true;
      key.length += s.length;
      if (key.length > kMaxKeyLength) return {status::kBadKeyLength, {}};
      key.segments.push_back(s);
      if ((s.flags & kKeySegmented) == 0) break;
    }
    // An autoincrement value is the next one past the highest: it makes sense only as a
    // key of its own whose values are all different.
    if (key.autoincrement && (key.segments.size() != 1 || key.duplicates)) return {status::kBadKeyType, {}};
    def.keys.push_back(std::move(key));
  }
  // The collating sequences that the keys name follow the key descriptors.
  std::size_t wanted = 0;
  for (const KeyDef& k : def.keys) {
    for (const Segment& s : k.segments) {
      if ((s.flags & kKeyAlternate) != 0) wanted = std::max<std::size_t>(wanted, s.collating + 1u);
    }
  }
  for (std::size_t i = 0; i < wanted; ++i) {
    if (at + kCollatingBytes > buffer.size()) return {status::kDataBufferTooShort, {}};
    const ConstBytes block = buffer.subspan(at, kCollatingBytes);
    at += kCollatingBytes;
    // 0xAC is a table of weights; the other signatures (international sort rules) name
    // tables we do not have.
    if (block[0] != kCollatingSignature) return {status::kBadCollating, {}};
    Collating c;
    std::copy_n(block.begin() + 1, c.name.size(), c.name.begin());
    std::copy_n(block.begin() + 9, c.weight.size(), c.weight.begin());
    def.collatings.push_back(c);
  }
  // The owner, in a definition as the stores keep it.
  if (buffer.size() >= at + kOwnerBytes &&
      std::memcmp(buffer.data() + at, kOwnerMarker, sizeof kOwnerMarker) == 0) {
    Owner o;
    o.mode = buffer[at + 4];
    std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(at + 5), o.salt.size(),
                o.salt.begin());
    std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(at + 21), o.hash.size(),
                o.hash.begin());
    def.owner = o;
  }
  return out;
}

std::vector<std::uint8_t> EncodeCreationBuffer(const FileDef& def, bool with_owner) {
  std::vector<std::uint8_t> b(
      kDescriptorSize * (1 + def.SegmentCount()) + kCollatingBytes * def.collatings.size(), 0);
  Put16(b, 0, def.record_length);
  Put16(b, 2, def.page_size);
  Put16(b, 4, static_cast<std::uint32_t>(def.keys.size()));
  Put16(b, 10, def.file_flags);
  Put16(b, 14, def.preallocate);
  std::size_t at = kDescriptorSize;
  for (const KeyDef& k : def.keys) {
    for (const Segment& s : k.segments) {
      Put16(b, at, s.position);
      Put16(b, at + 2, s.length);
      Put16(b, at + 4, s.flags);
      b[at + 10] = s.type;
      b[at + 11] = s.null_value;
      b[at + 15] = s.collating;
      at += kDescriptorSize;
    }
  }
  for (const Collating& c : def.collatings) {
    b[at] = kCollatingSignature;
    std::copy(c.name.begin(), c.name.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 1));
    std::copy(c.weight.begin(), c.weight.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 9));
    at += kCollatingBytes;
  }
  if (with_owner && def.owner) {
    b.insert(b.end(), std::begin(kOwnerMarker), std::end(kOwnerMarker));
    b.push_back(def.owner->mode);
    b.insert(b.end(), def.owner->salt.begin(), def.owner->salt.end());
    b.insert(b.end(), def.owner->hash.begin(), def.owner->hash.end());
  }
  return b;
}

std::vector<std::uint8_t> EncodeStat(const FileDef& def, std::uint32_t records) {
  std::vector<std::uint8_t> b = EncodeCreationBuffer(def, false);
  Put16(b, 6, records & 0xFFFF);
  Put16(b, 8, records >> 16);
  return b;
}

}  // namespace sdoc::recman
