#include "platform/recman/postgres/session.h"

#include <libpq-fe.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "platform/base/cat.h"

namespace sdoc::pg {
namespace {

constexpr Oid kInt8 = 20;
constexpr Oid kBytea = 17;
constexpr Oid kText = 25;

// The table of the marks that ends leave (Session::BeginMarked), after the schema's name.
constexpr const char* kEndsColumns =
    ".sdoc_ends(mark bigint PRIMARY KEY, at timestamptz NOT NULL DEFAULT now())";

// The key of the lock that makes the first connections of many processes set a schema up one
// at a time (pg_advisory_xact_lock's two-key space: no table has oid 0).
constexpr int kSetupLockTag = 0x5344;

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool IsUri(std::string_view s) {
  return StartsWith(s, "postgresql://") || StartsWith(s, "postgres://");
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// libpq's key/value form: "keyword = value ...", a value either bare or in single quotes with
// backslash escapes. Calls `each(key, value_begin, value_end)` with offsets into `s`.
template <typename Each>
bool ScanKeyValues(std::string_view s, Each each) {
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i >= s.size()) return true;
    const std::size_t k = i;
    while (i < s.size() && s[i] != '=' && !IsSpace(s[i])) ++i;
    const std::string_view key = s.substr(k, i - k);
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i >= s.size() || s[i] != '=' || key.empty()) return false;
    ++i;
    while (i < s.size() && IsSpace(s[i])) ++i;
    const std::size_t v = i;
    if (i < s.size() && s[i] == '\'') {
      ++i;
      while (i < s.size() && s[i] != '\'') i += s[i] == '\\' ? 2 : 1;
      if (i >= s.size()) return false;
      ++i;
    } else {
      while (i < s.size() && !IsSpace(s[i])) i += s[i] == '\\' ? 2 : 1;
      if (i > s.size()) i = s.size();
    }
    each(key, v, i);
  }
}

void IgnoreNotice(void*, const char*) {}

// How we watch a connection, in both directions: keepalives after 4 s of silence, every 2 s,
// 3 unanswered ends it; data unacknowledged for 10 s ends it. A cut cable or a vanished
// machine so costs about ten seconds, on either side.
constexpr const char* kClientWatch[][2] = {
    {"keepalives", "1"},       {"keepalives_idle", "4"},      {"keepalives_interval", "2"},
    {"keepalives_count", "3"}, {"tcp_user_timeout", "10000"},
};
// The server side of it, for settings still at their defaults; the server also looks at the
// connection every 2 s while a statement runs (a waiting lock), so that a waiter that vanished
// does not get the lock it waited for.
constexpr const char* kServerWatch =
    "SELECT set_config(d.name, d.value, false) FROM (VALUES ('tcp_keepalives_idle', '4'),"
    " ('tcp_keepalives_interval', '2'), ('tcp_keepalives_count', '3'),"
    " ('tcp_user_timeout', '10000'), ('client_connection_check_interval', '2000'))"
    " AS d(name, value) JOIN pg_catalog.pg_settings p ON p.name = d.name"
    " WHERE p.source = 'default'";

// Connects with our watch over the connection, and a bound on each connection attempt (5 s a
// host, unless PGCONNECT_TIMEOUT says otherwise), for whatever the string leaves unset: the
// string comes last, so its own settings win.
PGconn* ConnectWithDefaults(const std::string& root) {
  std::vector<const char*> keys, values;
  for (const auto& kv : kClientWatch) {
    keys.push_back(kv[0]);
    values.push_back(kv[1]);
  }
  if (std::getenv("PGCONNECT_TIMEOUT") == nullptr) {
    keys.push_back("connect_timeout");
    values.push_back("5");
  }
  keys.push_back("dbname");
  values.push_back(root.c_str());
  keys.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/1);
}

struct Registry {
  std::mutex mu;
  std::map<std::string, Session*> sessions;
};
Registry& Sessions() {
  static auto* r = new Registry;  // never destroyed: handles may close during static teardown
  return *r;
}

std::uint64_t ToBigEndian(std::uint64_t v) {
  std::uint64_t out = 0;
  auto* p = reinterpret_cast<std::uint8_t*>(&out);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
  return out;
}

}  // namespace

