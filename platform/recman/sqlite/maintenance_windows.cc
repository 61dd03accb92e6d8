// The maintenance pieces' system calls on Windows.
#include <windows.h>

#include <array>
#include <cstring>

#include "platform/host/windows_errors.h"
#include "platform/recman/sqlite/maintenance_os.h"
#include "platform/recman/sqlite/store.h"
#include "platform/recman/sqlite/windows_files.h"

namespace sdoc::recman {

namespace maintenance_os {

int FromSystemError(int err) { return FromErrno(platform::ErrnoOfError(static_cast<DWORD>(err))); }

int HeaderStatus(const std::filesystem::path& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, windows_files::kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FromSystemError(static_cast<int>(::GetLastError()));
  std::array<unsigned char, 100> head{};
  DWORD n = 0;
  const BOOL read = ::ReadFile(h, head.data(), static_cast<DWORD>(head.size()), &n, nullptr);
  ::CloseHandle(h);
  if (!read || n != head.size()) return kNotOurFile;
  return HasOurHeader(head) ? kOk : kNotOurFile;
}

}  // namespace maintenance_os

}  // namespace sdoc::recman
