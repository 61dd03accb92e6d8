// The maintenance pieces of the SQLite backend. The file layout is the one store.cc
// makes: sdoc_file(id, format, version, definition) and records(addr, version, data, k0, s0,
// ...) with one unique index records_kN on (kN, sN) per key.
//
// Trap (as everywhere in this backend): SQLite holds POSIX locks on a data file, and closing
// any descriptor of that file in this process drops them all. Headers are read through a
// descriptor closed before any connection of ours opens the file, and a held file's lock
// descriptor is given back only after the connections on it are closed.
#include "platform/recman/sqlite/maintenance.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/base/cat.h"
#include "platform/host/files.h"
#include "platform/host/host.h"
#include "platform/recman/sqlite/file_locks.h"
#include "platform/recman/record_sum.h"
#include "platform/recman/sqlite/maintenance_os.h"
#include "platform/recman/sqlite/store.h"
#include "platform/recman/store.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"

namespace sdoc::recman {
namespace {

namespace fs = std::filesystem;

using maintenance_os::FromSystemError;
using maintenance_os::HeaderStatus;
using maintenance_os::kDataBufferTooShort;
using maintenance_os::kDiskFull;
using maintenance_os::kDuplicateKey;
using maintenance_os::kFileInUse;
using maintenance_os::kFileNotFound;
using maintenance_os::kIoError;
using maintenance_os::kLocked;
using maintenance_os::kNotOurFile;
using maintenance_os::kOk;
using maintenance_os::kPermissionError;
using status::WholeFileStatus;

constexpr const char* kFormat = "sdoc-recman";
// Format 1 keeps no checksums; format 2 ends every record's `data` and the `definition` with
// a CRC-32C of them (record_sum.h), as store.cc writes them.
constexpr int kFirstFormatVersion = 1;
constexpr int kSumsFormatVersion = 2;
constexpr std::size_t kMaxListed = 50;
constexpr int kWriterWaitMs = 10 * 60 * 1000;  // as long as the operations' writers wait

int FromSqliteCode(int rc, sqlite3* db) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return kOk;
    case SQLITE_FULL:
      return kDiskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return kPermissionError;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kLocked;
    case SQLITE_CANTOPEN:
      return db != nullptr ? FromSystemError(sqlite3_system_errno(db)) : kIoError;
    case SQLITE_NOTADB:
      return kNotOurFile;
    default:
      return kIoError;
  }
}

// A connection closed on the way out.
class Db {
 public:
  Db() = default;
  ~Db() { Close(); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Read-write where allowed (a WAL file needs its shared memory), else read-only.
  int Open(const fs::path& path, bool create = false) {
    ConfigureSqlite();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (create) flags |= SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(SqliteName(path).c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK && !create) {
      Close();
      rc = sqlite3_open_v2(SqliteName(path).c_str(), &db_,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                           nullptr);
    }
    if (rc != SQLITE_OK) {
      const int st = FromSqliteCode(rc, db_);
      Close();
      return st;
    }
    sqlite3_busy_timeout(db_, kWriterWaitMs);
    return kOk;
  }
  void Close() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  sqlite3* get() const { return db_; }
  std::string Error() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open"; }
  int Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql) {
    rc_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s_, nullptr);
  }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  [[nodiscard]] bool ok() const { return rc_ == SQLITE_OK && s_ != nullptr; }
  [[nodiscard]] int rc() const { return rc_; }
  sqlite3_stmt* get() const { return s_; }
  int Step() { return sqlite3_step(s_); }
  void Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

std::vector<std::uint8_t> BlobOf(sqlite3_stmt* s, int col) {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, col));
  const int n = sqlite3_column_bytes(s, col);
  if (p == nullptr || n <= 0) return {};
  return std::vector<std::uint8_t>(p, p + n);
}