bool IsServerRoot(std::string_view root) {
  if (IsUri(root)) return true;
  // The key/value form begins with one of libpq's keywords and '='.
  static constexpr std::string_view kKeywords[] = {"host",
                                                   "hostaddr",
                                                   "port",
                                                   "dbname",
                                                   "user",
                                                   "password",
                                                   "passfile",
                                                   "service",
                                                   "application_name",
                                                   "options",
                                                   "sslmode",
                                                   "connect_timeout",
                                                   "target_session_attrs"};
  std::size_t i = 0;
  while (i < root.size() && IsSpace(root[i])) ++i;
  std::size_t k = i;
  while (k < root.size() && root[k] != '=' && !IsSpace(root[k])) ++k;
  const std::string_view key = root.substr(i, k - i);
  while (k < root.size() && IsSpace(root[k])) ++k;
  if (k >= root.size() || root[k] != '=') return false;
  for (std::string_view w : kKeywords) {
    if (key == w) return true;
  }
  return false;
}

std::string MaskedRoot(std::string_view root) {
  std::string out(root);
  if (IsUri(root)) {
    const std::size_t start = out.find("://") + 3;
    std::size_t end = out.find_first_of("/?", start);
    if (end == std::string::npos) end = out.size();
    const std::size_t at = out.rfind('@', end);
    if (at != std::string::npos && at >= start) {
      const std::size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
    // ...?password=...&...
    std::size_t q = out.find('?');
    while (q != std::string::npos) {
      const std::size_t name = q + 1;
      std::size_t amp = out.find('&', name);
      const std::size_t stop = amp == std::string::npos ? out.size() : amp;
      if (out.compare(name, 9, "password=") == 0) {
        out.replace(name + 9, stop - name - 9, "***");
        amp = out.find('&', name);
      }
      q = amp;
    }
    return out;
  }
  std::vector<std::pair<std::size_t, std::size_t>> masks;
  const bool ok = ScanKeyValues(root, [&](std::string_view key, std::size_t b, std::size_t e) {
    if (key == "password") masks.emplace_back(b, e);
  });
  if (!ok && root.find("password") != std::string_view::npos) return "(a connection string)";
  for (auto it = masks.rbegin(); it != masks.rend(); ++it) {
    out.replace(it->first, it->second - it->first, "***");
  }
  return out;
}

Result::Result(pg_result* r) : r_(r) {}
Result::Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
Result& Result::operator=(Result&& o) noexcept {
  if (this != &o) {
    if (r_ != nullptr) PQclear(r_);
    r_ = o.r_;
    o.r_ = nullptr;
  }
  return *this;
}
Result::~Result() {
  if (r_ != nullptr) PQclear(r_);
}
int Result::rows() const { return r_ == nullptr ? 0 : PQntuples(r_); }
bool Result::null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
std::int64_t Result::Int(int row, int col) const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(PQgetvalue(r_, row, col));
  const int n = PQgetlength(r_, row, col);
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}
ConstBytes Result::Bytes(int row, int col) const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(PQgetvalue(r_, row, col));
  return ConstBytes(p, static_cast<std::size_t>(PQgetlength(r_, row, col)));
}
std::int64_t Result::affected() const {
  const char* n = r_ == nullptr ? nullptr : PQcmdTuples(r_);
  return n == nullptr || *n == '\0' ? 0 : std::strtoll(n, nullptr, 10);
}

Session& Session::Of(const std::string& root) {
  Registry& r = Sessions();
  std::lock_guard<std::mutex> g(r.mu);
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    pthread_atfork(nullptr, nullptr, [] { AllInChildAfterFork(); });
  }
  Session*& s = r.sessions[root];
  if (s == nullptr) s = new Session(root);
  return *s;
}

void Session::AllInChildAfterFork() {
  // Only this thread exists in the child: a mutex that another thread held stays held, so
  // each one starts afresh. The parent's connections are left as they are (closing one would
  // send its end to the server on the parent's socket); their memory is the child's to lose.
  Registry& r = Sessions();
  new (&r.mu) std::mutex;
  for (auto& [root, s] : r.sessions) {
    new (&s->mu_) std::mutex;
    if (s->conn_ != nullptr) {
      const int fd = PQsocket(s->conn_);
      if (fd >= 0) ::close(fd);  // the child's copy only: the parent's stays open
    }
    s->conn_ = nullptr;
    s->unread_ = false;
    s->internal_transaction_ = false;  // another thread's, in the parent
    s->prepared_.clear();
    ++s->generation_;
  }
}

