// The SQLite backend: a data root that is a folder. One data file is one SQLite file at the
// mapped path (store.cc); its locks are byte-range locks of open file descriptions on
// that file (lock_file.h); creations build the file beside its name and rename it into place.
#include "platform/recman/sqlite/backend.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/cat.h"
#include "platform/host/host.h"
#include "platform/recman/sqlite/holders.h"
#include "platform/recman/sqlite/lock_file.h"
#include "platform/recman/sqlite/maintenance.h"
#include "platform/recman/sqlite/store.h"
#include "platform/recman/sqlite/txn_log.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"

namespace sdoc::recman {
namespace {

namespace fs = std::filesystem;

// errno of a failed open or stat: a refused permission is the operator's to fix, and says so.
FileStatus FromErrno(int err) {
  if (err == ENOENT || err == ENOTDIR) return FileStatus::kMissing;
  return err == EACCES || err == EPERM ? FileStatus::kPermission : FileStatus::kIoError;
}

// Waits for record locks in the kernel's view, so that it can tell a cycle of waiters. The
// record locks are locks of open file descriptions, for which Linux keeps no graph of waiters;
// each one also has a mirror, a process-associated (POSIX) lock on one byte of the root's
// `_sdoc/locks` file, whose waits the kernel does check: a wait that would close a cycle of
// processes answers EDEADLK. A handle holds the mirror of every record lock it holds; a waiter
// waits on the mirror, then tries the record lock, and lets the mirror go and tries again
// while another handle of its own process holds the record (processes' own locks never
// conflict). The file stays open for the rest of the process: closing any descriptor of it
// would drop every mirror the process holds.
class Mirrors {
 public:
  static int Fd() {
    static std::mutex mu;
    static std::map<std::string, int>* fds = new std::map<std::string, int>;
    std::lock_guard<std::mutex> g(mu);
    const fs::path root = platform::DataRoot();
    auto it = fds->find(root.string());
    if (it != fds->end()) return it->second;
    const fs::path suite = root / std::string(platform::kSuiteFolder);
    std::error_code ec;
    fs::create_directory(suite, ec);
    int fd = -1;
    const fs::file_status st = fs::symlink_status(suite, ec);
    if (!ec && st.type() == fs::file_type::directory) {
      fd = ::open((suite / "locks").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    }
    (*fds)[root.string()] = fd;
    return fd;
  }
  static off_t Offset(InodeId inode, std::int64_t addr) {
    std::uint64_t x = static_cast<std::uint64_t>(inode.dev) * 0x9E3779B97F4A7C15ULL ^
                      static_cast<std::uint64_t>(inode.ino) * 0xBF58476D1CE4E5B9ULL ^
                      static_cast<std::uint64_t>(addr) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    x *= 0xD6E8FEB86659FD93ULL;
    x ^= x >> 32;
    return static_cast<off_t>(x & ((std::uint64_t{1} << 62) - 1));
  }
  // 0, or EDEADLK for a wait that closes a cycle (another error: no mirror, go on without).
  static int Lock(int fd, off_t at, bool wait) {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    for (;;) {
      if (::fcntl(fd, wait ? F_SETLKW : F_SETLK, &l) == 0) return 0;
      if (errno == EINTR) continue;
      return errno;
    }
  }
  static void Unlock(int fd, off_t at) {
    struct flock l {};
    l.l_type = F_UNLCK;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    (void)::fcntl(fd, F_SETLK, &l);
  }
};

// One handle's locks: its own descriptor (own open file description) on the data file.
class SqliteLocks final : public Locks {
 public:
  SqliteLocks(int fd, InodeId inode) : fd_(fd), inode_(inode), mirrors_(Mirrors::Fd()) {}
  ~SqliteLocks() override {
    holder_.reset();
    ReleaseLockFile(fd_, inode_);
  }
  // Lists this handle among the file's holders (holders.h).
  void Join(const fs::path& path, bool exclusive) { holder_ = HolderSlot::Join(path, exclusive); }
  SqliteLocks(const SqliteLocks&) = delete;
  SqliteLocks& operator=(const SqliteLocks&) = delete;

  // The handle's store: its held read ends before any wait for a lock.
  void SetStore(Store* store) { store_ = store; }

