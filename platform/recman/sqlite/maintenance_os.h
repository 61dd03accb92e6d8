// What the SQLite backend's maintenance pieces (maintenance.cc) need of the system, where
// POSIX and Windows differ (maintenance_posix.cc, maintenance_windows.cc).
#ifndef SDOC_PLATFORM_RECMAN_SQLITE_MAINTENANCE_OS_H_
#define SDOC_PLATFORM_RECMAN_SQLITE_MAINTENANCE_OS_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/recman/status.h"

namespace sdoc::recman::maintenance_os {

using namespace status;  // NOLINT: the statuses, as every piece of the record manager

// The status of an errno-style code (platform/host's, on every system).
[[nodiscard]] int FromErrno(int err);
// The status of a failed system call's error (errno; on Windows GetLastError()).
[[nodiscard]] int FromSystemError(int err);
// 0 when `path` carries our mark, 30 when it is some other file, or the error's status.
[[nodiscard]] int HeaderStatus(const std::filesystem::path& path);

}  // namespace sdoc::recman::maintenance_os

#endif  // SDOC_PLATFORM_RECMAN_SQLITE_MAINTENANCE_OS_H_
