// What the pieces of the record manager's operation semantics share (recman.cc dispatches;
// handles.cc keeps the handle table and the position blocks; operations.cc, extended_get.cc
// and txn_glue.cc carry the operations; status_map.cc maps the backends' answers): the
// handle, the table of handles, the process's transaction, and each piece's entry points.
// For these files only.
#ifndef SDOC_PLATFORM_RECMAN_OPS_H_
#define SDOC_PLATFORM_RECMAN_OPS_H_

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

namespace sdoc::recman::ops {

using namespace status;  // NOLINT: the statuses are these files' vocabulary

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

Table& Handles();
std::vector<std::shared_ptr<Handle>>& Abandoned();
Transaction& Txn();
long CurrentPid();
void InChildAfterFork();
void AtExit();
void Setup();
std::uint64_t BlockCheck(std::uint32_t pid, std::uint32_t slot, std::uint64_t gen);
void WriteBlock(PositionBlock block, std::uint32_t slot, std::uint64_t gen);
std::shared_ptr<Handle> FindHandle(std::span<const std::uint8_t, 128> block);
void CloseHandle(Handle& h);
bool TakeOut(PositionBlock block);
int FromStore(StoreStatus s, int not_found);
int FromFile(FileStatus s);
ConstBytes PathField(Bytes key);
bool HoldsLock(const Handle& h, std::int64_t addr);
bool InTransaction(const Handle& h);
bool TransactionHolds(const Handle& h, std::int64_t addr);
void ReleaseRecordLock(Handle& h, std::int64_t addr);
void DropSingleLock(Handle& h);
void DropLocksOf(Handle& h, std::int64_t addr);
void MakeCurrent(Handle& h, std::optional<std::size_t> key, bool read);
void WriteKey(Handle& h, std::size_t key, Bytes out);
LockResult TakeRecordLock(Handle& h, std::int64_t addr, bool wait);
bool Sound(const Handle& h);
bool KeyAnswers(Handle& h, std::size_t key, Seek how, ConstBytes value);
int PlaceRecord(Handle& h, Request& r);
bool NameAllowed(const Request& r);
ConstBytes OwnerName(ConstBytes b);
int DoOpen(Request& r);
int DoClose(Request& r);
int DoSetOwner(Handle& h, Request& r);
int DoClearOwner(Handle& h);
int DoReset();
int DoCreate(Request& r);
int DoStat(Handle& h, Request& r);
int CheckKey(Handle& h, Request& r, std::size_t& key);
int DoGet(Handle& h, Request& r, int base, int bias, bool key_only);
int DoStep(Handle& h, Request& r, int base, int bias);
int DoGetPosition(Handle& h, Request& r);
int DoGetDirect(Handle& h, Request& r, int bias);
int CheckRecordIn(Handle& h, const Request& r);
std::size_t RecordBytes(const Handle& h, const Request& r);
int AssignAutoincrements(Handle& h, Bytes record, std::vector<const Segment*>& assigned);
int HoldForExclusive(Handle& h);
int DoInsert(Handle& h, Request& r);
int DoUpdate(Handle& h, Request& r);
int DoDelete(Handle& h);
int DoUnlock(Handle& h, Request& r);
int DoVersion(Request& r);
int LockExamined(Handle& h, const Extended& x, int bias, bool& satisfies);
int DoExtended(Handle& h, Request& r, int base, int bias);
void ChooseStore(Handle& h);
std::vector<std::shared_ptr<Handle>> AllHandles(Transaction& x);
void FollowApplied(const std::vector<std::shared_ptr<Handle>>& all, const std::string& identity,
                   const std::vector<std::pair<std::int64_t, Row>>& applied);
void EndTransaction(Transaction& x);
int DoBegin(bool exclusive, int bias);
int DoEnd(bool commit);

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

}  // namespace sdoc::recman::ops

#endif  // SDOC_PLATFORM_RECMAN_OPS_H_
