// A server root run as a shop runs it: a primary with a synchronous streaming standby
// (tests/support/pg_cluster.sh, private, on loopback), writer processes that reach it through
// a multi-host string with target_session_attrs=read-write, and the faults a shop meets:
// restarts, a terminated and a killed backend, a failover by promote, a failover after the
// standby lagged, for each SDOC_SYNC; a cut cable (a network namespace and a veth pair made
// here and removed after); ends and inserts whose answer a terminated backend, a crash or a
// failover took; poolers. Every writer opens its file once and never closes it; on 95 it
// reads the record back before writing it again, as the README says. Afterwards every write
// that answered 0 is in the file (but where a mode allows a loss, which is counted), no lock
// is left, no request took longer than kBound, and every writer worked again after each fault.
//
// SDOC_FAILOVER_SCALE (1 unless set) makes every run that many times longer. Children report
// through one pipe and their exit code, end with _exit and never run a gtest assertion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/cat.h"
#include "platform/recman/status.h"
#include "platform/recman/test_support.h"

namespace sdoc::recman::testing {
namespace {

using Clock = std::chrono::steady_clock;

// No request may take longer than this, whatever the fault: a failover's reconnect, a
// commit waiting for a standby that is being replaced, a cut cable (keepalives and the TCP
// user timeout end it in about ten seconds).
constexpr auto kBound = std::chrono::seconds(25);
// Every writer must have written again within this after each fault.
constexpr auto kRecovery = std::chrono::seconds(40);

int Scale() {
  const char* s = std::getenv("SDOC_FAILOVER_SCALE");
  const int n = s == nullptr ? 1 : std::atoi(s);
  return n < 1 ? 1 : n;
}

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// The first value of one statement's answer on `conninfo`, or "ERROR: ..." when it fails.
std::string Query(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb((conninfo + " connect_timeout=5").c_str());
  std::string out;
  if (PQstatus(c) != CONNECTION_OK) {
    out = std::string("ERROR: ") + PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_TUPLES_OK && PQntuples(r) > 0) {
      out = PQgetvalue(r, 0, 0);
    } else if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      out = std::string("ERROR: ") + PQerrorMessage(c);
    }
    PQclear(r);
  }
  PQfinish(c);
  return out;
}

