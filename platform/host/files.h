// Files as the record manager's backends need them of the system, where POSIX and Windows
// differ: what names a file itself, renames that never replace or always do, turns among
// creators, files held while their holder lives.
// files_posix.cc and files_windows.cc implement them. Failures are errno-style codes on every
// system (windows_errors.h maps Windows' own), so one mapping to statuses serves both.
#ifndef SDOC_PLATFORM_HOST_FILES_H_
#define SDOC_PLATFORM_HOST_FILES_H_

#include <compare>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/base/bytes.h"

namespace sdoc::platform {

// Whether `a` and `b` are one name as the system compares names: byte for byte on POSIX,
// ignoring case on Windows.
[[nodiscard]] bool SameFileName(const std::filesystem::path& a, const std::filesystem::path& b);

// What names a file itself, whatever path reached it: device and inode on POSIX, volume serial
// and file index on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file that `path` names now, links followed: false when it cannot be
// looked at.
[[nodiscard]] bool IdentityOf(const std::filesystem::path& path, FileIdentity& out);

enum class FileKind { kNone, kRegular, kFolder, kOther };
// What `path` names: with `follow` a link counts as what it leads to, else as kOther (Windows
// tells folders from files only). kNone with `error` set when nothing can be seen there
// (ENOENT, ENOTDIR, EACCES ...).
[[nodiscard]] FileKind KindOf(const std::filesystem::path& path, bool follow, int& error);

// Renames `from` to `to` where no file `to` may exist: 0, EEXIST when one does, or an
// errno-style code. Durable once the folder of `to` is synced (SyncFolder).
[[nodiscard]] int RenameNoReplace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);
// Renames `from` over whatever `to` is: 0 or an errno-style code (EACCES on Windows for a `to`
// that a handle has open, see kOpenFilesCanBeReplaced).
[[nodiscard]] int RenameReplacing(const std::filesystem::path& from,
                                  const std::filesystem::path& to);
// Whether a file that a handle has open may be renamed, or replaced by a rename. Windows
// versions refuse both, even to a handle that shares deletion.
#ifdef _WIN32
inline constexpr bool kOpenFilesCanBeRenamed = false;
#else
inline constexpr bool kOpenFilesCanBeRenamed = true;
#endif

// An exclusive turn among every process that takes one on `folder`, held while this lives
// (and released with its process however that ends). POSIX locks the folder itself (flock,
// apart from the fcntl locks SQLite and the record locks use, so closing it drops none of
// those); Windows, which cannot lock a folder, locks the file `stand_in` (made when missing).
class FolderTurn {
 public:
  FolderTurn(const std::filesystem::path& folder, const std::filesystem::path& stand_in);
  ~FolderTurn();
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;
  [[nodiscard]] bool held() const { return held_; }
  // Why it is not held: errno-style.
  [[nodiscard]] int error() const { return error_; }

 private:
  std::intptr_t handle_ = -1;
  bool held_ = false;
  int error_ = 0;
};

// Files that their holder alone has open, as C run-time descriptors: a held file is held
// while its holder's process lives (flock on POSIX, a handle denied to all others on Windows).
// A new file `path` made and held: the descriptor, or -1 with errno set.
[[nodiscard]] int CreateHeldFile(const std::filesystem::path& path);
// An existing file taken and held when nobody holds it: the descriptor, or -1.
[[nodiscard]] int TakeHeldFile(const std::filesystem::path& path);
[[nodiscard]] bool WriteWhole(int fd, ConstBytes bytes);
[[nodiscard]] bool ReadWhole(int fd, std::vector<std::uint8_t>& out);
// Moves `fd` to the end of its file, for an append: false when the system refuses.
[[nodiscard]] bool SeekToEnd(int fd);
// What was written through `fd` to its storage: false when the system reports a failure.
[[nodiscard]] bool SyncDescriptor(int fd);
void CloseDescriptor(int fd);
// What was written to the file `path` (by anyone) to its storage, through a descriptor of its
// own. Only for files on which no lock of the process lies (a WAL: SQLite's locks are on the
// -shm file), since closing it would drop them on POSIX.
void SyncFileAt(const std::filesystem::path& path);

}  // namespace sdoc::platform

#endif  // SDOC_PLATFORM_HOST_FILES_H_
