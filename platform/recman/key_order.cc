#include "platform/recman/key_order.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace sdoc::recman {
namespace {

constexpr int kInvalidOperation = 1;
constexpr int kBadKeyType = 49;

bool OneOf(std::size_t n, std::initializer_list<std::size_t> allowed) {
  return std::find(allowed.begin(), allowed.end(), n) != allowed.end();
}

bool IsStringType(std::uint8_t t) {
  return t == kTypeString || t == kTypeLstring || t == kTypeZstring;
}

std::int64_t SignedLittleEndian(ConstBytes f) {
  const std::uint64_t v = GetLittleEndian(f);
  const unsigned bits = static_cast<unsigned>(8 * f.size());
  if (bits >= 64) return static_cast<std::int64_t>(v);
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  return static_cast<std::int64_t>((v ^ sign) - sign);
}

void AppendBigEndian(std::uint64_t v, std::size_t n, std::vector<std::uint8_t>& out) {
  for (std::size_t i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A string's content bytes after case folding or collating, each 0 doubled as 0x00 0x01 and
// the whole ended by 0x00 0x00: "ab" sorts before "ab\0" before "abc", and no form is a
// prefix of another.
void AppendTerminated(const SegmentType& s, ConstBytes content, std::vector<std::uint8_t>& out);

std::uint8_t Weigh(const SegmentType& s, std::uint8_t b) {
  if ((s.flags & kKeyAlternate) != 0 && s.collating != nullptr) return s.collating->weight[b];
  if ((s.flags & kKeyNoCase) != 0 && b >= 'a' && b <= 'z') return static_cast<std::uint8_t>(b - 32);
  return b;
}

void AppendTerminated(const SegmentType& s, ConstBytes content, std::vector<std::uint8_t>& out) {
  for (std::uint8_t b : content) {
    const std::uint8_t w = Weigh(s, b);
    out.push_back(w);
    if (w == 0) out.push_back(1);
  }
  out.push_back(0);
  out.push_back(0);
}

// The digits of a packed decimal (two per byte, the last nibble the sign: 0xD or 0xB
// negative, anything else positive) or of a numeric (one ASCII digit per byte, the last one
// carrying the sign as an overpunch: '{' 'A'..'I' positive 0..9, '}' 'J'..'R' negative 0..9).
struct Digits {
  bool negative = false;
  std::vector<std::uint8_t> digits;  // most significant first, values 0..9
};

Digits PackedDigits(ConstBytes f) {
  Digits d;
  for (std::size_t i = 0; i < f.size(); ++i) {
    d.digits.push_back(static_cast<std::uint8_t>(f[i] >> 4));
    if (i + 1 < f.size()) d.digits.push_back(static_cast<std::uint8_t>(f[i] & 0x0F));
  }
  const std::uint8_t sign = f.back() & 0x0F;
  d.negative = sign == 0x0D || sign == 0x0B;
  return d;
}

Digits NumericDigits(ConstBytes f) {
  Digits d;
  for (std::size_t i = 0; i + 1 < f.size(); ++i) {
    const std::uint8_t c = f[i];
    d.digits.push_back(c >= '0' && c <= '9' ? static_cast<std::uint8_t>(c - '0') : 0);
  }
  const std::uint8_t c = f.back();
  std::uint8_t last = 0;
  if (c >= '0' && c <= '9') {
    last = static_cast<std::uint8_t>(c - '0');
  } else if (c >= 'A' && c <= 'I') {
    last = static_cast<std::uint8_t>(c - 'A' + 1);
  } else if (c == '}') {
    d.negative = true;
  } else if (c >= 'J' && c <= 'R') {
    last = static_cast<std::uint8_t>(c - 'J' + 1);
    d.negative = true;
  }
  d.digits.push_back(last);
  return d;
}

// A sign byte (0 for a negative value, 1 for zero and positive ones: -0 is 0), then the
// digits, complemented for a negative value so that a larger magnitude sorts first.
void AppendDigits(Digits d, std::vector<std::uint8_t>& out) {
  const bool zero = std::all_of(d.digits.begin(), d.digits.end(), [](auto x) { return x == 0; });
  const bool negative = d.negative && !zero;
  out.push_back(negative ? 0 : 1);
  for (std::uint8_t x : d.digits) out.push_back(negative ? static_cast<std::uint8_t>(9 - x) : x);
}

std::string DigitsText(const Digits& d, std::size_t decimals) {
  std::string s;
  for (std::uint8_t x : d.digits) s.push_back(static_cast<char>('0' + x));
  // Leading zeros go, keeping one before the decimal point.
  std::size_t first = 0;
  while (first + decimals + 1 < s.size() && s[first] == '0') ++first;
  s = s.substr(first);
  if (decimals > 0 && s.size() > decimals) {
    s = s.substr(0, s.size() - decimals) + "." + s.substr(s.size() - decimals);
  }
  const bool zero = std::all_of(d.digits.begin(), d.digits.end(), [](auto x) { return x == 0; });
  return (d.negative && !zero ? "-" : "") + s;
}

std::string Printable(ConstBytes content) {
  std::string s;
  for (std::uint8_t b : content) {
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      s.push_back(static_cast<char>(b));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      s += buf;
    }
  }
  return s;
}

ConstBytes ZstringContent(ConstBytes f) {
  const void* nul = std::memchr(f.data(), 0, f.size());
  const std::size_t n =
      nul == nullptr ? f.size()
                     : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - f.data());
  return f.first(n);
}

ConstBytes LstringContent(ConstBytes f) {
  return f.subspan(1, std::min<std::size_t>(f[0], f.size() - 1));
}

}  // namespace

