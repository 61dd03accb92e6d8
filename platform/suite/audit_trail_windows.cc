// The audit trail on Windows (audit_trail.cc is POSIX's): the same frames in the same file.
// One WriteFile per record on a handle opened for appending (FILE_APPEND_DATA: every write
// lands at the end as the file then is), under the trail's append lock (AppendWrite); the
// sequence numbers drawn from the counter file audit.seq, mapped shared (a file mapping) by
// every appending process, with one interlocked add each. The suite's folder and files are
// never reached through a reparse point (a link), as on POSIX.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/recman/store.h"
#include "platform/suite/audit_frame.h"
#include "platform/suite/audit_root.h"
#include "platform/suite/audit_trail.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"
#include "platform/suite/suite_io.h"
#include "platform/host/windows_errors.h"

namespace sdoc::platform {

namespace {

// The frame format, shared with the Windows writer (audit_frame.h).
using audit_frame::GetLe;
using audit_frame::kRecordAt;
using audit_frame::kSequenceAt;
using audit_frame::MakeFrame;
using audit_frame::ScanFrames;

// How often a long-lived writer checks that its file is still the one under the trail's name
// (removed or rotated away): a look at most this often keeps the hot path at one write.
constexpr ULONGLONG kRecheckMillis = 200;

// Where the counter file's set-up lock lies: past the counter, so that it never blocks a
// reader of the counter's bytes (Windows' byte-range locks are mandatory).
constexpr DWORD kSetupLockOffsetHigh = 1;

struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

bool IdentityOf(HANDLE h, FileIdentity& id, DWORD* links = nullptr) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return false;
  id = FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  if (links != nullptr) *links = info.nNumberOfLinks;
  return true;
}

// A file that another program removed while we hold it open stays until our handle goes,
// marked as pending deletion: what it receives then is lost.
bool RemovedUnderUs(HANDLE h) {
  FILE_STANDARD_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) return false;
  return info.DeletePending != FALSE || info.NumberOfLinks == 0;
}

class Writer {
 public:
  int Append(std::span<const std::uint8_t, kAuditRecordSize> record) {
    std::lock_guard<std::mutex> lock(mu_);
    // The root is resolved once for each value SDOC_ROOT takes (audit_root.h).
    const char* env = std::getenv("SDOC_ROOT");
    std::wstring root = root_;
    if (root_.empty() || !taken_.Is(env)) {
      root = audit_root::Resolve().wstring();
      taken_.Take(env);
    }
    if (file_ == INVALID_HANDLE_VALUE || root != root_ || Stale()) {
      if (const int e = Reopen(root); e != 0) return e;
    }
    std::array<std::uint8_t, kAuditFrameSize> frame{};
    if (const int e = NumberAndWrite(record, frame); e != 0) return e;
    // A trail removed (or renamed away) while this handle was open would take this record
    // with it unseen: the record goes again into the trail the name shows now.
    if (RemovedUnderUs(file_)) {
      if (const int e = Reopen(root); e != 0) return e;
      if (const int e = WriteFrame(frame); e != 0) return e;
    }
    // SDOC_SYNC=full: the record is on the disk before it is answered, as the data are.
    if (recman::DurabilityFromEnvironment() == recman::Durability::kFull &&
        !::FlushFileBuffers(file_)) {
      const int e = ErrnoOfLastError();
      CloseLocked();
      return e;
    }
    return 0;
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(mu_);
    CloseLocked();
  }

