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

#include "platform/recman/postgres/shared.h"

namespace sdoc::recman {
namespace {

using namespace pg_backend;  // NOLINT: the pieces of this backend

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
    Store& first = *files[0].store;
    const std::int64_t mark = Session::Of(root_).NewMark();
    if (const StoreStatus st = BeginEnd(first, mark); st != StoreStatus::kOk) return st;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const StoreStatus st = ReplayWrites(*files[i].store, files[i], applied[i]);
      if (st != StoreStatus::kOk) {
        first.RollbackBatch();
        return st;
      }
    }
    return CommitEnd(first, mark);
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
      auto locks = NewPgLocks(attachment);
      // Looked at again under the lock: a replacement that came first made a new table.
      FileRow now;
      const FileStatus again = Look(s, generation, n->key, now);
      if (again != FileStatus::kOk && again != FileStatus::kMissing) return again;
      if (again == FileStatus::kMissing || now.oid != row.oid) continue;
      out.store = NewPgStore(std::move(attachment), schema, row.tbl,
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
