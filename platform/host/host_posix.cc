#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/host/host.h"

namespace sdoc::platform {

bool SetEnvironment(const char* name, const std::string& value) {
  return ::setenv(name, value.c_str(), 1) == 0;
}

bool UnsetEnvironment(const char* name) { return ::unsetenv(name) == 0; }

long ProcessId() { return static_cast<long>(::getpid()); }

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

}  // namespace sdoc::platform
