#include "console/server.h"

#include <httplib.h>

#include <array>
#include <atomic>
#include <cstring>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "console/connections.h"
#include "platform/suite/audit_frame.h"
#include "platform/suite/audit_trail.h"

namespace sdoc::console {

namespace {

// Live streams at once: each holds one of the live workers while it is open.
constexpr int kMaxLiveStreams = 8;
constexpr std::string_view kLivePath = "/api/live";
// The newest records a live page gets when it opens, and the most one update lists (it
// counts every record that came, listed or not).
constexpr std::size_t kLiveBacklog = 20;
constexpr std::size_t kLiveBatch = 200;
constexpr std::size_t kLiveKept = 2000;
constexpr std::size_t kRecordsLimit = 200;
constexpr std::size_t kErrorLinesLimit = 500;

std::uint32_t RecordCrc(const std::uint8_t* record) {
  return platform::audit_frame::Crc32(record, kAuditRecordSize);
}

std::string Param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

Filter FilterOf(const httplib::Request& req) {
  return {Param(req, "routine"), Param(req, "operation"), Param(req, "outcome"), Param(req, "user"),
          Param(req, "terminal")};
}

}  // namespace

struct Server::State {
  ServerSettings s;
  HttpServer http{[] {
                    ConnectionLimits l;
                    l.live_workers = kMaxLiveStreams;
                    return l;
                  }(),
                  [](std::string_view path) { return path == kLivePath; }};
  std::vector<std::string> allowed_hosts;
  // A page's session lasts a working day; then ?token= once more.
  Sessions sessions{std::chrono::hours(12)};
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> live_streams{0};

  // The trail, the error log and what was counted of them, under `mu`.
  std::mutex mu;
  ErrorLog errors;
  std::string errors_error;
  Totals totals;
  // The newest records in the order they came, numbered from 1 (a live page's cursor); made
  // into JSON only when a live page takes them.
  struct LiveRecord {
    std::uint64_t number = 0, sequence = 0;
    std::array<std::uint8_t, kAuditRecordSize> record{};
  };
  std::deque<LiveRecord> live;
  std::uint64_t live_count = 0;
  RecentFrames live_seen{8192};
  std::chrono::steady_clock::time_point last_refresh{};

  // The files, counted again at most once a second.
  std::mutex files_mu;
  std::vector<FileView> files;
  std::chrono::steady_clock::time_point files_at{};

  std::thread ticker;
  std::mutex tick_mu;
  std::condition_variable tick_cv;

  void Note(const std::string& line) {
    if (s.note) s.note(line);
  }

  void AddLive(std::uint64_t seq, const std::uint8_t* record) {
    if (!live_seen.Add(seq, RecordCrc(record))) return;
    LiveRecord& l = live.emplace_back();
    l.number = ++live_count;
    l.sequence = seq;
    std::memcpy(l.record.data(), record, kAuditRecordSize);
    if (live.size() > kLiveKept) live.pop_front();
  }

