// The PostgreSQL backend: a data root that is a connection string (session.h).
//
// In the root's schema:
//   sdoc_files(name, shown, tbl, format, version, definition)  one row per data file: its name
//       upper-cased (the key, so that every spelling of one path finds it), as first written,
//       the table of its records and its creation buffer (format 2: followed by its checksum);
//   f<N>(addr, version, data, k0, s0, k1, s1, ...)  the records of one file (format 2: `data`
//       ends with the record's checksum), with one unique index (kN, sN) per key, as in the
//       SQLite store: kN the key's bytes (bytea compares
//       byte by byte), sN the place among duplicates (from the table's sequence f<N>_dup when
//       a record takes a value, so later arrivals sort after; 0 for a unique key).
// Table names are ours (f + a number from sdoc_file_seq); a caller's file name only ever
// travels as a bound parameter. A file is made or replaced in one transaction: the name shows
// the old table or the new one.
//
// Locks are session-level advisory locks, so a client that dies or loses its connection loses
// them at once: a record lock on (oid << 32 | address) in the one-key space; the open-mode
// lock, shared or exclusive, on (oid << 32 | 0xFFFFFFFF), an address no record gets; a
// record's write turn on (oid, address) in the two-key space. The server does not
// make two holders in one session conflict, so a table in this process settles that first
// between our own handles (and makes a second local waiter wait here, off the connection).
#include "platform/recman/postgres/backend.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/cat.h"
#include "platform/recman/postgres/session.h"
#include "platform/recman/postgres/suite.h"
#include "platform/recman/record_sum.h"
#include "platform/recman/transaction.h"
#include "platform/root/path_map.h"

