// A process's session with the server ends under its handles (the server restarted, the
// backend terminated by an operator): no request of a handle then runs on a session that does
// not hold that handle's locks; a handle that held none goes on by itself on a new session;
// one that held some answers 95 until it is closed. Children report through pipes and their
// exit code, end with _exit and never run a gtest assertion.
#include "platform/recman/postgres/session.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/base/cat.h"
#include "platform/recman/test_processes.h"
#include "platform/recman/test_support.h"

namespace sdoc::recman::testing {
namespace {

class SessionLoss : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    if (IsSkipped()) return;
    if (!OnServer()) GTEST_SKIP() << "about a server root";
    ASSERT_EQ(Create("F.DAT", Layout71()), 0);
    Handle71 h;
    ASSERT_EQ(Open(h.block, "F.DAT"), 0);
    for (const char* k : {"A", "B", "C"}) ASSERT_EQ(h.Insert(Record71(k, k)), 0);
    ASSERT_EQ(Close(h.block), 0);
  }

  // Ends the server sessions of process `pid` as an operator would, and waits until they are
  // gone (their locks with them).
  void EndSessionsOf(pid_t pid) {
    PGconn* c = PQconnectdb(conninfo_.c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK);
    const std::string app = Cat("sdoc ", pid) + " %";
    const char* values[] = {app.c_str()};
    PGresult* r = PQexecParams(c,
                               "SELECT count(pg_terminate_backend(pid, 10000)) FROM"
                               " pg_stat_activity WHERE application_name LIKE $1",
                               1, nullptr, values, nullptr, nullptr, 0);
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
    EXPECT_STRNE(PQgetvalue(r, 0, 0), "0") << "no session of process " << pid;
    PQclear(r);
    PQfinish(c);
  }
};

// The child opens the file and reads A, holding no lock; its session ends; the parent then
// opens the file exclusively. The child's next insert must not land in a file it no longer
// has open: it answers 95 (the request that meets the loss) and goes on answering 95 while the
// file is held exclusively elsewhere; once that handle closes, the child's handle takes its
// open lock again by itself and its inserts work, without a close or a reopen.
TEST_F(SessionLoss, AHandleNeverWritesIntoAFileOpenedExclusivelyElsewhereMeanwhile) {
  Pipe to_child, to_parent;
  const pid_t child = Spawn([&] {
    Handle71 h;
    if (Open(h.block, "F.DAT") != 0 || h.Get(5, 0, "A") != 0) return 1;
    to_parent.Send('O');
    to_child.Receive();
    if (h.Insert(Record71("N1", "x")) != 95) return 2;
    if (h.Insert(Record71("N1", "x")) != 95) return 3;
    to_parent.Send('T');
    to_child.Receive();
    if (h.Insert(Record71("N2", "x")) != 0) return 4;
    if (h.Get(5, 0, "A") != 0 || h.Get(6, 0) != 0 || h.K0() != "B") return 5;
    return Close(h.block) == 0 ? 0 : 6;
  });
  to_parent.OnlyTheChildWrites();
  ASSERT_EQ(to_parent.Receive(), 'O') << ExitCode(child);
  EndSessionsOf(child);
  Handle71 x;
  ASSERT_EQ(Open(x.block, "F.DAT", -4), 0) << "the child's open lock went with its session";
  to_child.Send('g');
  ASSERT_EQ(to_parent.Receive(), 'T') << ExitCode(child);
  ASSERT_EQ(x.Get(5, 0, "N1"), 4) << "written while another handle held the file exclusively";
  ASSERT_EQ(Close(x.block), 0);
  to_child.Send('g');
  EXPECT_EQ(ExitCode(child), 0);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  EXPECT_EQ(h.Get(5, 0, "N2"), 0);
  EXPECT_EQ(h.Get(5, 0, "N1"), 4);
  Close(h.block);
}

