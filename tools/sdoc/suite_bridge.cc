#include "suite_bridge.h"

#include <algorithm>
#include <fstream>

#include "platform/recman/backend.h"
#include "platform/recman/suite_tables.h"
#include "platform/recman/status.h"
#include "platform/suite/audit_trail.h"
#include "platform/suite/catalog.h"
#include "platform/root/suite_files.h"

namespace sdoc::tool {

namespace {
CatalogRow RowOf(const platform::CatalogEntry& entry) {
  const platform::CatalogFields f = platform::ReadCatalogFields(entry);
  return {f.name, f.path1, f.path2, f.record_length, f.page_size};
}
}  // namespace

std::string_view StatusMeaningText(int status) { return recman::status::NameOf(status); }

int CatalogList(std::vector<CatalogRow>& rows) {
  std::vector<platform::CatalogEntry> entries;
  const int st = platform::ListCatalog(entries);
  rows.clear();
  for (const auto& e : entries) rows.push_back(RowOf(e));
  return st;
}

int CatalogFind(std::string_view name, CatalogRow& row) {
  platform::CatalogEntry entry = platform::BuildCatalogEntry(name, "", "", 0, 0);
  const int st = platform::FindCatalogEntry(entry);
  if (st == 0) row = RowOf(entry);
  return st;
}

int CatalogSet(const CatalogRow& row) {
  return platform::SetCatalogEntry(platform::BuildCatalogEntry(row.name, row.path1, row.path2,
                                                               row.record_length, row.page_size));
}

int CatalogRemove(std::string_view name) { return platform::RemoveCatalogEntry(name); }

// On a server root the suite's files are tables and a catalogue file of the database: they
// are named so, never by a path made of the connection string (which may hold a password).
bool OnServerRoot() { return !recman::ServerRootNow().empty(); }

bool ServerRootNamed(const std::string& root) { return recman::RootIsServer(root); }

std::string ShownServerRoot(const std::string& root) { return recman::ShownRoot(root); }

std::filesystem::path CatalogFile() {
  if (OnServerRoot()) return std::string(platform::kCatalogSuitePath) + " (on the server)";
  return platform::CatalogPath();
}

AuditRead ReadAuditTrail() {
  const platform::AuditTrailRead read = platform::ReadAuditTrail();
  AuditRead out;
  out.ok = read.ok;
  out.error = read.error;
  if (read.damaged_frames != 0) {
    out.skipped = std::to_string(read.damaged_frames) + " damaged record" +
                  (read.damaged_frames == 1 ? "" : "s");
  }
  if (read.torn_tail_bytes != 0) {
    if (!out.skipped.empty()) out.skipped += " and ";
    out.skipped += "an unfinished last record (" + std::to_string(read.torn_tail_bytes) +
                   " bytes, a write cut short)";
  }
  for (const auto& e : read.entries) {
    AuditEntry entry;
    entry.sequence = e.sequence;
    std::copy(e.record.begin(), e.record.end(), entry.record.begin());
    out.entries.push_back(entry);
  }
  return out;
}

std::filesystem::path AuditFile() {
  if (OnServerRoot()) return "the table sdoc_audit";
  return platform::AuditTrailPath();
}
std::filesystem::path ErrorLogFile() {
  if (OnServerRoot()) return "the table sdoc_errors";
  return platform::ErrorLogPath();
}

bool ReadErrorLog(std::vector<std::string>& lines, std::string& error) {
  if (recman::SuiteTables* tables = recman::SuiteTablesOfRoot()) {
    return tables->ReadErrorLines(lines, error);
  }
  std::ifstream in(platform::ErrorLogPath());
  if (!in) {
    error = "no such file";
    return false;
  }
  lines.clear();
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return true;
}

bool ListServerFiles(std::vector<std::string>& names, std::string& error) {
  if (recman::SuiteTables* tables = recman::SuiteTablesOfRoot()) {
    return tables->ListFiles(names, error);
  }
  (void)names;
  error = "not a server root";
  return false;
}

}  // namespace sdoc::tool
