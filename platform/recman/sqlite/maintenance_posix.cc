// The maintenance pieces' system calls on POSIX: the status of a system error, a file's mark.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/recman/sqlite/maintenance_os.h"
#include "platform/recman/sqlite/store.h"

namespace sdoc::recman {

namespace maintenance_os {

int FromSystemError(int err) { return FromErrno(err); }

// 0 when `path` carries our mark, 30 when it is some other file, or the errno's status.
int HeaderStatus(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromSystemError(errno);
  std::array<unsigned char, 100> h{};
  const ssize_t n = ::pread(fd, h.data(), h.size(), 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(h.size())) return kNotOurFile;
  return HasOurHeader(h) ? kOk : kNotOurFile;
}

}  // namespace maintenance_os

}  // namespace sdoc::recman
