// sdoc list, stat, export, import: a routine's data file through the record manager itself.
// None of them goes through the module's routine, so none of them writes an audit record.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "commands.h"
#include "create/file_definitions.h"
#include "interface/fields.h"
#include "platform/host/host.h"
#include "platform/recman/backend.h"
#include "platform/recman/batch.h"
#include "platform/recman/key_order.h"
#include "progress.h"
#include "record_file.h"
#include "save_format.h"
#include "show.h"
#include "suite_bridge.h"

namespace sdoc::tool {

namespace {

struct OpenedFile {
  const access::Member* member = nullptr;  // nullptr for a file named by its path
  std::string name;                        // the routine, or the path as given
  std::string suite_path;
  RecordFile file;
  FileInfo info;
};

std::string RoutineName(const OpenedFile& f) { return f.name; }

// Whether a ROUTINE word is a file's path instead: "\portal\X.DAT", "portal/X.DAT".
bool IsPathWord(std::string_view word) {
  return word.find('\\') != std::string_view::npos || word.find('/') != std::string_view::npos;
}

// The suite's path of a file named by its path within the root: the suite's form as it
// stands ("\portal\X.DAT", which the record manager maps, refusing what leaves the root), or
// a path of this system below the root, relative to it or absolute ("portal/X.DAT"). "" after
// a message for one that is not below the root.
std::string SuitePathOfWord(const Context& ctx, const std::string& word, int& exit_code) {
  std::string suite;
  if (word.find('/') == std::string::npos) {
    suite = word;
  } else {
    namespace fs = std::filesystem;
    const fs::path given = fs::path(word).lexically_normal();
    const fs::path rel = given.is_absolute() ? given.lexically_relative(ctx.root.lexically_normal())
                                             : given;
    if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) {
      exit_code = Refused(ctx, "'" + word + "' is not below the data root " + ctx.root.string() +
                                   "; only the root's own files are shown");
      return {};
    }
    for (const fs::path& part : rel) suite += "\\" + part.string();
  }
  if (suite.size() > 44) {
    exit_code = UsageError(ctx, "the path '" + suite + "' is longer than the 44 characters of a path");
    return {};
  }
  return suite;
}

// What to do when a routine's data file is not there yet.
std::string MissingFileAdvice(const access::Member& member) {
  const std::string name(member.name);
  if (member.name == "SDOCA23") {
    return "The module never creates SDOCA23's file: it comes from outside the module.";
  }
  return "The routine's first request creates it, e.g.: sdoc call " + name + " get-first";
}

// True when `user_path` names the routine's data file itself, or the WAL or shared-memory file
// beside it. An export there would replace the records with their own save file, and reading
// it through stdio while the record manager has it open would close a descriptor of the file,
// which drops the locks SQLite holds on it in this process.
bool NamesTheDataFile(const std::string& user_path, const std::string& suite_path) {
  if (user_path == "-") return false;
  const std::string host = HostPath(suite_path);
  if (host.empty()) return false;
  for (const char* beside : {"", "-wal", "-shm"}) {
    std::error_code ec;
    if (std::filesystem::equivalent(user_path, host + beside, ec)) return true;
  }
  return false;
}

// Opens the file of the routine named by the first positional word and reads its definition.
// false after a message; exit_code then holds the exit code.
bool OpenRoutineFile(const Context& ctx, int mode, OpenedFile& f, int& exit_code) {
  const std::string& word = ctx.args.positional[0];
  if (IsPathWord(word)) {
    f.name = word;
    f.suite_path = SuitePathOfWord(ctx, word, exit_code);
  } else {
    f.member = RoutineOrUsage(ctx, word, exit_code);
    if (f.member == nullptr) return false;
    f.name = std::string(f.member->name);
    f.suite_path = SuitePathOrRefuse(ctx, *f.member, exit_code);
  }
  if (f.suite_path.empty()) return false;
  const std::string name = RoutineName(f);
  const int st = f.file.Open(f.suite_path, mode);
  if (st == kStatusFileNotFound && f.member == nullptr) {
    exit_code = Refused(ctx, "there is no data file " + f.suite_path + " below the data root " +
                                 ctx.root.string());
    return false;
  }
  if (st == kStatusFileNotFound) {
    const std::string host = HostPath(f.suite_path);
    exit_code =
        Refused(ctx, name + " has no data file yet (" + f.suite_path + ", " +
                         (host.empty() ? "not found" : Shown(host, ctx) + " does not exist") +
                         " below the data root " + ctx.root.string() + ").\n" +
                         MissingFileAdvice(*f.member));
    return false;
  }
  if (st == 11) {
    exit_code = Refused(ctx, "the path \"" + f.suite_path + "\"" +
                                 (f.member == nullptr ? "" : " of " + name) +
                                 " cannot name a file below the data root (status " +
                                 StatusWords(st) + ")" +
                                 (f.member == nullptr ? "" : "; correct it with sdoc catalog set"));
    return false;
  }
  if (st != kStatusOk) {
    const std::string host = HostPath(f.suite_path);
    const std::string advice = StatusAdvice(st, name, host);
    exit_code = Refused(ctx, "the record manager refused to open " + name + "'s file " +
                                 f.suite_path + " (" + host + "): status " + StatusWords(st) +
                                 (advice.empty() ? "" : ".\n" + advice));
    return false;
  }
  const int stat = f.file.Stat(f.info);
  if (stat != kStatusOk) {
    exit_code = Refused(ctx, "the record manager could not describe " + name + "'s file: status " +
                                 StatusWords(stat));
    return false;
  }
  return true;
}

// The key's bytes in the order in which they compare: its segments one after the other.
std::vector<std::uint8_t> KeyOf(const KeyInfo& key, std::span<const std::uint8_t> record) {
  std::vector<std::uint8_t> out;
  for (const KeySegment& s : key.segments) {
    for (int i = 0; i < s.length; ++i) {
      const std::size_t at = static_cast<std::size_t>(s.position - 1 + i);
      out.push_back(at < record.size() ? record[at] : 0);
    }
  }
  return out;
}

// A typed key's value as a person reads it (numbers in decimal, dates as YYYY-MM-DD, the
// segments apart by " | "); a plain key's bytes as they are.
std::string ReadableKey(const KeyInfo& key, std::span<const std::uint8_t> record) {
  std::string out;
  for (const KeySegment& s : key.segments) {
    recman::SegmentType t;
    t.flags = static_cast<std::uint16_t>(s.flags);
    t.type = static_cast<std::uint8_t>(s.type);
    const std::size_t from = static_cast<std::size_t>(s.position - 1);
    const std::size_t n = static_cast<std::size_t>(s.length);
    if (!out.empty()) out += " | ";
    if (from + n > record.size()) continue;
    out += recman::ReadableValue(t, record.subspan(from, n));
  }
  return out;
}

Table::Value KeyCell(const KeyInfo& key, std::span<const std::uint8_t> record) {
  return key.typed() ? Table::Str(ReadableKey(key, record)) : Table::Raw(KeyOf(key, record));
}

// What a segment is, for stat: its type and the flags that order it.
std::string SegmentWords(const KeySegment& s) {
  recman::SegmentType t;
  t.flags = static_cast<std::uint16_t>(s.flags);
  t.type = static_cast<std::uint8_t>(s.type);
  std::string out = recman::TypeName(t);
  if ((s.flags & 64) != 0) out += " descending";
  if ((s.flags & 1024) != 0) out += " case-insensitive";
  if ((s.flags & 32) != 0) out += " collated";
  if ((s.flags & 512) != 0) {
    out += " null-if-any";
  } else if ((s.flags & 8) != 0) {
    out += " null";
  }
  return out;
}

std::string KeyNumbers(const FileInfo& info) {
  std::string out;
  for (std::size_t i = 0; i < info.keys.size(); ++i) {
    out += i == 0 ? "" : (i + 1 == info.keys.size() ? " and " : ", ");
    out += std::to_string(i);
  }
  return out;
}

// What to do about a file the record manager found damaged.
std::string DamageAdvice(const Context&, const OpenedFile& f) {
  return StatusAdvice(2, RoutineName(f), HostPath(f.suite_path));
}

// Where a command's summary goes: stdout, unless stdout carries the data.
std::FILE* SummaryStream(std::string_view file) { return file == "-" ? stderr : stdout; }

}  // namespace

