#include "platform/recman/recman.h"


#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/recman/backend.h"
#include "platform/recman/extended.h"
#include "platform/recman/file_def.h"
#include "platform/recman/record_sum.h"
#include "platform/recman/status.h"
#include "platform/recman/store.h"
#include "platform/recman/transaction.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"

namespace sdoc::recman {
namespace {

using namespace status;  // NOLINT: the statuses are this file's vocabulary

constexpr std::uint8_t kMagic[8] = {'s', 'd', 'o', 'c', 'R', 'M', 'p', 'b'};
constexpr std::size_t kAddressBytes = 4;
constexpr std::size_t kPathWidth = 44;

struct Handle {
  long pid = 0;
  std::uint64_t generation = 0;
  OpenedFile file;
  Store* store = nullptr;  // file.store's
  Locks* locks = nullptr;  // file.locks'
  bool read_only = false;
  bool owner_given = false;  // opened with the owner's name, or set it

  // Logical currency: a place along one key, kept after a delete so that next/previous
  // continue from the deleted record's neighbours. The value is the key's index form
  // (FileDef::IndexKey), what the store compares.
  bool logical = false;
  std::size_t logical_key = 0;
  std::vector<std::uint8_t> logical_value;
  std::int64_t logical_seq = 0;
  // Physical currency: an address, kept after a delete likewise.
  bool physical = false;
  std::int64_t physical_addr = 0;
  // The current record: its address (get position), and, after a read that returned it, the
  // version and bytes that update and delete check against.
  bool has_current = false;
  bool current_read = false;
  std::int64_t current_addr = 0;
  std::int64_t current_version = 0;
  std::vector<std::uint8_t> current_data;

  std::optional<std::int64_t> single_lock;
  std::set<std::int64_t> multi_locks;
  // Records this handle changed inside the process's transaction: their record locks are
  // held until it ends, whatever single and multiple locks come and go meanwhile.
  std::set<std::int64_t> txn_locks;

  Backend* backend = nullptr;
  std::string identity;  // the file's, the same for every handle of it
  // The view through the transaction's overlay of the file, made on the handle's first use
  // in transaction `view_of`.
  std::unique_ptr<OverlayStore> view;
  std::uint64_t view_of = 0;

  Row row;                                // scratch, kept to reuse its buffers
  std::vector<Row> scan;                  // the extended gets' stretch of records, likewise
  std::vector<std::uint8_t> key_scratch;  // a search value, in its index form
  std::vector<std::uint8_t> found_key;    // the key of a record found along a key, to check

  const FileDef* file_def = nullptr;  // the store's, kept to spare a virtual call per use
  const FileDef& def() const { return *file_def; }

  // A handle is closed when its last user lets it go: close and reset take it out of the
  // table at once, but an operation that another thread has under way on it ends on an open
  // file first.
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();
};

struct Table {
  std::mutex mu;
  std::vector<std::shared_ptr<Handle>> slots;
  std::uint64_t next_generation = 1;
  std::uint64_t secret = 0;
};

Table& Handles() {
  // Never destroyed: a child of fork must not close its parent's SQLite connections.
  static Table* t = new Table;
  return *t;
}
std::vector<std::shared_ptr<Handle>>& Abandoned() {
  static auto* v = new std::vector<std::shared_ptr<Handle>>;
  return *v;
}

void CloseHandle(Handle& h);

// The process's transaction. `mu` guards the overlays and is the one the views lock; it is
// taken before the handle table's mutex, never after.
struct Transaction {
  std::mutex mu;
  std::atomic<bool> active{false};
  std::atomic<int> bias{0};  // the lock bias that reads take by default: 0, 1..4
  bool exclusive = false;
  std::uint64_t serial = 0;
  std::map<std::string, std::unique_ptr<FileOverlay>> files;  // by the file's identity
  std::map<std::string, Backend*> backends;
  // Handles closed inside the transaction (and the first writer of each file, whose store the
  // end applies through): kept open with their locks until the end.
  std::vector<std::shared_ptr<Handle>> kept;
};

Transaction& Txn() {
  static Transaction* x = new Transaction;  // never destroyed, like the table
  return *x;
}

// The pid is a system call away; it only changes in a child of fork.
long cached_pid = 0;
long CurrentPid() { return cached_pid; }

// Never called on Windows, which has no fork.
void InChildAfterFork() {
  cached_pid = platform::ProcessId();
  Table& t = Handles();
  new (&t.mu) std::mutex;
  // The inherited handles belong to the parent: their blocks answer 3 here (the pid differs),
  // and their SQLite connections must never be used or closed. Only their lock descriptors
  // go, so that the parent's locks end with the parent.
  for (auto& h : t.slots) {
    if (!h) continue;
    if (h->locks != nullptr) h->locks->AbandonInChild();
    Abandoned().push_back(std::move(h));
  }
  t.slots.clear();
  // The parent's transaction is the parent's: the child starts without one.
  Transaction& x = Txn();
  new (&x.mu) std::mutex;
  x.active = false;
  x.bias = 0;
  for (auto& k : x.kept) {
    if (k->locks != nullptr) k->locks->AbandonInChild();
    Abandoned().push_back(std::move(k));
  }
  x.kept.clear();
  for (auto& [id, ov] : x.files) (void)ov.release();  // its stores are the parent's
  x.files.clear();
  BackendsInChildAfterFork();
}

void AtExit() {
  Table& t = Handles();
  std::vector<std::shared_ptr<Handle>> mine;
  {
    std::lock_guard<std::mutex> g(t.mu);
    for (auto& h : t.slots) {
      if (h && h->pid == CurrentPid()) mine.push_back(std::move(h));
    }
    t.slots.clear();
  }
  mine.clear();  // closes each handle, or leaves it to the thread still using it
}

void Setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::random_device rd;
    Handles().secret = (std::uint64_t{rd()} << 32) ^ rd();
    cached_pid = platform::ProcessId();
    platform::AtFork(nullptr, nullptr, InChildAfterFork);
    std::atexit(AtExit);
  });
}

std::uint64_t BlockCheck(std::uint32_t pid, std::uint32_t slot, std::uint64_t gen) {
  std::uint64_t x =
      Handles().secret ^ (std::uint64_t{pid} << 32 | slot) ^ (gen * 0x9E3779B97F4A7C15ULL);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  return x;
}

void WriteBlock(PositionBlock block, std::uint32_t slot, std::uint64_t gen) {
  std::memset(block.data(), 0, block.size());
  std::memcpy(block.data(), kMagic, sizeof kMagic);
  const auto pid = static_cast<std::uint32_t>(CurrentPid());
  Put32(block, 8, pid);
  Put32(block, 12, slot);
  Put64(block, 16, gen);
  Put64(block, 24, BlockCheck(pid, slot, gen));
}

std::shared_ptr<Handle> FindHandle(std::span<const std::uint8_t, 128> block) {
  if (std::memcmp(block.data(), kMagic, sizeof kMagic) != 0) return nullptr;
  const std::uint32_t pid = Get32(block, 8);
  const std::uint32_t slot = Get32(block, 12);
  const std::uint64_t gen = Get64(block, 16);
  if (pid != static_cast<std::uint32_t>(CurrentPid())) return nullptr;
  if (Get64(block, 24) != BlockCheck(pid, slot, gen)) return nullptr;
  Table& t = Handles();
  std::lock_guard<std::mutex> g(t.mu);
  if (slot >= t.slots.size()) return nullptr;
  const auto& h = t.slots[slot];
  if (!h || h->generation != gen || h->pid != CurrentPid()) return nullptr;
  return h;
}

