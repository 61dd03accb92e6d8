// The SQLite backend of the store. One data file is one SQLite database in WAL mode (format 2:
// `data` ends with the record's checksum, `definition` with the creation buffer's):
//   sdoc_file(id = 1, format, version, definition)  the creation buffer as given
//   records(addr, version, data, k0, s0, k1, s1, ...) with one unique index (kN, sN) per key.
// kN holds the key's bytes (BLOBs compare byte by byte, as our keys do); sN orders the
// duplicates of one value in the order in which they got it (max + 1 when a record takes the
// value), and is 0 for a unique key, so the index itself refuses a duplicate.
// Every write takes SQLite's write lock at its start (one statement, or BEGIN IMMEDIATE where
// it reads back the places it drew), so reading max(sN) and writing the row are atomic between
// processes, and the busy handler makes writers wait.
#include "platform/recman/sqlite/store.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "platform/base/cat.h"
#include "platform/recman/record_sum.h"
#include "platform/recman/sqlite/combiner.h"
#include "platform/recman/sqlite/upkeep.h"

namespace sdoc::recman {
namespace {

constexpr const char* kFormat = "sdoc-recman";
// Format 2 keeps a checksum beside each record (the last 4 bytes of `data`) and beside the
// creation buffer (the last 4 bytes of `definition`). Format 1, the first one, keeps none; its
// files are read and written as they are, without checksums.
constexpr int kFormatVersion = 2;
constexpr int kFirstFormatVersion = 1;
constexpr std::int64_t kMaxAddress = 0xFFFFFFFFLL;  // addresses travel in 4 bytes

StoreStatus FromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return StoreStatus::kOk;
    case SQLITE_CONSTRAINT:
      return StoreStatus::kDuplicate;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreStatus::kBusy;
    case SQLITE_FULL:
      return StoreStatus::kFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return StoreStatus::kPermission;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR:  // a missing table or column: not one of our files
      return StoreStatus::kDamaged;
    default:
      return StoreStatus::kIoError;
  }
}

// Writers wait for each other: short sleeps first, then longer ones, for up to ten minutes.
int WaitForWriter(void*, int count) {
  constexpr int kMaxTries = 10 * 60 * 1000;
  if (count >= kMaxTries) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(count < 20 ? 100 : 1000));
  return 1;
}

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  [[nodiscard]] int Prepare(sqlite3* db, const std::string& sql) {
    return sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  }
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets the statement when the call is done, so no read transaction outlives it.
class Use {
 public:
  explicit Use(sqlite3_stmt* s) : s_(s) {}
  ~Use() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }

 private:
  sqlite3_stmt* s_;
};

std::string KeyColumns(std::size_t keys) {
  std::string cols;
  for (std::size_t i = 0; i < keys; ++i) cols += Cat(", s", i);
  return cols;
}

class SqliteStore final : public Store, public Upkept {
 public:
  SqliteStore(sqlite3* db, FileDef def, bool sums) : db_(db), def_(std::move(def)), sums_(sums) {
    for (const auto& k : def_.keys) places_ = places_ || k.duplicates;
    key_stmts_.resize(def_.keys.size());
    walk_.resize(4 * def_.keys.size());
  }
  // Lists the store with the upkeep thread (the held reads' release, and `duty`).
  void Join(WalDuty duty) {
    UpkeepJoin(this, std::move(duty));
    joined_ = true;
  }
  ~SqliteStore() override {
    if (joined_) UpkeepLeave(this);
    EndHeld();
    key_stmts_.clear();
    walk_.clear();
    for (auto& s : phys_walk_) s.reset();
    begin_.reset();
    commit_.reset();
    begin_write_.reset();
    places_stmt_.reset();
    for (auto& s : phys_) s.reset();
    fetch_.reset();
    insert_.reset();
    updates_.clear();
    delete_.reset();
    count_.reset();
    sqlite3_close_v2(db_);
  }

  const FileDef& def() const override { return def_; }

  // Held reads. A handle's reads run inside one read transaction of its own (BEGIN, then the
  // statements), kept open from call to call while SQLite's WAL-index header (both copies
  // equal) and the WAL's backfill mark stay as they were when it began. They are read before
  // the transaction's first statement, so a commit that slips in between only makes it look
  // stale; any commit changes the header, so a read never misses a commit that had returned
  // before the read began. With it held, a read makes no system call. It ends:
  //  - at the next read, when the header or the mark moved (a commit by anybody, this handle's
  //    own included; a checkpoint, so that a RESTART waiting for readers is not kept waiting);
  //  - before every write and batch (SQLite cannot write from a snapshot that is not the
  //    newest, and a write must see the newest state);
  //  - before the handle waits for a record lock or a write turn (EndHeldRead);
  //  - from the upkeep thread, one or two ticks after the last call (upkeep.h): a held read
  //    keeps checkpoints from copying past it and the WAL from starting again;
  //  - before a fork.
  // Inside a batch (a transaction that is not ours) reads run in it, as they are.
  enum class Intent { kRead, kWrite, kOther };
  class Guard {
   public:
    Guard(SqliteStore& s, Intent intent) : s_(s), lock_(s.use_) {
      s_.used_ = true;
      UpkeepWake();
      if (intent == Intent::kRead) {
        s_.StartRead();
      } else if (intent == Intent::kWrite) {
        s_.EndHeld();
      }
    }
    // A read that failed ends the held read: the next one starts afresh.
    StoreStatus Read(StoreStatus st) {
      if (st != StoreStatus::kOk && st != StoreStatus::kNotFound) s_.EndHeld();
      return st;
    }

   private:
    SqliteStore& s_;
    std::lock_guard<std::mutex> lock_;
  };

  struct Mark {
    std::array<std::uint8_t, 48> header{};
    std::uint32_t backfilled = 0;
    friend bool operator==(const Mark&, const Mark&) = default;
  };

  void StartRead() {
    if (!held_ && sqlite3_get_autocommit(db_) == 0) return;  // inside a batch
    Mark now;
    const bool known = ReadWalHeader(now.header);
    if (known) {
      std::memcpy(&now.backfilled, region_ + 2 * kWalHeader, sizeof now.backfilled);
    }
    if (held_) {
      if (known && now == held_mark_) return;
      EndHeld();
    }
    // A writer at work on the header: this read's statements run on their own.
    if (!known) return;
    if (Run(begin_, "BEGIN") != StoreStatus::kOk) return;
    held_ = true;
    held_mark_ = now;
  }

