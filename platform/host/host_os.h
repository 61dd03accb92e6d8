// What each system does its own way (host_posix.cc, host_windows.cc, files_posix.cc,
// files_windows.cc) under what host.cc does once for both. For the port's own files only.
#ifndef SDOC_PLATFORM_HOST_HOST_OS_H_
#define SDOC_PLATFORM_HOST_HOST_OS_H_

#include <ctime>
#include <filesystem>

#include "platform/host/host.h"

namespace sdoc::platform {

// Asks the system to make the names in `folder` durable, where it needs asking; nobody is told
// (SyncFolder tells the observer first).
void SyncFolderOnDisk(const std::filesystem::path& folder);

// A broken-down local time of the C library as ours.
[[nodiscard]] LocalTime LocalTimeOfTm(const std::tm& local, int hundredths);

}  // namespace sdoc::platform

#endif  // SDOC_PLATFORM_HOST_HOST_OS_H_
