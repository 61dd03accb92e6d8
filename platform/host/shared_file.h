// A file that the processes of this machine share through byte-range locks and a shared
// mapping: each lock is the handle's own (an open file description on POSIX, a file handle on
// Windows), so two handles conflict also within one process, and the system lets the locks go
// with the handle or with its process however it ends. shared_file_posix.cc and
// shared_file_windows.cc implement it.
#ifndef SDOC_PLATFORM_HOST_SHARED_FILE_H_
#define SDOC_PLATFORM_HOST_SHARED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace sdoc::platform {

// Whether a range lock also stops other handles' reads and writes of those bytes (Windows'
// locks do; POSIX ones are advisory): a lock that guards bytes others must read then sits
// apart from them, past the end of the file.
#ifdef _WIN32
inline constexpr bool kLocksStopReads = true;
#else
inline constexpr bool kLocksStopReads = false;
#endif

class SharedFile {
 public:
  // Opens the file at `path` for reading and writing (made when missing with `create`), or
  // for reading alone where writing is refused and `create` is false. nullptr when it cannot
  // be opened; `missing` then says whether it did not exist.
  [[nodiscard]] static std::unique_ptr<SharedFile> Open(const std::filesystem::path& path,
                                                        bool create, bool& missing);
  ~SharedFile();  // unmaps, and lets every lock of this handle go
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // An exclusive lock on `length` bytes at `offset`, without waiting: false when another
  // handle holds some of them (or the system refused).
  [[nodiscard]] bool TryLock(std::uint64_t offset, std::uint64_t length);
  void Unlock(std::uint64_t offset, std::uint64_t length);
  // Whether another handle holds a lock on some of those bytes now (this one takes none).
  [[nodiscard]] bool LockedByAnother(std::uint64_t offset, std::uint64_t length);

  // Whether `path` names this file now (it was not removed or replaced meanwhile).
  [[nodiscard]] bool NamedBy(const std::filesystem::path& path) const;

  // Reads up to `length` bytes at `offset` into `into`: the count read (less at the end of
  // the file), or -1.
  [[nodiscard]] long long Read(std::uint64_t offset, void* into, std::size_t length);
  // The `length` bytes at `offset`, mapped for reading and writing and shared with every
  // process that maps them, the file made long enough first (never shorter). nullptr when
  // they cannot be mapped. One mapping per handle: a second call replaces the first.
  [[nodiscard]] std::uint8_t* Map(std::uint64_t offset, std::size_t length);
  // Lets the mapping go (a mapped file cannot be removed on Windows).
  void Unmap();
  // In a child of fork: forgets the handle without touching its locks (they are the
  // parent's, which the child's copy shares).
  void AbandonInChild();

  struct Handle;

 private:
  explicit SharedFile(std::unique_ptr<Handle> h);
  std::unique_ptr<Handle> h_;
};

// Removes the file at `path` (false when it could not be removed).
bool RemoveSharedFile(const std::filesystem::path& path);

// This program's name as the system has it (the executable's name, without folder or
// ending), at most `bytes` bytes.
[[nodiscard]] std::string ProgramName(std::size_t bytes);

}  // namespace sdoc::platform

#endif  // SDOC_PLATFORM_HOST_SHARED_FILE_H_