int FromStore(StoreStatus s, int not_found) {
  switch (s) {
    case StoreStatus::kOk:
      return kOk;
    case StoreStatus::kNotFound:
      return not_found;
    case StoreStatus::kDuplicate:
      return kDuplicateKey;
    case StoreStatus::kConflict:
      return kConflict;
    case StoreStatus::kBusy:
      return kLocked;
    case StoreStatus::kFull:
      return kDiskFull;
    case StoreStatus::kDamaged:
      return kIoError;
    case StoreStatus::kPermission:
      return kPermissionError;
    case StoreStatus::kIoError:
      return kIoError;
    case StoreStatus::kUnavailable:
      return kSessionGone;
    case StoreStatus::kInDoubt:
      return kEndInDoubt;
  }
  return kIoError;
}

int FromFile(FileStatus s) {
  switch (s) {
    case FileStatus::kOk:
      return kOk;
    case FileStatus::kInvalidName:
      return kInvalidFileName;
    case FileStatus::kMissing:
      return kFileNotFound;
    case FileStatus::kNotOurs:
      return kNotOurFile;
    case FileStatus::kInUse:
      return kFileInUse;
    case FileStatus::kExists:
      return kFileExists;
    case FileStatus::kBusy:
      return kLocked;
    case FileStatus::kFull:
      return kDiskFull;
    case FileStatus::kPermission:
      return kPermissionError;
    case FileStatus::kIoError:
      return kIoError;
    case FileStatus::kUnavailable:
      return kSessionGone;
    case FileStatus::kRootMissing:
      return kDirectoryError;
  }
  return kIoError;
}

// The path in a key buffer: up to a NUL or the suite's path width, trailing spaces dropped
// by the mapping.
ConstBytes PathField(Bytes key) {
  std::size_t n = std::min(key.size(), kPathWidth);
  if (n == 0) return {};  // an empty span may carry no pointer at all
  const void* nul = std::memchr(key.data(), 0, n);
  if (nul != nullptr)
    n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - key.data());
  return ConstBytes(key.data(), n);
}

bool HoldsLock(const Handle& h, std::int64_t addr) {
  return h.single_lock == addr || h.multi_locks.count(addr) != 0 || h.txn_locks.count(addr) != 0;
}

bool InTransaction(const Handle& h) { return h.view != nullptr && h.store == h.view.get(); }

// Whether the process's transaction changed the record at `addr` of h's file: its lock is
// then the transaction's (held by the handle that changed it), and no handle of the process
// takes it again.
bool TransactionHolds(const Handle& h, std::int64_t addr) {
  if (!InTransaction(h)) return false;
  std::lock_guard<std::mutex> g(Txn().mu);
  return h.view->overlay().Touched(addr);
}

void ReleaseRecordLock(Handle& h, std::int64_t addr) {
  if (!HoldsLock(h, addr)) h.locks->UnlockRecord(addr);
}

void DropSingleLock(Handle& h) {
  if (!h.single_lock) return;
  const std::int64_t addr = *h.single_lock;
  h.single_lock.reset();
  ReleaseRecordLock(h, addr);
}

void DropLocksOf(Handle& h, std::int64_t addr) {
  if (h.single_lock == addr) h.single_lock.reset();
  h.multi_locks.erase(addr);
  if (h.txn_locks.count(addr) == 0) h.locks->UnlockRecord(addr);
}

void CloseHandle(Handle& h) {
  h.store = nullptr;
  h.locks = nullptr;
  h.file.Close();
}

Handle::~Handle() { CloseHandle(*this); }

// Makes the record in h.row current: logical currency on `key` (when given), physical, and
// what update/delete check.
void MakeCurrent(Handle& h, std::optional<std::size_t> key, bool read) {
  Row& r = h.row;
  if (key) {
    // A record whose key is null is not in that key's index: it gives no place along it.
    h.logical = h.def().IndexKey(*key, r.data, h.logical_value);
    h.logical_key = *key;
    h.logical_seq = r.seqs[*key];
  }
  h.physical = true;
  h.physical_addr = r.addr;
  h.has_current = true;
  h.current_read = read;
  h.current_addr = r.addr;
  h.current_version = r.version;
  if (read) {
    // h.row is scratch from here on: its buffers change places instead of being copied.
    std::swap(h.current_data, h.row.data);
  }
}

void WriteKey(Handle& h, std::size_t key, Bytes out) {
  h.def().ExtractKey(key, h.row.data, out.first(h.def().keys[key].length));
}

// Takes the record lock on `addr`. A writer holds the record lock for the length of its
// write (WriteGuard), and writers queue on the record's write turn: a no-wait lock that finds
// the record lock taken waits for the turn, which ends any write under way, and looks once
// more. So 84 means a lock that another handle holds, not a write going on.
LockResult TakeRecordLock(Handle& h, std::int64_t addr, bool wait) {
  LockResult lr = h.locks->LockRecord(addr, wait);
  if (lr != LockResult::kBusy || wait) return lr;
  lr = h.locks->LockWriteTurn(addr);
  if (lr != LockResult::kOk) return lr;
  lr = h.locks->LockRecord(addr, false);
  h.locks->UnlockWriteTurn(addr);
  return lr;
}

// Reads one record through `find` (which fills h.row), taking the lock that `bias` asks for.
// The record was read before the lock was taken, and another handle may have changed or
// deleted it in between (while it held the lock, or before a wait ended), so the search is
// made again under the lock: when it lands on the same record, that is the record as it
// stands and stays while the lock is held (every writer takes the record lock), so the
// holder's update never answers 80. When it lands elsewhere, that record is locked instead.
// A wait lock goes on until it holds what the search finds, however often that changes.
// Whether the record in h.row is as it was written: its checksum matches (in a file that
// keeps them).
bool Sound(const Handle& h) {
  const Row& r = h.row;
  return !r.sum || *r.sum == RecordSum(r.version, r.data);
}

// Whether the record found along `key` answers the search: a damaged index entry can lead
// to a record whose key is not where the index says (its bytes are sound, its place is not).
bool KeyAnswers(Handle& h, std::size_t key, Seek how, ConstBytes value) {
  if (!h.def().IndexKey(key, h.row.data, h.found_key)) return false;  // not in this index
  const std::size_t common = std::min(h.found_key.size(), value.size());
  int c = common == 0 ? 0 : std::memcmp(h.found_key.data(), value.data(), common);
  if (c == 0) c = h.found_key.size() < value.size() ? -1 : (h.found_key.size() > value.size());
  switch (how) {
    case Seek::kEqual:
      return c == 0;
    case Seek::kGreater:
      return c > 0;
    case Seek::kGreaterOrEqual:
    case Seek::kAfter:
      return c >= 0;
    case Seek::kLess:
      return c < 0;
    case Seek::kLessOrEqual:
    case Seek::kBefore:
      return c <= 0;
    case Seek::kFirst:
    case Seek::kLast:
      return true;
  }
  return true;
}

