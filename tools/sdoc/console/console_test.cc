// The console's reading of the trail and the error log, what it counts, and who it lets in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "console/access.h"
#include "console/console_model.h"
#include "console/trail_index.h"
#include "platform/suite/audit_trail.h"
#include "platform/root/suite_files.h"
#include "platform/suite/test_root.h"

namespace sdoc::console {
namespace {

using Record = std::array<std::uint8_t, kAuditRecordSize>;

// An audit record as a routine writes it: `routine` ("Sdoca01", "" for a get next), begin and
// end moments as 16 digits, the operation's count, the caller's user and terminal fields.
Record MakeRecord(std::string_view routine, std::string_view begin, std::string_view end,
                  std::string_view op = "", std::string_view user = "CLERK",
                  std::string_view terminal = "T01") {
  Record r;
  r.fill(' ');
  std::memcpy(r.data() + 0, user.data(), std::min<std::size_t>(user.size(), 18));
  std::memcpy(r.data() + 18, terminal.data(), std::min<std::size_t>(terminal.size(), 8));
  std::memcpy(r.data() + 26, begin.data(), 16);
  std::memcpy(r.data() + 42, end.data(), 16);
  std::memcpy(r.data() + 262, routine.data(), routine.size());
  std::memcpy(r.data() + 290, "000000000", 9);
  for (std::size_t at : {303u, 310u, 317u}) std::memcpy(r.data() + at, "0000000", 7);
  if (op == "insert") std::memcpy(r.data() + 303, "0000001", 7);
  if (op == "update") std::memcpy(r.data() + 310, "0000001", 7);
  if (op == "delete") std::memcpy(r.data() + 317, "0000001", 7);
  return r;
}

std::string Digits(int day, int hour, int minute, int second, int hundredths = 0) {
  char d[20];
  std::snprintf(d, sizeof d, "202612%02d%02d%02d%02d%02d", day, hour, minute, second, hundredths);
  return d;
}

class ConsoleTrail : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "_sdoc");
    trail_ = platform::AuditTrailPath();
  }
  void Append(const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(trail_, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void AppendFrame(std::uint64_t seq, const Record& r) {
    const auto f = platform::BuildAuditFrame(seq, r);
    Append({f.begin(), f.end()});
  }
  // What the whole-trail reader finds with its begin moment in [from, to].
  std::vector<std::uint64_t> Expected(TimeKey from, TimeKey to) {
    const platform::AuditTrailRead read = platform::ReadAuditTrail(trail_);
    EXPECT_TRUE(read.ok) << read.error;
    std::vector<std::uint64_t> out;
    for (const auto& e : read.entries) {
      const TimeKey k = BeginKey(e.record.data());
      if (k >= from && k <= to) out.push_back(e.sequence);
    }
    return out;
  }
  std::vector<std::uint64_t> Scanned(const TrailIndex& index, TimeKey from, TimeKey to) {
    std::vector<std::uint64_t> out;
    std::string error;
    EXPECT_TRUE(index.Scan(from, to, [&](std::uint64_t seq, const std::uint8_t*) {
      out.push_back(seq);
      return true;
    }, error)) << error;
    return out;
  }

  platform::testing_support::TempRoot root_;
  std::filesystem::path trail_;
};

// Many blocks, records out of time order, damaged bytes in the middle, a frame written twice
// and a torn tail: every span reads what the whole-trail reader reads, in the same order, and
// frames appended later (after the torn tail too) are found by the next refresh.
TEST_F(ConsoleTrail, SpansReadWhatTheWholeTrailReaderReads) {
  std::mt19937 rng(7);
  std::uint64_t seq = 0;
  const auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ++seq;
      // Mostly rising through the 22nd, with one late record in a hundred from hours before.
      int minute = static_cast<int>(seq / 20);
      if (rng() % 100 == 0) minute = std::max(0, minute - 300);
      const std::string at = Digits(22, minute / 60 % 24, minute % 60, static_cast<int>(seq % 60));
      AppendFrame(seq, MakeRecord("Sdoca01", at, at));
    }
  };
  frames(5000);
  Append(std::vector<std::uint8_t>(100, 0xEE));  // damaged bytes
  frames(5000);
  AppendFrame(seq, MakeRecord("Sdoca01", Digits(22, 8, 20, 0), Digits(22, 8, 20, 0)));
  frames(10);
  {  // a repeated frame: the same bytes twice
    const auto f = platform::BuildAuditFrame(++seq, MakeRecord("Sdoca02", Digits(22, 9, 0, 0),
                                                                Digits(22, 9, 0, 0)));
    Append({f.begin(), f.end()});
    Append({f.begin(), f.end()});
  }
  Append(std::vector<std::uint8_t>(200, 'S'));  // a torn tail

  TrailIndex index(trail_);
  std::string error;
  ASSERT_TRUE(index.Refresh(error, nullptr)) << error;
  EXPECT_GT(index.blocks(), 2u);
  EXPECT_EQ(index.damaged(), 1u);
  EXPECT_EQ(index.torn_tail_bytes(), 200u);
  const std::vector<std::uint64_t> all = Expected(0, ~TimeKey{0});
  EXPECT_EQ(index.records(), all.size());
  EXPECT_EQ(Scanned(index, 0, ~TimeKey{0}), all);
  const struct {
    TimeKey from, to;
  } spans[] = {
      {KeyOfDigits(reinterpret_cast<const std::uint8_t*>(Digits(22, 1, 0, 0).data())),
       KeyOfDigits(reinterpret_cast<const std::uint8_t*>(Digits(22, 1, 30, 0).data()))},
      {KeyOfDigits(reinterpret_cast<const std::uint8_t*>(Digits(22, 0, 0, 0).data())),
       KeyOfDigits(reinterpret_cast<const std::uint8_t*>(Digits(22, 0, 5, 0).data()))},
      {KeyOfDigits(reinterpret_cast<const std::uint8_t*>(Digits(22, 9, 0, 0).data())),
       KeyOfDigits(reinterpret_cast<const std::uint8_t*>(Digits(22, 9, 0, 0).data()))},
  };
  for (const auto& s : spans) {
    const auto want = Expected(s.from, s.to);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(Scanned(index, s.from, s.to), want) << MomentText(s.from);
  }

  // New frames after the torn tail: found, with what came before, and handed out once.
  std::vector<std::uint64_t> fresh;
  frames(3);
  ASSERT_TRUE(index.Refresh(error, [&](std::uint64_t s, const std::uint8_t*) {
    fresh.push_back(s);
    return true;
  })) << error;
  EXPECT_EQ(fresh, (std::vector<std::uint64_t>{seq - 2, seq - 1, seq}));
  EXPECT_EQ(Scanned(index, 0, ~TimeKey{0}), Expected(0, ~TimeKey{0}));
  EXPECT_EQ(index.last_sequence(), seq);

  // A trail replaced by another starts afresh.
  std::filesystem::remove(trail_);
  AppendFrame(1, MakeRecord("Sdoca03", Digits(23, 1, 0, 0), Digits(23, 1, 0, 0)));
  ASSERT_TRUE(index.Refresh(error, nullptr)) << error;
  EXPECT_EQ(index.records(), 1u);
  EXPECT_EQ(Scanned(index, 0, ~TimeKey{0}), std::vector<std::uint64_t>{1});
}