std::string Session::Quote(std::string_view identifier) {
  std::string q = "\"";
  for (char c : identifier) {
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

std::string Session::schema() {
  std::lock_guard<std::mutex> g(mu_);
  return schema_;
}
std::string Session::schema_name() {
  std::lock_guard<std::mutex> g(mu_);
  return schema_name_;
}
std::uint64_t Session::generation() {
  std::lock_guard<std::mutex> g(mu_);
  if (pid_ != ::getpid()) return generation_ + 1;  // a fork: the next connection is new
  return generation_;
}

bool Session::Live(std::uint64_t generation) {
  std::lock_guard<std::mutex> g(mu_);
  return conn_ != nullptr && pid_ == ::getpid() && generation_ == generation &&
         PQstatus(conn_) == CONNECTION_OK;
}

bool Session::LostInTransaction(std::uint64_t generation) {
  std::lock_guard<std::mutex> g(mu_);
  return lost_in_transaction_.count(generation) != 0;
}

Outcome Session::Connect() {
  std::lock_guard<std::mutex> g(mu_);
  if (conn_ != nullptr && pid_ == ::getpid() && PQstatus(conn_) == CONNECTION_OK) {
    DrainLocked();
    // An idle connection has nothing to read (we listen for nothing): something to read is
    // the end of the session (a server that stops tells its clients, then closes), so a new
    // request starts on a new connection instead of failing on the old one.
    pollfd p{PQsocket(conn_), POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return Outcome::kOk;
  }
  return ConnectLocked();
}

void Session::DropLocked() {
  if (conn_ != nullptr) {
    // Lost inside a transaction that a handle began: whatever it wrote there is gone (or,
    // for a commit that met the loss, nobody can tell).
    if (in_transaction_ && !internal_transaction_) lost_in_transaction_.insert(generation_);
    if (pid_ == ::getpid()) PQfinish(conn_);
    conn_ = nullptr;
  }
  in_transaction_ = false;
  prepared_.clear();
  sync_.clear();
  unread_ = false;
}

Outcome Session::ConnectLocked() {
  DropLocked();
  PGconn* c = ConnectWithDefaults(root_);
  if (c == nullptr) return Outcome::kUnavailable;
  if (PQstatus(c) != CONNECTION_OK) {
    PQfinish(c);
    return Outcome::kUnavailable;
  }
  PQsetNoticeProcessor(c, IgnoreNotice, nullptr);
  conn_ = c;
  pid_ = ::getpid();
  ++generation_;
  swept_ = false;
  // The few names we write into SQL text as literals (a sequence's) are quoted for this
  // setting; a server configured otherwise would read their backslashes as escapes.
  if (RunLocked("SELECT set_config('standard_conforming_strings', 'on', false)", {}, nullptr) !=
      Outcome::kOk) {
    DropLocked();
    return Outcome::kUnavailable;
  }
  // Who we are, for an operator looking at who holds a file (pg_stat_activity): unless the
  // connection string names the application itself.
  const std::string me = Cat("sdoc ", pid_) + " " + program_invocation_short_name;
  (void)RunLocked(
      "SELECT set_config('application_name', $1, false)"
      " WHERE current_setting('application_name') = ''",
      {Param::Text(me)}, nullptr);
  // The server watches this connection as we watch it (kServerWatch), so that the session of
  // a client whose machine vanished ends, with its locks, in seconds rather than after the
  // system's two hours. Only where nobody chose otherwise: the server's configuration, the
  // role, or the string's options (whose source is then not the default).
  (void)RunLocked(kServerWatch, {}, nullptr);
  // The session's own commit mode, before we change it: what "normal" keeps. The server's
  // own process id, to tell a pooler that hands statements to different sessions.
  Result start;
  if (const Outcome o = RunLocked(
          "SELECT current_setting('synchronous_commit'), pg_backend_pid()::int8", {}, &start);
      o != Outcome::kOk || start.rows() != 1) {
    DropLocked();
    return o == Outcome::kOk ? Outcome::kError : o;
  }
  const ConstBytes sync = start.Bytes(0, 0);
  sync_default_.assign(reinterpret_cast<const char*>(sync.data()), sync.size());
  server_pid_ = start.Int(0, 1);
  // Before anything of ours is in the session: a pooler that would hand it to other clients
  // between our statements is refused here, so that no request through it ever answers 0
  // and no lock of ours stays behind on its server connections.
  if (PooledLocked()) {
    ReportPooledLocked();
    return Outcome::kPooled;
  }
  if (const Outcome o = FollowSyncLocked(); o != Outcome::kOk) {
    DropLocked();
    return o;
  }
  // The root's schema: the first of the search path, created when missing.
  Result r;
  Outcome o = RunLocked(
      "SELECT coalesce(current_schema(), replace(btrim(split_part("
      "current_setting('search_path'), ',', 1), ' \"'), '$user', current_user::text))",
      {}, &r);
  if (o != Outcome::kOk || r.rows() != 1 || r.null(0, 0)) {
    DropLocked();
    return o == Outcome::kOk ? Outcome::kError : o;
  }
  const ConstBytes name = r.Bytes(0, 0);
  schema_name_.assign(reinterpret_cast<const char*>(name.data()), name.size());
  schema_ = Quote(schema_name_);
  Result have;
  o = RunLocked(
      "SELECT to_regclass(format('%I.%I', $1::text, 'sdoc_files')) IS NOT NULL AND"
      " to_regclass(format('%I.%I', $1::text, 'sdoc_audit')) IS NOT NULL AND"
      " to_regclass(format('%I.%I', $1::text, 'sdoc_errors')) IS NOT NULL,"
      " to_regclass(format('%I.%I', $1::text, 'sdoc_ends')) IS NOT NULL",
      {Param::Text(schema_name_)}, &have);
  if (o != Outcome::kOk) {
    DropLocked();
    return o;
  }
  if (have.rows() != 1) {
    DropLocked();
    return Outcome::kError;
  }
  have_ends_ = have.Int(0, 1) != 0;
  if (!have_ends_ && have.Int(0, 0) != 0) {
    // A schema set up before ends left marks: the table, where this role may make it. Where
    // it may not, the root works as before, and an end whose answer is lost answers 236.
    PGresult* res = PQexec(conn_, ("CREATE TABLE IF NOT EXISTS " + schema_ + kEndsColumns).c_str());
    have_ends_ = PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
    if (PQstatus(conn_) != CONNECTION_OK) {
      DropLocked();
      return Outcome::kUnavailable;
    }
  }
  if (have.Int(0, 0) == 0) {
    have_ends_ = true;
    // One setup at a time across processes, all of it in one transaction.
    const std::string& q = schema_;
    const std::string steps[] = {
        "BEGIN",
        Cat("SELECT pg_advisory_xact_lock(0, ", kSetupLockTag) + ")",
        "CREATE SCHEMA IF NOT EXISTS " + q,
        "CREATE TABLE IF NOT EXISTS " + q +
            ".sdoc_files(name text PRIMARY KEY, shown text NOT NULL, tbl text NOT NULL UNIQUE,"
            " format text NOT NULL, version integer NOT NULL, definition bytea NOT NULL)",
        "CREATE SEQUENCE IF NOT EXISTS " + q + ".sdoc_file_seq",
        // The audit trail: append-only, in the order of its sequence.
        "CREATE TABLE IF NOT EXISTS " + q +
            ".sdoc_audit(seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
            " at timestamptz NOT NULL DEFAULT now(), record bytea NOT NULL)",
        "CREATE OR REPLACE FUNCTION " + q +
            ".sdoc_audit_append_only() RETURNS trigger LANGUAGE plpgsql AS"
            " $f$BEGIN RAISE EXCEPTION 'the audit trail is append-only'; END$f$",
        "CREATE OR REPLACE TRIGGER sdoc_audit_append_only BEFORE UPDATE OR DELETE ON " + q +
            ".sdoc_audit FOR EACH ROW EXECUTE FUNCTION " + q + ".sdoc_audit_append_only()",
        "CREATE OR REPLACE TRIGGER sdoc_audit_no_truncate BEFORE TRUNCATE ON " + q +
            ".sdoc_audit FOR EACH STATEMENT EXECUTE FUNCTION " + q + ".sdoc_audit_append_only()",
        // The error log: one row per line.
        "CREATE TABLE IF NOT EXISTS " + q +
            ".sdoc_errors(seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
            " at timestamptz NOT NULL DEFAULT now(), line text NOT NULL)",
        // The marks of ends (BeginMarked): one row per end whose answer may still be asked
        // after, taken away once known.
        "CREATE TABLE IF NOT EXISTS " + q + kEndsColumns,
        "COMMIT",
    };
    for (const std::string& step : steps) {
      PGresult* res = PQexec(conn_, step.c_str());
      const ExecStatusType st = res == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(res);
      PQclear(res);
      if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        DropLocked();
        return Outcome::kUnavailable;
      }
    }
  }
  return Outcome::kOk;
}

std::string Session::SyncFor(const char* mode, std::string_view session_default) {
  // From the weakest: a mode asked for never goes below what the session already promised,
  // except for "off", whose point is to go below it.
  static constexpr std::string_view kOrder[] = {"off", "local", "remote_write", "on",
                                                "remote_apply"};
  auto rank = [](std::string_view v) {
    for (std::size_t i = 0; i < std::size(kOrder); ++i) {
      if (kOrder[i] == v) return static_cast<int>(i);
    }
    return 3;  // what the server reads as on (true, yes, 1)
  };
  const std::string_view m = mode == nullptr ? "" : mode;
  if (m == "off" || m == "OFF") return "off";
  if (m == "full" || m == "FULL") {
    return rank(session_default) >= rank("on") ? std::string(session_default) : "on";
  }
  return std::string(session_default);
}

Outcome Session::FollowSync() {
  std::lock_guard<std::mutex> g(mu_);
  if (conn_ == nullptr || pid_ != ::getpid()) return ConnectLocked();  // which follows it
  return FollowSyncLocked();
}

Outcome Session::FollowSyncLocked() {
  // SDOC_SYNC, read anew at every open and every connection: "full" waits for the commit to
  // reach every disk the server syncs to (synchronous standbys included), "normal" for what
  // the server is configured to give, "off" for nothing (a server crash may lose the last
  // commits; a client crash never does).
  const std::string want = SyncFor(std::getenv("SDOC_SYNC"), sync_default_);
  if (want == (sync_.empty() ? sync_default_ : sync_)) return Outcome::kOk;
  const Outcome o =
      RunLocked("SELECT set_config('synchronous_commit', $1, false)", {Param::Text(want)}, nullptr);
  if (o == Outcome::kOk) sync_ = want;
  return o;
}

Outcome Session::Run(const std::string& sql, const std::vector<Param>& params, Result* out) {
  std::lock_guard<std::mutex> g(mu_);
  if (conn_ == nullptr || pid_ != ::getpid()) {
    if (const Outcome o = ConnectLocked(); o != Outcome::kOk) return o;
  }
  return RunLocked(sql, params, out);
}

Outcome Session::RunOn(std::uint64_t generation, const std::string& sql,
                       const std::vector<Param>& params, Result* out) {
  std::lock_guard<std::mutex> g(mu_);
  if (conn_ == nullptr || pid_ != ::getpid() || generation_ != generation) {
    return Outcome::kUnavailable;
  }
  return RunLocked(sql, params, out);
}

bool Session::ServedBy(std::int64_t server_pid) {
  std::lock_guard<std::mutex> g(mu_);
  if (conn_ == nullptr || server_pid == server_pid_) return true;
  ReportPooledLocked();
  return false;
}

bool Session::PooledLocked() {
  // The server process that libpq was told of when connecting is the one that answers, unless
  // something in between speaks for the server: a pooler makes up its own. Most connections
  // end the check here, at no cost.
  if (PQbackendPID(conn_) == server_pid_) return false;
  // Behind a pooler: one that pools by transaction or statement gives a quiet pool's server
  // session to whichever client has a statement, so a second connection of ours lands in the
  // session of the first, or the first's next statement in another one. Session pooling keeps
  // one server session per client connection for as long as it lasts.
  PGconn* other = ConnectWithDefaults(root_);
  std::int64_t other_pid = 0;
  if (other != nullptr && PQstatus(other) == CONNECTION_OK &&
      PQsendQuery(other, "SELECT pg_backend_pid()") == 1) {
    // A session pooler whose pool is taken makes a second client wait: that one is not ours.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (PQisBusy(other) == 1 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{PQsocket(other), POLLIN, 0};
      if (::poll(&p, 1, 100) < 0 && errno != EINTR) break;
      if (PQconsumeInput(other) == 0) break;
    }
    if (PQisBusy(other) == 0) {
      PGresult* r = PQgetResult(other);
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
        other_pid = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
      }
      PQclear(r);
    }
  }
  if (other != nullptr) PQfinish(other);
  if (other_pid == server_pid_) return true;
  PGresult* again = PQexec(conn_, "SELECT pg_backend_pid()");
  const bool moved = PQresultStatus(again) != PGRES_TUPLES_OK || PQntuples(again) != 1 ||
                     std::strtoll(PQgetvalue(again, 0, 0), nullptr, 10) != server_pid_;
  PQclear(again);
  return moved;
}

