#include "show.h"

#include <gtest/gtest.h>

#include "line_editor.h"

namespace sdoc::tool {
namespace {

std::vector<std::uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Show, QuotedCountsTrailingSpacesAndEscapesTheRest) {
  EXPECT_EQ(Quoted(B("MOD001    ")), "\"MOD001\" + 4 spaces");
  EXPECT_EQ(Quoted(B("   ")), "3 spaces");
  EXPECT_EQ(Quoted(B("")), "\"\"");
  EXPECT_EQ(Quoted(B(std::string("a\0\r\"\\b", 6))), "\"a\\x00\\x0d\\\"\\\\b\"");
  EXPECT_EQ(Quoted(B("\xe9t\xe9")), "\"\xc3\xa9t\xc3\xa9\"");  // Latin-1 shown as UTF-8
  EXPECT_EQ(Cell(B("a\x1a  ")), "a\\x1a");
  EXPECT_EQ(Cell(B("\\QORN\\X.DAT")), "\\QORN\\X.DAT");
}

TEST(Show, HexBothWays) {
  EXPECT_EQ(Hex(B(std::string("\x00\x1a\xff", 3))), "001aff");
  EXPECT_EQ(ParseHex("00 1A ff"), B(std::string("\x00\x1a\xff", 3)));
  EXPECT_EQ(ParseHex("0"), std::nullopt);
  EXPECT_EQ(ParseHex("0g"), std::nullopt);
  EXPECT_EQ(ParseHex("0 0"), std::nullopt);  // a space inside a byte
}

TEST(Show, TypedTextBecomesLatin1) {
  EXPECT_EQ(TypedText("caf\xc3\xa9"), B("caf\xe9"));
  EXPECT_EQ(TypedText("caf\xe9"), B("caf\xe9"));       // not UTF-8: taken as it is
  EXPECT_EQ(TypedText("\xe2\x82\xac"), std::nullopt);  // the euro sign has no Latin-1 byte
  EXPECT_EQ(TypedText(""), B(""));
}

TEST(Show, ShellWordComesBackAsOneWord) {
  EXPECT_EQ(ShellWord("/srv/shop-1"), "/srv/shop-1");
#ifdef _WIN32
  EXPECT_EQ(ShellWord("C:\\data\\shop"), "C:\\data\\shop");
  EXPECT_EQ(ShellWord("C:\\a b"), "\"C:\\a b\"");
#else
  EXPECT_EQ(ShellWord("/tmp/a b"), "'/tmp/a b'");
  // A POSIX shell's words, as the session splits them.
  for (const std::string_view word :
       {"/tmp/a b", "host=db1 dbname=shop options='-csearch_path=s1'", "it's", "''", "", "a\\b",
        "$HOME", "x;y", "postgresql://app@db1/shop?options=-csearch_path%3Dshop"}) {
    std::string error;
    const auto words = SplitWords(ShellWord(word), error);
    ASSERT_TRUE(words.has_value()) << word << ": " << error;
    ASSERT_EQ(words->size(), 1u) << word;
    EXPECT_EQ(words->front(), word);
  }
#endif
}

TEST(Show, JsonKeepsEveryByte) {
  EXPECT_EQ(JsonString(B(std::string("a\"\\\x00\x1a\xe9", 6))),
            "\"a\\\"\\\\\\u0000\\u001a\xc3\xa9\"");
  EXPECT_EQ(JsonText("caf\xc3\xa9\n"), "\"caf\xc3\xa9\\u000a\"");
}

TEST(Show, TableAlignsColumnsAndWritesJson) {
  Table t({{"n", true}, {"name", false}});
  t.AddRow({Table::Num(1), Table::Str("caf\xc3\xa9")});
  t.AddRow({Table::Num(10), Table::Raw(B("x\x01"))});
  EXPECT_EQ(t.Render(),
            " n  name\n"
            "--  -----\n"
            " 1  caf\xc3\xa9\n"
            "10  x\\x01\n");
  EXPECT_EQ(
      t.Json(),
      "[\n  {\"n\": 1, \"name\": \"caf\xc3\xa9\"},\n  {\"n\": 10, \"name\": \"x\\u0001\"}\n]\n");
  EXPECT_EQ(Table({{"a", false}}).Json(), "[]\n");
}

}  // namespace
}  // namespace sdoc::tool
