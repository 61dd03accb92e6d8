// The SQLite store: one data file is one SQLite database (store.cc says how).
// Only the SQLite backend (backend.cc, maintenance.cc) uses these.
#ifndef SDOC_PLATFORM_RECMAN_SQLITE_STORE_H_
#define SDOC_PLATFORM_RECMAN_SQLITE_STORE_H_

#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/bytes.h"
#include "platform/recman/file_def.h"
#include "platform/recman/store.h"

namespace sdoc::recman {

// SQLite's process-wide settings for this use, made before this process's first SQLite
// connection of ours: memory statistics off (SQLITE_CONFIG_MEMSTATUS 0: every allocation of
// SQLite's would otherwise take a mutex and count). Only while SQLite is not yet initialised
// in the process: a host that initialised it itself (opened a database of its own first)
// keeps every setting it made, and SQLite refuses the change. Safe to call often.
void ConfigureSqlite();

// Builds a new, empty data file at `path` (which must not exist).
[[nodiscard]] StoreStatus CreateSqliteFile(const std::filesystem::path& path, const FileDef& def);
// How much of the file's beginning OpenSqliteStore looks at before SQLite opens it.
inline constexpr std::size_t kSqliteHeaderBytes = 100;
// The mark of our files: SQLite's application id ("SDRM" at byte 68 of the file).
inline constexpr std::int32_t kApplicationId = 0x5344524D;
// Whether `head`, a file's first bytes, is a SQLite database that carries our mark.
[[nodiscard]] bool HasOurHeader(ConstBytes head);
// The name of `path` as SQLite takes it: UTF-8 on every system (on Windows it turns them into
// UTF-16).
[[nodiscard]] std::string SqliteName(const std::filesystem::path& path);

// Opens an existing data file; kDamaged when it is not one of ours. `header` is the file's
// first kSqliteHeaderBytes, read by the caller through the descriptor or handle it keeps
// open on the file (on POSIX, opening and closing another one would drop the locks that
// SQLite holds on the file for other handles of the process). `take_duty` tries to take the
// file's checkpoint duty (sqlite/upkeep.h) without waiting; empty where the backend has none:
// then writers checkpoint as they commit.
[[nodiscard]] StoreStatus OpenSqliteStore(const std::filesystem::path& path, ConstBytes header,
                                          bool read_only, Durability durability,
                                          std::function<bool()> take_duty,
                                          std::unique_ptr<Store>& out);

// Ends the read that a store of OpenSqliteStore holds between calls: before its handle waits
// for a lock, which may take long, during which the held read would keep the WAL from being
// checkpointed past it.
void EndHeldRead(Store& store);

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_SQLITE_STORE_H_
