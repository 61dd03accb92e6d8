// The error log of the built-in suite routines: one line per report, appended with a single
// write at the file's end (AppendOnce) so that lines of many processes never interleave.
#ifndef SDOC_PLATFORM_SUITE_ERROR_LOG_H_
#define SDOC_PLATFORM_SUITE_ERROR_LOG_H_

#include <string>
#include <string_view>

#include "interface/fields.h"

namespace sdoc::platform {

// Local time of now, "YYYY-MM-DD HH:MM:SS.CC".
[[nodiscard]] std::string LogTimestamp();
// A field as log text: trailing spaces dropped, bytes outside printable ASCII shown as "\xNN"
// (a caller's bytes can never start a line of their own). A backslash stays as it is: the
// suite's paths are full of them.
[[nodiscard]] std::string LogText(ConstBytes field);
// Appends `line` (a newline is added) to ErrorLogPath(), creating the folders. 0, or errno.
[[nodiscard]] int AppendErrorLine(std::string_view line);

}  // namespace sdoc::platform

#endif  // SDOC_PLATFORM_SUITE_ERROR_LOG_H_
