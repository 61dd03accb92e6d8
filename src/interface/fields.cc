#include "interface/fields.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace sdoc {

namespace {
constexpr std::uint8_t kSpace = 0x20;
bool IsDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }
bool IsNegativeDigit(std::uint8_t b) { return b >= 'p' && b <= 'y'; }
}  // namespace

std::int16_t ReadWord(ConstWord word) {
  const auto raw = static_cast<std::uint16_t>(word[0] | (word[1] << 8));
  return static_cast<std::int16_t>(raw);
}

void WriteWord(Word word, std::int16_t value) {
  const auto raw = static_cast<std::uint16_t>(value);
  word[0] = static_cast<std::uint8_t>(raw & 0xFF);
  word[1] = static_cast<std::uint8_t>(raw >> 8);
}

void WriteText(Bytes field, std::string_view text) {
  const std::size_t n = std::min(field.size(), text.size());
  std::copy_n(text.begin(), n, field.begin());
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), kSpace);
}

void FillSpaces(Bytes field) { std::fill(field.begin(), field.end(), kSpace); }

bool TextEquals(ConstBytes field, std::string_view text) {
  if (text.size() > field.size()) return false;
  if (!text.empty() && std::memcmp(field.data(), text.data(), text.size()) != 0) return false;
  for (std::size_t i = text.size(); i < field.size(); ++i) {
    if (field[i] != kSpace) return false;
  }
  return true;
}

bool AllSpaces(ConstBytes field) {
  return std::all_of(field.begin(), field.end(), [](std::uint8_t b) { return b == kSpace; });
}

std::string_view TrimmedText(ConstBytes field) {
  std::size_t n = field.size();
  while (n > 0 && field[n - 1] == kSpace) --n;
  return {reinterpret_cast<const char*>(field.data()), n};
}

std::optional<std::uint32_t> ReadDigits(ConstBytes field) {
  if (field.empty() || field.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (std::uint8_t b : field) {
    if (!IsDigit(b)) return std::nullopt;
    value = value * 10 + (b - '0');
  }
  return value;
}

void WriteDigits(Bytes field, std::uint32_t value) {
  for (std::size_t i = field.size(); i > 0; --i) {
    field[i - 1] = static_cast<std::uint8_t>('0' + value % 10);
    value /= 10;
  }
}

std::optional<std::int32_t> ReadSignedDigits(ConstBytes field) {
  if (field.empty() || field.size() > 9) return std::nullopt;
  std::int32_t value = 0;
  for (std::size_t i = 0; i + 1 < field.size(); ++i) {
    if (!IsDigit(field[i])) return std::nullopt;
    value = value * 10 + (field[i] - '0');
  }
  const std::uint8_t last = field.back();
  if (IsDigit(last)) return value * 10 + (last - '0');
  if (IsNegativeDigit(last)) return -(value * 10 + (last & 0x0F));
  return std::nullopt;
}

void WriteSignedDigits(Bytes field, std::int32_t value) {
  if (field.empty()) return;
  const bool negative = value < 0;
  const auto magnitude =
      negative ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(value))
               : static_cast<std::uint32_t>(value);
  WriteDigits(field, magnitude);
  if (negative) field.back() = static_cast<std::uint8_t>(0x70 | (field.back() & 0x0F));
}

std::int16_t OperationWord(ConstBytes operation_field) {
  const auto v = ReadDigits(operation_field);
  if (!v || *v > static_cast<std::uint32_t>(std::numeric_limits<std::int16_t>::max())) {
    return kRefusedOperation;
  }
  return static_cast<std::int16_t>(*v);
}

std::int16_t KeyNumberWord(ConstBytes key_number_field) {
  const auto v = ReadDigits(key_number_field);
  if (!v || *v > static_cast<std::uint32_t>(std::numeric_limits<std::int16_t>::max())) {
    return kRefusedKeyNumber;
  }
  return static_cast<std::int16_t>(*v);
}

std::int16_t OpenModeWord(ConstBytes open_mode_field) {
  const auto v = ReadSignedDigits(open_mode_field);
  if (!v || *v > std::numeric_limits<std::int16_t>::max() ||
      *v < std::numeric_limits<std::int16_t>::min() + 1) {
    return kRefusedKeyNumber;
  }
  return static_cast<std::int16_t>(*v);
}

}  // namespace sdoc