template <typename Find>
int ReadLocked(Handle& h, int bias, int not_found, Find find_unchecked) {
  auto find = [&] {
    const StoreStatus found = find_unchecked();
    return found == StoreStatus::kOk && !Sound(h) ? StoreStatus::kDamaged : found;
  };
  StoreStatus st = find();
  if (st != StoreStatus::kOk) return FromStore(st, not_found);
  if (bias == 0) return kOk;
  const bool wait = bias == 1 || bias == 3;
  for (;;) {
    const std::int64_t addr = h.row.addr;
    if (HoldsLock(h, addr)) break;
    if (TransactionHolds(h, addr)) return kOk;  // the transaction's own change
    const LockResult lr = TakeRecordLock(h, addr, wait);
    if (lr == LockResult::kBusy) return kLocked;
    if (lr == LockResult::kDeadlock) return kDeadlock;
    if (lr == LockResult::kError) return kIoError;
    if (lr == LockResult::kUnavailable) return kSessionGone;
    st = find();
    if (st == StoreStatus::kOk && h.row.addr == addr) break;
    h.locks->UnlockRecord(addr);
    if (st != StoreStatus::kOk) return FromStore(st, not_found);
  }
  const std::int64_t addr = h.row.addr;
  // A lock taken inside a transaction is the transaction's: it is held until the end.
  if (InTransaction(h) && !HoldsLock(h, addr)) h.txn_locks.insert(addr);
  if (bias <= 2) {
    if (h.single_lock != addr) DropSingleLock(h);
    h.single_lock = addr;
  } else {
    h.multi_locks.insert(addr);
  }
  return kOk;
}

// Places h.row in the data buffer; 22 (and nothing written) when its fixed part does not
// fit. A variable-length record longer than the buffer fills the buffer and answers 22: the
// record was found (currency moves to it), only not all of it came back.
int PlaceRecord(Handle& h, Request& r) {
  const std::size_t n = h.row.data.size();
  if (r.data.size() < h.def().record_length) return kDataBufferTooShort;
  const std::size_t placed = std::min(n, r.data.size());
  std::memcpy(r.data.data(), h.row.data.data(), placed);
  r.data_length = static_cast<std::uint16_t>(placed);
  return placed == n ? kOk : kDataBufferTooShort;
}

// ---- operations --------------------------------------------------------------------------

// Takes the handle that `block` names out of the table and lets it go: it closes at once, or
// when another thread's operation on it ends. False when the block names no open handle.
bool TakeOut(PositionBlock block) {
  std::shared_ptr<Handle> h;
  {
    Table& t = Handles();
    const std::uint32_t slot = Get32(block, 12);
    h = FindHandle(block);
    if (!h) return false;
    std::lock_guard<std::mutex> g(t.mu);
    if (slot >= t.slots.size() || t.slots[slot] != h) return false;  // closed meanwhile
    t.slots[slot].reset();
  }
  // Closed inside a transaction: the block is done with, but the file stays open with the
  // handle's locks until the transaction ends, so that its writes can be applied.
  Transaction& x = Txn();
  if (x.active) {
    std::lock_guard<std::mutex> g(x.mu);
    if (x.active) x.kept.push_back(std::move(h));
  }
  h.reset();
  return true;
}

// The suite's own folder holds the error log, the audit trail and its counter, and the
// catalogue. No caller's Open or Create names anything there (a Create would replace the trail
// with an empty data file): only the catalogue routine, and only for the catalogue file.
bool NameAllowed(const Request& r) {
  const ConstBytes name = PathField(r.key);
  if (!platform::NamesSuiteFolder(name)) return true;
  return r.catalogue && platform::IsCatalogSuitePath(name);
}

// An owner name as a caller passes it: up to a NUL or 8 bytes, trailing spaces dropped (a
// COBOL field is padded with them).
ConstBytes OwnerName(ConstBytes b) {
  std::size_t n = std::min(b.size(), kOwnerNameMax);
  if (n == 0) return {};
  const void* nul = std::memchr(b.data(), 0, n);
  if (nul != nullptr)
    n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - b.data());
  while (n > 0 && b[n - 1] == ' ') --n;
  return b.first(n);
}

int DoOpen(Request& r) {
  const std::int16_t mode = r.key_number;
  if (mode != kModeNormal && mode != kModeAccelerated && mode != kModeReadOnly &&
      mode != kModeVerify && mode != kModeExclusive) {
    return kInvalidKeyNumber;
  }
  if (!NameAllowed(r)) return kInvalidFileName;
  auto h = std::make_shared<Handle>();
  const FileStatus fs = BackendOfRoot().Open(
      PathField(r.key), mode == kModeExclusive ? OpenMode::kExclusive : OpenMode::kShared, h->file);
  if (fs != FileStatus::kOk) return FromFile(fs);
  h->store = h->file.store.get();
  h->locks = h->file.locks.get();
  h->read_only = mode == kModeReadOnly;
  h->file_def = &h->store->def();
  // A file with an owner opens with its name (in the data buffer), or, when the owner allows
  // it, for reading only.
  if (const auto& owner = h->def().owner) {
    const ConstBytes name =
        OwnerName(ConstBytes(r.data.data(), std::min<std::size_t>(r.data_length, r.data.size())));
    h->owner_given = !name.empty() && OwnerMatches(*owner, name);
    if (!h->owner_given) {
      if (owner->mode != 1) return kBadOwner;
      h->read_only = true;
    }
  }
  h->backend = &BackendOfRoot();
  h->identity = h->file.identity;
  if (h->identity.empty())
    h->identity = "handle " + std::to_string(reinterpret_cast<std::uintptr_t>(h.get()));
  h->pid = CurrentPid();
  Table& t = Handles();
  std::uint32_t slot;
  {
    std::lock_guard<std::mutex> g(t.mu);
    h->generation = t.next_generation++;
    slot = 0;
    while (slot < t.slots.size() && t.slots[slot]) ++slot;
    if (slot == t.slots.size()) t.slots.emplace_back();
    t.slots[slot] = h;
  }
  // An open through a block that names a handle of this process that is open replaces that
  // handle: it is closed now that the new one is open, with its locks, instead of being lost
  // with nobody left to close it. A refused open leaves the block and its handle as they were.
  (void)TakeOut(r.position_block);
  WriteBlock(r.position_block, slot, h->generation);
  return kOk;
}

int DoClose(Request& r) { return TakeOut(r.position_block) ? kOk : kNotOpen; }

// Set owner: the same name in the data buffer and the key buffer; key number 0 (the name is
// needed for any access) or 1 (reading needs none). 2 and 3 ask for the records to be
// encrypted as well, which this record manager does not do: 1 (not supported), so that no
// caller believes them encrypted.
int DoSetOwner(Handle& h, Request& r) {
  if (r.key_number == 2 || r.key_number == 3) return kInvalidOperation;
  if (r.key_number != 0 && r.key_number != 1) return kInvalidKeyNumber;
  if (h.read_only) return kReadOnly;
  if (h.def().owner) return kOwnerAlreadySet;
  const ConstBytes name =
      OwnerName(ConstBytes(r.data.data(), std::min<std::size_t>(r.data_length, r.data.size())));
  const ConstBytes again = OwnerName(r.key);
  if (name.empty() || name.size() != again.size() ||
      std::memcmp(name.data(), again.data(), name.size()) != 0) {
    return kBadOwner;
  }
  FileDef def = h.def();
  def.owner = MakeOwner(name, static_cast<std::uint8_t>(r.key_number));
  if (const StoreStatus st = h.store->SetDefinition(def); st != StoreStatus::kOk) {
    return FromStore(st, kIoError);
  }
  h.owner_given = true;
  return kOk;
}

