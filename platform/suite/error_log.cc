#include "platform/suite/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/root/path_map.h"
#include "platform/root/suite_files.h"
#include "platform/recman/backend.h"
#include "platform/recman/suite_tables.h"

namespace sdoc::platform {

int AppendErrorLine(std::string_view line) {
  if (recman::SuiteTables* tables = recman::SuiteTablesOfRoot()) {
    return tables->AppendErrorLine(line);
  }
  const int fd = OpenSuiteFile(kErrorLogName, O_WRONLY | O_APPEND | O_CREAT);
  if (fd == -ELOOP) {
    // Where the log should be there is a link: it is not followed, and the report goes to
    // the process's standard error instead of being lost.
    std::fprintf(stderr,
                 "Documentacion-Qorn: %s is a symbolic link and is not followed; the report "
                 "was: %.*s\n",
                 ErrorLogPath().c_str(), static_cast<int>(line.size()), line.data());
  }
  if (fd == -ENOENT && !DataRootExists()) {
    // The data root does not exist, and is not made for a log (DataRootExists): the report
    // goes to the process's standard error, one line, under the module's name (the program
    // is the caller's), with what makes the root.
    const std::string root(DataRoot().c_str());
    std::fprintf(stderr,
                 "Documentacion-Qorn: %.*s (not in the error log: the data root %s does not "
                 "exist; make it with: sdoc init --root %s)\n",
                 static_cast<int>(line.size()), line.data(), root.c_str(), root.c_str());
  }
  if (fd < 0) return -fd;
  std::string text(line);
  text.push_back('\n');
  int result = 0;
  const ssize_t n = ::write(fd, text.data(), text.size());
  if (n < 0) {
    result = errno != 0 ? errno : EIO;
  } else if (static_cast<std::size_t>(n) != text.size()) {
    result = ENOSPC;
  }
  ::close(fd);
  return result;
}

}  // namespace sdoc::platform
