// sdoc backup, restore, verify, rebuild: the operators' commands on whole data files. They
// use the record manager's maintenance pieces below the operations, never the module's
// routines, so none of them writes an audit record.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/host/host.h"
#include "platform/recman/backend.h"
#include "platform/recman/maintenance.h"
#include "platform/suite/audit_trail.h"
#include "platform/root/suite_files.h"
#include "record_file.h"
#include "show.h"
#include "suite_bridge.h"

namespace sdoc::tool {

namespace {

namespace fs = std::filesystem;

// A file of the data root the operators' commands work on.
struct RootFile {
  fs::path host;     // absolute
  std::string rel;   // below the root, as shown and as laid out in a backup
  std::string what;  // "SDOCA01", "catalogue", or "-" for a data file no routine names
};

// Which routine's file each host path is (by the fixed paths and the catalogue entries).
std::map<std::string, std::string> RoutinesByFile() {
  std::map<std::string, std::string> out;
  for (const access::Member& m : access::Members()) {
    std::string suite(m.path);
    if (m.kind != access::Kind::kStandard) {
      CatalogRow row;
      if (CatalogFind(m.name, row) != 0) continue;
      suite = row.path1;
    }
    const std::string host = HostPath(suite);
    if (!host.empty()) out.emplace(fs::path(host).lexically_normal().string(), std::string(m.name));
  }
  out[CatalogFile().lexically_normal().string()] = "catalogue";
  return out;
}

// Names that are ours beside a data file, never data files of their own.
bool IsBesideFile(const std::string& name) {
  return name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal") ||
         name.ends_with("-holders") || name.find(".sdoc-") != std::string::npos ||
         name.find(".before-") != std::string::npos;
}

// Every data file below the root (the catalogue among them), in path order; `skip` is left
// out (a backup being written inside the root).
std::vector<RootFile> AllDataFiles(const Context& ctx, recman::FileMaintenance& maint,
                                   const fs::path& root, const fs::path& skip) {
  const auto routines = RoutinesByFile();
  std::vector<RootFile> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (!skip.empty() && p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code e2;
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    if (IsBesideFile(p.filename().string())) continue;
    if (!maint.IsDataFile(p)) continue;
    const auto found = routines.find(p.lexically_normal().string());
    out.push_back({p, Shown(p, ctx), found == routines.end() ? "-" : found->second});
  }
  std::sort(out.begin(), out.end(),
            [](const RootFile& a, const RootFile& b) { return a.rel < b.rel; });
  return out;
}

// The files of the routines named after the first `from` positional words, and the
// catalogue; false after a message.
bool RoutineFiles(const Context& ctx, std::size_t from, std::vector<RootFile>& out,
                  int& exit_code) {
  std::set<std::string> seen;
  for (std::size_t i = from; i < ctx.args.positional.size(); ++i) {
    const access::Member* m = RoutineOrUsage(ctx, ctx.args.positional[i], exit_code);
    if (m == nullptr) return false;
    const std::string suite = SuitePathOrRefuse(ctx, *m, exit_code);
    if (suite.empty()) return false;
    const std::string host = HostPath(suite);
    if (host.empty() || !fs::exists(host)) {
      exit_code = Refused(ctx, std::string(m->name) + " has no data file (" + suite +
                                   " is not below the data root " + ctx.root.string() + ")");
      return false;
    }
    if (seen.insert(host).second) out.push_back({host, Shown(host, ctx), std::string(m->name)});
  }
  const fs::path catalogue = CatalogFile();
  if (fs::exists(catalogue)) out.push_back({catalogue, Shown(catalogue, ctx), "catalogue"});
  return true;
}

std::string Plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string Now() {
  const platform::LocalTime t = platform::NowLocal();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string ErrnoText(int err) { return err == ENOSPC ? "the disk is full" : std::strerror(err); }

// The data root's backend's copies, checks and rebuilds; nullptr after a message when the
// backend does that work some other way (a server keeps its own copies and checks).
recman::FileMaintenance* MaintenanceOrRefuse(const Context& ctx, int& exit_code) {
  std::string why;
  recman::FileMaintenance* m = recman::BackendOfRoot().Maintenance(why);
  if (m == nullptr) {
    exit_code = Refused(ctx, "'sdoc " + ctx.command + "' works on a data root that is a folder; " + why);
  }
  return m;
}

}  // namespace

std::vector<DataFileOfRoot> DataFilesOfRoot(const Context& ctx) {
  std::vector<DataFileOfRoot> out;
  std::string why;
  recman::FileMaintenance* maint = recman::BackendOfRoot().Maintenance(why);
  if (maint == nullptr) return out;
  for (RootFile& f : AllDataFiles(ctx, *maint, ctx.root, {})) {
    out.push_back({std::move(f.host), std::move(f.rel), std::move(f.what)});
  }
  return out;
}

int RunBackup(Context& ctx) {
  int exit_code = kExitOk;
  recman::FileMaintenance* maint = MaintenanceOrRefuse(ctx, exit_code);
  if (maint == nullptr) return exit_code;
  if (ctx.args.positional.empty()) return UsageError(ctx, "missing DEST, the folder to make");
  const fs::path dest = fs::absolute(ctx.args.positional[0]).lexically_normal();
  std::error_code ec;
  if (fs::exists(dest, ec)) {
    return UsageError(
        ctx, "'" + dest.string() + "' exists already; a backup goes into a new folder of its own");
  }
  if (dest == ctx.root || ctx.root.string().starts_with(dest.string() + "/")) {
    return UsageError(ctx, "the backup cannot hold the data root it copies");
  }
  // A backup inside the root would be data of the root: every later backup would copy it
  // again, and verify would check it, as files of no routine.
  const fs::path real_dest = fs::weakly_canonical(dest, ec);
  const fs::path real_root = fs::weakly_canonical(ctx.root, ec);
  const fs::path inside = real_dest.lexically_relative(real_root);
  if (!ec && !inside.empty() && *inside.begin() != "..") {
    return UsageError(ctx, "'" + dest.string() + "' is inside the data root " +
                               ctx.root.string() +
                               "; a backup goes into a folder outside it, such as " +
                               (ctx.root.parent_path() / dest.filename()).string());
  }
  std::vector<RootFile> files;
  if (ctx.args.positional.size() > 1) {
    if (!RoutineFiles(ctx, 1, files, exit_code)) return exit_code;
  } else {
    files = AllDataFiles(ctx, *maint, ctx.root, dest);
  }
  // Written beside DEST and renamed into place: DEST never shows half a backup.
  const auto made = platform::MakeUniqueFolder(
      (dest.parent_path() / ("." + dest.filename().string() + ".part")).string());
  if (!made) {
    return Refused(ctx, "cannot make a folder beside " + dest.string() + ": " + ErrnoText(errno));
  }
  const fs::path staging(*made);
  auto fail = [&](const std::string& why) {
    fs::remove_all(staging, ec);
    return Refused(ctx, why + "; no backup was made");
  };
  // The audit trail cannot be copied at the moment of each data file: it is read before the
  // copies and again after them, and the summary says which records came meanwhile. Every
  // record stored before the copies began has its request's writes in them (a request's
  // audit record is stored after its writes); those stored while they ran may or may not.
  std::set<std::uint64_t> before_copies;
  const auto copies_began = std::chrono::steady_clock::now();
  if (fs::exists(AuditFile(), ec) || fs::exists(platform::SuiteFolder() / "spool", ec)) {
    for (const platform::AuditTrailEntry& e : platform::ReadAuditTrail().entries) {
      before_copies.insert(e.sequence);
    }
  }
  Table table({{"file", false}, {"routine", false}, {"records", true}});
  std::uint64_t total = 0;
  for (const RootFile& f : files) {
    const fs::path to = staging / f.rel;
    fs::create_directories(to.parent_path(), ec);
    std::uint64_t records = 0;
    const int st = maint->Backup(f.host, to, records);
    if (st == 12) continue;  // removed meanwhile
    if (st != kStatusOk) {
      const std::string advice = StatusAdvice(st, f.what, f.host);
      return fail("copying " + f.rel + " failed: status " + StatusWords(st) +
                  (advice.empty() ? "" : ". " + advice));
    }
    total += records;
    table.AddRow(
        {Table::Str(f.rel), Table::Str(f.what), Table::Num(static_cast<std::int64_t>(records))});
  }
  // The audit trail as a reader sees it now: the trail's whole frames and the records still
  // waiting in the writers' spools (stored, not yet appended), framed again into one trail of
  // the backup; with the counter beside it. The error log as it is.
  std::uint64_t audit_records = 0;
  std::uint64_t during_copies = 0;  // trail records stored while the data files were copied
  std::uint64_t first_during = 0, last_during = 0;
  const double copies_took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - copies_began).count();
  const fs::path suite = platform::SuiteFolder();
  const bool have_trail = fs::exists(AuditFile(), ec) || fs::exists(suite / "spool", ec);
  if (have_trail) {
    const platform::AuditTrailRead trail = platform::ReadAuditTrail();
    if (!trail.ok) return fail("reading the audit trail failed: " + trail.error);
    for (const platform::AuditTrailEntry& e : trail.entries) {
      if (before_copies.contains(e.sequence)) continue;
      if (during_copies++ == 0 || e.sequence < first_during) first_during = e.sequence;
      last_during = std::max(last_during, e.sequence);
    }
    fs::create_directories(staging / platform::kSuiteFolder, ec);
    std::FILE* out = std::fopen((staging / Shown(AuditFile(), ctx)).string().c_str(), "wb");
    bool written = out != nullptr;
    for (const platform::AuditTrailEntry& e : trail.entries) {
      if (!written) break;
      const auto frame = platform::BuildAuditFrame(e.sequence, e.record);
      written = std::fwrite(frame.data(), 1, frame.size(), out) == frame.size();
    }
    if (out != nullptr) {
      written = std::fflush(out) == 0 && platform::SyncStream(out) && written;
      written = std::fclose(out) == 0 && written;
    }
    if (!written) return fail("writing the audit trail failed: " + ErrnoText(errno));
    audit_records = trail.entries.size();
    const fs::path seq = suite / "audit.seq";
    if (fs::exists(seq, ec)) (void)platform::CopyFilePrefix(seq, staging / Shown(seq, ctx), 8);
    table.AddRow({Table::Str(Shown(AuditFile(), ctx)), Table::Str("audit trail"),
                  Table::Num(static_cast<std::int64_t>(audit_records))});
  }
  if (fs::exists(ErrorLogFile(), ec)) {
    fs::create_directories(staging / platform::kSuiteFolder, ec);
    const std::uint64_t size = fs::file_size(ErrorLogFile(), ec);
    if (const int e =
            platform::CopyFilePrefix(ErrorLogFile(), staging / Shown(ErrorLogFile(), ctx), size);
        e != 0) {
      return fail("copying the error log failed: " + ErrnoText(e));
    }
  }
  for (auto it = fs::recursive_directory_iterator(staging, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory()) platform::SyncFolder(it->path());
  }
  platform::SyncFolder(staging);
  fs::rename(staging, dest, ec);
  if (ec) {
    return fail("cannot put the backup in place as " + dest.string() + ": " +
                (ec.category() == std::generic_category() ? ErrnoText(ec.value()) : ec.message()));
  }
  platform::SyncFolder(dest.parent_path());
  if (ctx.json) {
    std::fputs(table.Json().c_str(), stdout);
  } else {
    std::fputs(table.Render().c_str(), stdout);
    std::printf(
        "backup of %s (%s) and %s of %s in %s\n"
        "It is a data root of its own: sdoc --root %s list ROUTINE reads it, sdoc restore %s "
        "puts it back.\n",
        Plural(files.size(), "data file", "data files").c_str(),
        Plural(total, "record", "records").c_str(),
        (have_trail ? "the audit trail (" + Plural(audit_records, "record", "records") + ")"
                    : std::string("no audit trail (there is none yet)"))
            .c_str(),
        ctx.root.string().c_str(), dest.string().c_str(), ShellWord(dest.string()).c_str(),
        ShellWord(dest.string()).c_str());
    if (have_trail && !files.empty()) {
      char took[32];
      std::snprintf(took, sizeof took, "%.1f s", copies_took);
      if (during_copies == 0) {
        std::printf(
            "The audit trail and the data files are of one moment: no audit record was stored "
            "while the data files were copied.\n");
      } else {
        std::printf(
            "The audit trail is newer than the data files by %s (sequence numbers %llu..%llu), "
            "stored in the %s the copies took: the writes of those requests may or may not be "
            "in the copied files; every earlier record's writes are.\n",
            Plural(during_copies, "audit record", "audit records").c_str(),
            static_cast<unsigned long long>(first_during),
            static_cast<unsigned long long>(last_during), took);
      }
    }
  }
  return kExitOk;
}

int RunRestore(Context& ctx) {
  int exit_code = kExitOk;
  recman::FileMaintenance* maint = MaintenanceOrRefuse(ctx, exit_code);
  if (maint == nullptr) return exit_code;
  if (!ExpectPositional(ctx, 1, "SRC, the folder of a backup", exit_code)) return exit_code;
  const fs::path src = fs::absolute(ctx.args.positional[0]).lexically_normal();
  std::error_code ec;
  if (!fs::is_directory(src, ec)) return Refused(ctx, src.string() + " is not a folder");
  if (src == ctx.root) return UsageError(ctx, "the backup is the data root itself");
  // A folder that holds the root would put the root's own files back below it again.
  const fs::path inside = fs::weakly_canonical(ctx.root, ec).lexically_relative(
      fs::weakly_canonical(src, ec));
  if (!ec && !inside.empty() && *inside.begin() != ".." && inside != ".") {
    return UsageError(ctx, "'" + src.string() + "' holds the data root " + ctx.root.string() +
                               "; a backup to restore is a folder that 'sdoc backup' made");
  }
  Context from = ctx;
  from.root = src;
  // The backup's data files, laid out as below the root; a name that exists here is found
  // case-insensitively as the record manager finds it, else made as the backup spells it.
  struct Item {
    fs::path from;
    fs::path to;
    std::string rel;
    std::string staged;
  };
  std::vector<Item> items;
  for (auto it = fs::recursive_directory_iterator(src, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || IsBesideFile(it->path().filename().string())) continue;
    if (!maint->IsDataFile(it->path())) continue;
    const std::string rel = fs::relative(it->path(), src).string();
    items.push_back({it->path(), ctx.root / rel, rel, {}});
  }
  if (items.empty()) return Refused(ctx, src.string() + " holds no data file to restore");
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.rel < b.rel; });

  // Every file that is there is held first, so that nobody has any of them open while they
  // are replaced; one that somebody has open stops the restore before anything changes.
  const std::unique_ptr<recman::FileHold> hold = maint->NewHold();
  const auto routines = RoutinesByFile();
  for (const Item& i : items) {
    if (!fs::exists(i.to, ec)) continue;
    const int st = hold->Hold(i.to);
    if (st != kStatusOk) {
      const auto r = routines.find(i.to.lexically_normal().string());
      const std::string advice =
          StatusAdvice(st, r == routines.end() ? "ROUTINE" : r->second, i.to);
      return Refused(ctx, i.to.string() + " cannot be replaced: status " + StatusWords(st) +
                              "; nothing was restored." + (advice.empty() ? "" : "\n" + advice));
    }
  }
  auto discard = [&] {
    for (const Item& i : items) {
      if (!i.staged.empty()) fs::remove(i.staged, ec);
    }
  };
  for (Item& i : items) {
    // Durable before the files put in them are (a power cut would take a new folder away).
    if (!platform::MakeDurableFolders(i.to.parent_path())) {
      discard();
      return Refused(ctx, "cannot make the folder " + i.to.parent_path().string() +
                              "; nothing was restored");
    }
    i.staged = i.to.string() + ".sdoc-restore-" + std::to_string(platform::ProcessId());
    std::uint64_t records = 0;
    const int st = maint->Backup(i.from, i.staged, records);
    if (st != kStatusOk) {
      discard();
      return Refused(ctx, "copying " + i.rel + " from the backup failed: status " +
                              StatusWords(st) + "; nothing was restored");
    }
  }
  const std::string stamp = Now();
  Table table({{"file", false}, {"the file it replaced", false}});
  for (Item& i : items) {
    const bool existed = fs::exists(i.to, ec);
    const fs::path keep =
        existed ? fs::path(i.to.string() + ".before-restore-" + stamp) : fs::path();
    const int st = hold->Put(i.staged, i.to, keep);
    if (st != kStatusOk) {
      discard();
      return Refused(ctx, "putting " + i.rel + " in place failed: status " + StatusWords(st) +
                              "; the files listed above it are restored, it and those after "
                              "it are not");
    }
    i.staged.clear();
    table.AddRow({Table::Str(i.rel), Table::Str(existed ? Shown(keep, ctx) : "(none)")});
  }
  hold->Release();
  std::fputs(table.Render().c_str(), stdout);
  std::printf(
      "restored %s from %s into %s. The files they replaced stay beside them; the audit trail "
      "and the error log stay as they were.\n",
      Plural(items.size(), "data file", "data files").c_str(), src.string().c_str(),
      ctx.root.string().c_str());
  return kExitOk;
}

