// The SQLite store: one data file is one SQLite database (sqlite_store.cc says how).
// Only the SQLite backend (sqlite_backend.cc) uses these.
#ifndef SDOC_PLATFORM_RECMAN_SQLITE_STORE_H_
#define SDOC_PLATFORM_RECMAN_SQLITE_STORE_H_

#include <filesystem>
#include <memory>

#include "platform/recman/file_def.h"
#include "platform/recman/store.h"

namespace sdoc::recman {

// Builds a new, empty data file at `path` (which must not exist).
[[nodiscard]] StoreStatus CreateSqliteFile(const std::filesystem::path& path, const FileDef& def);
// Opens an existing data file; kDamaged when it is not one of ours. `fd` is a descriptor of
// the same file that the caller keeps open (its header is read through it).
[[nodiscard]] StoreStatus OpenSqliteStore(const std::filesystem::path& path, int fd, bool read_only,
                                          Durability durability, std::unique_ptr<Store>& out);

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_SQLITE_STORE_H_