namespace sdoc::recman {
namespace {

using pg::Outcome;
using pg::Param;
using pg::Result;
using pg::Session;

constexpr const char* kFormat = "sdoc-recman";
// Format 2 keeps a checksum after each record in `data` and after the creation buffer in
// `definition` (record_sum.h); format 1 keeps none, and its files are used as they are.
constexpr int kFormatVersion = 2;
constexpr int kFirstFormatVersion = 1;
constexpr std::int64_t kMaxAddress = 0xFFFFFFFELL;
// How long a write whose answer was lost seeks a server that can tell whether it is in: short,
// since 95 tells a caller to look itself, and a cut cable has taken its ten seconds already.
constexpr std::chrono::seconds kSeekWritten{5};

StoreStatus FromOutcome(Outcome o) {
  switch (o) {
    case Outcome::kOk:
      return StoreStatus::kOk;
    case Outcome::kUnavailable:
    case Outcome::kPooled:
      return StoreStatus::kUnavailable;
    case Outcome::kDuplicate:
      return StoreStatus::kDuplicate;
    case Outcome::kFull:
      return StoreStatus::kFull;
    case Outcome::kDeadlock:
    case Outcome::kLockTimeout:
      return StoreStatus::kBusy;
    case Outcome::kUndefined:
      return StoreStatus::kDamaged;
    case Outcome::kError:
      return StoreStatus::kIoError;
  }
  return StoreStatus::kIoError;
}

FileStatus FileFromOutcome(Outcome o) {
  switch (o) {
    case Outcome::kOk:
      return FileStatus::kOk;
    case Outcome::kUnavailable:
    case Outcome::kPooled:
      return FileStatus::kUnavailable;
    case Outcome::kFull:
      return FileStatus::kFull;
    case Outcome::kDeadlock:
    case Outcome::kLockTimeout:
      return FileStatus::kBusy;
    case Outcome::kUndefined:
      return FileStatus::kNotOurs;
    default:
      return FileStatus::kIoError;
  }
}

std::string Text(ConstBytes b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// What this process's handles hold, by session and table oid: the server cannot tell our
// handles apart, since they share one session. Entries of an older connection are void.
struct Local {
  std::mutex mu;
  std::condition_variable freed;
  struct Holder {
    const void* owner;
    std::uint64_t generation;
  };
  // By session, table, address and kind (record lock or write turn).
  std::map<std::tuple<Session*, std::uint32_t, std::int64_t, bool>, Holder> records;
  struct Opens {
    int shared = 0;
    bool exclusive = false;
    std::uint64_t generation = 0;
  };
  std::map<std::pair<Session*, std::uint32_t>, Opens> opens;
};
Local& LocalLocks() {
  static auto* l = new Local;
  return *l;
}

std::int64_t RecordKey(std::uint32_t oid, std::int64_t addr) {
  return static_cast<std::int64_t>((std::uint64_t{oid} << 32) | static_cast<std::uint32_t>(addr));
}
std::int64_t OpenKey(std::uint32_t oid) { return RecordKey(oid, 0xFFFFFFFFLL); }
std::int64_t Int4(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

struct FileRow {
  std::string tbl, format;
  int version = 0;
  std::uint32_t oid = 0;
  std::vector<std::uint8_t> definition;
};

// The file's row, on the connection of `generation`. It also asks which server process
// answers: under a pooler that hands statements to any session, not the one we began with.
FileStatus Look(Session& s, std::uint64_t generation, const std::string& key, FileRow& row) {
  Result r;
  const Outcome o =
      s.RunOn(generation,
              "SELECT f.tbl, coalesce(c.oid::int8, 0), f.format, f.version::int8, f.definition,"
              " pg_backend_pid()::int8 FROM " +
                  s.schema() +
                  ".sdoc_files f LEFT JOIN pg_catalog.pg_class c ON c.relname = f.tbl AND"
                  " c.relnamespace = (SELECT oid FROM pg_catalog.pg_namespace WHERE nspname = $2)"
                  " WHERE f.name = $1",
              {Param::Text(key), Param::Text(s.schema_name())}, &r);
  if (o != Outcome::kOk) return FileFromOutcome(o);
  if (r.rows() == 0) return FileStatus::kMissing;
  if (!s.ServedBy(r.Int(0, 5))) return FileStatus::kUnavailable;
  row.tbl = Text(r.Bytes(0, 0));
  row.oid = static_cast<std::uint32_t>(r.Int(0, 1));
  row.format = Text(r.Bytes(0, 2));
  row.version = static_cast<int>(r.Int(0, 3));
  const ConstBytes d = r.Bytes(0, 4);
  row.definition.assign(d.begin(), d.end());
  return FileStatus::kOk;
}

// Takes the open-mode lock of table `oid` for a new handle: first among our own handles,
// then on the server. kInUse when either says no.
FileStatus TakeOpenLock(Session& s, std::uint32_t oid, std::uint64_t generation, OpenMode mode) {
  Local& l = LocalLocks();
  {
    std::lock_guard<std::mutex> g(l.mu);
    Local::Opens& o = l.opens[{&s, oid}];
    if (o.generation != generation) o = Local::Opens{0, false, generation};
    if (o.exclusive || (mode == OpenMode::kExclusive && o.shared > 0)) {
      if (o.shared == 0 && !o.exclusive) l.opens.erase({&s, oid});
      return FileStatus::kInUse;
    }
    if (mode == OpenMode::kExclusive) {
      o.exclusive = true;
    } else {
      ++o.shared;
    }
  }
  Result r;
  const Outcome out =
      s.RunOn(generation,
              mode == OpenMode::kExclusive ? "SELECT pg_try_advisory_lock($1)"
                                           : "SELECT pg_try_advisory_lock_shared($1)",
              {Param::Int(OpenKey(oid))}, &r);
  if (out == Outcome::kOk && r.rows() == 1 && r.Int(0, 0) != 0) return FileStatus::kOk;
  std::lock_guard<std::mutex> g(l.mu);
  auto it = l.opens.find({&s, oid});
  if (it != l.opens.end() && it->second.generation == generation) {
    if (mode == OpenMode::kExclusive) {
      it->second.exclusive = false;
    } else if (it->second.shared > 0) {
      --it->second.shared;
    }
    if (it->second.shared == 0 && !it->second.exclusive) l.opens.erase(it);
  }
  return out == Outcome::kOk ? FileStatus::kInUse : FileFromOutcome(out);
}

// What one handle stands on: the connection (generation) of its session that holds its open
// lock and its record locks. A handle whose connection is lost while it holds nothing there
// (no record lock, no batch) takes its open lock again on a new connection at its next
// request and goes on, its position being its last record's, which the new session finds as
// the old one did. One that held something answers kUnavailable until it is closed, since
// what it held went with the session; so does one whose file was replaced or removed
// meanwhile. No statement of a handle ever runs on a connection it has not taken its open
// lock on (Session::RunOn).
struct Attachment {
  Session& s;
  const std::string key;  // the file's name in sdoc_files
  const std::uint32_t oid;
  const OpenMode mode;
  std::uint64_t generation;
  bool lost = false;
  bool in_batch = false;
  std::function<bool()> holds;  // whether the handle holds a record lock (its PgLocks tells)
};

// Lets go of a handle's open lock: on the server when `on_server`, and among our handles.
void ReleaseOpenLock(Session& s, std::uint32_t oid, std::uint64_t generation, OpenMode mode,
                     bool on_server) {
  if (on_server) {
    (void)s.RunOn(generation,
                  mode == OpenMode::kExclusive ? "SELECT pg_advisory_unlock($1)"
                                               : "SELECT pg_advisory_unlock_shared($1)",
                  {Param::Int(OpenKey(oid))});
  }
  Local& l = LocalLocks();
  std::lock_guard<std::mutex> g(l.mu);
  auto it = l.opens.find({&s, oid});
  if (it != l.opens.end() && it->second.generation == generation) {
    if (mode == OpenMode::kExclusive) {
      it->second.exclusive = false;
    } else if (it->second.shared > 0) {
      --it->second.shared;
    }
    if (it->second.shared == 0 && !it->second.exclusive) l.opens.erase(it);
  }
}

// Before each request of a handle: kOk when it may go on (on its connection, or on a new one
// it has just taken its open lock on), kUnavailable when not now (the server away, or the file
// opened exclusively elsewhere meanwhile: tried again at the next request) or never again.
Outcome Ready(Attachment& a) {
  if (a.lost) return Outcome::kUnavailable;
  if (a.s.Live(a.generation)) return Outcome::kOk;
  if (a.in_batch || (a.holds && a.holds()) || a.s.LostInTransaction(a.generation)) {
    a.lost = true;
    return Outcome::kUnavailable;
  }
  if (const Outcome o = a.s.Connect(); o != Outcome::kOk) return o;
  const std::uint64_t generation = a.s.generation();
  FileRow row;
  FileStatus fs = Look(a.s, generation, a.key, row);
  if (fs == FileStatus::kMissing || (fs == FileStatus::kOk && row.oid != a.oid)) {
    a.lost = true;
    return Outcome::kUnavailable;
  }
  if (fs != FileStatus::kOk) return Outcome::kUnavailable;
  if (TakeOpenLock(a.s, a.oid, generation, a.mode) != FileStatus::kOk) return Outcome::kUnavailable;
  // Looked at again under the lock: a replacement that came first made a new table.
  fs = Look(a.s, generation, a.key, row);
  if (fs != FileStatus::kOk || row.oid != a.oid) {
    ReleaseOpenLock(a.s, a.oid, generation, a.mode, fs == FileStatus::kOk);
    if (fs == FileStatus::kMissing || fs == FileStatus::kOk) a.lost = true;
    return Outcome::kUnavailable;
  }
  a.generation = generation;
  return Outcome::kOk;
}

class PgLocks final : public Locks {
 public:
  explicit PgLocks(std::shared_ptr<Attachment> a)
      : a_(std::move(a)), s_(a_->s), oid_(a_->oid), mode_(a_->mode) {
    a_->holds = [this] { return HoldsCallerLock(); };
  }
  PgLocks(const PgLocks&) = delete;
  PgLocks& operator=(const PgLocks&) = delete;

  ~PgLocks() override {
    a_->holds = nullptr;
    if (abandoned_) return;
    const bool live = s_.Live(a_->generation);
    for (std::int64_t addr : held_) {
      if (live) (void)Run("SELECT pg_advisory_unlock($1)", {Param::Int(RecordKey(oid_, addr))});
      Forget(addr, false);
    }
    for (std::int64_t addr : unlock_with_turn_) {
      if (live) (void)Run("SELECT pg_advisory_unlock($1)", {Param::Int(RecordKey(oid_, addr))});
      Forget(addr, false);
    }
    for (std::int64_t addr : turns_) {
      if (live && turn_unsent_.count(addr) == 0) UnlockTurnOnServer(addr);
      Forget(addr, true);
    }
    ReleaseOpenLock(s_, oid_, a_->generation, mode_, live);
  }

  // Round trips are most of what a lock costs here, so a writer's turn and record lock go
  // to the server as one statement (the turn is asked for when the record lock is). Unlocks
  // wait for the server's answer: an unlock that has answered must already be seen by every
  // other client, or a no-wait lock that another process takes once told of it answers 84.
  LockResult LockRecord(std::int64_t addr, bool wait) override {
    if (held_.count(addr) != 0) return LockResult::kOk;
    if (Ready(*a_) != Outcome::kOk) return LockResult::kUnavailable;
    if (wait && turn_unsent_.count(addr) != 0) {
      if (const LockResult lr = SendTurn(addr); lr != LockResult::kOk) return lr;
    }
    if (const LockResult lr = Reserve(addr, false, wait); lr != LockResult::kOk) return lr;
    const bool with_turn = turn_unsent_.count(addr) != 0;
    Result r;
    Outcome o;
    if (with_turn) {
      // The turn first (it waits), then the record lock (it does not): a fenced subquery is
      // evaluated before the query around it.
      o = Run(
          "SELECT pg_try_advisory_lock($1) FROM (SELECT pg_advisory_lock($2::int4, $3::int4)::text"
          " OFFSET 0) AS turn",
          {Param::Int(RecordKey(oid_, addr)), Param::Int(Int4(oid_)), Param::Int(Int4(addr))}, &r);
      if (o == Outcome::kOk) turn_unsent_.erase(addr);
    } else {
      o = Run(wait ? "SELECT pg_advisory_lock($1)::text" : "SELECT pg_try_advisory_lock($1)",
              {Param::Int(RecordKey(oid_, addr))}, &r);
    }
    if (o != Outcome::kOk || (!wait && (r.rows() != 1 || r.Int(0, 0) == 0))) {
      Forget(addr, false);
      // The server breaks a cycle of waiters by refusing one of their waits.
      if (o == Outcome::kDeadlock && wait) return LockResult::kDeadlock;
      if (o == Outcome::kOk || o == Outcome::kDeadlock || o == Outcome::kLockTimeout) {
        return LockResult::kBusy;
      }
      return o == Outcome::kUnavailable ? LockResult::kUnavailable : LockResult::kError;
    }
    held_.insert(addr);
    return LockResult::kOk;
  }

  void UnlockRecord(std::int64_t addr) override {
    if (held_.erase(addr) == 0) return;
    if (turns_.count(addr) != 0 && turn_unsent_.count(addr) == 0) {
      // A writer's record lock: it goes with the turn, in one statement.
      unlock_with_turn_.insert(addr);
      return;
    }
    if (s_.Live(a_->generation)) {
      (void)Run("SELECT pg_advisory_unlock($1)", {Param::Int(RecordKey(oid_, addr))});
    } else {
      a_->lost = true;  // a lock the caller held went with the session
    }
    Forget(addr, false);
  }

  // The writers of one record queue on its turn: on the server, and among our own handles.
  // Taken here among our handles; the server is asked with the record lock that follows.
  LockResult LockWriteTurn(std::int64_t addr) override {
    if (turns_.count(addr) != 0) return LockResult::kOk;
    if (Ready(*a_) != Outcome::kOk) return LockResult::kUnavailable;
    if (const LockResult lr = Reserve(addr, true, true); lr != LockResult::kOk) return lr;
    turns_.insert(addr);
    turn_unsent_.insert(addr);
    return LockResult::kOk;
  }

  void UnlockWriteTurn(std::int64_t addr) override {
    if (turns_.erase(addr) == 0) return;
    const bool sent = turn_unsent_.erase(addr) == 0;
    const bool record = unlock_with_turn_.erase(addr) != 0;
    if (s_.Live(a_->generation)) {
      if (sent && record) {
        (void)Run(
            "SELECT pg_advisory_unlock($1), pg_advisory_unlock($2::int4, $3::int4)",
            {Param::Int(RecordKey(oid_, addr)), Param::Int(Int4(oid_)), Param::Int(Int4(addr))});
      } else if (sent) {
        UnlockTurnOnServer(addr);
      } else if (record) {
        (void)Run("SELECT pg_advisory_unlock($1)", {Param::Int(RecordKey(oid_, addr))});
      }
    }
    if (record) Forget(addr, false);
    Forget(addr, true);
  }

  void AbandonInChild() override { abandoned_ = true; }

 private:
  // A record lock that a caller holds: one of a writer's own, held for its write under its
  // turn, ends with that write.
  bool HoldsCallerLock() const {
    for (std::int64_t addr : held_) {
      if (turns_.count(addr) == 0) return true;
    }
    return false;
  }

  Outcome Run(const std::string& sql, const std::vector<Param>& params, Result* out = nullptr) {
    return s_.RunOn(a_->generation, sql, params, out);
  }

  // Claims (addr, kind) among this process's handles, waiting while another holds it when
  // `wait`; the claim stands while the server is asked.
  LockResult Reserve(std::int64_t addr, bool turn, bool wait) {
    Local& l = LocalLocks();
    std::unique_lock<std::mutex> g(l.mu);
    const auto key = std::make_tuple(&s_, oid_, addr, turn);
    while (true) {
      auto it = l.records.find(key);
      if (it == l.records.end() || it->second.generation != a_->generation) break;
      if (!wait) return LockResult::kBusy;
      l.freed.wait(g);
    }
    l.records[key] = {this, a_->generation};
    return LockResult::kOk;
  }

  void UnlockTurnOnServer(std::int64_t addr) {
    (void)Run("SELECT pg_advisory_unlock($1::int4, $2::int4)",
              {Param::Int(Int4(oid_)), Param::Int(Int4(addr))});
  }

  // A turn taken among our handles goes to the server on its own (before a waiting lock).
  LockResult SendTurn(std::int64_t addr) {
    const Outcome o = Run("SELECT pg_advisory_lock($1::int4, $2::int4)::text",
                          {Param::Int(Int4(oid_)), Param::Int(Int4(addr))});
    if (o == Outcome::kOk) {
      turn_unsent_.erase(addr);
      return LockResult::kOk;
    }
    if (o == Outcome::kDeadlock || o == Outcome::kLockTimeout) return LockResult::kBusy;
    return o == Outcome::kUnavailable ? LockResult::kUnavailable : LockResult::kError;
  }

  void Forget(std::int64_t addr, bool turn) {
    Local& l = LocalLocks();
    std::lock_guard<std::mutex> g(l.mu);
    auto it = l.records.find(std::make_tuple(&s_, oid_, addr, turn));
    if (it != l.records.end() && it->second.owner == this) l.records.erase(it);
    l.freed.notify_all();
  }

  std::shared_ptr<Attachment> a_;
  Session& s_;
  const std::uint32_t oid_;
  const OpenMode mode_;
  std::set<std::int64_t> held_, turns_;
  std::set<std::int64_t> turn_unsent_;       // turns not asked of the server yet
  std::set<std::int64_t> unlock_with_turn_;  // record locks let go, to go with their turn
  bool abandoned_ = false;
};

bool OpenHere(Session& s, std::uint32_t oid, std::uint64_t generation) {
  Local& l = LocalLocks();
  std::lock_guard<std::mutex> g(l.mu);
  auto it = l.opens.find({&s, oid});
  return it != l.opens.end() && it->second.generation == generation &&
         (it->second.shared > 0 || it->second.exclusive);
}

std::string KeyColumns(std::size_t keys) {
  std::string cols;
  for (std::size_t i = 0; i < keys; ++i) cols += Cat(", s", i);
  return cols;
}

class PgStore final : public Store {
 public:
  PgStore(std::shared_ptr<Attachment> a, const std::string& schema, const std::string& tbl,
          FileDef def, bool sums)
      : a_(std::move(a)),
        s_(a_->s),
        table_(schema + "." + Session::Quote(tbl)),
        dup_seq_(schema + "." + Session::Quote(tbl + "_dup")),
        def_(std::move(def)),
        sums_(sums) {
    select_ = "SELECT addr, version, data" + KeyColumns(def_.keys.size()) + " FROM " + table_;
    key_sql_.resize(def_.keys.size());
  }

  const FileDef& def() const override { return def_; }

  StoreStatus SeekKey(std::size_t key, Seek how, ConstBytes value, std::int64_t seq,
                      Row& out) override {
    std::string& sql = key_sql_[key][static_cast<int>(how)];
    if (sql.empty()) {
      const std::string k = Cat("k", key), s = Cat("s", key);
      const std::string asc = " ORDER BY " + k + ", " + s + " LIMIT 1";
      const std::string desc = " ORDER BY " + k + " DESC, " + s + " DESC LIMIT 1";
      switch (how) {
        case Seek::kEqual:
          sql = select_ + " WHERE " + k + " = $1" + asc;
          break;
        case Seek::kGreater:
          sql = select_ + " WHERE " + k + " > $1" + asc;
          break;
        case Seek::kGreaterOrEqual:
          sql = select_ + " WHERE " + k + " >= $1" + asc;
          break;
        case Seek::kLess:
          sql = select_ + " WHERE " + k + " < $1" + desc;
          break;
        case Seek::kLessOrEqual:
          sql = select_ + " WHERE " + k + " <= $1" + desc;
          break;
        case Seek::kFirst:
          sql = select_ + NotNull(key) + asc;
          break;
        case Seek::kLast:
          sql = select_ + NotNull(key) + desc;
          break;
        case Seek::kAfter:
          sql = select_ + " WHERE (" + k + ", " + s + ") > ($1, $2)" + asc;
          break;
        case Seek::kBefore:
          sql = select_ + " WHERE (" + k + ", " + s + ") < ($1, $2)" + desc;
          break;
      }
    }
    std::vector<Param> params;
    if (how != Seek::kFirst && how != Seek::kLast) params.push_back(Param::Bytes(value));
    if (how == Seek::kAfter || how == Seek::kBefore) params.push_back(Param::Int(seq));
    return One(sql, params, out);
  }

  StoreStatus SeekPhysical(Seek how, std::int64_t addr, Row& out) override {
    switch (how) {
      case Seek::kFirst:
        return One(select_ + " ORDER BY addr LIMIT 1", {}, out);
      case Seek::kLast:
        return One(select_ + " ORDER BY addr DESC LIMIT 1", {}, out);
      case Seek::kAfter:
        return One(select_ + " WHERE addr > $1 ORDER BY addr LIMIT 1", {Param::Int(addr)}, out);
      case Seek::kBefore:
        return One(select_ + " WHERE addr < $1 ORDER BY addr DESC LIMIT 1", {Param::Int(addr)},
                   out);
      default:
        return StoreStatus::kNotFound;
    }
  }

  StoreStatus Fetch(std::int64_t addr, Row& out) override {
    if (fetch_sql_.empty()) fetch_sql_ = select_ + " WHERE addr = $1";
    return One(fetch_sql_, {Param::Int(addr)}, out);
  }

  StoreStatus Insert(ConstBytes record, Row& out) override {
    const std::size_t n = def_.keys.size();
    if (insert_sql_.empty()) {
      std::string cols = "version, data", vals = "$1, $2";
      for (std::size_t i = 0; i < n; ++i) {
        cols += Cat(", k", i) + Cat(", s", i);
        vals += Cat(", $", i + 3) + ", " + (def_.keys[i].duplicates ? DupSeq() : "0");
      }
      insert_sql_ = "INSERT INTO " + table_ + "(" + cols + ") VALUES(" + vals + ") RETURNING addr" +
                    KeyColumns(n);
    }
    if (const Outcome o = Ready(*a_); o != Outcome::kOk) return FromOutcome(o);
    const std::int64_t version = FirstVersion();
    std::vector<Param> params = {Param::Int(version), Param::Bytes(Stored(version, record))};
    BindKeys(record, ~0u, params);
    Result r;
    bool answer_lost = false;
    const Outcome o = s_.RunWrite(a_->generation, insert_sql_, params, &r, answer_lost);
    if (o != Outcome::kOk) {
      if (!answer_lost) return FromOutcome(o);
      // The row as we sent it, found by key 0 where the record has a value there: its first
      // version is random, so a row with that version and these bytes is this insert's.
      std::string look = "SELECT addr" + KeyColumns(n) + " FROM " + table_ +
                         " WHERE version = $1 AND data = $2";
      std::vector<Param> by = {params[0], params[1]};
      if (n > 0 && params[2].kind == Param::kBytes) {
        look += " AND k0 = $3";
        by.push_back(params[2]);
      }
      if (!WrittenAfterLoss(look, by, r)) return StoreStatus::kUnavailable;
    }
    if (r.rows() != 1) return StoreStatus::kIoError;
    out.addr = r.Int(0, 0);
    out.version = version;
    out.seqs.resize(n);
    for (std::size_t i = 0; i < n; ++i) out.seqs[i] = r.Int(0, static_cast<int>(1 + i));
    const ConstBytes kept = def_.RecordOf(record);
    out.data.assign(kept.begin(), kept.end());
    out.sum = Sum(version, record);
    if (out.addr > kMaxAddress) {
      (void)Delete(out.addr, version);
      return StoreStatus::kFull;
    }
    return StoreStatus::kOk;
  }

  StoreStatus Update(std::int64_t addr, std::int64_t version, ConstBytes old, ConstBytes record,
                     Row& out) override {
    const std::size_t n = def_.keys.size();
    const std::uint32_t changed = def_.ChangedKeys(old, record);
    std::string& sql = update_sql_[changed];
    if (sql.empty()) {
      std::string set = "version = version + 1, data = $3";
      int p = 4;
      for (std::size_t i = 0; i < n; ++i) {
        if ((changed & (1u << i)) == 0) continue;
        set += Cat(", k", i) + Cat(" = $", p++);
        // A record that takes a new value goes after the records that already hold it.
        if (def_.keys[i].duplicates) set += Cat(", s", i) + " = " + DupSeq();
      }
      sql = "UPDATE " + table_ + " SET " + set + " WHERE addr = $1 AND version = $2 RETURNING " +
            (n == 0 ? std::string("addr") : KeyColumns(n).substr(2));
    }
    if (const Outcome o = Ready(*a_); o != Outcome::kOk) return FromOutcome(o);
    std::vector<Param> params = {Param::Int(addr), Param::Int(version),
                                 Param::Bytes(Stored(version + 1, record))};
    BindKeys(record, changed, params);
    Result r;
    bool answer_lost = false;
    const Outcome o = s_.RunWrite(a_->generation, sql, params, &r, answer_lost);
    if (o != Outcome::kOk) {
      if (!answer_lost) return FromOutcome(o);
      // The row at its next version with these bytes (whose checksum covers the version).
      const std::string look = "SELECT " + (n == 0 ? std::string("addr") : KeyColumns(n).substr(2)) +
                               " FROM " + table_ + " WHERE addr = $1 AND version = $2 AND data = $3";
      if (!WrittenAfterLoss(look, {params[0], Param::Int(version + 1), params[2]}, r)) {
        return StoreStatus::kUnavailable;
      }
    }
    if (r.rows() == 0) return StoreStatus::kConflict;  // no row had that version
    out.seqs.resize(n);
    for (std::size_t i = 0; i < n; ++i) out.seqs[i] = r.Int(0, static_cast<int>(i));
    out.addr = addr;
    out.version = version + 1;
    const ConstBytes kept = def_.RecordOf(record);
    out.data.assign(kept.begin(), kept.end());
    out.sum = Sum(version + 1, record);
    return StoreStatus::kOk;
  }

  StoreStatus Delete(std::int64_t addr, std::int64_t version) override {
    if (const Outcome o = Ready(*a_); o != Outcome::kOk) return FromOutcome(o);
    Result r;
    const Outcome o = Run("DELETE FROM " + table_ + " WHERE addr = $1 AND version = $2",
                          {Param::Int(addr), Param::Int(version)}, &r);
    if (o != Outcome::kOk) return FromOutcome(o);
    return r.affected() == 0 ? StoreStatus::kConflict : StoreStatus::kOk;
  }

  StoreStatus SetDefinition(const FileDef& def) override {
    if (const Outcome o = Ready(*a_); o != Outcome::kOk) return FromOutcome(o);
    std::vector<std::uint8_t> layout = EncodeCreationBuffer(def);
    if (sums_) {
      const std::uint32_t sum = HeaderSum(layout);
      layout.resize(layout.size() + kSumBytes);
      PutSum(layout.data() + layout.size() - kSumBytes, sum);
    }
    const Outcome o =
        Run("UPDATE " + s_.schema() + ".sdoc_files SET definition = $1 WHERE name = $2",
            {Param::Bytes(layout), Param::Text(a_->key)}, nullptr);
    if (o != Outcome::kOk) return FromOutcome(o);
    def_ = def;
    return StoreStatus::kOk;
  }

  StoreStatus Count(std::uint64_t& records) override {
    if (const Outcome o = Ready(*a_); o != Outcome::kOk) return FromOutcome(o);
    Result r;
    const Outcome o = Run("SELECT count(*) FROM " + table_, {}, &r);
    if (o != Outcome::kOk) return FromOutcome(o);
    if (r.rows() != 1) return StoreStatus::kIoError;
    records = static_cast<std::uint64_t>(r.Int(0, 0));
    return StoreStatus::kOk;
  }

  // The batch is a transaction of the process's connection to the root, so other handles of
  // this process that write meanwhile join it (the tool's loads have none). The server ends a
  // transaction at its first refused statement: after a refusal the batch only rolls back. A
  // connection lost halfway changes the generation, so no later insert runs outside it.
  StoreStatus BeginBatch() override {
    if (const Outcome o = Ready(*a_); o != Outcome::kOk) return FromOutcome(o);
    const Outcome o = Run("BEGIN", {});
    if (o == Outcome::kOk) a_->in_batch = true;
    return FromOutcome(o);
  }
  StoreStatus CommitBatch() override {
    if (a_->lost || !s_.Live(a_->generation)) return StoreStatus::kUnavailable;
    const Outcome o = Run("COMMIT", {});
    if (o == Outcome::kOk) a_->in_batch = false;
    return FromOutcome(o);
  }
  void RollbackBatch() override {
    if (!a_->lost && s_.Live(a_->generation) && Run("ROLLBACK", {}) == Outcome::kOk) {
      a_->in_batch = false;
    }
  }

  // The transaction of an end: a batch whose fate can be asked after if the answer to its
  // COMMIT is lost (Session::FateOf), so that the end never answers that it applied nothing
  // when it applied everything.
  StoreStatus BeginEnd(std::int64_t mark) {
    if (const Outcome o = Ready(*a_); o != Outcome::kOk) return FromOutcome(o);
    const Outcome o = s_.BeginMarked(a_->generation, mark, marked_);
    if (o == Outcome::kOk) a_->in_batch = true;
    return FromOutcome(o);
  }
  StoreStatus CommitEnd(std::int64_t mark) {
    if (a_->lost || !s_.Live(a_->generation)) return StoreStatus::kUnavailable;
    bool answer_lost = false;
    const Outcome o = s_.CommitMarked(a_->generation, mark, answer_lost);
    if (o == Outcome::kOk || answer_lost) a_->in_batch = false;
    if (!answer_lost) return FromOutcome(o);
    if (!marked_) return StoreStatus::kInDoubt;
    switch (s_.FateOf(a_->generation, mark)) {
      case Session::Fate::kCommitted:
        return StoreStatus::kOk;
      case Session::Fate::kRolledBack:
        return StoreStatus::kUnavailable;
      case Session::Fate::kUnknown:
        break;
    }
    return StoreStatus::kInDoubt;
  }

 private:
  Outcome Run(const std::string& sql, const std::vector<Param>& params, Result* out = nullptr) {
    return s_.RunOn(a_->generation, sql, params, out);
  }

  // After a write whose answer the connection lost: whether `look` finds the row as the write
  // left it, on whichever server accepts writes now (sought for a few seconds), and then as
  // durable as the session's commits are. Not found, or no server to ask: the write may still
  // be in (a commit of it that another server has, or one not yet visible), so it answers 95.
  // The look is ours, not the handle's request: it needs none of the handle's locks.
  bool WrittenAfterLoss(const std::string& look, const std::vector<Param>& params, Result& r) {
    if (s_.Regain(std::chrono::steady_clock::now() + kSeekWritten) != Outcome::kOk) return false;
    if (s_.Run(look, params, &r) != Outcome::kOk || r.rows() != 1) return false;
    return s_.Settle() == Outcome::kOk;
  }

  // The next value of the table's sequence, named as a constant: the name is ours, and its
  // quotes are doubled for the literal.
  std::string DupSeq() const {
    std::string lit = "'";
    for (char c : dup_seq_) {
      if (c == '\'') lit += '\'';
      lit += c;
    }
    return "nextval(" + lit + "')";
  }

  // The record as stored: with its checksum after it in a file that keeps them.
  ConstBytes Stored(std::int64_t version, ConstBytes record) {
    const ConstBytes rec = def_.RecordOf(record);
    if (!sums_) return rec;
    stored_.assign(rec.begin(), rec.end());
    stored_.resize(rec.size() + kSumBytes);
    PutSum(stored_.data() + rec.size(), RecordSum(version, rec));
    return stored_;
  }
  std::optional<std::uint32_t> Sum(std::int64_t version, ConstBytes record) const {
    if (!sums_) return std::nullopt;
    return RecordSum(version, def_.RecordOf(record));
  }

  void BindKeys(ConstBytes record, std::uint32_t which, std::vector<Param>& params) {
    keys_.resize(def_.keys.size());
    for (std::size_t i = 0; i < def_.keys.size(); ++i) {
      if ((which & (1u << i)) == 0) continue;
      // A record whose key is null is not in that key's index: its column is NULL, which no
      // comparison matches and first/last pass over.
      params.push_back(def_.IndexKey(i, record, keys_[i]) ? Param::Bytes(keys_[i]) : Param::Null());
    }
  }

  std::string NotNull(std::size_t key) const {
    return def_.keys[key].null == NullKey::kNever ? "" : Cat(" WHERE k", key) + " IS NOT NULL";
  }

  // The extended gets and steps: one statement for a stretch of records, where each next or
  // previous would be a round trip of its own.
  StoreStatus ScanKey(std::size_t key, Seek how, ConstBytes value, std::int64_t seq,
                      std::size_t max, std::vector<Row>& out, std::size_t& count) override {
    if (how != Seek::kAfter && how != Seek::kBefore) {
      return Store::ScanKey(key, how, value, seq, max, out, count);
    }
    const std::string k = Cat("k", key), s = Cat("s", key);
    const std::string sql = select_ + " WHERE (" + k + ", " + s +
                            (how == Seek::kAfter ? ") > ($1, $2)" : ") < ($1, $2)") + " ORDER BY " +
                            k + (how == Seek::kAfter ? ", " : " DESC, ") + s +
                            (how == Seek::kAfter ? "" : " DESC") + " LIMIT $3";
    return Many(sql,
                {Param::Bytes(value), Param::Int(seq), Param::Int(static_cast<std::int64_t>(max))},
                out, count);
  }
  StoreStatus ScanPhysical(Seek how, std::int64_t addr, std::size_t max, std::vector<Row>& out,
                           std::size_t& count) override {
    if (how != Seek::kAfter && how != Seek::kBefore) {
      return Store::ScanPhysical(how, addr, max, out, count);
    }
    const std::string sql = select_ +
                            (how == Seek::kAfter ? " WHERE addr > $1 ORDER BY addr"
                                                 : " WHERE addr < $1 ORDER BY addr DESC") +
                            " LIMIT $2";
    return Many(sql, {Param::Int(addr), Param::Int(static_cast<std::int64_t>(max))}, out, count);
  }

  StoreStatus Many(const std::string& sql, const std::vector<Param>& params, std::vector<Row>& out,
                   std::size_t& count) {
    count = 0;
    if (const Outcome o = Ready(*a_); o != Outcome::kOk) return FromOutcome(o);
    Result r;
    const Outcome o = Run(sql, params, &r);
    if (o != Outcome::kOk) return FromOutcome(o);
    if (r.rows() == 0) return StoreStatus::kNotFound;
    if (out.size() < static_cast<std::size_t>(r.rows()))
      out.resize(static_cast<std::size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) {
      if (const StoreStatus st = RowOf(r, i, out[count]); st != StoreStatus::kOk) return st;
      ++count;
    }
    return StoreStatus::kOk;
  }

  StoreStatus One(const std::string& sql, const std::vector<Param>& params, Row& out) {
    if (const Outcome o = Ready(*a_); o != Outcome::kOk) return FromOutcome(o);
    Result r;
    const Outcome o = Run(sql, params, &r);
    if (o != Outcome::kOk) return FromOutcome(o);
    if (r.rows() == 0) return StoreStatus::kNotFound;
    return RowOf(r, 0, out);
  }

  StoreStatus RowOf(const Result& r, int row, Row& out) {
    out.addr = r.Int(row, 0);
    out.version = r.Int(row, 1);
    const ConstBytes data = r.Bytes(row, 2);
    // A row of another length than the file's records is damage, not data.
    const std::size_t extra = sums_ ? kSumBytes : 0;
    if (data.size() < extra || !def_.Fits(data.size() - extra)) return StoreStatus::kDamaged;
    const std::size_t length = data.size() - extra;
    out.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    if (sums_) {
      out.sum = GetSum(data.data() + length);
    } else {
      out.sum.reset();
    }
    const std::size_t n = def_.keys.size();
    out.seqs.resize(n);
    for (std::size_t i = 0; i < n; ++i) out.seqs[i] = r.Int(row, static_cast<int>(3 + i));
    return StoreStatus::kOk;
  }

  // As in the SQLite store: a record's first version is random, so a handle that read a
  // deleted record never takes another record at that address for it.
  std::int64_t FirstVersion() { return static_cast<std::int64_t>(versions_() >> 2) + 1; }

  std::shared_ptr<Attachment> a_;
  Session& s_;
  bool marked_ = false;  // the end begun (BeginEnd) left its mark
  const std::string table_, dup_seq_;
  FileDef def_;
  bool sums_;                         // the file keeps checksums (format 2)
  std::vector<std::uint8_t> stored_;  // a record with its checksum, as sent
  std::string select_, fetch_sql_, insert_sql_;
  std::vector<std::array<std::string, kSeekKinds>> key_sql_;
  std::map<std::uint32_t, std::string> update_sql_;
  std::vector<std::vector<std::uint8_t>> keys_;
  std::mt19937_64 versions_{std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32)};
};

class PgBackend final : public Backend {
 public:
  explicit PgBackend(std::string root) : root_(std::move(root)) {}

  // One server transaction on the process's connection, which every store of the root
  // shares: the writes of every file go in together or not at all. A connection lost before
  // the COMMIT went out (its locks with it) answers kUnavailable, and the server has rolled
  // back. One lost while the COMMIT waited for its answer leaves the transaction marked
  // (Session::BeginMarked), and its fate is asked of whichever server accepts writes now:
  // kOk when it is in, kUnavailable when it is not, kInDoubt when no server could tell.
  StoreStatus CommitTransaction(
      std::vector<TxnFile>& files,
      std::vector<std::vector<std::pair<std::int64_t, Row>>>& applied) override {
    applied.assign(files.size(), {});
    if (files.empty()) return StoreStatus::kOk;
    // Every store of this backend is one of ours.
    auto& first = static_cast<PgStore&>(*files[0].store);
    const std::int64_t mark = Session::Of(root_).NewMark();
    if (const StoreStatus st = first.BeginEnd(mark); st != StoreStatus::kOk) return st;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const StoreStatus st = ReplayWrites(*files[i].store, files[i], applied[i]);
      if (st != StoreStatus::kOk) {
        first.RollbackBatch();
        return st;
      }
    }
    return first.CommitEnd(mark);
  }

  FileStatus Open(ConstBytes name, OpenMode mode, OpenedFile& out) override {
    const auto n = platform::NameInRoot(name);
    if (!n) return FileStatus::kInvalidName;
    Session& s = Session::Of(root_);
    if (const Outcome o = s.Connect(); o != Outcome::kOk) return FileFromOutcome(o);
    if (const Outcome o = s.FollowSync(); o != Outcome::kOk) return FileFromOutcome(o);
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::uint64_t generation = s.generation();
      const std::string schema = s.schema();
      FileRow row;
      if (const FileStatus fs = Look(s, generation, n->key, row); fs != FileStatus::kOk) return fs;
      if (row.oid == 0) return FileStatus::kNotOurs;
      if (row.format != kFormat ||
          (row.version != kFormatVersion && row.version != kFirstFormatVersion)) {
        return FileStatus::kNotOurs;
      }
      const bool sums = row.version == kFormatVersion;
      ConstBytes header(row.definition);
      if (sums) {
        if (header.size() <= kSumBytes) return FileStatus::kNotOurs;
        const std::uint32_t kept = GetSum(header.data() + header.size() - kSumBytes);
        header = header.first(header.size() - kSumBytes);
        if (kept != HeaderSum(header)) return FileStatus::kNotOurs;
      }
      ParsedDef parsed = ParseCreationBuffer(header);
      if (parsed.status != 0) return FileStatus::kNotOurs;
      if (const FileStatus fs = TakeOpenLock(s, row.oid, generation, mode); fs != FileStatus::kOk)
        return fs;
      auto attachment = std::make_shared<Attachment>(
          Attachment{s, n->key, row.oid, mode, generation, false, false, {}});
      auto locks = std::make_unique<PgLocks>(attachment);
      // Looked at again under the lock: a replacement that came first made a new table.
      FileRow now;
      const FileStatus again = Look(s, generation, n->key, now);
      if (again != FileStatus::kOk && again != FileStatus::kMissing) return again;
      if (again == FileStatus::kMissing || now.oid != row.oid) continue;
      out.store = std::make_unique<PgStore>(std::move(attachment), schema, row.tbl,
                                            std::move(parsed.def), sums);
      out.locks = std::move(locks);
      out.identity = schema + "." + row.tbl;
      return FileStatus::kOk;
    }
    return FileStatus::kInUse;
  }

