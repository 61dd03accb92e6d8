// What the first writer after a crash wrote down of the numbers the crash took
// (`_sdoc/audit.cuts`): the same file on every system.
#include <fstream>
#include <sstream>
#include <string>

#include "platform/root/suite_files.h"
#include "platform/suite/audit_trail.h"

namespace sdoc::platform {

std::vector<AuditCut> ReadAuditCuts(const std::filesystem::path& trail) {
  std::vector<AuditCut> out;
  std::ifstream in(trail.parent_path() / std::string(kAuditCutsName), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  for (std::size_t end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
    // A line cut short (a crash while it was appended) has no end and is passed over.
    std::istringstream line(bytes.substr(at, end - at));
    AuditCut c;
    if (line >> c.first >> c.last && c.first < c.last) out.push_back(c);
  }
  return out;
}

}  // namespace sdoc::platform