// Clear owner: through a handle that was opened with the owner's name (or set it).
int DoClearOwner(Handle& h) {
  if (!h.def().owner) return kOk;
  if (!h.owner_given) return kBadOwner;
  if (h.read_only) return kReadOnly;
  FileDef def = h.def();
  def.owner.reset();
  if (const StoreStatus st = h.store->SetDefinition(def); st != StoreStatus::kOk) {
    return FromStore(st, kIoError);
  }
  return kOk;
}

void EndTransaction(Transaction& x);

int DoReset() {
  {
    Transaction& x = Txn();
    std::lock_guard<std::mutex> g(x.mu);
    if (x.active) EndTransaction(x);  // aborted: nothing of it was applied
  }
  Table& t = Handles();
  std::vector<std::shared_ptr<Handle>> mine;
  {
    std::lock_guard<std::mutex> g(t.mu);
    for (auto& h : t.slots) {
      if (h && h->pid == CurrentPid()) mine.push_back(std::move(h));
    }
  }
  mine.clear();  // closes each handle, or leaves it to the thread still using it
  return kOk;
}

int DoCreate(Request& r) {
  if (r.key_number != 0 && r.key_number != -1) return kInvalidKeyNumber;
  if (r.data_length > r.data.size()) return kDataBufferTooShort;
  if (!NameAllowed(r)) return kInvalidFileName;
  const ParsedDef parsed = ParseCreationBuffer(ConstBytes(r.data.data(), r.data_length));
  if (parsed.status != 0) return parsed.status;
  return FromFile(BackendOfRoot().Create(PathField(r.key), parsed.def, r.key_number == 0));
}

int DoStat(Handle& h, Request& r) {
  std::uint64_t count = 0;
  const StoreStatus st = h.store->Count(count);
  if (st != StoreStatus::kOk) return FromStore(st, kIoError);
  const std::vector<std::uint8_t> out =
      EncodeStat(h.def(), static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFF)));
  if (r.data.size() < out.size()) return kDataBufferTooShort;
  std::memcpy(r.data.data(), out.data(), out.size());
  r.data_length = static_cast<std::uint16_t>(out.size());
  return kOk;
}

int CheckKey(Handle& h, Request& r, std::size_t& key) {
  if (r.key_number < 0 || static_cast<std::size_t>(r.key_number) >= h.def().keys.size()) {
    return kInvalidKeyNumber;
  }
  key = static_cast<std::size_t>(r.key_number);
  if (r.key.size() < h.def().keys[key].length) return kKeyBufferTooShort;
  return kOk;
}

int DoGet(Handle& h, Request& r, int base, int bias, bool key_only) {
  std::size_t key;
  if (int s = CheckKey(h, r, key); s != kOk) return s;
  const std::size_t klen = h.def().keys[key].length;
  if (!key_only && r.data.size() < h.def().record_length) return kDataBufferTooShort;
  if (base == kGetNext || base == kGetPrevious) {
    if (!h.logical) return kInvalidPositioning;
    if (h.logical_key != key) return kDifferentKeyNumber;
  }
  // The search value is copied: the key buffer is also where the answer goes. Next and
  // previous search from the logical place and do not read the key buffer.
  if (base != kGetNext && base != kGetPrevious) {
    h.def().IndexValue(key, ConstBytes(r.key.data(), klen), h.key_scratch);
  }
  Seek how = Seek::kEqual;
  int not_found = kEndOfFile;
  switch (base) {
    case kGetEqual:
      how = Seek::kEqual;
      not_found = kKeyNotFound;
      break;
    case kGetNext:
      how = Seek::kAfter;
      break;
    case kGetPrevious:
      how = Seek::kBefore;
      break;
    case kGetGreater:
      how = Seek::kGreater;
      break;
    case kGetGreaterOrEqual:
      how = Seek::kGreaterOrEqual;
      break;
    case kGetLess:
      how = Seek::kLess;
      break;
    case kGetLessOrEqual:
      how = Seek::kLessOrEqual;
      break;
    case kGetFirst:
      how = Seek::kFirst;
      break;
    case kGetLast:
      how = Seek::kLast;
      break;
  }
  const ConstBytes value = (how == Seek::kAfter || how == Seek::kBefore)
                               ? ConstBytes(h.logical_value)
                               : ConstBytes(h.key_scratch);
  const std::int64_t seq = h.logical_seq;
  const int s = ReadLocked(h, bias, not_found, [&] {
    const StoreStatus st = h.store->SeekKey(key, how, value, seq, h.row);
    return st == StoreStatus::kOk && !KeyAnswers(h, key, how, value) ? StoreStatus::kDamaged : st;
  });
  if (s != kOk) {
    h.current_read = false;
    return s;
  }
  int placed = kOk;
  if (!key_only)
    placed = PlaceRecord(h, r);
  else
    r.data_length = 0;
  WriteKey(h, key, r.key);
  MakeCurrent(h, key, !key_only);
  return placed;
}

int DoStep(Handle& h, Request& r, int base, int bias) {
  if (r.data.size() < h.def().record_length) return kDataBufferTooShort;
  Seek how;
  // Right after open there is no physical place yet: next starts at the first record and
  // previous at the last.
  switch (base) {
    case kStepFirst:
      how = Seek::kFirst;
      break;
    case kStepLast:
      how = Seek::kLast;
      break;
    case kStepNext:
      how = h.physical ? Seek::kAfter : Seek::kFirst;
      break;
    default:
      how = h.physical ? Seek::kBefore : Seek::kLast;
      break;
  }
  const std::int64_t addr = h.physical_addr;
  const int s =
      ReadLocked(h, bias, kEndOfFile, [&] { return h.store->SeekPhysical(how, addr, h.row); });
  if (s != kOk) {
    h.current_read = false;
    return s;
  }
  const int placed = PlaceRecord(h, r);
  MakeCurrent(h, std::nullopt, true);
  return placed;
}

int DoGetPosition(Handle& h, Request& r) {
  if (!h.has_current) return kInvalidPositioning;
  if (r.data.size() < kAddressBytes) return kDataBufferTooShort;
  Put32(r.data, 0, static_cast<std::uint32_t>(h.current_addr));
  r.data_length = kAddressBytes;
  return kOk;
}