  FileStatus Create(ConstBytes name, const FileDef& def, bool replace) override {
    const auto n = platform::NameInRoot(name);
    if (!n) return FileStatus::kInvalidName;
    Session& s = Session::Of(root_);
    if (const Outcome o = s.Connect(); o != Outcome::kOk) return FileFromOutcome(o);
    if (const Outcome o = s.FollowSync(); o != Outcome::kOk) return FileFromOutcome(o);
    std::vector<std::uint8_t> layout = EncodeCreationBuffer(def);
    const std::uint32_t header_sum = HeaderSum(layout);
    layout.resize(layout.size() + kSumBytes);
    PutSum(layout.data() + layout.size() - kSumBytes, header_sum);
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::uint64_t generation = s.generation();
      const std::string q = s.schema(), schema_name = s.schema_name();
      FileStatus verdict = FileStatus::kOk;
      bool again = false;
      const Outcome o = s.Transaction([&](auto run) {
        Result r;
        Outcome st = run("SELECT f.tbl, coalesce(c.oid::int8, 0) FROM " + q +
                             ".sdoc_files f LEFT JOIN pg_catalog.pg_class c ON c.relname = f.tbl"
                             " AND c.relnamespace = (SELECT oid FROM pg_catalog.pg_namespace"
                             " WHERE nspname = $2) WHERE f.name = $1 FOR UPDATE OF f",
                         {Param::Text(n->key), Param::Text(schema_name)}, &r);
        if (st != Outcome::kOk) return st;
        const bool exists = r.rows() == 1;
        if (exists) {
          if (!replace) {
            verdict = FileStatus::kExists;
            return Outcome::kError;
          }
          const std::string old_tbl = Text(r.Bytes(0, 0));
          const auto oid = static_cast<std::uint32_t>(r.Int(0, 1));
          if (oid != 0) {
            // Replaced only while nobody has it open: not our own handles, and not another
            // session (the lock is held to the end of this transaction, keeping opens out).
            if (OpenHere(s, oid, generation)) {
              verdict = FileStatus::kInUse;
              return Outcome::kError;
            }
            Result got;
            st = run("SELECT pg_try_advisory_xact_lock($1)", {Param::Int(OpenKey(oid))}, &got);
            if (st != Outcome::kOk) return st;
            if (got.rows() != 1 || got.Int(0, 0) == 0) {
              verdict = FileStatus::kInUse;
              return Outcome::kError;
            }
          }
          st = run("DROP TABLE IF EXISTS " + q + "." + Session::Quote(old_tbl), {}, nullptr);
          if (st != Outcome::kOk) return st;
          st = run("DROP SEQUENCE IF EXISTS " + q + "." + Session::Quote(old_tbl + "_dup"), {},
                   nullptr);
          if (st != Outcome::kOk) return st;
        }
        Result num;
        st = run("SELECT nextval($1::text::regclass)", {Param::Text(q + ".sdoc_file_seq")}, &num);
        if (st != Outcome::kOk) return st;
        const std::string tbl = Cat("f", num.Int(0, 0));
        const std::string t = q + "." + Session::Quote(tbl);
        std::string ddl =
            "CREATE TABLE " + t + "(addr bigint GENERATED BY DEFAULT AS IDENTITY (MAXVALUE " +
            Cat("", kMaxAddress) + ") PRIMARY KEY, version bigint NOT NULL, data bytea NOT NULL";
        for (std::size_t i = 0; i < def.keys.size(); ++i) {
          ddl += Cat(", k", i) +
                 (def.keys[i].null == NullKey::kNever ? " bytea NOT NULL" : " bytea") +
                 Cat(", s", i) + " bigint NOT NULL";
        }
        ddl += ")";
        st = run(ddl, {}, nullptr);
        if (st != Outcome::kOk) return st;
        for (std::size_t i = 0; i < def.keys.size(); ++i) {
          st = run("CREATE UNIQUE INDEX ON " + t + Cat("(k", i) + Cat(", s", i) + ")", {}, nullptr);
          if (st != Outcome::kOk) return st;
        }
        st = run("CREATE SEQUENCE " + q + "." + Session::Quote(tbl + "_dup"), {}, nullptr);
        if (st != Outcome::kOk) return st;
        const std::vector<Param> params = {Param::Text(n->key),        Param::Text(n->shown),
                                           Param::Text(tbl),           Param::Text(kFormat),
                                           Param::Int(kFormatVersion), Param::Bytes(layout)};
        st = exists ? run("UPDATE " + q +
                              ".sdoc_files SET shown = $2, tbl = $3, format = $4,"
                              " version = $5::int4, definition = $6 WHERE name = $1",
                          params, nullptr)
                    : run("INSERT INTO " + q +
                              ".sdoc_files(name, shown, tbl, format, version, definition)"
                              " VALUES($1, $2, $3, $4, $5::int4, $6)",
                          params, nullptr);
        if (st == Outcome::kDuplicate) {
          // Another creator made the name meanwhile: look again (59, or replace it).
          again = true;
          if (!replace) verdict = FileStatus::kExists;
        }
        return st;
      });
      if (verdict != FileStatus::kOk) return verdict;
      if (again) continue;
      return FileFromOutcome(o);
    }
    return FileStatus::kBusy;
  }

