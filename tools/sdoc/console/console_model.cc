#include "console/console_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <tuple>

#include "platform/recman/status.h"
#include "platform/suite/error_log.h"

namespace sdoc::console {

namespace {

constexpr std::size_t kRoutineAt = 262, kRoutineWidth = 20;
constexpr std::size_t kUserAt = 0, kUserWidth = 18, kTerminalAt = 18, kTerminalWidth = 8;
constexpr std::size_t kInsertsAt = 303, kUpdatesAt = 310, kDeletesAt = 317;

bool IsOne(const std::uint8_t* count) { return std::memcmp(count, "0000001", 7) == 0; }

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Days since 0000-03-01 of a civil date (H. Hinnant's algorithm), and back.
std::int64_t DaysOf(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe);
}
void CivilOf(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

TimeKey NowKey() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char digits[64];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return KeyOfDigits(reinterpret_cast<const std::uint8_t*>(digits));
}

std::int64_t BucketSeconds(Span span) {
  const std::int64_t length = SecondsOf(span.to) - SecondsOf(span.from);
  if (length <= 3600) return 1;
  if (length <= 3 * 86400) return 60;
  if (length <= 400 * 86400) return 3600;
  // Days, as many to a bucket as keep the buckets to 10,000 however long the span asked.
  constexpr std::int64_t kMaxBuckets = 10000;
  return 86400 * std::max<std::int64_t>(1, (length / 86400 + kMaxBuckets - 1) / kMaxBuckets);
}

// The buckets of a span: where each begins, and which one a moment falls in.
struct Buckets {
  std::int64_t first = 0, width = 1;
  std::size_t count = 0;
  explicit Buckets(Span span) : first(SecondsOf(span.from)), width(BucketSeconds(span)) {
    first -= first % width;
    count = static_cast<std::size_t>((SecondsOf(span.to) - first) / width + 1);
  }
  [[nodiscard]] std::size_t Of(TimeKey key) const {
    const std::int64_t at = (SecondsOf(key) - first) / width;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(at, 0, static_cast<std::int64_t>(count) - 1));
  }
  [[nodiscard]] std::string Json() const {
    std::string out = "\"bucket_seconds\": " + std::to_string(width) + ", \"starts\": [";
    for (std::size_t i = 0; i < count; ++i) {
      out += (i == 0 ? "\"" : ", \"") +
             std::to_string(KeyOfSeconds(first + static_cast<std::int64_t>(i) * width)) + "\"";
    }
    return out + "]";
  }
};

std::string Series(const std::map<std::string, std::vector<std::uint32_t>>& series) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, counts] : series) {
    out += (first ? "" : ", ") + JsonText(name) + ": [";
    first = false;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      out += (i == 0 ? "" : ",") + std::to_string(counts[i]);
    }
    out += "]";
  }
  return out + "}";
}

std::string RoutineLabel(const RecordView& v) {
  return v.routine.empty() ? std::string("(get next)") : v.routine;
}

std::string Label(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace


std::string Printable(const std::uint8_t* bytes, std::size_t n) {
  return platform::LogText(ConstBytes(bytes, n));  // as the error log writes a field
}

std::string MomentText(TimeKey key) {
  if (key == 0) return {};
  char d[32];
  std::snprintf(d, sizeof d, "%016llu", static_cast<unsigned long long>(key));
  std::string s(d);
  return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(8, 2) +
         ":" + s.substr(10, 2) + ":" + s.substr(12, 2) + "." + s.substr(14, 2);
}

std::optional<TimeKey> ParseMoment(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c != '-' && c != ':' && c != 'T' && c != ' ' && c != '.') {
      return std::nullopt;
    }
  }
  if (digits.size() != 8 && digits.size() != 12 && digits.size() != 14 && digits.size() != 16) {
    return std::nullopt;
  }
  digits.resize(16, '0');
  const auto num = [&](std::size_t at, std::size_t n) { return std::stoi(digits.substr(at, n)); };
  if (num(4, 2) < 1 || num(4, 2) > 12 || num(6, 2) < 1 || num(6, 2) > 31 || num(8, 2) > 23 ||
      num(10, 2) > 59 || num(12, 2) > 59) {
    return std::nullopt;
  }
  return KeyOfDigits(reinterpret_cast<const std::uint8_t*>(digits.data()));
}

