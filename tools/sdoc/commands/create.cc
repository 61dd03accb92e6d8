// sdoc create: a data file made from a definition a person writes, for files that programs
// other than the module's routines define (SDOCA23's, the host's), with any key type and
// flag the record manager takes. The file goes through the record manager's create (14),
// never over an existing file.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/base/bytes.h"
#include "record_file.h"

namespace sdoc::tool {
namespace {

struct TypeWord {
  const char* name;
  int type;  // -1: a plain string, -2: plain binary; else the extended type
};
constexpr TypeWord kTypes[] = {
    {"string", -1},   {"binary", -2},    {"text", 0},     {"integer", 1},   {"float", 2},
    {"date", 3},      {"time", 4},       {"decimal", 5},  {"money", 6},     {"logical", 7},
    {"numeric", 8},   {"lstring", 10},   {"zstring", 11}, {"unsigned", 14}, {"autoincrement", 15},
    {"currency", 19}, {"timestamp", 20},
};

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

std::optional<int> Number(const std::string& s, int lo, int hi) {
  if (s.empty() || s.size() > 6) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<int> Hex(const std::string& s) {
  if (s.empty() || s.size() > 2) return std::nullopt;
  int v = 0;
  for (char c : s) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + d;
  }
  return v;
}

// One segment: POSITION,LENGTH[,TYPE][,FLAG...] into a 16-byte descriptor; "" when it reads,
// else what is wrong.
std::string Segment(const std::string& text, bool more, std::vector<std::uint8_t>& out) {
  const std::vector<std::string> parts = Split(text, ',');
  if (parts.size() < 2) return "'" + text + "' is not POSITION,LENGTH[,TYPE][,FLAG...]";
  const auto pos = Number(parts[0], 1, 65535), len = Number(parts[1], 1, 255);
  if (!pos || !len) return "'" + text + "' wants a position from 1 and a length of 1..255";
  int flags = more ? 16 : 0, type = 0, null_value = 0;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    const std::string& w = parts[i];
    bool known = false;
    for (const TypeWord& t : kTypes) {
      if (w != t.name) continue;
      known = true;
      if (t.type == -2) flags |= 4;
      if (t.type >= 0) {
        flags |= 256;
        type = t.type;
      }
    }
    if (known) continue;
    if (w == "dup" || w == "duplicates") {
      flags |= 1;
    } else if (w == "mod" || w == "modifiable") {
      flags |= 2;
    } else if (w == "desc" || w == "descending") {
      flags |= 64;
    } else if (w == "nocase") {
      flags |= 1024;
    } else if (w.starts_with("null=") || w.starts_with("nullany=")) {
      const auto v = Hex(w.substr(w.find('=') + 1));
      if (!v) return "'" + w + "' wants a null value of one byte in hex, such as null=20";
      flags |= w.starts_with("nullany=") ? 512 : 8;
      null_value = *v;
    } else {
      return "'" + w + "' is not a key type or flag (see sdoc create --help)";
    }
  }
  const std::size_t at = out.size();
  out.resize(at + 16, 0);
  Put16(out, at, *pos);
  Put16(out, at + 2, *len);
  Put16(out, at + 4, flags);
  out[at + 10] = static_cast<std::uint8_t>(type);
  out[at + 11] = static_cast<std::uint8_t>(null_value);
  return "";
}

}  // namespace

int RunCreate(Context& ctx) {
  const auto& words = ctx.args.positional;
  if (words.size() < 3) {
    return UsageError(ctx,
                      "create wants a file's path and its definition: sdoc create PATH "
                      "record=N key=POSITION,LENGTH[,TYPE][,FLAG...] ...");
  }
  const std::string& path = words[0];
  if (path.size() > 44) return UsageError(ctx, "the path '" + path + "' is longer than 44");
  std::vector<std::uint8_t> buffer(16, 0);
  int record = 0, page = 1024, flags = 0, keys = 0;
  std::vector<std::uint8_t> segments;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.starts_with("record=")) {
      const auto v = Number(w.substr(7), 4, 4088);
      if (!v) return UsageError(ctx, "'" + w + "' wants a record length of 4..4088");
      record = *v;
    } else if (w.starts_with("page=")) {
      const auto v = Number(w.substr(5), 512, 4096);
      if (!v) return UsageError(ctx, "'" + w + "' wants a page size of 512..4096");
      page = *v;
    } else if (w == "variable") {
      flags |= 1;
    } else if (w == "truncate") {
      flags |= 2;
    } else if (w.starts_with("key=")) {
      const std::vector<std::string> segs = Split(w.substr(4), '+');
      for (std::size_t s = 0; s < segs.size(); ++s) {
        const std::string why = Segment(segs[s], s + 1 < segs.size(), segments);
        if (!why.empty()) return UsageError(ctx, why);
      }
      ++keys;
    } else {
      return UsageError(ctx, "'" + w + "' is not record=, page=, variable, truncate or key=");
    }
  }
  if (record == 0) return UsageError(ctx, "the definition wants record=LENGTH");
  if (keys == 0) return UsageError(ctx, "the definition wants at least one key=");
  Put16(buffer, 0, record);
  Put16(buffer, 2, page);
  Put16(buffer, 4, keys);
  Put16(buffer, 10, flags);
  buffer.insert(buffer.end(), segments.begin(), segments.end());
  RecordFile file;
  const int st = file.Create(path, buffer);
  if (st != kStatusOk) {
    return Refused(ctx,
                   "the record manager refused to create " + path + ": status " + StatusWords(st));
  }
  std::printf("created %s: %d-byte records, %d key%s\n", path.c_str(), record, keys,
              keys == 1 ? "" : "s");
  return kExitOk;
}

}  // namespace sdoc::tool
