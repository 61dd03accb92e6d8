// The operations on one handle: open, close, create, stat, the gets and steps, inserts,
// updates, deletes, unlocks, owner names, version; currency and the record locks they take.
#include "platform/recman/ops.h"

namespace sdoc::recman::ops {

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

}  // namespace sdoc::recman::ops
