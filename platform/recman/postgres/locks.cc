// The PostgreSQL backend's locks: session advisory locks, so that a client that dies or
// loses its connection loses them at once (backend.cc says which key each lock takes).
#include "platform/recman/postgres/shared.h"

namespace sdoc::recman::pg_backend {
namespace {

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

}  // namespace

std::unique_ptr<Locks> NewPgLocks(std::shared_ptr<Attachment> a) {
  return std::make_unique<PgLocks>(std::move(a));
}

}  // namespace sdoc::recman::pg_backend