int CheckSegmentType(std::uint16_t flags, std::uint8_t type, std::size_t n) {
  const bool folds = (flags & (kKeyNoCase | kKeyAlternate)) != 0;
  if ((flags & kKeyExtended) == 0) {
    // A plain binary segment compares bytes; folding it or collating it means nothing.
    return folds && (flags & kKeyBinary) != 0 ? kBadKeyType : 0;
  }
  if (folds && !IsStringType(type)) return kBadKeyType;
  bool fits = true;
  switch (type) {
    case kTypeString:
      break;
    case kTypeInteger:
    case kTypeUnsigned:
      fits = OneOf(n, {1, 2, 4, 8});
      break;
    case kTypeAutoincrement:
      fits = OneOf(n, {2, 4, 8});
      break;
    case kTypeFloat:
      fits = OneOf(n, {4, 8});
      break;
    case kTypeDate:
    case kTypeTime:
      fits = n == 4;
      break;
    case kTypeDecimal:
    case kTypeMoney:
      fits = n >= 1 && n <= 10;
      break;
    case kTypeLogical:
      fits = OneOf(n, {1, 2});
      break;
    case kTypeNumeric:
      fits = n >= 1 && n <= 19;
      break;
    case kTypeLstring:
    case kTypeZstring:
      fits = n >= 2;
      break;
    case kTypeCurrency:
    case kTypeTimestamp:
      fits = n == 8;
      break;
    case kTypeBfloat:
    case kTypeNote:
    case kTypeLvar:
    case kTypeBit:
    case kTypeNumericSts:
    case kTypeNumericSa:
    case kTypeWstring:
    case kTypeWzstring:
    case kTypeGuid:
    case kTypeNumericSlb:
    case kTypeNumericSls:
    case kTypeDatetime:
    case kTypeNumericStb:
      return kInvalidOperation;
    default:
      return kBadKeyType;
  }
  return fits ? 0 : kBadKeyType;
}

bool IsAutoincrement(const SegmentType& s) {
  return (s.flags & kKeyExtended) != 0 && s.type == kTypeAutoincrement;
}

bool IsNullField(ConstBytes field, std::uint8_t null_value) {
  return std::all_of(field.begin(), field.end(), [&](std::uint8_t b) { return b == null_value; });
}

