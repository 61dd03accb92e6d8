// The suite's own files on a data root that names a PostgreSQL database: the trail and the
// error log are tables every process appends to, the probe asks the server, and a root is
// only ever shown with its password masked.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "interface/file_request.h"
#include "platform/recman/backend.h"
#include "platform/recman/suite_tables.h"
#include "platform/recman/test_support.h"
#include "platform/suite/audit_trail.h"
#include "platform/suite/error_log.h"
#include "platform/suite/routines.h"

namespace sdoc::platform {
namespace {

using recman::testing::DropSchema;
using recman::testing::ServerConnection;

class ServerRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string skip;
    if (!recman::testing::ServerAsked()) GTEST_SKIP() << "runs on the test server only";
    conninfo_ = ServerConnection(skip);
    if (conninfo_.empty()) GTEST_SKIP() << skip;
    static int counter = 0;
    schema_ = "suite" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    DropSchema(conninfo_, schema_);
    root_ = conninfo_ + " options='-csearch_path=" + schema_ + "'";
    ::setenv("SDOC_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    if (!schema_.empty()) DropSchema(conninfo_, schema_);
    ::unsetenv("SDOC_ROOT");
  }
  // One statement on a connection of its own; the first value of its first row, or "".
  std::string Sql(const std::string& sql, bool* failed = nullptr) {
    PGconn* c = PQconnectdb(root_.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    if (failed != nullptr) *failed = st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK;
    std::string v = st == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    PQfinish(c);
    return v;
  }
  std::string conninfo_, schema_, root_;
};

std::array<std::uint8_t, kAuditRecordSize> AuditRecord(char fill) {
  std::array<std::uint8_t, kAuditRecordSize> r;
  r.fill(static_cast<std::uint8_t>(fill));
  return r;
}

TEST_F(ServerRoot, TheTrailIsOneAppendOnlyTableInSequenceOrderForEveryProcess) {
  ASSERT_EQ(AppendAuditRecord(AuditRecord('a')), 0);
  // Processes append at once, each on its own connection.
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < 25; ++i) {
        if (AppendAuditRecord(AuditRecord(static_cast<char>('b' + p))) != 0) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  ASSERT_EQ(AppendAuditRecord(AuditRecord('z')), 0);
  const AuditTrailRead read = ReadAuditTrail();
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.entries.size(), 102u);
  EXPECT_EQ(read.entries.front().record[0], 'a');
  EXPECT_EQ(read.entries.back().record[0], 'z');
  for (std::size_t i = 1; i < read.entries.size(); ++i) {
    EXPECT_LT(read.entries[i - 1].sequence, read.entries[i].sequence);
  }
  bool failed = false;
  (void)Sql("UPDATE sdoc_audit SET record = ''::bytea", &failed);
  EXPECT_TRUE(failed) << "an update of the trail went through";
  (void)Sql("DELETE FROM sdoc_audit", &failed);
  EXPECT_TRUE(failed) << "a delete from the trail went through";
  (void)Sql("TRUNCATE sdoc_audit", &failed);
  EXPECT_TRUE(failed) << "the trail was truncated";
  EXPECT_EQ(Sql("SELECT count(*) FROM sdoc_audit"), "102");
}

TEST_F(ServerRoot, ErrorLinesAndTheProbeGoToTheServer) {
  ASSERT_EQ(AppendErrorLine("first line"), 0);
  ASSERT_EQ(AppendErrorLine("second 'line'; DROP TABLE sdoc_files"), 0);
  std::vector<std::string> lines;
  std::string error;
  recman::SuiteTables* tables = recman::SuiteTablesOfRoot();
  ASSERT_NE(tables, nullptr);
  ASSERT_TRUE(tables->ReadErrorLines(lines, error)) << error;
  EXPECT_EQ(lines,
            (std::vector<std::string>{"first line", "second 'line'; DROP TABLE sdoc_files"}));

  auto layout = recman::testing::Layout71();
  ASSERT_EQ(recman::testing::RecmanTest::Create("\\QORN\\SISTEMAS\\SDOCA01.DAT", layout), 0);
  struct Case {
    const char* path;
    const char* result;
  } cases[] = {
      {"\\QORN\\SISTEMAS\\SDOCA01.DAT", "00"},           {"\\qorn\\sistemas\\sdoca01.dat", "00"},
      {"\\QORN\\SISTEMAS\\SDOCA02.DAT", "35"},           {"\\QORN\\SISTEMAS", "35"},
      {"\\QORN\\..\\QORN\\SISTEMAS\\SDOCA01.DAT", "35"}, {"", "35"},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 44> path;
    WriteText(path, c.path);
    std::array<std::uint8_t, 2> result = {'x', 'x'};
    void* args[] = {path.data(), result.data()};
    EXPECT_EQ(Fprobe(args, 2), 0);
    EXPECT_EQ(std::string(result.begin(), result.end()), c.result) << c.path;
  }
}

TEST_F(ServerRoot, TheServerTellsWhoHoldsAFileAndWhichRecords) {
  using recman::testing::Handle71;
  using recman::testing::RecmanTest;
  using recman::testing::Record71;
  ASSERT_EQ(RecmanTest::Create("F.DAT", recman::testing::Layout71()), 0);
  Handle71 h;
  ASSERT_EQ(RecmanTest::Open(h.block, "F.DAT"), 0);
  for (const char* k : {"A", "B"}) ASSERT_EQ(h.Insert(Record71(k, k)), 0);
  ASSERT_EQ(h.Get(205, 0, "A"), 0);  // a single lock on A
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    recman::testing::InChild() = true;
    Handle71 c;
    char x = 'L';
    if (RecmanTest::Open(c.block, "F.DAT") != 0 || c.Get(405, 0, "B") != 0) x = 'E';
    (void)!::write(to_parent[1], &x, 1);
    (void)!::read(to_child[0], &x, 1);
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(to_parent[0], &got, 1), 1);
  ASSERT_EQ(got, 'L');
  const std::string path = RecmanTest::Path("F.DAT");
  const ConstBytes name(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
  std::vector<recman::FileHolder> holders;
  ASSERT_EQ(recman::BackendOfRoot().Holders(name, holders), recman::FileStatus::kOk);
  ASSERT_EQ(holders.size(), 2u);
  std::map<std::int64_t, recman::FileHolder> by_pid;
  for (const auto& x : holders) by_pid[x.pid] = x;
  ASSERT_TRUE(by_pid.count(::getpid()) && by_pid.count(child));
  EXPECT_EQ(by_pid[::getpid()].record_count, 1u);
  EXPECT_EQ(by_pid[child].record_count, 1u);
  EXPECT_NE(by_pid[::getpid()].records, by_pid[child].records);
  EXPECT_FALSE(by_pid[child].exclusive);
  EXPECT_FALSE(by_pid[child].program.empty());
  // The host the server sees the connection come from: this machine, over its socket or
  // the loopback.
  for (const std::int64_t pid : {static_cast<std::int64_t>(::getpid()), std::int64_t{child}}) {
    EXPECT_TRUE(by_pid[pid].host == "local" || by_pid[pid].host == "127.0.0.1" ||
                by_pid[pid].host == "localhost")
        << by_pid[pid].host;
  }
  (void)!::write(to_child[1], "q", 1);
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_EQ(RecmanTest::Close(h.block), 0);
  // The child's session ends on the server a moment after the process is gone, and until it
  // has, its shared open lock stands: an exclusive open then rightly answers 85. Wait for the
  // server to let the session go (as the holders show it) before opening exclusively.
  for (int tries = 0; tries < 1000; ++tries) {
    ASSERT_EQ(recman::BackendOfRoot().Holders(name, holders), recman::FileStatus::kOk);
    if (holders.empty()) break;
    ::usleep(10000);
  }
  ASSERT_TRUE(holders.empty()) << holders.size() << " holders left after the child ended";
  ASSERT_EQ(RecmanTest::Open(h.block, "F.DAT", -4), 0);
  ASSERT_EQ(recman::BackendOfRoot().Holders(name, holders), recman::FileStatus::kOk);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, ::getpid());
  EXPECT_TRUE(holders[0].exclusive);
  EXPECT_EQ(holders[0].record_count, 0u);
  for (int p : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(p);
  (void)RecmanTest::Close(h.block);
}

TEST(ServerRootText, RootsAreToldApartFromFoldersAndShownWithoutTheirPassword) {
  struct Case {
    const char* root;
    bool server;
    const char* shown;
  } cases[] = {
      {"postgresql://app:pw@db1:5432/shop?sslmode=require", true,
       "postgresql://app:***@db1:5432/shop?sslmode=require"},
      {"postgres://db1/shop?user=app&password=pw&sslmode=require", true,
       "postgres://db1/shop?user=app&password=***&sslmode=require"},
      {"postgresql://app@db1/shop", true, "postgresql://app@db1/shop"},
      {"host=db1 dbname=shop password=pw user=app", true,
       "host=db1 dbname=shop password=*** user=app"},
      {"host=db1 password = 'p w\\'x' user=app", true, "host=db1 password = *** user=app"},
      {"dbname=shop", true, "dbname=shop"},
      {"/srv/data", false, "/srv/data"},
      {"data=old", false, "data=old"},
      {"relative/folder", false, "relative/folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recman::RootIsServer(c.root), c.server) << c.root;
    if (c.server) {
      EXPECT_EQ(recman::ShownRoot(c.root), c.shown) << c.root;
    }
  }
}

}  // namespace
}  // namespace sdoc::platform
