// The data files of a root, as the operators' commands on whole files see them.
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
         name.ends_with("-holders") || name.ends_with("-combine") ||
         name.find(".sdoc-") != std::string::npos ||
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

}  // namespace sdoc::tool
