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
#include "platform/recman/file_def.h"
#include "record_file.h"

namespace sdoc::tool {
namespace {

// Turns a file definition typed as words into the binary creation buffer that the record manager
// takes: a 16-byte head followed by one 16-byte descriptor for each key segment. RunCreate reads
// the words in any order, Segment encodes each piece of a key= word with the help of Split,
// Number, Hex and the type table, and RecordFile::Create gets the result. Syntax and plain ranges
// are checked here, while rules that relate the values to each other are left to the record
// manager. When it refuses, KeyReason and RefusedKey translate its status back into the word the
// person wrote.
struct TypeWord {
  const char* name;
  int type;  // -1: a plain string, -2: plain binary; else the extended type
};
// "string" is accepted but sets nothing, so it equals giving no type. "text" is different: its 0
// is an extended type, and Segment marks it with flag 256.
constexpr TypeWord kTypes[] = {
    {"string", -1},   {"binary", -2},    {"text", 0},     {"integer", 1},   {"float", 2},
    {"date", 3},      {"time", 4},       {"decimal", 5},  {"money", 6},     {"logical", 7},
    {"numeric", 8},   {"lstring", 10},   {"zstring", 11}, {"unsigned", 14}, {"autoincrement", 15},
    {"currency", 19}, {"timestamp", 20},
};

std::vector<std::string> Split(const std::string& s, char sep) {
  // Starts with one empty piece, so the result is never empty, and empty pieces are kept: "1,,dup"
  // gives "1", "" and "dup", and the caller then refuses the empty word instead of skipping it.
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
  // Six digits at most keep the sum below 1000000, so the int cannot overflow. Signs and blanks
  // fail the digit test, and leading zeros count towards the six.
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
  // One or two digits keep the value within a byte: "20" gives 2 * 16 + 0 = 32. A "0x" prefix
  // makes the text too long or fails on the x.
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
  // Positions count from 1. Whether the segment ends inside the record is not tested here, as
  // record= may come later among the words; the record manager answers 27 for that.
  const auto pos = Number(parts[0], 1, 65535), len = Number(parts[1], 1, 255);
  if (!pos || !len) return "'" + text + "' wants a position from 1 and a length of 1..255";
  // Flag 16 says that the key goes on in the next descriptor. For key=1,10+20,5 the first segment
  // carries it and the second does not, which is how the two stay one key.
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
      // Cutting after the '=' serves both spellings. null=20 sets flag 8 and nullany=20 sets flag
      // 512, each with 32 as the null byte.
      const auto v = Hex(w.substr(w.find('=') + 1));
      if (!v) return "'" + w + "' wants a null value of one byte in hex, such as null=20";
      flags |= w.starts_with("nullany=") ? 512 : 8;
      null_value = *v;
    } else {
      return "'" + w + "' is not a key type or flag (see sdoc create --help)";
    }
  }
  const std::size_t at = out.size();
  // The resize zero-fills the new descriptor, so the bytes not written below stay 0. A last
  // segment "11,50,dup" becomes position 11, length 50, flags 1, type 0.
  out.resize(at + 16, 0);
  Put16(out, at, *pos);
  Put16(out, at + 2, *len);
  Put16(out, at + 4, flags);
  out[at + 10] = static_cast<std::uint8_t>(type);
  out[at + 11] = static_cast<std::uint8_t>(null_value);
  return "";
}

// What a refusal of the definition means, for the statuses that a key's definition causes.
const char* KeyReason(int status) {
  switch (status) {
    case 27: return "a segment goes past the end of the record (POSITION+LENGTH-1 is beyond record=)";
    case 29: return "the key is longer than a key may be";
    case 49:
      return "its type does not take that length, or an autoincrement key is not one segment "
             "without dup";
    case 26: return "it is one key or segment too many";
    case 1: return "it holds a flag or type that this record manager does not keep";
    // Null tells RunCreate that the status does not point at a key, and it goes on to the page and
    // record explanations.
    default: return nullptr;
  }
}