  // Takes in what the trail and the error log gained; under `mu`. At most once every
  // `min_gap` (a page's requests and the ticker share the reading). The first reading (the
  // whole trail, when the console starts) keeps only the newest records for live pages.
  bool RefreshLocked(std::string& error, std::chrono::milliseconds min_gap) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_refresh < min_gap) return true;
    const bool first = last_refresh == std::chrono::steady_clock::time_point{};
    last_refresh = now;
    std::vector<std::string> lines;
    std::string why;
    bool changed = false;
    if (s.error_lines && s.error_lines(lines, changed, why)) {
      if (changed) errors.Set(lines);
      errors_error.clear();
    } else {
      errors_error = why;
    }
    std::deque<LiveRecord> newest;
    const bool ok = s.trail->Refresh(error, [&](std::uint64_t seq, const std::uint8_t* record) {
      totals.Add(ViewOf(seq, record, errors, false));
      if (!first) {
        AddLive(seq, record);
      } else {
        LiveRecord& l = newest.emplace_back();
        l.sequence = seq;
        std::memcpy(l.record.data(), record, kAuditRecordSize);
        if (newest.size() > kLiveBacklog) newest.pop_front();
      }
      return true;
    });
    for (const LiveRecord& l : newest) AddLive(l.sequence, l.record.data());
    // Records still in a writer's spool are live already; the trail brings them again later.
    if (!s.trail_file.empty()) {
      for (const auto& f : platform::ReadAuditSpools(s.trail_file)) {
        AddLive(f.entry.sequence, f.entry.record.data());
      }
    }
    return ok;
  }

  std::vector<FileView> Files() {
    std::lock_guard<std::mutex> lock(files_mu);
    const auto now = std::chrono::steady_clock::now();
    if (files_at == std::chrono::steady_clock::time_point{} || now - files_at > std::chrono::seconds(1)) {
      files = s.files ? s.files() : std::vector<FileView>{};
      files_at = now;
    }
    return files;
  }

  static void Headers(httplib::Response& res) {
    // The pages run only their own script and style, load nothing from elsewhere, and are
    // never framed.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                   "connect-src 'self'; base-uri 'none'; form-action 'self'; "
                   "frame-ancestors 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Cache-Control", "no-store");
  }

  static void Text(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
  }

  void Refuse(const httplib::Request& req, httplib::Response& res, int status,
              const std::string& why) {
    // The path alone: a query may carry the token.
    Note("refused " + Printable(reinterpret_cast<const std::uint8_t*>(req.method.data()),
                                std::min<std::size_t>(req.method.size(), 16)) +
         " " +
         Printable(reinterpret_cast<const std::uint8_t*>(req.path.data()),
                   std::min<std::size_t>(req.path.size(), 200)) +
         " from " + req.remote_addr + ": " + why);
    Text(res, status, why);
  }

  // Host, method and token; false when the request was answered with a refusal.
  bool Admit(const httplib::Request& req, httplib::Response& res) {
    if (!HostAllowed(req.get_header_value("Host"), allowed_hosts)) {
      Refuse(req, res, 421, "this console answers only requests for " + allowed_hosts.front());
      return false;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      Refuse(req, res, 405, "the console only shows; it takes GET and HEAD");
      return false;
    }
    if (s.token.empty()) return true;
    const auto now = Sessions::Clock::now();
    if (req.has_param("token")) {
      if (!SameToken(req.get_param_value("token"), s.token)) {
        Refuse(req, res, 401, "wrong token");
        return false;
      }
      // The token opens a session, whose name (never the token) goes into a cookie of this
      // site; the token leaves the address bar and the history.
      const std::string session = sessions.Open(now);
      if (session.empty()) {
        Refuse(req, res, 503, "no session can be opened (no random bytes to name it)");
        return false;
      }
      res.set_header("Set-Cookie", std::string(kCookieName) + "=" + session +
                                       "; Path=/; Max-Age=" +
                                       std::to_string(sessions.lifetime().count()) +
                                       "; HttpOnly; SameSite=Strict");
      res.set_redirect(req.path, 303);
      return false;
    }
    const std::string bearer = BearerOf(req.get_header_value("Authorization"));
    const std::string cookie = CookieOf(req.get_header_value("Cookie"));
    if (!(bearer.empty() ? !cookie.empty() && sessions.Valid(cookie, now)
                         : SameToken(bearer, s.token))) {
      res.set_header("WWW-Authenticate", "Bearer realm=\"sdoc\"");
      Refuse(req, res, 401,
             "this console wants its token: open the URL with ?token=... once (again when "
             "its session ended), or send Authorization: Bearer ...");
      return false;
    }
    return true;
  }

  bool Api(const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    if (p == "/api/files") {
      std::vector<FileView> f = Files();
      std::lock_guard<std::mutex> lock(mu);
      std::string error;
      (void)RefreshLocked(error, std::chrono::milliseconds(0));
      res.set_content(FilesJson(f, totals), "application/json");
      return true;
    }
    if (p == "/metrics") {
      std::vector<FileView> f = Files();
      std::lock_guard<std::mutex> lock(mu);
      std::string error;
      if (!RefreshLocked(error, std::chrono::milliseconds(0))) {
        Text(res, 503, error);
        return true;
      }
      res.set_content(MetricsText(totals, errors, *s.trail, f),
                      "text/plain; version=0.0.4; charset=utf-8");
      return true;
    }
    if (p == "/api/activity" || p == "/api/records" || p == "/api/errors") {
      std::lock_guard<std::mutex> lock(mu);
      std::string error;
      if (!RefreshLocked(error, std::chrono::milliseconds(0))) {
        Text(res, 503, error);
        return true;
      }
      for (const char* name : {"from", "to"}) {
        if (const std::string v = Param(req, name); !v.empty() && !ParseMoment(v)) {
          Text(res, 400, std::string(name) +
                             " wants a moment: 2026-12-22, 2026-12-22T18:30, "
                             "2026-12-22T18:30:05 or 16 digits (YYYYMMDDhhmmsshh)");
          return true;
        }
      }
      const Span span = SpanOf(Param(req, "from"), Param(req, "to"), s.trail->latest());
      std::string out;
      bool ok = true;
      if (p == "/api/activity") {
        ok = ActivityJson(*s.trail, errors, span, FilterOf(req), out, error);
      } else if (p == "/api/records") {
        std::optional<std::size_t> bucket;
        if (const std::string b = Param(req, "bucket"); !b.empty()) {
          std::size_t n = 0;
          const auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), n);
          if (ec != std::errc() || end != b.data() + b.size()) {
            Text(res, 400, "bucket wants the number of a bar");
            return true;
          }
          bucket = n;
        }
        std::size_t offset = 0;
        if (const std::string o = Param(req, "offset"); !o.empty()) {
          const auto [end, ec] = std::from_chars(o.data(), o.data() + o.size(), offset);
          if (ec != std::errc() || end != o.data() + o.size()) {
            Text(res, 400, "offset wants the number of records to pass over");
            return true;
          }
        }
        ok = RecordsJson(*s.trail, errors, span, FilterOf(req), bucket, offset, kRecordsLimit, out,
                         error);
      } else {
        out = ErrorsJson(errors, span, kErrorLinesLimit);
      }
      if (!ok) {
        Text(res, 503, error);
        return true;
      }
      res.set_content(out, "application/json");
      return true;
    }
    if (p == kLivePath) {
      Live(res);
      return true;
    }
    return false;
  }

  // Server-sent events: the newest records at once, then what came each second, one event a
  // second at most.
  void Live(httplib::Response& res) {
    if (live_streams.fetch_add(1) >= kMaxLiveStreams) {
      live_streams.fetch_sub(1);
      Text(res, 503, "too many live pages are open");
      return;
    }
    std::uint64_t cursor = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      std::string error;
      (void)RefreshLocked(error, std::chrono::milliseconds(0));
      cursor = live_count > kLiveBacklog ? live_count - kLiveBacklog : 0;
    }
    auto shared_cursor = std::make_shared<std::uint64_t>(cursor);
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, shared_cursor](std::size_t, httplib::DataSink& sink) {
          std::string event;
          std::uint64_t records = 0, last_sequence = 0;
          {
            std::lock_guard<std::mutex> lock(mu);
            std::string error;
            (void)RefreshLocked(error, std::chrono::milliseconds(500));
            // Every record since the last update counts, also those that a burst pushed out
            // of the kept ones; the newest of them are listed.
            const std::uint64_t newest = live_count;
            const std::uint64_t count = newest > *shared_cursor ? newest - *shared_cursor : 0;
            std::string rows;
            std::size_t n = 0;
            for (const LiveRecord& l : live) {
              if (l.number <= *shared_cursor || l.number + kLiveBatch <= newest) continue;
              rows += (n == 0 ? "" : ",") + RecordJson(ViewOf(l.sequence, l.record.data(), errors));
              ++n;
            }
            *shared_cursor = newest;
            records = s.trail->records();
            last_sequence = s.trail->last_sequence();
            event = "data: {\"count\": " + std::to_string(count) + ", \"records\": [" + rows +
                    "], \"trail_records\": " + std::to_string(records) +
                    ", \"last_sequence\": " + std::to_string(last_sequence) + "}\n\n";
          }
          if (!sink.write(event.data(), event.size())) return false;
          // A second until the next update, woken early when the server stops.
          std::unique_lock<std::mutex> lock(tick_mu);
          tick_cv.wait_for(lock, std::chrono::seconds(1), [this] { return stopping.load(); });
          return !stopping.load();
        },
        [this](bool) { live_streams.fetch_sub(1); });
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    Headers(res);
    if (!Admit(req, res)) return;
    // Fixed routes only: a path is compared whole with each, and nothing names a file.
    for (const Asset& a : s.assets) {
      if (req.path == a.route) {
        res.set_content(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size(),
                        std::string(a.type));
        return;
      }
    }
    if (Api(req, res)) return;
    Text(res, 404, "no such page; the console has /, /files, /errors, /live and /metrics");
  }
};

