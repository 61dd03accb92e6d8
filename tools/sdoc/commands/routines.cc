// sdoc routines: the module's file-access routines, where their files lie and how wide their
// arguments are.
#include <cstdio>

#include "commands.h"

namespace sdoc::tool {

// Turns access::Members() into one table, a row for each member, and prints it as JSON or as text
// with a legend. The loop looks up no catalogue entry, so a catalogued routine's path, record
// length and page size only point to its entry.
int RunRoutines(Context& ctx) {
  int exit_code = kExitOk;
  if (!ExpectPositional(ctx, 0, "no words, only options", exit_code)) return exit_code;
  // The cells given to AddRow must keep this order; true marks the columns that hold numbers.
  Table table({{"routine", false},
               {"arguments", true},
               {"path", false},
               {"record length", true},
               {"page size", true},
               {"record", true},
               {"key 0", true},
               {"key 1", true},
               {"key 2", true}});
  for (const access::Member& m : access::Members()) {
    // Any form but kSix and kSeven counts as 8 arguments, so a new form needs its own case here.
    const int arguments = m.form == Form::kSix ? 6 : m.form == Form::kSeven ? 7 : 8;
    const bool catalogued = m.kind != access::Kind::kStandard;
    const Table::Value kFromEntry{"entry", "null"};  // the catalogue entry gives it
    // A width of 0 becomes "-" in the text and null in the JSON, not a number.
    auto width = [](std::size_t w) {
      return w == 0 ? Table::Value{"-", "null"} : Table::Num(static_cast<std::int64_t>(w));
    };
    table.AddRow({Table::Str(m.name), Table::Num(arguments),
                  Table::Str(catalogued ? "(catalogue entry " + std::string(m.name) + ")"
                                        : std::string(m.path)),
                  catalogued ? kFromEntry : Table::Num(m.record_length),
                  catalogued ? kFromEntry : Table::Num(m.page_size),
                  Table::Num(static_cast<std::int64_t>(m.record_width)), width(m.key0_width),
                  width(m.key1_width), width(m.key2_width)});
  }
  // Returns before the legend, which would spoil the JSON on stdout.
  if (ctx.json) {
    std::fputs(table.Json().c_str(), stdout);
    return kExitOk;
  }
  std::fputs(table.Render().c_str(), stdout);
  std::printf(
      "record, key 1 and key 2 are the widths of the caller's buffers; key 0 is the part of the\n"
      "record that serves as key buffer when the key number is neither 1 nor (with 8 arguments) "
      "2.\n");
  return kExitOk;
}

}  // namespace sdoc::tool
