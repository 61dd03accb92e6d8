// What the port does the same on every system, over what each system does its own way
// (host_posix.cc, host_windows.cc).
#include "platform/host/host.h"
#include "platform/host/host_os.h"

#include <atomic>
#include <system_error>

namespace sdoc::platform {

namespace {
std::atomic<void (*)(const std::filesystem::path&)> folder_sync_observer{nullptr};
}  // namespace

LocalTime LocalTimeOfTm(const std::tm& local, int hundredths) {
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min,         local.tm_sec,     hundredths};
}

void ObserveFolderSyncs(void (*observer)(const std::filesystem::path& folder)) {
  folder_sync_observer.store(observer);
}

void SyncFolder(const std::filesystem::path& folder) {
  if (const auto observer = folder_sync_observer.load()) observer(folder);
  SyncFolderOnDisk(folder);
}

void SyncNewFolder(const std::filesystem::path& folder) {
  SyncFolder(folder);
  SyncFolder(folder.parent_path());
}

bool MakeDurableFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  if (folder.has_parent_path() && folder.parent_path() != folder &&
      !MakeDurableFolders(folder.parent_path())) {
    return false;
  }
  if (!std::filesystem::create_directory(folder, ec) && ec) return false;
  SyncNewFolder(folder);
  return true;
}

}  // namespace sdoc::platform
