// What the console shows, built from the audit trail and the error log as JSON and as the
// Prometheus text format. Nothing here knows HTTP; serve.cc answers the requests with it.
//
// The audit record tells the routine (blank for a get next), the insert, update and delete
// counts, the begin and end moments and the caller's fields; it holds no status. A request's
// outcome is therefore read from the error log: a routine reports through FERRMSG every status
// but 0, 3, 4, 5, 9 and 84, during the request, so a report of the same routine between the
// record's begin and end moments gives the request's status; a request without one ended
// with one of those. A get next's record names no routine, so no report can be paired with
// it: its outcome is "not recorded", never ok, and the error log alone counts its failures.
#ifndef SDOC_TOOLS_SDOC_CONSOLE_CONSOLE_MODEL_H_
#define SDOC_TOOLS_SDOC_CONSOLE_CONSOLE_MODEL_H_

#include <cstdint>
#include <array>
#include <map>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/trail_index.h"
#include "show.h"

namespace sdoc::console {

// JSON strings: the tool's one writer (show.h), markup characters escaped.
using tool::JsonText;
// Bytes as text: printable ASCII as it is, any other byte as \xNN; trailing spaces dropped.
[[nodiscard]] std::string Printable(const std::uint8_t* bytes, std::size_t n);
// "2026-12-22 18:30:05.12" of a moment; "" for 0.
[[nodiscard]] std::string MomentText(TimeKey key);
// A moment from a query's text: 16 digits, or "2026-12-22T18:30[:05]" as a date-time field
// sends it (separators -, :, T, space, . allowed); nullopt when it is none.
[[nodiscard]] std::optional<TimeKey> ParseMoment(std::string_view text);
// Seconds since 0000-03-01 of a moment (its hundredths dropped), to count spans and buckets.
[[nodiscard]] std::int64_t SecondsOf(TimeKey key);
[[nodiscard]] TimeKey KeyOfSeconds(std::int64_t seconds);

// The outcome classes the charts stack by.
inline constexpr std::string_view kOutcomeOk = "ok";          // none reported
inline constexpr std::string_view kOutcomeLocked = "in use";  // 85 reported
inline constexpr std::string_view kOutcomeError = "error";    // any other status reported
// A get next: its record names no routine, so no report can be paired with it; its failures
// are counted by the error log alone.
inline constexpr std::string_view kOutcomeUnknown = "not recorded";

// One report of the error log.
struct ErrorLine {
  TimeKey at = 0;
  std::string routine;  // "SDOCA01"; empty when the line is no routine's report
  int operation = -1;
  int status = -1;
  std::string text;  // the whole line, as Printable shows it
};

// The error log in memory, read again from where it was when it grows.
class ErrorLog {
 public:
  // Takes the log's lines (oldest first) as they stand now.
  void Set(const std::vector<std::string>& lines);
  [[nodiscard]] const std::vector<ErrorLine>& lines() const { return lines_; }
  // The status that `routine` reported between `begin` and `end`; nullopt for none.
  [[nodiscard]] std::optional<int> StatusOf(std::string_view routine, TimeKey begin,
                                            TimeKey end) const;

 private:
  std::vector<ErrorLine> lines_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_routine_;  // sorted by time
};

// One audit record as the console shows it.
struct RecordView {
  std::uint64_t sequence = 0;
  TimeKey begin = 0, end = 0;
  std::string routine;    // "SDOCA01", "SDOCR01"; "" when blank (a get next)
  std::string operation;  // insert, update, delete, get next, other
  std::string user;       // the record's bytes 0..17 (from the caller's common area)
  std::string terminal;   // bytes 18..25
  std::optional<int> status;  // a reported status
  std::string outcome;
};
// `fields`: with the user and terminal fields (left empty without, which costs less).
[[nodiscard]] RecordView ViewOf(std::uint64_t sequence, const std::uint8_t* record,
                                const ErrorLog& errors, bool fields = true);
[[nodiscard]] std::string RecordJson(const RecordView& v);

// What a request may narrow the records to; empty fields take everything. The routine,
// operation and outcome match exactly ("get next" names the blank routine too), user and
// terminal when they contain the text.
struct Filter {
  std::string routine, operation, outcome, user, terminal;
  [[nodiscard]] bool Matches(const RecordView& v) const;
  // Whether it looks at the user and terminal fields.
  [[nodiscard]] bool NeedsFields() const { return !user.empty() || !terminal.empty(); }
};

struct Span {
  TimeKey from = 0, to = 0;
};
// The span a query names, else the last day up to the latest record (`latest`, or now).
[[nodiscard]] Span SpanOf(std::string_view from, std::string_view to, TimeKey latest);

// The activity page's data: counts per bucket (a second for spans up to an hour, a minute up
// to three days, else an hour), stacked by routine and by outcome.
[[nodiscard]] bool ActivityJson(const TrailSource& trail, const ErrorLog& errors, Span span,
                                const Filter& filter, std::string& out, std::string& error);
// The records of a span that pass the filter (within the activity's bucket `bucket` of the
// span, when given): `limit` of them from the `offset`th on, and how many there are.
[[nodiscard]] bool RecordsJson(const TrailSource& trail, const ErrorLog& errors, Span span,
                               const Filter& filter, std::optional<std::size_t> bucket,
                               std::size_t offset, std::size_t limit, std::string& out,
                               std::string& error);
// The error log's reports over the span, counted on the activity's buckets, and the lines
// (the last `limit`).
[[nodiscard]] std::string ErrorsJson(const ErrorLog& errors, Span span, std::size_t limit);

// Totals of the whole trail, kept up as it grows (TrailIndex::Refresh's `fresh`).
struct Totals {
  static constexpr std::size_t kOperations = 5, kOutcomes = 4;
  // routine label -> requests by operation (insert, update, delete, get next, other) and
  // outcome (ok, in use, error, not recorded): one lookup a record, however many records.
  std::unordered_map<std::string, std::array<std::uint64_t, kOperations * kOutcomes>> requests;
  // routine -> the latest begin of its requests, whatever they asked and however they ended
  // (an audit record tells what was asked, not what was done).
  std::map<std::string, TimeKey> last_request;
  void Add(const RecordView& v);
};

// A data file for the files page and the metrics.
struct FileView {
  std::string routine;  // "SDOCA01", "catalogue", "-"
  std::string path;     // the suite's path, or the file below the root
  std::string file;     // where it lies, as shown
  std::int64_t records = -1;  // -1: could not be counted (state says why)
  std::int64_t bytes = -1;    // with the WAL beside it; -1 on a server root
  std::string state;          // "" when read, else why not
  struct Holder {
    std::int64_t pid = 0;
    std::string program, since, mode;
    std::uint64_t records = 0;
  };
  std::vector<Holder> holders;
  bool holders_known = false;
};
[[nodiscard]] std::string FilesJson(const std::vector<FileView>& files, const Totals& totals);

// The metrics in the Prometheus text format (version 0.0.4).
[[nodiscard]] std::string MetricsText(const Totals& totals, const ErrorLog& errors,
                                      const TrailSource& trail,
                                      const std::vector<FileView>& files);

}  // namespace sdoc::console

#endif  // SDOC_TOOLS_SDOC_CONSOLE_CONSOLE_MODEL_H_
