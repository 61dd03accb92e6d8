// An operator's work on whole data files, beside the operations: loads of many records as one
// transaction (through any backend: its Store's batch), and for a data root that is a folder,
// online copies, checks, salvage and replacement while nobody has a file open (the SQLite
// files themselves). None of it changes what an operation does.
#ifndef SDOC_PLATFORM_RECMAN_MAINTENANCE_H_
#define SDOC_PLATFORM_RECMAN_MAINTENANCE_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "interface/fields.h"
#include "platform/recman/backend.h"
#include "platform/recman/file_def.h"

namespace sdoc::recman {

// Whether `path` begins as one of our data files (a file of the store carrying our mark).
[[nodiscard]] bool IsDataFile(const std::filesystem::path& path);

// A copy of the data file `from` into the new file `to`, as it stood at one moment, taken
// while other processes read and write it: the copy reads one snapshot, and writers go on
// meanwhile (they never wait for more than a page's copy). `records` gets the copy's count.
// Returns a record-manager status: 0, 12 missing, 30 not ours, 18 disk full, 94, 2.
[[nodiscard]] int BackupDataFile(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::uint64_t& records);

// What a check of a data file found.
struct FileCheck {
  bool ours = false;  // our mark and a definition we can read
  FileDef def;
  std::uint64_t records = 0;          // the records the check read
  std::vector<std::string> problems;  // what is wrong and where; empty when sound
  std::uint64_t more_problems = 0;    // problems beyond those listed
};
// Checks the file at `path`: the store's own integrity check, the definition against the
// tables, every record's length and key columns against the key bytes of the record, the
// duplicate places, and the count of every index. Reads one snapshot; writers go on.
// Returns 0 when the check could run (its findings are in `out`), else a status (12, 94, 2).
[[nodiscard]] int CheckDataFile(const std::filesystem::path& path, FileCheck& out);

// A new data file `to` of the same definition, holding every record of `from` that can
// still be read (their keys derived again from the record bytes), in the order of their
// addresses. `kept` and `lost` count the records taken and those known to the file (by its
// count or an index) that could not be read.
struct Salvage {
  std::uint64_t kept = 0;
  std::uint64_t lost = 0;
  std::uint64_t unreadable_places = 0;  // stretches of addresses that could not be read
  std::uint64_t failed_sums = 0;        // records read whose bytes failed their checksum
};
[[nodiscard]] int SalvageDataFile(const std::filesystem::path& from,
                                  const std::filesystem::path& to, Salvage& out);

// Holds data files so that no handle of any process has them open, to replace them: each
// Hold takes a file's open lock exclusively (85 while anybody has it open; opens wait for
// nobody: they answer 85 until the hold ends). Put renames a finished file over a held
// name; the old file's write-ahead files go with it, to `keep_old` when given.
class Replacement {
 public:
  Replacement();
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // 0, 85 (someone has it open), 12 (no such file: nothing to hold), 94, 2.
  [[nodiscard]] int Hold(const std::filesystem::path& path);
  // Renames `staged` to `target` (held, or not existing), keeping the old file as `keep_old`
  // when that is not empty. 0 or a status.
  [[nodiscard]] int Put(const std::filesystem::path& staged, const std::filesystem::path& target,
                        const std::filesystem::path& keep_old);
  // Lets every held file go; call only after every store connection of this process on them
  // is closed.
  void Release();

 private:
  // One held file; what holds it is the system's (maintenance_posix.cc, maintenance_windows.cc).
  struct Held;
  std::vector<std::unique_ptr<Held>> held_;
};

// Many inserts into one data file as one transaction: nothing is visible to others until
// Commit, and nothing stays if it is not reached (a refusal, an error, the end of the
// process). The file is opened through the data root's backend as any handle opens it
// (others may have it open too); while the batch is open, other writers of the file wait.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // `name`: the file's path in the suite's form. 0, or the status of the open (11, 12, 30,
  // 85, 94, 2, 84 when another writer does not let go).
  [[nodiscard]] int Open(ConstBytes name);
  [[nodiscard]] const FileDef& def() const;
  // 0, 5 (a unique key already holds a value of the record; nothing of it went in), 22 (a
  // record of another length), 18, 2. The batch stays usable after a refusal.
  [[nodiscard]] int Insert(ConstBytes record);
  // After a refusal with 5: the first unique key of `record` whose value the file or the
  // batch holds already; -1 when there is none.
  [[nodiscard]] int DuplicateKey(ConstBytes record);
  [[nodiscard]] int Commit();
  void Rollback();

 private:
  void Close();
  OpenedFile file_;
  bool open_ = false;
};

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_MAINTENANCE_H_
