#include "platform/suite/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "platform/suite/suite_files.h"
#ifdef SDOC_WITH_POSTGRESQL
#include "platform/recman/pg_suite.h"
#endif

namespace sdoc::platform {

std::string LogTimestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_nsec / 10000000));
  return text;
}

std::string LogText(ConstBytes field) {
  std::size_t end = field.size();
  while (end > 0 && field[end - 1] == ' ') --end;
  std::string out;
  out.reserve(end);
  for (std::size_t i = 0; i < end; ++i) {
    const std::uint8_t c = field[i];
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

int AppendErrorLine(std::string_view line) {
#ifdef SDOC_WITH_POSTGRESQL
  if (const auto server = pg::ServerRootNow()) return pg::AppendErrorLine(*server, line);
#endif
  const int fd = OpenSuiteFile(kErrorLogName, O_WRONLY | O_APPEND | O_CREAT);
  if (fd == -ELOOP) {
    // Where the log should be there is a link: it is not followed, and the report goes to
    // the process's standard error instead of being lost.
    std::fprintf(stderr, "sdoc: %s is a symbolic link and is not followed; the report was: %.*s\n",
                 ErrorLogPath().c_str(), static_cast<int>(line.size()), line.data());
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