void Session::ReportPooledLocked() {
  // Said once per process, on standard error: nothing the caller gets back could say it.
  static std::once_flag told;
  std::call_once(told, [this] {
    std::fprintf(stderr,
                 "sdoc: the data root %s reaches the server through a connection pooler that"
                 " hands one connection's statements to different server sessions (transaction"
                 " or statement pooling); its locks and prepared statements cannot work there."
                 " Use a direct connection or session pooling. Requests answer 95.\n",
                 MaskedRoot(root_).c_str());
  });
  DropLocked();
}

std::int64_t Session::NewMark() {
  std::lock_guard<std::mutex> g(mu_);
  if (marks_pid_ != ::getpid()) {
    std::random_device rd;
    marks_.seed((std::uint64_t{rd()} << 32) ^ rd() ^ static_cast<std::uint64_t>(::getpid()));
    marks_pid_ = ::getpid();
  }
  std::int64_t m = 0;
  while (m == 0) m = static_cast<std::int64_t>(marks_());
  return m;
}

Outcome Session::SimpleLocked(const std::string& sql, std::vector<Result>* results) {
  DrainLocked();
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    DropLocked();
    return Outcome::kUnavailable;
  }
  answer_lost_ = false;
  if (PQsendQuery(conn_, sql.c_str()) != 1) {
    DropLocked();
    return Outcome::kUnavailable;
  }
  Outcome o = Outcome::kOk;
  while (PGresult* r = PQgetResult(conn_)) {
    Result held(r);
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
      if (results != nullptr) results->push_back(std::move(held));
      continue;
    }
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const std::string_view code = state == nullptr ? "" : state;
    if (o != Outcome::kOk) continue;
    if (code == "55P03") {
      o = Outcome::kLockTimeout;
    } else if (code == "42P01") {
      o = Outcome::kUndefined;
    } else {
      o = Outcome::kError;
    }
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    answer_lost_ = true;
    DropLocked();
    return Outcome::kUnavailable;
  }
  const PGTransactionStatusType t = PQtransactionStatus(conn_);
  in_transaction_ = t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
  return o;
}

