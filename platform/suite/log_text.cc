// The error log's time stamps and texts (error_log.h), the same on every system; the appends
// themselves are error_log.cc's (POSIX) and error_log_windows.cc's.
#include <cstdio>
#include <string>

#include "platform/host/host.h"
#include "platform/suite/error_log.h"

namespace sdoc::platform {

std::string LogTimestamp() {
  const LocalTime now = NowLocal();
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%02d", now.year, now.month,
                now.day, now.hour, now.minute, now.second, now.hundredths);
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

}  // namespace sdoc::platform