Server::Server(ServerSettings settings) : state_(std::make_unique<State>()) {
  state_->s = std::move(settings);
}

Server::~Server() {
  Stop();
  if (state_->ticker.joinable()) state_->ticker.join();
}

bool Server::Bind(std::string& error) {
  State& st = *state_;
  st.http.set_payload_max_length(64 * 1024);
  // The library's own options would share the port with any other listener on it
  // (SO_REUSEPORT), and the kernel would then hand each of them a part of the connections:
  // only SO_REUSEADDR, so that a port in use is refused and a restart does not wait.
  st.http.set_socket_options([](socket_t sock) {
    int yes = 1;
    (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  st.http.set_pre_routing_handler([&st](const httplib::Request& req, httplib::Response& res) {
    st.Handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  const int port = st.s.listen.port == 0 ? st.http.bind_to_any_port(st.s.listen.host)
                                          : (st.http.bind_to_port(st.s.listen.host,
                                                                  st.s.listen.port)
                                                 ? st.s.listen.port
                                                 : -1);
  if (port < 0) {
    error = "cannot listen on " + BaseUrl(st.s.listen, st.s.listen.port) + ": ";
    const std::string holder = st.s.listen.port == 0 ? "" : PortHolder(st.s.listen.port);
    if (!holder.empty()) {
      error += "port " + std::to_string(st.s.listen.port) + " is in use by " + holder;
    } else {
      error += "port " + std::to_string(st.s.listen.port) +
               " is in use, or the address is not one of this machine's";
    }
    return false;
  }
  st.port = port;
  st.allowed_hosts = AllowedHosts(st.s.listen, port);
  std::string why;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    if (!st.RefreshLocked(why, std::chrono::milliseconds(0))) {
      error = why;
      return false;
    }
  }
  return true;
}

int Server::port() const { return state_->port; }

bool Server::Run() {
  State& st = *state_;
  // Reads what the trail gained every second, so that a live page and the totals keep up
  // while nobody asks.
  st.ticker = std::thread([&st] {
    std::unique_lock<std::mutex> lock(st.tick_mu);
    while (!st.stopping.load()) {
      st.tick_cv.wait_for(lock, std::chrono::seconds(1), [&st] { return st.stopping.load(); });
      if (st.stopping.load()) break;
      lock.unlock();
      {
        std::lock_guard<std::mutex> data(st.mu);
        std::string error;
        (void)st.RefreshLocked(error, std::chrono::milliseconds(500));
      }
      lock.lock();
    }
  });
  const bool ok = st.http.listen_after_bind();
  st.http.StopConnections();
  return ok || st.stopping.load();
}

void Server::Stop() {
  State& st = *state_;
  if (st.stopping.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(st.tick_mu);
  }
  st.tick_cv.notify_all();
  st.http.stop();
}

}  // namespace sdoc::console
