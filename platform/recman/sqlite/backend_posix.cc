// A handle's locks on a data file on POSIX (file_locks.h): byte-range locks of open file
// descriptions on that file (lock_file.h), each mirrored where the kernel can see a cycle of
// waiters, and the handle listed among the file's holders (holders.h).
#include "platform/recman/sqlite/file_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/host/host.h"
#include "platform/recman/sqlite/holders.h"
#include "platform/recman/sqlite/lock_file.h"
#include "platform/recman/sqlite/store.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"

namespace sdoc::recman {
namespace {

namespace fs = std::filesystem;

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
class SqliteLocks final : public FileLocks {
 public:
  SqliteLocks(int fd, InodeId inode) : fd_(fd), inode_(inode), mirrors_(Mirrors::Fd()) {}
  ~SqliteLocks() override {
    holder_.reset();
    ReleaseLockFile(fd_, inode_);
  }
  void Join(const fs::path& path, bool exclusive) override {
    holder_ = HolderSlot::Join(path, exclusive);
  }
  SqliteLocks(const SqliteLocks&) = delete;
  SqliteLocks& operator=(const SqliteLocks&) = delete;

  void SetStore(Store* store) override { store_ = store; }

  bool writable() const override {
    const int access = ::fcntl(fd_, F_GETFL);
    return access >= 0 && (access & O_ACCMODE) != O_RDONLY;
  }
  platform::FileIdentity identity() const override {
    return platform::FileIdentity{static_cast<std::uint64_t>(inode_.dev),
                                  static_cast<std::uint64_t>(inode_.ino)};
  }
  LockResult LockOpen(bool exclusive) override {
    return LockByte(fd_, kOpenLockOffset, exclusive, false);
  }
  std::size_t ReadHead(Bytes out) override {
    const ssize_t got = ::pread(fd_, out.data(), out.size(), 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  // A descriptor that can only read would take the duty shared (LockByte's fallback), which
  // proves nothing: it takes none.
  std::function<bool()> DutyTaker() override {
    if (!writable()) return {};
    return [fd = fd_] { return LockByte(fd, kDutyLockOffset, true, false) == LockResult::kOk; };
  }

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

}  // namespace

int FileLocks::Open(const fs::path& path, std::unique_ptr<FileLocks>& out) {
  InodeId inode;
  const int fd = AcquireLockFile(path, inode);
  if (fd < 0) return errno != 0 ? errno : EIO;
  out = std::make_unique<SqliteLocks>(fd, inode);
  return 0;
}

void DropInheritedLocks() { DropInheritedLockFiles(); }

}  // namespace sdoc::recman