  void EndHeld() {
    if (!held_) return;
    held_ = false;
    (void)Run(commit_, "COMMIT");
    if (sqlite3_get_autocommit(db_) == 0) {
      (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

  void EndHeldLocked() {
    std::lock_guard<std::mutex> lock(use_);
    EndHeld();
  }

  bool Sweep() override {
    std::unique_lock<std::mutex> lock(use_, std::try_to_lock);
    if (!lock.owns_lock()) return true;  // a call under way
    if (held_ && !used_) EndHeld();
    const bool wanted = held_ || used_;
    used_ = false;
    return wanted;
  }
  void LockForFork() override {
    use_.lock();
    EndHeld();
  }
  void UnlockAfterFork() override { use_.unlock(); }

  // Every call holds use_ (the upkeep thread ends held reads under it too); a read starts or
  // reuses the held read first, a write ends it first.
  StoreStatus SeekKey(std::size_t key, Seek how, ConstBytes value, std::int64_t seq,
                      Row& out) override {
    Guard g(*this, Intent::kRead);
    return g.Read(DoSeekKey(key, how, value, seq, out));
  }
  StoreStatus SeekPhysical(Seek how, std::int64_t addr, Row& out) override {
    Guard g(*this, Intent::kRead);
    return g.Read(DoSeekPhysical(how, addr, out));
  }
  StoreStatus Fetch(std::int64_t addr, Row& out) override {
    Guard g(*this, Intent::kRead);
    return g.Read(DoFetch(addr, out));
  }
  StoreStatus Count(std::uint64_t& records) override {
    Guard g(*this, Intent::kRead);
    return g.Read(DoCount(records));
  }
  StoreStatus Insert(ConstBytes record, Row& out) override {
    Guard g(*this, Intent::kWrite);
    return DoInsert(record, out);
  }
  StoreStatus Update(std::int64_t addr, std::int64_t version, ConstBytes old, ConstBytes record,
                     Row& out) override {
    Guard g(*this, Intent::kWrite);
    return DoUpdate(addr, version, old, record, out);
  }
  StoreStatus Delete(std::int64_t addr, std::int64_t version) override {
    Guard g(*this, Intent::kWrite);
    StoreStatus st;
    std::int64_t at = addr;
    std::vector<std::int64_t>& seqs = scratch_seqs_;
    seqs.resize(def_.keys.size());
    if (Combine({PostedWrite::Kind::kDelete, addr, version, {}, {}}, st, at, seqs)) return st;
    return DoDelete(addr, version);
  }

  StoreStatus DoSeekKey(std::size_t key, Seek how, ConstBytes value, std::int64_t seq, Row& out) {
    if (how == Seek::kAfter || how == Seek::kBefore) {
      return Walk(static_cast<int>(2 * key + (how == Seek::kBefore ? 1 : 0)), key, value, seq, 0,
                  out);
    }
    auto& slot = key_stmts_[key][static_cast<int>(how)];
    if (!slot) {
      const std::string k = Cat("k", key), s = Cat("s", key);
      const std::string asc = " ORDER BY " + k + ", " + s + " LIMIT 1";
      const std::string desc = " ORDER BY " + k + " DESC, " + s + " DESC LIMIT 1";
      std::string where;
      switch (how) {
        case Seek::kEqual:
          where = " WHERE " + k + " = ?1" + asc;
          break;
        case Seek::kGreater:
          where = " WHERE " + k + " > ?1" + asc;
          break;
        case Seek::kGreaterOrEqual:
          where = " WHERE " + k + " >= ?1" + asc;
          break;
        case Seek::kLess:
          where = " WHERE " + k + " < ?1" + desc;
          break;
        case Seek::kLessOrEqual:
          where = " WHERE " + k + " <= ?1" + desc;
          break;
        case Seek::kFirst:
          where = NotNull(key) + asc;
          break;
        case Seek::kLast:
          where = NotNull(key) + desc;
          break;
        case Seek::kAfter:
          where = " WHERE (" + k + ", " + s + ") > (?1, ?2)" + asc;
          break;
        case Seek::kBefore:
          where = " WHERE (" + k + ", " + s + ") < (?1, ?2)" + desc;
          break;
      }
      StoreStatus st = PrepareSelect(where, slot);
      if (st != StoreStatus::kOk) return st;
    }
    sqlite3_stmt* stmt = slot->get();
    Use use(stmt);
    if (how != Seek::kFirst && how != Seek::kLast) {
      sqlite3_bind_blob(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    }
    if (how == Seek::kAfter || how == Seek::kBefore) sqlite3_bind_int64(stmt, 2, seq);
    return StepRow(stmt, out);
  }

  StoreStatus DoSeekPhysical(Seek how, std::int64_t addr, Row& out) {
    if (how == Seek::kAfter || how == Seek::kBefore) {
      return Walk(how == Seek::kAfter ? kPhysicalAfter : kPhysicalBefore, 0, {}, 0, addr, out);
    }
    int i;
    std::string where;
    switch (how) {
      case Seek::kFirst:
        i = 0;
        where = " ORDER BY addr LIMIT 1";
        break;
      case Seek::kLast:
        i = 1;
        where = " ORDER BY addr DESC LIMIT 1";
        break;
      case Seek::kAfter:
        i = 2;
        where = " WHERE addr > ?1 ORDER BY addr LIMIT 1";
        break;
      case Seek::kBefore:
        i = 3;
        where = " WHERE addr < ?1 ORDER BY addr DESC LIMIT 1";
        break;
      default:
        return StoreStatus::kNotFound;
    }
    if (!phys_[i]) {
      StoreStatus st = PrepareSelect(where, phys_[i]);
      if (st != StoreStatus::kOk) return st;
    }
    sqlite3_stmt* stmt = phys_[i]->get();
    Use use(stmt);
    if (i >= 2) sqlite3_bind_int64(stmt, 1, addr);
    return StepRow(stmt, out);
  }

  StoreStatus DoFetch(std::int64_t addr, Row& out) {
    if (!fetch_) {
      StoreStatus st = PrepareSelect(" WHERE addr = ?1", fetch_);
      if (st != StoreStatus::kOk) return st;
    }
    sqlite3_stmt* stmt = fetch_->get();
    Use use(stmt);
    sqlite3_bind_int64(stmt, 1, addr);
    return StepRow(stmt, out);
  }

  // The places a write drew (sN of the keys with duplicates) are read back inside the write's
  // own transaction, so they are the row's as written. RETURNING would give them in the same
  // statement, but SQLite runs it through a temporary table of its own: a third of an update.
  // A file whose keys are all unique has every place 0, and writes in one statement.
  class WriteTransaction {
   public:
    WriteTransaction(SqliteStore& store, bool wanted) : store_(store) {
      if (wanted && sqlite3_get_autocommit(store_.db_) != 0) {
        status_ = store_.Run(store_.begin_write_, "BEGIN IMMEDIATE");
        open_ = status_ == StoreStatus::kOk;
      }
    }
    ~WriteTransaction() {
      if (open_) store_.DoRollbackBatch();
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    [[nodiscard]] StoreStatus status() const { return status_; }
    [[nodiscard]] bool open() const { return open_; }
    [[nodiscard]] StoreStatus Commit() {
      if (!open_) return StoreStatus::kOk;
      open_ = false;
      const StoreStatus st = store_.Run(store_.commit_, "COMMIT");
      // A commit that failed (its sync, a full disk) leaves nothing open behind it.
      store_.DoRollbackBatch();
      return st;
    }

   private:
    SqliteStore& store_;
    StoreStatus status_ = StoreStatus::kOk;
    bool open_ = false;
  };

  // The places of the record at `addr` along every key, into `seqs` (one per key).
  StoreStatus ReadPlaces(std::int64_t addr, std::span<std::int64_t> seqs) {
    const std::size_t n = def_.keys.size();
    std::fill(seqs.begin(), seqs.end(), 0);
    if (!places_) return StoreStatus::kOk;
    if (!places_stmt_) {
      StoreStatus st = Prepare(
          "SELECT " + KeyColumns(n).substr(2) + " FROM records WHERE addr = ?1", places_stmt_);
      if (st != StoreStatus::kOk) return st;
    }
    sqlite3_stmt* stmt = places_stmt_->get();
    Use use(stmt);
    sqlite3_bind_int64(stmt, 1, addr);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? StoreStatus::kDamaged : FromSqlite(rc);
    for (std::size_t i = 0; i < n; ++i) seqs[i] = sqlite3_column_int64(stmt, static_cast<int>(i));
    return StoreStatus::kOk;
  }

  // The insert's statement alone, in whatever transaction is open; its address into `addr`.
  StoreStatus InsertRow(ConstBytes record, std::int64_t version, std::uint32_t sum,
                        std::int64_t& addr) {
    const std::size_t n = def_.keys.size();
    if (!insert_) {
      std::string cols = "version, data", vals = Cat("?", n + 2) + ", ?1";
      for (std::size_t i = 0; i < n; ++i) {
        const std::string k = Cat("k", i), s = Cat("s", i);
        const std::string p = Cat("?", i + 2);
        cols += ", " + k + ", " + s;
        vals += ", " + p + ", ";
        vals += def_.keys[i].duplicates ? "(SELECT coalesce(max(" + s +
                                              "), 0) + 1 FROM records "
                                              "WHERE " +
                                              k + " = " + p + ")"
                                        : std::string("0");
      }
      StoreStatus st = Prepare("INSERT INTO records(" + cols + ") VALUES(" + vals + ")", insert_);
      if (st != StoreStatus::kOk) return st;
    }
    sqlite3_stmt* stmt = insert_->get();
    Use use(stmt);
    BindRecord(stmt, record, 1, ~0u, sum);
    sqlite3_bind_int64(stmt, static_cast<int>(n + 2), version);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) return FromSqlite(rc);
    addr = sqlite3_last_insert_rowid(db_);
    return StoreStatus::kOk;
  }

  StoreStatus DoInsert(ConstBytes record, Row& out) {
    const std::int64_t version = FirstVersion();
    const std::uint32_t sum = RecordSum(version, def_.RecordOf(record));
    out.seqs.resize(def_.keys.size());
    StoreStatus combined;
    if (Combine({PostedWrite::Kind::kInsert, 0, version, {}, record}, combined, out.addr,
                out.seqs)) {
      if (combined != StoreStatus::kOk) return combined;
      out.version = version;
      const ConstBytes kept = def_.RecordOf(record);
      out.data.assign(kept.begin(), kept.end());
      out.sum = sums_ ? std::optional<std::uint32_t>(sum) : std::nullopt;
      return StoreStatus::kOk;
    }
    WriteTransaction txn(*this, places_);
    if (txn.status() != StoreStatus::kOk) return txn.status();
    if (const StoreStatus st = InsertRow(record, version, sum, out.addr); st != StoreStatus::kOk) {
      return st;
    }
    out.version = version;
    if (out.addr > kMaxAddress) {
      if (txn.open()) return StoreStatus::kFull;  // rolled back on the way out
      (void)DoDelete(out.addr, version);
      return StoreStatus::kFull;
    }
    if (const StoreStatus st = ReadPlaces(out.addr, out.seqs); st != StoreStatus::kOk) return st;
    if (const StoreStatus st = txn.Commit(); st != StoreStatus::kOk) return st;
    const ConstBytes kept = def_.RecordOf(record);
    out.data.assign(kept.begin(), kept.end());
    out.sum = sums_ ? std::optional<std::uint32_t>(sum) : std::nullopt;
    return StoreStatus::kOk;
  }

  // The update's statement alone, in whatever transaction is open: kConflict when the record
  // no longer has `version`.
  StoreStatus UpdateRow(std::int64_t addr, std::int64_t version, ConstBytes old,
                        ConstBytes record, std::uint32_t sum) {
    const std::size_t n = def_.keys.size();
    // Which keys change: an index whose columns are not assigned is not touched at all.
    const std::uint32_t changed = def_.ChangedKeys(old, record);
    std::unique_ptr<Statement>& slot = updates_[changed];
    if (!slot) {
      std::string set = Cat("version = ?", n + 3) + " + 1, data = ?1";
      for (std::size_t i = 0; i < n; ++i) {
        if ((changed & (1u << i)) == 0) continue;
        const std::string k = Cat("k", i), s = Cat("s", i);
        const std::string p = Cat("?", i + 2);
        set += ", " + k + " = " + p;
        // A record that takes a new value goes after the records that already hold it.
        if (def_.keys[i].duplicates) {
          set += ", " + s + " = (SELECT coalesce(max(r." + s + "), 0) + 1 FROM records AS r " +
                 "WHERE r." + k + " = " + p + ")";
        }
      }
      const std::string a = Cat("?", n + 2), v = Cat("?", n + 3);
      StoreStatus st = Prepare(
          "UPDATE records SET " + set + " WHERE addr = " + a + " AND version = " + v, slot);
      if (st != StoreStatus::kOk) return st;
    }
    sqlite3_stmt* stmt = slot->get();
    Use use(stmt);
    BindRecord(stmt, record, 1, changed, sum);
    sqlite3_bind_int64(stmt, static_cast<int>(n + 2), addr);
    sqlite3_bind_int64(stmt, static_cast<int>(n + 3), version);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) return FromSqlite(rc);
    return sqlite3_changes(db_) == 0 ? StoreStatus::kConflict : StoreStatus::kOk;
  }

  StoreStatus DoUpdate(std::int64_t addr, std::int64_t version, ConstBytes old, ConstBytes record,
                       Row& out) {
    const std::uint32_t sum = RecordSum(version + 1, def_.RecordOf(record));
    out.seqs.resize(def_.keys.size());
    StoreStatus st;
    std::int64_t at = addr;
    if (!Combine({PostedWrite::Kind::kUpdate, addr, version, old, record}, st, at, out.seqs)) {
      WriteTransaction txn(*this, places_);
      if (txn.status() != StoreStatus::kOk) return txn.status();
      st = UpdateRow(addr, version, old, record, sum);
      if (st == StoreStatus::kOk) st = ReadPlaces(addr, out.seqs);
      if (st == StoreStatus::kOk) st = txn.Commit();
    }
    if (st != StoreStatus::kOk) return st;
    out.addr = addr;
    out.version = version + 1;
    const ConstBytes kept = def_.RecordOf(record);
    out.data.assign(kept.begin(), kept.end());
    out.sum = sums_ ? std::optional<std::uint32_t>(sum) : std::nullopt;
    return StoreStatus::kOk;
  }

  StoreStatus DoDelete(std::int64_t addr, std::int64_t version) {
    if (!delete_) {
      StoreStatus st = Prepare("DELETE FROM records WHERE addr = ?1 AND version = ?2", delete_);
      if (st != StoreStatus::kOk) return st;
    }
    sqlite3_stmt* stmt = delete_->get();
    Use use(stmt);
    sqlite3_bind_int64(stmt, 1, addr);
    sqlite3_bind_int64(stmt, 2, version);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) return FromSqlite(rc);
    return sqlite3_changes(db_) == 0 ? StoreStatus::kConflict : StoreStatus::kOk;
  }

  // With SDOC_SYNC=full, a write outside a batch goes through the file's combiner (combiner.h):
  // false when it went alone instead (no combiner, a batch open, too large, no free slot).
  bool Combine(const PostedWrite& w, StoreStatus& st, std::int64_t& addr,
               std::span<std::int64_t> seqs) {
    if (!combiner_ || sqlite3_get_autocommit(db_) == 0) return false;
    if (!combiner_->Fits(std::max(w.old.size(), w.record.size()), def_.keys.size())) return false;
    return combiner_->Write(w, leader_, st, addr, seqs);
  }

  // What this store does when it leads a batch of posted writes, its own among them.
  CombinedWrites Leader() {
    CombinedWrites l;
    l.begin = [this] { return Run(begin_write_, "BEGIN IMMEDIATE"); };
    l.run = [this](const PostedWrite& w, WriteAnswer& a, bool alone) {
      if (!alone) (void)ExecSql("SAVEPOINT sdoc_write");
      a.status = RunPosted(w, a);
      if (!alone) {
        if (a.status != StoreStatus::kOk) (void)ExecSql("ROLLBACK TO sdoc_write");
        (void)ExecSql("RELEASE sdoc_write");
      }
      // A failure that took the whole transaction with it (SQLite may end it on an I/O
      // error or a full disk) leaves autocommit on.
      return sqlite3_get_autocommit(db_) == 0;
    };
    l.end = [this](bool keep) {
      StoreStatus st = StoreStatus::kOk;
      if (keep) st = Run(commit_, "COMMIT");
      DoRollbackBatch();
      return st;
    };
    l.found = [this](const PostedWrite& w, WriteAnswer& a) { return Landed(w, a); };
    return l;
  }

  StoreStatus RunPosted(const PostedWrite& w, WriteAnswer& a) {
    const std::span<std::int64_t> seqs = a.seqs.first(def_.keys.size());
    switch (w.kind) {
      case PostedWrite::Kind::kInsert: {
        const std::uint32_t sum = RecordSum(w.version, def_.RecordOf(w.record));
        StoreStatus st = InsertRow(w.record, w.version, sum, a.addr);
        if (st == StoreStatus::kOk && a.addr > kMaxAddress) st = StoreStatus::kFull;
        if (st == StoreStatus::kOk) st = ReadPlaces(a.addr, seqs);
        return st;
      }
      case PostedWrite::Kind::kUpdate: {
        a.addr = w.addr;
        const std::uint32_t sum = RecordSum(w.version + 1, def_.RecordOf(w.record));
        StoreStatus st = UpdateRow(w.addr, w.version, w.old, w.record, sum);
        if (st == StoreStatus::kOk) st = ReadPlaces(w.addr, seqs);
        return st;
      }
      case PostedWrite::Kind::kDelete:
        a.addr = w.addr;
        return DoDelete(w.addr, w.version);
    }
    return StoreStatus::kIoError;
  }

  // After a leader died: whether the write `w` it had taken is in the file. The poster holds
  // the record's lock, so nobody else can have made the change looked for.
  bool Landed(const PostedWrite& w, WriteAnswer& a) {
    const std::span<std::int64_t> seqs = a.seqs.first(def_.keys.size());
    const bool insert = w.kind == PostedWrite::Kind::kInsert;
    sqlite3_stmt* stmt = nullptr;
    // Looked up once in a long while: no statement is kept for it. An insert is found by its
    // first version, which is random (a scan: nothing indexes versions), or a version a little
    // above it: a writer that does not share commits (another SDOC_SYNC) may have updated the
    // new record already.
    const char* sql = insert ? "SELECT addr FROM records WHERE version >= ?1"
                               " AND version < ?1 + 1000000 LIMIT 1"
                             : "SELECT version FROM records WHERE addr = ?1";
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return false;
    }
    sqlite3_bind_int64(stmt, 1, insert ? w.version : w.addr);
    const int rc = sqlite3_step(stmt);
    const bool row = rc == SQLITE_ROW;
    const std::int64_t value = row ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
    switch (w.kind) {
      case PostedWrite::Kind::kInsert:
        if (!row) return false;
        a.addr = value;
        return ReadPlaces(a.addr, seqs) == StoreStatus::kOk;
      case PostedWrite::Kind::kUpdate:
        if (!row || value != w.version + 1) return false;
        a.addr = w.addr;
        return ReadPlaces(a.addr, seqs) == StoreStatus::kOk;
      case PostedWrite::Kind::kDelete:
        a.addr = w.addr;
        return !row;
    }
    return false;
  }

  StoreStatus ExecSql(const char* sql) {
    return FromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
  }

  void UseCombiner(std::unique_ptr<Combiner> c) {
    combiner_ = std::move(c);
    leader_ = Leader();
  }

  StoreStatus SetDefinition(const FileDef& def) override {
    Guard g(*this, Intent::kWrite);
    std::vector<std::uint8_t> layout = EncodeCreationBuffer(def);
    if (sums_) {
      const std::uint32_t sum = HeaderSum(layout);
      layout.resize(layout.size() + kSumBytes);
      PutSum(layout.data() + layout.size() - kSumBytes, sum);
    }
    std::unique_ptr<Statement> stmt;
    if (StoreStatus st = Prepare("UPDATE sdoc_file SET definition = ?1 WHERE id = 1", stmt);
        st != StoreStatus::kOk) {
      return st;
    }
    Use use(stmt->get());
    sqlite3_bind_blob(stmt->get(), 1, layout.data(), static_cast<int>(layout.size()),
                      SQLITE_STATIC);
    const int rc = sqlite3_step(stmt->get());
    if (rc != SQLITE_DONE) return FromSqlite(rc);
    def_ = def;
    return StoreStatus::kOk;
  }

  StoreStatus DoCount(std::uint64_t& records) {
    if (!count_) {
      StoreStatus st = Prepare("SELECT count(*) FROM records", count_);
      if (st != StoreStatus::kOk) return st;
    }
    sqlite3_stmt* stmt = count_->get();
    Use use(stmt);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    records = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 0));
    return StoreStatus::kOk;
  }

  StoreStatus BeginBatch() override {
    Guard g(*this, Intent::kWrite);
    // A load touches index pages all over the file: a larger cache for this connection keeps
    // them in memory until the commit writes each once.
    (void)sqlite3_exec(db_, "PRAGMA cache_size = -131072", nullptr, nullptr, nullptr);
    return FromSqlite(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  }
  StoreStatus CommitBatch() override {
    Guard g(*this, Intent::kOther);
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) DoRollbackBatch();
    return FromSqlite(rc);
  }
  void RollbackBatch() override {
    Guard g(*this, Intent::kOther);
    DoRollbackBatch();
  }
  void DoRollbackBatch() {
    if (sqlite3_get_autocommit(db_) == 0) {
      (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

  // Next and previous, along a key or physically, read ahead: one query fetches a batch of
  // the records that follow, and later calls are served from it for as long as nobody has
  // committed anything to the file. That is known without a transaction: SQLite's WAL index
  // header (the first 96 bytes of its shared memory, two copies of one 48-byte header) changes
  // with every commit and every WAL restart, and is read before the batch's query, so a
  // commit that slips in between only makes the batch look stale, never fresh.
  static constexpr int kPhysicalAfter = -2;
  static constexpr int kPhysicalBefore = -3;
  static constexpr std::size_t kWalHeader = 48;
  static constexpr std::size_t kFirstBatch = 4;
  static constexpr std::size_t kMaxBatch = 256;

  bool ReadWalHeader(std::array<std::uint8_t, kWalHeader>& out) {
    if (file_ == nullptr) {
      sqlite3_file* f = nullptr;
      if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK ||
          f == nullptr || f->pMethods == nullptr || f->pMethods->iVersion < 2 ||
          f->pMethods->xShmMap == nullptr) {
        return false;
      }
      file_ = f;  // the connection's own file: it lives as long as the connection
    }
    if (region_ == nullptr) {
      // Mapped once: the first region of the shared memory stays where it is until the
      // connection closes its WAL, which it does only when it closes.
      volatile void* region = nullptr;
      if (file_->pMethods->xShmMap(file_, 0, 32768, 0, &region) != SQLITE_OK || region == nullptr) {
        return false;
      }
      region_ = const_cast<const std::uint8_t*>(static_cast<volatile std::uint8_t*>(region));
    }
    const std::uint8_t* h = region_;
    std::array<std::uint8_t, kWalHeader> second;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    std::memcpy(out.data(), h, kWalHeader);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    std::memcpy(second.data(), h + kWalHeader, kWalHeader);
    // A writer updates the second copy, then the first: unequal copies mean one is at work.
    return out == second;
  }

  bool StillFresh() {
    std::array<std::uint8_t, kWalHeader> now;
    return ReadWalHeader(now) && now == ahead_.header;
  }

  // Whether the record last served from the batch is the one the caller stands on.
  bool AtLastServed(int kind, ConstBytes value, std::int64_t seq, std::int64_t addr) const {
    if (ahead_.kind != kind || ahead_.next == 0) return false;
    if (kind < 0) return addr == ahead_.last_addr;
    return seq == ahead_.last_seq && value.size() == ahead_.last_key.size() &&
           std::memcmp(value.data(), ahead_.last_key.data(), value.size()) == 0;
  }

  // Hands batch row `i` to the caller and remembers where that leaves the caller.
  void Serve(int kind, std::size_t key, std::size_t i, Row& out) {
    std::swap(out, ahead_.rows[i]);
    ahead_.last_addr = out.addr;
    if (kind >= 0) {
      ahead_.last_seq = out.seqs[key];
      (void)def_.IndexKey(key, out.data, ahead_.last_key);
    }
    ahead_.next = i + 1;
  }

  StoreStatus Walk(int kind, std::size_t key, ConstBytes value, std::int64_t seq, std::int64_t addr,
                   Row& out) {
    const bool continues = AtLastServed(kind, value, seq, addr);
    if (continues && ahead_.next < ahead_.count && StillFresh()) {
      Serve(kind, key, ahead_.next, out);
      return StoreStatus::kOk;
    }
    // A batch used up by a caller walking on earns a larger one; anything else starts small.
    const bool sequel = continues && ahead_.next == ahead_.count;
    const std::size_t batch = sequel ? std::min(ahead_.batch * 2, kMaxBatch) : kFirstBatch;
    ahead_.kind = -1;
    // Under a held read the batch is of the held read's state, whose header is known.
    bool fresh = held_;
    if (held_) {
      ahead_.header = held_mark_.header;
    } else {
      fresh = ReadWalHeader(ahead_.header);
    }
    if (ahead_.rows.size() < batch) ahead_.rows.resize(batch);
    std::size_t n = 0;
    if (kind < 0) {
      std::unique_ptr<Statement>& slot = phys_walk_[kind == kPhysicalAfter ? 0 : 1];
      if (!slot) {
        const std::string tail = kind == kPhysicalAfter ? " WHERE addr > ?1 ORDER BY addr"
                                                        : " WHERE addr < ?1 ORDER BY addr DESC";
        StoreStatus st =
            Prepare("SELECT addr, version, data FROM records" + tail + " LIMIT ?2", slot);
        if (st != StoreStatus::kOk) return st;
      }
      sqlite3_stmt* stmt = slot->get();
      Use use(stmt);
      sqlite3_bind_int64(stmt, 1, addr);
      sqlite3_bind_int64(stmt, 2, static_cast<std::int64_t>(batch));
      const StoreStatus st = StepRows(stmt, batch, -2, n);
      if (st != StoreStatus::kOk) return st;
    } else {
      // Along a key, the records after (value, seq) are the rest of those that hold the value
      // itself, then those beyond it: two plain index ranges that SQLite seeks once each. (A
      // row-value condition "(k, s) > (?, ?)" would be tested again on every row.) Only a key
      // with duplicates has a rest: a unique key's place is always 0. Both ranges are read in
      // one transaction, so the batch is one state of the file.
      const bool rest = def_.keys[key].duplicates;
      ReadTransaction txn(*this, rest && sqlite3_get_autocommit(db_) != 0);
      if (txn.status() != StoreStatus::kOk) return txn.status();
      for (int part = rest ? 0 : 1; part < 2 && n < batch; ++part) {
        const std::size_t i =
            2 * (2 * key + static_cast<std::size_t>(kind % 2)) + static_cast<std::size_t>(part);
        if (!walk_[i]) {
          const std::string k = Cat("k", key), s = Cat("s", key);
          const bool after = kind % 2 == 0;
          std::string tail;
          if (part == 0) {
            tail = after ? " WHERE " + k + " = ?1 AND " + s + " > ?2 ORDER BY " + s
                         : " WHERE " + k + " = ?1 AND " + s + " < ?2 ORDER BY " + s + " DESC";
          } else {
            tail = after ? " WHERE " + k + " > ?1 ORDER BY " + k + ", " + s
                         : " WHERE " + k + " < ?1 ORDER BY " + k + " DESC, " + s + " DESC";
          }
          // Only what the walk needs: the place along the walked key.
          StoreStatus st = Prepare(
              "SELECT " + Cat("addr, version, data, s", key) + " FROM records" + tail + " LIMIT ?3",
              walk_[i]);
          if (st != StoreStatus::kOk) return st;
        }
        sqlite3_stmt* stmt = walk_[i]->get();
        Use use(stmt);
        sqlite3_bind_blob(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        if (part == 0) sqlite3_bind_int64(stmt, 2, seq);
        sqlite3_bind_int64(stmt, 3, static_cast<std::int64_t>(batch - n));
        const StoreStatus st = StepRows(stmt, batch, static_cast<int>(key), n);
        if (st != StoreStatus::kOk) return st;
      }
      if (const StoreStatus st = txn.End(); st != StoreStatus::kOk) return st;
    }
    if (n == 0) return StoreStatus::kNotFound;
    Serve(kind, key, 0, out);
    if (fresh && n > 1) {
      ahead_.kind = kind;
      ahead_.count = n;
      ahead_.batch = batch;
    }
    return StoreStatus::kOk;
  }

  // Steps `stmt` into ahead_.rows[n..batch), advancing n.
  StoreStatus StepRows(sqlite3_stmt* stmt, std::size_t batch, int only_key, std::size_t& n) {
    for (; n < batch; ++n) {
      const StoreStatus st = StepRow(stmt, ahead_.rows[n], only_key);
      if (st == StoreStatus::kNotFound) break;
      if (st != StoreStatus::kOk) return st;
    }
    return StoreStatus::kOk;
  }

  // A read transaction around several statements (when `wanted`), so that they read one
  // state of the file; ended by End(), or on the way out of an error.
  class ReadTransaction {
   public:
    ReadTransaction(SqliteStore& store, bool wanted) : store_(store) {
      if (wanted) {
        status_ = store_.Run(store_.begin_, "BEGIN");
        open_ = status_ == StoreStatus::kOk;
      }
    }
    ~ReadTransaction() { (void)End(); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    [[nodiscard]] StoreStatus status() const { return status_; }
    [[nodiscard]] StoreStatus End() {
      if (!open_) return StoreStatus::kOk;
      open_ = false;
      const StoreStatus st = store_.Run(store_.commit_, "COMMIT");
      // Never left inside a transaction: every later statement relies on autocommit.
      if (sqlite3_get_autocommit(store_.db_) == 0) {
        (void)sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      return st;
    }

   private:
    SqliteStore& store_;
    StoreStatus status_ = StoreStatus::kOk;
    bool open_ = false;
  };

  // Runs a statement without results, prepared once into `slot`.
  StoreStatus Run(std::unique_ptr<Statement>& slot, const char* sql) {
    if (!slot) {
      StoreStatus st = Prepare(sql, slot);
      if (st != StoreStatus::kOk) return st;
    }
    sqlite3_stmt* stmt = slot->get();
    Use use(stmt);
    const int rc = sqlite3_step(stmt);
    return rc == SQLITE_DONE ? StoreStatus::kOk : FromSqlite(rc);
  }

  struct ReadAhead {
    int kind = -1;
    std::vector<Row> rows;
    std::size_t count = 0;
    std::size_t next = 0;
    std::size_t batch = 0;
    std::array<std::uint8_t, kWalHeader> header{};
    std::int64_t last_addr = 0;
    std::int64_t last_seq = 0;
    std::vector<std::uint8_t> last_key;
  };
  ReadAhead ahead_;
  sqlite3_file* file_ = nullptr;
  const std::uint8_t* region_ = nullptr;
  std::vector<std::unique_ptr<Statement>> walk_;
  std::array<std::unique_ptr<Statement>, 2> phys_walk_;
  std::unique_ptr<Statement> begin_, commit_, begin_write_, places_stmt_;

  // Checks that the tables look as we made them, by reading through the statement that the
  // first step needs.
  StoreStatus Validate() {
    Row row;
    const StoreStatus st = SeekPhysical(Seek::kFirst, 0, row);
    return st == StoreStatus::kNotFound ? StoreStatus::kOk : st;
  }

 private:
  StoreStatus Prepare(const std::string& sql, std::unique_ptr<Statement>& slot) {
    auto s = std::make_unique<Statement>();
    const int rc = s->Prepare(db_, sql);
    if (rc != SQLITE_OK) return FromSqlite(rc);
    slot = std::move(s);
    return StoreStatus::kOk;
  }
  // First and last along a key that may be null leave out the records that are not in it.
  std::string NotNull(std::size_t key) const {
    return def_.keys[key].null == NullKey::kNever ? "" : Cat(" WHERE k", key) + " IS NOT NULL";
  }
  StoreStatus PrepareSelect(const std::string& tail, std::unique_ptr<Statement>& slot) {
    return Prepare(
        "SELECT addr, version, data" + KeyColumns(def_.keys.size()) + " FROM records" + tail, slot);
  }

  // Binds the record (with its checksum after it, in a file that keeps them) and the keys in
  // `which`.
  void BindRecord(sqlite3_stmt* stmt, ConstBytes record, int first, std::uint32_t which,
                  std::uint32_t sum) {
    const ConstBytes rec = def_.RecordOf(record);
    if (sums_) {
      stored_.assign(rec.begin(), rec.end());
      stored_.resize(rec.size() + kSumBytes);
      PutSum(stored_.data() + rec.size(), sum);
      sqlite3_bind_blob(stmt, first, stored_.data(), static_cast<int>(stored_.size()),
                        SQLITE_STATIC);
    } else {
      sqlite3_bind_blob(stmt, first, rec.data(), static_cast<int>(rec.size()), SQLITE_STATIC);
    }
    keys_.resize(def_.keys.size());
    for (std::size_t i = 0; i < def_.keys.size(); ++i) {
      if ((which & (1u << i)) == 0) continue;
      // A record whose key is null is not in that key's index: its column is NULL, which no
      // comparison matches and first/last pass over.
      if (def_.IndexKey(i, record, keys_[i])) {
        sqlite3_bind_blob(stmt, first + 1 + static_cast<int>(i), keys_[i].data(),
                          static_cast<int>(keys_[i].size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_null(stmt, first + 1 + static_cast<int>(i));
      }
    }
  }

  // `only_key`: -1 when the statement returns every key's place, k when it returns key k's
  // only, -2 when it returns none.
  StoreStatus StepRow(sqlite3_stmt* stmt, Row& out, int only_key = -1) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return StoreStatus::kNotFound;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    out.addr = sqlite3_column_int64(stmt, 0);
    out.version = sqlite3_column_int64(stmt, 1);
    const void* blob = sqlite3_column_blob(stmt, 2);
    const int bytes = sqlite3_column_bytes(stmt, 2);
    // A row of another length than the file's records is damage, not data.
    const int extra = sums_ ? static_cast<int>(kSumBytes) : 0;
    if (blob == nullptr || bytes < extra || !def_.Fits(static_cast<std::size_t>(bytes - extra))) {
      return StoreStatus::kDamaged;
    }
    const auto length = static_cast<std::size_t>(bytes - extra);
    const auto* p = static_cast<const std::uint8_t*>(blob);
    out.data.assign(p, p + length);
    if (sums_) {
      out.sum = GetSum(p + length);
    } else {
      out.sum.reset();
    }
    const std::size_t n = def_.keys.size();
    out.seqs.resize(n);
    if (only_key == -1) {
      for (std::size_t i = 0; i < n; ++i) out.seqs[i] = sqlite3_column_int64(stmt, 3 + i);
    } else {
      std::fill(out.seqs.begin(), out.seqs.end(), 0);
      if (only_key >= 0)
        out.seqs[static_cast<std::size_t>(only_key)] = sqlite3_column_int64(stmt, 3);
    }
    return StoreStatus::kOk;
  }

  // Addresses are reused once the highest record is deleted, so a record's first version is
  // random: a handle that read a deleted record can never take its successor at the same
  // address for the record it read (that answers 80, as for any change).
  std::int64_t FirstVersion() { return static_cast<std::int64_t>(versions_() >> 2) + 1; }

  sqlite3* db_;
  FileDef def_;
  std::mt19937_64 versions_{std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32)};
  std::vector<std::array<std::unique_ptr<Statement>, kSeekKinds>> key_stmts_;
  std::array<std::unique_ptr<Statement>, 4> phys_;
  std::unique_ptr<Statement> fetch_, insert_, delete_, count_;
  std::map<std::uint32_t, std::unique_ptr<Statement>> updates_;  // by the keys that change
  std::vector<std::vector<std::uint8_t>> keys_;
  bool sums_;          // the file keeps checksums (format 2)
  bool places_ = false;  // some key keeps duplicates, whose places writes draw
  std::mutex use_;     // held by every call, and by the upkeep thread's work
  bool held_ = false;  // our read transaction is open (use_)
  bool used_ = false;  // a call came since the last sweep (use_)
  Mark held_mark_;     // what the held read began on
  bool joined_ = false;
  std::vector<std::uint8_t> stored_;  // a record with its checksum, as bound
  std::vector<std::int64_t> scratch_seqs_;
  std::unique_ptr<Combiner> combiner_;  // SDOC_SYNC=full: writes share commits (combiner.h)
  CombinedWrites leader_;
};

int Exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Per connection: durability, checkpoints, memory-mapped reads, waiting writers.
// With a checkpoint duty (upkeep.h) no request checkpoints: the duty's holder does, off the
// request path, long before a committing writer would at kBackstopFrames, which is there only
// for a holder that is stopped or stuck. Without one (Windows) the committing writer
// checkpoints at 8192 pages: the default (1000 pages) costs about half of the insert
// throughput on this load. The size limit hands the space back whenever the WAL starts again.
constexpr int kBackstopFrames = 65536;
void Tune(sqlite3* db, Durability durability, bool duty) {
  sqlite3_busy_handler(db, WaitForWriter, nullptr);
  const char* sync = durability == Durability::kFull  ? "FULL"
                     : durability == Durability::kOff ? "OFF"
                                                      : "NORMAL";
  (void)Exec(db, std::string("PRAGMA synchronous = ") + sync);
  (void)Exec(db, Cat("PRAGMA wal_autocheckpoint = ", duty ? kBackstopFrames : 8192));
  (void)Exec(db, Cat("PRAGMA journal_size_limit = ", kWalLimitBytes));
  (void)Exec(db, "PRAGMA mmap_size = 268435456");
  (void)Exec(db, "PRAGMA cache_size = -8192");
}

}  // namespace

// Our files begin as SQLite databases carrying our application id; anything else (a text
// file, a foreign database, a damaged header) is refused before SQLite reads it.
bool HasOurHeader(ConstBytes h) {
  if (h.size() < kSqliteHeaderBytes) return false;
  if (std::memcmp(h.data(), "SQLite format 3", 16) != 0) return false;
  const std::int32_t app =
      static_cast<std::int32_t>((std::uint32_t{h[68]} << 24) | (std::uint32_t{h[69]} << 16) |
                                (std::uint32_t{h[70]} << 8) | h[71]);
  return app == kApplicationId;
}

std::string SqliteName(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

void ConfigureSqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    // SQLITE_MISUSE once SQLite is initialised: the host's settings stand.
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

Durability DurabilityFromEnvironment() {
  const char* v = std::getenv("SDOC_SYNC");
  if (v == nullptr) return Durability::kNormal;
  const std::string s(v);
  if (s == "full" || s == "FULL") return Durability::kFull;
  if (s == "off" || s == "OFF") return Durability::kOff;
  return Durability::kNormal;
}

StoreStatus CreateSqliteFile(const std::filesystem::path& path, const FileDef& def) {
  ConfigureSqlite();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      SqliteName(path).c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
      nullptr);
  if (rc != SQLITE_OK) {
    const int err = sqlite3_system_errno(db);
    sqlite3_close_v2(db);
    return err == EACCES || err == EPERM ? StoreStatus::kPermission : FromSqlite(rc);
  }
  std::string schema =
      Cat("PRAGMA application_id = ", kApplicationId) +
      ";"
      "PRAGMA journal_mode = WAL;"
      "PRAGMA synchronous = FULL;"
      "BEGIN;"
      "CREATE TABLE sdoc_file(id INTEGER PRIMARY KEY CHECK (id = 1), format TEXT NOT NULL,"
      " version INTEGER NOT NULL, definition BLOB NOT NULL);"
      "CREATE TABLE records(addr INTEGER PRIMARY KEY,"
      " version INTEGER NOT NULL, data BLOB NOT NULL";
  for (std::size_t i = 0; i < def.keys.size(); ++i) {
    schema += Cat(", k", i) + (def.keys[i].null == NullKey::kNever ? " BLOB NOT NULL" : " BLOB") +
              Cat(", s", i) + " INTEGER NOT NULL";
  }
  schema += ");";
  for (std::size_t i = 0; i < def.keys.size(); ++i) {
    const std::string n = std::to_string(i);
    schema += "CREATE UNIQUE INDEX records_k" + n + " ON records(k" + n + ", s" + n + ");";
  }
  rc = Exec(db, schema);
  if (rc == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db,
                            "INSERT INTO sdoc_file(id, format, version, definition) "
                            "VALUES(1, ?1, ?2, ?3)",
                            -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      std::vector<std::uint8_t> layout = EncodeCreationBuffer(def);
      const std::uint32_t sum = HeaderSum(layout);
      layout.resize(layout.size() + kSumBytes);
      PutSum(layout.data() + layout.size() - kSumBytes, sum);
      sqlite3_bind_text(stmt, 1, kFormat, -1, SQLITE_STATIC);
      sqlite3_bind_int(stmt, 2, kFormatVersion);
      sqlite3_bind_blob(stmt, 3, layout.data(), static_cast<int>(layout.size()), SQLITE_STATIC);
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
  }
  if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
  // Closing the only connection checkpoints the WAL into the file and removes it, so the
  // file is complete on its own before it takes its final name.
  const int close_rc = sqlite3_close_v2(db);
  if (rc == SQLITE_OK) rc = close_rc;
  return FromSqlite(rc);
}

void EndHeldRead(Store& store) { static_cast<SqliteStore&>(store).EndHeldLocked(); }

StoreStatus OpenSqliteStore(const std::filesystem::path& path, ConstBytes header, bool read_only,
                            Durability durability, std::function<bool()> take_duty,
                            std::unique_ptr<Store>& out) {
  if (!HasOurHeader(header)) return StoreStatus::kDamaged;
  ConfigureSqlite();
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE |
              (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  int rc = sqlite3_open_v2(SqliteName(path).c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK && !read_only) {
    // A file we may not write is still readable.
    sqlite3_close_v2(db);
    db = nullptr;
    flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_READONLY;
    rc = sqlite3_open_v2(SqliteName(path).c_str(), &db, flags, nullptr);
  }
  if (rc != SQLITE_OK) {
    const int err = sqlite3_system_errno(db);
    sqlite3_close_v2(db);
    if (err == EACCES || err == EPERM) return StoreStatus::kPermission;
    return FromSqlite(rc) == StoreStatus::kIoError ? StoreStatus::kIoError : StoreStatus::kDamaged;
  }
  // A connection that can only read cannot checkpoint: it takes no duty.
  if (sqlite3_db_readonly(db, "main") != 0) take_duty = nullptr;
  Tune(db, durability, static_cast<bool>(take_duty));
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT format, version, definition FROM sdoc_file WHERE id = 1", -1,
                          &stmt, nullptr);
  ParsedDef parsed{30, {}};
  bool ours = false;
  bool sums = false;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const auto* fmt = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 2));
      const int bytes = sqlite3_column_bytes(stmt, 2);
      const int version = sqlite3_column_int(stmt, 1);
      if (fmt != nullptr && std::strcmp(fmt, kFormat) == 0 && blob != nullptr && bytes > 0) {
        ConstBytes header(blob, static_cast<std::size_t>(bytes));
        bool sound = version == kFirstFormatVersion;
        if (version == kFormatVersion && header.size() > kSumBytes) {
          sums = true;
          const std::uint32_t kept = GetSum(header.data() + header.size() - kSumBytes);
          header = header.first(header.size() - kSumBytes);
          sound = kept == HeaderSum(header);
        }
        if (sound) {
          parsed = ParseCreationBuffer(header);
          ours = parsed.status == 0;
        }
      }
    }
  }
  sqlite3_finalize(stmt);
  if (!ours) {
    sqlite3_close_v2(db);
    return (rc & 0xFF) == SQLITE_BUSY ? StoreStatus::kBusy : StoreStatus::kDamaged;
  }
  auto store = std::make_unique<SqliteStore>(db, std::move(parsed.def), sums);
  if (durability == Durability::kFull && sqlite3_db_readonly(db, "main") == 0) {
    store->UseCombiner(OpenCombiner(path));
  }
  store->Join(WalDuty{path, std::move(take_duty)});
  const StoreStatus st = store->Validate();
  if (st != StoreStatus::kOk) return st == StoreStatus::kBusy ? st : StoreStatus::kDamaged;
  out = std::move(store);
  return StoreStatus::kOk;
}

}  // namespace sdoc::recman
