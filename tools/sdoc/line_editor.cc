#include "line_editor.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace sdoc::tool {

namespace {

// The terminal in raw mode for as long as this lives.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ok_ = ::tcsetattr(fd_, TCSADRAIN, &raw) == 0;  // keeps keys typed ahead
  }
  ~RawMode() {
    if (ok_) ::tcsetattr(fd_, TCSADRAIN, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  int fd_;
  termios saved_{};
  bool ok_ = false;
};

// One byte; -1 at the end of input or on an error.
int ReadByte(int fd) {
  for (;;) {
    unsigned char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

void Write(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Whether byte `b` starts a UTF-8 character (a continuation byte does not), so that the
// cursor moves by characters.
bool Starts(unsigned char b) { return (b & 0xC0) != 0x80; }

}  // namespace

void LineEditor::Redraw(std::string_view prompt, const std::string& line, std::size_t cursor) {
  std::size_t after = 0;  // characters right of the cursor
  for (std::size_t i = cursor; i < line.size(); ++i) {
    if (Starts(static_cast<unsigned char>(line[i]))) ++after;
  }
  std::string out = "\r";
  out += prompt;
  out += line;
  out += "\x1b[K";
  if (after > 0) out += "\x1b[" + std::to_string(after) + "D";
  Write(out_, out);
}

std::optional<std::string> LineEditor::Read(std::string_view prompt) {
  RawMode raw(in_);
  if (!raw.ok()) {
    // Not a terminal after all: a plain line.
    Write(out_, prompt);
    std::string line;
    for (int c; (c = ReadByte(in_)) >= 0;) {
      if (c == '\n') return line;
      line += static_cast<char>(c);
    }
    if (line.empty()) return std::nullopt;
    return line;
  }
  std::string line;
  std::size_t cursor = 0;
  std::size_t recall = history_.size();  // the history entry shown; size() is the new line
  std::string draft;
  Redraw(prompt, line, cursor);
  auto left = [&] {
    while (cursor > 0) {
      --cursor;
      if (Starts(static_cast<unsigned char>(line[cursor]))) break;
    }
  };
  auto right = [&] {
    while (cursor < line.size()) {
      ++cursor;
      if (cursor == line.size() || Starts(static_cast<unsigned char>(line[cursor]))) break;
    }
  };
  auto show = [&](std::size_t entry) {
    if (recall == history_.size()) draft = line;
    recall = entry;
    line = recall == history_.size() ? draft : history_[recall];
    cursor = line.size();
  };
  for (;;) {
    const int c = ReadByte(in_);
    if (c < 0) {
      Write(out_, "\r\n");
      if (line.empty()) return std::nullopt;
      break;
    }
    if (c == '\r' || c == '\n') {
      Write(out_, "\r\n");
      break;
    }
    if (c == 4) {  // Ctrl-D: the end on an empty line, else delete
      if (line.empty()) {
        Write(out_, "\r\n");
        return std::nullopt;
      }
      if (cursor < line.size()) {
        const std::size_t from = cursor;
        right();
        line.erase(from, cursor - from);
        cursor = from;
      }
    } else if (c == 3) {  // Ctrl-C: drop the line
      Write(out_, "^C\r\n");
      line.clear();
      cursor = 0;
      recall = history_.size();
    } else if (c == 127 || c == 8) {  // Backspace
      if (cursor > 0) {
        const std::size_t to = cursor;
        left();
        line.erase(cursor, to - cursor);
      }
    } else if (c == 1) {
      cursor = 0;
    } else if (c == 5) {
      cursor = line.size();
    } else if (c == 2) {
      left();
    } else if (c == 6) {
      right();
    } else if (c == 11) {
      line.erase(cursor);
    } else if (c == 21) {
      line.erase(0, cursor);
      cursor = 0;
    } else if (c == 16) {
      if (recall > 0) show(recall - 1);
    } else if (c == 14) {
      if (recall < history_.size()) show(recall + 1);
    } else if (c == 27) {  // an escape sequence: arrows, Home, End, Delete
      const int a = ReadByte(in_);
      if (a != '[' && a != 'O') continue;
      int b = ReadByte(in_);
      int tilde_code = 0;
      while (b >= '0' && b <= '9') {
        tilde_code = tilde_code * 10 + (b - '0');
        b = ReadByte(in_);
      }
      if (b == 'A') {
        if (recall > 0) show(recall - 1);
      } else if (b == 'B') {
        if (recall < history_.size()) show(recall + 1);
      } else if (b == 'C') {
        right();
      } else if (b == 'D') {
        left();
      } else if (b == 'H' || (b == '~' && (tilde_code == 1 || tilde_code == 7))) {
        cursor = 0;
      } else if (b == 'F' || (b == '~' && (tilde_code == 4 || tilde_code == 8))) {
        cursor = line.size();
      } else if (b == '~' && tilde_code == 3 && cursor < line.size()) {
        const std::size_t from = cursor;
        right();
        line.erase(from, cursor - from);
        cursor = from;
      }
    } else if (c >= 0x20 || c == '\t') {
      line.insert(cursor, 1, static_cast<char>(c));
      ++cursor;
    }
    Redraw(prompt, line, cursor);
  }
  if (!line.empty() && (history_.empty() || history_.back() != line)) history_.push_back(line);
  return line;
}

}  // namespace sdoc::tool
