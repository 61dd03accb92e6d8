// sdoc status [N...]: what the record manager's statuses mean, read from its one table, as one
// asks errno(3) of a number found in a log.
#include <cstdio>
#include <string>
#include <string_view>

#include "commands.h"
#include "platform/recman/status.h"

namespace sdoc::tool {

namespace {

constexpr std::size_t kWidth = 92;
constexpr std::string_view kIndent = "    ";

// `text` after `lead`, wrapped at kWidth; the lines after the first indented.
void PrintWrapped(std::string_view lead, std::string_view text) {
  std::string line(lead);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    if (line.size() > kIndent.size() && line.size() + 1 + word.size() > kWidth &&
        line.back() != ' ') {
      std::printf("%s\n", line.c_str());
      line = std::string(kIndent);
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
    line += word;
    at = end + 1;
  }
  std::printf("%s\n", line.c_str());
}

void PrintStatus(const recman::status::Described& d) {
  std::printf("%-3d %.*s\n", d.number, static_cast<int>(d.name.size()), d.name.data());
  PrintWrapped(kIndent, d.meaning);
  if (!d.advice.empty()) PrintWrapped(std::string(kIndent) + "What to do:", d.advice);
}

}  // namespace

int RunStatus(Context& ctx) {
  std::vector<const recman::status::Described*> shown;
  std::vector<std::string> unknown;
  if (ctx.args.positional.empty()) {
    for (const recman::status::Described& d : recman::status::kTable) shown.push_back(&d);
  }
  for (const std::string& word : ctx.args.positional) {
    // As a log or a status field shows it: "39" or "0000039".
    const auto n = ParseInteger(word, 0, 9999999);
    if (!n) return UsageError(ctx, "'" + word + "' is not a status number (0..9999999)");
    const recman::status::Described* d = recman::status::Describe(static_cast<int>(*n));
    if (d == nullptr) {
      unknown.push_back(std::to_string(*n));
    } else {
      shown.push_back(d);
    }
  }
  if (ctx.json) {
    Table table({{"status", true}, {"name"}, {"meaning"}, {"advice"}});
    for (const auto* d : shown) {
      table.AddRow({Table::Num(d->number), Table::Str(d->name), Table::Str(d->meaning),
                    Table::Str(d->advice)});
    }
    std::fputs(table.Json().c_str(), stdout);
  } else {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (i != 0) std::printf("\n");
      PrintStatus(*shown[i]);
    }
  }
  std::fflush(stdout);
  for (const std::string& n : unknown) {
    // Refused() would name the data root, which this command does not read.
    std::fprintf(stderr,
                 "%s: %s is not a status that the record manager answers ('sdoc status' lists "
                 "them)\n",
                 Speaker(ctx).c_str(), n.c_str());
  }
  return unknown.empty() ? kExitOk : kExitRefused;
}

}  // namespace sdoc::tool
