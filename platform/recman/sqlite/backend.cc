// The SQLite backend: a data root that is a folder. One data file is one SQLite file at the
// mapped path (store.cc); its locks are byte ranges on that file, through a handle of each
// handle's own (file_locks.h); creations build the file beside its name and rename it into
// place. The protocol is the same on every system; what differs is behind file_locks.h and
// platform/host.
#include "platform/recman/sqlite/backend.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/host/files.h"
#include "platform/host/host.h"
#include "platform/recman/sqlite/file_locks.h"
#include "platform/recman/sqlite/holders.h"
#include "platform/recman/sqlite/maintenance.h"
#include "platform/recman/sqlite/store.h"
#include "platform/recman/sqlite/txn_log.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"

namespace sdoc::recman {
namespace {

namespace fs = std::filesystem;

// An errno-style code of a failed open, stat or rename: a refused permission is the
// operator's to fix, and says so; another program holding the file without sharing it
// (Windows) has it in use, not broken.
FileStatus FromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return FileStatus::kMissing;
    case EACCES:
    case EPERM:
      return FileStatus::kPermission;
    case EBUSY:
      return FileStatus::kInUse;
    case ENOSPC:
      return FileStatus::kFull;
    default:
      return FileStatus::kIoError;
  }
}

// During a creation the file was there a moment ago: a failure to reach it is no "missing".
FileStatus FromErrnoOfPresent(int err) {
  const FileStatus why = FromErrno(err);
  return why == FileStatus::kMissing ? FileStatus::kIoError : why;
}

FileStatus FromCreated(StoreStatus cs) {
  return cs == StoreStatus::kFull         ? FileStatus::kFull
         : cs == StoreStatus::kPermission ? FileStatus::kPermission
                                          : FileStatus::kIoError;
}

// Whether `path` names the file that `locks` has open now.
bool StillNamed(const fs::path& path, const FileLocks& locks) {
  platform::FileIdentity now;
  return platform::IdentityOf(path, now) && now == locks.identity();
}

std::atomic<std::uint64_t> create_counter{0};

// A file that a creation builds beside its final name is "NAME.sdoc-new-PID-N" (SQLite may
// add "-wal", "-shm" or "-journal" to it while it builds).
constexpr char kNewFileMark[] = ".sdoc-new-";

fs::path CreationFileOf(const fs::path& path) {
  return fs::path(path.native() + fs::path(kNewFileMark).native() +
                  fs::path(std::to_string(platform::ProcessId()) + "-" +
                           std::to_string(create_counter++))
                      .native());
}

