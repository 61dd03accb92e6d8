#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_editor.h"

namespace sdoc::tool {
namespace {

TEST(SplitWords, AsAShellSplitsThem) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"SDOCA11 get-equal --record K1", {"SDOCA11", "get-equal", "--record", "K1"}},
      {"  a\t b  ", {"a", "b"}},
      {"x --record 'MOD001    Ledger'", {"x", "--record", "MOD001    Ledger"}},
      {R"(x "a \"b\" \\ \$c \n")", {"x", R"(a "b" \ $c \n)"}},
      {R"(a\ b c\'d)", {"a b", "c'd"}},
      {"'' \"\" x", {"", "", "x"}},
      {"a'b'\"c\"d", {"abcd"}},
      {"get # a comment", {"get"}},
      {"a#b", {"a#b"}},
      {"# only a comment", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto words = SplitWords(c.line, error);
    ASSERT_TRUE(words) << c.line << ": " << error;
    EXPECT_EQ(*words, c.words) << c.line;
  }
  for (const char* bad : {"a 'b", "a \"b", "a\\"}) {
    std::string error;
    EXPECT_FALSE(SplitWords(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
}  // namespace sdoc::tool
