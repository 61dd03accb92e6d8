// The backends' answers (StoreStatus, FileStatus) as the record manager's statuses.
#include "platform/recman/ops.h"

namespace sdoc::recman::ops {

// A store has a single kNotFound for every miss, so the caller passes the status that fits its
// operation: 4 for a key search, say, 9 for a walk past the last record, or 43 for a get direct.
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
    // Status 2 here, while WholeFileStatus in store.h turns the same answer into 30 for work on a
    // whole file.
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
  // Every StoreStatus has its case above, so only a value outside the enum gets here.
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
    // A busy file answers 84, kept apart from the 85 of kInUse.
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

}  // namespace sdoc::recman::ops
