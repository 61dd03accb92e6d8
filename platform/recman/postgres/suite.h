// The suite's own files on a data root that is a PostgreSQL database: the audit trail and the
// error log are tables of the root's schema (session.h makes them), so every machine sees
// one trail and one log. The catalogue is a record-manager file and lives where they all do.
#ifndef SDOC_PLATFORM_RECMAN_POSTGRES_SUITE_H_
#define SDOC_PLATFORM_RECMAN_POSTGRES_SUITE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/recman/backend.h"
#include "platform/recman/suite_tables.h"

namespace sdoc::pg {

// One line into sdoc_errors: 0, or an errno-style code (ECONNREFUSED while the server is away).
[[nodiscard]] int AppendErrorLine(const std::string& root, std::string_view line);
// One record into sdoc_audit, committed before it answers 0; an errno-style code otherwise.
[[nodiscard]] int AppendAuditRecord(const std::string& root, std::span<const std::uint8_t> record);

// Whether `suite_path` (the suite's form) names a data file of the root.
[[nodiscard]] bool FileMayExist(const std::string& root, std::span<const std::uint8_t> suite_path);

// The error log's lines, oldest first; the names of the data files as first written, sorted.
// false (and `error`) when they cannot be read.
[[nodiscard]] bool ReadErrorLines(const std::string& root, std::vector<std::string>& lines,
                                  std::string& error);
[[nodiscard]] bool ListFiles(const std::string& root, std::vector<std::string>& names,
                             std::string& error);

using recman::AuditRow;
// The whole trail in the order of its sequence; false (and `error`) when it cannot be read.
[[nodiscard]] bool ReadAuditRows(const std::string& root, std::vector<AuditRow>& rows,
                                 std::string& error);
// At most `limit` records with a sequence above `after`, in the order of their sequence.
[[nodiscard]] bool ReadAuditRowsAfter(const std::string& root, std::uint64_t after,
                                      std::size_t limit, std::vector<AuditRow>& rows,
                                      std::string& error);

// The suite's tables of one root, as its backend hands them out.
class PgSuiteTables final : public recman::SuiteTables {
 public:
  explicit PgSuiteTables(const std::string& root) : root_(root) {}
  int AppendErrorLine(std::string_view line) override { return pg::AppendErrorLine(root_, line); }
  int AppendAuditRecord(std::span<const std::uint8_t> record) override {
    return pg::AppendAuditRecord(root_, record);
  }
  bool FileMayExist(std::span<const std::uint8_t> suite_path) override {
    return pg::FileMayExist(root_, suite_path);
  }
  bool ReadErrorLines(std::vector<std::string>& lines, std::string& error) override {
    return pg::ReadErrorLines(root_, lines, error);
  }
  bool ListFiles(std::vector<std::string>& names, std::string& error) override {
    return pg::ListFiles(root_, names, error);
  }
  bool ReadAuditRows(std::vector<AuditRow>& rows, std::string& error) override {
    return pg::ReadAuditRows(root_, rows, error);
  }
  bool ReadAuditRowsAfter(std::uint64_t after, std::size_t limit, std::vector<AuditRow>& rows,
                          std::string& error) override {
    return pg::ReadAuditRowsAfter(root_, after, limit, rows, error);
  }

 private:
  const std::string& root_;  // the backend's, which outlives this
};

}  // namespace sdoc::pg

#endif  // SDOC_PLATFORM_RECMAN_POSTGRES_SUITE_H_
