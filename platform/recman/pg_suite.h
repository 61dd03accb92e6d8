// The suite's own files on a data root that is a PostgreSQL database: the audit trail and the
// error log are tables of the root's schema (pg_session.h makes them), so every machine sees
// one trail and one log. The catalogue is a record-manager file and lives where they all do.
#ifndef SDOC_PLATFORM_RECMAN_PG_SUITE_H_
#define SDOC_PLATFORM_RECMAN_PG_SUITE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sdoc::pg {

// SDOC_ROOT when it names a server, else nullopt (a folder root).
[[nodiscard]] std::optional<std::string> ServerRootNow();

// One line into sdoc_errors: 0, or an errno-style code (ECONNREFUSED while the server is away).
[[nodiscard]] int AppendErrorLine(const std::string& root, std::string_view line);
// One record into sdoc_audit, committed before it answers 0; an errno-style code otherwise.
[[nodiscard]] int AppendAuditRecord(const std::string& root, std::span<const std::uint8_t> record);

// Whether `suite_path` (the suite's form) names a data file of the root.
[[nodiscard]] bool FileExists(const std::string& root, std::span<const std::uint8_t> suite_path);

// The error log's lines, oldest first; the names of the data files as first written, sorted.
// false (and `error`) when they cannot be read.
[[nodiscard]] bool ReadErrorLines(const std::string& root, std::vector<std::string>& lines,
                                  std::string& error);
[[nodiscard]] bool ListFiles(const std::string& root, std::vector<std::string>& names,
                             std::string& error);

struct AuditRow {
  std::uint64_t sequence = 0;
  std::vector<std::uint8_t> record;
};
// The whole trail in the order of its sequence; false (and `error`) when it cannot be read.
[[nodiscard]] bool ReadAuditRows(const std::string& root, std::vector<AuditRow>& rows,
                                 std::string& error);

}  // namespace sdoc::pg

#endif  // SDOC_PLATFORM_RECMAN_PG_SUITE_H_
