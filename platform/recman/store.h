// The storage under the record manager: one data file, its records (each with a physical
// address, a version and its checksum; of fixed length, or a fixed part followed by a
// variable one) and one ordered index per key. The operation semantics (currency, locks,
// statuses) live above it, in recman.cc; each backend (sqlite/ for a folder root, postgres/
// for a server root) gives a Store per open file, and passes the same tests.
#ifndef SDOC_PLATFORM_RECMAN_STORE_H_
#define SDOC_PLATFORM_RECMAN_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/recman/file_def.h"
#include "platform/recman/status.h"

namespace sdoc::recman {

enum class StoreStatus {
  kOk,
  kNotFound,    // no such record / nothing in that direction
  kDuplicate,   // a unique key already holds that value
  kConflict,    // the record changed or went since the version given
  kBusy,        // another writer held the file for longer than we wait
  kFull,        // no room on the disk
  kDamaged,     // the file is not one of ours or is damaged
  kPermission,  // the process may not read or write the file or its folder
  kIoError,
  kUnavailable,  // the store's server cannot be reached, or the session it was opened on is gone
  kInDoubt,      // a commit's answer was lost and no server could tell whether it is in
};

// One record as read: its address, version, bytes, and its place among the duplicates of
// each key (0 for unique keys). A record found by walking along a key (kAfter, kBefore) has
// the place of that key only, one found by walking physically none: the others read 0.
//
// `sum` is the record's checksum as the store kept it beside the record: every store writes
// RecordSum(version, data) (record_sum.h) with each insert and update, and hands it back with
// each read; the operation semantics check it before the record goes anywhere, and answer 2
// when it does not match. nullopt: a file of the first format, which keeps none.
struct Row {
  std::int64_t addr = 0;
  std::int64_t version = 0;
  std::vector<std::uint8_t> data;
  std::vector<std::int64_t> seqs;
  std::optional<std::uint32_t> sum;
};

enum class Seek {
  kEqual,           // first record whose key equals the value
  kGreater,         // first whose key is greater
  kGreaterOrEqual,  // first whose key is greater or equal
  kLess,            // last whose key is less
  kLessOrEqual,     // last whose key is less or equal
  kFirst,
  kLast,
  kAfter,   // first past (value, seq): the next one along the key
  kBefore,  // last before (value, seq)
};
inline constexpr int kSeekKinds = 9;

class Store {
 public:
  virtual ~Store() = default;
  [[nodiscard]] virtual const FileDef& def() const = 0;

  // `value` is a key in its index form (FileDef::IndexValue / IndexKey), compared with the
  // key columns byte by byte; a record whose key is null is in no walk or search of that key.
  [[nodiscard]] virtual StoreStatus SeekKey(std::size_t key, Seek how, ConstBytes value,
                                            std::int64_t seq, Row& out) = 0;
  // Physical order: kFirst, kLast, kAfter(addr), kBefore(addr).
  [[nodiscard]] virtual StoreStatus SeekPhysical(Seek how, std::int64_t addr, Row& out) = 0;
  [[nodiscard]] virtual StoreStatus Fetch(std::int64_t addr, Row& out) = 0;

  // Insert: `out` gets the new record's address, version and places.
  [[nodiscard]] virtual StoreStatus Insert(ConstBytes record, Row& out) = 0;
  // Update and delete succeed only while the record still has `version`. An update is given
  // the record as it was read (`old`), so that only the keys that change are rewritten.
  [[nodiscard]] virtual StoreStatus Update(std::int64_t addr, std::int64_t version, ConstBytes old,
                                           ConstBytes record, Row& out) = 0;
  [[nodiscard]] virtual StoreStatus Delete(std::int64_t addr, std::int64_t version) = 0;
  [[nodiscard]] virtual StoreStatus Count(std::uint64_t& records) = 0;

  // Writes `def` as the file's definition (its owner set or cleared: nothing else may
  // change) and takes it as this store's own. Stores of handles: the default refuses.
  [[nodiscard]] virtual StoreStatus SetDefinition(const FileDef& def) {
    (void)def;
    return StoreStatus::kIoError;
  }

  // Up to `max` records one after the other from (value, seq) along `key` (how: kAfter or
  // kBefore), or from `addr` physically, as as many SeekKey / SeekPhysical calls would give
  // them, into out[0..count); kNotFound when there is none. For the extended gets and steps,
  // which examine many records in one call: a store whose reads are round trips to a server
  // reads them in one; the default asks record by record.
  [[nodiscard]] virtual StoreStatus ScanKey(std::size_t key, Seek how, ConstBytes value,
                                            std::int64_t seq, std::size_t max,
                                            std::vector<Row>& out, std::size_t& count) {
    count = 0;
    std::vector<std::uint8_t> from(value.begin(), value.end());
    for (; count < max; ++count) {
      if (out.size() <= count) out.resize(count + 1);
      const StoreStatus st = SeekKey(key, how, from, seq, out[count]);
      if (st == StoreStatus::kNotFound) break;
      if (st != StoreStatus::kOk) return st;
      (void)def().IndexKey(key, out[count].data, from);
      seq = out[count].seqs[key];
    }
    return count == 0 ? StoreStatus::kNotFound : StoreStatus::kOk;
  }
  [[nodiscard]] virtual StoreStatus ScanPhysical(Seek how, std::int64_t addr, std::size_t max,
                                                 std::vector<Row>& out, std::size_t& count) {
    count = 0;
    for (; count < max; ++count) {
      if (out.size() <= count) out.resize(count + 1);
      const StoreStatus st = SeekPhysical(how, addr, out[count]);
      if (st == StoreStatus::kNotFound) break;
      if (st != StoreStatus::kOk) return st;
      addr = out[count].addr;
    }
    return count == 0 ? StoreStatus::kNotFound : StoreStatus::kOk;
  }

  // A batch: many writes as one transaction, for loads. BeginBatch takes the file's write
  // lock (other writers wait for the end), CommitBatch makes every write since durable at
  // once, RollbackBatch undoes them all. The operations never use it: each of their writes
  // commits on its own.
  [[nodiscard]] virtual StoreStatus BeginBatch() = 0;
  [[nodiscard]] virtual StoreStatus CommitBatch() = 0;
  virtual void RollbackBatch() = 0;
};

enum class Durability { kNormal, kFull, kOff };
// SDOC_SYNC: "normal" (default), "full" or "off"; read at every open.
[[nodiscard]] Durability DurabilityFromEnvironment();

namespace status {

// The status of a store's answer in work on a whole file (a load, a copy, a check) rather than
// in an operation: a damaged store there is a file that is not ours (30), and every answer
// without a status of its own is an I/O error.
[[nodiscard]] inline int WholeFileStatus(StoreStatus s) {
  switch (s) {
    case StoreStatus::kOk:
      return kOk;
    case StoreStatus::kDuplicate:
      return kDuplicateKey;
    case StoreStatus::kBusy:
      return kLocked;
    case StoreStatus::kFull:
      return kDiskFull;
    case StoreStatus::kPermission:
      return kPermissionError;
    case StoreStatus::kDamaged:
      return kNotOurFile;
    default:
      return kIoError;
  }
}

}  // namespace status

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_STORE_H_