TEST_F(ConsoleTrail, MissingTrailIsEmptyAndALinkIsRefused) {
  TrailIndex index(trail_);
  std::string error;
  ASSERT_TRUE(index.Refresh(error, nullptr)) << error;
  EXPECT_EQ(index.records(), 0u);
  std::filesystem::create_symlink("/etc/hostname", trail_);
  EXPECT_FALSE(index.Refresh(error, nullptr));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
}

// The outcome of a request comes from its routine's report in the error log during the
// request; the activity counts it in its bucket, by routine and by outcome, and a filter
// narrows them.
TEST_F(ConsoleTrail, ActivityCountsByRoutineAndOutcomeAndFiltersNarrow) {
  std::uint64_t seq = 0;
  AppendFrame(++seq, MakeRecord("Sdoca01", Digits(22, 10, 0, 1), Digits(22, 10, 0, 1, 50), "insert"));
  AppendFrame(++seq, MakeRecord("Sdoca01", Digits(22, 10, 0, 2), Digits(22, 10, 0, 2, 50), "",
                                "OTHER"));
  AppendFrame(++seq, MakeRecord("Sdoca02", Digits(22, 10, 1, 5), Digits(22, 10, 1, 5, 50)));
  AppendFrame(++seq, MakeRecord("", Digits(22, 10, 1, 6), Digits(22, 10, 1, 6, 50)));
  AppendFrame(++seq, MakeRecord("Sdoca02", Digits(22, 10, 2, 0), Digits(22, 10, 2, 0, 50), "delete"));
  ErrorLog errors;
  errors.Set({"2026-12-22 10:00:02.20 FERRMSG routine \"SDOCA01 \" operation 6 status 85: in use",
              "2026-12-22 10:02:00.10 FERRMSG routine \"SDOCA02 \" operation 4 status 2: I/O",
              "2026-12-22 10:01:06.20 FERRMSG routine \"SDOCA15 \" operation 6 status 8: get next",
              "2026-12-22 10:02:00.10 PATHCHK the catalogue has no entry \"SDOCA04\""});
  TrailIndex index(trail_);
  std::string error, out;
  ASSERT_TRUE(index.Refresh(error, nullptr)) << error;
  const Span span = SpanOf("2026-12-22T10:00", "2026-12-22T10:02:59", index.latest());
  ASSERT_TRUE(ActivityJson(index, errors, span, {}, out, error)) << error;
  // One bucket a second over three minutes: the first record in bucket 1, the fifth in 120.
  EXPECT_NE(out.find("\"bucket_seconds\": 1,"), std::string::npos) << out;
  EXPECT_NE(out.find("\"total\": 5"), std::string::npos) << out;
  EXPECT_NE(out.find("\"(get next)\": ["), std::string::npos) << out;
  const auto series = [&](const std::string& json, const std::string& name) {
    const std::size_t at = json.find(JsonText(name) + ": [");
    EXPECT_NE(at, std::string::npos) << name << " in " << json;
    const std::size_t open = json.find('[', at), close = json.find(']', at);
    std::vector<int> counts;
    std::string item;
    for (char c : json.substr(open + 1, close - open - 1) + ",") {
      if (c == ',') {
        counts.push_back(std::stoi(item));
        item.clear();
      } else {
        item += c;
      }
    }
    return counts;
  };
  const std::vector<int> a01 = series(out, "SDOCA01");
  ASSERT_EQ(a01.size(), 180u);
  EXPECT_EQ(a01[1], 1);
  EXPECT_EQ(a01[2], 1);
  EXPECT_EQ(series(out, "in use")[2], 1);
  EXPECT_EQ(series(out, "error")[120], 1);
  EXPECT_EQ(series(out, "ok")[1], 1);
  EXPECT_EQ(series(out, "ok")[65], 1);
  // A get next names no routine: its outcome is not known, whatever the log says meanwhile.
  EXPECT_EQ(series(out, "ok")[66], 0);
  EXPECT_EQ(series(out, "error")[66], 0);
  EXPECT_EQ(series(out, "not recorded")[66], 1);
  Totals totals;
  ASSERT_TRUE(index.Scan(0, ~TimeKey{0}, [&](std::uint64_t s, const std::uint8_t* r) {
    totals.Add(ViewOf(s, r, errors, false));
    return true;
  }, error)) << error;
  const std::string metrics = MetricsText(totals, errors, index, {});
  EXPECT_NE(metrics.find("sdoc_requests_total{routine=\"(get next)\",operation=\"get next\","
                         "outcome=\"not recorded\"} 1\n"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("routine=\"(get next)\",operation=\"get next\",outcome=\"ok\""),
            std::string::npos) << metrics;
  EXPECT_NE(metrics.find("sdoc_errors_total{routine=\"SDOCA15\",status=\"8\"} 1\n"),
            std::string::npos) << metrics;
  const struct {
    Filter filter;
    int total;
  } narrowed[] = {
      {{"SDOCA02", "", "", "", ""}, 2}, {{"", "delete", "", "", ""}, 1},
      {{"", "", "in use", "", ""}, 1},  {{"", "", "", "OTH", ""}, 1},
      {{"(get next)", "", "", "", ""}, 1}, {{"", "", "", "", "T0"}, 5},
      {{"", "", "not recorded", "", ""}, 1}, {{"", "", "ok", "", ""}, 2},
  };
  for (const auto& n : narrowed) {
    ASSERT_TRUE(ActivityJson(index, errors, span, n.filter, out, error)) << error;
    EXPECT_NE(out.find("\"total\": " + std::to_string(n.total) + ","), std::string::npos)
        << n.filter.routine << n.filter.operation << n.filter.outcome << n.filter.user << ": " << out;
  }
  // A bar's records: bucket 2 holds the second record only.
  ASSERT_TRUE(RecordsJson(index, errors, span, {}, std::size_t{2}, 0, 10, out, error)) << error;
  EXPECT_NE(out.find("\"matched\": 1,"), std::string::npos) << out;
  EXPECT_NE(out.find("\"seq\": 2,"), std::string::npos) << out;
  EXPECT_NE(out.find("\"status\": 85, \"status_name\": \"file in use\""), std::string::npos) << out;
  // The error lines name their statuses from the record manager's table, not from the words
  // the log line was written with.
  const std::string lines = ErrorsJson(errors, span, 10);
  EXPECT_NE(lines.find("\"status\": 2, \"status_name\": \"I/O error\", \"text\""),
            std::string::npos)
      << lines;
  // Pages of records: two from the second on, then what is left.
  ASSERT_TRUE(RecordsJson(index, errors, span, {}, std::nullopt, 1, 2, out, error)) << error;
  EXPECT_NE(out.find("\"matched\": 5, \"offset\": 1, \"shown\": 2,"), std::string::npos) << out;
  EXPECT_NE(out.find("\"seq\": 2,"), std::string::npos) << out;
  EXPECT_NE(out.find("\"seq\": 3,"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"seq\": 1,"), std::string::npos) << out;
  ASSERT_TRUE(RecordsJson(index, errors, span, {}, std::nullopt, 4, 2, out, error)) << error;
  EXPECT_NE(out.find("\"shown\": 1,"), std::string::npos) << out;
}

// Whatever bytes a record or a file name holds, the JSON and the metrics carry them as text:
// no markup, no line of their own, no label cut short.
TEST(ConsoleText, BytesFromFilesStayText) {
  const std::string name = "<script>alert(\"x\")</script>\n&";
  const std::string json = JsonText(Printable(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  EXPECT_EQ(json.find('<'), std::string::npos) << json;
  EXPECT_EQ(json.find('>'), std::string::npos) << json;
  EXPECT_EQ(json.find('\n'), std::string::npos) << json;
  EXPECT_NE(json.find("\\u003cscript\\u003e"), std::string::npos) << json;

  FileView f;
  f.routine = "-";
  f.file = "QORN/a\"b\\c.DAT";
  f.records = 3;
  f.bytes = 4096;
  TrailIndex none("/nonexistent/audit.log");
  const std::string metrics = MetricsText({}, {}, none, {f});
  EXPECT_NE(metrics.find("sdoc_file_records{routine=\"-\",file=\"QORN/a\\\"b\\\\c.DAT\"} 3\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("# TYPE sdoc_requests_total counter\n"), std::string::npos);
}

TEST(ConsoleMoments, SecondsAndKeysAgree) {
  const TimeKey k = *ParseMoment("2024-02-29T23:59:59");
  EXPECT_EQ(k, 2024022923595900u);
  EXPECT_EQ(KeyOfSeconds(SecondsOf(k) + 1), 2024030100000000u);
  EXPECT_EQ(MomentText(k), "2024-02-29 23:59:59.00");
  EXPECT_FALSE(ParseMoment("2026-13-01"));
  EXPECT_FALSE(ParseMoment("yesterday"));
  EXPECT_EQ(SpanOf("", "", k).from, 2024022823595900u);
  // However long the span, its buckets stay few.
  std::string out, error;
  TrailIndex none("/nonexistent/audit.log");
  ASSERT_TRUE(ActivityJson(none, {}, SpanOf("0001-01-01", "9999-12-31", 0), {}, out, error));
  const std::size_t starts = out.find("\"starts\": ["), end = out.find(']', starts);
  ASSERT_NE(starts, std::string::npos) << out.substr(0, 200);
  EXPECT_LE(std::count(out.begin() + static_cast<std::ptrdiff_t>(starts),
                       out.begin() + static_cast<std::ptrdiff_t>(end), ','),
            10000)
      << out.substr(0, 200);
}

TEST(ConsoleAccess, ListenAddresses) {
  const struct {
    const char* text;
    bool ok;
    bool loopback;
    const char* url;
  } cases[] = {
      {"127.0.0.1:8023", true, true, "http://127.0.0.1:8023/"},
      {"127.0.0.2:0", true, true, "http://127.0.0.2:0/"},
      {"localhost:9000", true, true, "http://localhost:9000/"},
      {"[::1]:8023", true, true, "http://[::1]:8023/"},
      {"192.0.2.7:80", true, false, "http://192.0.2.7:80/"},
      {"0.0.0.0:8023", false, false, ""},
      {"[::]:8023", false, false, ""},
      {"example.com:80", false, false, ""},
      {"127.0.0.1", false, false, ""},
      {"127.0.0.1:70000", false, false, ""},
      {"::1:8023", false, false, ""},
  };
  for (const auto& c : cases) {
    Listen l;
    std::string why;
    EXPECT_EQ(ParseListen(c.text, l, why), c.ok) << c.text << ": " << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(l.loopback, c.loopback) << c.text;
    EXPECT_EQ(BaseUrl(l, l.port), c.url);
  }
  Listen l;
  std::string why;
  ASSERT_TRUE(ParseListen("127.0.0.1:0", l, why));
  const auto hosts = AllowedHosts(l, 4321);
  EXPECT_TRUE(HostAllowed("127.0.0.1:4321", hosts));
  EXPECT_TRUE(HostAllowed("LOCALHOST:4321", hosts));
  EXPECT_FALSE(HostAllowed("evil.example:4321", hosts));
  EXPECT_FALSE(HostAllowed("127.0.0.1:4322", hosts));
  EXPECT_FALSE(HostAllowed("", hosts));
  ASSERT_TRUE(ParseListen("192.0.2.7:80", l, why));
  EXPECT_FALSE(HostAllowed("localhost:80", AllowedHosts(l, 80)));
}

TEST(ConsoleAccess, Tokens) {
  std::string why;
  EXPECT_EQ(TokenOfFile("abcdefghijklmnop0123\n", why), "abcdefghijklmnop0123");
  EXPECT_EQ(TokenOfFile("abcdefghijklmnop0123\r\nmore", why), "abcdefghijklmnop0123");
  EXPECT_EQ(TokenOfFile("short\n", why), "");
  EXPECT_EQ(TokenOfFile("abcdefghijklmnop; 0123", why), "");
  EXPECT_TRUE(SameToken("abcdefghijklmnop", "abcdefghijklmnop"));
  EXPECT_FALSE(SameToken("abcdefghijklmnoq", "abcdefghijklmnop"));
  EXPECT_FALSE(SameToken("abcdefghijklmnop1", "abcdefghijklmnop"));
  EXPECT_FALSE(SameToken("", ""));
  EXPECT_EQ(BearerOf("Bearer xyz"), "xyz");
  EXPECT_EQ(BearerOf("Basic abc"), "");
  EXPECT_EQ(CookieOf("a=1; sdoc_console=xyz; b=2"), "xyz");
  EXPECT_EQ(CookieOf("xsdoc_console=xyz"), "");
}

// A page's session: a random name that ends with its lifetime, and the oldest gives way when
// too many are open.
TEST(ConsoleAccess, SessionsEnd) {
  const auto t0 = Sessions::Clock::time_point{} + std::chrono::hours(1);
  Sessions sessions(std::chrono::seconds(60), 2);
  const std::string a = sessions.Open(t0);
  ASSERT_EQ(a.size(), 64u);
  EXPECT_TRUE(sessions.Valid(a, t0 + std::chrono::seconds(59)));
  EXPECT_FALSE(sessions.Valid(a, t0 + std::chrono::seconds(60)));
  EXPECT_FALSE(sessions.Valid(a.substr(0, 63) + (a.back() == '0' ? "1" : "0"), t0));
  EXPECT_FALSE(sessions.Valid("", t0));
  const std::string b = sessions.Open(t0), c = sessions.Open(t0);
  EXPECT_NE(b, c);
  EXPECT_FALSE(sessions.Valid(a, t0));
  EXPECT_TRUE(sessions.Valid(b, t0));
  EXPECT_TRUE(sessions.Valid(c, t0));
}

}  // namespace
}  // namespace sdoc::console