Outcome Session::BeginMarked(std::uint64_t generation, std::int64_t mark, bool& marked) {
  std::lock_guard<std::mutex> g(mu_);
  marked = false;
  if (conn_ == nullptr || pid_ != ::getpid() || generation_ != generation) {
    return Outcome::kUnavailable;
  }
  if (!have_ends_) return RunLocked("BEGIN", {}, nullptr);
  const std::string ends = schema_ + ".sdoc_ends";
  // Every number here is ours; nothing of a caller's is in the text.
  std::string sql = "BEGIN; INSERT INTO " + ends + "(mark) VALUES (" + Cat("", mark) + ")";
  if (done_mark_ != 0) sql += "; DELETE FROM " + ends + " WHERE mark = " + Cat("", done_mark_);
  if (!swept_) {
    // The marks of processes that ended meanwhile: nobody asks after them any more. Those
    // another process takes away at the same moment are left to it (no waiting, no deadlock).
    sql += "; DELETE FROM " + ends + " WHERE mark IN (SELECT mark FROM " + ends +
           " WHERE at < now() - interval '1 hour' FOR UPDATE SKIP LOCKED)";
  }
  const Outcome o = SimpleLocked(sql, nullptr);
  marked = o == Outcome::kOk;
  sweeping_ = !swept_;
  if (o != Outcome::kOk && conn_ != nullptr) (void)RunLocked("ROLLBACK", {}, nullptr);
  return o;
}

