// Transactions across the SQLite files of a folder root. Each data file is its own SQLite
// database, whose commits are atomic one file at a time, so a commit across files goes
// through a log of ours in the suite's folder (`_sdoc/txn/PID-N.log`):
//
//   1. every file's write lock is taken (BEGIN IMMEDIATE, in the order of their names, so two
//      ends never wait for each other), and the transaction's writes are replayed into each;
//      any refusal (a duplicate inserted meanwhile, a full disk) rolls every file back;
//   2. the log is written whole: per file, its name relative to the data root, a mark that
//      tells whether that file has the transaction (an address and the version the record
//      there has only once it does), and the writes; then a checksum. It is synced, with its
//      folder, unless SDOC_SYNC=off;
//   3. each file commits; its WAL is synced (unless SDOC_SYNC=off), so that the log is never
//      removed while a power cut could still take back a file's part;
//   4. the log is removed.
//
// The end holds an exclusive flock on its log from 2 to 4. Recovery (before every open of a
// data file of the root) takes each log whose holder is gone: a log without its checksum is a
// step-2 crash, when no file had committed, and is removed; a whole one is finished: each file
// whose mark says it lacks the transaction gets the writes replayed (one SQLite transaction per
// file), then the log goes. A recovery killed halfway leaves the log for the next one, which
// finds by the marks what is still to do.
//
// Names relative to the root make a root copied or restored elsewhere with a waiting log
// recover within itself. Recovery never opens a file outside the root being opened: a log
// that names one (a first-format log with absolute paths into another root, a name with
// "..") is left in place and reported, never replayed.
#ifndef SDOC_PLATFORM_RECMAN_SQLITE_TXN_LOG_H_
#define SDOC_PLATFORM_RECMAN_SQLITE_TXN_LOG_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/recman/backend.h"
#include "platform/recman/store.h"

namespace sdoc::recman {

// Opens a data file for recovery (the backend's way, without taking its open lock).
using OpenForRecovery =
    std::function<StoreStatus(const std::filesystem::path& path, std::unique_ptr<Store>& out)>;

// Commits `files` (their `identity` is the file's path) as Backend::CommitTransaction says.
// Once the log is whole, the transaction is in: a file that then fails to commit gets its part
// from the recovery that this runs at once, or from the next one.
[[nodiscard]] StoreStatus CommitWithLog(
    std::vector<TxnFile>& files, std::vector<std::vector<std::pair<std::int64_t, Row>>>& applied,
    const OpenForRecovery& open);

// Finishes or removes the logs of ends whose process is gone, in the suite's folder of the
// data root as it stands now. Returns how many logs are left that could not be finished
// (a file missing or refusing the writes, a log of another root); `sdoc verify` reports them,
// with the words that `left_why` gets, one line per log.
int RecoverTransactions(const OpenForRecovery& open, std::vector<std::string>* left_why = nullptr);

// Crash points for tests, on every system (negative: none): an end over several files, or a
// recovery, stops after that many of its files committed, as a process killed there would
// (the files not yet committed drop their writes; the log stays, no longer held).
void CutEndsAfterCommitsForTesting(int commits);
void CutRecoveriesAfterCommitsForTesting(int commits);

// The logs in the suite's folder that are still there (pending or unfinished), for verify.
[[nodiscard]] std::vector<std::filesystem::path> PendingTransactionLogs();

// The transaction part of the SQLite backend, the same on every system: ends through the log,
// an exclusive transaction's hold as the file's write lock, and the recovery of ends that a
// crash cut short. `open` opens a data file for recovery, the system's way.
class LoggedTransactions : public Backend {
 public:
  explicit LoggedTransactions(OpenForRecovery open) : open_(std::move(open)) {}

  StoreStatus CommitTransaction(
      std::vector<TxnFile>& files,
      std::vector<std::vector<std::pair<std::int64_t, Row>>>& applied) override {
    return CommitWithLog(files, applied, open_);
  }
  // The file's write lock (BEGIN IMMEDIATE on the store the end applies through), held to the
  // end: other writers wait in SQLite's busy handler, readers go on.
  StoreStatus HoldAgainstWriters(TxnFile& file) override {
    const StoreStatus st = file.store->BeginBatch();
    file.held = st == StoreStatus::kOk;
    return st;
  }
  void ReleaseWriters(TxnFile& file) override {
    if (file.held) file.store->RollbackBatch();
    file.held = false;
  }
  void FinishTransactions(std::vector<std::string>& left) override {
    left.clear();
    (void)RecoverTransactions(open_, &left);
  }

 private:
  const OpenForRecovery open_;
};

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_SQLITE_TXN_LOG_H_
