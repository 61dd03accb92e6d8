// The extended gets and steps (36..39): a stretch of records along a key or in physical
// order, filtered and cut to fields, with the lock biases on the records returned.
#include "platform/recman/ops.h"

namespace sdoc::recman::ops {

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

}  // namespace sdoc::recman::ops
