// The tool's view of the suite's files below the data root: the catalogue, the audit trail,
// the error log and the record manager's status words. One place that knows how the built-in
// suite routines keep them.
#ifndef SDOC_TOOLS_SDOC_SUITE_BRIDGE_H_
#define SDOC_TOOLS_SDOC_SUITE_BRIDGE_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sdoc::tool {

[[nodiscard]] std::string_view StatusMeaningText(int status);

struct CatalogRow {
  std::string name;   // up to 8 characters, the entry's key ("SDOCA04")
  std::string path1;  // up to 44 characters
  std::string path2;
  int record_length = 0;
  int page_size = 0;
};
// Record-manager statuses; 0 on success. A missing catalogue lists as empty.
[[nodiscard]] int CatalogList(std::vector<CatalogRow>& rows);
// 0 found, 4 no such entry (also when there is no catalogue yet), else a status.
[[nodiscard]] int CatalogFind(std::string_view name, CatalogRow& row);
[[nodiscard]] int CatalogSet(const CatalogRow& row);
[[nodiscard]] int CatalogRemove(std::string_view name);
// Where the catalogue file lies, for messages.
[[nodiscard]] std::filesystem::path CatalogFile();

struct AuditEntry {
  std::uint64_t sequence = 0;
  std::array<std::uint8_t, 325> record{};
};
struct AuditRead {
  bool ok = false;  // false: the trail could not be read (error says why)
  std::string error;
  std::string skipped;  // what was passed over (torn tail, damaged frames), for a note
  std::vector<AuditEntry> entries;
};
[[nodiscard]] AuditRead ReadAuditTrail();
[[nodiscard]] std::filesystem::path AuditFile();
[[nodiscard]] std::filesystem::path ErrorLogFile();
// The error log's lines, oldest first (the file, or the table of a server root).
[[nodiscard]] bool ReadErrorLog(std::vector<std::string>& lines, std::string& error);
// Whether the data root names a database server rather than a folder.
[[nodiscard]] bool OnServerRoot();
// Whether `root` names a database server; the string as it may be shown (password masked).
[[nodiscard]] bool ServerRootNamed(const std::string& root);
[[nodiscard]] std::string ShownServerRoot(const std::string& root);
// The data files of a server root, as first named.
[[nodiscard]] bool ListServerFiles(std::vector<std::string>& names, std::string& error);

}  // namespace sdoc::tool

#endif  // SDOC_TOOLS_SDOC_SUITE_BRIDGE_H_