int RunList(Context& ctx) {
  int exit_code = kExitOk;
  if (!ExpectPositional(ctx, 1, "ROUTINE", exit_code)) return exit_code;
  int key = 0;
  if (const auto v = ctx.args.Value("key")) {
    const auto n = ParseInteger(*v, 0, 118);
    if (!n) return UsageError(ctx, "--key wants a key number such as 0 or 1, got '" + *v + "'");
    key = static_cast<int>(*n);
  }
  OpenedFile f;
  if (!OpenRoutineFile(ctx, kModeReadOnly, f, exit_code)) return exit_code;
  if (static_cast<std::size_t>(key) >= f.info.keys.size()) {
    return UsageError(ctx, RoutineName(f) + "'s file has keys " + KeyNumbers(f.info) +
                               "; there is no key " + std::to_string(key));
  }
  const KeyInfo& k = f.info.keys[static_cast<std::size_t>(key)];
  // Written as it is read: a file of any size lists in the memory of one record.
  TableStream table(stdout,
                    {{"#", true, false, "number"},
                     {"key " + std::to_string(key), false, false, "key"},
                     {"record", false},
                     {"hex", false, true}},
                    ctx.json);
  int st = f.file.Read(kOpGetFirst, key);
  Progress progress("listing", f.info.records);
  while (st == kStatusOk) {
    const auto rec = f.file.record();
    table.Row({Table::Num(static_cast<std::int64_t>(table.size() + 1)), KeyCell(k, rec),
               Table::Raw(rec), Table::HexOf(rec)});
    progress.Update(table.size());
    st = f.file.Read(kOpGetNext, key);
  }
  progress.Finish();
  table.End();
  if (st != kStatusEndOfFile) {
    std::fflush(stdout);
    return Refused(ctx, "the listing stopped after " + std::to_string(table.size()) +
                            " records: status " + StatusWords(st) + ". " + DamageAdvice(ctx, f));
  }
  // A walk along a key that ends early without an error: a record whose key column does not
  // hold its key's bytes sends get-next past its neighbours. The count is taken again, so
  // that records another program added or removed meanwhile are not taken for damage.
  FileInfo after;
  if (table.size() != f.info.records && f.file.Stat(after) == kStatusOk &&
      after.records == f.info.records) {
    std::fflush(stdout);
    return Refused(ctx, "the listing by key " + std::to_string(key) + " found " +
                            std::to_string(table.size()) + " records, and " + RoutineName(f) +
                            "'s file holds " + std::to_string(f.info.records) +
                            ": its index does not match its records. " + DamageAdvice(ctx, f));
  }
  if (!ctx.json) {
    std::printf("%zu record%s of %s by key %d\n", table.size(), table.size() == 1 ? "" : "s",
                RoutineName(f).c_str(), key);
  }
  return kExitOk;
}