 private:
  // The record's number is drawn under the trail's append lock, and its frame written before
  // the lock goes: a number drawn is in the trail (or its write failed, and the record was
  // refused) whenever another writer holds the lock, which CutTornTail needs to number on
  // from the trail's last whole frame.
  int NumberAndWrite(std::span<const std::uint8_t, kAuditRecordSize> record,
                     std::array<std::uint8_t, kAuditFrameSize>& frame) {
    OVERLAPPED lock{};
    lock.OffsetHigh = kAppendLockOffsetHigh;
    if (!::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock)) {
      const int e = ErrnoOfLastError();
      CloseLocked();
      return e;
    }
    const std::uint64_t seq = std::atomic_ref<std::uint64_t>(*counter_).fetch_add(1) + 1;
    frame = BuildAuditFrame(seq, record);
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file_, frame.data(), static_cast<DWORD>(frame.size()), &written,
                                nullptr);
    const int e = ok && written == frame.size() ? 0 : written == 0 ? ErrnoOfLastError() : ENOSPC;
    ::UnlockFileEx(file_, 0, 1, 0, &lock);
    if (e != 0) CloseLocked();
    return e;
  }

  int WriteFrame(const std::array<std::uint8_t, kAuditFrameSize>& frame) {
    DWORD written = 0;
    if (AppendWrite(file_, frame.data(), static_cast<DWORD>(frame.size()), written) &&
        written == frame.size()) {
      return 0;
    }
    const int e = written == 0 ? ErrnoOfLastError() : ENOSPC;
    CloseLocked();
    return e;
  }

  // Whether the trail's name still shows the file this handle writes: a rename of another
  // file over the name leaves ours with its links but without the name.
  bool StillNamed() {
    const HANDLE h = ::CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FileIdentity now;
    const bool same = IdentityOf(h, now) && now == identity_;
    ::CloseHandle(h);
    return same;
  }

  bool Stale() {
    const ULONGLONG now = ::GetTickCount64();
    if (now - last_check_ < kRecheckMillis) return false;
    last_check_ = now;
    return !StillNamed();
  }

  int Reopen(const std::wstring& root) {
    CloseLocked();
    // Below `root`, whatever SDOC_ROOT or the current directory names by now.
    opening_ = std::filesystem::path(root);
    path_ = (opening_ / kSuiteFolder / kAuditTrailName).wstring();
    // Shared for reading and appending, not for removal: a trail that a program removed or
    // renamed while a writer held it would take the records written after it unseen (Wine
    // does not even say that it is going), so Windows refuses the removal while any
    // writer has it open.
    int error = 0;
    const HANDLE h = OpenSuiteHandleIn(opening_, path_, GENERIC_READ | FILE_APPEND_DATA,
                                       OPEN_ALWAYS, error,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (h == INVALID_HANDLE_VALUE) return error;
    LARGE_INTEGER size{};
    FileIdentity id;
    if (!::GetFileSizeEx(h, &size) || !IdentityOf(h, id)) {
      const int e = ErrnoOfLastError();
      ::CloseHandle(h);
      return e;
    }
    std::uint64_t* counter = MapCounter(static_cast<std::uint64_t>(size.QuadPart), error);
    if (counter == nullptr) {
      ::CloseHandle(h);
      return error;
    }
    CutTornTail(*counter);
    file_ = h;
    counter_ = counter;
    identity_ = id;
    root_ = root;
    last_check_ = ::GetTickCount64();
    return 0;
  }

  // A crash (a power cut) during an append leaves the trail ending in a torn tail after its
  // last whole frame: the start of a frame cut short, or zeros where the file system had
  // already made the file longer. Records appended after it would leave a damaged stretch
  // inside the trail, which no reader can tell from damage, so a writer that opens the trail
  // cuts such a tail off and the trail goes on after its last whole frame. Under the append
  // lock, which every append holds for its write, nothing it sees is a write under way: a
  // tail is what a writer that is gone left. Cutting loses nothing that a reader could read
  // (a torn frame fails its check). A tail longer than kTailWindow is left as it is: readers
  // pass it over, and verify reports it. Best effort: a trail that cannot be cut is appended
  // to as it is. Under the same lock every number drawn is in the trail (NumberAndWrite), so
  // the counter is lowered to the highest number among the last whole frames: the numbers a
  // crash took with the tail would otherwise leave a gap once the next records come.
  void CutTornTail(std::uint64_t& counter) {
    constexpr std::size_t kTailWindow = 128 * kAuditFrameSize;
    int error = 0;
    const HANDLE h = OpenSuiteHandleIn(opening_, path_, GENERIC_READ | GENERIC_WRITE,
                                       OPEN_EXISTING, error, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED lock{};
    lock.OffsetHigh = kAppendLockOffsetHigh;
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock)) {
      LARGE_INTEGER size{};
      if (::GetFileSizeEx(h, &size) && size.QuadPart > 0) {
        // The size in 64 bits, whatever the width of size_t: a 32-bit process that took a
        // trail past 4 GiB for its size less 4 GiB would read and cut at the wrong place.
        const auto total = static_cast<std::uint64_t>(size.QuadPart);
        const auto window = static_cast<std::size_t>(std::min<std::uint64_t>(total, kTailWindow));
        std::vector<std::uint8_t> tail(window);
        const std::uint64_t from = total - window;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD got = 0;
        if (::ReadFile(h, tail.data(), static_cast<DWORD>(window), &got, &at) && got == window) {
          std::size_t end = audit_frame::EndOfLastFrame(tail.data(), window);
          if (end == audit_frame::kNoFrame && window == total) end = 0;
          bool whole = end != audit_frame::kNoFrame;
          if (whole && end != window) {
            LARGE_INTEGER cut{};
            cut.QuadPart = static_cast<LONGLONG>(from + end);
            whole = ::SetFilePointerEx(h, cut, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
          }
          std::uint64_t highest = 0;
          std::size_t damaged = 0;
          if (whole) {
            (void)ScanFrames(
                tail.data(), end,
                [&](const std::uint8_t* f) {
                  highest = std::max(highest, GetLe(f + kSequenceAt, 8));
                },
                damaged);
          }
          const std::uint64_t floor =
              std::max<std::uint64_t>(highest, (from + end) / kAuditFrameSize);
          std::atomic_ref<std::uint64_t> value(counter);
          std::uint64_t seen = value.load();
          while (highest != 0 && seen > floor && !value.compare_exchange_weak(seen, floor)) {
          }
        }
      }
      ::UnlockFileEx(h, 0, 1, 0, &lock);
    }
    ::CloseHandle(h);
  }

  // Maps the counter file, creating it when missing. The counter never falls behind the
  // number of frames the trail can hold (a counter file lost or reset by a power cut).
  std::uint64_t* MapCounter(std::uint64_t trail_size, int& error) {
    const HANDLE h = OpenSuiteHandleIn(opening_, opening_ / kSuiteFolder / kAuditCounterName,
                                       GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, error);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    std::uint64_t* counter = nullptr;
    OVERLAPPED at{};
    at.OffsetHigh = kSetupLockOffsetHigh;
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      // The mapping's size is the file's: a file shorter than the counter is made 8 bytes long
      // here, so a full disk refuses now instead of failing a store into the view later.
      const HANDLE mapping = ::CreateFileMappingW(h, nullptr, PAGE_READWRITE, 0, 8, nullptr);
      if (mapping != nullptr) {
        void* p = ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 8);
        if (p != nullptr) {
          counter = static_cast<std::uint64_t*>(p);
          const std::uint64_t floor = (trail_size + kAuditFrameSize - 1) / kAuditFrameSize;
          std::atomic_ref<std::uint64_t> value(*counter);
          std::uint64_t seen = value.load();
          while (seen < floor && !value.compare_exchange_weak(seen, floor)) {
          }
        } else {
          error = ErrnoOfLastError();
        }
        ::CloseHandle(mapping);  // the view keeps the mapping alive
      } else {
        error = ErrnoOfLastError();
      }
      ::UnlockFileEx(h, 0, 1, 0, &at);
    } else {
      error = ErrnoOfLastError();
    }
    ::CloseHandle(h);
    if (counter == nullptr && error == 0) error = EIO;
    return counter;
  }

  void CloseLocked() {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    if (counter_ != nullptr) ::UnmapViewOfFile(counter_);
    file_ = INVALID_HANDLE_VALUE;
    counter_ = nullptr;
    root_.clear();
  }

  std::mutex mu_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::uint64_t* counter_ = nullptr;
  std::wstring root_;
  audit_root::TakenValue taken_;  // the value of SDOC_ROOT that root_ was taken from
  std::filesystem::path opening_;  // the root that Reopen opens the trail under
  std::wstring path_;
  FileIdentity identity_;
  ULONGLONG last_check_ = 0;
};