// The file's definition, from its sdoc_file row, and whether its records carry checksums;
// false with `why` when it cannot be read.
bool ReadDefinition(sqlite3* db, FileDef& def, bool& sums, std::string& why) {
  Stmt s(db, "SELECT format, version, definition FROM sdoc_file WHERE id = 1");
  if (!s.ok()) {
    why = std::string("its header table cannot be read: ") + sqlite3_errmsg(db);
    return false;
  }
  const int rc = s.Step();
  if (rc != SQLITE_ROW) {
    why = rc == SQLITE_DONE ? "its header table holds no definition"
                            : std::string("its header table cannot be read: ") + sqlite3_errmsg(db);
    return false;
  }
  const auto* fmt = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  const int version = sqlite3_column_int(s.get(), 1);
  if (fmt == nullptr || std::strcmp(fmt, kFormat) != 0 ||
      (version != kFirstFormatVersion && version != kSumsFormatVersion)) {
    why = "its header names another format or version";
    return false;
  }
  std::vector<std::uint8_t> buffer = BlobOf(s.get(), 2);
  sums = version == kSumsFormatVersion;
  if (sums) {
    if (buffer.size() <= kSumBytes) {
      why = "its creation buffer is cut short";
      return false;
    }
    const std::uint32_t kept = GetSum(buffer.data() + buffer.size() - kSumBytes);
    buffer.resize(buffer.size() - kSumBytes);
    if (kept != HeaderSum(buffer)) {
      why = "its creation buffer does not match its checksum";
      return false;
    }
  }
  const ParsedDef parsed = ParseCreationBuffer(buffer);
  if (parsed.status != 0) {
    why = Cat("its creation buffer is refused with status ", parsed.status);
    return false;
  }
  def = parsed.def;
  return true;
}

std::string KeyColumnList(std::size_t keys) {
  std::string out;
  for (std::size_t i = 0; i < keys; ++i) out += Cat(", k", i) + Cat(", s", i);
  return out;
}

std::string SegmentsText(const KeyDef& key) {
  std::string out;
  for (const Segment& s : key.segments) {
    if (!out.empty()) out += " and ";
    out += Cat("bytes ", s.position) + Cat("..", s.position + s.length - 1);
  }
  return out;
}

class Findings {
 public:
  explicit Findings(FileCheck& out) : out_(out) {}
  void Add(std::string what) {
    if (out_.problems.size() < kMaxListed) {
      out_.problems.push_back(std::move(what));
    } else {
      ++out_.more_problems;
    }
  }

 private:
  FileCheck& out_;
};

}  // namespace

namespace maintenance_os {

int FromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kPermissionError;
    case EBUSY:
      return kFileInUse;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kDiskFull;
    default:
      return kIoError;
  }
}

}  // namespace maintenance_os

bool IsDataFile(const fs::path& path) { return HeaderStatus(path) == kOk; }

