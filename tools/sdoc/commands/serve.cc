// sdoc serve: the operators' console, a local web server over the data root. It only reads:
// the audit trail and the error log as files, the data files through the record manager
// read-only, the holders as stat --locks reads them.
#include <signal.h>
#include <strings.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "commands.h"
#include "console/access.h"
#include "console/assets.h"
#include "console/server.h"
#include "console/server_trail.h"
#include "interface/fields.h"
#include "platform/host/host.h"
#include "platform/recman/backend.h"
#include "platform/recman/suite_tables.h"
#include "platform/suite/audit_trail.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"
#include "record_file.h"
#include "suite_bridge.h"

namespace sdoc::tool {

namespace {

namespace fs = std::filesystem;
using console::FileView;

constexpr std::string_view kDefaultListen = "127.0.0.1:8023";

// The suite's form of a file below the root: "\QORN\SISTEMAS\SDOCA01.DAT".
std::string SuitePathOf(const std::string& rel) {
  std::string out = "\\" + rel;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::int64_t SizeWithLog(const fs::path& host) {
  std::error_code ec;
  const auto size = fs::file_size(host, ec);
  if (ec) return -1;
  std::int64_t total = static_cast<std::int64_t>(size);
  const auto wal = fs::file_size(fs::path(host.string() + "-wal"), ec);
  if (!ec) total += static_cast<std::int64_t>(wal);
  return total;
}

// Records and holders of the file at `suite_path`, as list and stat --locks read them.
void Describe(const std::string& suite_path, FileView& f) {
  if (f.routine == "catalogue") {
    // The record manager's entry refuses the suite's folder to every caller; the catalogue
    // is counted through its own reader.
    std::vector<CatalogRow> rows;
    if (CatalogList(rows) == 0) {
      f.records = static_cast<std::int64_t>(rows.size());
    } else {
      f.state = "the catalogue cannot be read";
    }
  } else {
    RecordFile file;
    FileInfo info;
    const int st = file.Open(suite_path, kModeReadOnly);
    if (st == kStatusOk && file.Stat(info) == kStatusOk) {
      f.records = info.records;
    } else if (st == 85) {
      f.state = "held exclusively by another program";
    } else if (st == kStatusFileNotFound) {
      f.state = "no file yet";
    } else {
      f.state = "the record manager answers " + StatusWords(st);
    }
  }
  std::vector<recman::FileHolder> holders;
  const recman::FileStatus fs = recman::BackendOfRoot().Holders(AsBytes(suite_path), holders);
  if (fs != recman::FileStatus::kOk) return;
  f.holders_known = true;
  const long self = platform::ProcessId();
  for (const recman::FileHolder& h : holders) {
    if (h.pid == self) continue;  // this console's own look at the count
    FileView::Holder x;
    x.pid = h.pid;
    x.program = h.program;
    x.mode = h.exclusive ? "exclusive" : "shared";
    x.records = h.record_count;
    char since[32] = "";
    if (platform::LocalTime t; platform::LocalTimeOf(h.since, t)) {
      std::snprintf(since, sizeof since, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                    t.hour, t.minute, t.second);
    }
    x.since = since;
    f.holders.push_back(std::move(x));
  }
}

// The suite's path of a routine's file, without its trailing spaces: its own, or its
// catalogue entry's; "" when the catalogue has none.
std::string SuitePathOfMember(const access::Member& m) {
  std::string suite(m.path);
  if (m.kind != access::Kind::kStandard) {
    CatalogRow row;
    suite = CatalogFind(m.name, row) == 0 ? row.path1 : "";
  }
  while (!suite.empty() && suite.back() == ' ') suite.pop_back();
  return suite;
}

// Every data file of the root: on a folder the files found below it, on a server its list of
// files; each routine's own file also when it is not there yet.
std::vector<FileView> FilesOfRoot(const Context& ctx) {
  std::vector<FileView> out;
  std::set<std::string> routines_seen;
  if (!ctx.server) {
    for (const DataFileOfRoot& d : DataFilesOfRoot(ctx)) {
      FileView f;
      f.routine = d.what;
      f.file = d.rel;
      f.path = d.what == "catalogue" ? std::string(platform::kCatalogSuitePath) : SuitePathOf(d.rel);
      f.bytes = SizeWithLog(d.host);
      Describe(f.path, f);
      routines_seen.insert(d.what);
      out.push_back(std::move(f));
    }
  } else {
    std::vector<std::string> names;
    std::string error;
    if (ListServerFiles(names, error)) {
      // A server names a file by its key, the same for every spelling of its path
      // ("\QORN\X.DAT", "qorn\x.dat"): each routine's file is found by that key.
      std::map<std::string, std::string> routine_of_key;
      for (const access::Member& m : access::Members()) {
        const std::string suite = SuitePathOfMember(m);
        if (suite.empty()) continue;
        if (const auto n = platform::NameInRoot(AsBytes(suite))) routine_of_key.emplace(n->key, m.name);
      }
      if (const auto n = platform::NameInRoot(AsBytes(platform::kCatalogSuitePath))) {
        routine_of_key[n->key] = "catalogue";
      }
      for (const std::string& name : names) {
        FileView f;
        f.path = name;
        f.file = name;
        const auto n = platform::NameInRoot(AsBytes(name));
        const auto found = n ? routine_of_key.find(n->key) : routine_of_key.end();
        f.routine = found == routine_of_key.end() ? "-" : found->second;
        Describe(f.path, f);
        routines_seen.insert(f.routine);
        out.push_back(std::move(f));
      }
    }
  }
  // The routines whose file is not there yet, so that the page shows all of them.
  for (const access::Member& m : access::Members()) {
    if (routines_seen.contains(std::string(m.name))) continue;
    FileView f;
    f.routine = std::string(m.name);
    f.path = SuitePathOfMember(m);
    if (f.path.empty()) {
      f.file = "";
    } else if (ctx.server) {
      const auto n = platform::NameInRoot(AsBytes(f.path));
      f.file = n ? n->shown : f.path;
    } else {
      f.file = Shown(HostPath(f.path), ctx);
    }
    f.state = f.path.empty() ? "no catalogue entry" : "no file yet";
    out.push_back(std::move(f));
  }
  return out;
}

bool ReadToken(const Context& ctx, const std::string& path, std::string& token, int& exit_code) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    exit_code = Refused(ctx, "cannot read the token file " + path + ": " + std::strerror(errno));
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  std::string why;
  token = console::TokenOfFile(content.str(), why);
  if (token.empty()) {
    exit_code = UsageError(ctx, "the token file " + path + " " + why);
    return false;
  }
  return true;
}

}  // namespace

int RunServe(Context& ctx) {
  int exit_code = kExitOk;
  if (!ExpectPositional(ctx, 0, "no words, only options", exit_code)) return exit_code;
  console::Listen listen;
  const std::string listen_text = ctx.args.Value("listen").value_or(std::string(kDefaultListen));
  if (std::string why; !console::ParseListen(listen_text, listen, why)) {
    return UsageError(ctx, "--listen " + listen_text + ": " + why);
  }
  std::string token;
  if (const auto file = ctx.args.Value("token-file")) {
    if (!ReadToken(ctx, *file, token, exit_code)) return exit_code;
  } else if (!listen.loopback) {
    return UsageError(ctx, "--listen " + listen_text +
                               " is reachable from other machines: give --token-file FILE with "
                               "the token that the console's users must present");
  }

  console::ServerSettings settings;
  settings.listen = listen;
  settings.token = token;
  if (ctx.server) {
    recman::SuiteTables* tables = recman::BackendOfRoot().Suite();
    if (tables == nullptr) return Refused(ctx, "this server root keeps no audit trail to show");
    settings.trail = std::make_unique<console::ServerTrail>(*tables);
  } else {
    settings.trail_file = platform::AuditTrailPath();
    settings.trail = std::make_unique<console::TrailIndex>(settings.trail_file);
  }
  // The error log is read again only when it changed: on a folder by its size and time, on a
  // server at most every five seconds.
  settings.error_lines = [server = ctx.server, seen = std::string(),
                          read_at = std::chrono::steady_clock::time_point()](
                             std::vector<std::string>& lines, bool& changed,
                             std::string& error) mutable {
    changed = false;
    if (server) {
      const auto now = std::chrono::steady_clock::now();
      if (read_at != std::chrono::steady_clock::time_point() &&
          now - read_at < std::chrono::seconds(5)) {
        return true;
      }
      read_at = now;
      changed = true;
      return ReadErrorLog(lines, error);
    }
    std::error_code ec;
    const fs::path log = ErrorLogFile();
    std::string state = "none";
    if (fs::exists(log, ec)) {
      const auto size = fs::file_size(log, ec);
      const auto time = fs::last_write_time(log, ec);
      state = std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
    }
    if (state == seen) return true;
    changed = true;
    if (state == "none") {
      lines.clear();  // a root without errors has no log yet: that is an empty one
    } else if (!ReadErrorLog(lines, error)) {
      return false;
    }
    seen = state;
    return true;
  };
  settings.files = [&ctx] { return FilesOfRoot(ctx); };
  settings.note = [&ctx](const std::string& line) {
    std::fprintf(stderr, "sdoc %s: %s\n", ctx.command.c_str(), line.c_str());
  };
  settings.assets = console::Assets();

  // Ctrl-C and a termination request end the server cleanly, from a thread of their own:
  // nothing that stops it runs inside a signal handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A page that goes away mid-answer must not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  std::fprintf(stderr, "sdoc serve: reading the audit trail %s ...\n",
               ctx.server ? AuditFile().string().c_str() : Shown(settings.trail_file, ctx).c_str());
  console::Server server(std::move(settings));
  std::string error;
  if (!server.Bind(error)) return Refused(ctx, error);
  const std::string url = console::BaseUrl(listen, server.port());
  std::printf("sdoc serve: the console of %s is at %s\n", ctx.root.string().c_str(), url.c_str());
  if (!token.empty()) {
    std::printf("sdoc serve: open it once as %s?token=TOKEN, with the token of the token file\n",
                url.c_str());
  }
  std::printf("sdoc serve: metrics at %smetrics; Ctrl-C ends it\n", url.c_str());
  std::fflush(stdout);

  std::thread waiter([&server, signals] {
    int got = 0;
    sigwait(&signals, &got);
    server.Stop();
  });
  const bool ok = server.Run();
  // Run ended by itself (it could not go on): the waiter is woken with a signal of its set.
  ::kill(::getpid(), SIGTERM);
  waiter.join();
  std::fprintf(stderr, "sdoc serve: stopped\n");
  return ok ? kExitOk : Refused(ctx, "the console could not go on serving");
}

}  // namespace sdoc::tool
