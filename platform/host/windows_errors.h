// Windows' error codes as the errno-style codes that the suite routines report, so that one
// message table (strerror) serves both systems.
#ifndef SDOC_PLATFORM_HOST_WINDOWS_ERRORS_H_
#define SDOC_PLATFORM_HOST_WINDOWS_ERRORS_H_

#include <windows.h>

#include <cerrno>

namespace sdoc::platform {

[[nodiscard]] inline int ErrnoOfError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

[[nodiscard]] inline int ErrnoOfLastError() { return ErrnoOfError(::GetLastError()); }

}  // namespace sdoc::platform

#endif  // SDOC_PLATFORM_HOST_WINDOWS_ERRORS_H_
