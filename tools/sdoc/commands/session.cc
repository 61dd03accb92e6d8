// sdoc session: many requests in one process, so that a routine keeps its open file and its
// current record from one request to the next (a get-equal, then an update or a delete).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "help.h"
#include "line_editor.h"

namespace sdoc::tool {

namespace {

// The next line of a stream without its line end; nullopt at the end.
std::optional<std::string> ReadLine(std::FILE* in) {
  std::string line;
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '\n') return line;
    line += static_cast<char>(c);
  }
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

int RunSession(Context& ctx) {
  int exit_code = kExitOk;
  if (!ExpectPositional(ctx, 0, "no words, only options", exit_code)) return exit_code;
  std::FILE* in = stdin;
  const auto file = ctx.args.Value("file");
  if (file) {
    in = std::fopen(file->c_str(), "r");
    if (in == nullptr) return Refused(ctx, "cannot read '" + *file + "': " + std::strerror(errno));
  }
  struct Closer {
    std::FILE* f;
    ~Closer() {
      if (f != stdin) std::fclose(f);
    }
  } closer{in};
  const bool terminal = !file && ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  LineEditor editor(STDIN_FILENO, STDOUT_FILENO);
  if (terminal) {
    std::printf(
        "sdoc session in %s: one request a line, as after 'sdoc call' (e.g. SDOCA11 get-equal "
        "--record K1),\nthe routines keep their files open from line to line. 'help' for the "
        "options, Ctrl-D or 'quit' to end.\n",
        ctx.root.string().c_str());
    std::fflush(stdout);
  }
  std::vector<OptionDef> options = CallOptions();
  options.push_back({"help", false});
  int worst = kExitOk;
  int last = kExitOk;
  std::uint64_t number = 0;
  for (;;) {
    const std::string prompt = last == kExitOk ? "sdoc> " : "[" + std::to_string(last) + "] sdoc> ";
    const std::optional<std::string> line = terminal ? editor.Read(prompt) : ReadLine(in);
    if (!line) break;
    ++number;
    Context one;
    // Its messages are the session's, with the line they came from.
    one.command = "session";
    one.root = ctx.root;
    one.json = ctx.json;
    one.line = (file ? *file + ":" : std::string("line ")) + std::to_string(number);
    one.line_number = number;
    auto refuse = [&](const std::string& message) { return UsageError(one, message); };
    std::string error;
    std::optional<std::vector<std::string>> words = SplitWords(*line, error);
    if (!words) {
      last = refuse(error);
      worst = std::max(worst, last);
      continue;
    }
    if (words->empty()) continue;
    if (words->front() == "quit" || words->front() == "exit") break;
    if (words->front() == "help") {
      const std::string_view text = HelpText("call");
      std::printf("usage: [call] %s\n\n%.*s\n", std::string(UsageLine("call")).substr(10).c_str(),
                  static_cast<int>(text.size()), text.data());
      continue;
    }
    if (words->front() == "call") words->erase(words->begin());
    ParseResult parsed = ParseArgs(*words, options);
    if (!parsed.ok) {
      last = refuse(parsed.error);
      worst = std::max(worst, last);
      continue;
    }
    one.args = std::move(parsed.args);
    one.json = ctx.json || one.args.Has("json");
    last = RunCall(one);
    std::fflush(stdout);
    std::fflush(stderr);
    worst = std::max(worst, last);
  }
  // Every routine's file closes as the process ends (the record manager's exit handler).
  return worst;
}

}  // namespace sdoc::tool
