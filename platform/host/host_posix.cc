#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/host/host.h"
#include "platform/host/host_os.h"

namespace sdoc::platform {

bool SetEnvironment(const char* name, const std::string& value) {
  return ::setenv(name, value.c_str(), 1) == 0;
}

bool UnsetEnvironment(const char* name) { return ::unsetenv(name) == 0; }

std::optional<std::filesystem::path> EnvironmentPath(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

long ProcessId() { return static_cast<long>(::getpid()); }

bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  (void)::pthread_atfork(prepare, parent, child);
}

std::optional<void*> LoadedLibrary(const char* symbol, std::initializer_list<const char*> files) {
  // RTLD_DEFAULT is a null pointer: hence the optional.
  if (symbol != nullptr && ::dlsym(RTLD_DEFAULT, symbol) != nullptr) return RTLD_DEFAULT;
  for (const char* file : files) {
    if (void* h = ::dlopen(file, RTLD_LAZY | RTLD_NOLOAD)) return h;
  }
  return std::nullopt;
}

void* LibrarySymbol(void* handle, const char* symbol) { return ::dlsym(handle, symbol); }

void KeepLibraryLoaded(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
    (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

std::optional<std::filesystem::path> MakeUniqueFolder(const std::string& prefix) {
  std::string pattern = prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

std::optional<std::filesystem::path> MakeTemporaryFolder(const std::string& prefix) {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "XXXXXX")).string();
  if (ec || ::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

std::FILE* CreateUniqueFile(const std::string& prefix, std::string& path) {
  path = prefix + "XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) ::close(fd);
  return f;
}

bool SyncStream(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

int CopyFilePrefix(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::uint64_t bytes) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int err = 0;
  char buf[1 << 16];
  while (bytes > 0 && err == 0) {
    const ssize_t n = ::read(in, buf, std::min<std::uint64_t>(sizeof buf, bytes));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : 0;
      break;
    }
    for (ssize_t done = 0; done < n && err == 0;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) err = errno;
      if (w > 0) done += w;
    }
    bytes -= static_cast<std::uint64_t>(n);
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  ::close(in);
  if (::close(out) != 0 && err == 0) err = errno;
  return err;
}


void SyncFolderOnDisk(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void UseBinaryStandardStreams() {}

LocalTime NowLocal() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Every request reads the clock twice: the broken-down time is kept for the second it
  // belongs to, per thread, so most readings convert nothing.
  thread_local time_t cached_second = -1;
  thread_local tm local{};
  if (now.tv_sec != cached_second) {
    ::localtime_r(&now.tv_sec, &local);
    cached_second = now.tv_sec;
  }
  return LocalTime{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   static_cast<int>(now.tv_nsec / 10000000)};
}

bool LocalTimeOf(std::int64_t seconds, LocalTime& out) {
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return false;
  out = LocalTimeOfTm(local, 0);
  return true;
}

}  // namespace sdoc::platform