int DoGetDirect(Handle& h, Request& r, int bias) {
  std::size_t key;
  if (int s = CheckKey(h, r, key); s != kOk) return s;
  if (r.data.size() < kAddressBytes || r.data_length < kAddressBytes) return kDataBufferTooShort;
  if (r.data.size() < h.def().record_length) return kDataBufferTooShort;
  const std::int64_t addr = Get32(r.data, 0);
  if (addr == 0) return kInvalidAddress;
  const int s = ReadLocked(h, bias, kInvalidAddress, [&] { return h.store->Fetch(addr, h.row); });
  if (s != kOk) return s;
  const int placed = PlaceRecord(h, r);
  WriteKey(h, key, r.key);
  MakeCurrent(h, key, true);
  return placed;
}

int CheckRecordIn(Handle& h, const Request& r) {
  if (r.data_length > r.data.size() || r.data_length < h.def().record_length) {
    return kDataBufferTooShort;
  }
  return kOk;
}

// The bytes of the caller's data buffer that make the record to write: the record length's,
// or in a file of variable-length records the data length's, without the variable part's
// trailing blanks when the file truncates them.
std::size_t RecordBytes(const Handle& h, const Request& r) {
  const FileDef& def = h.def();
  if (!def.variable()) return def.record_length;
  std::size_t n = r.data_length;
  if ((def.file_flags & kFileTruncate) != 0) {
    while (n > def.record_length && r.data[n - 1] == ' ') --n;
  }
  return n;
}

// An autoincrement field inserted as zero takes the value one past the highest that the key
// holds (1 in an empty file), written into the caller's record, which the caller gets back.
// Two writers may pick the same value at once: the key is unique, so the second one meets a
// duplicate and picks again. Fields that were zero are listed in `assigned`.
int AssignAutoincrements(Handle& h, Bytes record, std::vector<const Segment*>& assigned) {
  const FileDef& def = h.def();
  for (std::size_t k = 0; k < def.keys.size(); ++k) {
    if (!def.keys[k].autoincrement) continue;
    const Segment& s = def.keys[k].segments[0];
    const Bytes field = record.subspan(s.position - 1, s.length);
    const bool assigning = std::find(assigned.begin(), assigned.end(), &s) != assigned.end();
    if (!assigning && !IsNullField(field, 0)) continue;
    if (!assigning) assigned.push_back(&s);
    const bool descending = (s.flags & kKeyDescending) != 0;
    const StoreStatus st =
        h.store->SeekKey(k, descending ? Seek::kFirst : Seek::kLast, {}, 0, h.row);
    std::int64_t next = 1;
    if (st == StoreStatus::kOk) {
      const std::uint64_t v =
          GetLittleEndian(ConstBytes(h.row.data).subspan(s.position - 1, s.length));
      const unsigned bits = 8u * s.length;
      const std::int64_t high =
          bits >= 64 ? static_cast<std::int64_t>(v)
                     : static_cast<std::int64_t>((v ^ (1ULL << (bits - 1))) - (1ULL << (bits - 1)));
      const std::int64_t top =
          bits >= 64 ? INT64_MAX : static_cast<std::int64_t>((1ULL << (bits - 1)) - 1);
      if (high >= top) return kDuplicateKey;  // no value past the highest
      next = std::max<std::int64_t>(high + 1, 1);
    } else if (st != StoreStatus::kNotFound) {
      return FromStore(st, kIoError);
    }
    for (std::size_t i = 0; i < s.length; ++i) {
      field[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(next) >> (8 * i));
    }
  }
  return kOk;
}

// An exclusive transaction holds each file it writes against other writers from its first
// write there until its end.
int HoldForExclusive(Handle& h) {
  if (!InTransaction(h)) return kOk;
  Transaction& x = Txn();
  std::lock_guard<std::mutex> g(x.mu);
  if (!x.exclusive) return kOk;
  TxnFile& f = h.view->overlay().file();
  if (f.held || !f.writes.empty()) return kOk;
  const StoreStatus st = h.backend->HoldAgainstWriters(f);
  return st == StoreStatus::kOk ? kOk : FromStore(st, kLocked);
}

int DoInsert(Handle& h, Request& r) {
  if (h.read_only) return kReadOnly;
  if (int s = HoldForExclusive(h); s != kOk) return s;
  std::size_t key;
  if (int s = CheckKey(h, r, key); s != kOk) return s;
  if (int s = CheckRecordIn(h, r); s != kOk) return s;
  const Bytes record(r.data.data(), RecordBytes(h, r));
  std::vector<const Segment*> assigned;
  StoreStatus st = StoreStatus::kOk;
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (int s = AssignAutoincrements(h, record, assigned); s != kOk) {
      for (const Segment* sg : assigned)
        std::fill_n(record.begin() + sg->position - 1, sg->length, 0);
      return s;
    }
    st = h.store->Insert(record, h.row);
    if (st != StoreStatus::kDuplicate || assigned.empty()) break;
  }
  if (st != StoreStatus::kOk) {
    // A refused insert hands the record back as it came.
    for (const Segment* sg : assigned)
      std::fill_n(record.begin() + sg->position - 1, sg->length, 0);
    return FromStore(st, kIoError);
  }
  WriteKey(h, key, r.key);
  MakeCurrent(h, key, true);
  return kOk;
}

// Update and delete change a record that no other handle holds locked; the record lock is
// taken for the length of the write so that nobody locks it halfway. Writers of one record
// take turns on its write turn first, waiting as they wait for the store's write lock, so a
// writer never answers 84 for another writer: the record lock, tried without waiting in
// our turn, is then free or held by a handle that locked the record.
struct WriteGuard {
  Handle& h;
  std::int64_t addr;
  bool turn = false;
  bool taken = false;
  // Inside a transaction, the record lock of a successful write is kept until the end.
  void Keep() {
    if (!InTransaction(h) || owned) return;
    h.txn_locks.insert(addr);
    taken = false;
  }
  bool owned = false;  // the transaction already changed this record
  int Take() {
    if (TransactionHolds(h, addr)) {
      owned = true;
      return kOk;
    }
    if (HoldsLock(h, addr)) return kOk;
    LockResult lr = h.locks->LockWriteTurn(addr);
    if (lr != LockResult::kOk) {
      return lr == LockResult::kBusy          ? kLocked
             : lr == LockResult::kUnavailable ? kSessionGone
                                              : kIoError;
    }
    turn = true;
    lr = h.locks->LockRecord(addr, false);
    if (lr == LockResult::kBusy) return kLocked;
    if (lr == LockResult::kError) return kIoError;
    if (lr == LockResult::kUnavailable) return kSessionGone;
    taken = true;
    return kOk;
  }
  ~WriteGuard() {
    if (taken) h.locks->UnlockRecord(addr);
    if (turn) h.locks->UnlockWriteTurn(addr);
  }
};

int DoUpdate(Handle& h, Request& r) {
  if (h.read_only) return kReadOnly;
  if (int s = HoldForExclusive(h); s != kOk) return s;
  std::size_t key;
  if (int s = CheckKey(h, r, key); s != kOk) return s;
  if (!h.has_current || !h.current_read) return kInvalidPositioning;
  if (int s = CheckRecordIn(h, r); s != kOk) return s;
  const ConstBytes record(r.data.data(), RecordBytes(h, r));
  const FileDef& def = h.def();
  for (std::size_t k = 0; k < def.keys.size(); ++k) {
    if (def.keys[k].modifiable) continue;
    for (const Segment& s : def.keys[k].segments) {
      if (std::memcmp(record.data() + s.position - 1, h.current_data.data() + s.position - 1,
                      s.length) != 0) {
        return kKeyNotModifiable;
      }
    }
  }
  WriteGuard guard{h, h.current_addr};
  if (int s = guard.Take(); s != kOk) return s;
  const StoreStatus st =
      h.store->Update(h.current_addr, h.current_version, h.current_data, record, h.row);
  if (st != StoreStatus::kOk) return FromStore(st, kConflict);
  guard.Keep();
  if (h.single_lock == h.current_addr) DropSingleLock(h);
  WriteKey(h, key, r.key);
  MakeCurrent(h, key, true);
  return kOk;
}

