// sdoc init: a new data root (a folder with the suite's folder in it), or the word that one
// is already there.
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

}  // namespace sdoc::tool
