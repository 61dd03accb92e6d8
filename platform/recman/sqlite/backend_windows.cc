// A handle's locks on a data file on Windows (file_locks.h): byte ranges of LockFileEx on that
// file, at the offsets that POSIX uses (far above SQLite's own lock bytes, and past the end of
// any file, so that no read or write of anyone meets them: Windows' byte-range locks are
// mandatory). Every handle opens the file for itself and holds its locks through that file
// handle, so two handles of one process conflict like two processes; Windows releases them
// when the handle closes or its process ends, however it ends. Closing a handle releases only
// its own locks, so nothing needs to be kept open past its handle, as POSIX locks need.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/host/windows_errors.h"
#include "platform/recman/sqlite/file_locks.h"
#include "platform/recman/sqlite/holders.h"
#include "platform/recman/sqlite/store.h"
#include "platform/recman/sqlite/waits_windows.h"
#include "platform/recman/sqlite/windows_files.h"

namespace sdoc::recman {
namespace {

namespace fs = std::filesystem;

using windows_files::kOpenLockOffset;
using windows_files::kRecordLockBase;
using windows_files::kWriteTurnBase;
using windows_files::LockByte;
using windows_files::Range;
using windows_files::UnlockByte;
using windows_files::WaitTable;

// One handle's locks: its own file handle on the data file. Its record locks are entered in
// the data root's table of waits (waits_windows.h), so that a wait that would close a cycle
// of waiting processes answers kDeadlock instead of waiting for ever.
class WindowsLocks final : public FileLocks {
 public:
  WindowsLocks(HANDLE h, bool writable)
      : h_(h),
        writable_(writable),
        waits_(WaitTable::ForDataRoot()),
        file_key_(WaitTable::FileKey(h)) {}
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

  void SetStore(Store* store) override { store_ = store; }
  void Join(const fs::path& path, bool exclusive) override {
    holder_ = HolderSlot::Join(path, exclusive);
  }
  bool writable() const override { return writable_; }
  platform::FileIdentity identity() const override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h_, &info)) return {};
    return platform::FileIdentity{info.dwVolumeSerialNumber,
                                  (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  }
  LockResult LockOpen(bool exclusive) override {
    return LockByte(h_, kOpenLockOffset, exclusive ? Range::kExclusive : Range::kShared, false);
  }
  std::size_t ReadHead(Bytes out) override {
    OVERLAPPED at{};
    DWORD got = 0;
    if (!::ReadFile(h_, out.data(), static_cast<DWORD>(out.size()), &got, &at)) return 0;
    return got;
  }
  // Taken once (Windows stacks a second lock of one handle on a range).
  std::function<bool()> DutyTaker() override {
    if (!writable_) return {};
    return [h = h_] {
      return LockByte(h, kOpenLockOffset + 1, Range::kExclusive, false) == LockResult::kOk;
    };
  }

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
  bool writable_;
  std::shared_ptr<WaitTable> waits_;
  std::uint64_t file_key_;
  std::unique_ptr<HolderSlot> holder_;
  Store* store_ = nullptr;
  std::set<std::int64_t> held_;
};

}  // namespace

int FileLocks::Open(const fs::path& path, std::unique_ptr<FileLocks>& out) {
  bool writable = false;
  const HANDLE h = windows_files::OpenForLocks(path, writable);
  if (h == INVALID_HANDLE_VALUE) return platform::ErrnoOfLastError();
  out = std::make_unique<WindowsLocks>(h, writable);
  return 0;
}

void DropInheritedLocks() {}  // there is no fork here

}  // namespace sdoc::recman
