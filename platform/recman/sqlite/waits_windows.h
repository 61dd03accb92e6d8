// Who waits for whom among the processes of one data root on Windows, so that a wait for a
// record lock that would close a cycle of waiters answers kDeadlock, as the kernel's check of
// POSIX locks makes it answer on Linux. LockFileEx keeps no graph of waiters: without this a
// cycle waits for ever.
//
// One table per data root, the file _sdoc\waits, mapped by every process that locks records
// there: which process holds each record lock (a key: the data file's identity and the
// record's address), and which key each waiting thread waits for. A thread about to wait
// follows the chain holder -> what that process waits for -> its holder ..., and the wait
// closes a cycle when the chain comes back to its own process. As on Linux the graph is one of
// processes: a record that another handle of the waiter's own process holds is no edge.
//
// The check and the entry of the wait are one step under the table's latch (a lock byte of
// the file, which Windows lets go with its process however it ends), so of two waits that
// close a cycle the later one always sees the earlier. A holder takes its entry out before it
// lets the lock go, so a chain never runs through a lock that is free. Entries of a process
// that ended without taking them out (killed) are passed over: a wait whose process is gone
// is no edge, and a record lock it held is either free or taken again, its entry rewritten.
#ifndef SDOC_PLATFORM_RECMAN_SQLITE_WAITS_WINDOWS_H_
#define SDOC_PLATFORM_RECMAN_SQLITE_WAITS_WINDOWS_H_

#include <windows.h>

#include <cstdint>
#include <memory>

namespace sdoc::recman::windows_files {

class WaitTable {
 public:
  // The table of the data root in force now, shared by the handles of this process on that
  // root (mapped while one of them lives: a file that stays mapped cannot be removed);
  // nullptr when it cannot be made: waits then go on without the check.
  [[nodiscard]] static std::shared_ptr<WaitTable> ForDataRoot();

  // The key of the record at `addr` of the file whose FileKey is `file_key`; FileKey names
  // the file that `file` has open (its volume and index).
  [[nodiscard]] static std::uint64_t FileKey(HANDLE file);
  [[nodiscard]] static std::uint64_t KeyOf(std::uint64_t file_key, std::int64_t addr);

  // This process holds `key` now / no longer (call before the lock is let go).
  void Held(std::uint64_t key);
  void Released(std::uint64_t key);

  // Before this thread waits for `key`: false when the wait would close a cycle of waiters
  // (nothing is entered). After true, EndWait must follow once the wait is over.
  [[nodiscard]] bool BeginWait(std::uint64_t key);
  // The wait is over; `got`: the lock is this process's now.
  void EndWait(std::uint64_t key, bool got);

  WaitTable(HANDLE file, std::uint8_t* view) : file_(file), view_(view) {}
  ~WaitTable();
  WaitTable(const WaitTable&) = delete;
  WaitTable& operator=(const WaitTable&) = delete;

 private:
  class Latch;
  std::uint32_t HolderOf(std::uint64_t key) const;
  void SetHolder(std::uint64_t key, std::uint32_t pid);
  void RemoveHolder(std::uint64_t key);
  bool ClosesCycle(std::uint64_t key, std::uint32_t self) const;

  HANDLE file_;
  std::uint8_t* view_;
};

}  // namespace sdoc::recman::windows_files

#endif  // SDOC_PLATFORM_RECMAN_SQLITE_WAITS_WINDOWS_H_