int DoDelete(Handle& h) {
  if (h.read_only) return kReadOnly;
  if (int s = HoldForExclusive(h); s != kOk) return s;
  if (!h.has_current || !h.current_read) return kInvalidPositioning;
  const std::int64_t addr = h.current_addr;
  {
    WriteGuard guard{h, addr};
    if (int s = guard.Take(); s != kOk) return s;
    const StoreStatus st = h.store->Delete(addr, h.current_version);
    if (st != StoreStatus::kOk) return FromStore(st, kConflict);
    guard.Keep();
  }
  DropLocksOf(h, addr);
  // Logical and physical places stay where the record was.
  h.has_current = false;
  h.current_read = false;
  return kOk;
}

int DoUnlock(Handle& h, Request& r) {
  if (r.key_number >= 0) {
    DropSingleLock(h);
    return kOk;
  }
  if (r.key_number == -1) {
    if (r.data.size() < kAddressBytes || r.data_length < kAddressBytes) {
      return kDataBufferTooShort;
    }
    const std::int64_t addr = Get32(r.data, 0);
    if (h.multi_locks.erase(addr) == 0) return kLockError;
    ReleaseRecordLock(h, addr);
    return kOk;
  }
  if (r.key_number == -2) {
    const std::set<std::int64_t> all = std::move(h.multi_locks);
    h.multi_locks.clear();
    for (std::int64_t addr : all) ReleaseRecordLock(h, addr);
    return kOk;
  }
  return kInvalidKeyNumber;
}

// Get next/previous extended (along the key, from the logical place) and step next/previous
// extended (physically): records examined one after the other from where the handle stands,
// those that satisfy the filter extracted into the data buffer (extended.h), until as many
// as asked for (0), the end (9), the reject count (60), a rejected record past which the key
// holds no more that could satisfy (64), or a record that does not fit in the data buffer
// any more (22). Whatever was extracted comes back with each of those statuses; the handle
// stands on the last record examined.
// The lock bias of an extended get or step, on a record in h.row that satisfies the filter:
// the record is locked (each one with +300/+400, the last one returned with +100/+200), then
// read again under the lock, since another handle may have changed it before the lock was
// held; `satisfies` says whether it still does (if not, the lock taken for it goes again).
int LockExamined(Handle& h, const Extended& x, int bias, bool& satisfies) {
  const std::int64_t addr = h.row.addr;
  bool taken = false;
  if (!HoldsLock(h, addr)) {
    const LockResult lr = TakeRecordLock(h, addr, bias == 1 || bias == 3);
    if (lr == LockResult::kBusy) return kLocked;
    if (lr == LockResult::kError) return kIoError;
    if (lr == LockResult::kUnavailable) return kSessionGone;
    taken = true;
  }
  const std::vector<std::int64_t> seqs = h.row.seqs;
  const StoreStatus st = h.store->Fetch(addr, h.row);
  if (st == StoreStatus::kOk && !Sound(h)) {
    if (taken) h.locks->UnlockRecord(addr);
    return kIoError;
  }
  satisfies = st == StoreStatus::kOk && Satisfies(x, h.row.data);
  if (st == StoreStatus::kOk) h.row.seqs = seqs;  // the places the walk stands on
  if (!satisfies) {
    if (taken) h.locks->UnlockRecord(addr);
    return st == StoreStatus::kOk || st == StoreStatus::kNotFound ? kOk : FromStore(st, kIoError);
  }
  if (bias <= 2) {
    if (h.single_lock != addr) DropSingleLock(h);
    h.single_lock = addr;
  } else {
    h.multi_locks.insert(addr);
  }
  return kOk;
}

int DoExtended(Handle& h, Request& r, int base, int bias) {
  const bool along_key = base == kGetNextExtended || base == kGetPreviousExtended;
  const bool forwards = base == kGetNextExtended || base == kStepNextExtended;
  std::size_t key = 0;
  if (along_key) {
    if (int s = CheckKey(h, r, key); s != kOk) return s;
    if (!h.logical) return kInvalidPositioning;
    if (h.logical_key != key) return kDifferentKeyNumber;
  }
  Extended x;
  if (int s = ParseExtended(r.data, h.def(), x); s != kOk) return s;
  std::vector<std::uint8_t> value = h.logical_value;
  std::int64_t seq = h.logical_seq;
  std::int64_t addr = h.physical ? h.physical_addr : (forwards ? 0 : INT64_MAX);
  // "UC": the first record examined is the current one (or, once deleted, its neighbour):
  // the seek includes the place itself. A unique key's places are all 0, so there it is the
  // value itself that is included.
  bool first = x.include_current;
  const bool unique = along_key && !h.def().keys[key].duplicates;
  std::vector<std::uint8_t> out(2, 0);
  std::uint16_t found = 0;
  std::uint32_t rejected = 0;
  Row last;
  bool examined = false;
  int status = kOk;
  std::vector<std::uint8_t> fields;
  // Records come from the store a stretch at a time (Store::ScanKey): without a filter as
  // many as are still wanted, with one at least as many and more while the call goes on
  // (each record may be rejected); what is left of the last stretch is not used.
  std::vector<Row>& batch = h.scan;
  std::size_t in_batch = 0, next = 0;
  std::size_t grow = 64;
  constexpr std::size_t kLongestStretch = 1024;
  while (found < x.records) {
    const Seek how = forwards ? Seek::kAfter : Seek::kBefore;
    StoreStatus st = StoreStatus::kOk;
    if (next == in_batch) {
      next = 0;
      if (first) {
        // The current record itself first: a seek that includes its place.
        first = false;
        Seek from = how;
        if (unique) from = forwards ? Seek::kGreaterOrEqual : Seek::kLessOrEqual;
        if (batch.empty()) batch.resize(1);
        in_batch = 1;
        st = along_key ? h.store->SeekKey(key, from, value, seq + (forwards ? -1 : 1), batch[0])
                       : h.store->SeekPhysical(how, h.physical ? addr + (forwards ? -1 : 1) : addr,
                                               batch[0]);
      } else {
        const std::size_t want = x.records - found;
        const std::size_t stretch =
            std::min(x.terms.empty() ? want : std::max(want, grow), kLongestStretch);
        grow = std::min(grow * 2, kLongestStretch);
        st = along_key ? h.store->ScanKey(key, how, value, seq, stretch, batch, in_batch)
                       : h.store->ScanPhysical(how, addr, stretch, batch, in_batch);
      }
      if (st != StoreStatus::kOk) in_batch = 0;
    }
    if (st == StoreStatus::kOk) std::swap(h.row, batch[next++]);
    if (st == StoreStatus::kOk && !Sound(h)) st = StoreStatus::kDamaged;
    if (st == StoreStatus::kOk && along_key && !KeyAnswers(h, key, how, value)) {
      st = StoreStatus::kDamaged;
    }
    if (st != StoreStatus::kOk) {
      status = FromStore(st, kEndOfFile);
      break;
    }
    if (along_key) {
      (void)h.def().IndexKey(key, h.row.data, value);
      seq = h.row.seqs[key];
    } else {
      addr = h.row.addr;
    }
    bool satisfies = Satisfies(x, h.row.data);
    if (satisfies) {
      fields.clear();
      if (!Extract(x, h.row.data, fields)) {
        status = kBadFieldOffset;  // a field past the end of this (variable-length) record
        break;
      }
      if (out.size() + 6 + fields.size() > r.data.size()) {
        status = kDataBufferTooShort;  // this record stays where it is, for the next call
        break;
      }
      if (bias != 0) {
        if (const int s = LockExamined(h, x, bias, satisfies); s != kOk) {
          status = s;  // this record stays where it is: it was not returned
          break;
        }
        fields.clear();
        if (satisfies && !Extract(x, h.row.data, fields)) {
          status = kBadFieldOffset;
          break;
        }
      }
    }
    if (satisfies) {
      const auto n = static_cast<std::uint16_t>(fields.size());
      out.push_back(static_cast<std::uint8_t>(n));
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(h.row.addr >> (8 * i)));
      out.insert(out.end(), fields.begin(), fields.end());
      ++found;
    } else {
      ++rejected;
      if (along_key && PastTheFilter(x, h.def(), key, forwards, h.row.data)) {
        status = kFilterLimit;
      } else if (rejected >= x.max_rejects) {
        status = kRejectCount;
      }
    }
    std::swap(last, h.row);
    examined = true;
    if (status != kOk) break;
  }
  out[0] = static_cast<std::uint8_t>(found);
  out[1] = static_cast<std::uint8_t>(found >> 8);
  std::memcpy(r.data.data(), out.data(), out.size());
  r.data_length = static_cast<std::uint16_t>(out.size());
  if (examined) {
    std::swap(h.row, last);
    if (along_key) WriteKey(h, key, r.key);
    MakeCurrent(h, along_key ? std::optional<std::size_t>(key) : std::nullopt, true);
  }
  return status;
}