int BackupDataFile(const fs::path& from, const fs::path& to, std::uint64_t& records) {
  records = 0;
  if (const int st = HeaderStatus(from); st != kOk) return st;
  Db src, dst;
  if (const int st = src.Open(from); st != kOk) return st;
  std::error_code ec;
  fs::remove(to, ec);
  if (const int st = dst.Open(to, true); st != kOk) return st;
  (void)dst.Exec("PRAGMA synchronous = FULL");
  sqlite3_backup* b = sqlite3_backup_init(dst.get(), "main", src.get(), "main");
  if (b == nullptr) return FromSqliteCode(sqlite3_errcode(dst.get()), dst.get());
  // All pages in one step: one read transaction on the source, so one moment of it. In WAL
  // mode a reader never stops a writer, and the copy is of what was committed at its start.
  int rc = sqlite3_backup_step(b, -1);
  const int finished = sqlite3_backup_finish(b);
  if (rc == SQLITE_DONE) rc = finished;
  if (rc != SQLITE_OK && rc != SQLITE_DONE) return FromSqliteCode(rc, dst.get());
  {
    Stmt count(dst.get(), "SELECT count(*) FROM records");
    if (!count.ok() || count.Step() != SQLITE_ROW) return kIoError;
    records = static_cast<std::uint64_t>(sqlite3_column_int64(count.get(), 0));
  }
  // The copy stands alone: its write-ahead log goes into it before it is closed.
  rc = sqlite3_wal_checkpoint_v2(dst.get(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK) return FromSqliteCode(rc, dst.get());
  dst.Close();
  fs::remove(to.string() + "-wal", ec);
  fs::remove(to.string() + "-shm", ec);
  return kOk;
}

int CheckDataFile(const fs::path& path, FileCheck& out) {
  out = FileCheck{};
  Findings found(out);
  const int header = HeaderStatus(path);
  if (header == kNotOurFile) {
    found.Add("it is not one of our data files (no record manager mark at its start)");
    return kOk;
  }
  if (header != kOk) return header;
  Db db;
  if (const int st = db.Open(path); st != kOk) return st;
  (void)db.Exec("PRAGMA query_only = 1");
  // Every part of the check reads one snapshot of the file: one read transaction, begun by
  // its first read and held to the end (writers go on; a WAL reader sees none of their commits
  // meanwhile). Counts and records read at different moments of a file that a program is
  // writing disagree, and would call a sound file damaged.
  if (db.Exec("BEGIN") != SQLITE_OK) {
    out.unsure = "its check could not begin a read of one moment of the file: " + db.Error();
    return kOk;
  }
  if (const int rc = db.Exec("SELECT count(*) FROM sqlite_master");
      (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
    out.unsure = "it could not be read as of one moment (" + db.Error() +
                 "); nothing was checked, so nothing is known to be wrong: check it again";
    return kOk;
  }
  {
    Stmt integrity(db.get(), "PRAGMA integrity_check(" + std::to_string(kMaxListed) + ")");
    if (!integrity.ok()) {
      found.Add("the store's integrity check could not run: " + db.Error());
    } else {
      for (;;) {
        const int rc = integrity.Step();
        if (rc != SQLITE_ROW) {
          if (rc != SQLITE_DONE) found.Add("the store's integrity check stopped: " + db.Error());
          break;
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(integrity.get(), 0));
        std::string line = text != nullptr ? text : "";
        std::replace(line.begin(), line.end(), '\n', ' ');
        if (line != "ok") found.Add("the store's integrity check: " + line);
      }
    }
  }
  std::string why;
  bool sums = false;
  if (!ReadDefinition(db.get(), out.def, sums, why)) {
    found.Add("its definition cannot be read: " + why);
    return kOk;
  }
  out.ours = true;
  const FileDef& def = out.def;
  const std::size_t n = def.keys.size();

  // The tables as the definition makes them: the columns and one index per key.
  {
    std::vector<std::string> want = {"addr", "version", "data"};
    for (std::size_t i = 0; i < n; ++i) {
      want.push_back(Cat("k", i));
      want.push_back(Cat("s", i));
    }
    std::vector<std::string> have;
    Stmt cols(db.get(), "SELECT name FROM pragma_table_info('records') ORDER BY cid");
    while (cols.ok() && cols.Step() == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(cols.get(), 0));
      have.emplace_back(t != nullptr ? t : "");
    }
    if (have != want) {
      found.Add(Cat("its records table does not have the columns of its definition (", n) +
                " keys)");
      return kOk;
    }
    for (std::size_t i = 0; i < n; ++i) {
      Stmt idx(db.get(),
               Cat("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'records_k", i) +
                   "' AND tbl_name = 'records'");
      if (!idx.ok() || idx.Step() != SQLITE_ROW)
        found.Add(Cat("the index of key ", i) + " is missing");
    }
  }

  // Every record: its length, its key columns against its bytes, its places.
  Stmt scan(db.get(),
            "SELECT addr, data" + KeyColumnList(n) + ", version FROM records ORDER BY addr");
  if (!scan.ok()) {
    found.Add("its records cannot be read: " + db.Error());
    return kOk;
  }
  std::vector<std::uint8_t> key;
  std::vector<std::uint64_t> in_indexes(n, 0);  // records whose key i is not null
  std::int64_t last = 0;
  for (;;) {
    const int rc = scan.Step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      found.Add(Cat("reading the records stopped after address ", last) + ": " + db.Error() +
                " (a damaged page)");
      break;
    }
    ++out.records;
    const std::int64_t addr = sqlite3_column_int64(scan.get(), 0);
    last = addr;
    const std::string where = Cat("record at address ", addr);
    if (addr < 1 || addr > 0xFFFFFFFFLL) found.Add(where + ": an address outside 1..4294967295");
    std::vector<std::uint8_t> data = BlobOf(scan.get(), 1);
    const std::size_t extra = sums ? kSumBytes : 0;
    if (data.size() < extra || !def.Fits(data.size() - extra)) {
      found.Add(where + Cat(": ", data.size()) +
                Cat(" bytes stored, and the file's records take ", def.record_length + extra) +
                (def.variable() ? " or more" : ""));
      continue;
    }
    if (sums) {
      const std::int64_t version = sqlite3_column_int64(scan.get(), static_cast<int>(2 + 2 * n));
      const std::size_t length = data.size() - extra;
      const std::uint32_t kept = GetSum(data.data() + length);
      data.resize(length);
      if (kept != RecordSum(version, data)) {
        found.Add(where +
                  ": its bytes do not match its checksum (damaged, or changed behind the record "
                  "manager)");
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const bool indexed = def.IndexKey(i, data, key);
      if (indexed) ++in_indexes[i];
      const bool column_null =
          sqlite3_column_type(scan.get(), static_cast<int>(2 + 2 * i)) == SQLITE_NULL;
      const std::vector<std::uint8_t> column = BlobOf(scan.get(), static_cast<int>(2 + 2 * i));
      if (column != key || column_null == indexed) {
        found.Add(where + Cat(": the index of key ", i) + " does not hold " +
                  SegmentsText(def.keys[i]) +
                  " of the record (a record changed behind the record manager)");
      }
      const std::int64_t place = sqlite3_column_int64(scan.get(), static_cast<int>(3 + 2 * i));
      if (def.keys[i].duplicates ? place < 1 : place != 0) {
        found.Add(where + Cat(": its place among the duplicates of key ", i) + Cat(" is ", place) +
                  (def.keys[i].duplicates ? ", not a place in the order of duplicates"
                                          : ", and the key is unique"));
      }
    }
  }

  // The count, and every index holding one entry per record.
  auto count_of = [&](const std::string& sql, std::uint64_t& got) {
    Stmt s(db.get(), sql);
    if (!s.ok() || s.Step() != SQLITE_ROW) return false;
    got = static_cast<std::uint64_t>(sqlite3_column_int64(s.get(), 0));
    return true;
  };
  std::uint64_t counted = 0;
  if (count_of("SELECT count(*) FROM records", counted) && counted != out.records) {
    found.Add(Cat("the file counts ", counted) + Cat(" records, and ", out.records) +
              " could be read");
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t in_index = 0;
    if (count_of(Cat("SELECT count(*) FROM records INDEXED BY records_k", i) + Cat(" WHERE k", i) +
                     " IS NOT NULL",
                 in_index) &&
        in_index != in_indexes[i]) {
      found.Add(Cat("the index of key ", i) + Cat(" holds ", in_index) +
                Cat(" entries for ", in_indexes[i]) + " records whose key is not null");
    }
  }
  return kOk;
}

int SalvageDataFile(const fs::path& from, const fs::path& to, Salvage& out) {
  out = Salvage{};
  if (const int st = HeaderStatus(from); st != kOk) return st;
  Db src;
  if (const int st = src.Open(from); st != kOk) return st;
  (void)src.Exec("PRAGMA query_only = 1");
  FileDef def;
  std::string why;
  bool sums = false;
  if (!ReadDefinition(src.get(), def, sums, why)) return kNotOurFile;
  const std::size_t n = def.keys.size();

  // Every address the file still knows: walking the records (past a stretch that cannot be
  // read, by ever longer jumps), then along every index, which holds the addresses of its
  // records without their pages.
  std::set<std::int64_t> addresses;
  {
    Stmt walk(src.get(), "SELECT addr FROM records WHERE addr > ?1 ORDER BY addr");
    if (!walk.ok()) return kIoError;
    std::int64_t after = 0;
    std::int64_t jump = 0;
    for (;;) {
      sqlite3_bind_int64(walk.get(), 1, after + jump);
      int rc;
      while ((rc = walk.Step()) == SQLITE_ROW) {
        after = sqlite3_column_int64(walk.get(), 0);
        addresses.insert(after);
        jump = 0;
      }
      walk.Reset();
      if (rc == SQLITE_DONE) break;
      if (jump == 0) ++out.unreadable_places;
      jump = jump == 0 ? 1 : jump * 2;
      if (after + jump > 0xFFFFFFFFLL) break;
    }
    for (std::size_t i = 0; i < n; ++i) {
      Stmt along(src.get(), Cat("SELECT addr FROM records INDEXED BY records_k", i) +
                                Cat(" WHERE k", i) + " IS NOT NULL");
      while (along.ok() && along.Step() == SQLITE_ROW) {
        addresses.insert(sqlite3_column_int64(along.get(), 0));
      }
    }
  }
  std::uint64_t counted = 0;
  {
    Stmt count(src.get(), "SELECT count(*) FROM records");
    if (count.ok() && count.Step() == SQLITE_ROW) {
      counted = static_cast<std::uint64_t>(sqlite3_column_int64(count.get(), 0));
    }
  }

  std::error_code ec;
  fs::remove(to, ec);
  {
    const StoreStatus cs = CreateSqliteFile(to, def);
    if (cs != StoreStatus::kOk) return WholeFileStatus(cs);
  }
  Db dst;
  if (const int st = dst.Open(to); st != kOk) return st;
  // Each record keeps its address and version (get direct and a handle's conflict check rely
  // on them); its key columns come from its bytes, and a record taking a value of a key with
  // duplicates goes after those that took it before, in the order of addresses.
  std::string cols = "addr, version, data", vals = "?1, ?2, ?3";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string k = Cat("k", i), s = Cat("s", i), p = Cat("?", 4 + i);
    cols += ", " + k + ", " + s;
    vals += ", " + p + ", ";
    vals += def.keys[i].duplicates ? "(SELECT coalesce(max(" + s + "), 0) + 1 FROM records WHERE " +
                                         k + " = " + p + ")"
                                   : std::string("0");
  }
  if (dst.Exec("BEGIN IMMEDIATE") != SQLITE_OK)
    return FromSqliteCode(sqlite3_errcode(dst.get()), dst.get());
  Stmt insert(dst.get(), "INSERT INTO records(" + cols + ") VALUES(" + vals + ")");
  Stmt fetch(src.get(), "SELECT version, data FROM records WHERE addr = ?1");
  if (!insert.ok() || !fetch.ok()) return kIoError;
  std::vector<std::vector<std::uint8_t>> keys(n);
  for (const std::int64_t addr : addresses) {
    sqlite3_bind_int64(fetch.get(), 1, addr);
    if (fetch.Step() != SQLITE_ROW) {
      fetch.Reset();
      continue;
    }
    const std::int64_t version = sqlite3_column_int64(fetch.get(), 0);
    std::vector<std::uint8_t> data = BlobOf(fetch.get(), 1);
    fetch.Reset();
    const std::size_t extra = sums ? kSumBytes : 0;
    if (data.size() < extra || !def.Fits(data.size() - extra)) continue;
    if (sums) {
      // Bytes that do not match their checksum are not the record that was written.
      const std::size_t length = data.size() - extra;
      const std::uint32_t kept = GetSum(data.data() + length);
      data.resize(length);
      if (kept != RecordSum(version, data)) {
        ++out.failed_sums;
        continue;
      }
    }
    // The new file is of the current format: each record with its checksum after it.
    std::vector<std::uint8_t> stored = data;
    stored.resize(data.size() + kSumBytes);
    PutSum(stored.data() + data.size(), RecordSum(version, data));
    sqlite3_bind_int64(insert.get(), 1, addr);
    sqlite3_bind_int64(insert.get(), 2, version);
    sqlite3_bind_blob(insert.get(), 3, stored.data(), static_cast<int>(stored.size()),
                      SQLITE_STATIC);
    for (std::size_t i = 0; i < n; ++i) {
      if (def.IndexKey(i, data, keys[i])) {
        sqlite3_bind_blob(insert.get(), static_cast<int>(4 + i), keys[i].data(),
                          static_cast<int>(keys[i].size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_null(insert.get(), static_cast<int>(4 + i));
      }
    }
    const int rc = insert.Step();
    insert.Reset();
    if (rc == SQLITE_DONE) {
      ++out.kept;
    } else if ((rc & 0xFF) != SQLITE_CONSTRAINT) {
      // A refused unique value (the index had missed it) loses that record; anything else
      // loses the new file.
      (void)dst.Exec("ROLLBACK");
      return FromSqliteCode(rc, dst.get());
    }
  }
  if (dst.Exec("COMMIT") != SQLITE_OK) {
    const int st = FromSqliteCode(sqlite3_errcode(dst.get()), dst.get());
    (void)dst.Exec("ROLLBACK");
    return st;
  }
  const int rc =
      sqlite3_wal_checkpoint_v2(dst.get(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK) return FromSqliteCode(rc, dst.get());
  dst.Close();
  fs::remove(to.string() + "-wal", ec);
  fs::remove(to.string() + "-shm", ec);
  const std::uint64_t known = std::max<std::uint64_t>(counted, addresses.size());
  out.lost = known > out.kept ? known - out.kept : 0;
  return kOk;
}

// ---- Replacement -------------------------------------------------------------------------

// A held file is held as the backend holds an open one: a lock handle of its own with the
// open-mode byte locked exclusively, so that no handle can open it meanwhile. Its lock handle
// is given back only after the connections on it are closed (lock_file.h's trap).
struct Replacement::Held {
  fs::path path;
  std::unique_ptr<FileLocks> locks;
};

Replacement::Replacement() = default;
Replacement::~Replacement() { Release(); }

int Replacement::Hold(const fs::path& path) {
  auto held = std::make_unique<Held>();
  held->path = path;
  if (const int err = FileLocks::Open(path, held->locks); err != 0) {
    return maintenance_os::FromErrno(err);
  }
  // A handle that may only read takes no exclusive lock, so it proves nothing: a file that we
  // may not write is not ours to replace.
  if (!held->locks->writable()) return kPermissionError;
  const LockResult lr = held->locks->LockOpen(true);
  if (lr != LockResult::kOk) return lr == LockResult::kBusy ? kFileInUse : kIoError;
  held_.push_back(std::move(held));
  return kOk;
}

int Replacement::Put(const fs::path& staged, const fs::path& target, const fs::path& keep_old) {
  // Creations in the folder take their turn with this (as the record manager's create does),
  // so no creator renames a file of its own over ours or removes our new name's neighbours.
  const platform::FolderTurn turn(target.parent_path(),
                                  platform::DataRoot() / platform::kSuiteFolder / "create.lock");
  if (!turn.held()) return maintenance_os::FromErrno(turn.error());
  int kind_error = 0;
  const bool exists =
      platform::KindOf(target, false, kind_error) != platform::FileKind::kNone;
  const auto held =
      std::find_if(held_.begin(), held_.end(), [&](const auto& h) { return h->path == target; });
  const auto with = [](const fs::path& p, const char* ending) {
    return fs::path(p.native() + fs::path(ending).native());
  };
  int result = kOk;
  std::error_code ec;
  if (exists && held == held_.end()) {
    result = kFileInUse;  // never replace a file that was not held: someone may have it open
  } else if (exists && !keep_old.empty()) {
    // The old file stays under its new name with its write-ahead log (which may hold commits
    // of a writer that died), and the name moves to the new file in one rename.
    fs::remove(keep_old, ec);
    fs::create_hard_link(target, keep_old, ec);
    if (ec) {
      result = maintenance_os::FromErrno(ec.value());
    } else {
      fs::remove(with(keep_old, "-wal"), ec);
      const int rc = platform::RenameReplacing(with(target, "-wal"), with(keep_old, "-wal"));
      if (rc != 0 && rc != ENOENT) result = maintenance_os::FromErrno(rc);
    }
  } else {
    fs::remove(with(target, "-wal"), ec);
  }
  if (result == kOk) {
    fs::remove(with(target, "-shm"), ec);
    int rc = exists ? platform::RenameReplacing(staged, target)
                    : platform::RenameNoReplace(staged, target);
    if (rc == EACCES && exists && !platform::kOpenFilesCanBeRenamed) {
      // Windows versions replace no file that any handle has open, even one sharing deletion:
      // our own hold goes first. A handle that opens the old file in between keeps it (SQLite
      // shares no deletion), and the put answers in use.
      held_.erase(held);
      rc = platform::RenameReplacing(staged, target);
      if (rc == EACCES) rc = EBUSY;
    }
    if (rc != 0) result = rc == EEXIST ? kFileInUse : maintenance_os::FromErrno(rc);
  }
  // The new name is durable with its folder.
  if (result == kOk) platform::SyncFolder(target.parent_path());
  return result;
}

void Replacement::Release() { held_.clear(); }

namespace {

class SqliteFileMaintenance final : public FileMaintenance {
 public:
  bool IsDataFile(const fs::path& path) override { return recman::IsDataFile(path); }
  int Backup(const fs::path& from, const fs::path& to, std::uint64_t& records) override {
    return BackupDataFile(from, to, records);
  }
  int Check(const fs::path& path, FileCheck& out) override { return CheckDataFile(path, out); }
  int Rebuild(const fs::path& from, const fs::path& to, Salvage& out) override {
    return SalvageDataFile(from, to, out);
  }
  std::unique_ptr<FileHold> NewHold() override { return std::make_unique<Replacement>(); }
};

}  // namespace

FileMaintenance& SqliteMaintenance() {
  static auto* one = new SqliteFileMaintenance;
  return *one;
}

}  // namespace sdoc::recman