namespace {

// The catalogue's entries against what the routines can use.
void CheckCatalogueEntries(std::vector<std::string>& problems) {
  std::vector<CatalogRow> rows;
  if (CatalogList(rows) != 0) return;  // the file check says why
  for (const CatalogRow& r : rows) {
    const std::string where = "entry " + r.name + ": ";
    std::string base = r.name;
    if (base.size() == 8 && base.back() == 'A') base.pop_back();
    const access::Member* m = access::FindMember(base);
    if (m == nullptr || m->kind == access::Kind::kStandard) {
      problems.push_back(where + "no routine reads it");
      continue;
    }
    if (r.page_size < 512 || r.page_size > 4096 || r.page_size % 512 != 0) {
      problems.push_back(where + "page size " + std::to_string(r.page_size) +
                         " is not a multiple of 512 from 512 to 4096");
    }
    if (r.record_length < 4 || static_cast<std::size_t>(r.record_length) > m->record_width) {
      problems.push_back(where + "record length " + std::to_string(r.record_length) +
                         " does not fit the routine's record of " +
                         std::to_string(m->record_width) + " bytes");
    }
    if (HostPath(r.path1).empty())
      problems.push_back(where + "its path names no file below the root");
  }
}

// What a trail's torn tail is, in words: what a crash during an append leaves.
std::string TornTailText(const platform::AuditTrailRead& read) {
  std::string what;
  switch (read.torn_tail.kind) {
    case platform::TornTail::kZeros:
      what = "zero bytes (room the file system had given the file, never written)";
      break;
    case platform::TornTail::kCutFrame:
      what = read.torn_tail.sequence != 0
                 ? "the start of record " + std::to_string(read.torn_tail.sequence) + ", cut short"
                 : std::string("the start of a record, cut short");
      break;
    default:
      what = "bytes that are not a whole record";
      break;
  }
  return "the file ends in a torn tail after its " +
         Plural(read.file_frames, "whole record", "whole records") + ": " +
         Plural(read.torn_tail_bytes, "byte", "bytes") + ", " + what +
         ", as a crash during a write leaves it; the next program to write the trail cuts it "
         "off and goes on after the last whole record";
}

// The audit trail's frames and sequence numbers: what is wrong in `problems`; what a crash
// leaves, which is no fault of the trail's, in `notes` unless `strict`: a torn tail, stretches
// of zeros where an append never reached the disk while a later one did, and numbers missing
// that the crash took (those the first writer after it wrote down in `_sdoc/audit.cuts`, and,
// while the crash is still to be gone on from, those in the trail's last stretch).
std::vector<std::string> CheckAuditTrail(std::uint64_t& records, bool strict,
                                         std::vector<std::string>& notes, bool& all_there) {
  std::vector<std::string> problems;
  std::vector<std::string>& cut_notes = strict ? problems : notes;
  const platform::AuditTrailRead read = platform::ReadAuditTrail();
  records = read.entries.size();
  all_there = true;
  if (!read.ok) {
    problems.push_back("it cannot be read: " + read.error);
    return problems;
  }
  if (read.damaged_frames > read.zeroed_stretches) {
    problems.push_back(Plural(read.damaged_frames - read.zeroed_stretches, "damaged stretch",
                              "damaged stretches") +
                       " inside the file, between whole records (their records are lost; "
                       "readers pass them over)");
  }
  if (read.zeroed_stretches != 0) {
    cut_notes.push_back(Plural(read.zeroed_stretches, "stretch", "stretches") +
                        " of zero bytes inside the file, between whole records: writes that a "
                        "crash (a power cut) kept from the disk while later ones reached it");
  }
  if (read.torn_tail_bytes != 0) cut_notes.push_back(TornTailText(read));
  // What a crash explains: the ranges the first writer after it found, and, while a crash is
  // still to be gone on from (a torn tail, zeros, a dead writer's spool), the numbers after
  // the lowest of the trail's last stretch, where a crash's losses lie.
  const std::vector<platform::AuditCut> cuts = platform::ReadAuditCuts(AuditFile());
  const bool crash_now =
      read.torn_tail_bytes != 0 || read.zeroed_stretches != 0 || read.orphan_spools != 0;
  constexpr std::size_t kLastStretch = (1u << 20) / platform::kAuditFrameSize;
  std::uint64_t stretch_first = 0;
  if (read.entries.size() > kLastStretch) {
    stretch_first = UINT64_MAX;
    for (std::size_t i = read.entries.size() - kLastStretch; i < read.entries.size(); ++i) {
      stretch_first = std::min(stretch_first, read.entries[i].sequence);
    }
  }
  auto explained = [&](std::uint64_t a, std::uint64_t b) {
    for (const platform::AuditCut& c : cuts) {
      if (c.first < a && b <= c.last) return true;
    }
    return crash_now && a > stretch_first;
  };
  std::vector<std::uint64_t> seqs;
  for (const auto& e : read.entries) seqs.push_back(e.sequence);
  std::sort(seqs.begin(), seqs.end());
  std::size_t listed = 0, listed_cut = 0;
  std::uint64_t missing = 0, missing_cut = 0, twice = 0;
  for (std::size_t i = 1; i < seqs.size(); ++i) {
    if (seqs[i] == seqs[i - 1]) {
      ++twice;
    } else if (seqs[i] > seqs[i - 1] + 1) {
      const std::uint64_t a = seqs[i - 1] + 1, b = seqs[i] - 1;
      const std::string range =
          "sequence numbers " + std::to_string(a) + (b == a ? "" : ".." + std::to_string(b));
      if (explained(a, b)) {
        missing_cut += b - a + 1;
        all_there = false;
        if (listed_cut++ < 10) {
          cut_notes.push_back(range +
                              " are missing: records that a crash (a power cut) took before "
                              "they reached the disk");
        }
        continue;
      }
      missing += b - a + 1;
      if (listed++ < 10) problems.push_back(range + " are missing");
    }
  }
  // A trail may begin past 1: the numbers go on from the counter beside it when a trail is
  // moved away, so only gaps inside it tell of records lost.
  if (listed > 10) problems.push_back(std::to_string(missing) + " sequence numbers missing in all");
  if (listed_cut > 10) {
    cut_notes.push_back(std::to_string(missing_cut) + " sequence numbers lost in crashes in all");
  }
  if (twice != 0)
    problems.push_back(Plural(twice, "sequence number", "sequence numbers") + " twice");
  return problems;
}

}  // namespace