  LockResult LockRecord(std::int64_t addr, bool wait) override {
    if (wait && store_ != nullptr) EndHeldRead(*store_);
    if (held_.count(addr) != 0) return LockResult::kOk;
    LockResult r;
    if (wait && mirrors_ >= 0) {
      const off_t at = Mirrors::Offset(inode_, addr);
      for (int round = 0;; ++round) {
        const int err = Mirrors::Lock(mirrors_, at, true);
        if (err == EDEADLK) return LockResult::kDeadlock;
        r = LockByte(fd_, kRecordLockBase + addr, true, false);
        if (r != LockResult::kBusy) break;
        // Held by a handle that has not taken its mirror yet, or by one of this process.
        if (err == 0) Mirrors::Unlock(mirrors_, at);
        std::this_thread::sleep_for(std::chrono::microseconds(round < 20 ? 100 : 1000));
      }
    } else {
      r = LockByte(fd_, kRecordLockBase + addr, true, wait);
      if (r == LockResult::kOk) HoldMirror(addr);
    }
    if (r != LockResult::kOk) return r;
    held_.insert(addr);
    if (holder_) holder_->SetRecords(held_);
    return r;
  }
  void UnlockRecord(std::int64_t addr) override {
    UnlockByte(fd_, kRecordLockBase + addr);
    if (held_.erase(addr) != 0) {
      if (mirrors_ >= 0) Mirrors::Unlock(mirrors_, Mirrors::Offset(inode_, addr));
      if (holder_) holder_->SetRecords(held_);
    }
  }
  LockResult LockWriteTurn(std::int64_t addr) override {
    if (store_ != nullptr) EndHeldRead(*store_);
    return LockByte(fd_, kWriteTurnBase + addr, true, true);
  }
  void UnlockWriteTurn(std::int64_t addr) override { UnlockByte(fd_, kWriteTurnBase + addr); }
  void AbandonInChild() override {
    // The open file description stays the parent's (closing the child's copy releases none
    // of its locks); the pools go in InChildAfterFork.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (holder_) holder_->AbandonInChild();
  }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  // The mirror of a record lock just taken: a waiter may hold it for a moment between its
  // tries, so this waits in small steps, outside the kernel's graph of waiters.
  void HoldMirror(std::int64_t addr) {
    if (mirrors_ < 0) return;
    const off_t at = Mirrors::Offset(inode_, addr);
    for (int round = 0; round < 100000; ++round) {
      const int err = Mirrors::Lock(mirrors_, at, false);
      if (err != EAGAIN && err != EACCES) return;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  int fd_;
  InodeId inode_;
  Store* store_ = nullptr;
  int mirrors_;
  std::unique_ptr<HolderSlot> holder_;
  std::set<std::int64_t> held_;
};

std::atomic<std::uint64_t> create_counter{0};

// Creations in one folder take turns, in every process: the check for an existing file, the
// removal of a leftover WAL beside it and the rename into place are one step. Without it, a
// second creator that found no file could remove the WAL of the file that the first one has
// just made and opened, or rename its own over it. flock on the folder is independent of the
// fcntl locks that SQLite and the record locks use, so closing this descriptor drops nothing.
class FolderTurn {
 public:
  explicit FolderTurn(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
      }
    }
  }
  ~FolderTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;
  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

constexpr const char* kNewFileMark = ".sdoc-new-";
constexpr std::size_t kNewFileMarkSize = 10;

// A file that a creation builds beside its final name is "NAME.sdoc-new-PID-N" (SQLite may
// add "-wal", "-shm" or "-journal" to it while it builds). A creator killed before its rename
// leaves it behind; the next creation in the folder removes those whose creator is gone. A
// creator that is alive (in any process of this machine, this one included) keeps its own.
void RemoveLeftoversOfGoneCreators(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t mark = name.rfind(kNewFileMark);
    if (mark == std::string::npos) continue;
    const std::size_t from = mark + kNewFileMarkSize;
    std::size_t digits = 0;
    while (from + digits < name.size() && name[from + digits] >= '0' && name[from + digits] <= '9')
      ++digits;
    if (digits == 0 || digits > 9 || from + digits >= name.size() || name[from + digits] != '-')
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name.substr(from, digits)));
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno == EPERM) continue;  // its creator lives
    std::error_code gone;
    fs::remove(it->path(), gone);
  }
}