// The version of the record manager's interface that this one answers to: 6.10 (extended
// key types, per-key collating sequences, repeating duplicates, null keys on any segment),
// as one 5-byte block (version, revision, 'N') for the caller's side and, when the buffer
// holds ten bytes, the same for the engine ('W': files worked on in this process, or 'S' on
// a server root is not told apart here).
int DoVersion(Request& r) {
  if (r.data.size() < 5) return kDataBufferTooShort;
  const std::size_t blocks = r.data.size() >= 10 ? 2 : 1;
  for (std::size_t i = 0; i < blocks; ++i) {
    std::uint8_t* p = r.data.data() + 5 * i;
    p[0] = 6;
    p[1] = 0;
    p[2] = 10;
    p[3] = 0;
    p[4] = i == 0 ? 'N' : 'W';
  }
  r.data_length = static_cast<std::uint16_t>(5 * blocks);
  return kOk;
}

// ---- transactions ----------------------------------------------------------------------

// The store that h's operations use now: the view through the transaction's overlay of the
// file while the process is in one, the file's own store otherwise.
void ChooseStore(Handle& h) {
  Transaction& x = Txn();
  if (!x.active) {
    h.store = h.file.store.get();
    return;
  }
  std::lock_guard<std::mutex> g(x.mu);
  if (!x.active) {
    h.store = h.file.store.get();
    return;
  }
  if (h.view_of != x.serial || !h.view) {
    std::unique_ptr<FileOverlay>& ov = x.files[h.identity];
    if (!ov) {
      ov = std::make_unique<FileOverlay>(h.def());
      ov->file().identity = h.identity;
      ov->file().store = h.file.store.get();
      x.backends[h.identity] = h.backend;
      // The store the end applies through stays open until then, even if h is closed.
      const std::shared_ptr<Handle> self = [&] {
        Table& t = Handles();
        std::lock_guard<std::mutex> tg(t.mu);
        for (const auto& s : t.slots) {
          if (s.get() == &h) return s;
        }
        return std::shared_ptr<Handle>();
      }();
      if (self) x.kept.push_back(self);
    }
    h.view = std::make_unique<OverlayStore>(*h.file.store, *ov, x.mu);
    h.view_of = x.serial;
  }
  h.store = h.view.get();
}

// Every handle of the process, open or kept for the transaction.
std::vector<std::shared_ptr<Handle>> AllHandles(Transaction& x) {
  std::vector<std::shared_ptr<Handle>> all;
  std::set<const Handle*> seen;
  for (const auto& h : x.kept) {
    if (seen.insert(h.get()).second) all.push_back(h);
  }
  Table& t = Handles();
  std::lock_guard<std::mutex> g(t.mu);
  for (const auto& h : t.slots) {
    if (h && h->pid == CurrentPid() && seen.insert(h.get()).second) all.push_back(h);
  }
  return all;
}

// After an end that applied the writes: the records the transaction inserted may have other
// addresses and versions in the store than in the view, and their places among duplicates
// other numbers; every handle's currency on them follows.
void FollowApplied(const std::vector<std::shared_ptr<Handle>>& all, const std::string& identity,
                   const std::vector<std::pair<std::int64_t, Row>>& applied) {
  std::map<std::int64_t, const Row*> by_view;
  for (const auto& [addr, row] : applied) by_view[addr] = &row;
  for (const auto& hp : all) {
    Handle& h = *hp;
    if (h.identity != identity) continue;
    if (h.has_current) {
      auto it = by_view.find(h.current_addr);
      if (it != by_view.end() && it->second->addr != 0) {
        const Row& r = *it->second;
        if (h.logical && h.logical_key < r.seqs.size()) {
          std::vector<std::uint8_t> k;
          if (h.def().IndexKey(h.logical_key, r.data, k) && k == h.logical_value) {
            h.logical_seq = r.seqs[h.logical_key];
          }
        }
        h.current_addr = r.addr;
        h.current_version = r.version;
      }
    }
    if (h.physical) {
      auto it = by_view.find(h.physical_addr);
      if (it != by_view.end() && it->second->addr != 0) h.physical_addr = it->second->addr;
    }
  }
}

// Ends the transaction (x.mu held): the record locks it held go, the handles closed in it
// close, and every handle reads the stores again.
void EndTransaction(Transaction& x) {
  // Files still held (an abort, or an end that applied nothing there) let other writers go.
  for (auto& [id, ov] : x.files) {
    TxnFile& f = ov->file();
    if (f.held) x.backends[id]->ReleaseWriters(f);
  }
  std::vector<std::shared_ptr<Handle>> all = AllHandles(x);
  for (const auto& h : all) {
    for (std::int64_t addr : h->txn_locks) {
      if (h->single_lock == addr) h->single_lock.reset();
      h->multi_locks.erase(addr);
      if (h->locks != nullptr) h->locks->UnlockRecord(addr);
    }
    h->txn_locks.clear();
  }
  x.active = false;
  x.bias = 0;
  x.files.clear();
  x.backends.clear();
  std::vector<std::shared_ptr<Handle>> kept = std::move(x.kept);
  x.kept.clear();
  all.clear();
  kept.clear();  // closes the handles that were closed inside
}

