// sdoc catalog list|set|remove: the entries through which SDOCA02..SDOCA10 find their files.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "commands.h"
#include "interface/fields.h"
#include "platform/root/path_map.h"
#include "show.h"
#include "suite_bridge.h"

namespace sdoc::tool {

namespace {

// Keeps the suite's file catalogue from the command line: RunCatalog picks the subcommand from the
// first positional word and turns away options that belong to another one, then hands over to
// List, Set or Remove. Names go through Upper in Set and Remove, so both address an entry by the
// same spelling. Set does most of the work: it checks name, paths, routine, page size and record
// length in that order, because later checks use what earlier ones found, and only then calls
// CatalogSet. A usage mistake ends in UsageError, a non-zero catalogue status in Refused.
constexpr std::size_t kEntryNameWidth = 8;
constexpr std::size_t kPathWidth = 44;

std::string Upper(std::string_view s) {
  std::string out(s);
  // toupper is defined only for values that fit an unsigned char, so the lambda takes each
  // character as one; a plain char could be negative for bytes above 0x7F.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// The routine whose entry `name` is ("SDOCA04" or, for the other edition, "SDOCA04A").
const access::Member* MemberOfEntry(std::string_view name) {
  // The exact name is tried first. Only when that fails is a trailing A dropped from an
  // eight-character name: "SDOCA04A" becomes "SDOCA04", while "SDOCA4A" has seven characters and
  // finds nothing.
  if (const access::Member* m = access::FindMember(name)) return m;
  if (name.size() == 8 && name.back() == 'A') return access::FindMember(name.substr(0, 7));
  return nullptr;
}

int List(Context& ctx) {
  int exit_code = kExitOk;
  // The count includes the subcommand word itself, so 1 means 'list' alone, and 2 in Set and
  // Remove means the word and a NAME. On a mismatch the exit code comes back through the last
  // argument.
  if (!ExpectPositional(ctx, 1, "nothing after 'list'", exit_code)) return exit_code;
  std::vector<CatalogRow> rows;
  const int st = CatalogList(rows);
  if (st != 0) {
    return Refused(
        ctx, "cannot read the catalogue " + CatalogFile().string() + ": status " + StatusWords(st));
  }
  Table table({{"name", false},
               {"path", false},
               {"path2", false},
               {"record length", true},
               {"page size", true}});
  for (const CatalogRow& r : rows) {
    table.AddRow({Table::Raw(AsBytes(r.name)), Table::Raw(AsBytes(r.path1)),
                  Table::Raw(AsBytes(r.path2)), Table::Num(r.record_length),
                  Table::Num(r.page_size)});
  }
  // JSON is tested before the empty case, so a script gets the table's JSON even without rows, and
  // never the sentence meant for people.
  if (ctx.json) {
    std::fputs(table.Json().c_str(), stdout);
  } else if (rows.empty()) {
    std::printf("the catalogue has no entries yet (%s); add one with: sdoc catalog set --help\n",
                CatalogFile().string().c_str());
  } else {
    std::fputs(table.Render().c_str(), stdout);
  }
  return kExitOk;
}

int Set(Context& ctx) {
  int exit_code = kExitOk;
  if (!ExpectPositional(ctx, 2, "NAME after 'set'", exit_code)) return exit_code;
  const std::string name = Upper(ctx.args.positional[1]);
  // Characters from 0x21 to 0x7E pass, which keeps blanks and control characters out of the name;
  // the routine lookup further down narrows this to names that exist.
  if (name.empty() || name.size() > kEntryNameWidth ||
      !std::all_of(name.begin(), name.end(),
                   [](unsigned char c) { return c > 0x20 && c < 0x7F; })) {
    return UsageError(ctx, "NAME is up to 8 letters and digits, such as SDOCA04; got '" +
                               ctx.args.positional[1] + "'");
  }
  const auto path = ctx.args.Value("path");
  const auto length = ctx.args.Value("record-length");
  const auto page = ctx.args.Value("page-size");
  if (!path || !length || !page) {
    return UsageError(ctx, "catalog set needs --path, --record-length and --page-size");
  }
  const std::string path2 = ctx.args.Value("path2").value_or("");
  // Both paths must fit the 44-byte field: 44 characters pass, 45 are refused. An omitted --path2
  // is empty here and passes.
  for (const auto& [option, value] : {std::pair{"--path", *path}, std::pair{"--path2", path2}}) {
    if (value.size() > kPathWidth) {
      return UsageError(ctx, std::string(option) + " is at most 44 characters; '" + value +
                                 "' has " + std::to_string(value.size()));
    }
  }
  if (AllSpaces(AsBytes(*path)) || !platform::MapPath(AsBytes(*path), platform::PathUse::kLookup)) {
    return UsageError(ctx, "--path '" + *path +
                               "' cannot name a file below the data root; write it in the "
                               "suite's form, e.g. '\\QORN\\SISTEMAS\\SDOCA04.DAT'");
  }
  // Only the routines that find their file through the catalogue read it: an entry for any
  // other name would be kept and never used.
  const access::Member* member = MemberOfEntry(name);
  // The null test has to come first, since the kind is read through the pointer; the message below
  // makes the same distinction between an unknown name and a fixed path.
  if (member == nullptr || member->kind == access::Kind::kStandard) {
    std::string readers;
    // The list is built from the member table, so the message follows the table when routines are
    // added or change kind.
    for (const access::Member& m : access::Members()) {
      if (m.kind == access::Kind::kStandard) continue;
      readers += readers.empty() ? "" : " ";
      readers += m.name;
    }
    return UsageError(ctx, (member == nullptr ? "'" + name + "' is not a routine of the module"
                                              : name + " has a fixed path and never reads the "
                                                       "catalogue") +
                               "; the routines that read it are " + readers +
                               " (with an A for the edition QORN 2000: SDOCA04A)");
  }
  // The page size is settled before the record length because the next check subtracts from it.
  // 1000 lies in the range but leaves 488 when divided by 512, so it is refused; 1024 passes.
  const auto page_size = ParseInteger(*page, 512, 4096);
  if (!page_size || *page_size % 512 != 0) {
    // What the record manager's create takes; any other page size answers 24 at the first
    // request that has to create the file.
    return UsageError(ctx,
                      "--page-size wants 512, 1024, 1536, ... 4096 (a multiple of 512 from "
                      "512 to 4096), got '" +
                          *page + "'");
  }
  const auto record_length = ParseInteger(*length, 4, 9999);
  // With a page of 1024 the longest record is 1016 bytes. The short circuit matters: the
  // comparison reads the parsed number only when there is one.
  if (!record_length || *record_length > *page_size - 8) {
    return UsageError(ctx, "--record-length wants a number from 4 to the page size less 8 (" +
                               std::to_string(*page_size - 8) + "), got '" + *length + "'");
  }
  if (static_cast<std::size_t>(*record_length) > member->record_width) {
    // The routine hands its record argument to the record manager as the data buffer: a
    // longer record could never be read or written through it.
    return UsageError(ctx, std::string(member->name) + "'s record argument is " +
                               std::to_string(member->record_width) +
                               " bytes wide: its entry's record length cannot be larger");
  }
  const CatalogRow row{name, *path, path2, static_cast<int>(*record_length),
                       static_cast<int>(*page_size)};
  const int st = CatalogSet(row);
  if (st != 0) {
    return Refused(ctx, "the catalogue " + CatalogFile().string() + " refused the entry: status " +
                            StatusWords(st));
  }
  // The joined path2 text is a temporary whose c_str() stays valid until the whole printf call
  // ends; moving it to a pointer declared earlier would leave that pointer dangling.
  std::printf("catalogue entry %s set: path %s%s, record length %d, page size %d (%s)\n",
              name.c_str(), path->c_str(), path2.empty() ? "" : (", path2 " + path2).c_str(),
              row.record_length, row.page_size, Shown(CatalogFile(), ctx).c_str());
  return kExitOk;
}

int Remove(Context& ctx) {
  int exit_code = kExitOk;
  if (!ExpectPositional(ctx, 2, "NAME after 'remove'", exit_code)) return exit_code;
  const std::string name = Upper(ctx.args.positional[1]);
  // The name is not checked against the routines here, so an entry can be removed whatever name it
  // was stored under; if there is none, the answer is 4.
  const int st = CatalogRemove(name);
  if (st == 4)
    return Refused(ctx, "the catalogue has no entry " + name + "; see: sdoc catalog list");
  if (st != 0) {
    return Refused(ctx, "the catalogue refused to remove " + name + ": status " + StatusWords(st));
  }
  std::printf("catalogue entry %s removed\n", name.c_str());
  return kExitOk;
}

}  // namespace

int RunCatalog(Context& ctx) {
  if (ctx.args.positional.empty()) {
    return UsageError(ctx, "missing what to do: list, set or remove");
  }
  const std::string what = ctx.args.positional[0];
  const bool sets = what == "set";
  // Checked before the dispatch, so that 'list --path X' is refused instead of silently ignoring
  // the option. With a misspelt subcommand and one of these options, this message comes before the
  // one about the word.
  for (const char* option : {"path", "path2", "record-length", "page-size"}) {
    if (!sets && ctx.args.Has(option)) {
      return UsageError(ctx, "--" + std::string(option) + " belongs to 'catalog set'");
    }
  }
  if (ctx.json && what != "list") return UsageError(ctx, "--json belongs to 'catalog list'");
  if (what == "list") return List(ctx);
  if (sets) return Set(ctx);
  if (what == "remove") return Remove(ctx);
  return UsageError(ctx, "'" + what + "' is not one of list, set, remove");
}

}  // namespace sdoc::tool