namespace {

// stat --locks: the handles that have a routine's file open, read beside the file without
// opening it (it may be held exclusively); each record held with its key 0 when the file can
// be read. The rows of one file go into `table`, led by the routine's name when `with_routine`.
recman::FileStatus AddHolders(const std::string& name, const std::string& suite_path,
                              bool with_routine, bool with_host, Table& table) {
  std::vector<recman::FileHolder> holders;
  const recman::FileStatus fs = recman::BackendOfRoot().Holders(AsBytes(suite_path), holders);
  if (fs != recman::FileStatus::kOk) return fs;
  const long self = platform::ProcessId();
  // Keys of the records held, when the file opens (not while someone holds it exclusively);
  // a file of which nobody holds a record is not opened at all.
  const bool any_records = std::any_of(holders.begin(), holders.end(), [&](const auto& h) {
    return h.pid != self && !h.records.empty();
  });
  RecordFile file;
  FileInfo info;
  const bool readable = any_records && file.Open(suite_path, kModeReadOnly) == kStatusOk &&
                        file.Stat(info) == kStatusOk && !info.keys.empty();
  auto key_of = [&](std::int64_t addr) {
    if (!readable || file.ReadDirect(addr) != kStatusOk) return std::to_string(addr);
    return Cell(KeyOf(info.keys[0], file.record())) + " (" + std::to_string(addr) + ")";
  };
  for (const recman::FileHolder& h : holders) {
    if (h.pid == self) continue;  // this command's own look at the keys
    std::string held, json = "[";
    for (std::size_t i = 0; i < h.records.size(); ++i) {
      held += (i == 0 ? "" : ", ") + key_of(h.records[i]);
      json += (i == 0 ? "" : ", ") + std::to_string(h.records[i]);
    }
    if (h.record_count > h.records.size()) {
      held += " and " + std::to_string(h.record_count - h.records.size()) + " more";
    }
    char since[32] = "-";
    if (platform::LocalTime t; platform::LocalTimeOf(h.since, t)) {
      std::snprintf(since, sizeof since, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                    t.hour, t.minute, t.second);
    }
    std::vector<Table::Value> row;
    if (with_routine) row.push_back(Table::Str(name));
    if (with_host) row.push_back(Table::Str(h.host.empty() ? "-" : h.host));
    row.insert(row.end(), {Table::Num(h.pid), Table::Str(h.program), Table::Str(since),
                           Table::Str(h.exclusive ? "exclusive" : "shared"),
                           Table::Value{held.empty() ? "-" : held, json + "]"}});
    table.AddRow(std::move(row));
  }
  return recman::FileStatus::kOk;
}

// On a server root the holders' processes run on many machines: each row names its host.
std::vector<Table::Column> HolderColumns(bool with_routine, bool with_host) {
  std::vector<Table::Column> columns;
  if (with_routine) columns.emplace_back("routine");
  if (with_host) columns.emplace_back("host");
  columns.emplace_back("process", true);
  columns.emplace_back("program");
  columns.emplace_back("since");
  columns.emplace_back("mode");
  columns.emplace_back("records held (key 0, address)", false, false, "records");
  return columns;
}

constexpr std::string_view kNoHoldersList =
    "this data root's store keeps no list of who has a file open";

int ShowHolders(Context& ctx) {
  int exit_code = kExitOk;
  const access::Member* member = RoutineOrUsage(ctx, ctx.args.positional[0], exit_code);
  if (member == nullptr) return exit_code;
  const std::string name(member->name);
  const std::string suite_path = SuitePathOrRefuse(ctx, *member, exit_code);
  if (suite_path.empty()) return exit_code;
  Table table(HolderColumns(false, ctx.server));
  const recman::FileStatus fs = AddHolders(name, suite_path, false, ctx.server, table);
  if (fs == recman::FileStatus::kMissing) {
    return Refused(ctx, name + " has no data file yet (" + suite_path + ")");
  }
  if (fs == recman::FileStatus::kUnavailable) return Refused(ctx, kNoHoldersList);
  if (fs != recman::FileStatus::kOk) {
    return Refused(ctx, "the list of who has " + name + "'s file open cannot be read");
  }
  if (ctx.json) {
    std::fputs(table.Json().c_str(), stdout);
  } else if (table.size() == 0) {
    std::printf("nobody has %s's file %s open\n", name.c_str(),
                Shown(HostPath(suite_path), ctx).c_str());
  } else {
    std::fputs(table.Render().c_str(), stdout);
    std::printf("%zu handle%s ha%s %s's file %s open\n", table.size(), table.size() == 1 ? "" : "s",
                table.size() == 1 ? "s" : "ve", name.c_str(),
                Shown(HostPath(suite_path), ctx).c_str());
  }
  return kExitOk;
}

// stat --locks without a routine: the holders of every routine's file, in the routines'
// order. A file not made yet, and a catalogue routine without an entry, have none.
int ShowAllHolders(Context& ctx) {
  Table table(HolderColumns(true, ctx.server));
  std::size_t files = 0;
  std::vector<std::string> unreadable;
  for (const access::Member& member : access::Members()) {
    const std::string name(member.name);
    std::string suite_path(member.path);
    if (member.kind != access::Kind::kStandard) {
      CatalogRow row;
      if (CatalogFind(member.name, row) != 0 || row.path1.empty()) continue;
      suite_path = row.path1;
    }
    const std::size_t before = table.size();
    const recman::FileStatus fs = AddHolders(name, suite_path, true, ctx.server, table);
    if (fs == recman::FileStatus::kUnavailable) return Refused(ctx, kNoHoldersList);
    if (fs == recman::FileStatus::kOk && table.size() > before) ++files;
    if (fs != recman::FileStatus::kOk && fs != recman::FileStatus::kMissing &&
        fs != recman::FileStatus::kNotOurs && fs != recman::FileStatus::kInvalidName) {
      unreadable.push_back(name);
    }
  }
  if (ctx.json) {
    std::fputs(table.Json().c_str(), stdout);
  } else if (table.size() == 0) {
    std::printf("nobody has a routine's file open\n");
  } else {
    std::fputs(table.Render().c_str(), stdout);
    std::printf("%zu handle%s ha%s %zu file%s open\n", table.size(), table.size() == 1 ? "" : "s",
                table.size() == 1 ? "s" : "ve", files, files == 1 ? "" : "s");
  }
  if (!unreadable.empty()) {
    std::string names;
    for (const std::string& n : unreadable) names += (names.empty() ? "" : ", ") + n;
    return Refused(ctx, "the list of who has the file open cannot be read for " + names);
  }
  return kExitOk;
}

}  // namespace

