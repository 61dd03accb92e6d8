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

// Every byte alone, as the suite's bytes and as text: the same JSON string either way (a byte
// that is not UTF-8 text is its Latin-1 character), parsed back by the rules of JSON to that
// character, with no raw control character, quote, backslash or markup character left.
TEST(Show, JsonWritesEveryByteOneWay) {
  for (int v = 0; v <= 0xFF; ++v) {
    const auto b = static_cast<std::uint8_t>(v);
    const std::string bytes = JsonString(ByteView(&b, 1));
    const std::string text = JsonText(std::string_view(reinterpret_cast<const char*>(&b), 1));
    EXPECT_EQ(bytes, text) << v;
    std::string want;
    char u[8];
    std::snprintf(u, sizeof u, "\\u%04x", v);
    if (v == '"' || v == '\\') {
      want = std::string("\\") + static_cast<char>(v);
    } else if (v < 0x20 || (v >= 0x7F && v <= 0x9F) || v == '<' || v == '>' || v == '&') {
      want = u;
    } else if (v < 0x80) {
      want = std::string(1, static_cast<char>(v));
    } else {
      want = {static_cast<char>(0xC0 | (v >> 6)), static_cast<char>(0x80 | (v & 0x3F))};
    }
    EXPECT_EQ(bytes, "\"" + want + "\"") << v;
  }
}

// Text keeps its well-formed UTF-8; what is not (a lone continuation byte, a sequence cut
// short, an overlong form, a surrogate, past U+10FFFF) is read byte by byte as Latin-1.
TEST(Show, JsonTextKeepsUtf8AndReadsTheRestAsLatin1) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\"\xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\x80", "\"\\u0080\""},
      {"\xc3", "\"\xc3\x83\""},
      {"\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},
      {"\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\\u0080\""},
      {"\xf4\x90\x80\x80", "\"\xc3\xb4\\u0090\\u0080\\u0080\""},
      {"a<b>&\"", "\"a\\u003cb\\u003e\\u0026\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonText(c.in), c.out) << c.in;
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