Outcome Session::CommitMarked(std::uint64_t generation, std::int64_t mark, bool& answer_lost) {
  std::lock_guard<std::mutex> g(mu_);
  answer_lost = false;
  if (conn_ == nullptr || pid_ != ::getpid() || generation_ != generation) {
    return Outcome::kUnavailable;
  }
  const Outcome o = RunLocked("COMMIT", {}, nullptr);
  if (o == Outcome::kOk) {
    done_mark_ = mark;  // the one before went with this commit
    if (sweeping_) swept_ = true;
  }
  answer_lost = o == Outcome::kUnavailable && answer_lost_;
  return o;
}

Session::Fate Session::FateOf(std::uint64_t generation, std::int64_t mark) {
  const auto deadline = std::chrono::steady_clock::now() + kSeekFate;
  while (true) {
    if (Regain(deadline) != Outcome::kOk) return Fate::kUnknown;
    std::unique_lock<std::mutex> g(mu_);
    // Our mark again, on its own: the server takes it if the transaction's one is not there;
    // while that transaction still runs (its backend still waiting for a standby, say), the
    // insert waits for its end, so a mark that is there is a committed one.
    std::vector<Result> r;
    const std::string ends = schema_ + ".sdoc_ends";
    const Outcome o = SimpleLocked("BEGIN; SET LOCAL lock_timeout = '2s'; INSERT INTO " + ends +
                                       "(mark) VALUES (" + Cat("", mark) +
                                       ") ON CONFLICT DO NOTHING",
                                   &r);
    if (conn_ != nullptr) (void)RunLocked("ROLLBACK", {}, nullptr);
    if (o == Outcome::kOk && r.size() == 3) {
      if (r[2].affected() == 1) {
        lost_in_transaction_.erase(generation);
        return Fate::kRolledBack;
      }
      g.unlock();
      if (Settle() == Outcome::kOk) {
        std::lock_guard<std::mutex> again(mu_);
        lost_in_transaction_.erase(generation);
        done_mark_ = mark;
        return Fate::kCommitted;
      }
      continue;  // the check of durability met a loss of its own: ask again
    }
    g.unlock();
    if (std::chrono::steady_clock::now() >= deadline) return Fate::kUnknown;
    if (o != Outcome::kUnavailable && o != Outcome::kLockTimeout) return Fate::kUnknown;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

Outcome Session::RunWrite(std::uint64_t generation, const std::string& sql,
                          const std::vector<Param>& params, Result* out, bool& answer_lost) {
  std::lock_guard<std::mutex> g(mu_);
  answer_lost = false;
  if (conn_ == nullptr || pid_ != ::getpid() || generation_ != generation) {
    return Outcome::kUnavailable;
  }
  const bool alone = !in_transaction_;
  const Outcome o = RunLocked(sql, params, out);
  answer_lost = o == Outcome::kUnavailable && answer_lost_ && alone;
  return o;
}

Outcome Session::Regain(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (conn_ != nullptr && pid_ == ::getpid() && PQstatus(conn_) == CONNECTION_OK) {
        return Outcome::kOk;
      }
      const Outcome o = ConnectLocked();
      if (o == Outcome::kOk || o == Outcome::kPooled) return o;
    }
    if (std::chrono::steady_clock::now() >= deadline) return Outcome::kUnavailable;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

Outcome Session::Settle() {
  const std::int64_t mark = NewMark();
  std::lock_guard<std::mutex> g(mu_);
  // A write of its own (a mark made and taken away again, in the one transaction of a simple
  // query), whose commit the server answers once it is as durable as synchronous_commit asks:
  // on a synchronous standby too, when the session waits for one. Everything committed
  // before it is then as durable. (A commit that wrote nothing would not wait.)
  const std::string ends = schema_ + ".sdoc_ends";
  return SimpleLocked("INSERT INTO " + ends + "(mark) VALUES (" + Cat("", mark) +
                          "); DELETE FROM " + ends + " WHERE mark = " + Cat("", mark),
                      nullptr);
}

Outcome Session::Send(const std::string& sql, const std::vector<Param>& params) {
  std::lock_guard<std::mutex> g(mu_);
  return RunLocked(sql, params, nullptr, /*wait=*/false);
}

void Session::DrainLocked() {
  // The answers of a statement sent without waiting: nobody wants them but the connection
  // takes no other statement before they are read.
  if (!unread_ || conn_ == nullptr) {
    unread_ = false;
    return;
  }
  unread_ = false;
  while (PGresult* r = PQgetResult(conn_)) PQclear(r);
}

Outcome Session::RunLocked(const std::string& sql, const std::vector<Param>& params, Result* out,
                           bool wait) {
  if (conn_ != nullptr && pid_ != ::getpid()) {
    conn_ = nullptr;  // the parent's: never used here
    prepared_.clear();
    unread_ = false;
  }
  DrainLocked();
  answer_lost_ = false;
  // Never connects: a statement runs on the connection its caller meant, or not at all.
  if (conn_ == nullptr) return Outcome::kUnavailable;
  if (PQstatus(conn_) != CONNECTION_OK) {
    DropLocked();  // what it held is gone with it
    return Outcome::kUnavailable;
  }
  {
    const PGTransactionStatusType t = PQtransactionStatus(conn_);
    in_transaction_ = t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
  }
  const int n = static_cast<int>(params.size());
  std::vector<const char*> values(params.size());
  std::vector<int> lengths(params.size()), formats(params.size(), 1);
  std::vector<Oid> types(params.size());
  std::vector<std::uint64_t> ints(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    switch (p.kind) {
      case Param::kBytes:
        types[i] = kBytea;
        // A zero-length value still needs a pointer that is not null (null means SQL NULL).
        values[i] = p.bytes.empty() ? "" : reinterpret_cast<const char*>(p.bytes.data());
        lengths[i] = static_cast<int>(p.bytes.size());
        break;
      case Param::kNull:
        types[i] = kBytea;
        values[i] = nullptr;
        lengths[i] = 0;
        break;
      case Param::kInt:
        types[i] = kInt8;
        ints[i] = ToBigEndian(static_cast<std::uint64_t>(p.value));
        values[i] = reinterpret_cast<const char*>(&ints[i]);
        lengths[i] = 8;
        break;
      case Param::kText:
        types[i] = kText;
        values[i] = p.text.empty() ? "" : p.text.data();
        lengths[i] = static_cast<int>(p.text.size());
        break;
    }
  }
  PGresult* res;
  if (n == 0) {
    // Without parameters (transaction control, definitions, counts): not kept prepared.
    res = PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
  } else {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      const std::string name = Cat("sdoc_", prepared_.size());
      PGresult* prep = PQprepare(conn_, name.c_str(), sql.c_str(), n, types.data());
      const bool ok = prep != nullptr && PQresultStatus(prep) == PGRES_COMMAND_OK;
      if (!ok) {
        Outcome o = Outcome::kError;
        const char* state = prep == nullptr ? nullptr : PQresultErrorField(prep, PG_DIAG_SQLSTATE);
        if (PQstatus(conn_) != CONNECTION_OK) {
          DropLocked();
          o = Outcome::kUnavailable;
        } else if (state != nullptr && std::strcmp(state, "42P05") == 0) {
          // Our statement's name taken in this session: another client's, through a pooler.
          ReportPooledLocked();
          o = Outcome::kPooled;
        }
        PQclear(prep);
        return o;
      }
      PQclear(prep);
      it = prepared_.emplace(sql, name).first;
    }
    if (!wait) {
      if (PQsendQueryPrepared(conn_, it->second.c_str(), n, values.data(), lengths.data(),
                              formats.data(), 1) == 1) {
        unread_ = true;
        return Outcome::kOk;
      }
      DropLocked();
      return Outcome::kUnavailable;
    }
    res = PQexecPrepared(conn_, it->second.c_str(), n, values.data(), lengths.data(),
                         formats.data(), 1);
  }
  Result held(res);
  const ExecStatusType st = res == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(res);
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
    const PGTransactionStatusType t = PQtransactionStatus(conn_);
    in_transaction_ = t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
    if (out != nullptr) *out = std::move(held);
    return Outcome::kOk;
  }
  const char* state = res == nullptr ? nullptr : PQresultErrorField(res, PG_DIAG_SQLSTATE);
  const std::string_view code = state == nullptr ? "" : state;
  if (code == "26000" && n > 0 && PQstatus(conn_) == CONNECTION_OK) {
    // A statement we prepared is not in this session: another session serves us (a pooler).
    ReportPooledLocked();
    return Outcome::kPooled;
  }
  if (PQstatus(conn_) != CONNECTION_OK || StartsWith(code, "57P") || StartsWith(code, "08")) {
    // The statement went out: it may have run (a commit among it) before the session ended.
    answer_lost_ = true;
    DropLocked();
    return Outcome::kUnavailable;
  }
  if (code == "23505") return Outcome::kDuplicate;
  if (code == "53100" || code == "53200") return Outcome::kFull;
  if (code == "40P01") return Outcome::kDeadlock;
  if (code == "55P03") return Outcome::kLockTimeout;
  if (code == "42P01") return Outcome::kUndefined;
  return Outcome::kError;
}

}  // namespace sdoc::pg
