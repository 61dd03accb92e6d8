// sdoc audit: the audit trail that the module's routines write, one record per request.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "commands.h"
#include "show.h"
#include "suite_bridge.h"

namespace sdoc::tool {

namespace {

// Offsets of the audit record's fields.
constexpr std::size_t kBeginDate = 26, kBeginTime = 34, kEndDate = 42, kEndTime = 50;
constexpr std::size_t kIdentification = 262, kIdentificationWidth = 20;
constexpr std::size_t kInserts = 303, kUpdates = 310, kDeletes = 317, kCountWidth = 7;

using Record = std::array<std::uint8_t, 325>;

std::string_view Text(const Record& r, std::size_t at, std::size_t width) {
  return {reinterpret_cast<const char*>(r.data() + at), width};
}

// "2026-12-22 18:13:14.05" from 8 date digits and 8 time digits.
std::string Moment(const Record& r, std::size_t date, std::size_t time) {
  const std::string_view d = Text(r, date, 8), t = Text(r, time, 8);
  if (!std::all_of(d.begin(), d.end(), ::isdigit) || !std::all_of(t.begin(), t.end(), ::isdigit)) {
    return Cell(std::span<const std::uint8_t>(r).subspan(date, 8)) + " " +
           Cell(std::span<const std::uint8_t>(r).subspan(time, 8));
  }
  return std::string(d.substr(0, 4)) + "-" + std::string(d.substr(4, 2)) + "-" +
         std::string(d.substr(6, 2)) + " " + std::string(t.substr(0, 2)) + ":" +
         std::string(t.substr(2, 2)) + ":" + std::string(t.substr(4, 2)) + "." +
         std::string(t.substr(6, 2));
}

Table::Value Count(const Record& r, std::size_t at) {
  const std::string_view t = Text(r, at, kCountWidth);
  if (std::all_of(t.begin(), t.end(), ::isdigit)) return Table::Num(std::stoll(std::string(t)));
  return Table::Raw(std::span<const std::uint8_t>(r).subspan(at, kCountWidth));
}

std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// The 16 digits "YYYYMMDDHHMMSShh" that a --since or --until value stands for; "" when it is
// not a time.
std::string SinceKey(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else if (c != '-' && c != ':' && c != ' ' && c != 'T' && c != '.') {
      return {};
    }
  }
  // A date, optionally with hours and minutes, seconds, hundredths.
  if (digits.size() != 8 && digits.size() != 12 && digits.size() != 14 && digits.size() != 16) {
    return {};
  }
  digits.resize(16, '0');
  // A real moment: 2026-13-45 or 25:61 would compare as text and select nonsense.
  const auto num = [&](std::size_t at, std::size_t n) { return std::stoi(digits.substr(at, n)); };
  const int year = num(0, 4), month = num(4, 2), day = num(6, 2);
  constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return {};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return {};
  if (num(8, 2) > 23 || num(10, 2) > 59 || num(12, 2) > 59) return {};
  return digits;
}

}  // namespace

Table AuditTable(const AuditRead& read, std::string_view routine, std::string_view since,
                 std::string_view until) {
  Table table({{"seq", true},
               {"begin", false},
               {"end", false},
               {"routine", false},
               {"inserts", true},
               {"updates", true},
               {"deletes", true},
               {"record", false, true}});
  for (const AuditEntry& e : read.entries) {
    const Record& r = e.record;
    const std::span<const std::uint8_t> id =
        std::span<const std::uint8_t>(r).subspan(kIdentification, kIdentificationWidth);
    if (!routine.empty() && Upper(Cell(id)) != Upper(routine)) continue;
    const std::string begin = std::string(Text(r, kBeginDate, 8)) + std::string(Text(r, kBeginTime, 8));
    if (!since.empty() && begin < since) continue;
    if (!until.empty() && begin >= until) continue;
    table.AddRow({Table::Num(static_cast<std::int64_t>(e.sequence)),
                  Table::Str(Moment(r, kBeginDate, kBeginTime)),
                  Table::Str(Moment(r, kEndDate, kEndTime)), Table::Raw(id), Count(r, kInserts),
                  Count(r, kUpdates), Count(r, kDeletes), Table::Raw(r)});
  }
  return table;
}

int RunAudit(Context& ctx) {
  int exit_code = kExitOk;
  if (!ExpectPositional(ctx, 0, "no words, only options", exit_code)) return exit_code;
  std::string since;
  if (const auto v = ctx.args.Value("since")) {
    since = SinceKey(*v);
    if (since.empty()) {
      return UsageError(ctx,
                        "--since wants a date and time such as 2026-12-22 or "
                        "'2026-12-22 18:30' or 2026-12-22T18:30:05, got '" +
                            *v + "'");
    }
  }
  std::string until;
  if (const auto v = ctx.args.Value("until")) {
    until = SinceKey(*v);
    if (until.empty()) {
      return UsageError(ctx,
                        "--until wants a date and time such as 2026-12-23 or "
                        "'2026-12-22 18:30' or 2026-12-22T18:30:05, got '" +
                            *v + "'");
    }
    if (!since.empty() && until <= since) {
      return UsageError(ctx, "--until " + *v + " is not after --since; the span would be empty");
    }
  }
  const std::string routine = ctx.args.Value("routine").value_or("");
  // A name that no routine writes would only ever show an empty table.
  if (!routine.empty() && Upper(routine) != "SDOCR01" &&
      access::FindMember(Upper(routine)) == nullptr) {
    return UsageError(ctx,
                      "--routine wants a routine of the module (SDOCA01..SDOCA23 or SDOCR01), "
                      "got '" +
                          routine + "'");
  }
  const AuditRead read = ReadAuditTrail();
  if (!read.ok) {
    return Refused(ctx, "cannot read the audit trail " + AuditFile().string() + ": " + read.error);
  }
  const Table table = AuditTable(read, routine, since, until);
  if (ctx.json) {
    std::fputs(table.Json().c_str(), stdout);
  } else if (read.entries.empty()) {
    std::printf("no audit records yet in %s\n", AuditFile().string().c_str());
  } else {
    std::fputs(table.Render().c_str(), stdout);
    std::printf("%zu of %zu audit records in %s", table.size(), read.entries.size(),
                Shown(AuditFile(), ctx).c_str());
    std::printf("%s\n", table.size() < read.entries.size() ? " (filtered)" : "");
  }
  if (!read.skipped.empty()) {
    std::fprintf(stderr, "sdoc audit: note: passed over %s in %s\n", read.skipped.c_str(),
                 AuditFile().string().c_str());
  }
  return kExitOk;
}

}  // namespace sdoc::tool
