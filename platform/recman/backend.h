// What the record manager's operation semantics (recman.cc) get from the place where the data
// files live. A backend, chosen from the data root, gives three things:
//   - creating, replacing and opening a data file by its name in the suite's form,
//   - a Store per open file (records, keys, versions: store.h),
//   - a Locks per open file: its open-mode lock and its record locks.
// Nothing above a backend knows whether a file is a SQLite file with byte-range locks on it or
// a table of a server with the server's locks.
#ifndef SDOC_PLATFORM_RECMAN_BACKEND_H_
#define SDOC_PLATFORM_RECMAN_BACKEND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/recman/file_def.h"
#include "platform/recman/maintenance.h"
#include "platform/recman/store.h"

namespace sdoc::recman {

enum class LockResult {
  kOk,
  kBusy,         // another handle holds it (a no-wait lock only)
  kError,        // the lock could not be asked for at all
  kUnavailable,  // the server that keeps the locks cannot be reached, or the session is gone
  kDeadlock,     // a waiting lock would close a cycle of waiters: it is not taken
};

// The locks of one open file, for one handle. Every handle has its own, so two handles of one
// process conflict as two processes do. The open-mode lock was taken when the file was opened;
// it and every record lock go when this is destroyed, and when its holder dies (kill -9
// included) without anything of ours running.
class Locks {
 public:
  virtual ~Locks() = default;
  // An exclusive lock on the record at `addr`: a no-wait lock that another handle holds answers
  // kBusy, a waiting one returns once the lock is ours. Locking a record this already holds is
  // allowed and holds it once.
  [[nodiscard]] virtual LockResult LockRecord(std::int64_t addr, bool wait) = 0;
  virtual void UnlockRecord(std::int64_t addr) = 0;
  // A writer's turn on the record at `addr`, apart from its record lock: the writers of one
  // record queue on it (it always waits), so that one writer's record lock, held for the
  // length of its write, is never taken by another for a lock that a caller holds.
  [[nodiscard]] virtual LockResult LockWriteTurn(std::int64_t addr) = 0;
  virtual void UnlockWriteTurn(std::int64_t addr) = 0;
  // In a child of fork: lets go of what this object holds in this process without releasing
  // anything for the parent (the locks are the parent's, and end with it). The object is
  // never used again.
  virtual void AbandonInChild() = 0;
};

enum class OpenMode { kShared, kExclusive };

enum class FileStatus {
  kOk,
  kInvalidName,  // the name maps to nothing inside the data root
  kMissing,      // no such file
  kNotOurs,      // something is there, but it is not one of our files (or it is damaged)
  kInUse,        // the open mode or a replacement conflicts with another handle's open
  kExists,       // a create that may not replace found the file
  kBusy,         // another writer held the file for longer than we wait
  kFull,         // no room
  kPermission,   // the process may not read or write the file or its folder
  kIoError,
  kUnavailable,  // the place of the files cannot be reached now (a server away)
  kRootMissing,  // the data root (a folder) does not exist: nothing is made there
};

// An open data file: its store and this handle's locks on it. The store goes first: whoever
// sees the open lock free finds the store done with the file.
struct OpenedFile {
  std::unique_ptr<Store> store;
  std::unique_ptr<Locks> locks;
  // What names the file itself, whatever path reached it (two handles of one file have the
  // same): a transaction's writes to the file are seen through every handle of the process.
  std::string identity;
  OpenedFile() = default;
  OpenedFile(OpenedFile&&) = default;
  OpenedFile& operator=(OpenedFile&&) = default;
  ~OpenedFile() { Close(); }
  void Close() {
    store.reset();
    locks.reset();
  }
};

// One write of a transaction, as the operation semantics made it against the transaction's
// view of the file (transaction.h): `addr` is the view's address, which for a record the
// transaction inserted is the address the view gave it (the store may give another).
struct TxnWrite {
  enum class Kind : std::uint8_t { kInsert = 1, kUpdate = 2, kDelete = 3 };
  Kind kind = Kind::kInsert;
  std::int64_t addr = 0;
  std::vector<std::uint8_t> old;   // update: the record as it stood before
  std::vector<std::uint8_t> data;  // insert, update: the new record
};

// A transaction's writes to one file, in the order they were made. `versions` holds, for each
// record of the file that the transaction changed and did not insert, its version when the
// transaction first changed it: the store still has it then, since the record stayed locked.
struct TxnFile {
  std::string identity;    // OpenedFile::identity
  Store* store = nullptr;  // a store of the file, open until the end is over
  std::vector<TxnWrite> writes;
  std::vector<std::pair<std::int64_t, std::int64_t>> versions;  // (addr, version)
  // An exclusive transaction's file, whose store holds the file against other writers
  // (Backend::HoldAgainstWriters) from the transaction's first write to it until the end.
  bool held = false;
};

// A handle that has a file open, as the operator sees it: which process, since when, in which
// mode, and the records it holds locked (their addresses; the first ones when there are many).
struct FileHolder {
  std::int64_t pid = 0;
  std::string program;
  // Where the process runs, as the server sees its connection: the client's host name or
  // address, "local" for a socket on the server's own machine; empty where every holder is
  // on this machine (a folder root), or where the server does not show it to this user.
  std::string host;
  std::int64_t since = 0;  // seconds since 1970
  bool exclusive = false;
  std::uint64_t record_count = 0;
  std::vector<std::int64_t> records;
};

class SuiteTables;  // suite_tables.h

class Backend {
 public:
  virtual ~Backend() = default;
  // `name` is the path field as the caller gave it (the suite's form, trailing spaces
  // included). Opening takes the open-mode lock first: kInUse when it conflicts.
  [[nodiscard]] virtual FileStatus Open(ConstBytes name, OpenMode mode, OpenedFile& out) = 0;
  // Builds a new, empty file under `name`; an existing one is replaced only when `replace`
  // (kExists otherwise), and only while nobody has it open (kInUse). Atomic: the name shows the
  // old file or the new one, never a half-made one.
  [[nodiscard]] virtual FileStatus Create(ConstBytes name, const FileDef& def, bool replace) = 0;
  // In a child of fork, before anything else of the record manager runs there.
  virtual void InChildAfterFork() = 0;
  // An exclusive transaction's first write to a file: from now until the end other writers of
  // the file wait (reads go on). Sets `file.held` when it holds; a backend that cannot leaves
  // it unset, and the transaction holds the records it changes only. ReleaseWriters undoes it
  // at an abort (CommitTransaction ends it with the commit).
  [[nodiscard]] virtual StoreStatus HoldAgainstWriters(TxnFile& file) {
    (void)file;
    return StoreStatus::kOk;
  }
  virtual void ReleaseWriters(TxnFile& file) { (void)file; }
  // Finishes (or drops) what ends cut short by a crash left, as the next open of a file of the
  // root would; `left` gets a line for each that cannot be finished now. A backend whose ends
  // are the server's own transactions has nothing to finish.
  virtual void FinishTransactions(std::vector<std::string>& left) { left.clear(); }
  // Applies the writes of a transaction to every file in `files`, all or none: kOk when every
  // one is in (durable as SDOC_SYNC says of one write), anything else when none is. The
  // stores stay usable either way. `applied[i]` gets, for file i, the rows as the store
  // keeps them, by the view's address (a deleted record maps to a row of address 0).
  [[nodiscard]] virtual StoreStatus CommitTransaction(
      std::vector<TxnFile>& files,
      std::vector<std::vector<std::pair<std::int64_t, Row>>>& applied) {
    (void)files;
    (void)applied;
    return StoreStatus::kUnavailable;
  }
  // The handles of every process that have the file `name` open now, without opening it (it
  // may be held exclusively). kUnavailable from a backend that keeps no such list.
  [[nodiscard]] virtual FileStatus Holders(ConstBytes name, std::vector<FileHolder>& out) {
    (void)name;
    out.clear();
    return FileStatus::kUnavailable;
  }
  // The operators' copies, checks and rebuilds of whole data files. nullptr from a backend
  // whose files are not files of the system; `why` then says what does that work there.
  [[nodiscard]] virtual FileMaintenance* Maintenance(std::string& why) = 0;
  // The suite's audit trail and error log, when this backend keeps them (nullptr: the suite
  // keeps them as files below the root).
  [[nodiscard]] virtual SuiteTables* Suite() { return nullptr; }
};

// One kind of backend, as the place where backends are chosen (backend.cc) lists them. Each
// backend's folder defines its own; nothing outside that folder knows more of it than this.
struct BackendKind {
  // Whether a data root (SDOC_ROOT's text) names a place of this kind.
  bool (*claims)(std::string_view root);
  // The root as it may be shown: any password in it masked.
  std::string (*shown)(std::string_view root);
  // The backend of `root` for the process, made on first use and never destroyed (handles
  // may outlive static teardown).
  Backend& (*of)(const std::string& root);
  // In a child of fork, before anything else of the record manager runs there: every backend
  // of this kind that the process has used.
  void (*in_child_after_fork)();
  // A folder root (files of the system) rather than a server.
  bool folder;
};
extern const BackendKind kPostgresBackend;  // postgres/: a libpq connection string
extern const BackendKind kSqliteBackend;    // sqlite/: a folder; claims every root

// The backend of the data root as it stands now (SDOC_ROOT, else the current directory).
// Backends live for the rest of the process.
[[nodiscard]] Backend& BackendOfRoot();

// Whether `root` names a server rather than a folder, and the root as it may be shown.
[[nodiscard]] bool RootIsServer(std::string_view root);
[[nodiscard]] std::string ShownRoot(std::string_view root);
// SDOC_ROOT as it stands now when it names a server, else empty (a folder root).
[[nodiscard]] std::string ServerRootNow();

// Every backend the process has used so far gets InChildAfterFork.
void BackendsInChildAfterFork();

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_BACKEND_H_
