#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>

#include "platform/host/host.h"

namespace sdoc::platform {

bool SetEnvironment(const char* name, const std::string& value) {
  // The C run time's copy (getenv) and the process's own block (programs started) alike.
  return _putenv_s(name, value.c_str()) == 0;
}

bool UnsetEnvironment(const char* name) { return _putenv_s(name, "") == 0; }

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

namespace {

// A name ending that no other call of this process, nor another process now, makes.
std::string UniqueEnding() {
  static std::atomic<unsigned> counter{0};
  const unsigned long long unique =
      (static_cast<unsigned long long>(::GetCurrentProcessId()) << 24) ^ ::GetTickCount64() ^
      (static_cast<unsigned long long>(counter++) << 44);
  char tail[24];
  std::snprintf(tail, sizeof tail, "%012llx", unique & 0xFFFFFFFFFFFFULL);
  return tail;
}

}  // namespace

std::optional<std::filesystem::path> MakeTemporaryFolder(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path p = base / (prefix + UniqueEnding());
    // CreateDirectory fails on a name that exists, so the folder is ours alone.
    if (::CreateDirectoryW(p.c_str(), nullptr)) return p;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

std::FILE* CreateUniqueFile(const std::string& prefix, std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = prefix + UniqueEnding();
    const std::filesystem::path name(path);
    // CREATE_NEW fails on a name that exists, so the file is ours alone.
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) {
      ::CloseHandle(h);
      return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
    return f;
  }
  return nullptr;
}

bool SyncStream(std::FILE* file) {
  const intptr_t os = _get_osfhandle(_fileno(file));
  if (os == -1) return false;
  return ::FlushFileBuffers(reinterpret_cast<HANDLE>(os)) != 0;
}

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

LocalTime NowLocal() {
  // One call gives date and time of one instant, in the time zone Windows is set to.
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds / 10};
}

}  // namespace sdoc::platform
