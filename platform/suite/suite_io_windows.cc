#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <system_error>

#include "platform/host/host.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"
#include "platform/suite/suite_io.h"
#include "platform/host/windows_errors.h"

namespace sdoc::platform {

namespace {

bool IsReparsePoint(const std::filesystem::path& p) {
  const DWORD attributes = ::GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

HANDLE OpenSuiteHandle(const std::filesystem::path& path, DWORD access, DWORD disposition,
                       int& error, DWORD share) {
  return OpenSuiteHandleIn(DataRoot(), path, access, disposition, error, share);
}

HANDLE OpenSuiteHandleIn(const std::filesystem::path& root, const std::filesystem::path& path,
                         DWORD access, DWORD disposition, int& error, DWORD share) {
  const std::filesystem::path folder = root / kSuiteFolder;
  // The suite's folder is made in a root that exists, never the root itself (DataRootExists).
  std::error_code is_folder;
  if (disposition != OPEN_EXISTING && !std::filesystem::is_directory(root, is_folder)) {
    error = ENOENT;
    return INVALID_HANDLE_VALUE;
  }
  if (disposition != OPEN_EXISTING && !IsReparsePoint(folder)) {
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) SyncNewFolder(folder);
  }
  // The folder itself is never a link (a link there would carry the suite's appends and
  // counter into a file anywhere).
  if (IsReparsePoint(folder)) {
    error = ELOOP;
    return INVALID_HANDLE_VALUE;
  }
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it leads to.
  const HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = ErrnoOfLastError();
    return h;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    error = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : ELOOP;
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

BOOL AppendWrite(HANDLE h, const void* bytes, DWORD n, DWORD& written) {
  OVERLAPPED at{};
  at.OffsetHigh = kAppendLockOffsetHigh;
  written = 0;
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return FALSE;
  const BOOL ok = ::WriteFile(h, bytes, n, &written, nullptr);
  const DWORD error = ::GetLastError();
  ::UnlockFileEx(h, 0, 1, 0, &at);
  ::SetLastError(error);
  return ok;
}

int AppendOnce(const std::filesystem::path& path, std::string_view bytes) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes at the end of the file as it is
  // then, as O_APPEND does, so lines of many processes never overwrite each other.
  int error = 0;
  const HANDLE h = OpenSuiteHandle(path, GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS, error);
  if (h == INVALID_HANDLE_VALUE) return error;
  int result = 0;
  DWORD written = 0;
  if (!AppendWrite(h, bytes.data(), static_cast<DWORD>(bytes.size()), written)) {
    result = ErrnoOfLastError();
  } else if (written != bytes.size()) {
    result = ENOSPC;
  }
  ::CloseHandle(h);
  return result;
}

int ReadSuiteFile(const std::filesystem::path& path, std::string& bytes) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return EISDIR;
  }
  int error = 0;
  const HANDLE h = OpenSuiteHandle(path, GENERIC_READ, OPEN_EXISTING, error);
  if (h == INVALID_HANDLE_VALUE) return error;
  int failure = 0;
  bytes.clear();
  LARGE_INTEGER size{};
  // A file larger than this process can hold (a trail of many GiB in a 32-bit process) is
  // refused whole, never read cut short.
  if (::GetFileSizeEx(h, &size) &&
      static_cast<std::uint64_t>(size.QuadPart) >= bytes.max_size() / 2) {
    ::CloseHandle(h);
    return EFBIG;
  }
  char chunk[1 << 16];
  try {
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr)) {
        failure = ErrnoOfLastError();
        break;
      }
      if (n == 0) break;
      bytes.append(chunk, n);
    }
  } catch (const std::bad_alloc&) {
    bytes.clear();
    failure = ENOMEM;
  }
  ::CloseHandle(h);
  return failure;
}

}  // namespace sdoc::platform
