// sdoc rebuild: a data file made anew from the records that can still be read, the old file
// kept beside it.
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

namespace {
// Why records were lost, for the rebuild's summary ("" when none were).
std::string Lost(const recman::Salvage& s) {
  // Each nonzero count in the salvage adds one reason, so both, one or neither may appear.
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
  // The first reason opens the bracket and later ones follow a semicolon, giving " (2 stretches of
  // the old file could not be read; 1 record did not match its checksum)". The leading space lets
  // the caller print it straight after the lost count.
  for (const std::string& w : why) out += (out.empty() ? " (" : "; ") + w;
  return out.empty() ? out : out + ")";
}
}  // namespace

int RunRebuild(Context& ctx) {
  // The helpers below print their own message and set this when they refuse, so the early returns
  // only pass it on.
  int exit_code = kExitOk;
  recman::FileMaintenance* maint = MaintenanceOrRefuse(ctx, exit_code);
  if (maint == nullptr) return exit_code;
  if (!ExpectPositional(ctx, 1, "ROUTINE", exit_code)) return exit_code;
  std::vector<RootFile> files;
  if (!RoutineFiles(ctx, 0, files, exit_code)) return exit_code;
  // RoutineFiles adds the named routine's file before the catalogue, so the front entry is the one
  // to rebuild, and a true return means it is there.
  const RootFile& f = files.front();
  // Nobody may have the file open while its records are read and the new file takes its
  // name: a write after the read would be lost.
  const std::unique_ptr<recman::FileHold> hold = maint->NewHold();
  if (const int st = hold->Hold(f.host); st != kStatusOk) {
    const std::string advice = StatusAdvice(st, f.what, f.host);
    return Refused(ctx, f.rel + " cannot be rebuilt: status " + StatusWords(st) +
                            "; nothing changed." + (advice.empty() ? "" : "\n" + advice));
  }
  // The new file is built in the old one's folder, under a name with the process id to keep two
  // runs apart. The ".sdoc-" in it makes IsBesideFile match, so a leftover is not listed as a data
  // file.
  const fs::path staged =
      f.host.string() + ".sdoc-rebuild-" + std::to_string(platform::ProcessId());
  recman::Salvage salvage;
  const int st = maint->Rebuild(f.host, staged, salvage);
  std::error_code ec;
  if (st != kStatusOk) {
    fs::remove(staged, ec);
    // Status 2 goes out without advice; status 30 gets its own hint in the message below.
    const std::string advice = st == 2 ? "" : StatusAdvice(st, f.what, f.host);
    return Refused(ctx, "reading " + f.rel + " for the rebuild failed: status " + StatusWords(st) +
                            (st == 30 ? " (its definition cannot be read: put it back from a "
                                        "backup with sdoc restore)"
                                      : "") +
                            "; nothing changed." + (advice.empty() ? "" : "\n" + advice));
  }
  // IsBesideFile also matches ".before-", so backup listings and restores pass over the kept file.
  // The stamp counts whole seconds, as in ".before-rebuild-20300102-030405".
  const fs::path keep = f.host.string() + ".before-rebuild-" + Now();
  if (const int put = hold->Put(staged, f.host, keep); put != kStatusOk) {
    fs::remove(staged, ec);
    return Refused(ctx, "putting the new " + f.rel + " in place failed: status " +
                            StatusWords(put) + "; nothing changed");
  }
  // The hold lasts until the new file has its name, so it covers both the read and the swap.
  hold->Release();
  // The bracketed reasons count stretches as well as records, so they need not add up to the lost
  // figure.
  std::printf("rebuilt %s (%s): kept %s, lost %s%s.\nThe old file stays beside it as %s.\n",
              f.what.c_str(), f.rel.c_str(), Plural(salvage.kept, "record", "records").c_str(),
              std::to_string(salvage.lost).c_str(), Lost(salvage).c_str(),
              Shown(keep, ctx).c_str());
  return kExitOk;
}

}  // namespace sdoc::tool