void AppendIndexForm(const SegmentType& s, ConstBytes f, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  const std::size_t n = f.size();
  const std::uint8_t type = (s.flags & kKeyExtended) != 0 ? s.type : std::uint8_t{kTypeString};
  if ((s.flags & kKeyExtended) == 0 && (s.flags & kKeyBinary) != 0) {
    out.insert(out.end(), f.begin(), f.end());  // a plain binary key: its bytes, as always
  } else {
    switch (type) {
      case kTypeString:
        if ((s.flags & (kKeyAlternate | kKeyNoCase)) == 0) {
          out.insert(out.end(), f.begin(), f.end());
        } else {
          for (std::uint8_t b : f) out.push_back(Weigh(s, b));
        }
        break;
      case kTypeLstring:
        AppendTerminated(s, LstringContent(f), out);
        break;
      case kTypeZstring:
        AppendTerminated(s, ZstringContent(f), out);
        break;
      case kTypeInteger:
      case kTypeAutoincrement:
      case kTypeCurrency: {
        const unsigned bits = static_cast<unsigned>(8 * n);
        AppendBigEndian(GetLittleEndian(f) ^ (std::uint64_t{1} << (bits - 1)), n, out);
        break;
      }
      case kTypeUnsigned:
      case kTypeLogical:
      case kTypeTimestamp:
        AppendBigEndian(GetLittleEndian(f), n, out);
        break;
      case kTypeFloat: {
        const unsigned bits = static_cast<unsigned>(8 * n);
        const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
        const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (sign << 1) - 1;
        std::uint64_t v = GetLittleEndian(f);
        if (v == sign) v = 0;  // -0 is 0
        v = (v & sign) != 0 ? ~v & mask : v | sign;
        AppendBigEndian(v, n, out);
        break;
      }
      case kTypeDate:  // day, month, year (2 bytes): ordered by year, month, day
        out.push_back(f[3]);
        out.push_back(f[2]);
        out.push_back(f[1]);
        out.push_back(f[0]);
        break;
      case kTypeTime:  // hundredths, seconds, minutes, hours
        out.insert(out.end(), f.rbegin(), f.rend());
        break;
      case kTypeDecimal:
      case kTypeMoney:
        AppendDigits(PackedDigits(f), out);
        break;
      case kTypeNumeric:
        AppendDigits(NumericDigits(f), out);
        break;
      default:
        out.insert(out.end(), f.begin(), f.end());
        break;
    }
  }
  if ((s.flags & kKeyDescending) != 0) {
    for (std::size_t i = start; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
  }
}

std::string ReadableValue(const SegmentType& s, ConstBytes f) {
  if ((s.flags & kKeyExtended) == 0) {
    if ((s.flags & kKeyBinary) == 0) return Printable(f);
    std::string hex;
    for (std::uint8_t b : f) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02X", b);
      hex += buf;
    }
    return hex;
  }
  char buf[64];
  switch (s.type) {
    case kTypeString:
      return Printable(f);
    case kTypeLstring:
      return Printable(LstringContent(f));
    case kTypeZstring:
      return Printable(ZstringContent(f));
    case kTypeInteger:
    case kTypeAutoincrement:
    case kTypeCurrency:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(SignedLittleEndian(f)));
      if (s.type == kTypeCurrency) {
        // Currency keeps four decimals in an 8-byte integer.
        const long long v = static_cast<long long>(SignedLittleEndian(f));
        const unsigned long long m =
            v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v < 0 ? "-" : "", m / 10000, m % 10000);
      }
      return buf;
    case kTypeUnsigned:
    case kTypeTimestamp:
      std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(GetLittleEndian(f)));
      return buf;
    case kTypeLogical:
      return GetLittleEndian(f) != 0 ? "true" : "false";
    case kTypeFloat: {
      if (f.size() == 4) {
        const auto bits = static_cast<std::uint32_t>(GetLittleEndian(f));
        float x;
        std::memcpy(&x, &bits, sizeof x);
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(x));
      } else {
        const std::uint64_t bits = GetLittleEndian(f);
        double x;
        std::memcpy(&x, &bits, sizeof x);
        std::snprintf(buf, sizeof buf, "%.17g", x);
      }
      return buf;
    }
    case kTypeDate:
      std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", unsigned{f[2]} | unsigned{f[3]} << 8,
                    unsigned{f[1]}, unsigned{f[0]});
      return buf;
    case kTypeTime:
      std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%02u", unsigned{f[3]}, unsigned{f[2]},
                    unsigned{f[1]}, unsigned{f[0]});
      return buf;
    case kTypeDecimal:
      return DigitsText(PackedDigits(f), 0);
    case kTypeMoney:
      return DigitsText(PackedDigits(f), 2);
    case kTypeNumeric:
      return DigitsText(NumericDigits(f), 0);
    default:
      return Printable(f);
  }
}

const char* TypeName(const SegmentType& s) {
  if ((s.flags & kKeyExtended) == 0) return (s.flags & kKeyBinary) != 0 ? "binary" : "string";
  switch (s.type) {
    case kTypeString:
      return "string";
    case kTypeInteger:
      return "integer";
    case kTypeFloat:
      return "float";
    case kTypeDate:
      return "date";
    case kTypeTime:
      return "time";
    case kTypeDecimal:
      return "decimal";
    case kTypeMoney:
      return "money";
    case kTypeLogical:
      return "logical";
    case kTypeNumeric:
      return "numeric";
    case kTypeLstring:
      return "lstring";
    case kTypeZstring:
      return "zstring";
    case kTypeUnsigned:
      return "unsigned";
    case kTypeAutoincrement:
      return "autoincrement";
    case kTypeCurrency:
      return "currency";
    case kTypeTimestamp:
      return "timestamp";
    default:
      return "unknown";
  }
}

}  // namespace sdoc::recman