// A creator killed before its rename leaves its file behind; the next creation in the folder
// removes those whose creator is gone. A creator that is alive (in any process of this
// machine, this one included) keeps its own.
void RemoveLeftoversOfGoneCreators(const fs::path& folder) {
  const fs::path::string_type mark = fs::path(kNewFileMark).native();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path::string_type name = it->path().filename().native();
    const std::size_t at = name.rfind(mark);
    if (at == fs::path::string_type::npos) continue;
    const std::size_t from = at + mark.size();
    std::size_t digits = 0;
    std::int64_t pid = 0;
    while (from + digits < name.size() && name[from + digits] >= '0' &&
           name[from + digits] <= '9' && digits <= 10) {
      pid = pid * 10 + static_cast<std::int64_t>(name[from + digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 10 || from + digits >= name.size() || name[from + digits] != '-')
      continue;
    if (pid <= 0 || platform::ProcessAlive(static_cast<long>(pid))) continue;
    std::error_code gone;
    fs::remove(it->path(), gone);
  }
}

// A store opened for the recovery of a transaction, with the lock handle that keeps SQLite's
// locks on the file safe (lock_file.h) until the store is closed.
class RecoveryStore final : public Store {
 public:
  RecoveryStore(std::unique_ptr<Store> inner, std::unique_ptr<FileLocks> locks)
      : inner_(std::move(inner)), locks_(std::move(locks)) {}
  ~RecoveryStore() override {
    inner_.reset();
    locks_.reset();
  }
  RecoveryStore(const RecoveryStore&) = delete;
  RecoveryStore& operator=(const RecoveryStore&) = delete;
  const FileDef& def() const override { return inner_->def(); }
  StoreStatus SeekKey(std::size_t key, Seek how, ConstBytes value, std::int64_t seq,
                      Row& out) override {
    return inner_->SeekKey(key, how, value, seq, out);
  }
  StoreStatus SeekPhysical(Seek how, std::int64_t addr, Row& out) override {
    return inner_->SeekPhysical(how, addr, out);
  }
  StoreStatus Fetch(std::int64_t addr, Row& out) override { return inner_->Fetch(addr, out); }
  StoreStatus Insert(ConstBytes record, Row& out) override { return inner_->Insert(record, out); }
  StoreStatus Update(std::int64_t addr, std::int64_t version, ConstBytes old, ConstBytes record,
                     Row& out) override {
    return inner_->Update(addr, version, old, record, out);
  }
  StoreStatus Delete(std::int64_t addr, std::int64_t version) override {
    return inner_->Delete(addr, version);
  }
  StoreStatus Count(std::uint64_t& records) override { return inner_->Count(records); }
  StoreStatus BeginBatch() override { return inner_->BeginBatch(); }
  StoreStatus CommitBatch() override { return inner_->CommitBatch(); }
  void RollbackBatch() override { inner_->RollbackBatch(); }

 private:
  std::unique_ptr<Store> inner_;
  std::unique_ptr<FileLocks> locks_;
};

StoreStatus OpenForRecovery(const fs::path& path, std::unique_ptr<Store>& out) {
  std::unique_ptr<FileLocks> locks;
  if (const int err = FileLocks::Open(path, locks); err != 0) {
    return err == ENOENT ? StoreStatus::kNotFound : StoreStatus::kIoError;
  }
  std::array<std::uint8_t, kSqliteHeaderBytes> header{};
  const std::size_t got = locks->ReadHead(header);
  std::unique_ptr<Store> store;
  const StoreStatus st = OpenSqliteStore(path, ConstBytes(header.data(), got), false,
                                         DurabilityFromEnvironment(), {}, store);
  if (st != StoreStatus::kOk) return st;
  out = std::make_unique<RecoveryStore>(std::move(store), std::move(locks));
  return StoreStatus::kOk;
}

class SqliteBackend final : public LoggedTransactions {
 public:
  SqliteBackend() : LoggedTransactions(OpenForRecovery) {}

  FileStatus Open(ConstBytes name, OpenMode mode, OpenedFile& out) override {
    if (!platform::DataRootExists()) return FileStatus::kRootMissing;
    const auto path = platform::MapPath(name, platform::PathUse::kLookup);
    if (!path) return FileStatus::kInvalidName;
    // An end that a crash interrupted is finished (or found never to have begun) before any
    // file of the root is read.
    (void)RecoverTransactions(OpenForRecovery);
    int err = 0;
    const platform::FileKind kind = platform::KindOf(*path, true, err);
    if (kind == platform::FileKind::kNone) return FromErrno(err);
    if (kind != platform::FileKind::kRegular) return FileStatus::kNotOurs;

    const bool exclusive = mode == OpenMode::kExclusive;
    for (int attempt = 0;; ++attempt) {
      std::unique_ptr<FileLocks> locks;
      if (const int e = FileLocks::Open(*path, locks); e != 0) return FromErrno(e);
      // The open lock: taken before SQLite opens, and checked against the name afterwards, so
      // that a file replaced meanwhile is not the one we hold.
      const LockResult lr = locks->LockOpen(exclusive);
      if (lr != LockResult::kOk) {
        return lr == LockResult::kBusy ? FileStatus::kInUse : FileStatus::kIoError;
      }
      std::unique_ptr<Store> store;
      if (StillNamed(*path, *locks)) {
        std::array<std::uint8_t, kSqliteHeaderBytes> header{};
        const std::size_t got = locks->ReadHead(header);
        const StoreStatus ss = OpenSqliteStore(*path, ConstBytes(header.data(), got), false,
                                               DurabilityFromEnvironment(), locks->DutyTaker(),
                                               store);
        if (ss != StoreStatus::kOk) {
          if (ss == StoreStatus::kBusy) return FileStatus::kBusy;
          if (ss == StoreStatus::kPermission) return FileStatus::kPermission;
          return ss == StoreStatus::kIoError ? FileStatus::kIoError : FileStatus::kNotOurs;
        }
        // Looked at again once SQLite has the file open: where a replacing create lets go of
        // its lock before its rename (Windows, below), another file may have taken the name
        // between our lock and SQLite's open. SQLite opens there without sharing deletion, so
        // no rename replaces the file from now on.
        if (StillNamed(*path, *locks)) {
          locks->Join(*path, exclusive);
          std::error_code ec;
          const fs::path canonical = fs::weakly_canonical(*path, ec);
          const std::u8string id = (ec ? *path : canonical).u8string();
          out.identity.assign(id.begin(), id.end());
          locks->SetStore(store.get());
          out.store = std::move(store);
          out.locks = std::move(locks);
          return FileStatus::kOk;
        }
      }
      store.reset();
      locks.reset();
      if (attempt >= 8) return FileStatus::kInUse;
    }
  }

  FileStatus Holders(ConstBytes name, std::vector<FileHolder>& out) override {
    if (!platform::DataRootExists()) return FileStatus::kRootMissing;
    const auto path = platform::MapPath(name, platform::PathUse::kLookup);
    if (!path) return FileStatus::kInvalidName;
    std::error_code ec;
    if (!fs::exists(*path, ec)) return FileStatus::kMissing;
    return ReadHolders(*path, out) ? FileStatus::kOk : FileStatus::kIoError;
  }

  FileStatus Create(ConstBytes name, const FileDef& def, bool replace) override {
    if (!platform::DataRootExists()) return FileStatus::kRootMissing;
    const auto path = platform::MapPath(name, platform::PathUse::kCreate);
    if (!path) return FileStatus::kInvalidName;
    const fs::path folder = path->parent_path();

    int err = 0;
    const platform::FileKind before = platform::KindOf(*path, false, err);
    if (before != platform::FileKind::kNone && before != platform::FileKind::kRegular) {
      return FileStatus::kInvalidName;
    }
    if (before != platform::FileKind::kNone && !replace) return FileStatus::kExists;

    // Built beside under a name of its own, then renamed into place: the final name never
    // shows a half-made file.
    const fs::path temp = CreationFileOf(*path);
    std::error_code ec;
    fs::remove(temp, ec);
    const StoreStatus cs = CreateSqliteFile(temp, def);
    if (cs != StoreStatus::kOk) {
      fs::remove(temp, ec);
      return FromCreated(cs);
    }
    // Creations in one folder take turns, in every process (on Windows: below one data root):
    // the check for an existing file, the removal of a leftover WAL beside it and the rename
    // into place are one step. Without it, a second creator that found no file could remove
    // the WAL of the file that the first one has just made and opened, or rename its own over
    // it.
    const platform::FolderTurn turn(
        folder, platform::DataRoot() / platform::kSuiteFolder / "create.lock");
    if (!turn.held()) {
      fs::remove(temp, ec);
      return FromErrnoOfPresent(turn.error());
    }
    RemoveLeftoversOfGoneCreators(folder);
    // Looked at again in our turn: another creator may have made the file meanwhile.
    const platform::FileKind now = platform::KindOf(*path, false, err);
    const bool exists_now = now != platform::FileKind::kNone;
    if (exists_now && (now != platform::FileKind::kRegular || !replace)) {
      fs::remove(temp, ec);
      return now == platform::FileKind::kRegular ? FileStatus::kExists : FileStatus::kInvalidName;
    }
    std::unique_ptr<FileLocks> old;
    if (exists_now) {
      // Replace only a file that nobody has open: its open lock, taken exclusively, says so,
      // and holding it keeps new opens out until the new file has the name. A file that we
      // may not write is not ours to replace, even where the folder lets us rename.
      if (const int e = FileLocks::Open(*path, old); e != 0) {
        fs::remove(temp, ec);
        return FromErrnoOfPresent(e);
      }
      if (!old->writable()) {
        old.reset();
        fs::remove(temp, ec);
        return FileStatus::kPermission;
      }
      if (old->LockOpen(true) != LockResult::kOk) {
        old.reset();
        fs::remove(temp, ec);
        return FileStatus::kInUse;
      }
    }
    // A WAL or shared-memory file left beside the name (the old file's, after a crash) must not
    // be replayed into the new one. They are ours to remove: we hold the old file exclusively,
    // or there is no file of that name and no other creator can make one before our rename.
    fs::remove(fs::path(path->native() + fs::path("-wal").native()), ec);
    fs::remove(fs::path(path->native() + fs::path("-shm").native()), ec);
    int rc = exists_now ? platform::RenameReplacing(temp, *path)
                        : platform::RenameNoReplace(temp, *path);
    if (rc == EACCES && exists_now && !platform::kOpenFilesCanBeRenamed) {
      // Windows versions refuse to replace a file that any handle has open, even one sharing
      // deletion: our own lock handle goes first. A handle that opens the old file in between
      // keeps it (SQLite shares no deletion there), and the replacement answers in use.
      old.reset();
      rc = platform::RenameReplacing(temp, *path);
      if (rc == EACCES) rc = EBUSY;
    }
    old.reset();
    if (rc != 0) {
      fs::remove(temp, ec);
      return rc == EEXIST ? FileStatus::kExists : FromErrno(rc);
    }
    // The new name is durable with its folder (its folders were synced as they were made).
    platform::SyncFolder(folder);
    return FileStatus::kOk;
  }

  void InChildAfterFork() override { DropInheritedLocks(); }
  FileMaintenance* Maintenance(std::string&) override { return &SqliteMaintenance(); }
};

}  // namespace

Backend& SqliteBackendInstance() {
  static auto* b = new SqliteBackend;  // never destroyed: handles may outlive static teardown
  return *b;
}

}  // namespace sdoc::recman
