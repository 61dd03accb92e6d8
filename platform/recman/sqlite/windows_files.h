// What the SQLite backend's files on Windows share (backend_windows.cc,
// maintenance_windows.cc): the lock ranges on a data file and the handles that hold them.
#ifndef SDOC_PLATFORM_RECMAN_SQLITE_WINDOWS_FILES_H_
#define SDOC_PLATFORM_RECMAN_SQLITE_WINDOWS_FILES_H_

#include <windows.h>

#include <cstdint>
#include <filesystem>

#include "platform/recman/backend.h"

namespace sdoc::recman::windows_files {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kOpenLockOffset = std::uint64_t{1} << 40;
inline constexpr std::uint64_t kRecordLockBase = kOpenLockOffset + 16;
// A writer's turn on one record, one byte per address beside the record locks.
inline constexpr std::uint64_t kWriteTurnBase = kRecordLockBase + (std::uint64_t{1} << 33);

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

enum class Range { kShared, kExclusive };

inline LockResult LockByte(HANDLE h, std::uint64_t offset, Range how, bool wait) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD flags = how == Range::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  if (::LockFileEx(h, flags, 0, 1, 0, &at)) return LockResult::kOk;
  const DWORD e = ::GetLastError();
  return e == ERROR_LOCK_VIOLATION || e == ERROR_SHARING_VIOLATION || e == ERROR_IO_PENDING
             ? LockResult::kBusy
             : LockResult::kError;
}

inline void UnlockByte(HANDLE h, std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  (void)::UnlockFileEx(h, 0, 1, 0, &at);
}

// A handle of our own on the data file, for its locks; read and write when the file lets us,
// else read only (whose locks Windows takes all the same).
inline HANDLE OpenForLocks(const fs::path& path, bool& writable) {
  writable = true;
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    writable = false;
    h = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return h;
}

}  // namespace sdoc::recman::windows_files

#endif  // SDOC_PLATFORM_RECMAN_SQLITE_WINDOWS_FILES_H_
