// What the record manager's maintenance pieces (maintenance.cc) need of the system, where
// POSIX and Windows differ (maintenance_posix.cc, maintenance_windows.cc), and the statuses
// they answer.
#ifndef SDOC_PLATFORM_RECMAN_MAINTENANCE_OS_H_
#define SDOC_PLATFORM_RECMAN_MAINTENANCE_OS_H_

#include <cstdint>
#include <filesystem>
#include <string>

namespace sdoc::recman::maintenance_os {

// Statuses.
inline constexpr int kOk = 0;
inline constexpr int kIoError = 2;
inline constexpr int kDuplicateKey = 5;
inline constexpr int kFileNotFound = 12;
inline constexpr int kDiskFull = 18;
inline constexpr int kDataBufferTooShort = 22;
inline constexpr int kNotOurFile = 30;
inline constexpr int kLocked = 84;
inline constexpr int kFileInUse = 85;
inline constexpr int kPermissionError = 94;

inline constexpr std::int32_t kApplicationId = 0x5344524D;  // as sqlite_store.cc writes it

// The status of a failed system call's error (errno; on Windows GetLastError()).
[[nodiscard]] int FromSystemError(int err);
// 0 when `path` carries our mark, 30 when it is some other file, or the error's status.
[[nodiscard]] int HeaderStatus(const std::filesystem::path& path);
// Makes the names in `folder` durable (a renamed file's new name).
void SyncFolder(const std::filesystem::path& folder);
// The name as SQLite takes it (UTF-8).
[[nodiscard]] std::string SqliteFileName(const std::filesystem::path& path);

}  // namespace sdoc::recman::maintenance_os

#endif  // SDOC_PLATFORM_RECMAN_MAINTENANCE_OS_H_