int RunVerify(Context& ctx) {
  int exit_code = kExitOk;
  recman::FileMaintenance* maint = MaintenanceOrRefuse(ctx, exit_code);
  if (maint == nullptr) return exit_code;
  std::vector<RootFile> files;
  if (!ctx.args.positional.empty()) {
    if (!RoutineFiles(ctx, 0, files, exit_code)) return exit_code;
  } else {
    files = AllDataFiles(ctx, *maint, ctx.root, {});
  }
  std::uint64_t wrong = 0;
  std::uint64_t checked = 0;
  std::uint64_t unsure = 0;
  bool trail_wrong = false;
  // A transaction whose end a crash cut short is finished first, as the next open would: the
  // files are then checked as the programs will find them.
  std::vector<std::string> unfinished;
  recman::BackendOfRoot().FinishTransactions(unfinished);
  auto report = [&](const std::string& what, const std::string& rel,
                    const std::vector<std::string>& problems, std::uint64_t more,
                    const std::string& fine, const std::vector<std::string>& notes = {}) {
    ++checked;
    if (problems.empty()) {
      std::printf("ok     %-9s %s: %s\n", what.c_str(), rel.c_str(), fine.c_str());
      for (const std::string& n : notes) std::printf("         note: %s\n", n.c_str());
      return;
    }
    ++wrong;
    std::printf("WRONG  %-9s %s:\n", what.c_str(), rel.c_str());
    for (const std::string& p : problems) std::printf("         %s\n", p.c_str());
    if (more != 0)
      std::printf("         ... and %llu more\n", static_cast<unsigned long long>(more));
  };
  for (const RootFile& f : files) {
    recman::FileCheck check;
    const int st = maint->Check(f.host, check);
    if (st != kStatusOk) {
      const std::string advice = StatusAdvice(st, f.what, f.host);
      report(
          f.what, f.rel,
          {"cannot be checked: status " + StatusWords(st) + (advice.empty() ? "" : ". " + advice)},
          0, "");
      continue;
    }
    if (!check.unsure.empty()) {
      // Not a finding: the file was not checked, and no advice to mend it follows.
      ++checked;
      ++unsure;
      std::printf("UNSURE %-9s %s:\n         %s\n", f.what.c_str(), f.rel.c_str(),
                  check.unsure.c_str());
      continue;
    }
    std::vector<std::string> problems = check.problems;
    if (f.what == "catalogue" && problems.empty()) CheckCatalogueEntries(problems);
    if (f.what != "catalogue" && f.what != "-" && check.ours) {
      const access::Member* m = access::FindMember(f.what);
      if (m != nullptr && check.def.record_length > m->record_width) {
        problems.push_back("its records are " + std::to_string(check.def.record_length) +
                           " bytes, longer than " + f.what + "'s record argument (" +
                           std::to_string(m->record_width) + ")");
      }
    }
    report(f.what, f.rel, problems, check.more_problems,
           Plural(check.records, "record", "records") + ", " +
               Plural(check.def.keys.size(), "key", "keys"));
  }
  if (!unfinished.empty()) {
    ++checked;
    ++wrong;
    std::printf("WRONG  %-9s %s:\n", "log", "_sdoc/txn");
    for (const std::string& u : unfinished) std::printf("         %s\n", u.c_str());
  }
  if (ctx.args.positional.empty()) {
    std::error_code ec;
    if (fs::exists(AuditFile(), ec)) {
      std::uint64_t records = 0;
      std::vector<std::string> notes;
      bool all_there = true;
      const std::vector<std::string> problems =
          CheckAuditTrail(records, ctx.args.Has("strict"), notes, all_there);
      trail_wrong = !problems.empty();
      report("audit", Shown(AuditFile(), ctx), problems, 0,
             Plural(records, "record", "records") +
                 (all_there ? ", no sequence number missing" : ", some lost in a crash"),
             notes);
    }
  }
  if (wrong != 0) {
    std::fflush(stdout);
    // Advice for what is wrong: a data file is rebuilt or restored; the trail's state is
    // never a reason to replace a data file.
    std::string advice;
    if (wrong > (trail_wrong ? 1u : 0u)) {
      advice +=
          " A damaged data file is mended with 'sdoc rebuild ROUTINE' (it keeps the records "
          "that can be read), or put back from a backup with 'sdoc restore'.";
    }
    if (trail_wrong) {
      advice +=
          " The audit trail's state says nothing of the data files: readers take every whole "
          "record of it ('sdoc audit'), and programs go on appending to it.";
    }
    std::fprintf(stderr, "sdoc verify: %s of %s in %s %s wrong.%s\n",
                 std::to_string(wrong).c_str(), Plural(checked, "file", "files").c_str(),
                 ctx.root.string().c_str(), wrong == 1 ? "is" : "are", advice.c_str());
    return kExitRefused;
  }
  if (unsure != 0) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "sdoc verify: %s of %s in %s could not be checked as of one moment; run "
                 "'sdoc verify' again.\n",
                 std::to_string(unsure).c_str(), Plural(checked, "file", "files").c_str(),
                 ctx.root.string().c_str());
    return kExitRefused;
  }
  if (checked == 0) {
    std::fprintf(stderr,
                 "sdoc verify: note: %s holds no data file and no audit trail; nothing was "
                 "checked (is it the data root? see --root)\n",
                 ctx.root.string().c_str());
  }
  return kExitOk;
}

