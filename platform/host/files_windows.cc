#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <string>
#include <system_error>

#include "platform/host/files.h"
#include "platform/host/windows_errors.h"

namespace sdoc::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool SameFileName(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring x = a.wstring(), y = b.wstring();
  return x.size() == y.size() &&
         std::equal(x.begin(), x.end(), y.begin(),
                    [](wchar_t c, wchar_t d) { return std::towlower(c) == std::towlower(d); });
}

bool IdentityOf(const std::filesystem::path& path, FileIdentity& out) {
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return false;
  out = FileIdentity{info.dwVolumeSerialNumber,
                     (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return true;
}

FileKind KindOf(const std::filesystem::path& path, bool, int& error) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = ErrnoOfLastError();
    return FileKind::kNone;
  }
  error = 0;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kFolder : FileKind::kRegular;
}

// Written through: the new name is on the disk when these return, as a synced folder is.
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? 0
                                                                         : ErrnoOfLastError();
}

int RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING)
             ? 0
             : ErrnoOfLastError();
}

FolderTurn::FolderTurn(const std::filesystem::path&, const std::filesystem::path& stand_in) {
  std::error_code ec;
  std::filesystem::create_directories(stand_in.parent_path(), ec);
  const HANDLE h = ::CreateFileW(stand_in.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = ErrnoOfLastError();
    return;
  }
  OVERLAPPED at{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    error_ = ErrnoOfLastError();
    ::CloseHandle(h);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  held_ = true;
}

FolderTurn::~FolderTurn() {
  if (held_) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Open and denied to everybody else: the holder is alive while it has it open.
int CreateHeldFile(const std::filesystem::path& path) {
  int fd = -1;
  if (_wsopen_s(&fd, path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _SH_DENYRW,
                _S_IREAD | _S_IWRITE) != 0) {
    return -1;
  }
  return fd;
}

int TakeHeldFile(const std::filesystem::path& path) {
  int fd = -1;
  if (_wsopen_s(&fd, path.c_str(), _O_RDWR | _O_BINARY, _SH_DENYRW, 0) != 0) return -1;
  return fd;
}

bool WriteWhole(int fd, ConstBytes b) {
  return _write(fd, b.data(), static_cast<unsigned>(b.size())) == static_cast<int>(b.size());
}

bool ReadWhole(int fd, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint8_t buf[65536];
  for (;;) {
    const int n = _read(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
}

bool SeekToEnd(int fd) { return _lseeki64(fd, 0, SEEK_END) >= 0; }

bool SyncDescriptor(int fd) { return _commit(fd) == 0; }

void CloseDescriptor(int fd) { _close(fd); }

void SyncFileAt(const std::filesystem::path& path) {
  int fd = -1;
  if (_wsopen_s(&fd, path.c_str(), _O_RDWR | _O_BINARY, _SH_DENYNO, 0) != 0) return;
  (void)_commit(fd);
  _close(fd);
}

}  // namespace sdoc::platform
