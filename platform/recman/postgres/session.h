// One connection per process and PostgreSQL data root, opened on first use.
//
// A data root that is a connection string ("postgresql://..." / "postgres://..." or libpq's
// key/value form) names a database; the root's files live in one schema of it: the first
// schema of the connection's search_path (set it with the standard "options=-csearch_path=NAME"),
// created when missing. The password comes from libpq's own sources (the string, PGPASSWORD,
// the password file); a string is shown only through MaskedRoot.
//
// Every statement goes through Run or RunOn with bound parameters; nothing from a caller is
// ever part of the SQL text. The connection is used by one thread at a time (a mutex held for
// the length of the statement, a waiting lock included).
//
// Each connection has its generation. What a handle took (its open lock, its record locks)
// lives in one session only, so a handle's statements go through RunOn with the generation it
// was opened on: they run on that connection or not at all (kUnavailable), never on a newer
// one that holds none of its locks. Run, for statements that hold nothing (the audit trail,
// a file's lookup), connects when there is no connection. When the server goes away, the
// statement that meets it answers kUnavailable and the connection is dropped; the next Connect
// makes a new one, with a new generation. A child of fork never touches its parent's
// connection: it opens its own on its first request.
//
// Every connection gets keepalives and a TCP user timeout unless the connection string sets
// its own (so that a cut cable ends a request in seconds, not hours), asks the server to
// watch the connection the same way (so that a client machine that vanished loses its locks
// in seconds), takes SDOC_SYNC's commit mode, and is refused when it is not a session of its
// own (a pooler in transaction mode hands each statement to whichever server session is free,
// where no session lock and no prepared statement of ours can hold).
#ifndef SDOC_PLATFORM_RECMAN_POSTGRES_SESSION_H_
#define SDOC_PLATFORM_RECMAN_POSTGRES_SESSION_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bytes.h"

struct pg_conn;
struct pg_result;

namespace sdoc::pg {

// Whether a data root names a PostgreSQL database rather than a folder.
[[nodiscard]] bool IsServerRoot(std::string_view root);
// The root as it may be shown: any password in it replaced by "***".
[[nodiscard]] std::string MaskedRoot(std::string_view root);

enum class Outcome {
  kOk,
  kUnavailable,  // no connection, or it broke during the statement
  kDuplicate,    // a unique index refused the row (23505)
  kFull,         // the server has no room (53100, 53200)
  kDeadlock,     // the server broke a cycle of waiters (40P01)
  kLockTimeout,  // a lock wait ran past the server's lock_timeout (55P03)
  kUndefined,    // a table that is not there (42P01)
  kPooled,       // statements of one connection reach different server sessions (a pooler)
  kError,
};

// One bound parameter: binary bytes (bytea), a 64-bit integer or text.
struct Param {
  enum Kind { kBytes, kInt, kText, kNull } kind = kInt;
  ConstBytes bytes;
  std::int64_t value = 0;
  std::string_view text;
  static Param Bytes(ConstBytes b) { return Param{kBytes, b, 0, {}}; }
  static Param Int(std::int64_t v) { return Param{kInt, {}, v, {}}; }
  static Param Text(std::string_view t) { return Param{kText, {}, 0, t}; }
  static Param Null() { return Param{kNull, {}, 0, {}}; }  // a bytea NULL
};

// The result of one statement, read in binary: int8 and bytea columns, bool, text.
class Result {
 public:
  Result() = default;
  explicit Result(pg_result* r);
  Result(Result&& o) noexcept;
  Result& operator=(Result&& o) noexcept;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result();
  [[nodiscard]] int rows() const;
  [[nodiscard]] bool null(int row, int col) const;
  [[nodiscard]] std::int64_t Int(int row, int col) const;  // int8, int4 or bool
  [[nodiscard]] ConstBytes Bytes(int row, int col) const;  // bytea or text, as stored
  [[nodiscard]] std::int64_t affected() const;

 private:
  pg_result* r_ = nullptr;
};

class Session {
 public:
  // The session of `root` for this process; made on first use, never destroyed.
  [[nodiscard]] static Session& Of(const std::string& root);
  // In a child of fork: every session forgets its parent's connection without closing it.
  static void AllInChildAfterFork();

