// The SQLite backend on Windows: a data root that is a folder. One data file is one SQLite
// file at the mapped path (store.cc), as on every system. Its locks are byte ranges of
// LockFileEx on that file, at the offsets that the POSIX backend uses (far above SQLite's own
// lock bytes at 0x40000000..0x400001FF, and past the end of any file, so that no read or
// write of anyone meets them: Windows' byte-range locks are mandatory). Every handle opens the
// file for itself and holds its locks through that file handle, so two handles of one process
// conflict like two processes; Windows releases them when the handle closes or its process
// ends, however it ends. Closing a handle releases only its own locks, so nothing needs to
// be kept open past its handle, as POSIX locks need.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/cat.h"
#include "platform/recman/sqlite/backend.h"
#include "platform/recman/sqlite/holders.h"
#include "platform/recman/sqlite/maintenance.h"
#include "platform/recman/sqlite/store.h"
#include "platform/recman/sqlite/waits_windows.h"
#include "platform/recman/sqlite/windows_files.h"
#include "platform/recman/sqlite/txn_log.h"
#include "platform/root/path_map.h"

namespace sdoc::recman {
namespace {

namespace fs = std::filesystem;

using windows_files::CreationTurn;
using windows_files::kOpenLockOffset;
using windows_files::kRecordLockBase;
using windows_files::kShareAll;
using windows_files::kWriteTurnBase;
using windows_files::LockByte;
using windows_files::OpenForLocks;
using windows_files::Range;
using windows_files::UnlockByte;
using windows_files::WaitTable;

struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

bool IdentityOf(HANDLE h, FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return false;
  id = FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// Whether `path` names the file that `h` has open now.
bool StillNamed(const fs::path& path, HANDLE h) {
  const HANDLE other = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  FileIdentity a, b;
  const bool same = IdentityOf(h, a) && IdentityOf(other, b) && a == b;
  ::CloseHandle(other);
  return same;
}

FileStatus FromOpenError(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return FileStatus::kMissing;
    // Another program holds the file without sharing it: it is in use, not broken.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileStatus::kInUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FileStatus::kFull;
    // A refused permission is the operator's to fix, and says so.
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return FileStatus::kPermission;
    default:
      return FileStatus::kIoError;
  }
}

// One handle's locks: its own file handle on the data file. Its record locks are entered in
// the data root's table of waits (waits_windows.h), so that a wait that would close a cycle
// of waiting processes answers kDeadlock instead of waiting for ever.
class WindowsLocks final : public Locks {
 public:
  explicit WindowsLocks(HANDLE h)
      : h_(h), waits_(WaitTable::ForDataRoot()), file_key_(WaitTable::FileKey(h)) {}
  ~WindowsLocks() override {
    holder_.reset();
    // Out of the table before the handle lets the locks go (a chain never runs through a
    // free lock).
    if (waits_ != nullptr) {
      for (const std::int64_t addr : held_) waits_->Released(WaitTable::KeyOf(file_key_, addr));
    }
    ::CloseHandle(h_);  // releases every lock it holds
    waits_.reset();
  }
  WindowsLocks(const WindowsLocks&) = delete;
  WindowsLocks& operator=(const WindowsLocks&) = delete;

  // The handle's store: its held read ends before any wait for a lock.
  void SetStore(Store* store) { store_ = store; }
  // Lists this handle among the file's holders (holders.h).
  void Join(const fs::path& path, bool exclusive) { holder_ = HolderSlot::Join(path, exclusive); }

  LockResult LockRecord(std::int64_t addr, bool wait) override {
    const LockResult r = TakeRecord(addr, wait);
    if (r == LockResult::kOk && holder_) holder_->SetRecords(held_);
    return r;
  }
  void UnlockRecord(std::int64_t addr) override {
    if (held_.erase(addr) == 0) return;
    if (waits_ != nullptr) waits_->Released(WaitTable::KeyOf(file_key_, addr));
    UnlockByte(h_, kRecordLockBase + static_cast<std::uint64_t>(addr));
    if (holder_) holder_->SetRecords(held_);
  }
  LockResult LockWriteTurn(std::int64_t addr) override {
    if (store_ != nullptr) EndHeldRead(*store_);
    return LockByte(h_, kWriteTurnBase + static_cast<std::uint64_t>(addr), Range::kExclusive, true);
  }
  void UnlockWriteTurn(std::int64_t addr) override {
    UnlockByte(h_, kWriteTurnBase + static_cast<std::uint64_t>(addr));
  }
  void AbandonInChild() override {}  // there is no fork here

