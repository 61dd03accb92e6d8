// Who has a data file of a folder root open, and which records each holds, for the operator
// who met a status 85 or 84: the file FILE-holders beside the data file, one 256-byte slot per
// open handle, written through a shared mapping (no system call as records are locked and
// unlocked). A handle holds a lock of its own (its open file description, its file handle)
// for its slot as long as it is open, so a slot whose lock is free belongs to nobody: a
// process that died, kill -9 included, shows no longer, whatever its slot still says. The
// last handle to close removes the file. The same file and code on every system.
#ifndef SDOC_PLATFORM_RECMAN_SQLITE_HOLDERS_H_
#define SDOC_PLATFORM_RECMAN_SQLITE_HOLDERS_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/host/shared_file.h"
#include "platform/recman/backend.h"

namespace sdoc::recman {

// One handle's slot, written as its open mode and record locks change.
class HolderSlot {
 public:
  // A slot in the holders file of `data_file`; nullptr when that file cannot be made or
  // written (a folder this process may not write): the handle works on, unlisted.
  [[nodiscard]] static std::unique_ptr<HolderSlot> Join(const std::filesystem::path& data_file,
                                                        bool exclusive);
  ~HolderSlot();
  HolderSlot(const HolderSlot&) = delete;
  HolderSlot& operator=(const HolderSlot&) = delete;

  // The record locks the handle holds now (written into the slot's shared mapping).
  void SetRecords(const std::set<std::int64_t>& records);
  // In a child of fork: forgets the slot without touching it (it is the parent's).
  void AbandonInChild();

 private:
  HolderSlot(std::unique_ptr<platform::SharedFile> file, std::size_t index, std::uint8_t* slot,
             std::filesystem::path path)
      : file_(std::move(file)), index_(index), slot_(slot), path_(std::move(path)) {}
  std::unique_ptr<platform::SharedFile> file_;
  std::size_t index_;
  std::uint8_t* slot_;  // this handle's slot, in the file's shared mapping
  std::filesystem::path path_;
};

// The live holders of `data_file` (none when it has no holders file). False when the holders
// file exists and cannot be read.
[[nodiscard]] bool ReadHolders(const std::filesystem::path& data_file,
                               std::vector<FileHolder>& out);

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_SQLITE_HOLDERS_H_