// A store opened for the recovery of a transaction, with the descriptor that keeps SQLite's
// locks on the file safe (lock_file.h) until the store is closed.
class RecoveryStore final : public Store {
 public:
  RecoveryStore(std::unique_ptr<Store> inner, int fd, InodeId inode)
      : inner_(std::move(inner)), fd_(fd), inode_(inode) {}
  ~RecoveryStore() override {
    inner_.reset();
    ReleaseLockFile(fd_, inode_);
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
  int fd_;
  InodeId inode_;
};

StoreStatus OpenForRecovery(const fs::path& path, std::unique_ptr<Store>& out) {
  InodeId inode;
  const int fd = AcquireLockFile(path, inode);
  if (fd < 0) return errno == ENOENT ? StoreStatus::kNotFound : StoreStatus::kIoError;
  std::array<std::uint8_t, kSqliteHeaderBytes> header{};
  const ssize_t got = ::pread(fd, header.data(), header.size(), 0);
  const ConstBytes head(header.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
  std::unique_ptr<Store> store;
  const StoreStatus st = OpenSqliteStore(path, head, false, DurabilityFromEnvironment(), {}, store);
  if (st != StoreStatus::kOk) {
    ReleaseLockFile(fd, inode);
    return st;
  }
  out = std::make_unique<RecoveryStore>(std::move(store), fd, inode);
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
    struct stat st;
    if (::stat(path->c_str(), &st) != 0) return FromErrno(errno);
    if (!S_ISREG(st.st_mode)) return FileStatus::kNotOurs;

    // The open lock: shared for every handle, exclusive for an exclusive one. Taken before
    // SQLite opens, and checked against the name afterwards, so that a file replaced meanwhile
    // is not the one we hold.
    std::unique_ptr<SqliteLocks> locks;
    for (int attempt = 0;; ++attempt) {
      InodeId inode;
      const int fd = AcquireLockFile(*path, inode);
      if (fd < 0) return FromErrno(errno);
      locks = std::make_unique<SqliteLocks>(fd, inode);
      const LockResult lr = LockByte(fd, kOpenLockOffset, mode == OpenMode::kExclusive, false);
      if (lr != LockResult::kOk)
        return lr == LockResult::kBusy ? FileStatus::kInUse : FileStatus::kIoError;
      struct stat now;
      if (::stat(path->c_str(), &now) == 0 && now.st_dev == inode.dev && now.st_ino == inode.ino) {
        break;
      }
      locks.reset();
      if (attempt >= 8) return FileStatus::kInUse;
    }
    std::array<std::uint8_t, kSqliteHeaderBytes> header{};
    const ssize_t got = ::pread(locks->fd(), header.data(), header.size(), 0);
    const ConstBytes head(header.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    std::unique_ptr<Store> store;
    // The checkpoint duty is a lock byte of the handle's own description: it goes with the
    // handle, or with its process however it ends. A descriptor that can only read would take
    // it shared (LockByte's fallback), which proves nothing: it takes none.
    std::function<bool()> take_duty;
    const int access = ::fcntl(locks->fd(), F_GETFL);
    if (access >= 0 && (access & O_ACCMODE) != O_RDONLY) {
      take_duty = [fd = locks->fd()] {
        return LockByte(fd, kDutyLockOffset, true, false) == LockResult::kOk;
      };
    }
    const StoreStatus ss = OpenSqliteStore(*path, head, false, DurabilityFromEnvironment(),
                                           std::move(take_duty), store);
    if (ss != StoreStatus::kOk) {
      if (ss == StoreStatus::kBusy) return FileStatus::kBusy;
      if (ss == StoreStatus::kPermission) return FileStatus::kPermission;
      return ss == StoreStatus::kIoError ? FileStatus::kIoError : FileStatus::kNotOurs;
    }
    locks->Join(*path, mode == OpenMode::kExclusive);
    std::error_code ec;
    const fs::path canonical = fs::canonical(*path, ec);
    out.identity = ec ? path->string() : canonical.string();
    locks->SetStore(store.get());
    out.store = std::move(store);
    out.locks = std::move(locks);
    return FileStatus::kOk;
  }

  FileStatus Holders(ConstBytes name, std::vector<FileHolder>& out) override {
    if (!platform::DataRootExists()) return FileStatus::kRootMissing;
    const auto path = platform::MapPath(name, platform::PathUse::kLookup);
    if (!path) return FileStatus::kInvalidName;
    if (!fs::exists(*path)) return FileStatus::kMissing;
    return ReadHolders(*path, out) ? FileStatus::kOk : FileStatus::kIoError;
  }

  FileStatus Create(ConstBytes name, const FileDef& def, bool replace) override {
    if (!platform::DataRootExists()) return FileStatus::kRootMissing;
    const auto path = platform::MapPath(name, platform::PathUse::kCreate);
    if (!path) return FileStatus::kInvalidName;

    struct stat st;
    const bool exists = ::lstat(path->c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return FileStatus::kInvalidName;
    if (exists && !replace) return FileStatus::kExists;

    // Built beside under a name of its own, then renamed into place: the final name never
    // shows a half-made file.
    const fs::path temp =
        fs::path(path->string() + Cat(kNewFileMark, ::getpid()) + Cat("-", create_counter++));
    std::error_code ec;
    fs::remove(temp, ec);
    const StoreStatus cs = CreateSqliteFile(temp, def);
    if (cs != StoreStatus::kOk) {
      fs::remove(temp, ec);
      return cs == StoreStatus::kFull         ? FileStatus::kFull
             : cs == StoreStatus::kPermission ? FileStatus::kPermission
                                              : FileStatus::kIoError;
    }
    const FolderTurn turn(path->parent_path());
    if (!turn.held()) {
      const int err = errno;
      fs::remove(temp, ec);
      return FromErrno(err);
    }
    RemoveLeftoversOfGoneCreators(path->parent_path());
    // Looked at again in our turn: another creator may have made the file meanwhile.
    const bool exists_now = ::lstat(path->c_str(), &st) == 0;
    if (exists_now && (!S_ISREG(st.st_mode) || !replace)) {
      fs::remove(temp, ec);
      return S_ISREG(st.st_mode) ? FileStatus::kExists : FileStatus::kInvalidName;
    }
    int lock_fd = -1;
    InodeId inode;
    if (exists_now) {
      // Replace only a file that nobody has open: its open lock, taken exclusively, says so,
      // and holding it keeps new opens out until the new file has the name.
      lock_fd = AcquireLockFile(*path, inode);
      if (lock_fd < 0) {
        const int err = errno;
        fs::remove(temp, ec);
        return FromErrno(err);
      }
      // A descriptor that could be opened only for reading takes no exclusive lock (LockByte
      // falls back to a shared one), so it cannot prove that nobody has the file open: a file
      // that we may not write is not ours to replace, even where the folder lets us rename.
      const int access = ::fcntl(lock_fd, F_GETFL);
      if (access < 0 || (access & O_ACCMODE) == O_RDONLY) {
        ReleaseLockFile(lock_fd, inode);
        fs::remove(temp, ec);
        return access < 0 ? FileStatus::kIoError : FileStatus::kPermission;
      }
      if (LockByte(lock_fd, kOpenLockOffset, true, false) != LockResult::kOk) {
        ReleaseLockFile(lock_fd, inode);
        fs::remove(temp, ec);
        return FileStatus::kInUse;
      }
    }
    // A WAL or shared-memory file left beside the name (the old file's, after a crash) must not
    // be replayed into the new one. They are ours to remove: we hold the old file exclusively,
    // or there is no file of that name and no other creator can make one before our rename.
    fs::remove(path->string() + "-wal", ec);
    fs::remove(path->string() + "-shm", ec);
    const int rc =
        exists_now ? ::rename(temp.c_str(), path->c_str())
                   : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path->c_str(), RENAME_NOREPLACE);
    const int err = errno;
    if (lock_fd >= 0) ReleaseLockFile(lock_fd, inode);
    if (rc != 0) {
      fs::remove(temp, ec);
      return err == EEXIST   ? FileStatus::kExists
             : err == ENOSPC ? FileStatus::kFull
                             : FromErrno(err);
    }
    // The new name is durable with its directory (its folders were synced as they were made).
    platform::SyncFolder(path->parent_path());
    return FileStatus::kOk;
  }

  void InChildAfterFork() override { DropInheritedLockFiles(); }
  FileMaintenance* Maintenance(std::string&) override { return &SqliteMaintenance(); }
};

}  // namespace

Backend& SqliteBackendInstance() {
  static auto* b = new SqliteBackend;  // never destroyed: handles may outlive static teardown
  return *b;
}

}  // namespace sdoc::recman