int RunInit(Context& ctx) {
  if (ctx.server) return Refused(ctx, "'sdoc init' makes a data root that is a folder");
  int exit_code = kExitOk;
  if (!ExpectPositional(ctx, 0, "no word", exit_code)) return exit_code;
  const bool was = IsDataRoot();
  if (!was) {
    // The suite's folder marks the folder as a data root; durable with its name.
    const fs::path suite = platform::SuiteFolder();
    std::error_code ec;
    fs::create_directory(suite, ec);
    if (ec) return Refused(ctx, "cannot make " + suite.string() + ": " + ec.message());
    platform::SyncNewFolder(suite);
  }
  std::printf("%s %s\n", was ? "already a data root:" : "made the data root",
              ctx.root.string().c_str());
  return kExitOk;
}

namespace {
// Why records were lost, for the rebuild's summary ("" when none were).
std::string Lost(const recman::Salvage& s) {
  std::vector<std::string> why;
  if (s.unreadable_places != 0) {
    why.push_back(Plural(s.unreadable_places, "stretch", "stretches") +
                  " of the old file could not be read");
  }
  if (s.failed_sums != 0) {
    why.push_back(Plural(s.failed_sums, "record", "records") + " did not match " +
                  (s.failed_sums == 1 ? "its" : "their") + " checksum");
  }
  std::string out;
  for (const std::string& w : why) out += (out.empty() ? " (" : "; ") + w;
  return out.empty() ? out : out + ")";
}
}  // namespace

