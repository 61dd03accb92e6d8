// How the tool shows bytes and tables: text where a buffer is printable, hex where it is not,
// tables for people and JSON for programs.
#ifndef SDOC_TOOLS_SDOC_SHOW_H_
#define SDOC_TOOLS_SDOC_SHOW_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sdoc::tool {

using ByteView = std::span<const std::uint8_t>;

[[nodiscard]] inline ByteView AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Printable: ASCII 0x20..0x7E and Latin-1 letters 0xA0..0xFF.
[[nodiscard]] bool IsPrintable(std::uint8_t b);

// A buffer in quotes, its trailing spaces counted rather than shown ("MOD001" + 4 spaces);
// a byte that is not printable appears as \xNN, a backslash or quote with a backslash.
// Latin-1 bytes are shown as UTF-8.
[[nodiscard]] std::string Quoted(ByteView bytes);
// Like Quoted, without quotes and with trailing spaces dropped, and with backslashes left as
// they are (the suite's paths are full of them): for table cells.
[[nodiscard]] std::string Cell(ByteView bytes);
// Lowercase hex, two digits a byte.
[[nodiscard]] std::string Hex(ByteView bytes);
// Reads hex digits (spaces allowed between bytes); nullopt for an odd count or a non-hex digit.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text);

// A word to show inside a command for the user to run again: as it is when the shell would
// take it so, else in single quotes (a quote inside as '\''; on Windows in double quotes), so
// that a root with spaces or a connection string comes back as one word.
[[nodiscard]] std::string ShellWord(std::string_view word);

// Text typed by a person, as the suite's bytes: UTF-8 text becomes Latin-1 (the way Quoted shows
// it back); bytes that are not UTF-8 are taken as they are. nullopt when a character has no
// Latin-1 byte.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> TypedText(std::string_view text);

// The JSON strings of the tool and of the console, one writer for both. A quote and a backslash
// get a backslash; control characters (U+0000..U+001F, U+007F..U+009F) and '<', '>', '&' are
// \u00XX (a string shown in a page never ends a script or starts markup there); everything
// else is UTF-8.
// Bytes of the suite: every byte one character of Latin-1, so that no byte is lost.
[[nodiscard]] std::string JsonString(ByteView bytes);
// Text: read as UTF-8, each well-formed sequence standing as it is and each byte that is not
// part of one taken as its Latin-1 character, as JsonString takes it.
[[nodiscard]] std::string JsonText(std::string_view text);

// A column's name as a JSON key: lower case, words joined by '_' ("record length" ->
// "record_length", "key 0" -> "key_0"). Every key the tool writes is spelled so.
[[nodiscard]] std::string JsonKey(std::string_view name);

// A table printed with aligned columns, or as a JSON array of objects keyed by column name.
class Table {
 public:
  struct Column {
    Column(std::string column_name, bool is_numeric = false, bool only_in_json = false,
           std::string key_in_json = "")
        : name(std::move(column_name)),
          numeric(is_numeric),
          json_only(only_in_json),
          json_name(std::move(key_in_json)) {}
    std::string name;
    bool numeric;           // right-aligned in text
    bool json_only;         // left out of the text table (e.g. a record's hex)
    std::string json_name;  // the key in JSON when it is not JsonKey(name)
  };
  // One cell: what a person reads, and the JSON value a program reads.
  struct Value {
    std::string text;
    std::string json;
  };
  [[nodiscard]] static Value Str(std::string_view text) {
    return {std::string(text), JsonText(text)};
  }
  [[nodiscard]] static Value Num(std::int64_t n) { return {std::to_string(n), std::to_string(n)}; }
  // Bytes shown as a cell, kept whole in JSON.
  [[nodiscard]] static Value Raw(ByteView bytes) { return {Cell(bytes), JsonString(bytes)}; }
  [[nodiscard]] static Value HexOf(ByteView bytes) { return {Hex(bytes), JsonText(Hex(bytes))}; }

  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}
  void AddRow(std::vector<Value> cells) { rows_.push_back(std::move(cells)); }
  [[nodiscard]] std::size_t size() const { return rows_.size(); }
  [[nodiscard]] std::string Render() const;
  [[nodiscard]] std::string Json() const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<Value>> rows_;
};

// A table written as it is read, so that memory does not grow with the rows: the columns'
// widths come from the first rows (held back until there are kWidthRows of them, or the
// end); a later, wider cell pushes its line out. JSON comes as one object a line.
class TableStream {
 public:
  static constexpr std::size_t kWidthRows = 1000;
  TableStream(std::FILE* out, std::vector<Table::Column> columns, bool json);
  void Row(std::vector<Table::Value> cells);
  // Writes what is held back and ends the JSON array; call once, after the last row.
  void End();
  [[nodiscard]] std::size_t size() const { return rows_; }

 private:
  void Flush();
  void Write(const std::vector<Table::Value>& cells);
  std::string Line(const std::vector<std::string>& texts) const;
  std::FILE* out_;
  std::vector<Table::Column> columns_;
  std::vector<std::size_t> widths_;
  bool json_;
  std::vector<std::vector<Table::Value>> held_;
  bool started_ = false;
  std::size_t rows_ = 0;
  std::size_t written_ = 0;
  bool ended_ = false;
};

}  // namespace sdoc::tool

#endif  // SDOC_TOOLS_SDOC_SHOW_H_