  [[nodiscard]] HANDLE handle() const { return h_; }

 private:
  LockResult TakeRecord(std::int64_t addr, bool wait) {
    if (wait && store_ != nullptr) EndHeldRead(*store_);
    // Windows stacks locks of one handle on one range, and a second exclusive one would wait
    // for the first: a record held is held once.
    if (held_.count(addr) != 0) return LockResult::kOk;
    const std::uint64_t at = kRecordLockBase + static_cast<std::uint64_t>(addr);
    // Tried first without waiting: a free record needs no look at the waits.
    LockResult r = LockByte(h_, at, Range::kExclusive, false);
    if (r == LockResult::kBusy && wait) {
      if (waits_ == nullptr) {
        r = LockByte(h_, at, Range::kExclusive, true);
      } else {
        const std::uint64_t key = WaitTable::KeyOf(file_key_, addr);
        if (!waits_->BeginWait(key)) return LockResult::kDeadlock;
        r = LockByte(h_, at, Range::kExclusive, true);
        waits_->EndWait(key, r == LockResult::kOk);
        if (r == LockResult::kOk) {
          held_.insert(addr);
          return r;
        }
      }
    }
    if (r != LockResult::kOk) return r;
    if (waits_ != nullptr) waits_->Held(WaitTable::KeyOf(file_key_, addr));
    held_.insert(addr);
    return r;
  }

