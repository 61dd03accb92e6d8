// The PostgreSQL backend's store: the records of one data file in a table of the root's
// schema (backend.cc says the tables), every statement on the handle's session.
#include "platform/recman/postgres/shared.h"

namespace sdoc::recman::pg_backend {
namespace {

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

}  // namespace

std::unique_ptr<Store> NewPgStore(std::shared_ptr<Attachment> a, const std::string& schema,
                                  const std::string& tbl, FileDef def, bool sums) {
  return std::make_unique<PgStore>(std::move(a), schema, tbl, std::move(def), sums);
}

StoreStatus BeginEnd(Store& store, std::int64_t mark) {
  return static_cast<PgStore&>(store).BeginEnd(mark);
}

StoreStatus CommitEnd(Store& store, std::int64_t mark) {
  return static_cast<PgStore&>(store).CommitEnd(mark);
}

}  // namespace sdoc::recman::pg_backend
