// Where the built-in suite routines keep their files, below the data root.
#ifndef SDOC_PLATFORM_SUITE_SUITE_FILES_H_
#define SDOC_PLATFORM_SUITE_SUITE_FILES_H_

#include <filesystem>
#include <string_view>

#include "platform/base/bytes.h"

namespace sdoc::platform {

// The folder below the data root that holds the suite's own files.
inline constexpr std::string_view kSuiteFolder = "_sdoc";
inline constexpr std::string_view kErrorLogName = "errors.log";
inline constexpr std::string_view kAuditTrailName = "audit.log";
inline constexpr std::string_view kAuditCounterName = "audit.seq";
// Sequence numbers that a crash may have taken, as the first writer after it found them.
inline constexpr std::string_view kAuditCutsName = "audit.cuts";
// The catalogue is a record-manager file; this is its name in the suite's path form, mapped
// like every other data file (so it lands in DataRoot()/_sdoc/catalog.dat).
inline constexpr std::string_view kCatalogSuitePath = "\\_sdoc\\catalog.dat";
// Whether the space-padded field `suite_path` is kCatalogSuitePath, as written there.
[[nodiscard]] bool IsCatalogSuitePath(ConstBytes suite_path);

// Host paths below DataRoot(), read afresh at every call (SDOC_ROOT may change).
[[nodiscard]] std::filesystem::path SuiteFolder();
[[nodiscard]] std::filesystem::path ErrorLogPath();
[[nodiscard]] std::filesystem::path AuditTrailPath();
[[nodiscard]] std::filesystem::path CatalogPath();

// Opens the suite file `name` ("errors.log", ...) in the suite's folder with open(2) `flags`
// and `mode`, following no symbolic link below the data root: `_sdoc` must be a real folder of
// the root and the file no link, else the answer is ELOOP and nothing outside is touched (a
// link there would carry the suite's appends and counter into a file anywhere). With O_CREAT
// the folder is made when missing (and synced), in a root that exists: a missing root is
// ENOENT (path_map.h's DataRootExists). Returns the descriptor, or -errno.
[[nodiscard]] int OpenSuiteFile(std::string_view name, int flags, unsigned mode = 0644);
// The suite's folder (`sub` empty) or its subfolder `sub`, opened as a directory the same way
// (no link anywhere below the root; made when missing with `create`): the descriptor, or -errno.
[[nodiscard]] int OpenSuiteFolder(std::string_view sub, bool create);
// The same two below the data root `root` instead of DataRoot(): for a writer whose files
// belong to the root it opened them under, whatever SDOC_ROOT or the current directory says
// by the time it writes. `make_root` makes `root` too when it is missing: for the audit
// writer's records of a root that was removed while they waited, which were answered.
[[nodiscard]] int OpenSuiteFileIn(const std::filesystem::path& root, std::string_view name,
                                  int flags, unsigned mode = 0644, bool make_root = false);
[[nodiscard]] int OpenSuiteFolderIn(const std::filesystem::path& root, std::string_view sub,
                                    bool create, bool make_root = false);

}  // namespace sdoc::platform

#endif  // SDOC_PLATFORM_SUITE_SUITE_FILES_H_