int RunRebuild(Context& ctx) {
  int exit_code = kExitOk;
  recman::FileMaintenance* maint = MaintenanceOrRefuse(ctx, exit_code);
  if (maint == nullptr) return exit_code;
  if (!ExpectPositional(ctx, 1, "ROUTINE", exit_code)) return exit_code;
  std::vector<RootFile> files;
  if (!RoutineFiles(ctx, 0, files, exit_code)) return exit_code;
  const RootFile& f = files.front();
  // Nobody may have the file open while its records are read and the new file takes its
  // name: a write after the read would be lost.
  const std::unique_ptr<recman::FileHold> hold = maint->NewHold();
  if (const int st = hold->Hold(f.host); st != kStatusOk) {
    const std::string advice = StatusAdvice(st, f.what, f.host);
    return Refused(ctx, f.rel + " cannot be rebuilt: status " + StatusWords(st) +
                            "; nothing changed." + (advice.empty() ? "" : "\n" + advice));
  }
  const fs::path staged =
      f.host.string() + ".sdoc-rebuild-" + std::to_string(platform::ProcessId());
  recman::Salvage salvage;
  const int st = maint->Rebuild(f.host, staged, salvage);
  std::error_code ec;
  if (st != kStatusOk) {
    fs::remove(staged, ec);
    const std::string advice = st == 2 ? "" : StatusAdvice(st, f.what, f.host);
    return Refused(ctx, "reading " + f.rel + " for the rebuild failed: status " + StatusWords(st) +
                            (st == 30 ? " (its definition cannot be read: put it back from a "
                                        "backup with sdoc restore)"
                                      : "") +
                            "; nothing changed." + (advice.empty() ? "" : "\n" + advice));
  }
  const fs::path keep = f.host.string() + ".before-rebuild-" + Now();
  if (const int put = hold->Put(staged, f.host, keep); put != kStatusOk) {
    fs::remove(staged, ec);
    return Refused(ctx, "putting the new " + f.rel + " in place failed: status " +
                            StatusWords(put) + "; nothing changed");
  }
  hold->Release();
  std::printf("rebuilt %s (%s): kept %s, lost %s%s.\nThe old file stays beside it as %s.\n",
              f.what.c_str(), f.rel.c_str(), Plural(salvage.kept, "record", "records").c_str(),
              std::to_string(salvage.lost).c_str(), Lost(salvage).c_str(),
              Shown(keep, ctx).c_str());
  return kExitOk;
}

}  // namespace sdoc::tool
