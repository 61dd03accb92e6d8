// The session's lines on Windows: the console's own line editing (its cooked mode keeps
// Backspace, the arrows and F7's history), read as the console gives them.
#include <io.h>

#include <string>

#include "line_editor.h"

namespace sdoc::tool {

void LineEditor::Redraw(std::string_view prompt, const std::string& line, std::size_t) {
  const std::string text = "\r" + std::string(prompt) + line;
  (void)_write(out_, text.data(), static_cast<unsigned>(text.size()));
}

std::optional<std::string> LineEditor::Read(std::string_view prompt) {
  (void)_write(out_, prompt.data(), static_cast<unsigned>(prompt.size()));
  std::string line;
  char c = 0;
  bool any = false;
  while (_read(in_, &c, 1) == 1) {
    any = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      history_.push_back(line);
      return line;
    }
    if (c == '\x1a' && line.empty()) return std::nullopt;  // Ctrl-Z: the end, as Ctrl-D
    line += c;
  }
  if (!any || line.empty()) return std::nullopt;
  return line;
}

}  // namespace sdoc::tool
