// Writers of several processes that share one commit, where every commit is synced
// (SDOC_SYNC=full): the file's combiner, a small shared mapping beside the data file
// ("FILE-combine"), holds one slot per write under way and a robust process-shared mutex.
//
// A writer posts its write into a free slot, then takes the mutex. Whoever holds it is the
// leader: it takes every posted slot, runs their writes in one SQLite transaction on its own
// connection (each write in a savepoint of its own, so that one refused write leaves the others
// in), commits once (one sync), writes each slot's answer and marks it done. A writer that gets
// the mutex held sleeps on a futex of the mapping until the batch under way is answered (its
// own write may be in it: then it takes its answer without the mutex), else tries again; the
// writers that posted while a leader was syncing are all taken by the next leader at once. A
// lone writer takes an uncontended mutex and wakes nobody: no system call more than it made
// alone.
//
// A leader killed while it holds the mutex (kill -9 included) leaves it to the kernel, which
// hands the next taker EOWNERDEAD: the slots the dead leader had taken are then looked up in the
// file one by one (an insert by its first version, which is random and written by the poster,
// an update by its new version, a delete by its absence: the poster holds the record lock, so
// nobody else can have made that change) and answered, or posted again when the dead leader's
// transaction never committed. A write is acknowledged only from a done slot, after the commit
// that carried it returned: nothing acknowledged can be lost, and nothing runs twice.
#ifndef SDOC_PLATFORM_RECMAN_SQLITE_COMBINER_H_
#define SDOC_PLATFORM_RECMAN_SQLITE_COMBINER_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "platform/recman/store.h"

namespace sdoc::recman {

// One write as posted; the views point into the slot.
struct PostedWrite {
  enum class Kind : std::uint32_t { kInsert = 1, kUpdate = 2, kDelete = 3 };
  Kind kind = Kind::kInsert;
  std::int64_t addr = 0;     // update, delete
  std::int64_t version = 0;  // insert: its first version; update, delete: the version read
  ConstBytes old;            // update: the record as read
  ConstBytes record;         // insert, update
};

// What the write came to: its status, the address (insert) and the places along each key.
struct WriteAnswer {
  StoreStatus status = StoreStatus::kOk;
  std::int64_t addr = 0;
  std::span<std::int64_t> seqs;  // the slot's room for them, as many as the file has keys
};

// What the leader's store does for the combiner.
struct CombinedWrites {
  // Begins the one transaction of a batch (BEGIN IMMEDIATE).
  std::function<StoreStatus()> begin;
  // Runs one write inside it; `alone` when the batch holds only this one (no savepoint needed).
  // false when the transaction is gone with a failure (nothing of the batch is in it).
  std::function<bool(const PostedWrite&, WriteAnswer&, bool alone)> run;
  // Commits (or, with `keep` false, rolls back) the batch.
  std::function<StoreStatus(bool keep)> end;
  // After a leader died: whether its write is in the file (answering it), or not.
  std::function<bool(const PostedWrite&, WriteAnswer&)> found;
};

class Combiner {
 public:
  virtual ~Combiner() = default;
  // The largest record (and old record) a slot holds, and the most keys; a write beyond them,
  // or one that finds no free slot, runs on its own.
  [[nodiscard]] virtual bool Fits(std::size_t bytes, std::size_t keys) const = 0;
  // Posts `w`, waits for its batch (leading one when the mutex is free) and gives its answer.
  // false when it could not be posted (no free slot): the caller writes on its own.
  [[nodiscard]] virtual bool Write(const PostedWrite& w, const CombinedWrites& leader,
                                   StoreStatus& status, std::int64_t& addr,
                                   std::span<std::int64_t> seqs) = 0;
};

// The combiner of the data file at `path` (made beside it when missing), or nullptr where
// there is none (it cannot be made, or on a system without one): writes then run alone.
std::unique_ptr<Combiner> OpenCombiner(const std::filesystem::path& path);

// For tests: called by every leader of this process at `stage` 0 (the mutex taken, no write
// taken yet), 1 (its batch taken and its transaction begun, no write run yet) and 2
// (committed, no slot marked done yet), so that a test can stop or kill a leader there.
// nullptr: none.
void SetCombinerStageHook(void (*hook)(int stage));
// For tests: how many writes are posted to the combiner of the data file at `path` and not yet
// taken by a leader; -1 when it has none.
int CombinerPostedWrites(const std::filesystem::path& path);

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_SQLITE_COMBINER_H_
