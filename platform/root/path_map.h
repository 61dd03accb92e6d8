// The one mapping of a path in the suite's Windows form onto the host, below the data root.
// Used by the record manager (file names) and by the presence probe.
#ifndef SDOC_PLATFORM_SUITE_PATH_MAP_H_
#define SDOC_PLATFORM_SUITE_PATH_MAP_H_

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/bytes.h"

namespace sdoc::platform {

// SDOC_ROOT from the environment, else the current directory; read at every call.
[[nodiscard]] std::filesystem::path DataRoot();

// Whether DataRoot() is a folder that exists. The library never makes a data root: a root
// that does not exist is refused (the record manager answers 35 to an open or a create in
// it) and nothing is made there, since it is far more often a mistyped root than a new one.
// Folders below an existing root are made as files need them.
[[nodiscard]] bool DataRootExists();

enum class PathUse {
  kLookup,  // the file is to be found: nothing is created
  kCreate,  // missing folders below the root are created, as written, and synced
};

// Maps `suite_path` (a space-padded field, typically 44 bytes: "\QORN\SISTEMAS\SDOCA01.DAT",
// optionally with a drive letter "C:\...") to a host path below DataRoot(). `\` separates
// names, each name is matched case-insensitively against what exists (new names are used as
// written), trailing spaces are dropped. nullopt when the path cannot name a file inside the
// root: blank, ".", "..", an empty name, a control byte, '/', a ':' other than the drive's,
// or anything that resolves outside the root (symbolic links included). The suite's own folder
// (`_sdoc`, suite_files.h) is reached only by its own name, as a real folder: a link that leads
// into it, a `_sdoc` that is a link, or a link inside it maps to nothing.
[[nodiscard]] std::optional<std::filesystem::path> MapPath(ConstBytes suite_path, PathUse use);

// Whether `suite_path` (the suite's form, as MapPath takes it) names the suite's own folder or
// anything in it: its first name is `_sdoc` in any case ("\_SDOC\audit.log", "_sdoc").
[[nodiscard]] bool NamesSuiteFolder(ConstBytes suite_path);

// For a data root that is not a folder (a database): the names of `suite_path` joined by '\'
// as written (`shown`) and with ASCII letters upper-cased (`key`, the same for every spelling
// that MapPath takes for one file). nullopt for what MapPath refuses by its text alone.
struct SuiteName {
  std::string key;
  std::string shown;
};
[[nodiscard]] std::optional<SuiteName> NameInRoot(ConstBytes suite_path);

}  // namespace sdoc::platform

#endif  // SDOC_PLATFORM_SUITE_PATH_MAP_H_