Writer& TheWriter() {
  static Writer* writer = new Writer;  // never destroyed: AUDFILE may run during exit
  return *writer;
}

}  // namespace

std::array<std::uint8_t, kAuditFrameSize> BuildAuditFrame(
    std::uint64_t sequence, std::span<const std::uint8_t, kAuditRecordSize> record) {
  return MakeFrame(sequence, record);
}

int AppendAuditRecord(std::span<const std::uint8_t, kAuditRecordSize> record) {
  return TheWriter().Append(record);
}

void ForgetAuditWriter() { TheWriter().Forget(); }

AuditTrailRead ReadAuditTrail() { return ReadAuditTrail(AuditTrailPath()); }

std::vector<SpooledFrame> ReadAuditSpools(const std::filesystem::path&) { return {}; }

AuditTrailRead ReadAuditTrail(const std::filesystem::path& file) {
  AuditTrailRead out;
  std::error_code ec;
  std::string bytes;
  if (std::filesystem::exists(file, ec)) {
    if (const int failure = ReadSuiteFile(file, bytes); failure != 0) {
      out.error = file.string() + ": cannot be opened for reading: " + std::strerror(failure) +
                  (failure == ELOOP ? " (a link is not followed)" : "");
      return out;
    }
  } else if (ec) {
    out.error = file.string() + ": " + ec.message();
    return out;
  }
  // No spool beside it: the Windows writer writes every record into the trail at once.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return AuditTrailOfBytes(std::span<const std::uint8_t>(data, bytes.size()), {});
}

}  // namespace sdoc::platform
