#include "line_editor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace sdoc::tool {
namespace {

// The editor on a real terminal (a pseudo-terminal pair): keys typed into the master come
// out as lines.
class LineEditorOnATerminal : public testing::Test {
 protected:
  void SetUp() override {
    // A read that never ends would otherwise hold the whole test run: it ends this one.
    alarm(30);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    // Keys typed before the editor reads them are not cooked by the terminal meanwhile.
    termios raw{};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
    // What the editor echoes is read away, so that the terminal never fills up.
    drain_ = std::thread([this] {
      char buf[256];
      while (read(master_, buf, sizeof buf) > 0) {
      }
    });
  }
  void TearDown() override {
    close(slave_);  // the drain's read ends
    if (drain_.joinable()) drain_.join();
    close(master_);
    alarm(0);
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  int master_ = -1;
  int slave_ = -1;
  std::thread drain_;
};

TEST_F(LineEditorOnATerminal, EditsTheLineAndRecallsTheHistory) {
  LineEditor editor(slave_, slave_);
  // Typing, a backspace, the cursor moved left to insert, Home and End.
  Type("SDOCA11 get-firsx\x7ft\x1b[D\x1b[D\x1b[DX\x1b[C\x1b[C\x1b[C!\x01#\x05?\r");
  EXPECT_EQ(editor.Read("> "), "#SDOCA11 get-fiXrst!?");
  Type("second\r");
  EXPECT_EQ(editor.Read("> "), "second");
  // Up twice brings the first line back, down once the second; Ctrl-U cuts to the start.
  Type("\x1b[A\x1b[A\x1b[B\r");
  EXPECT_EQ(editor.Read("> "), "second");
  Type("drop this\x15kept\r");
  EXPECT_EQ(editor.Read("> "), "kept");
  // Ctrl-C drops the line under way; Ctrl-D on an empty line ends.
  Type(
      "lost\x03"
      "after\r");
  EXPECT_EQ(editor.Read("> "), "after");
  Type("\x04");
  EXPECT_EQ(editor.Read("> "), std::nullopt);
}

}  // namespace
}  // namespace sdoc::tool