  // Runs one statement; one with parameters is prepared once per connection (the text is
  // the cache key). `out` gets its rows. kUnavailable when there is no connection and none can be
  // made now.
  [[nodiscard]] Outcome Run(const std::string& sql, const std::vector<Param>& params,
                            Result* out = nullptr);
  // As Run, on the connection of `generation` only: kUnavailable, and nothing sent, when that
  // connection is gone.
  [[nodiscard]] Outcome RunOn(std::uint64_t generation, const std::string& sql,
                              const std::vector<Param>& params, Result* out = nullptr);
  // Whether this connection's statements reach the server process it began with (as told by a
  // statement's pg_backend_pid()); false, the connection dropped and the cause said once on
  // standard error, when a pooler hands them elsewhere.
  [[nodiscard]] bool ServedBy(std::int64_t server_pid);
  // Whether the connection of `generation` is still the one in use and not known to be lost.
  [[nodiscard]] bool Live(std::uint64_t generation);
  // Whether the connection of `generation` was lost inside a transaction that a handle began
  // (a batch): the writes of that transaction are gone, and its handles must not go on.
  [[nodiscard]] bool LostInTransaction(std::uint64_t generation);
  // What became of a transaction whose COMMIT went out and whose answer never came back.
  enum class Fate { kCommitted, kRolledBack, kUnknown };
  // How long FateOf and a lost write's look seek a server that can tell.
  static constexpr std::chrono::seconds kSeekFate{15};

  // A new mark for BeginMarked, never the same twice (in a child of fork neither).
  [[nodiscard]] std::int64_t NewMark();
  // Begins a transaction on the connection of `generation` whose first write leaves `mark`
  // in the root's sdoc_ends, in the round trip of the BEGIN itself. (It also takes away the
  // mark of this process's last end that is known to have committed, and once a connection
  // the marks left an hour ago or more by processes that are gone.) `marked` false: a schema
  // without the table, where this role could not make it; the transaction is begun unmarked.
  [[nodiscard]] Outcome BeginMarked(std::uint64_t generation, std::int64_t mark, bool& marked);
  // Commits it: kOk, or what the COMMIT met; `answer_lost` when the COMMIT went out and the
  // connection ended before its answer, which leaves the transaction's fate to FateOf.
  [[nodiscard]] Outcome CommitMarked(std::uint64_t generation, std::int64_t mark,
                                     bool& answer_lost);
  // The fate of the marked transaction begun on `generation`, asked of whichever server
  // accepts writes now (a new connection; kSeekFate at most): kCommitted once the commit is
  // as durable as any commit of the session (it waits for a synchronous standby as a commit
  // does), kRolledBack when that server has not got it and no transaction of ours may still
  // give it to it, kUnknown when no server could tell. A known fate lets the handles of the
  // lost connection go on as after a loss outside a transaction.
  [[nodiscard]] Fate FateOf(std::uint64_t generation, std::int64_t mark);
  // As RunOn, for a write that commits by itself: `answer_lost` when the statement went out
  // outside any transaction and the connection ended before its answer (it may be in).
  [[nodiscard]] Outcome RunWrite(std::uint64_t generation, const std::string& sql,
                                 const std::vector<Param>& params, Result* out,
                                 bool& answer_lost);
  // After a lost connection: a new one, tried until `deadline`.
  [[nodiscard]] Outcome Regain(std::chrono::steady_clock::time_point deadline);
  // Returns once every commit this server has made is as durable as the session's commits
  // are (one small commit of our own, which the server answers only then); kUnavailable when
  // the connection ends first.
  [[nodiscard]] Outcome Settle();
  // Sends a statement with parameters whose answer nobody waits for (an unlock): it is on its
  // way to the server when this returns, and the next statement reads its answer first.
  [[nodiscard]] Outcome Send(const std::string& sql, const std::vector<Param>& params);
  // Several statements in one transaction, each as Run does; the first that fails rolls it
  // back. `body` gets a runner and answers its own outcome (kOk commits).
  template <typename Body>
  [[nodiscard]] Outcome Transaction(Body&& body) {
    std::lock_guard<std::mutex> g(mu_);
    Outcome o = RunLocked("BEGIN", {}, nullptr);
    if (o != Outcome::kOk) return o;
    const std::uint64_t gen = generation_;
    // Ours, begun and ended under the mutex: no handle's writes are in it.
    struct Inside {
      bool& flag;
      explicit Inside(bool& f) : flag(f) { flag = true; }
      ~Inside() { flag = false; }
    } inside(internal_transaction_);
    // A statement may not connect again halfway: it would run outside the transaction.
    auto run = [this, gen](const std::string& sql, const std::vector<Param>& params, Result* out) {
      if (conn_ == nullptr || generation_ != gen) return Outcome::kUnavailable;
      return RunLocked(sql, params, out);
    };
    o = body(run);
    if (conn_ == nullptr || generation_ != gen) return Outcome::kUnavailable;
    if (o == Outcome::kOk) return RunLocked("COMMIT", {}, nullptr);
    (void)RunLocked("ROLLBACK", {}, nullptr);
    return o;
  }

