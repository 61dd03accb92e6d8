#include "platform/recman/sqlite/holders.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/host/host.h"

namespace sdoc::recman {
namespace {

// Slot layout, numbers little-endian:
//   0..3     magic "SDHL"
//   4..7     process id
//   8..15    when the file was opened (seconds since 1970)
//   16       1 when opened exclusively
//   32..47   the program's name (as the system has it), NUL padded
//   48..51   number of records held
//   56..255  the first 50 of their addresses, 4 bytes each
constexpr std::size_t kSlot = 256;
constexpr std::size_t kMaxSlots = 65536;
constexpr std::uint8_t kMagic[4] = {'S', 'D', 'H', 'L'};
constexpr std::size_t kPidAt = 4, kSinceAt = 8, kModeAt = 16, kProgramAt = 32, kProgramBytes = 16;
constexpr std::size_t kCountAt = 48, kAddrAt = 56;
constexpr std::size_t kShownAddrs = (kSlot - kAddrAt) / 4;

// Where the lock that owns slot `i` sits: on the slot itself where locks are advisory; past
// the end of the file where a lock would stop other processes' reads of the slot.
constexpr std::uint64_t kFarLocks = std::uint64_t{1} << 40;
std::uint64_t SlotLockAt(std::size_t i) {
  return platform::kLocksStopReads ? kFarLocks + i : std::uint64_t{i} * kSlot;
}
std::uint64_t SlotLockBytes() { return platform::kLocksStopReads ? 1 : kSlot; }
// Every slot's lock at once: held only by a handle when no other holds a slot.
std::uint64_t AllSlotsLockBytes() { return SlotLockAt(kMaxSlots) - SlotLockAt(0); }

std::filesystem::path HoldersPath(const std::filesystem::path& data_file) {
  return data_file.string() + "-holders";
}

}  // namespace

std::unique_ptr<HolderSlot> HolderSlot::Join(const std::filesystem::path& data_file,
                                             bool exclusive) {
  const std::filesystem::path path = HoldersPath(data_file);
  // The last holder to leave removes the file (below); a slot taken in a file that was removed
  // meanwhile would be seen by nobody, so the name is looked at again once the slot is ours.
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool missing = false;
    std::unique_ptr<platform::SharedFile> file = platform::SharedFile::Open(path, true, missing);
    if (!file) return nullptr;
    std::size_t slot = 0;
    while (slot < kMaxSlots && !file->TryLock(SlotLockAt(slot), SlotLockBytes())) ++slot;
    if (slot == kMaxSlots) return nullptr;
    if (!file->NamedBy(path)) continue;
    std::uint8_t* bytes = file->Map(std::uint64_t{slot} * kSlot, kSlot);
    if (bytes == nullptr) return nullptr;
    std::uint8_t fresh[kSlot] = {};
    std::memcpy(fresh, kMagic, 4);
    PutLittleEndian(Bytes(fresh + kPidAt, 4), static_cast<std::uint32_t>(platform::ProcessId()));
    PutLittleEndian(Bytes(fresh + kSinceAt, 8), static_cast<std::uint64_t>(std::time(nullptr)));
    fresh[kModeAt] = exclusive ? 1 : 0;
    const std::string program = platform::ProgramName(kProgramBytes);
    std::memcpy(fresh + kProgramAt, program.data(), program.size());
    std::memcpy(bytes, fresh, kSlot);
    return std::unique_ptr<HolderSlot>(new HolderSlot(std::move(file), slot, bytes, path));
  }
  return nullptr;
}

HolderSlot::~HolderSlot() {
  if (!file_) return;
  std::memset(slot_, 0, kSlot);
  // The last to leave takes every slot's lock (nobody else holds one) and removes the file,
  // so that nothing stays beside a file that nobody has open. Its own mapping goes first:
  // Windows removes no file that is mapped.
  file_->Unmap();
  slot_ = nullptr;
  // Its own lock goes first: Windows takes no lock over a range that the handle holds in part.
  file_->Unlock(SlotLockAt(index_), SlotLockBytes());
  if (file_->TryLock(SlotLockAt(0), AllSlotsLockBytes())) (void)platform::RemoveSharedFile(path_);
  file_.reset();  // lets the slot's lock go
}

void HolderSlot::SetRecords(const std::set<std::int64_t>& records) {
  if (slot_ == nullptr) return;
  // Written into the shared mapping: no system call. A reader may see it half-written only
  // while its lock is held, and then reads again the next time it is asked.
  PutLittleEndian(Bytes(slot_ + kCountAt, 4), records.size());
  std::memset(slot_ + kAddrAt, 0, kSlot - kAddrAt);
  std::size_t i = 0;
  for (const std::int64_t addr : records) {
    if (i == kShownAddrs) break;
    PutLittleEndian(Bytes(slot_ + kAddrAt + 4 * i++, 4), static_cast<std::uint64_t>(addr));
  }
}

void HolderSlot::AbandonInChild() {
  if (file_) file_->AbandonInChild();  // the parent's slot, lock and mapping stay
  file_.reset();
  slot_ = nullptr;
}

bool ReadHolders(const std::filesystem::path& data_file, std::vector<FileHolder>& out) {
  out.clear();
  bool missing = false;
  std::unique_ptr<platform::SharedFile> file =
      platform::SharedFile::Open(HoldersPath(data_file), false, missing);
  if (!file) return missing;
  std::uint8_t slot[kSlot];
  for (std::size_t i = 0; i < kMaxSlots; ++i) {
    const long long n = file->Read(std::uint64_t{i} * kSlot, slot, kSlot);
    if (n < static_cast<long long>(kSlot)) return n >= 0;
    if (std::memcmp(slot, kMagic, 4) != 0) continue;
    if (!file->LockedByAnother(SlotLockAt(i), SlotLockBytes())) continue;  // nobody's
    const ConstBytes s(slot, kSlot);
    FileHolder h;
    h.pid = static_cast<std::int64_t>(GetLittleEndian(s.subspan(kPidAt, 4)));
    h.since = static_cast<std::int64_t>(GetLittleEndian(s.subspan(kSinceAt, 8)));
    h.exclusive = slot[kModeAt] == 1;
    const char* program = reinterpret_cast<const char*>(slot + kProgramAt);
    h.program.assign(program, std::find(program, program + kProgramBytes, '\0'));
    h.record_count = GetLittleEndian(s.subspan(kCountAt, 4));
    for (std::size_t k = 0; k < std::min<std::uint64_t>(h.record_count, kShownAddrs); ++k) {
      h.records.push_back(static_cast<std::int64_t>(GetLittleEndian(s.subspan(kAddrAt + 4 * k, 4))));
    }
    out.push_back(std::move(h));
  }
  return true;
}

}  // namespace sdoc::recman
