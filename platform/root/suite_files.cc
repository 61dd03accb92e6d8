#include "platform/root/suite_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/host/host.h"
#include "platform/root/path_map.h"

namespace sdoc::platform {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

}  // namespace

int OpenSuiteFolder(std::string_view sub, bool create) {
  return OpenSuiteFolderIn(DataRoot(), sub, create);
}

int OpenSuiteFile(std::string_view name, int flags, unsigned mode) {
  return OpenSuiteFileIn(DataRoot(), name, flags, mode);
}

int OpenSuiteFolderIn(const std::filesystem::path& root, std::string_view sub, bool create,
                      bool make_root) {
  // The root itself is the operator's choice, and may be reached through links. It is made
  // only when asked (DataRootExists says why).
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create && make_root) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return -Errno();
  std::filesystem::path at = root;
  for (const std::string_view part : {kSuiteFolder, sub}) {
    if (part.empty()) break;
    const std::string name(part);
    at /= name;
    if (create) {
      if (::mkdirat(fd, name.c_str(), 0777) == 0) {
        // Durable before the first record or line in it is answered.
        SyncNewFolder(at);
      } else if (errno != EEXIST) {
        const int e = Errno();
        ::close(fd);
        return -e;
      }
    }
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = Errno();
    if (next < 0 && e == ENOTDIR) {
      // O_DIRECTORY may speak first for a link in the folder's place: a link is ELOOP.
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        e = ELOOP;
      }
    }
    ::close(fd);
    if (next < 0) return -e;
    fd = next;
  }
  return fd;
}

int OpenSuiteFileIn(const std::filesystem::path& root, std::string_view name, int flags,
                    unsigned mode, bool make_root) {
  const int dir = OpenSuiteFolderIn(root, {}, (flags & O_CREAT) != 0, make_root);
  if (dir < 0) return dir;
  const std::string file(name);
  const int fd = ::openat(dir, file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int e = Errno();
  ::close(dir);
  return fd >= 0 ? fd : -e;
}

std::filesystem::path SuiteFolder() { return DataRoot() / kSuiteFolder; }
std::filesystem::path ErrorLogPath() { return SuiteFolder() / kErrorLogName; }
std::filesystem::path AuditTrailPath() { return SuiteFolder() / kAuditTrailName; }
std::filesystem::path CatalogPath() { return SuiteFolder() / "catalog.dat"; }

}  // namespace sdoc::platform
