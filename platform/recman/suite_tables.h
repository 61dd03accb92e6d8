// The seam between the suite's routines and a backend that keeps the suite's shared files
// itself (Backend::Suite): the suite reads and writes through it, the backend implements it.
#ifndef SDOC_PLATFORM_RECMAN_SUITE_TABLES_H_
#define SDOC_PLATFORM_RECMAN_SUITE_TABLES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sdoc::recman {

// One record of the audit trail as a backend that keeps the trail itself stores it.
struct AuditRow {
  std::uint64_t sequence = 0;
  std::vector<std::uint8_t> record;
};

// The suite's own shared files, on a root whose backend keeps them itself so that every
// machine sees one audit trail and one error log (a server: tables of the root's schema). A
// folder root has none: the suite keeps them as files below the root. Answers are errno-style
// codes (0, ECONNREFUSED while the server is away) or false with `error` for the readers.
class SuiteTables {
 public:
  virtual ~SuiteTables() = default;
  // One line into the error log.
  [[nodiscard]] virtual int AppendErrorLine(std::string_view line) = 0;
  // One record into the audit trail, stored before it answers 0.
  [[nodiscard]] virtual int AppendAuditRecord(std::span<const std::uint8_t> record) = 0;
  // Whether `suite_path` (the suite's form) may name a data file of the root: false only when
  // the root says that it does not. A server that cannot be reached (or a question that
  // fails) answers true: "missing" sends the caller to create the file, and the open that
  // follows then answers the true status (95) instead.
  [[nodiscard]] virtual bool FileMayExist(std::span<const std::uint8_t> suite_path) = 0;
  // The error log's lines, oldest first.
  [[nodiscard]] virtual bool ReadErrorLines(std::vector<std::string>& lines,
                                            std::string& error) = 0;
  // The names of the data files as first written, sorted.
  [[nodiscard]] virtual bool ListFiles(std::vector<std::string>& names, std::string& error) = 0;
  // The whole trail in the order of its sequence.
  [[nodiscard]] virtual bool ReadAuditRows(std::vector<AuditRow>& rows, std::string& error) = 0;
  // At most `limit` records of the trail whose sequence is above `after`, in the order of
  // their sequence: the trail a page at a time, never whole.
  [[nodiscard]] virtual bool ReadAuditRowsAfter(std::uint64_t after, std::size_t limit,
                                                std::vector<AuditRow>& rows,
                                                std::string& error) = 0;
};

// The suite's tables of the data root as it stands now; nullptr on a folder root.
[[nodiscard]] SuiteTables* SuiteTablesOfRoot();

}  // namespace sdoc::recman

#endif  // SDOC_PLATFORM_RECMAN_SUITE_TABLES_H_
