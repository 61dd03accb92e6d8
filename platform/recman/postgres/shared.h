// What the PostgreSQL backend's pieces share (backend.cc: files made, opened, replaced,
// ends; locks.cc: a handle's advisory locks; store.cc: a file's records): a handle's
// attachment to its session, the file's row in sdoc_files, the mapping of the session's
// outcomes. For this folder's files only.
#ifndef SDOC_PLATFORM_RECMAN_POSTGRES_SHARED_H_
#define SDOC_PLATFORM_RECMAN_POSTGRES_SHARED_H_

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
#include "platform/recman/backend.h"

namespace sdoc::recman::pg_backend {

using pg::Outcome;
using pg::Param;
using pg::Result;
using pg::Session;



inline constexpr const char* kFormat = "sdoc-recman";
// Format 2 keeps a checksum after each record in `data` and after the creation buffer in
// `definition` (record_sum.h); format 1 keeps none, and its files are used as they are.
inline constexpr int kFormatVersion = 2;
inline constexpr int kFirstFormatVersion = 1;
inline constexpr std::int64_t kMaxAddress = 0xFFFFFFFELL;
// How long a write whose answer was lost seeks a server that can tell whether it is in: short,
// since 95 tells a caller to look itself, and a cut cable has taken its ten seconds already.
inline constexpr std::chrono::seconds kSeekWritten{5};

inline StoreStatus FromOutcome(Outcome o) {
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

inline FileStatus FileFromOutcome(Outcome o) {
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

inline std::string Text(ConstBytes b) {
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
inline Local& LocalLocks() {
  static auto* l = new Local;
  return *l;
}

inline std::int64_t RecordKey(std::uint32_t oid, std::int64_t addr) {
  return static_cast<std::int64_t>((std::uint64_t{oid} << 32) | static_cast<std::uint32_t>(addr));
}
inline std::int64_t OpenKey(std::uint32_t oid) { return RecordKey(oid, 0xFFFFFFFFLL); }
inline std::int64_t Int4(std::int64_t v) {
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
inline FileStatus Look(Session& s, std::uint64_t generation, const std::string& key, FileRow& row) {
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
inline FileStatus TakeOpenLock(Session& s, std::uint32_t oid, std::uint64_t generation, OpenMode mode) {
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
inline void ReleaseOpenLock(Session& s, std::uint32_t oid, std::uint64_t generation, OpenMode mode,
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
inline Outcome Ready(Attachment& a) {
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


inline bool OpenHere(Session& s, std::uint32_t oid, std::uint64_t generation) {
  Local& l = LocalLocks();
  std::lock_guard<std::mutex> g(l.mu);
  auto it = l.opens.find({&s, oid});
  return it != l.opens.end() && it->second.generation == generation &&
         (it->second.shared > 0 || it->second.exclusive);
}

inline std::string KeyColumns(std::size_t keys) {
  std::string cols;
  for (std::size_t i = 0; i < keys; ++i) cols += Cat(", s", i);
  return cols;
}


// A handle's locks on the file its attachment names (locks.cc).
[[nodiscard]] std::unique_ptr<Locks> NewPgLocks(std::shared_ptr<Attachment> a);
// The records of the file in table `tbl` of `schema` (store.cc).
[[nodiscard]] std::unique_ptr<Store> NewPgStore(std::shared_ptr<Attachment> a,
                                                const std::string& schema, const std::string& tbl,
                                                FileDef def, bool sums);
// The end of a transaction through `store`, one of NewPgStore's (store.cc).
[[nodiscard]] StoreStatus BeginEnd(Store& store, std::int64_t mark);
[[nodiscard]] StoreStatus CommitEnd(Store& store, std::int64_t mark);

}  // namespace sdoc::recman::pg_backend

#endif  // SDOC_PLATFORM_RECMAN_POSTGRES_SHARED_H_