// The key= word that the record manager refuses with `status`: the definition is read again
// by the record manager's own rules with one key more at a time, and the first key with
// which it is refused so is the one. -1 when the keys alone do not cause it.
int RefusedKey(const std::vector<std::uint8_t>& head,
               const std::vector<std::vector<std::uint8_t>>& keys, int status) {
  std::vector<std::uint8_t> buffer = head;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    // The count in the head must match the descriptors that follow, so it is raised together with
    // each key appended. If the second of three keys is at fault, the first round passes, the
    // second gives the status, and 1 is returned.
    Put16(buffer, 4, static_cast<int>(k + 1));
    buffer.insert(buffer.end(), keys[k].begin(), keys[k].end());
    if (recman::ParseCreationBuffer(buffer).status == status) return static_cast<int>(k);
  }
  return -1;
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
  // 0 marks record and keys as not given yet; it cannot be typed for record=, whose lowest value
  // is 4. The page size has a default, so page= may be left out.
  int record = 0, page = 1024, flags = 0, keys = 0;
  std::vector<std::uint8_t> segments;
  std::vector<std::vector<std::uint8_t>> key_bytes;  // each key's descriptors
  std::vector<std::string> key_words;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.starts_with("record=")) {
      const auto v = Number(w.substr(7), 4, 4088);
      if (!v) return UsageError(ctx, "'" + w + "' wants a record length of 4..4088");
      record = *v;
    } else if (w.starts_with("page=")) {
      // Only the range is checked: page=1000 gets through here, and the record manager's 24 is
      // explained after the create.
      const auto v = Number(w.substr(5), 512, 4096);
      if (!v) return UsageError(ctx, "'" + w + "' wants a page size of 512..4096");
      page = *v;
    } else if (w == "variable") {
      flags |= 1;
    } else if (w == "truncate") {
      flags |= 2;
    } else if (w.starts_with("key=")) {
      const std::vector<std::string> segs = Split(w.substr(4), '+');
      std::vector<std::uint8_t> these;
      for (std::size_t s = 0; s < segs.size(); ++s) {
        const std::string why = Segment(segs[s], s + 1 < segs.size(), these);
        if (!why.empty()) return UsageError(ctx, why);
      }
      // The copy into the flat list must come before the move on the next line, which leaves the
      // vector without its descriptors. The flat list goes into the buffer; the separate ones
      // serve RefusedKey.
      segments.insert(segments.end(), these.begin(), these.end());
      key_bytes.push_back(std::move(these));
      key_words.push_back(w);
      ++keys;
    } else {
      return UsageError(ctx, "'" + w + "' is not record=, page=, variable, truncate or key=");
    }
  }
  if (record == 0) return UsageError(ctx, "the definition wants record=LENGTH");
  if (keys == 0) return UsageError(ctx, "the definition wants at least one key=");
  Put16(buffer, 0, record);
  Put16(buffer, 2, page);
  // This is the number of keys, not of descriptors: key=1,10+20,5 counts as 1 although it adds
  // two.
  Put16(buffer, 4, keys);
  Put16(buffer, 10, flags);
  buffer.insert(buffer.end(), segments.begin(), segments.end());
  RecordFile file;
  const int st = file.Create(path, buffer);
  if (st != kStatusOk) {
    std::string why;
    if (const char* reason = KeyReason(st)) {
      std::vector<std::uint8_t> head(buffer.begin(), buffer.begin() + 16);
      // At -1 no key gets the blame and the message ends with the bare status. Keys are numbered
      // from 0 in the order of their key= words.
      if (const int k = RefusedKey(head, key_bytes, st); k >= 0) {
        why = ": key " + std::to_string(k) + " (" + key_words[static_cast<std::size_t>(k)] + "): " + reason;
      }
    } else if (st == 24) {
      why = ": page=" + std::to_string(page) + " is not a page size of 512..4096 in steps of 512";
    } else if (st == 28) {
      // For record=2000 on the default page of 1024 the message says at most 1016.
      why = ": record=" + std::to_string(record) + " does not fit a page of " + std::to_string(page) +
            " bytes (at most " + std::to_string(page - 8) + ")";
    }
    return Refused(ctx, "the record manager refused to create " + path + ": status " +
                            StatusWords(st) + why);
  }
  std::printf("created %s: %d-byte records, %d key%s\n", path.c_str(), record, keys,
              keys == 1 ? "" : "s");
  return kExitOk;
}

}  // namespace sdoc::tool
