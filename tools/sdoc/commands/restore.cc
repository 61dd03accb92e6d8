// sdoc restore: data files put back from a backup, each replacing its file in one rename while
// nobody has it open.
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

}  // namespace sdoc::tool
