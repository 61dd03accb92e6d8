// The names that a path in the suite's Windows form gives, one per folder and the file's last:
// the part of the mapping that every system shares (path_map.cc, path_map_windows.cc).
#ifndef SDOC_PLATFORM_SUITE_PATH_NAMES_H_
#define SDOC_PLATFORM_SUITE_PATH_NAMES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bytes.h"

namespace sdoc::platform {

// Splits `suite_path` (trailing spaces dropped) into the names to look for below the root,
// an optional drive letter first; nullopt when the text cannot name a file there: blank, ".",
// "..", an empty name, a control byte, '/', a ':' other than the drive's.
[[nodiscard]] std::optional<std::vector<std::string>> SplitNames(ConstBytes suite_path);

// ASCII letters compared without their case (as the suite's names are).
[[nodiscard]] bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace sdoc::platform

#endif  // SDOC_PLATFORM_SUITE_PATH_NAMES_H_
