// sdoc backup: a copy of every data file of the root (or of the routines named), each as it
// stood at one moment, with the audit trail; uses the record manager's maintenance pieces,
// never the module's routines, so it writes no audit record.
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
#include "commands/root_files.h"
#include "platform/host/host.h"
#include "platform/recman/backend.h"
#include "platform/recman/maintenance.h"
#include "platform/suite/audit_trail.h"
#include "platform/root/suite_files.h"
#include "record_file.h"
#include "show.h"
#include "suite_bridge.h"

namespace sdoc::tool {

namespace fs = std::filesystem;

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

}  // namespace sdoc::tool
