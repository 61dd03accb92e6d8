// sdoc: the command-line tool of the documentation module.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "help.h"
#include "platform/defaults.h"
#include "platform/host/host.h"
#include "platform/recman/backend.h"
#include "sdoc/sdoc.h"
#include "show.h"

namespace sdoc::tool {
namespace {

struct Command {
  std::string_view name;
  int (*run)(Context&);
  std::vector<OptionDef> options;  // besides --root and --help
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"call", RunCall, CallOptions()},
      {"session", RunSession, {{"file", true}, {"json", false}}},
      {"list", RunList, {{"key", true}, {"json", false}}},
      {"stat", RunStat, {{"json", false}, {"locks", false}}},
      {"export", RunExport, {{"json", false}}},
      {"import", RunImport, {{"check", false}}},
      {"audit", RunAudit, {{"routine", true}, {"since", true}, {"until", true}, {"json", false}}},
      {"catalog",
       RunCatalog,
       {{"path", true},
        {"path2", true},
        {"record-length", true},
        {"page-size", true},
        {"json", false}}},
      {"demo", RunDemo, {}},
      {"routines", RunRoutines, {{"json", false}}},
      {"status", RunStatus, {{"json", false}}},
      {"backup", RunBackup, {{"json", false}}},
      {"restore", RunRestore, {}},
      {"verify", RunVerify, {{"strict", false}}},
      {"rebuild", RunRebuild, {}},
      {"copy", RunCopy, {{"from", true}, {"to", true}}},
      {"serve", RunServe, {{"listen", true}, {"token-file", true}}},
      {"init", RunInit, {}},
      {"create", RunCreate, {}},
  };
  return commands;
}

void PrintHelp(std::string_view command) {
  const std::string_view text = HelpText(command);
  if (!command.empty())
    std::printf("usage: %.*s\n\n", static_cast<int>(UsageLine(command).size()),
                UsageLine(command).data());
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (!text.ends_with('\n')) std::fputc('\n', stdout);
}

// "demo, routines, ... and copy", for messages.
std::string CommandNames() {
  std::string out;
  const auto& commands = Commands();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    out += i == 0 ? "" : (i + 1 == commands.size() ? " and " : ", ");
    out += commands[i].name;
  }
  return out;
}

// sdoc help [COMMAND]: the help of the tool or of one command, as `--help` gives it (git's
// `git help CMD`). `words[at]` is "help"; options before it are the tool's and change nothing.
int RunHelp(const std::vector<std::string>& words, std::size_t at) {
  std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
  if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
    PrintHelp("help");  // help's own, as for every command
    return kExitOk;
  }
  if (rest.empty()) {
    PrintHelp("");
    return kExitOk;
  }
  const std::string& topic = rest[0];
  const bool known =
      topic == "help" || std::any_of(Commands().begin(), Commands().end(),
                                     [&](const Command& c) { return c.name == topic; });
  if (rest.size() > 1 || !known) {
    const std::string why =
        rest.size() > 1
            ? "unexpected '" + rest[1] + "' (help takes one COMMAND)"
            : "'" + topic + "' is not a command; the commands are " + CommandNames() + ".";
    std::fprintf(stderr, "sdoc help: %s\nusage: %s\nSee 'sdoc --help'.\n", why.c_str(),
                 std::string(UsageLine("help")).c_str());
    return kExitUsage;
  }
  PrintHelp(topic);
  return kExitOk;
}