  void InChildAfterFork() override {}

  // From the server's own table of locks: every session that holds the file's open lock, its
  // mode, and the records it holds locked. A session is one process (one connection per
  // process and root); its application name carries our process id and program.
  FileStatus Holders(ConstBytes name, std::vector<FileHolder>& out) override {
    out.clear();
    const auto n = platform::NameInRoot(name);
    if (!n) return FileStatus::kInvalidName;
    Session& s = Session::Of(root_);
    if (const Outcome o = s.Connect(); o != Outcome::kOk) return FileFromOutcome(o);
    FileRow row;
    if (const FileStatus fs = Look(s, s.generation(), n->key, row); fs != FileStatus::kOk)
      return fs;
    if (row.oid == 0) return FileStatus::kNotOurs;
    Result r;
    const Outcome o = s.Run(
        // client_port -1 is a socket on the server's machine; client_addr is null also for
        // another role's session that this role may not see.
        "SELECT l.pid::int8, coalesce(a.application_name, ''),"
        " coalesce(extract(epoch FROM a.backend_start)::int8, 0), l.mode, l.objid::int8,"
        " CASE WHEN a.client_port = -1 THEN 'local'"
        " ELSE coalesce(a.client_hostname, host(a.client_addr), '') END"
        " FROM pg_catalog.pg_locks l LEFT JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid"
        " WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1"
        " AND l.classid = $1::oid ORDER BY l.pid, l.objid",
        {Param::Int(row.oid)}, &r);
    if (o != Outcome::kOk) return FileFromOutcome(o);
    std::map<std::int64_t, FileHolder> by_session;
    std::map<std::int64_t, bool> opened;
    for (int i = 0; i < r.rows(); ++i) {
      const std::int64_t session = r.Int(i, 0);
      FileHolder& h = by_session[session];
      const std::string app = Text(r.Bytes(i, 1));
      h.pid = session;
      h.program = app;
      if (app.rfind("sdoc ", 0) == 0) {
        const std::size_t sp = app.find(' ', 5);
        h.pid = std::strtoll(app.c_str() + 5, nullptr, 10);
        h.program = sp == std::string::npos ? "" : app.substr(sp + 1);
      }
      h.since = r.Int(i, 2);
      h.host = Text(r.Bytes(i, 5));
      const std::int64_t objid = r.Int(i, 4);
      if (objid == 0xFFFFFFFFLL) {
        opened[session] = true;
        h.exclusive = h.exclusive || Text(r.Bytes(i, 3)) == "ExclusiveLock";
      } else {
        ++h.record_count;
        if (h.records.size() < 16) h.records.push_back(objid);
      }
    }
    for (auto& [session, h] : by_session) {
      if (opened.count(session) != 0) out.push_back(std::move(h));
    }
    return FileStatus::kOk;
  }

  FileMaintenance* Maintenance(std::string& why) override {
    why =
        "the files of a server root are copied and checked with the server's own tools "
        "(pg_dump, pg_restore, amcheck)";
    return nullptr;
  }

  SuiteTables* Suite() override { return &suite_; }

 private:
  const std::string root_;
  pg::PgSuiteTables suite_{root_};
};

struct Backends {
  std::mutex mu;
  std::map<std::string, PgBackend*> by_root;
};
Backends& PgBackends() {
  static auto* b = new Backends;
  return *b;
}

}  // namespace

Backend& PgBackendOf(const std::string& root) {
  Backends& b = PgBackends();
  std::lock_guard<std::mutex> g(b.mu);
  PgBackend*& p = b.by_root[root];
  if (p == nullptr) p = new PgBackend(root);  // never destroyed, as the sessions
  return *p;
}

void PgBackendsInChildAfterFork() {
  // Only this thread exists: the tables of what our handles held belong to the parent.
  Local& l = LocalLocks();
  new (&l.mu) std::mutex;
  new (&l.freed) std::condition_variable;
  l.records.clear();
  l.opens.clear();
  new (&PgBackends().mu) std::mutex;
}

}  // namespace sdoc::recman
