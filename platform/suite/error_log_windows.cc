// The error log's appends on Windows (error_log.cc is POSIX's): one write at the file's end.
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/suite/error_log.h"
#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"
#include "platform/suite/suite_io.h"

namespace sdoc::platform {

int AppendErrorLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  const int result = AppendOnce(ErrorLogPath(), text);
  if (result == ELOOP) {
    // Where the log should be there is a link: it is not followed, and the report goes to
    // the process's standard error instead of being lost.
    std::fprintf(stderr,
                 "Documentacion-Qorn: %s is a link and is not followed; the report was: %.*s\n",
                 ErrorLogPath().string().c_str(), static_cast<int>(line.size()), line.data());
  }
  if (result == ENOENT && !DataRootExists()) {
    // The data root does not exist, and is not made for a log (DataRootExists): the report
    // goes to the process's standard error, one line, under the module's name (the program
    // is the caller's), with what makes the root.
    const std::string root = DataRoot().string();
    std::fprintf(stderr,
                 "Documentacion-Qorn: %.*s (not in the error log: the data root %s does not "
                 "exist; make it with: sdoc init --root %s)\n",
                 static_cast<int>(line.size()), line.data(), root.c_str(), root.c_str());
  }
  return result;
}

}  // namespace sdoc::platform