int Main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  // Options of the tool before the command; the command's own parser sees them again.
  std::size_t at = 0;
  bool version = false;
  while (at < words.size() && words[at].starts_with("-")) {
    if (words[at] == "--version") version = true;
    if (words[at] == "--root") ++at;
    ++at;
  }
  if (version) {
    // The tool's own version, and the module's as the module itself tells it (the module's
    // objects are linked into the tool, so the two are one build).
    std::printf("sdoc %s (module Documentacion-Qorn %s, built in)\n", SDOC_VERSION_STRING,
                sdoc_version());
    return kExitOk;
  }
  Context ctx;
  if (at >= words.size()) {
    const std::vector<OptionDef> tool_options = {{"root", true}, {"help", false}, {"json", false}};
    const ParseResult parsed = ParseArgs(words, tool_options);
    if (parsed.ok && parsed.args.Has("help")) {
      PrintHelp("");
      return kExitOk;
    }
    std::fprintf(stderr, "sdoc: %s\nusage: %s\nStart with 'sdoc demo', or see 'sdoc --help'.\n",
                 parsed.ok ? "missing the command" : parsed.error.c_str(),
                 std::string(UsageLine("")).c_str());
    return kExitUsage;
  }
  const std::string& name = words[at];
  if (name == "help") return RunHelp(words, at);
  const Command* command = nullptr;
  for (const Command& c : Commands()) {
    if (c.name == name) command = &c;
  }
  if (command == nullptr) {
    std::fprintf(stderr, "sdoc: '%s' is not a command; the commands are %s.\nSee 'sdoc --help'.\n",
                 name.c_str(), CommandNames().c_str());
    return kExitUsage;
  }
  std::vector<std::string> rest(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at));
  rest.insert(rest.end(), words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
  std::vector<OptionDef> options = command->options;
  options.push_back({"root", true});
  options.push_back({"help", false});
  ctx.command = std::string(command->name);
  ParseResult parsed = ParseArgs(rest, options);
  if (!parsed.ok) {
    // --json before the command, for a command without tables, lands here too.
    std::fprintf(stderr, "sdoc %s: %s\nusage: %s\nSee 'sdoc %s --help'.\n", ctx.command.c_str(),
                 parsed.error.c_str(), std::string(UsageLine(ctx.command)).c_str(),
                 ctx.command.c_str());
    return kExitUsage;
  }
  if (parsed.args.Has("help")) {
    PrintHelp(ctx.command);
    return kExitOk;
  }
  ctx.args = std::move(parsed.args);
  ctx.json = ctx.args.Has("json");
  // The record manager takes any SDOC_SYNC but normal, full and off as normal, which would
  // leave a mistyped "full" unseen.
  if (const char* sync = std::getenv("SDOC_SYNC"); sync != nullptr && *sync != '\0') {
    const std::string_view s(sync);
    if (s != "normal" && s != "NORMAL" && s != "full" && s != "FULL" && s != "off" && s != "OFF") {
      std::fprintf(stderr,
                   "sdoc %s: note: SDOC_SYNC=%s is not normal, full or off; writes are synced "
                   "as with normal\n",
                   ctx.command.c_str(), sync);
    }
  }

  // The data root: --root, else SDOC_ROOT, else the current folder, as the library takes it.
  // Everything below reads it from SDOC_ROOT, so the tool sets that once, as an absolute
  // path. The demo picks its own.
  if (ctx.command != "demo") {
    std::string root;
    if (const auto r = ctx.args.Value("root")) {
      root = *r;
    } else if (const char* env = std::getenv("SDOC_ROOT"); env != nullptr && *env != '\0') {
      root = env;
    } else {
      root = ".";
    }
    if (root.empty()) return UsageError(ctx, "--root wants a folder");
    if (recman::RootIsServer(root)) {
      platform::SetEnvironment("SDOC_ROOT", root);
      ctx.root = recman::ShownRoot(root);
      ctx.server = true;
      platform::InstallDefaults();
      return command->run(ctx);
    }
    std::error_code ec;
    ctx.root = std::filesystem::absolute(root, ec).lexically_normal();
    if (ec) return UsageError(ctx, "cannot use '" + root + "' as the data root: " + ec.message());
    if (ctx.root.native().size() > 1 && ctx.root.native().ends_with('/')) {
      ctx.root = ctx.root.parent_path();
    }
    const bool exists = std::filesystem::exists(ctx.root, ec);
    if (exists && !std::filesystem::is_directory(ctx.root, ec)) {
      return Refused(ctx, "the data root " + ctx.root.string() + " is not a folder");
    }
    const std::string what = ctx.args.positional.empty() ? "" : ctx.args.positional[0];
    // Only an explicit step makes a data root where there is none: init, or restore (which
    // puts a backup in its place); a mistyped root must never start a second, empty shop.
    const bool makes_root = ctx.command == "init" || ctx.command == "restore";
    // These go through the module, which takes any folder that exists as a root (its first
    // request makes the suite's folder there), or write a data file into one.
    const bool writes = ctx.command == "call" || ctx.command == "session" ||
                        ctx.command == "create" ||
                        (ctx.command == "import" && !ctx.args.Has("check")) ||
                        (ctx.command == "catalog" && what == "set");
    const bool needs_no_root = ctx.command == "routines" || ctx.command == "status";
    if (!exists && makes_root) {
      if (!platform::MakeDurableFolders(ctx.root)) {
        return Refused(ctx, "cannot make the data root " + ctx.root.string());
      }
      if (ctx.command != "init") {
        std::fprintf(stderr, "sdoc %s: note: made the new data root %s\n", ctx.command.c_str(),
                     ctx.root.string().c_str());
      }
    } else if (!exists && !needs_no_root) {
      return Refused(ctx, "the data root " + ctx.root.string() +
                              " does not exist; give the folder of the data with --root DIR or "
                              "SDOC_ROOT, or make a new data root there with 'sdoc init --root " +
                              ShellWord(ctx.root.string()) + "'");
    }
    platform::SetEnvironment("SDOC_ROOT", ctx.root.string());
    if (exists && !makes_root && !writes && !needs_no_root && ctx.command != "copy" &&
        !IsDataRoot()) {
      // A command that only reads, in a folder where nothing of the module is: most often
      // not the root meant, and an empty answer would hide that.
      return Refused(ctx, ctx.root.string() +
                              " is not a data root: it holds no _sdoc folder and no data file of "
                              "the routines; give the folder of the data with --root DIR or "
                              "SDOC_ROOT ('sdoc init' makes a new data root)");
    }
    platform::InstallDefaults();
    return command->run(ctx);
  }
  platform::InstallDefaults();
  return command->run(ctx);
}

}  // namespace
}  // namespace sdoc::tool

int main(int argc, char** argv) {
  sdoc::platform::UseBinaryStandardStreams();
  return sdoc::tool::Main(argc, argv);
}