  HANDLE h_;
  std::shared_ptr<WaitTable> waits_;
  std::uint64_t file_key_;
  std::unique_ptr<HolderSlot> holder_;
  Store* store_ = nullptr;
  std::set<std::int64_t> held_;
};

std::atomic<std::uint64_t> create_counter{0};

constexpr std::wstring_view kNewFileMark = L".sdoc-new-";

// Whether the process `pid` of this machine is running (a process we may not look at is).
bool Alive(DWORD pid) {
  const HANDLE p = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (p == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = ::WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
  ::CloseHandle(p);
  return running;
}

// A file that a creation builds beside its final name is "NAME.sdoc-new-PID-N" (SQLite may
// add "-wal", "-shm" or "-journal" to it while it builds). A creator killed before its rename
// leaves it behind; the next creation in the folder removes those whose creator is gone.
void RemoveLeftoversOfGoneCreators(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring name = it->path().filename().wstring();
    const std::size_t mark = name.rfind(kNewFileMark);
    if (mark == std::wstring::npos) continue;
    const std::size_t from = mark + kNewFileMark.size();
    const std::size_t dash = name.find(L'-', from);
    if (dash == std::wstring::npos || dash == from || dash - from > 10) continue;
    DWORD pid = 0;
    bool digits = true;
    for (std::size_t i = from; i < dash; ++i) {
      digits = digits && name[i] >= L'0' && name[i] <= L'9';
      pid = pid * 10 + static_cast<DWORD>(name[i] - L'0');
    }
    if (!digits || pid == 0 || Alive(pid)) continue;
    std::error_code gone;
    fs::remove(it->path(), gone);
  }
}

// A data file opened for the recovery of a transaction (sqlite_txn_log.h).
StoreStatus OpenForRecovery(const fs::path& path, std::unique_ptr<Store>& out) {
  std::array<std::uint8_t, kSqliteHeaderBytes> header{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return StoreStatus::kNotFound;
  in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  in.close();
  return OpenSqliteStore(path, ConstBytes(header.data(), got), false, DurabilityFromEnvironment(),
                         {}, out);
}

class SqliteBackend final : public LoggedTransactions {
 public:
  SqliteBackend() : LoggedTransactions(OpenForRecovery) {}


  FileStatus Open(ConstBytes name, OpenMode mode, OpenedFile& out) override {
    if (!platform::DataRootExists()) return FileStatus::kRootMissing;
    const auto path = platform::MapPath(name, platform::PathUse::kLookup);
    if (!path) return FileStatus::kInvalidName;
    // An end that a crash interrupted is finished before any file of the root is read.
    (void)RecoverTransactions(OpenForRecovery);
    const DWORD attributes = ::GetFileAttributesW(path->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FromOpenError(::GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileStatus::kNotOurs;

    for (int attempt = 0;; ++attempt) {
      bool writable = false;
      const HANDLE h = OpenForLocks(*path, writable);
      if (h == INVALID_HANDLE_VALUE) return FromOpenError(::GetLastError());
      auto locks = std::make_unique<WindowsLocks>(h);
      // The open lock: shared for every handle, exclusive for an exclusive one, taken before
      // SQLite opens.
      const LockResult lr =
          LockByte(h, kOpenLockOffset,
                   mode == OpenMode::kExclusive ? Range::kExclusive : Range::kShared, false);
      if (lr != LockResult::kOk) {
        return lr == LockResult::kBusy ? FileStatus::kInUse : FileStatus::kIoError;
      }
      std::array<std::uint8_t, kSqliteHeaderBytes> header{};
      OVERLAPPED at{};
      DWORD got = 0;
      if (!::ReadFile(h, header.data(), static_cast<DWORD>(header.size()), &got, &at)) got = 0;
      std::unique_ptr<Store> store;
      // The checkpoint duty is a lock byte of the handle's own file handle: it goes with the
      // handle, or with its process however it ends. Taken once (Windows stacks a second lock
      // of one handle on a range).
      std::function<bool()> take_duty;
      if (writable) {
        take_duty = [h] {
          return LockByte(h, kOpenLockOffset + 1, Range::kExclusive, false) == LockResult::kOk;
        };
      }
      const StoreStatus ss = OpenSqliteStore(*path, ConstBytes(header.data(), got), false,
                                             DurabilityFromEnvironment(), std::move(take_duty),
                                             store);
      if (ss != StoreStatus::kOk) {
        if (ss == StoreStatus::kBusy) return FileStatus::kBusy;
        if (ss == StoreStatus::kPermission) return FileStatus::kPermission;
        return ss == StoreStatus::kIoError ? FileStatus::kIoError : FileStatus::kNotOurs;
      }
      // Looked at once SQLite has the file open: a replacing create renamed another file over
      // the name between our lock and SQLite's open (SQLite opens without sharing deletion,
      // so no rename can replace the file from now on).
      if (StillNamed(*path, h)) {
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(*path, ec);
        const std::u8string id = (ec ? *path : canonical).u8string();
        out.identity.assign(id.begin(), id.end());
        locks->Join(*path, mode == OpenMode::kExclusive);
        locks->SetStore(store.get());
        out.store = std::move(store);
        out.locks = std::move(locks);
        return FileStatus::kOk;
      }
      store.reset();
      locks.reset();
      if (attempt >= 8) return FileStatus::kInUse;
    }
  }

  FileStatus Create(ConstBytes name, const FileDef& def, bool replace) override {
    if (!platform::DataRootExists()) return FileStatus::kRootMissing;
    const auto path = platform::MapPath(name, platform::PathUse::kCreate);
    if (!path) return FileStatus::kInvalidName;
    const DWORD before = ::GetFileAttributesW(path->c_str());
    if (before != INVALID_FILE_ATTRIBUTES) {
      if ((before & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileStatus::kInvalidName;
      if (!replace) return FileStatus::kExists;
    }

    // Built beside under a name of its own, then renamed into place: the final name never
    // shows a half-made file.
    const fs::path temp =
        fs::path(path->wstring() + L".sdoc-new-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(create_counter++));
    std::error_code ec;
    fs::remove(temp, ec);
    const StoreStatus cs = CreateSqliteFile(temp, def);
    if (cs != StoreStatus::kOk) {
      fs::remove(temp, ec);
      return cs == StoreStatus::kFull         ? FileStatus::kFull
             : cs == StoreStatus::kPermission ? FileStatus::kPermission
                                              : FileStatus::kIoError;
    }
    const CreationTurn turn;
    if (!turn.held()) {
      const FileStatus why = FromOpenError(::GetLastError());
      fs::remove(temp, ec);
      return why == FileStatus::kMissing ? FileStatus::kIoError : why;
    }
    RemoveLeftoversOfGoneCreators(path->parent_path());
    // Looked at again in our turn: another creator may have made the file meanwhile.
    const DWORD now = ::GetFileAttributesW(path->c_str());
    const bool exists_now = now != INVALID_FILE_ATTRIBUTES;
    if (exists_now && ((now & FILE_ATTRIBUTE_DIRECTORY) != 0 || !replace)) {
      fs::remove(temp, ec);
      return (now & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileStatus::kInvalidName : FileStatus::kExists;
    }
    HANDLE old = INVALID_HANDLE_VALUE;
    if (exists_now) {
      // Replace only a file that nobody has open: its open lock, taken exclusively, says so,
      // and holding it keeps new opens out until the new file has the name. A file that we
      // may not write is not ours to replace, even where the folder lets us rename.
      bool writable = false;
      old = OpenForLocks(*path, writable);
      if (old == INVALID_HANDLE_VALUE || !writable) {
        const FileStatus why =
            old == INVALID_HANDLE_VALUE ? FromOpenError(::GetLastError()) : FileStatus::kPermission;
        if (old != INVALID_HANDLE_VALUE) ::CloseHandle(old);
        fs::remove(temp, ec);
        return why == FileStatus::kMissing ? FileStatus::kIoError : why;
      }
      if (LockByte(old, kOpenLockOffset, Range::kExclusive, false) != LockResult::kOk) {
        ::CloseHandle(old);
        fs::remove(temp, ec);
        return FileStatus::kInUse;
      }
    }
    // A WAL or shared-memory file left beside the name (the old file's, after a crash) must not
    // be replayed into the new one. They are ours to remove: we hold the old file exclusively,
    // or there is no file of that name and no other creator can make one before our rename.
    fs::remove(path->wstring() + L"-wal", ec);
    fs::remove(path->wstring() + L"-shm", ec);
    // Written through: the new name is on the disk when this returns, as a synced folder is.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (exists_now ? MOVEFILE_REPLACE_EXISTING : 0);
    BOOL moved = ::MoveFileExW(temp.c_str(), path->c_str(), flags);
    DWORD err = moved ? ERROR_SUCCESS : ::GetLastError();
    if (!moved && exists_now && err == ERROR_ACCESS_DENIED) {
      // Windows versions that refuse to replace a file that any handle has open, even one
      // sharing deletion: our own lock handle goes first. A handle that opens the old file
      // in between keeps it (SQLite shares no deletion), and the replacement answers in use.
      ::CloseHandle(old);
      old = INVALID_HANDLE_VALUE;
      moved = ::MoveFileExW(temp.c_str(), path->c_str(), flags);
      err = moved ? ERROR_SUCCESS : ::GetLastError();
      if (!moved && (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION)) {
        err = ERROR_SHARING_VIOLATION;
      }
    }
    if (old != INVALID_HANDLE_VALUE) ::CloseHandle(old);
    if (!moved) {
      fs::remove(temp, ec);
      switch (err) {
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
          return FileStatus::kExists;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
          return FileStatus::kFull;
        case ERROR_SHARING_VIOLATION:
          return FileStatus::kInUse;
        default:
          return FileStatus::kIoError;
      }
    }
    return FileStatus::kOk;
  }

  FileStatus Holders(ConstBytes name, std::vector<FileHolder>& out) override {
    if (!platform::DataRootExists()) return FileStatus::kRootMissing;
    const auto path = platform::MapPath(name, platform::PathUse::kLookup);
    if (!path) return FileStatus::kInvalidName;
    std::error_code ec;
    if (!fs::exists(*path, ec)) return FileStatus::kMissing;
    return ReadHolders(*path, out) ? FileStatus::kOk : FileStatus::kIoError;
  }

  void InChildAfterFork() override {}  // there is no fork here
  FileMaintenance* Maintenance(std::string&) override { return &SqliteMaintenance(); }
};

}  // namespace

Backend& SqliteBackendInstance() {
  static auto* b = new SqliteBackend;  // never destroyed: handles may outlive static teardown
  return *b;
}

}  // namespace sdoc::recman
