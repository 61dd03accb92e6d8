// Many inserts into one data file as one transaction, for loads (sdoc import, sdoc copy):
// through any backend, as its Store's batch.
#ifndef SDOC_PLATFORM_RECMAN_BATCH_H_
#define SDOC_PLATFORM_RECMAN_BATCH_H_

#include "platform/base/bytes.h"
#include "platform/recman/backend.h"
#include "platform/recman/file_def.h"

namespace sdoc::recman {

// Nothing is visible to others until Commit, and nothing stays if it is not reached (a
// refusal, an error, the end of the process). The file is opened through the data root's
// backend as any handle opens it (others may have it open too); while the batch is open,
// other writers of the file wait.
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

#endif  // SDOC_PLATFORM_RECMAN_BATCH_H_