// The cluster of one test, stopped and its folders removed however the test ends.
class Cluster {
 public:
  explicit Cluster(const std::string& extra_address = "")
      : state_(std::filesystem::path(::testing::TempDir()) /
               (Cat("sdoc-cluster-", ::getpid()) + Cat("-", counter_++))) {
    Script("start", extra_address);
  }
  ~Cluster() {
    Script("stop");
    std::error_code ec;
    std::filesystem::remove_all(state_, ec);
  }
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // Why there is no cluster, or empty.
  std::string unavailable() const { return Slurp(state_ / "unavailable"); }
  std::string multi() const { return Slurp(state_ / "multi"); }
  std::string primary() const { return Slurp(state_ / "primary"); }
  std::string standby() const { return Slurp(state_ / "standby"); }
  std::string port() const { return Slurp(state_ / "primary_port"); }
  void Script(const std::string& action, const std::string& arg = "") {
    const std::string cmd =
        std::string(SDOC_PG_CLUSTER_SCRIPT) + " " + action + " " + state_.string() + " " + arg;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path state_;
};

// One message of a writer: its number and the sequence number it wrote (kDone: its longest
// request in milliseconds, kNinetyFive: a write that answered 95 and was found written).
struct Ack {
  std::uint32_t writer;
  std::uint32_t n;
  std::uint32_t value;
};
constexpr std::uint32_t kWritten = 0;
constexpr std::uint32_t kDone = 1;
constexpr std::uint32_t kNinetyFive = 2;

std::string KeyOf(std::uint32_t writer, std::uint32_t n) { return Cat("w", writer) + Cat("-", n); }

// A writer: opens F.DAT once and inserts w<writer>-0, -1, ... until its stop pipe ends. A
// request that answers 95 is followed by a read of the record: written already, it counts as
// acknowledged; not there, it is inserted again. Any other status ends the writer with
// 10 + status.
int Writer(std::uint32_t writer, int acks, int stop) {
  Handle71 h;
  auto slow = std::chrono::milliseconds(0);
  auto timed = [&](auto request) {
    const auto t0 = Clock::now();
    const int s = request();
    slow = std::max(slow, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
    return s;
  };
  auto send = [&](std::uint32_t n, std::uint32_t what) {
    const Ack a{writer, n, what};
    return ::write(acks, &a, sizeof a) == sizeof a;
  };
  int s = 95;
  for (int tries = 0; tries < 400 && s == 95; ++tries) {
    s = timed([&] { return RecmanTest::Open(h.block, "F.DAT"); });
    if (s == 95) ::usleep(50000);
  }
  if (s != 0) return 10 + s % 100;
  for (std::uint32_t n = 0;; ++n) {
    pollfd p{stop, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) break;
    const std::string key = KeyOf(writer, n);
    s = timed([&] { return h.Insert(Record71(key, "v")); });
    bool after_95 = false;
    while (s == 95) {
      after_95 = true;
      ::usleep(20000);
      s = timed([&] { return h.Get(5, 0, key); });
      if (s == 0) break;                                                    // it was written
      if (s == 4) s = timed([&] { return h.Insert(Record71(key, "v")); });  // it was not
    }
    if (s != 0) return 10 + s % 100;
    if (!send(n, after_95 && h.K0() == key ? kNinetyFive : kWritten)) return 3;
  }
  if (!send(0, kDone) || !send(static_cast<std::uint32_t>(slow.count()), kDone)) return 4;
  return 0;
}

// The writers of one test and what they acknowledged, read by a thread of the parent.
class Writers {
 public:
  Writers(int count, const std::string& root, const char* sync) : count_(count) {
    // Closed on exec: a server that the cluster script starts meanwhile must not keep the
    // stop pipe open.
    EXPECT_EQ(::pipe2(acks_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        InChild() = true;
        ::close(acks_[0]);
        ::close(stop_[1]);
        ::setenv("SDOC_ROOT", root.c_str(), 1);
        if (sync == nullptr) {
          ::unsetenv("SDOC_SYNC");
        } else {
          ::setenv("SDOC_SYNC", sync, 1);
        }
        ::_exit(Writer(static_cast<std::uint32_t>(i), acks_[1], stop_[0]));
      }
      pids_.push_back(pid);
    }
    ::close(acks_[1]);
    ::close(stop_[0]);
    reader_ = std::thread([this] { Read(); });
  }
  ~Writers() {
    if (!stopped_) (void)Stop();
  }

  // Waits until every writer has written `more` records since the call; false after kRecovery.
  bool Progress(std::uint32_t more) {
    std::map<std::uint32_t, std::size_t> from;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (int i = 0; i < count_; ++i) from[i] = written_[i].size();
    }
    const auto deadline = Clock::now() + kRecovery;
    while (Clock::now() < deadline) {
      bool all = true;
      {
        std::lock_guard<std::mutex> g(mu_);
        for (int i = 0; i < count_; ++i) all = all && written_[i].size() >= from[i] + more;
      }
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Stops every writer; their exit codes (0 each when all went well).
  std::vector<int> Stop() {
    stopped_ = true;
    ::close(stop_[1]);
    std::vector<int> codes;
    for (pid_t pid : pids_) {
      int st = 0;
      ::waitpid(pid, &st, 0);
      codes.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
    reader_.join();
    ::close(acks_[0]);
    return codes;
  }

  std::map<std::uint32_t, std::vector<std::uint32_t>> written() {
    std::lock_guard<std::mutex> g(mu_);
    return written_;
  }
  std::size_t ninety_fives_written() {
    std::lock_guard<std::mutex> g(mu_);
    return ninety_fives_;
  }
  std::uint32_t slowest_ms() {
    std::lock_guard<std::mutex> g(mu_);
    return slowest_ms_;
  }

 private:
  void Read() {
    Ack a{};
    std::map<std::uint32_t, int> done;
    while (::read(acks_[0], &a, sizeof a) == sizeof a) {
      std::lock_guard<std::mutex> g(mu_);
      if (a.value == kDone) {
        if (done[a.writer]++ == 1) slowest_ms_ = std::max(slowest_ms_, a.n);
        continue;
      }
      written_[a.writer].push_back(a.n);
      if (a.value == kNinetyFive) ++ninety_fives_;
    }
  }

  const int count_;
  int acks_[2] = {-1, -1}, stop_[2] = {-1, -1};
  std::vector<pid_t> pids_;
  std::thread reader_;
  bool stopped_ = false;
  std::mutex mu_;
  std::map<std::uint32_t, std::vector<std::uint32_t>> written_;
  std::size_t ninety_fives_ = 0;
  std::uint32_t slowest_ms_ = 0;
};

// Closes every file this process has open through the record manager.
void ResetAll() {
  std::array<std::uint8_t, 128> none{};
  std::uint8_t empty[1] = {0};
  std::uint16_t len = 0;
  (void)Btrv(28, none.data(), empty, len, empty, 0);
}

class Failover : public ::testing::Test {
 protected:
  // A cluster and the file the writers write; the root reaches it through both hosts.
  void Start(const std::string& extra_address = "") {
    cluster_ = std::make_unique<Cluster>(extra_address);
    if (const std::string why = cluster_->unavailable(); !why.empty()) {
      GTEST_SKIP() << "no primary with a standby could be started: " << why;
    }
    root_ = cluster_->multi() + " options='-csearch_path=shop'";
    ::setenv("SDOC_ROOT", root_.c_str(), 1);
    ASSERT_EQ(RecmanTest::Create("F.DAT", Layout71()), 0);
    ResetAll();
  }
  void TearDown() override {
    ResetAll();
    cluster_.reset();
  }

  // What the writers acknowledged that is not in the file now (read through the root, so
  // from whichever server accepts writes), and that no advisory lock is left anywhere.
  std::size_t Missing(Writers& w) {
    const std::string conninfo = cluster_->multi() + " options='-csearch_path=shop'";
    const std::string tbl = Query(conninfo, "SELECT tbl FROM sdoc_files");
    EXPECT_EQ(tbl.rfind('f', 0), 0u) << tbl;
    std::set<std::string> there;
    PGconn* c = PQconnectdb(conninfo.c_str());
    PGresult* r = PQexec(c, ("SELECT rtrim(convert_from(k0, 'SQL_ASCII')) FROM " + tbl).c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
    for (int i = 0; i < PQntuples(r); ++i) there.insert(PQgetvalue(r, i, 0));
    PQclear(r);
    PQfinish(c);
    std::size_t missing = 0, total = 0;
    for (const auto& [writer, ns] : w.written()) {
      for (std::uint32_t n : ns) {
        ++total;
        if (there.count(KeyOf(writer, n)) == 0) ++missing;
      }
    }
    std::cerr << "  " << total << " writes acknowledged, " << missing << " missing, "
              << w.ninety_fives_written() << " answered 95 and were written; the slowest request "
              << w.slowest_ms() << " ms\n";
    return missing;
  }

  void NoLockLeft(const std::string& server) {
    EXPECT_EQ(Query(server, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), "0");
  }

  std::unique_ptr<Cluster> cluster_;
  std::string root_;
  std::array<std::uint8_t, 128> block_{};
};

// Restarts (fast, then as a crash), a terminated backend, a killed backend (the server then
// resets every session): every writer goes on by itself, on the handle it opened once, and no
// acknowledged write is missing.
TEST_F(Failover, RestartsAndEndedBackendsLoseNoWriteAndStopNoWriter) {
  Start();
  if (IsSkipped()) return;
  const std::uint32_t step = 50 * Scale();
  Writers w(4, root_, nullptr);
  ASSERT_TRUE(w.Progress(step));
  cluster_->Script("restart", "fast");
  EXPECT_TRUE(w.Progress(step)) << "not every writer worked again after a fast restart";
  cluster_->Script("restart", "immediate");
  EXPECT_TRUE(w.Progress(step)) << "... after an immediate restart";
  EXPECT_EQ(Query(cluster_->primary(),
                  "SELECT count(pg_terminate_backend(pid, 5000)) > 0 FROM pg_stat_activity"
                  " WHERE application_name LIKE 'sdoc %'"),
            "t");
  EXPECT_TRUE(w.Progress(step)) << "... after their backends were terminated";
  const std::string victim = Query(cluster_->primary(),
                                   "SELECT pid FROM pg_stat_activity WHERE application_name"
                                   " LIKE 'sdoc %' LIMIT 1");
  ASSERT_FALSE(victim.empty());
  ::kill(std::atoi(victim.c_str()), SIGKILL);
  EXPECT_TRUE(w.Progress(step)) << "... after a backend was killed";
  for (int code : w.Stop()) EXPECT_EQ(code, 0);
  EXPECT_EQ(Missing(w), 0u);
  EXPECT_LT(w.slowest_ms(), std::chrono::milliseconds(kBound).count());
  NoLockLeft(cluster_->primary());
}

// The primary crashes and the standby is promoted: the writers find it through the multi-host
// string, and every write they had acknowledged is there.
TEST_F(Failover, APromotedStandbyHasEveryAcknowledgedWrite) {
  Start();
  if (IsSkipped()) return;
  const std::uint32_t step = 50 * Scale();
  Writers w(4, root_, nullptr);
  ASSERT_TRUE(w.Progress(step));
  cluster_->Script("failover");
  EXPECT_TRUE(w.Progress(step)) << "not every writer worked again on the promoted standby";
  for (int code : w.Stop()) EXPECT_EQ(code, 0);
  EXPECT_EQ(Missing(w), 0u);
  EXPECT_LT(w.slowest_ms(), std::chrono::milliseconds(kBound).count());
  NoLockLeft(cluster_->standby());
}

// The standby stops receiving (it lags), the primary crashes a moment later, the standby is
// promoted. With SDOC_SYNC unset, normal or full, every write that answered 0 had reached the
// standby (commits waited for it meanwhile): none is missing. With off, the writes of the lag
// may be gone; how many is said.
class LagThenFailover : public Failover, public ::testing::WithParamInterface<const char*> {};

TEST_P(LagThenFailover, LosesOnlyWhatTheModeAllows) {
  Start();
  if (IsSkipped()) return;
  const char* mode = GetParam();
  const bool may_lose = mode != nullptr && std::string(mode) == "off";
  const std::uint32_t step = 50 * Scale();
  Writers w(4, root_, mode);
  ASSERT_TRUE(w.Progress(step));
  cluster_->Script("pause-standby");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000 * Scale()));
  cluster_->Script("failover");
  EXPECT_TRUE(w.Progress(step)) << "not every writer worked again on the promoted standby";
  for (int code : w.Stop()) EXPECT_EQ(code, 0);
  const std::size_t missing = Missing(w);
  if (!may_lose) {
    EXPECT_EQ(missing, 0u);
  }
  EXPECT_LT(w.slowest_ms(), std::chrono::milliseconds(kBound).count());
  NoLockLeft(cluster_->standby());
}

INSTANTIATE_TEST_SUITE_P(EachMode, LagThenFailover,
                         ::testing::Values(nullptr, "normal", "full", "off"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param == nullptr ? "unset" : p.param);
                         });

// The process id of a backend of this process on `server` that waits on `event`
// (pg_stat_activity), other than `except`; empty when none does within kRecovery.
std::string BackendWaiting(const std::string& server, const std::string& event,
                           const std::string& except = "0") {
  const std::string sql = "SELECT pid FROM pg_stat_activity WHERE application_name LIKE 'sdoc " +
                          Cat("", ::getpid()) + " %' AND wait_event = '" + event +
                          "' AND pid <> " + except + " LIMIT 1";
  const auto deadline = Clock::now() + kRecovery;
  while (Clock::now() < deadline) {
    const std::string pid = Query(server, sql);
    if (!pid.empty() && pid.rfind("ERROR", 0) != 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

int Transaction(int op) {
  std::array<std::uint8_t, 128> none{};
  std::uint8_t empty[1] = {0};
  std::uint16_t len = 0;
  return Btrv(op, none.data(), empty, len, empty, 0);
}

// Requests whose answer the connection lost answer what became of them. A transfer (two
// inserts between begin and end) whose commit waited for the standby when its backend was
// ended is in on the primary: the end answers 0 once the standby has it too (it waits for
// that as any commit does). One whose backend was ended while its commit ran a deferred check
// is not: 36, and none of it is there. One caught by a failover while its commit waited for
// the standby is not on the promoted standby: 36 there. A single insert ended the same ways:
// 0 when it is in, 95 when not.
TEST_F(Failover, ARequestWhoseAnswerWasLostAnswersWhatBecameOfIt) {
  Start();
  if (IsSkipped()) return;
  const std::string shop = " options='-csearch_path=shop'";
  const std::string tbl = Query(cluster_->primary() + shop, "SELECT tbl FROM sdoc_files");
  // A deferred check that the commit of a record whose key begins with S runs, for a minute.
  ASSERT_EQ(Query(cluster_->primary() + shop,
                  "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS"
                  " $$BEGIN PERFORM pg_sleep(60); RETURN NULL; END$$"),
            "");
  ASSERT_EQ(Query(cluster_->primary() + shop,
                  "CREATE CONSTRAINT TRIGGER slow AFTER INSERT ON " + tbl +
                      " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN"
                      " (substring(NEW.k0 FROM 1 FOR 1) = 'S'::bytea) EXECUTE FUNCTION slow()"),
            "");
  ASSERT_EQ(RecmanTest::Open(block_, "F.DAT"), 0);
  Handle71 h;
  h.block = block_;
  auto there = [&](const std::string& server, const std::string& a, const std::string& b) {
    return Query(server + shop, "SELECT count(*) FROM " + tbl + " WHERE rtrim(convert_from(k0,"
                                " 'SQL_ASCII')) IN ('" + a + "', '" + b + "')");
  };
  // Runs `request` while a helper ends its backend once it waits on `event`; in a commit
  // that waited for the standby, the standby goes on once the answer's resolution waits for it.
  auto lost = [&](const std::string& event, auto request) {
    std::thread helper([&] {
      const std::string pid = BackendWaiting(cluster_->primary(), event);
      ASSERT_FALSE(pid.empty()) << "no backend of ours waited on " << event;
      EXPECT_EQ(Query(cluster_->primary(), "SELECT pg_terminate_backend(" + pid + ")"), "t");
      if (event == "SyncRep") {
        // The check that follows waits for the standby as any commit does: let it go.
        (void)BackendWaiting(cluster_->primary(), "SyncRep", pid);
        cluster_->Script("resume-standby");
      }
    });
    const int s = request();
    helper.join();
    return s;
  };
  auto transfer = [&](const std::string& a, const std::string& b) {
    if (Transaction(19) != 0) return -19;
    if (h.Insert(Record71(a, a)) != 0 || h.Insert(Record71(b, b)) != 0) return -2;
    return Transaction(20);
  };
  cluster_->Script("pause-standby");
  EXPECT_EQ(lost("SyncRep", [&] { return transfer("A1", "A2"); }), 0);
  EXPECT_EQ(there(cluster_->primary(), "A1", "A2"), "2");
  EXPECT_EQ(h.Get(5, 0, "A2"), 0) << "the handle goes on after an end whose fate was found";
  EXPECT_EQ(lost("PgSleep", [&] { return transfer("S1", "S2"); }), 36);
  EXPECT_EQ(there(cluster_->primary(), "S1", "S2"), "0");
  cluster_->Script("pause-standby");
  EXPECT_EQ(lost("SyncRep", [&] { return h.Insert(Record71("B1", "B1")); }), 0);
  EXPECT_EQ(there(cluster_->primary(), "B1", "B1"), "1");
  EXPECT_EQ(lost("PgSleep", [&] { return h.Insert(Record71("S3", "S3")); }), 95);
  EXPECT_EQ(there(cluster_->primary(), "S3", "S3"), "0");
  // Nobody can tell: the primary crashed while the end's commit ran its check, and no server
  // accepts writes while the end seeks one. The transaction is whole or absent (absent here).
  std::thread crash([&] {
    ASSERT_FALSE(BackendWaiting(cluster_->primary(), "PgSleep").empty());
    cluster_->Script("crash");
  });
  EXPECT_EQ(transfer("S5", "S6"), status::kEndInDoubt);
  crash.join();
  EXPECT_EQ(h.Get(5, 0, "A1"), 95) << "a handle of a session lost in an end in doubt";
  EXPECT_EQ(RecmanTest::Close(h.block), 0);
  cluster_->Script("restart");
  EXPECT_EQ(there(cluster_->primary(), "S5", "S6"), "0");
  int reopened = 95;
  for (int tries = 0; tries < 100 && reopened == 95; ++tries) {
    reopened = RecmanTest::Open(h.block, "F.DAT");
    if (reopened == 95) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(reopened, 0);
  // A failover inside an end: the standby never had its commit.
  cluster_->Script("pause-standby");
  std::thread failover([&] {
    ASSERT_FALSE(BackendWaiting(cluster_->primary(), "SyncRep").empty());
    cluster_->Script("failover");
  });
  EXPECT_EQ(transfer("C1", "C2"), 36);
  failover.join();
  EXPECT_EQ(there(cluster_->standby(), "C1", "C2"), "0");
  EXPECT_EQ(there(cluster_->standby(), "A1", "B1"), "2");
}

// A network namespace joined to this one by a veth pair, made here and removed after: the
// server listens on the host end, a child that enters the namespace reaches it through the
// pair only, and Cut takes the host end down as a pulled cable would.
class Cable {
 public:
  Cable()
      : ns_(Cat("sdocp", ::getpid())),
        host_(Cat("sdh", ::getpid())),
        peer_(Cat("sdn", ::getpid())),
        net_(Cat("10.231.", ::getpid() % 250)) {
    const std::string steps[] = {
        "ip netns add " + ns_,
        "ip link add " + host_ + " type veth peer name " + peer_,
        "ip link set " + peer_ + " netns " + ns_,
        "ip addr add " + host_address() + "/30 dev " + host_,
        "ip link set " + host_ + " up",
        "ip netns exec " + ns_ + " ip addr add " + net_ + ".2/30 dev " + peer_,
        "ip netns exec " + ns_ + " ip link set " + peer_ + " up",
        "ip netns exec " + ns_ + " ip link set lo up",
    };
    for (const std::string& step : steps) {
      const std::string out = ::testing::TempDir() + Cat("cable-", ::getpid());
      if (std::system((step + " >" + out + " 2>&1").c_str()) != 0) {
        why_ = "`" + step + "` failed: " + Slurp(out);
        std::filesystem::remove(out);
        return;
      }
      std::filesystem::remove(out);
    }
  }
  ~Cable() {
    (void)std::system(("ip link del " + host_ + " >/dev/null 2>&1").c_str());
    (void)std::system(("ip netns del " + ns_ + " >/dev/null 2>&1").c_str());
  }
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  // Why there is no cable here, or empty.
  const std::string& why() const { return why_; }
  std::string host_address() const { return net_ + ".1"; }
  void Cut() { EXPECT_EQ(std::system(("ip link set " + host_ + " down").c_str()), 0); }
  void Mend() { EXPECT_EQ(std::system(("ip link set " + host_ + " up").c_str()), 0); }
  // In a child: from now on its connections go through the cable.
  bool Enter() const {
    const int fd = ::open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  }

 private:
  const std::string ns_, host_, peer_, net_;
  std::string why_;
};

// A client on another machine (the namespace) holds a record lock and keeps a second handle
// that holds none; the cable is cut. The client's next request answers 95 within seconds
// (keepalives, TCP user timeout), and the server ends the client's session within seconds too,
// so a process here that waits for the record gets it. Once the cable is back, the handle that
// held nothing goes on by itself; the one that held the lock answers 95 until it is closed.
TEST_F(Failover, ACutCableCostsSecondsAndFreesTheLocksOfTheMachineBehindIt) {
  Cable cable;
  if (!cable.why().empty())
    GTEST_SKIP() << "no network namespace can be made here: " << cable.why();
  Start(cable.host_address());
  if (IsSkipped()) return;
  ASSERT_EQ(RecmanTest::Open(block_, "F.DAT"), 0);
  Handle71 mine;
  mine.block = block_;
  for (const char* k : {"A", "B"}) ASSERT_EQ(mine.Insert(Record71(k, k)), 0);
  const std::string remote = "host=" + cable.host_address() + " port=" + cluster_->port() +
                             " dbname=postgres user=sdoc options='-csearch_path=shop'";
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(to_parent, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    InChild() = true;
    auto say = [&](std::uint32_t v) { return ::write(to_parent[1], &v, sizeof v) == sizeof v; };
    auto hear = [&] {
      char c = 0;
      return ::read(to_child[0], &c, 1) == 1;
    };
    if (!cable.Enter()) ::_exit(1);
    ::setenv("SDOC_ROOT", remote.c_str(), 1);
    Handle71 plain, locker;
    if (RecmanTest::Open(plain.block, "F.DAT") != 0 || plain.Get(5, 0, "B") != 0) ::_exit(2);
    if (RecmanTest::Open(locker.block, "F.DAT") != 0 || locker.Get(105, 0, "A") != 0) ::_exit(3);
    if (!say(0) || !hear()) ::_exit(4);  // the cable is cut now
    const auto t0 = Clock::now();
    const int s = plain.Insert(Record71("X", "x"));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    if (s != 95) ::_exit(5);
    if (!say(static_cast<std::uint32_t>(ms.count())) || !hear()) ::_exit(6);  // mended
    int y = 95;
    for (int tries = 0; tries < 200 && y == 95; ++tries) {
      y = plain.Insert(Record71("Y", "y"));
      if (y == 95) ::usleep(100000);
    }
    if (y != 0) ::_exit(7);
    if (locker.Get(5, 0, "B") != 95 || locker.Insert(Record71("Z", "z")) != 95) ::_exit(8);
    if (RecmanTest::Close(locker.block) != 0 || RecmanTest::Open(locker.block, "F.DAT") != 0)
      ::_exit(9);
    ::_exit(locker.Get(205, 0, "A") == 84 ? 0 : 10);
  }
  ::close(to_child[0]);
  ::close(to_parent[1]);
  std::uint32_t v = 1;
  ASSERT_EQ(::read(to_parent[0], &v, sizeof v), static_cast<ssize_t>(sizeof v));
  cable.Cut();
  ASSERT_EQ(::write(to_child[1], "c", 1), 1);
  const auto t0 = Clock::now();
  EXPECT_EQ(mine.Get(105, 0, "A"), 0) << "a wait lock on the record the vanished client held";
  const auto waited = Clock::now() - t0;
  EXPECT_LT(waited, kBound) << "the vanished client's lock was held that long";
  ASSERT_EQ(::read(to_parent[0], &v, sizeof v), static_cast<ssize_t>(sizeof v));
  EXPECT_LT(std::chrono::milliseconds(v), kBound) << "the cut cable's request took that long";
  std::cerr << "  the request behind the cut cable answered 95 after " << v
            << " ms; the lock of the machine behind it was free after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
  cable.Mend();
  ASSERT_EQ(::write(to_child[1], "m", 1), 1);
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
      << "the child stopped at step " << WEXITSTATUS(st);
  EXPECT_EQ(mine.Get(5, 0, "Y"), 0);
  EXPECT_EQ(mine.Get(5, 0, "Z"), 4);
  ::close(to_child[1]);
  ::close(to_parent[0]);
}

// A private PgBouncer in front of the cluster's primary (run as "nobody": it refuses root),
// in `mode` (session or transaction pooling); under transaction pooling with one server
// connection for all its clients, so that two clients share that session.
class Pooler {
 public:
  Pooler(const std::string& mode, const std::string& server_port)
      : dir_(std::filesystem::path(::testing::TempDir()) / Cat("sdoc-pooler-", ::getpid())) {
    const char* bin = "/usr/sbin/pgbouncer";
    if (::access(bin, X_OK) != 0) {
      why_ = "no PgBouncer (/usr/sbin/pgbouncer) on this machine";
      return;
    }
    std::filesystem::create_directories(dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    for (int tries = 0; tries < 20 && port_.empty(); ++tries) {
      const std::string p = Cat("", 20000 + (::getpid() * 7 + tries * 131) % 30000);
      std::ofstream(dir_ / "users.txt") << "\"sdoc\" \"\"\n";
      std::ofstream(dir_ / "pgbouncer.ini")
          << "[databases]\npostgres = host=127.0.0.1 port=" << server_port
          << " dbname=postgres user=sdoc\n[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " << p
          << "\nunix_socket_dir =\nauth_type = trust\nauth_file = " << (dir_ / "users.txt").string()
          << "\npool_mode = " << mode << "\ndefault_pool_size = " << (mode == "transaction" ? 1 : 5)
          << "\nmax_client_conn = 50\n"
          << "logfile = " << (dir_ / "log").string() << "\npidfile = " << (dir_ / "pid").string()
          << "\n";
      const std::string cmd = "setpriv --reuid=nobody --regid=nogroup --clear-groups -- " +
                              std::string(bin) + " -d " + (dir_ / "pgbouncer.ini").string() +
                              " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) continue;
      for (int i = 0; i < 50 && port_.empty(); ++i) {
        if (Query(Cat("host=127.0.0.1 port=", std::atoi(p.c_str())) + " dbname=postgres user=sdoc",
                  "SELECT 1") == "1") {
          port_ = p;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (port_.empty()) Stop();
    }
    if (port_.empty()) why_ = "PgBouncer did not start: " + Slurp(dir_ / "log");
  }
  ~Pooler() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Pooler(const Pooler&) = delete;
  Pooler& operator=(const Pooler&) = delete;

  const std::string& why() const { return why_; }
  std::string conninfo() const {
    return "host=127.0.0.1 port=" + port_ + " dbname=postgres user=sdoc";
  }

 private:
  void Stop() {
    const std::string pid = Slurp(dir_ / "pid");
    if (!pid.empty()) ::kill(std::atoi(pid.c_str()), SIGTERM);
    std::filesystem::remove(dir_ / "pid");
  }

  std::filesystem::path dir_;
  std::string port_, why_;
};

// Runs `request` with standard error caught; what it wrote there goes to `said`.
template <typename Request>
int CatchingStderr(std::string& said, Request request) {
  const std::string file =
      (std::filesystem::path(::testing::TempDir()) / Cat("sdoc-said-", ::getpid())).string();
  const int saved = ::dup(2);
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(out, 2);
  ::close(out);
  const int s = request();
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(file);
  said.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  return s;
}

// Under transaction pooling every client is refused before it writes, the first one on an
// unused pool included, alone or with others at once (95, and a line on standard error that
// names the pooler), and none leaves an advisory lock on the pooler's server connection.
// Session pooling works as a direct connection does, with the schema set by role: locks hold
// between clients, and a client killed with its lock loses it.
TEST_F(Failover, ATransactionPoolerIsRefusedAndASessionPoolerWorks) {
  Start();
  if (IsSkipped()) return;
  ASSERT_EQ(Query(cluster_->primary(), "ALTER ROLE sdoc SET search_path = shop"), "");
  ASSERT_EQ(RecmanTest::Open(block_, "F.DAT"), 0);
  Handle71 mine;
  mine.block = block_;
  for (const char* k : {"A", "B"}) ASSERT_EQ(mine.Insert(Record71(k, k)), 0);
  ResetAll();
  const std::string tbl =
      Query(cluster_->primary() + " options='-csearch_path=shop'", "SELECT tbl FROM sdoc_files");
  {
    SCOPED_TRACE("transaction pooling");
    Pooler pooler("transaction", cluster_->port());
    if (!pooler.why().empty()) GTEST_SKIP() << pooler.why();
    // The first client on the unused pool: it opens, inserts, and locks a record.
    std::string said;
    const int first = CatchingStderr(said, [&] {
      ::setenv("SDOC_ROOT", (pooler.conninfo() + " application_name=first").c_str(), 1);
      Handle71 h;
      int s = RecmanTest::Open(h.block, "F.DAT");
      if (s == 0) s = h.Insert(Record71("T", "t"));
      if (s == 0) s = h.Get(105, 0, "A");
      return s;
    });
    EXPECT_EQ(first, 95) << "the first client on an unused pool";
    EXPECT_NE(said.find("connection pooler"), std::string::npos) << said;
    ResetAll();
    // Then three at once, each writing and locking.
    std::vector<pid_t> clients;
    for (int i = 0; i < 3; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        InChild() = true;
        ::setenv("SDOC_ROOT", pooler.conninfo().c_str(), 1);
        Handle71 h;
        int s = RecmanTest::Open(h.block, "F.DAT");
        if (s == 0) s = h.Insert(Record71(Cat("T", i), "t"));
        if (s == 0) s = h.Get(105, 0, "A");
        ::_exit(s == 95 ? 0 : 10 + s % 100);
      }
      clients.push_back(pid);
    }
    for (pid_t pid : clients) {
      int st = 0;
      ::waitpid(pid, &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
          << "a client answered " << WEXITSTATUS(st) - 10 << " through the pooler";
    }
    // The pooler still has its server connection: whatever a client locked would be there.
    EXPECT_EQ(Query(cluster_->primary(), "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"),
              "0");
    EXPECT_EQ(Query(cluster_->primary() + " options='-csearch_path=shop'",
                    "SELECT count(*) FROM " + tbl + " WHERE k0 >= 'T' AND k0 < 'U'"),
              "0");
  }
  {
    SCOPED_TRACE("session pooling");
    Pooler pooler("session", cluster_->port());
    if (!pooler.why().empty()) GTEST_SKIP() << pooler.why();
    // A child on the pooler, holding the file open and A locked until told.
    int ready[2], go[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      InChild() = true;
      ::setenv("SDOC_ROOT", pooler.conninfo().c_str(), 1);
      Handle71 h;
      const int s = RecmanTest::Open(h.block, "F.DAT");
      if (s == 0 && h.Get(105, 0, "A") != 0) ::_exit(90);
      (void)!::write(ready[1], "r", 1);
      char c;
      (void)!::read(go[0], &c, 1);
      ::_exit(s);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    std::string said;
    Handle71 h;
    int locked = -1;
    const int opened = CatchingStderr(said, [&] {
      ::setenv("SDOC_ROOT", (pooler.conninfo() + " application_name=session").c_str(), 1);
      const int s = RecmanTest::Open(h.block, "F.DAT");
      if (s == 0) locked = h.Get(205, 0, "A");
      return s;
    });
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(locked, 84) << "the first client's lock, seen through the pooler";
    EXPECT_EQ(said, "");
    ::kill(holder, SIGKILL);
    int st = 0;
    ::waitpid(holder, &st, 0);
    EXPECT_EQ(h.Get(105, 0, "A"), 0) << "the killed client's lock is free";
    EXPECT_EQ(h.Update(Record71("A", "pooled")), 0);
    EXPECT_EQ(RecmanTest::Close(h.block), 0);
    ResetAll();
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  }
  ::setenv("SDOC_ROOT", root_.c_str(), 1);
  ASSERT_EQ(RecmanTest::Open(block_, "F.DAT"), 0);
  mine.block = block_;
  ASSERT_EQ(mine.Get(5, 0, "A"), 0);
  EXPECT_EQ(mine.K1(), "pooled");
}

}  // namespace
}  // namespace sdoc::recman::testing
