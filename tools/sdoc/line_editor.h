// Reading the lines of a session: words split as a shell splits them, and on a terminal a
// prompt with line editing and history (no library needed: the terminal's own raw mode).
#ifndef SDOC_TOOLS_SDOC_LINE_EDITOR_H_
#define SDOC_TOOLS_SDOC_LINE_EDITOR_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sdoc::tool {

// The words of `line` as a POSIX shell splits them, without expansions: blanks separate;
// '...' keeps everything literally; "..." keeps everything but \" \\ \$ \` (a backslash there
// escapes only those); a backslash outside quotes keeps the next character; '#' starting a
// word begins a comment. nullopt, with `error` set, for an unclosed quote or a trailing
// backslash.
[[nodiscard]] std::optional<std::vector<std::string>> SplitWords(std::string_view line,
                                                                 std::string& error);

// Line editing on a terminal: left/right (and Ctrl-B/F), Home/End (Ctrl-A/E), Backspace,
// Delete, Ctrl-K/Ctrl-U (cut to end/start), up/down through the history, Ctrl-C drops the
// line, Ctrl-D on an empty line ends. The terminal is put back as it was after every line.
class LineEditor {
 public:
  // `in` and `out` are descriptors of the terminal.
  LineEditor(int in, int out) : in_(in), out_(out) {}
  // The next line; nullopt at the end (Ctrl-D on an empty line, end of input).
  [[nodiscard]] std::optional<std::string> Read(std::string_view prompt);

 private:
  void Redraw(std::string_view prompt, const std::string& line, std::size_t cursor);
  int in_;
  int out_;
  std::vector<std::string> history_;
};

}  // namespace sdoc::tool

#endif  // SDOC_TOOLS_SDOC_LINE_EDITOR_H_