// Records that another process locked after the child's session ended. The child's handle
// that held a lock on B when its session ended answers 95 to everything until it is closed
// (its update of B never runs, though the read that met the loss already dropped the
// connection); a new handle works. The child's handle that held nothing goes on by itself, and
// its update of A answers 84 (A's lock, seen from its new session), never 0.
TEST_F(SessionLoss, AHandleNeverOverwritesARecordLockedElsewhereMeanwhile) {
  Pipe to_child, to_parent;
  const pid_t child = Spawn([&] {
    Handle71 plain, locker;
    if (Open(plain.block, "F.DAT") != 0 || plain.Get(5, 0, "A") != 0) return 1;
    if (Open(locker.block, "F.DAT") != 0 || locker.Get(105, 0, "B") != 0) return 2;
    to_parent.Send('O');
    to_child.Receive();
    if (plain.Get(5, 0, "A") != 95) return 3;  // meets the loss
    if (locker.Update(Record71("B", "child")) != 95) return 4;
    if (plain.Get(5, 0, "A") != 0 || plain.Update(Record71("A", "child")) != 84) return 5;
    if (locker.Get(5, 0, "C") != 95 || locker.Insert(Record71("D", "child")) != 95) return 6;
    if (Close(locker.block) != 0 || Open(locker.block, "F.DAT") != 0) return 7;
    if (locker.Get(5, 0, "C") != 0 || locker.Update(Record71("C", "child")) != 0) return 8;
    if (locker.Get(5, 0, "B") != 0 || locker.Update(Record71("B", "child")) != 84) return 9;
    to_parent.Send('T');
    to_child.Receive();
    return 0;
  });
  to_parent.OnlyTheChildWrites();
  ASSERT_EQ(to_parent.Receive(), 'O') << ExitCode(child);
  EndSessionsOf(child);
  Handle71 a, b;
  ASSERT_EQ(Open(a.block, "F.DAT"), 0);
  ASSERT_EQ(a.Get(205, 0, "A"), 0);
  ASSERT_EQ(Open(b.block, "F.DAT"), 0);
  ASSERT_EQ(b.Get(205, 0, "B"), 0) << "the child's lock went with its session";
  to_child.Send('g');
  EXPECT_EQ(to_parent.Receive(), 'T') << ExitCode(child);
  to_child.Send('q');
  EXPECT_EQ(ExitCode(child), 0);
  ASSERT_EQ(a.Get(5, 0, "A"), 0);
  EXPECT_EQ(a.K1(), "A") << "overwritten while another handle held it locked";
  ASSERT_EQ(a.Get(5, 0, "B"), 0);
  EXPECT_EQ(a.K1(), "B") << "overwritten while another handle held it locked";
  ASSERT_EQ(a.Get(5, 0, "C"), 0);
  EXPECT_EQ(a.K1(), "child");
  EXPECT_EQ(a.Get(5, 0, "D"), 4) << "written by a handle whose locks were gone";
  Close(a.block);
  Close(b.block);
}

// A shop that bounds wait locks sets lock_timeout (here in the string's options): a wait lock
// on a record that another process holds answers 84 once it has waited that long, and the
// handle goes on.
TEST_F(SessionLoss, AWaitLockGivesUpAfterTheServersLockTimeout) {
  Pipe to_child, to_parent;
  const pid_t child = Spawn([&] {
    Handle71 h;
    if (Open(h.block, "F.DAT") != 0 || h.Get(205, 0, "A") != 0) return 1;
    to_parent.Send('L');
    to_child.Receive();
    return 0;
  });
  to_parent.OnlyTheChildWrites();
  ASSERT_EQ(to_parent.Receive(), 'L') << ExitCode(child);
  const std::string bounded =
      conninfo_ + " options='-csearch_path=" + schema_ + " -clock_timeout=300'";
  ::setenv("SDOC_ROOT", bounded.c_str(), 1);
  Handle71 h;
  ASSERT_EQ(Open(h.block, "F.DAT"), 0);
  EXPECT_EQ(h.Get(105, 0, "A"), 84);
  EXPECT_EQ(h.Get(305, 0, "A"), 84);
  EXPECT_EQ(h.Get(105, 0, "B"), 0);
  EXPECT_EQ(h.Update(Record71("B", "b")), 0);
  Close(h.block);
  to_child.Send('q');
  EXPECT_EQ(ExitCode(child), 0);
}

