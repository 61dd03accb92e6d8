#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/host_os.h"

namespace sdoc::platform {

bool SetEnvironment(const char* name, const std::string& value) {
  // The C run time's copy (getenv) and the process's own block (programs started) alike.
  return _putenv_s(name, value.c_str()) == 0;
}

bool UnsetEnvironment(const char* name) { return _putenv_s(name, "") == 0; }

std::optional<std::filesystem::path> EnvironmentPath(const char* name) {
  std::wstring wide;
  for (const char* c = name; *c != '\0'; ++c) wide += static_cast<wchar_t>(*c);
  const wchar_t* v = ::_wgetenv(wide.c_str());
  if (v == nullptr || *v == L'\0') return std::nullopt;
  return std::filesystem::path(v);
}

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  const HANDLE p = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (p == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = ::WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
  ::CloseHandle(p);
  return running;
}

void AtFork(void (*)(), void (*)(), void (*)()) {}  // there is no fork here

std::optional<void*> LoadedLibrary(const char*, std::initializer_list<const char*> files) {
  for (const char* file : files) {
    if (HMODULE h = ::GetModuleHandleA(file)) return h;
  }
  return std::nullopt;
}

void* LibrarySymbol(void* handle, const char* symbol) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), symbol));
}

void KeepLibraryLoaded(const void* address) {
  HMODULE self = nullptr;
  (void)::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                             static_cast<LPCSTR>(address), &self);
}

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

std::optional<std::filesystem::path> MakeUniqueFolder(const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path p(prefix + UniqueEnding());
    // CreateDirectory fails on a name that exists, so the folder is ours alone.
    if (::CreateDirectoryW(p.c_str(), nullptr)) return p;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> MakeTemporaryFolder(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  return MakeUniqueFolder((base / prefix).string());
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

int CopyFilePrefix(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::uint64_t bytes) {
  const auto error = [] {
    switch (::GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return ENOENT;
      case ERROR_ACCESS_DENIED:
        return EACCES;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
      default:
        return EIO;
    }
  };
  const HANDLE in = ::CreateFileW(from.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return error();
  const HANDLE out = ::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    const int e = error();
    ::CloseHandle(in);
    return e;
  }
  int err = 0;
  std::vector<char> buf(1 << 16);
  while (bytes > 0 && err == 0) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(buf.size(), bytes));
    if (!::ReadFile(in, buf.data(), want, &n, nullptr)) {
      err = error();
      break;
    }
    if (n == 0) break;
    DWORD written = 0;
    if (!::WriteFile(out, buf.data(), n, &written, nullptr) || written != n) err = error();
    bytes -= n;
  }
  if (err == 0 && !::FlushFileBuffers(out)) err = error();
  ::CloseHandle(in);
  if (!::CloseHandle(out) && err == 0) err = error();
  return err;
}


// NTFS keeps its names in its journal, and renames here are written through: nothing to ask
// the system for.
void SyncFolderOnDisk(const std::filesystem::path&) {}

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

bool LocalTimeOf(std::int64_t seconds, LocalTime& out) {
  const __time64_t t = static_cast<__time64_t>(seconds);
  tm local{};
  if (_localtime64_s(&local, &t) != 0) return false;
  out = LocalTimeOfTm(local, 0);
  return true;
}

}  // namespace sdoc::platform
