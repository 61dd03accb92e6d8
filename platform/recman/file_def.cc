#include "platform/recman/file_def.h"

#include <algorithm>
#include <cstring>

namespace sdoc::recman {
namespace {

std::uint16_t U16(ConstBytes b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

bool AllZero(ConstBytes b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == 0; });
}

constexpr std::uint16_t kSupportedKeyFlags =
    kKeyDuplicates | kKeyModifiable | kKeyBinary | kKeySegmented;

}  // namespace

void FileDef::ExtractKey(std::size_t key, ConstBytes record, Bytes out) const {
  std::size_t at = 0;
  for (const Segment& s : keys[key].segments) {
    std::memcpy(out.data() + at, record.data() + (s.position - 1), s.length);
    at += s.length;
  }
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
  if (buffer.size() < kDescriptorSize) return {22, {}};
  FileDef& def = out.def;
  def.record_length = U16(buffer, 0);
  def.page_size = U16(buffer, 2);
  const std::uint16_t key_count = U16(buffer, 4);
  def.file_flags = U16(buffer, 10);
  if (def.page_size < 512 || def.page_size > 4096 || def.page_size % 512 != 0) return {24, {}};
  if (key_count == 0 || key_count > kMaxKeys) return {26, {}};
  // Room for the record on one page, past the page's own header.
  if (def.record_length < 4 || def.record_length > def.page_size - 8) return {28, {}};
  if ((def.file_flags & ~kFileBalanced) != 0) return {1, {}};
  if (!AllZero(buffer.subspan(6, 4)) || !AllZero(buffer.subspan(12, 4))) return {1, {}};

  std::size_t at = kDescriptorSize;
  for (std::uint16_t k = 0; k < key_count; ++k) {
    KeyDef key;
    while (true) {
      if (at + kDescriptorSize > buffer.size()) return {22, {}};
      if (key.segments.size() + def.SegmentCount() >= kMaxSegments) return {26, {}};
      const ConstBytes desc = buffer.subspan(at, kDescriptorSize);
      at += kDescriptorSize;
      Segment s{U16(desc, 0), U16(desc, 2), U16(desc, 4)};
      if ((s.flags & ~kSupportedKeyFlags) != 0) return {1, {}};
      // Bytes 6..15 carry the data type, null value and the like: we know only plain strings.
      if (!AllZero(desc.subspan(6, 10))) return {1, {}};
      if (s.length == 0) return {29, {}};
      if (s.position == 0 || s.position + s.length - 1 > def.record_length) return {27, {}};
      const bool dup = (s.flags & kKeyDuplicates) != 0;
      const bool mod = (s.flags & kKeyModifiable) != 0;
      if (key.segments.empty()) {
        key.duplicates = dup;
        key.modifiable = mod;
      } else if (key.duplicates != dup || key.modifiable != mod) {
        return {1, {}};  // segments of one key that disagree: not a key we can keep
      }
      key.length += s.length;
      if (key.length > kMaxKeyLength) return {29, {}};
      key.segments.push_back(s);
      if ((s.flags & kKeySegmented) == 0) break;
    }
    def.keys.push_back(std::move(key));
  }
  return out;
}

std::vector<std::uint8_t> EncodeCreationBuffer(const FileDef& def) {
  std::vector<std::uint8_t> b(kDescriptorSize * (1 + def.SegmentCount()), 0);
  Put16(b, 0, def.record_length);
  Put16(b, 2, def.page_size);
  Put16(b, 4, static_cast<std::uint32_t>(def.keys.size()));
  Put16(b, 10, def.file_flags);
  std::size_t at = kDescriptorSize;
  for (const KeyDef& k : def.keys) {
    for (const Segment& s : k.segments) {
      Put16(b, at, s.position);
      Put16(b, at + 2, s.length);
      Put16(b, at + 4, s.flags);
      at += kDescriptorSize;
    }
  }
  return b;
}

std::vector<std::uint8_t> EncodeStat(const FileDef& def, std::uint32_t records) {
  std::vector<std::uint8_t> b = EncodeCreationBuffer(def);
  Put16(b, 6, records & 0xFFFF);
  Put16(b, 8, records >> 16);
  return b;
}

}  // namespace sdoc::recman
