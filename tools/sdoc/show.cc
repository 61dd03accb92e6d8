#include "show.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace sdoc::tool {

namespace {

void AppendLatin1(std::string& out, std::uint8_t b) {
  if (b < 0x80) {
    out += static_cast<char>(b);
  } else {
    out += static_cast<char>(0xC0 | (b >> 6));
    out += static_cast<char>(0x80 | (b & 0x3F));
  }
}

void AppendEscaped(std::string& out, std::uint8_t b, bool in_quotes) {
  if (!IsPrintable(b)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", b);
    out += hex;
  } else if (in_quotes && (b == '\\' || b == '"')) {
    out += '\\';
    out += static_cast<char>(b);
  } else {
    AppendLatin1(out, b);
  }
}

std::size_t TrailingSpaces(ByteView bytes) {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[bytes.size() - 1 - n] == ' ') ++n;
  return n;
}

// Characters on screen, counting a UTF-8 sequence once.
std::size_t DisplayWidth(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsPrintable(std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) || b >= 0xA0; }

std::string Quoted(ByteView bytes) {
  const std::size_t spaces = TrailingSpaces(bytes);
  std::string out = "\"";
  for (std::uint8_t b : bytes.first(bytes.size() - spaces)) AppendEscaped(out, b, true);
  out += '"';
  if (spaces == bytes.size() && !bytes.empty()) {
    out = std::to_string(spaces) + (spaces == 1 ? " space" : " spaces");
  } else if (spaces > 0) {
    out += " + " + std::to_string(spaces) + (spaces == 1 ? " space" : " spaces");
  }
  return out;
}

std::string Cell(ByteView bytes) {
  std::string out;
  for (std::uint8_t b : bytes.first(bytes.size() - TrailingSpaces(bytes))) {
    AppendEscaped(out, b, false);
  }
  return out;
}

std::string Hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' && high < 0) continue;
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> TypedText(std::string_view text) {
  std::vector<std::uint8_t> out;
  bool beyond_latin1 = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // The length of the UTF-8 sequence that `b` starts, and its first bits.
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if ((b & 0xE0) == 0xC0) {
      n = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
      cp = b & 0x07;
    }
    bool valid = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; valid && k < n; ++k) {
      const auto c = static_cast<std::uint8_t>(text[i + k]);
      valid = (c & 0xC0) == 0x80;
      cp = cp << 6 | (c & 0x3F);
    }
    if (!valid || (n == 2 && cp < 0x80)) {
      // Not UTF-8: the text is already the suite's bytes.
      return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    if (cp > 0xFF) beyond_latin1 = true;
    out.push_back(static_cast<std::uint8_t>(cp));
    i += n;
  }
  if (beyond_latin1) return std::nullopt;
  return out;
}

namespace {

// The one writer of JSON strings: each character `cp` (a code point) as JSON takes it. A quote
// and a backslash get a backslash; control characters (U+0000..U+001F, U+007F..U+009F) and
// '<', '>', '&' are written \u00XX, so that a string shown in a page never ends a script or
// starts markup there; everything else is UTF-8.
void AppendJsonCharacter(std::string& out, std::uint32_t cp) {
  if (cp == '"' || cp == '\\') {
    out += '\\';
    out += static_cast<char>(cp);
  } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '<' || cp == '>' || cp == '&') {
    char u[8];
    std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(cp));
    out += u;
  } else if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at the start of `s` (1..4), with its code point
// in `cp`; 0 when it does not start with one (a stray continuation byte, a sequence cut short,
// an overlong form, a surrogate, past U+10FFFF).
std::size_t Utf8Sequence(std::string_view s, std::uint32_t& cp) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = b(0);
  std::size_t n = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

std::string JsonString(ByteView bytes) {
  std::string out = "\"";
  for (std::uint8_t b : bytes) AppendJsonCharacter(out, b);
  out += '"';
  return out;
}

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    std::uint32_t cp = 0;
    std::size_t n = Utf8Sequence(text, cp);
    if (n == 0) {
      cp = static_cast<std::uint8_t>(text[0]);  // not UTF-8: the byte as its Latin-1 character
      n = 1;
    }
    AppendJsonCharacter(out, cp);
    text.remove_prefix(n);
  }
  out += '"';
  return out;
}