  // The schema, quoted as an identifier, for SQL text ("\"name\"."-ready without the dot).
  // Empty until the first successful connection.
  [[nodiscard]] std::string schema();
  // The schema's name as text, for bound parameters.
  [[nodiscard]] std::string schema_name();
  // Changes with every new connection: what a handle took on an older one is gone.
  [[nodiscard]] std::uint64_t generation();
  // Makes sure there is a connection (connecting when there is none, or when the server has
  // ended the one there is); kUnavailable if not.
  [[nodiscard]] Outcome Connect();
  // The commit mode that SDOC_SYNC asks for, applied when it differs from the connection's.
  [[nodiscard]] Outcome FollowSync();
  // The value of synchronous_commit that `mode` (SDOC_SYNC: "normal", "full", "off") asks for,
  // given the session's own default (the server's, the role's, the connection string's):
  // "normal" keeps the default, "full" takes the stronger of it and "on", "off" is "off".
  [[nodiscard]] static std::string SyncFor(const char* mode, std::string_view session_default);
  // Quotes an identifier that we made (a table name).
  [[nodiscard]] static std::string Quote(std::string_view identifier);

 private:
  explicit Session(std::string root) : root_(std::move(root)) {}
  Outcome RunLocked(const std::string& sql, const std::vector<Param>& params, Result* out,
                    bool wait = true);
  void DrainLocked();
  // Runs `sql`, one or more statements of ours without parameters, in one round trip; the
  // results of those that succeeded go to `results`, and the first failure is the outcome.
  Outcome SimpleLocked(const std::string& sql, std::vector<Result>* results);
  Outcome ConnectLocked();
  Outcome FollowSyncLocked();
  // Whether this new connection's statements may reach server sessions other than its own
  // (a pooler in transaction or statement mode).
  bool PooledLocked();
  void ReportPooledLocked();
  void DropLocked();

  const std::string root_;
  std::mutex mu_;
  pg_conn* conn_ = nullptr;
  int pid_ = 0;
  std::uint64_t generation_ = 0;
  std::string schema_, schema_name_;
  std::string sync_;             // synchronous_commit as we last set it (empty: as connected)
  std::string sync_default_;     // synchronous_commit as the session began
  std::int64_t server_pid_ = 0;  // the server process of this connection
  std::set<std::uint64_t> lost_in_transaction_;
  bool internal_transaction_ = false;  // inside Transaction()
  bool in_transaction_ = false;        // the connection was inside a transaction when last seen
  std::map<std::string, std::string> prepared_;  // SQL text -> statement name
  bool unread_ = false;                          // a sent statement's answer is still to be read
  bool answer_lost_ = false;  // the last statement went out and the connection ended before its answer
  std::int64_t done_mark_ = 0;  // the mark of our last end known to have committed, still there
  bool have_ends_ = false;      // the schema has sdoc_ends
  bool swept_ = false;          // this connection's ends have taken away the marks of the gone
  bool sweeping_ = false;       // the transaction begun takes them away
  std::mt19937_64 marks_;
  int marks_pid_ = 0;
};

}  // namespace sdoc::pg

#endif  // SDOC_PLATFORM_RECMAN_POSTGRES_SESSION_H_
