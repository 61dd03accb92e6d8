// What the one protocol of the SQLite backend (backend.cc: opening, creating, replacing,
// recovering a data file) needs of a system: a handle's locks on one data file, through a
// handle of its own on the file (backend_posix.cc: byte-range locks of open file descriptions;
// backend_windows.cc: LockFileEx ranges of file handles). The lock bytes lie at the same
// offsets on both, far above SQLite's own at 0x40000000..0x400001FF.
#ifndef SDOC_PLATFORM_RECMAN_SQLITE_FILE_LOCKS_H_
#define SDOC_PLATFORM_RECMAN_SQLITE_FILE_LOCKS_H_

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/host/files.h"
#include "platform/recman/backend.h"

namespace sdoc::recman {

class FileLocks : public Locks {
 public:
  // The locks of a new handle on the existing file at `path`, read and write where the file
  // lets us, else read only: 0, or an errno-style code.
  [[nodiscard]] static int Open(const std::filesystem::path& path,
                                std::unique_ptr<FileLocks>& out);
  // Whether the handle may write the file. One that may only read takes no exclusive lock (the
  // system falls back to a shared one), so it proves nothing exclusive.
  [[nodiscard]] virtual bool writable() const = 0;
  // The file the handle has open.
  [[nodiscard]] virtual platform::FileIdentity identity() const = 0;
  // The open-mode lock, never waited for: shared for every handle, exclusive for an exclusive
  // one or a replacement.
  [[nodiscard]] virtual LockResult LockOpen(bool exclusive) = 0;
  // The file's first bytes into `out`: how many came.
  [[nodiscard]] virtual std::size_t ReadHead(Bytes out) = 0;
  // How the handle's store takes the file's checkpoint duty (upkeep.h), a lock byte of this
  // handle that goes with it or its process; empty for a handle that may only read.
  [[nodiscard]] virtual std::function<bool()> DutyTaker() = 0;
  // The handle's store: its held read ends before any wait for a lock.
  virtual void SetStore(Store* store) = 0;
  // Lists the handle among the file's holders (holders.h).
  virtual void Join(const std::filesystem::path& path, bool exclusive) = 0;
};

// In a child of fork: lets go of the lock handles inherited from the parent, whose locks are
// the parent's (nothing where there is no fork).
void DropInheritedLocks();

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_SQLITE_FILE_LOCKS_H_