std::string Table::Render() const {
  std::vector<std::size_t> shown;  // indexes of the columns a person sees
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!columns_[i].json_only) shown.push_back(i);
  }
  std::vector<std::size_t> widths(columns_.size(), 0);
  for (std::size_t i : shown) widths[i] = DisplayWidth(columns_[i].name);
  for (const auto& row : rows_) {
    for (std::size_t i : shown) {
      if (i < row.size()) widths[i] = std::max(widths[i], DisplayWidth(row[i].text));
    }
  }
  auto line = [&](auto cell_of) {
    std::string out;
    for (std::size_t n = 0; n < shown.size(); ++n) {
      const std::size_t i = shown[n];
      const std::string text = cell_of(i);
      const std::string pad(widths[i] - std::min(widths[i], DisplayWidth(text)), ' ');
      if (n > 0) out += "  ";
      out += columns_[i].numeric ? pad + text : text + pad;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();  // no blanks at line ends
    return out + "\n";
  };
  std::string out = line([&](std::size_t i) { return columns_[i].name; });
  out += line([&](std::size_t i) { return std::string(widths[i], '-'); });
  for (const auto& row : rows_) {
    out += line([&](std::size_t i) { return i < row.size() ? row[i].text : std::string(); });
  }
  return out;
}

std::string JsonKey(std::string_view name) {
  std::string out;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c)) {
      out += static_cast<char>(std::tolower(c));
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

std::string Table::Json() const {
  std::string out = "[";
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    out += r == 0 ? "\n  {" : ",\n  {";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) out += ", ";
      const Column& c = columns_[i];
      out += JsonText(c.json_name.empty() ? JsonKey(c.name) : c.json_name) + ": ";
      out += i < rows_[r].size() ? rows_[r][i].json : "null";
    }
    out += "}";
  }
  out += rows_.empty() ? "]\n" : "\n]\n";
  return out;
}

TableStream::TableStream(std::FILE* out, std::vector<Table::Column> columns, bool json)
    : out_(out), columns_(std::move(columns)), widths_(columns_.size(), 0), json_(json) {}

std::string TableStream::Line(const std::vector<std::string>& texts) const {
  std::string out;
  bool first = true;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].json_only) continue;
    const std::string& text = i < texts.size() ? texts[i] : std::string();
    const std::string pad(widths_[i] - std::min(widths_[i], DisplayWidth(text)), ' ');
    if (!first) out += "  ";
    first = false;
    out += columns_[i].numeric ? pad + text : text + pad;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "\n";
}

void TableStream::Flush() {
  if (!started_) {
    started_ = true;
    if (!json_) {
      std::vector<std::string> names, rules;
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        widths_[i] = std::max(widths_[i], DisplayWidth(columns_[i].name));
        for (const auto& row : held_) {
          if (i < row.size()) widths_[i] = std::max(widths_[i], DisplayWidth(row[i].text));
        }
        names.push_back(columns_[i].name);
        rules.push_back(std::string(widths_[i], '-'));
      }
      std::fputs(Line(names).c_str(), out_);
      std::fputs(Line(rules).c_str(), out_);
    }
  }
  for (const auto& row : held_) Write(row);
  held_.clear();
}

void TableStream::Write(const std::vector<Table::Value>& cells) {
  if (json_) {
    std::string out = written_ == 0 ? "[\n  {" : ",\n  {";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const Table::Column& c = columns_[i];
      if (i > 0) out += ", ";
      out += JsonText(c.json_name.empty() ? JsonKey(c.name) : c.json_name) + ": ";
      out += i < cells.size() ? cells[i].json : "null";
    }
    out += "}";
    std::fputs(out.c_str(), out_);
  } else {
    std::vector<std::string> texts;
    for (const Table::Value& v : cells) texts.push_back(v.text);
    std::fputs(Line(texts).c_str(), out_);
  }
  ++written_;
}

void TableStream::Row(std::vector<Table::Value> cells) {
  ++rows_;
  if (started_) {
    Write(cells);
    return;
  }
  held_.push_back(std::move(cells));
  if (held_.size() >= kWidthRows) Flush();
}

void TableStream::End() {
  if (ended_) return;
  ended_ = true;
  Flush();
  if (json_) std::fputs(written_ == 0 ? "[]\n" : "\n]\n", out_);
}

std::string ShellWord(std::string_view word) {
#ifdef _WIN32
  // cmd.exe and PowerShell take a word in double quotes alike; a path's backslashes are plain.
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:=@%+,-\\";
  constexpr char kQuote = '"';
  constexpr std::string_view kQuoteInside = "\\\"";
#else
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:=@%+,-";
  constexpr char kQuote = '\'';
  constexpr std::string_view kQuoteInside = "'\\''";
#endif
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) {
    return std::string(word);
  }
  std::string out(1, kQuote);
  for (const char c : word) {
    if (c == kQuote) {
      out += kQuoteInside;
    } else {
      out += c;
    }
  }
  return out + kQuote;
}

}  // namespace sdoc::tool