std::int64_t SecondsOf(TimeKey key) {
  const std::uint64_t s = key / 100;
  const auto second = static_cast<std::int64_t>(s % 100), minute = static_cast<std::int64_t>(s / 100 % 100),
             hour = static_cast<std::int64_t>(s / 10000 % 100);
  const auto day = static_cast<unsigned>(s / 1000000 % 100),
             month = static_cast<unsigned>(s / 100000000 % 100);
  const auto year = static_cast<std::int64_t>(s / 10000000000ULL);
  if (month < 1 || month > 12 || day < 1) return 0;
  return DaysOf(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

TimeKey KeyOfSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilOf(days, y, m, d);
  const auto u = [](std::int64_t v) { return static_cast<TimeKey>(v); };
  return ((((u(y) * 100 + m) * 100 + d) * 100 + u(rest / 3600)) * 100 + u(rest / 60 % 60)) * 100 *
             100 +
         u(rest % 60) * 100;
}

void ErrorLog::Set(const std::vector<std::string>& lines) {
  lines_.clear();
  by_routine_.clear();
  for (const std::string& raw : lines) {
    ErrorLine e;
    e.text = Printable(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    if (raw.size() >= 22) e.at = ParseMoment(std::string_view(raw).substr(0, 22)).value_or(0);
    constexpr std::string_view kReport = " FERRMSG routine \"";
    if (const std::size_t at = raw.find(kReport); at != std::string::npos) {
      const std::size_t name = at + kReport.size();
      const std::size_t close = raw.find('"', name);
      if (close != std::string::npos) {
        std::string routine = raw.substr(name, close - name);
        while (!routine.empty() && routine.back() == ' ') routine.pop_back();
        e.routine = Upper(routine);
        int operation = -1, status = -1;
        if (std::sscanf(raw.c_str() + close + 1, " operation %d status %d", &operation,
                        &status) == 2) {
          e.operation = operation;
          e.status = status;
        }
      }
    }
    lines_.push_back(std::move(e));
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!lines_[i].routine.empty() && lines_[i].status >= 0) {
      by_routine_[lines_[i].routine].push_back(i);
    }
  }
  for (auto& [routine, at] : by_routine_) {
    std::stable_sort(at.begin(), at.end(),
                     [&](std::size_t a, std::size_t b) { return lines_[a].at < lines_[b].at; });
  }
}

std::optional<int> ErrorLog::StatusOf(std::string_view routine, TimeKey begin, TimeKey end) const {
  if (routine.empty() || begin == 0 || end < begin) return std::nullopt;
  const auto found = by_routine_.find(routine);
  if (found == by_routine_.end()) return std::nullopt;
  const auto& at = found->second;
  const auto it = std::lower_bound(at.begin(), at.end(), begin,
                                   [&](std::size_t i, TimeKey k) { return lines_[i].at < k; });
  if (it == at.end() || lines_[*it].at > end) return std::nullopt;
  return lines_[*it].status;
}

RecordView ViewOf(std::uint64_t sequence, const std::uint8_t* r, const ErrorLog& errors,
                  bool fields) {
  RecordView v;
  v.sequence = sequence;
  v.begin = BeginKey(r);
  v.end = EndKey(r);
  v.routine = Upper(Printable(r + kRoutineAt, kRoutineWidth));
  if (IsOne(r + kInsertsAt)) {
    v.operation = "insert";
  } else if (IsOne(r + kUpdatesAt)) {
    v.operation = "update";
  } else if (IsOne(r + kDeletesAt)) {
    v.operation = "delete";
  } else if (v.routine.empty()) {
    v.operation = "get next";
  } else {
    v.operation = "other";
  }
  if (fields) {
    v.user = Printable(r + kUserAt, kUserWidth);
    v.terminal = Printable(r + kTerminalAt, kTerminalWidth);
  }
  v.status = errors.StatusOf(v.routine, v.begin, v.end);
  if (v.routine.empty()) {
    v.outcome = kOutcomeUnknown;
  } else {
    v.outcome = !v.status ? std::string(kOutcomeOk)
                          : std::string(*v.status == 85 ? kOutcomeLocked : kOutcomeError);
  }
  return v;
}

namespace {
// A status's name from the record manager's one table, as the error log and sdoc call give it.
std::string StatusNameJson(int status) { return JsonText(recman::status::NameOf(status)); }
}  // namespace

std::string RecordJson(const RecordView& v) {
  return "{\"seq\": " + std::to_string(v.sequence) + ", \"begin\": " + JsonText(MomentText(v.begin)) +
         ", \"end\": " + JsonText(MomentText(v.end)) + ", \"routine\": " + JsonText(RoutineLabel(v)) +
         ", \"operation\": " + JsonText(v.operation) + ", \"user\": " + JsonText(v.user) +
         ", \"terminal\": " + JsonText(v.terminal) +
         ", \"status\": " + (v.status ? std::to_string(*v.status) : std::string("null")) +
         ", \"status_name\": " + (v.status ? StatusNameJson(*v.status) : std::string("null")) +
         ", \"outcome\": " + JsonText(v.outcome) + "}";
}

bool Filter::Matches(const RecordView& v) const {
  if (!routine.empty() && Upper(routine) != Upper(RoutineLabel(v))) return false;
  if (!operation.empty() && operation != v.operation) return false;
  if (!outcome.empty() && outcome != v.outcome) return false;
  if (!user.empty() && v.user.find(user) == std::string::npos) return false;
  if (!terminal.empty() && v.terminal.find(terminal) == std::string::npos) return false;
  return true;
}

Span SpanOf(std::string_view from, std::string_view to, TimeKey latest) {
  Span span;
  const auto f = ParseMoment(from), t = ParseMoment(to);
  span.to = t ? *t : (latest != 0 ? latest : NowKey());
  span.from = f ? *f : KeyOfSeconds(SecondsOf(span.to) - 86400);
  if (!t && f) span.to = std::max(span.to, *f);
  if (span.from > span.to) std::swap(span.from, span.to);
  return span;
}

bool ActivityJson(const TrailSource& trail, const ErrorLog& errors, Span span,
                  const Filter& filter, std::string& out, std::string& error) {
  const Buckets buckets(span);
  std::map<std::string, std::vector<std::uint32_t>> routines, outcomes;
  for (std::string_view o : {kOutcomeOk, kOutcomeLocked, kOutcomeError, kOutcomeUnknown}) {
    outcomes[std::string(o)].assign(buckets.count, 0);
  }
  std::uint64_t total = 0;
  // Each routine's counts found by name once per record: one lookup, no string built.
  const bool fields = filter.NeedsFields();
  const bool ok = trail.Scan(span.from, span.to, [&](std::uint64_t seq, const std::uint8_t* r) {
    const RecordView v = ViewOf(seq, r, errors, fields);
    if (!filter.Matches(v)) return true;
    const std::size_t b = buckets.Of(v.begin);
    auto& counts = routines[RoutineLabel(v)];
    if (counts.empty()) counts.assign(buckets.count, 0);
    ++counts[b];
    ++outcomes[v.outcome][b];
    ++total;
    return true;
  }, error);
  if (!ok) return false;
  out = "{\"from\": " + JsonText(MomentText(span.from)) + ", \"to\": " + JsonText(MomentText(span.to)) +
        ", " + buckets.Json() + ", \"routines\": " + Series(routines) +
        ", \"outcomes\": " + Series(outcomes) + ", \"total\": " + std::to_string(total) +
        ", \"trail_records\": " + std::to_string(trail.records()) + "}\n";
  return true;
}

bool RecordsJson(const TrailSource& trail, const ErrorLog& errors, Span span, const Filter& filter,
                 std::optional<std::size_t> bucket, std::size_t offset, std::size_t limit,
                 std::string& out, std::string& error) {
  const Buckets buckets(span);
  Span scan = span;
  if (bucket) {
    // Only the bucket's moments are read: from its first second to before the next one's.
    const std::int64_t start = buckets.first + static_cast<std::int64_t>(*bucket) * buckets.width;
    scan.from = std::max(span.from, KeyOfSeconds(start));
    scan.to = std::min(span.to, KeyOfSeconds(start + buckets.width - 1) + 99);
  }
  std::uint64_t matched = 0, shown = 0;
  std::string rows;
  const bool ok = trail.Scan(scan.from, scan.to, [&](std::uint64_t seq, const std::uint8_t* r) {
    const RecordView v = ViewOf(seq, r, errors);
    if (!filter.Matches(v)) return true;
    if (bucket && buckets.Of(v.begin) != *bucket) return true;
    if (matched >= offset && shown < limit) {
      rows += (shown == 0 ? "" : ",\n  ") + RecordJson(v);
      ++shown;
    }
    ++matched;
    return true;
  }, error);
  if (!ok) return false;
  out = "{\"from\": " + JsonText(MomentText(scan.from)) + ", \"to\": " + JsonText(MomentText(scan.to)) +
        ", \"matched\": " + std::to_string(matched) + ", \"offset\": " + std::to_string(offset) +
        ", \"shown\": " + std::to_string(shown) +
        ", \"records\": [\n  " + rows + "]}\n";
  return true;
}

std::string ErrorsJson(const ErrorLog& errors, Span span, std::size_t limit) {
  const Buckets buckets(span);
  std::map<std::string, std::vector<std::uint32_t>> by_status;
  std::vector<const ErrorLine*> shown;
  for (const ErrorLine& e : errors.lines()) {
    if (e.at < span.from || e.at > span.to) continue;
    const std::string name = e.status >= 0 ? "status " + std::to_string(e.status) : "other";
    auto& counts = by_status[name];
    if (counts.empty()) counts.assign(buckets.count, 0);
    ++counts[buckets.Of(e.at)];
    shown.push_back(&e);
  }
  const std::size_t skip = shown.size() > limit ? shown.size() - limit : 0;
  std::string lines;
  for (std::size_t i = skip; i < shown.size(); ++i) {
    const ErrorLine& e = *shown[i];
    lines += (i == skip ? "" : ",\n  ") + std::string("{\"at\": ") + JsonText(MomentText(e.at)) +
             ", \"routine\": " + JsonText(e.routine) +
             ", \"operation\": " + (e.operation >= 0 ? std::to_string(e.operation) : "null") +
             ", \"status\": " + (e.status >= 0 ? std::to_string(e.status) : "null") +
             ", \"status_name\": " + (e.status >= 0 ? StatusNameJson(e.status) : "null") +
             ", \"text\": " + JsonText(e.text) + "}";
  }
  return "{\"from\": " + JsonText(MomentText(span.from)) + ", \"to\": " + JsonText(MomentText(span.to)) +
         ", " + buckets.Json() + ", \"by_status\": " + Series(by_status) +
         ", \"matched\": " + std::to_string(shown.size()) +
         ", \"log_lines\": " + std::to_string(errors.lines().size()) + ", \"lines\": [\n  " +
         lines + "]}\n";
}

namespace {
constexpr std::string_view kOperationNames[Totals::kOperations] = {"insert", "update", "delete",
                                                                   "get next", "other"};
constexpr std::string_view kOutcomeNames[Totals::kOutcomes] = {kOutcomeOk, kOutcomeLocked,
                                                               kOutcomeError, kOutcomeUnknown};
std::size_t IndexIn(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size() - 1;
}
}  // namespace

void Totals::Add(const RecordView& v) {
  auto& counts = requests[RoutineLabel(v)];
  ++counts[IndexIn(kOperationNames, v.operation) * kOutcomes + IndexIn(kOutcomeNames, v.outcome)];
  if (!v.routine.empty()) {
    TimeKey& at = last_request[v.routine];
    at = std::max(at, v.begin);
  }
}

std::string FilesJson(const std::vector<FileView>& files, const Totals& totals) {
  std::string out = "{\"files\": [";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileView& f = files[i];
    const auto last = totals.last_request.find(f.routine);
    out += std::string(i == 0 ? "\n  " : ",\n  ") + "{\"routine\": " + JsonText(f.routine) +
           ", \"path\": " + JsonText(f.path) + ", \"file\": " + JsonText(f.file) +
           ", \"records\": " + (f.records >= 0 ? std::to_string(f.records) : "null") +
           ", \"bytes\": " + (f.bytes >= 0 ? std::to_string(f.bytes) : "null") +
           ", \"state\": " + JsonText(f.state) + ", \"last_request\": " +
           JsonText(last == totals.last_request.end() ? "" : MomentText(last->second)) +
           ", \"holders_known\": " + (f.holders_known ? "true" : "false") + ", \"holders\": [";
    for (std::size_t h = 0; h < f.holders.size(); ++h) {
      const auto& x = f.holders[h];
      out += (h == 0 ? "" : ", ") + std::string("{\"pid\": ") + std::to_string(x.pid) +
             ", \"program\": " + JsonText(x.program) + ", \"since\": " + JsonText(x.since) +
             ", \"mode\": " + JsonText(x.mode) + ", \"records\": " + std::to_string(x.records) + "}";
    }
    out += "]}";
  }
  return out + "]}\n";
}

