/*
 * Runs the SQL that appends to and reads back the error log, audit trail and file list in a
 * PostgreSQL root's schema. Calls take the root's Session, connect, and run a statement only if
 * that gave kOk. Appends turn the outcome into an errno-style number through Code(); the list
 * reads share two helpers that return false with a message. Values travel as numbered parameters,
 * while schema, table and column names are joined into the statement text.
 */
#include "platform/recman/postgres/suite.h"

#include <cerrno>
#include <cstdlib>

#include "platform/recman/postgres/session.h"
#include "platform/root/path_map.h"

namespace sdoc::pg {
namespace {

int Code(Outcome o) {
  switch (o) {
    case Outcome::kOk:
      return 0;
    case Outcome::kUnavailable:
    case Outcome::kPooled:
      return ECONNREFUSED;
    case Outcome::kFull:
      return ENOSPC;
    // An outcome without a case of its own, including one added to the enum later, ends up as EIO.
    default:
      return EIO;
  }
}

}  // namespace

int AppendErrorLine(const std::string& root, std::string_view line) {
  Session& s = Session::Of(root);
  if (const Outcome o = s.Connect(); o != Outcome::kOk) return Code(o);
  return Code(
      s.Run("INSERT INTO " + s.schema() + ".sdoc_errors(line) VALUES($1)", {Param::Text(line)}));
}

int AppendAuditRecord(const std::string& root, std::span<const std::uint8_t> record) {
  Session& s = Session::Of(root);
  if (const Outcome o = s.Connect(); o != Outcome::kOk) return Code(o);
  // Must succeed before the INSERT: on failure its code is returned and the record is not added.
  if (const Outcome o = s.FollowSync(); o != Outcome::kOk) return Code(o);
  return Code(s.Run("INSERT INTO " + s.schema() + ".sdoc_audit(record) VALUES($1)",
                    {Param::Bytes(ConstBytes(record.data(), record.size()))}));
}

bool FileMayExist(const std::string& root, std::span<const std::uint8_t> suite_path) {
  const auto name = platform::NameInRoot(ConstBytes(suite_path.data(), suite_path.size()));
  if (!name) return false;  // a name the root cannot hold: known missing
  Session& s = Session::Of(root);
  if (s.Connect() != Outcome::kOk) return true;  // cannot tell: let the open tell
  Result r;
  if (s.Run("SELECT 1 FROM " + s.schema() + ".sdoc_files WHERE name = $1",
            {Param::Text(name->key)}, &r) != Outcome::kOk) {
    // A failed query counts as "may exist" too; false is kept for a name the root cannot hold or a
    // lookup that ran and did not find it.
    return true;
  }
  return r.rows() == 1;
}

namespace {

// One text column of one of the root's own tables, in `order`.
bool ReadTexts(const std::string& root, const std::string& what, const char* column,
               const char* table, const char* order, std::vector<std::string>& out,
               std::string& error) {
  // `column`, `table` and `order` go into the statement unescaped, so callers must pass fixed
  // names, never input.
  Session& s = Session::Of(root);
  Result r;
  Outcome o = s.Connect();
  if (o == Outcome::kOk) {
    o = s.Run(std::string("SELECT ") + column + " FROM " + s.schema() + "." + table + " ORDER BY " +
                  order,
              {}, &r);
  }
  // `o` holds the connect's outcome if that failed, else the query's, so one branch reports both.
  if (o != Outcome::kOk) {
    error = what + " on " + MaskedRoot(root) +
            (o == Outcome::kUnavailable ? " cannot be reached" : " cannot be read");
    return false;
  }
  // Cleared only after success: a failed read leaves the caller's vector as it was.
  out.clear();
  for (int i = 0; i < r.rows(); ++i) {
    const ConstBytes b = r.Bytes(i, 0);
    // Built from pointer and length, so the text needs no terminator.
    out.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return true;
}

}  // namespace

bool ReadErrorLines(const std::string& root, std::vector<std::string>& lines, std::string& error) {
  return ReadTexts(root, "the error log", "line", "sdoc_errors", "seq", lines, error);
}

// Returns and sorts by `shown`, whereas FileMayExist matches on `name`.
bool ListFiles(const std::string& root, std::vector<std::string>& names, std::string& error) {
  return ReadTexts(root, "the list of files", "shown", "sdoc_files", "shown", names, error);
}

namespace {

// The trail's rows that `where_limit` selects ("" for all), with its parameters.
bool SelectAuditRows(const std::string& root, const std::string& where_limit,
                     const std::vector<Param>& params, std::vector<AuditRow>& rows,
                     std::string& error) {
  Session& s = Session::Of(root);
  Result r;
  Outcome o = s.Connect();
  if (o == Outcome::kOk) {
    // The loop below reads by position: column 0 is seq, column 1 is record.
    o = s.Run("SELECT seq, record FROM " + s.schema() + ".sdoc_audit " + where_limit, params, &r);
  }
  if (o != Outcome::kOk) {
    error = "the audit trail on " + MaskedRoot(root) +
            (o == Outcome::kUnavailable ? " cannot be reached" : " cannot be read");
    return false;
  }
  rows.clear();
  rows.reserve(static_cast<std::size_t>(r.rows()));
  for (int i = 0; i < r.rows(); ++i) {
    const ConstBytes b = r.Bytes(i, 1);
    rows.push_back({static_cast<std::uint64_t>(r.Int(i, 0)), {b.begin(), b.end()}});
  }
  return true;
}

}  // namespace

bool ReadAuditRows(const std::string& root, std::vector<AuditRow>& rows, std::string& error) {
  return SelectAuditRows(root, "ORDER BY seq", {}, rows, error);
}

// Sorting comes before the limit, so the lowest sequences are taken: with `after` 40, `limit` 2
// and rows 40, 41, 43, 44, it gives 41 and 43. Passing 43 next continues at 44, and gaps do no
// harm.
bool ReadAuditRowsAfter(const std::string& root, std::uint64_t after, std::size_t limit,
                        std::vector<AuditRow>& rows, std::string& error) {
  return SelectAuditRows(root, "WHERE seq > $1 ORDER BY seq LIMIT $2",
                         {Param::Int(static_cast<std::int64_t>(after)),
                          Param::Int(static_cast<std::int64_t>(limit))},
                         rows, error);
}

}  // namespace sdoc::pg