// Every new session takes SDOC_SYNC's mode, one made after a lost session included: "off" is
// off again once the server ended the first session, and "normal" then leaves the session's
// own default.
TEST_F(SessionLoss, EveryNewSessionTakesTheCommitModeAskedFor) {
  pg::Session& s = pg::Session::Of(server_root_);
  auto mode = [&] {
    pg::Result r;
    if (s.Run("SELECT current_setting('synchronous_commit')", {}, &r) != pg::Outcome::kOk ||
        r.rows() != 1) {
      return std::string("(no answer)");
    }
    const ConstBytes b = r.Bytes(0, 0);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  ::setenv("SDOC_SYNC", "off", 1);
  ASSERT_EQ(s.FollowSync(), pg::Outcome::kOk);
  EXPECT_EQ(mode(), "off");
  EndSessionsOf(::getpid());
  EXPECT_EQ(mode(), "(no answer)") << "the statement that meets the loss";
  ASSERT_EQ(s.Connect(), pg::Outcome::kOk);
  EXPECT_EQ(mode(), "off") << "a new session without SDOC_SYNC's mode";
  ::unsetenv("SDOC_SYNC");
  ASSERT_EQ(s.FollowSync(), pg::Outcome::kOk);
  EXPECT_EQ(mode(), "on");
}

// The commit mode a session takes for each SDOC_SYNC, from its own default: "normal" never
// promises less than the server is set to give, "full" at least "on", "off" is off.
TEST(SyncMode, NormalNeverLowersWhatTheServerGives) {
  struct Case {
    const char* mode;
    const char* server;
    const char* want;
  };
  const Case cases[] = {
      {nullptr, "on", "on"},
      {nullptr, "remote_apply", "remote_apply"},
      {"normal", "local", "local"},
      {"normal", "off", "off"},
      {"other", "remote_write", "remote_write"},
      {"full", "local", "on"},
      {"full", "on", "on"},
      {"FULL", "remote_apply", "remote_apply"},
      {"full", "off", "on"},
      {"off", "remote_apply", "off"},
      {"OFF", "on", "off"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pg::Session::SyncFor(c.mode, c.server), c.want)
        << (c.mode == nullptr ? "(unset)" : c.mode) << " on " << c.server;
  }
}

// One statement as the test server's own user; "" when it answers no row, "ERROR ..." when it
// fails.
std::string AsOwner(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string out;
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) {
    out = PQgetvalue(r, 0, 0);
  } else if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK) {
    out = std::string("ERROR ") + PQerrorMessage(c);
  }
  PQclear(r);
  PQfinish(c);
  return out;
}

// A schema set up before ends left their marks, used by a role that may write its tables but
// not make new ones: its ends work as before, unmarked. The next connection of a role that
// may make the table makes it.
TEST_F(SessionLoss, EndsWorkOnASchemaWithoutTheirMarksTable) {
  const std::string role = Cat("sdoc_app_", ::getpid());
  const std::string in = "\"" + schema_ + "\"";
  for (const std::string& sql :
       {"DROP TABLE " + in + ".sdoc_ends", "CREATE ROLE " + role + " LOGIN",
        "GRANT USAGE ON SCHEMA " + in + " TO " + role,
        "GRANT ALL ON ALL TABLES IN SCHEMA " + in + " TO " + role,
        "GRANT ALL ON ALL SEQUENCES IN SCHEMA " + in + " TO " + role}) {
    ASSERT_EQ(AsOwner(conninfo_, sql), "") << sql;
  }
  const std::string app_root =
      conninfo_ + " user=" + role + " options='-csearch_path=" + schema_ + "'";
  const pid_t child = Spawn([&] {
    ::setenv("SDOC_ROOT", app_root.c_str(), 1);
    Handle71 h;
    std::array<std::uint8_t, 128> none{};
    std::uint8_t empty[1] = {0};
    std::uint16_t len = 0;
    if (Open(h.block, "F.DAT") != 0) return 1;
    if (Btrv(19, none.data(), empty, len, empty, 0) != 0) return 2;
    if (h.Insert(Record71("T1", "t")) != 0 || h.Insert(Record71("T2", "t")) != 0) return 3;
    if (Btrv(20, none.data(), empty, len, empty, 0) != 0) return 4;
    return h.Get(5, 0, "T2") == 0 ? 0 : 5;
  });
  EXPECT_EQ(ExitCode(child), 0);
  const std::string ends = "SELECT to_regclass('" + in + ".sdoc_ends') IS NOT NULL";
  EXPECT_EQ(AsOwner(conninfo_, ends), "f");
  const pid_t owner = Spawn([&] {
    Handle71 h;
    return Open(h.block, "F.DAT") == 0 && h.Get(5, 0, "T1") == 0 ? 0 : 1;
  });
  EXPECT_EQ(ExitCode(owner), 0);
  EXPECT_EQ(AsOwner(conninfo_, ends), "t");
  (void)AsOwner(conninfo_, "DROP OWNED BY " + role);
  (void)AsOwner(conninfo_, "DROP ROLE " + role);
}

}  // namespace
}  // namespace sdoc::recman::testing