int RunStat(Context& ctx) {
  int exit_code = kExitOk;
  if (ctx.args.Has("locks") && ctx.args.positional.empty()) return ShowAllHolders(ctx);
  if (!ExpectPositional(ctx, 1, "ROUTINE", exit_code)) return exit_code;
  if (ctx.args.Has("locks")) return ShowHolders(ctx);
  OpenedFile f;
  if (!OpenRoutineFile(ctx, kModeReadOnly, f, exit_code)) return exit_code;
  const FileInfo& info = f.info;
  const std::string host = HostPath(f.suite_path);
  auto segments_of = [](const KeyInfo& key) {
    std::string out;
    for (const KeySegment& s : key.segments) {
      if (!out.empty()) out += " then ";
      out += std::to_string(s.position) + "," + std::to_string(s.length);
      if (key.typed()) out += " " + SegmentWords(s);
    }
    return out;
  };
  if (ctx.json) {
    std::string out = "{\"routine\": " + JsonText(f.member == nullptr ? "-" : RoutineName(f)) +
                      ", \"path\": " + JsonText(f.suite_path) + ", \"file\": " + JsonText(host) +
                      ", \"record_length\": " + std::to_string(info.record_length) +
                      ", \"page_size\": " + std::to_string(info.page_size) +
                      ", \"file_flags\": " + std::to_string(info.file_flags) +
                      ", \"records\": " + std::to_string(info.records) + ", \"keys\": [";
    for (const KeyInfo& key : info.keys) {
      out += key.number == 0 ? "" : ", ";
      out += "{\"key\": " + std::to_string(key.number) + ", \"segments\": [";
      for (std::size_t i = 0; i < key.segments.size(); ++i) {
        const KeySegment& s = key.segments[i];
        out += (i == 0 ? "" : ", ") + std::string("{\"position\": ") + std::to_string(s.position) +
               ", \"length\": " + std::to_string(s.length) +
               ", \"flags\": " + std::to_string(s.flags) +
               (key.typed() ? ", \"order\": " + JsonText(SegmentWords(s)) : std::string()) + "}";
      }
      out += "], \"length\": " + std::to_string(key.length()) +
             ", \"duplicates\": " + (key.duplicates() ? "true" : "false") +
             ", \"modifiable\": " + (key.modifiable() ? "true" : "false") + "}";
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
    return kExitOk;
  }
  std::printf("routine        %s\n", f.member == nullptr ? "-" : RoutineName(f).c_str());
  std::printf("path           %s\n", f.suite_path.c_str());
  std::printf("file           %s\n", host.c_str());
  if (f.member == nullptr) {
    std::printf("record length  %d bytes\n", info.record_length);
  } else {
    std::printf("record length  %d bytes (the routine's record argument: %zu)\n",
                info.record_length, f.member->record_width);
  }
  std::printf("page size      %d bytes\n", info.page_size);
  std::printf("file flags     %d%s\n", info.file_flags,
              (info.file_flags & 32) != 0 ? " (balanced indexes)" : "");
  std::printf("records        %u\n\n", info.records);
  Table keys({{"key", true},
              {"segments (position,length)", false},
              {"length", true},
              {"duplicates", false},
              {"modifiable", false}});
  for (const KeyInfo& key : info.keys) {
    keys.AddRow({Table::Num(key.number), Table::Str(segments_of(key)), Table::Num(key.length()),
                 Table::Str(key.duplicates() ? "allowed" : "unique"),
                 Table::Str(key.modifiable() ? "yes" : "no")});
  }
  std::fputs(keys.Render().c_str(), stdout);
  return kExitOk;
}

int RunExport(Context& ctx) {
  int exit_code = kExitOk;
  if (!ExpectPositional(ctx, 2, "ROUTINE and FILE", exit_code)) return exit_code;
  const std::string target = ctx.args.positional[1];
  OpenedFile f;
  if (!OpenRoutineFile(ctx, kModeReadOnly, f, exit_code)) return exit_code;
  if (NamesTheDataFile(target, f.suite_path)) {
    return UsageError(ctx, "'" + target + "' is " + RoutineName(f) +
                               "'s data file itself; export to a file of its own");
  }

  // Written beside the target and renamed over it at the end: a failed export never leaves a
  // half-written save file under the name asked for.
  std::FILE* out = stdout;
  std::string temp;
  if (target != "-") {
    const std::filesystem::path path(target);
    out = platform::CreateUniqueFile(
        (path.parent_path() / ("." + path.filename().string() + ".part")).string(), temp);
    if (out == nullptr) {
      temp.clear();
      return Refused(ctx, "cannot write beside '" + target + "': " + std::strerror(errno));
    }
  }
  std::uint64_t count = 0;
  bool written = true;
  int st = f.file.Read(kOpStepFirst, -1);
  {
    Progress progress("exporting", f.info.records);
    while (st == kStatusOk && written) {
      if (ctx.json) {
        // The records as JSON instead of the save format: one object a line, every byte one
        // Latin-1 character, and in hex.
        const auto rec = f.file.record();
        // The values of typed keys as a person reads them, beside the bytes.
        std::string keys;
        for (const KeyInfo& k : f.info.keys) {
          if (!k.typed()) continue;
          keys += (keys.empty() ? "" : ", ") + std::string("\"") + std::to_string(k.number) +
                  "\": " + JsonText(ReadableKey(k, rec));
        }
        const std::string line = std::string(count == 0 ? "[\n" : ",\n") +
                                 "  {\"number\": " + std::to_string(count + 1) +
                                 ", \"record\": " + JsonString(rec) +
                                 ", \"hex\": " + JsonText(Hex(rec)) +
                                 (keys.empty() ? "" : ", \"keys\": {" + keys + "}") + "}";
        written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
      } else {
        written = WriteSavedRecord(out, f.file.record());
      }
      ++count;
      progress.Update(count);
      st = f.file.Read(kOpStepNext, -1);
    }
  }
  if (ctx.json) {
    written = written && std::fputs(count == 0 ? "[]\n" : "\n]\n", out) >= 0;
  } else {
    written = written && WriteSaveEnd(out);
  }
  written = std::fflush(out) == 0 && written;
  if (target != "-") {
    written = platform::SyncStream(out) && written;
    written = std::fclose(out) == 0 && written;
  }
  const auto discard = [&] {
    if (!temp.empty()) std::remove(temp.c_str());
  };
  if (!written) {
    discard();
    return Refused(ctx, "writing '" + target + "' failed: " + std::strerror(errno));
  }
  if (st != kStatusEndOfFile) {
    discard();
    return Refused(ctx, "reading " + RoutineName(f) + "'s file stopped after " +
                            std::to_string(count) + " records: status " + StatusWords(st) +
                            "; nothing was written." + (st == 2 ? " " + DamageAdvice(ctx, f) : ""));
  }
  if (!temp.empty() && std::rename(temp.c_str(), target.c_str()) != 0) {
    discard();
    return Refused(
        ctx, "cannot put the save file in place as '" + target + "': " + std::strerror(errno));
  }
  std::fprintf(SummaryStream(target), "exported %llu record%s of %d bytes from %s to %s\n",
               static_cast<unsigned long long>(count), count == 1 ? "" : "s", f.info.record_length,
               RoutineName(f).c_str(), target == "-" ? "standard output" : target.c_str());
  return kExitOk;
}

namespace {

// Makes the routine's missing data file as the module would: from the routine's own file
// definition (or, for a catalogue routine, its entry's record length and page size). 0, or
// the record manager's status; `why` says what stops it when there is no definition.
int CreateRoutineFile(const Context& ctx, const access::Member& member,
                      const std::string& suite_path, std::string& why) {
  std::array<std::uint8_t, 8> name;
  name.fill(' ');
  std::copy(member.name.begin(), member.name.end(), name.begin());
  const create::FileDefinition* def = create::FindFileDefinition(name);
  if (def == nullptr) {
    why = "the module never creates " + std::string(member.name) +
          "'s file: it comes from outside the module";
    return -1;
  }
  int record_length = member.record_length, page_size = member.page_size;
  if (member.kind != access::Kind::kStandard) {
    CatalogRow row;
    if (CatalogFind(member.name, row) != 0) {
      why = "its catalogue entry cannot be read";
      return -1;
    }
    record_length = row.record_length;
    page_size = row.page_size;
  }
  std::array<std::uint8_t, 2> rl, ps;
  WriteWord(rl, static_cast<std::int16_t>(record_length));
  WriteWord(ps, static_cast<std::int16_t>(page_size));
  std::array<std::uint8_t, create::kCreationBufferSize> buffer{};
  const std::size_t length = create::BuildCreationBuffer(*def, rl, ps, buffer);
  RecordFile file;
  (void)ctx;
  return file.Create(suite_path, std::span<const std::uint8_t>(buffer).first(length));
}

std::string KeyText(const KeyInfo& key, std::span<const std::uint8_t> record) {
  return Quoted(KeyOf(key, record));
}

}  // namespace

int RunImport(Context& ctx) {
  int exit_code = kExitOk;
  if (!ExpectPositional(ctx, 2, "ROUTINE and FILE", exit_code)) return exit_code;
  const std::string source = ctx.args.positional[1];
  const bool check = ctx.args.Has("check");
  std::FILE* in = stdin;
  std::uint64_t size = 0;
  if (source != "-") {
    in = std::fopen(source.c_str(), "rb");
    if (in == nullptr) {
      return Refused(ctx, "cannot read '" + source + "': " + std::strerror(errno));
    }
    struct stat st;
    if (fstat(fileno(in), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
  }
  struct Closer {
    std::FILE* f;
    ~Closer() {
      if (f != stdin) std::fclose(f);
    }
  } closer{in};

  const access::Member* member = RoutineOrUsage(ctx, ctx.args.positional[0], exit_code);
  if (member == nullptr) return exit_code;
  const std::string name(member->name);
  const std::string suite_path = SuitePathOrRefuse(ctx, *member, exit_code);
  if (suite_path.empty()) return exit_code;
  if (NamesTheDataFile(source, suite_path)) {
    return UsageError(ctx, "'" + source + "' is " + name +
                               "'s data file itself, not a save file; import from an export");
  }
  const std::string host = HostPath(suite_path);
  bool created = false;
  if (host.empty() || !std::filesystem::exists(host)) {
    if (check) {
      return Refused(ctx, name + " has no data file yet (" + suite_path +
                              "); an import without --check makes it from the routine's file "
                              "definition");
    }
    std::string why;
    const int st = CreateRoutineFile(ctx, *member, suite_path, why);
    if (st != kStatusOk && st != 59) {
      return Refused(ctx, "cannot make " + name + "'s missing data file " + suite_path + ": " +
                              (st < 0 ? why : "status " + StatusWords(st)));
    }
    created = st == kStatusOk;
  }
  // One transaction for the whole save file: it goes in whole, or not at all. --check runs
  // the same inserts and always undoes them, so it finds what the import would refuse.
  recman::Batch batch;
  const std::string field = suite_path;
  if (const int st = batch.Open(AsBytes(field)); st != kStatusOk) {
    const std::string advice = StatusAdvice(st, name, HostPath(suite_path));
    return Refused(ctx, "the record manager refused to open " + name + "'s file " + suite_path +
                            ": status " + StatusWords(st) + (advice.empty() ? "" : ".\n" + advice));
  }
  const std::size_t length = batch.def().record_length;
  FileInfo info;
  for (std::size_t k = 0; k < batch.def().keys.size(); ++k) {
    KeyInfo key;
    key.number = static_cast<int>(k);
    for (const recman::Segment& sg : batch.def().keys[k].segments) {
      key.segments.push_back({sg.position, sg.length, sg.flags});
    }
    info.keys.push_back(std::move(key));
  }
  const std::string shown = source == "-" ? "standard input" : source;

  constexpr std::size_t kShownProblems = 20;
  std::vector<std::string> problems;
  std::uint64_t problem_count = 0;
  auto problem = [&](std::string text) {
    ++problem_count;
    if (problems.size() < kShownProblems) problems.push_back(std::move(text));
  };
  SaveReader reader(in);
  std::uint64_t done = 0;  // records read that the file took
  bool malformed = false;
  {
    Progress progress(check ? "checking" : "importing", size);
    for (;;) {
      const SaveReader::Outcome outcome = reader.Next();
      progress.Update(reader.offset(), std::to_string(done) + " records");
      if (outcome == SaveReader::Outcome::kEnd) break;
      if (outcome == SaveReader::Outcome::kMalformed) {
        // A fault past the end mark belongs to no record.
        const bool after_end = reader.record_number() == done + problem_count;
        problem((after_end ? "" : "record " + std::to_string(reader.record_number()) + ", ") +
                "byte offset " + std::to_string(reader.error_offset()) + ": " + reader.error());
        malformed = true;  // nothing after it can be read as records
        break;
      }
      const std::string where = "record " + std::to_string(reader.record_number()) +
                                ", byte offset " + std::to_string(reader.record_offset());
      if (reader.record().size() != length) {
        problem(where + ": it is " + std::to_string(reader.record().size()) + " bytes long, and " +
                name + "'s records are " + std::to_string(length) + " bytes");
        continue;
      }
      const int st = batch.Insert(reader.record());
      if (st == 5) {
        const int key = batch.DuplicateKey(reader.record());
        problem(where + ": the record manager refused the insert with status " + StatusWords(st) +
                (key < 0 ? std::string()
                         : ": key " + std::to_string(key) + " is unique, and " +
                               KeyText(info.keys[static_cast<std::size_t>(key)], reader.record()) +
                               " is there already (in the file or earlier in the save file)"));
        continue;
      }
      if (st != kStatusOk) {
        const std::string advice = StatusAdvice(st, name, HostPath(suite_path));
        problem(where + ": the record manager refused the insert with status " + StatusWords(st) +
                (advice.empty() ? "" : ". " + advice));
        break;
      }
      ++done;
    }
  }
  const std::string file_state = created ? name + "'s file was made for the import and stays empty"
                                         : name + "'s file is as it was";
  if (problem_count > 0 || check) {
    batch.Rollback();
    if (problem_count == 0) {
      std::printf(
          "%s holds %llu well-formed record%s of %zu bytes for %s, and %s's file takes every one "
          "of them; nothing was imported (--check)\n",
          shown.c_str(), static_cast<unsigned long long>(done), done == 1 ? "" : "s", length,
          name.c_str(), name.c_str());
      return kExitOk;
    }
    std::string text = shown + ":";
    for (const std::string& p : problems) text += "\n  " + p;
    if (problem_count > problems.size()) {
      text += "\n  ... and " + std::to_string(problem_count - problems.size()) + " more";
    }
    text += "\n" + std::to_string(problem_count) + (problem_count == 1 ? " problem" : " problems") +
            (malformed ? " (the save file cannot be read past the last)" : "") + "; " +
            (check ? "nothing was imported (--check)" : "no record went in: " + file_state) + ".";
    return Refused(ctx, text);
  }
  if (const int st = batch.Commit(); st != kStatusOk) {
    const std::string advice = StatusAdvice(st, name, HostPath(suite_path));
    return Refused(ctx, "the import of " + std::to_string(done) + " records into " + name +
                            " could not be committed: status " + StatusWords(st) +
                            "; no record went in." + (advice.empty() ? "" : " " + advice));
  }
  std::printf("imported %llu record%s of %zu bytes into %s from %s%s\n",
              static_cast<unsigned long long>(done), done == 1 ? "" : "s", length, name.c_str(),
              shown.c_str(), created ? " (its file was made first)" : "");
  return kExitOk;
}

}  // namespace sdoc::tool