std::string MetricsText(const Totals& totals, const ErrorLog& errors, const TrailSource& trail,
                        const std::vector<FileView>& files) {
  std::string out;
  const auto head = [&](std::string_view name, std::string_view type, std::string_view help) {
    out += "# HELP " + std::string(name) + " " + std::string(help) + "\n# TYPE " +
           std::string(name) + " " + std::string(type) + "\n";
  };
  head("sdoc_requests_total", "counter",
       "Requests of the module's routines in the audit trail, by routine, operation and outcome.");
  const std::map<std::string, std::array<std::uint64_t, Totals::kOperations * Totals::kOutcomes>>
      sorted(totals.requests.begin(), totals.requests.end());
  for (const auto& [routine, counts] : sorted) {
    for (std::size_t op = 0; op < Totals::kOperations; ++op) {
      for (std::size_t o = 0; o < Totals::kOutcomes; ++o) {
        const std::uint64_t n = counts[op * Totals::kOutcomes + o];
        if (n == 0) continue;
        out += "sdoc_requests_total{routine=\"" + Label(routine) + "\",operation=\"" +
               Label(kOperationNames[op]) + "\",outcome=\"" + Label(kOutcomeNames[o]) + "\"} " +
               std::to_string(n) + "\n";
      }
    }
  }
  head("sdoc_errors_total", "counter", "Reports in the error log, by routine and status.");
  std::map<std::pair<std::string, int>, std::uint64_t> reported;
  for (const ErrorLine& e : errors.lines()) {
    if (e.status >= 0) ++reported[{e.routine, e.status}];
  }
  for (const auto& [key, n] : reported) {
    out += "sdoc_errors_total{routine=\"" + Label(key.first) + "\",status=\"" +
           std::to_string(key.second) + "\"} " + std::to_string(n) + "\n";
  }
  head("sdoc_error_log_lines", "gauge", "Lines in the error log.");
  out += "sdoc_error_log_lines " + std::to_string(errors.lines().size()) + "\n";
  head("sdoc_file_records", "gauge", "Records in each data file.");
  for (const FileView& f : files) {
    if (f.records < 0) continue;
    out += "sdoc_file_records{routine=\"" + Label(f.routine) + "\",file=\"" + Label(f.file) +
           "\"} " + std::to_string(f.records) + "\n";
  }
  head("sdoc_file_bytes", "gauge", "Bytes on disk of each data file, its write-ahead log included.");
  for (const FileView& f : files) {
    if (f.bytes < 0) continue;
    out += "sdoc_file_bytes{routine=\"" + Label(f.routine) + "\",file=\"" + Label(f.file) +
           "\"} " + std::to_string(f.bytes) + "\n";
  }
  head("sdoc_file_holders", "gauge", "Handles that have each data file open.");
  for (const FileView& f : files) {
    if (!f.holders_known) continue;
    out += "sdoc_file_holders{routine=\"" + Label(f.routine) + "\",file=\"" + Label(f.file) +
           "\"} " + std::to_string(f.holders.size()) + "\n";
  }
  head("sdoc_audit_trail_records", "gauge",
       "Records written to the audit trail file; a record still in a writer's spool is counted "
       "once written (sdoc audit shows it before).");
  out += "sdoc_audit_trail_records " + std::to_string(trail.records()) + "\n";
  head("sdoc_audit_trail_bytes", "gauge", "Size of the audit trail file in bytes.");
  out += "sdoc_audit_trail_bytes " + std::to_string(trail.bytes()) + "\n";
  head("sdoc_audit_last_sequence", "gauge", "The highest sequence number in the audit trail.");
  out += "sdoc_audit_last_sequence " + std::to_string(trail.last_sequence()) + "\n";
  return out;
}

}  // namespace sdoc::console