int DoBegin(bool exclusive, int bias) {
  Transaction& x = Txn();
  std::lock_guard<std::mutex> g(x.mu);
  if (x.active) return kTransactionActive;
  ++x.serial;
  x.exclusive = exclusive;
  x.bias = bias;
  x.active = true;
  return kOk;
}

int DoEnd(bool commit) {
  Transaction& x = Txn();
  std::lock_guard<std::mutex> g(x.mu);
  if (!x.active) return kNoTransaction;
  int status = kOk;
  if (commit) {
    // One commit per backend (a transaction whose files all belong to one data root, as they
    // do unless SDOC_ROOT changed on the way, is one commit).
    std::map<Backend*, std::vector<TxnFile>> by_backend;
    for (auto& [id, ov] : x.files) {
      if (!ov->Empty()) by_backend[x.backends[id]].push_back(ov->file());
    }
    const std::vector<std::shared_ptr<Handle>> all = AllHandles(x);
    for (auto& [backend, files] : by_backend) {
      std::vector<std::vector<std::pair<std::int64_t, Row>>> applied;
      const StoreStatus st = backend->CommitTransaction(files, applied);
      // The commit ended every hold, committed or rolled back with the rest.
      for (TxnFile& f : files) {
        if (f.held) x.files[f.identity]->file().held = false;
      }
      if (st != StoreStatus::kOk) {
        status = st == StoreStatus::kUnavailable ? kTransactionError : FromStore(st, kConflict);
        break;
      }
      for (std::size_t i = 0; i < files.size() && i < applied.size(); ++i) {
        FollowApplied(all, files[i].identity, applied[i]);
      }
    }
  }
  EndTransaction(x);
  return status;
}

bool TakesKeyNumber(int base) {
  return base == kOpen || base == kInsert || base == kUpdate || base == kDelete ||
         (base >= kGetEqual && base <= kGetLast) || base == kCreate || base == kGetDirect ||
         base == kUnlock || base == kGetNextExtended || base == kGetPreviousExtended;
}

bool Known(int base) {
  return (base >= kOpen && base <= kStat) || base == kGetPosition || base == kGetDirect ||
         base == kStepNext || base == kUnlock || base == kReset ||
         (base >= kStepFirst && base <= kStepPrevious) || base == kVersion || base == kSetOwner ||
         base == kClearOwner || (base >= kGetNextExtended && base <= kStepPreviousExtended);
}

}  // namespace

int Dispatch(Request& r, std::uint8_t* unsized_key) {
  const int op = r.operation;
  if (op >= kConcurrent && op < kConcurrent + 1000) {
    int rest = op - kConcurrent;
    if (rest >= 500) rest -= 500;  // no retries of writes: ours never retry anyway
    if (rest % 100 != kBeginTransaction) return kInvalidOperation;
    return DoBegin(false, rest / 100);
  }
  if (op < 0 || op >= 500) return kInvalidOperation;
  int bias = op / 100;
  int base = op % 100;
  bool key_only = false;
  if (base >= kGetEqual + kKeyOnly && base <= kGetLast + kKeyOnly) {
    key_only = true;
    base -= kKeyOnly;
  }
  if (base == kBeginTransaction) return DoBegin(true, bias);
  if (base == kEndTransaction || base == kAbortTransaction) {
    if (bias != 0) return kInvalidOperation;
    return DoEnd(base == kEndTransaction);
  }
  if (!Known(base)) return kInvalidOperation;
  const bool lockable = (base >= kGetEqual && base <= kGetLast && !key_only) ||
                        base == kGetDirect || base == kStepNext ||
                        (base >= kStepFirst && base <= kStepPrevious) ||
                        (base >= kGetNextExtended && base <= kStepPreviousExtended);
  if (bias != 0 && !lockable) return kInvalidOperation;
  if (TakesKeyNumber(base) && r.key_number == INT16_MIN) return kInvalidKeyNumber;

  switch (base) {
    case kOpen:
      return DoOpen(r);
    case kCreate:
      return DoCreate(r);
    case kReset:
      return DoReset();
    case kClose:
      return DoClose(r);
    case kVersion:
      return DoVersion(r);
    default:
      break;
  }
  const std::shared_ptr<Handle> h = FindHandle(r.position_block);
  if (!h) return kNotOpen;
  ChooseStore(*h);
  if (bias == 0 && lockable && InTransaction(*h)) bias = Txn().bias;
  if (unsized_key != nullptr) {
    const std::size_t width =
        r.key_number >= 0 && static_cast<std::size_t>(r.key_number) < h->def().keys.size()
            ? h->def().keys[static_cast<std::size_t>(r.key_number)].length
            : 0;
    r.key = Bytes(unsized_key, width);
  }
  switch (base) {
    case kInsert:
      return DoInsert(*h, r);
    case kUpdate:
      return DoUpdate(*h, r);
    case kDelete:
      return DoDelete(*h);
    case kStat:
      return DoStat(*h, r);
    case kGetPosition:
      return DoGetPosition(*h, r);
    case kGetDirect:
      return DoGetDirect(*h, r, bias);
    case kUnlock:
      return DoUnlock(*h, r);
    case kStepNext:
    case kStepFirst:
    case kStepLast:
    case kStepPrevious:
      return DoStep(*h, r, base, bias);
    case kSetOwner:
      return DoSetOwner(*h, r);
    case kClearOwner:
      return DoClearOwner(*h);
    case kGetNextExtended:
    case kGetPreviousExtended:
    case kStepNextExtended:
    case kStepPreviousExtended:
      return DoExtended(*h, r, base, bias);
    default:
      return DoGet(*h, r, base, bias, key_only);
  }
}

int Call(Request& r) {
  Setup();
  return Dispatch(r, nullptr);
}

int CallWithKeyOfKeyNumber(Request& r, std::uint8_t* key) {
  Setup();
  const int base = r.operation >= 0 ? r.operation % 100 : -1;
  if (base == kOpen || base == kCreate) {
    r.key = Bytes(key, strnlen(reinterpret_cast<const char*>(key), kPathWidth));
    return Dispatch(r, nullptr);
  }
  if (base == kSetOwner || base == kClearOwner) {
    // The key buffer holds the owner name, up to a NUL or its longest.
    r.key = Bytes(key, strnlen(reinterpret_cast<const char*>(key), kOwnerNameMax));
    return Dispatch(r, nullptr);
  }
  r.key = Bytes(key, 0);
  return Dispatch(r, key);
}

std::optional<std::size_t> KeyLength(std::span<const std::uint8_t, 128> block,
                                     std::int16_t key_number) {
  Setup();
  const std::shared_ptr<Handle> h = FindHandle(block);
  if (!h || key_number < 0 || static_cast<std::size_t>(key_number) >= h->def().keys.size()) {
    return std::nullopt;
  }
  return h->def().keys[static_cast<std::size_t>(key_number)].length;
}

}  // namespace sdoc::recman
