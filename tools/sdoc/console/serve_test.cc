// sdoc serve as a user starts it: who it answers, what it refuses, and what it never tells.
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/suite/audit_trail.h"
#include "platform/suite/test_root.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tool's serve command in a child process, its output in files beside the root.
class Served {
 public:
  Served(const fs::path& root, std::vector<std::string> args) : Served(root.string(), root, std::move(args)) {}
  // `root` as --root takes it (a folder or a connection string); the output goes to `out`.
  Served(const std::string& root, const fs::path& out, std::vector<std::string> args)
      : out_(out / "serve.out"), err_(out / "serve.err") {
    std::vector<std::string> argv = {"sdoc", "serve", "--root", root};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* o = std::freopen(out_.c_str(), "w", stdout);
      FILE* e = std::freopen(err_.c_str(), "w", stderr);
      (void)o;
      (void)e;
      std::vector<char*> c;
      for (auto& a : argv) c.push_back(a.data());
      c.push_back(nullptr);
      ::execv(SDOC_BINARY, c.data());
      ::_exit(127);
    }
    // The URL it prints once it listens, or its end.
    for (int i = 0; i < 200 && url_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::string out = ReadAll(out_);
      const std::size_t at = out.find("http://");
      if (at != std::string::npos) url_ = out.substr(at, out.find('/', at + 7) - at);
      int status = 0;
      if (url_.empty() && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        pid_ = -1;
        break;
      }
    }
  }
  ~Served() { (void)Stop(); }
  // Ctrl-C; the exit code.
  int Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGINT);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
    }
    return exit_code_;
  }
  // "http://127.0.0.1:PORT", "" when it never listened.
  const std::string& url() const { return url_; }
  std::string output() const { return ReadAll(out_) + ReadAll(err_); }
  int exit_code() const { return exit_code_; }
  pid_t pid() const { return pid_; }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  std::string url_;
  int exit_code_ = -1;
};

httplib::Result Get(const std::string& url, const std::string& path, httplib::Headers headers = {}) {
  httplib::Client c(url);
  c.set_connection_timeout(5);
  c.set_read_timeout(5);
  return c.Get(path.c_str(), headers);
}

#ifndef SDOC_SERVE_ON_SERVER
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A trail of two records, one with markup in its user field.
    std::array<std::uint8_t, sdoc::kAuditRecordSize> r;
    r.fill(' ');
    const std::string user = "<script>x()</script>";
    std::memcpy(r.data(), user.data(), 18);
    std::memcpy(r.data() + 26, "2026122210000000", 16);
    std::memcpy(r.data() + 42, "2026122210000050", 16);
    std::memcpy(r.data() + 262, "Sdoca01", 7);
    fs::create_directories(root_.path() / "_sdoc");
    std::ofstream trail(root_.path() / "_sdoc" / "audit.log", std::ios::binary);
    for (std::uint64_t seq : {1, 2}) {
      const auto f = sdoc::platform::BuildAuditFrame(seq, r);
      trail.write(reinterpret_cast<const char*>(f.data()), f.size());
    }
    // Files a URL might try to name.
    std::ofstream(root_.path() / "secret.txt") << "the secret of the root\n";
    token_file_ = root_.path() / "token";
    std::ofstream(token_file_) << kToken << "\n";
  }
  static constexpr const char* kToken = "Tok3n-of-the-console_0123456789";
  sdoc::platform::testing_support::TempRoot root_;
  fs::path token_file_;
};

TEST_F(ServeTest, OnTheLoopbackAnswersFixedRoutesAndRefusesTheRest) {
  Served s(root_.path(), {"--listen", "127.0.0.1:0"});
  ASSERT_FALSE(s.url().empty()) << s.output();
  const auto page = Get(s.url(), "/");
  ASSERT_TRUE(page) << s.output();
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"),
            std::string::npos);
  EXPECT_EQ(Get(s.url(), "/assets/chart.umd.min.js")->status, 200);
  const auto metrics = Get(s.url(), "/metrics");
  EXPECT_NE(metrics->body.find("\nsdoc_audit_trail_records 2\n"), std::string::npos) << metrics->body;
  // Markup from the trail comes as text, never as markup.
  // A span that is no moment is refused, saying what a moment is.
  for (const char* bad : {"/api/activity?from=yesterday", "/api/records?to=2026-13-01",
                          "/api/errors?from=2026-12-22T25:00"}) {
    const auto r = Get(s.url(), bad);
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->status, 400) << bad;
    EXPECT_NE(r->body.find("wants a moment"), std::string::npos) << bad << ": " << r->body;
  }
  const auto records = Get(s.url(), "/api/records?from=2026-12-22&to=2026-12-23");
  EXPECT_NE(records->body.find("\\u003cscript\\u003e"), std::string::npos) << records->body;
  EXPECT_EQ(records->body.find("<script>"), std::string::npos) << records->body;
  // No path of a URL reaches the file system: not the root's files, not beyond it.
  for (const char* path : {"/secret.txt", "/_sdoc/audit.log", "/../secret.txt", "/assets/../secret.txt",
                           "/%2e%2e/secret.txt", "/assets/console.js/../../secret.txt", "//etc/passwd",
                           "/assets/", "/api/files/../../secret.txt", "/files.html"}) {
    const auto r = Get(s.url(), path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body.find("secret of the root"), std::string::npos) << path;
  }
  // Another Host (a page of another site that resolves its name here) is refused.
  const auto rebound = Get(s.url(), "/api/files", {{"Host", "attacker.example:80"}});
  EXPECT_EQ(rebound->status, 421);
  EXPECT_EQ(rebound->body.find("SDOCA01"), std::string::npos);
  // Nothing changes through it.
  httplib::Client c(s.url());
  EXPECT_EQ(c.Post("/api/files", "x", "text/plain")->status, 405);
  EXPECT_EQ(c.Delete("/metrics")->status, 405);
  EXPECT_EQ(s.Stop(), 0) << s.output();
  EXPECT_NE(s.output().find("stopped"), std::string::npos) << s.output();
}

TEST_F(ServeTest, WithATokenFileEveryRequestNeedsTheTokenAndNothingShowsIt) {
  Served s(root_.path(), {"--listen", "127.0.0.1:0", "--token-file", token_file_.string()});
  ASSERT_FALSE(s.url().empty()) << s.output();
  EXPECT_EQ(Get(s.url(), "/")->status, 401);
  EXPECT_EQ(Get(s.url(), "/metrics")->status, 401);
  EXPECT_EQ(Get(s.url(), "/api/files", {{"Authorization", "Bearer wrong-token-0123456789"}})->status,
            401);
  EXPECT_EQ(Get(s.url(), "/?token=wrong-token-0123456789")->status, 401);
  EXPECT_EQ(Get(s.url(), "/metrics", {{"Authorization", std::string("Bearer ") + kToken}})->status,
            200);
  // ?token= once: a cookie, and the address without the token.
  const auto once = Get(s.url(), std::string("/files?token=") + kToken);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->status, 303);
  EXPECT_EQ(once->get_header_value("Location"), "/files");
  const std::string cookie = once->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_EQ(Get(s.url(), "/files", {{"Cookie", cookie.substr(0, cookie.find(';'))}})->status, 200);
  // The cookie names a session that ends, and holds nothing of the token; a cookie of the
  // token itself, or of a session this console never opened, is refused.
  EXPECT_EQ(cookie.find(kToken), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; Max-Age="), std::string::npos) << cookie;
  EXPECT_EQ(Get(s.url(), "/files", {{"Cookie", std::string("sdoc_console=") + kToken}})->status, 401);
  EXPECT_EQ(Get(s.url(), "/files", {{"Cookie", "sdoc_console=" + std::string(64, '0')}})->status, 401);
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_EQ(s.output().find(kToken), std::string::npos) << s.output();
}

// A second console on a port in use is refused, and says who holds it: two listening on one
// port would each get a part of the requests.
TEST_F(ServeTest, APortInUseIsRefusedNamingItsHolder) {
  Served first(root_.path(), {"--listen", "127.0.0.1:0"});
  ASSERT_FALSE(first.url().empty()) << first.output();
  const std::string port = first.url().substr(first.url().rfind(':') + 1);
  Served second(root_.path(), {"--listen", "127.0.0.1:" + port});
  EXPECT_TRUE(second.url().empty()) << second.output();
  EXPECT_EQ(second.exit_code(), 1) << second.output();
  EXPECT_NE(second.output().find("port " + port + " is in use by pid " +
                                 std::to_string(first.pid()) + " (sdoc)"),
            std::string::npos)
      << second.output();
  EXPECT_EQ(first.Stop(), 0);
}

// A connection to 127.0.0.1:port that has sent `text`; -1 when it cannot be made.
int Connect(int port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Slow clients (a scanner, a broken proxy) that send a request's head a line at a time, and
// live pages left open, hold nobody else's answer; the slow ones are cut off.
TEST_F(ServeTest, SlowClientsAndLivePagesHoldNoOneElsesAnswer) {
  Served s(root_.path(), {"--listen", "127.0.0.1:0"});
  ASSERT_FALSE(s.url().empty()) << s.output();
  const int port = std::stoi(s.url().substr(s.url().rfind(':') + 1));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::vector<int> live;
  for (int i = 0; i < 8; ++i) {
    live.push_back(Connect(port, "GET /api/live HTTP/1.1\r\n" + host + "\r\n"));
    ASSERT_GE(live.back(), 0);
  }
  std::vector<int> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(Connect(port, "GET /metrics HTTP/1.1\r\n" + host));
    ASSERT_GE(slow.back(), 0);
  }
  // A header a second on each, for as long as the server lets them.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int round = 0; round < 30 && !done; ++round) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      for (int fd : slow) (void)::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  });
  // Beside them, requests answer at once: within a second (the answer takes milliseconds).
  // Held sockets would keep every one of them waiting; a loaded machine may slow one, so the
  // middle of three is what must be under the second.
  std::vector<std::chrono::steady_clock::duration> took;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto page = Get(s.url(), "/");
    took.push_back(std::chrono::steady_clock::now() - start);
    if (!page) {
      ADD_FAILURE() << "no answer beside the slow clients";
      break;
    }
    EXPECT_EQ(page->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (took.size() == 3) {
    std::sort(took.begin(), took.end());
    EXPECT_LT(took[1], std::chrono::seconds(1));
  }
  EXPECT_EQ(Get(s.url(), "/metrics")->status, 200);
  // Each slow client is cut off long before it would have finished.
  std::size_t cut = 0;
  for (int fd : slow) {
    pollfd p{fd, POLLIN, 0};
    char buf[512];
    while (::poll(&p, 1, 30000) == 1) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ++cut;
        break;
      }
    }
  }
  done = true;
  trickle.join();
  EXPECT_EQ(cut, slow.size());
  for (int fd : slow) ::close(fd);
  for (int fd : live) ::close(fd);
  EXPECT_EQ(s.Stop(), 0) << s.output();
}

TEST_F(ServeTest, BeyondTheLoopbackOnlyWithAToken) {
  Served refused(root_.path(), {"--listen", "192.0.2.7:0"});
  EXPECT_TRUE(refused.url().empty());
  EXPECT_EQ(refused.exit_code(), 2) << refused.output();
  EXPECT_NE(refused.output().find("--token-file"), std::string::npos) << refused.output();
  Served everywhere(root_.path(), {"--listen", "0.0.0.0:0", "--token-file", token_file_.string()});
  EXPECT_EQ(everywhere.exit_code(), 2) << everywhere.output();

  // An address of this machine other than the loopback, when it has one.
  std::string address;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr && address.empty(); i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
      char text[INET_ADDRSTRLEN];
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) address = text;
    }
    ::freeifaddrs(list);
  }
  if (address.empty()) GTEST_SKIP() << "this machine has no address beyond the loopback";
  Served s(root_.path(), {"--listen", address + ":0", "--token-file", token_file_.string()});
  ASSERT_FALSE(s.url().empty()) << s.output();
  EXPECT_EQ(Get(s.url(), "/")->status, 401);
  EXPECT_EQ(Get(s.url(), "/api/activity")->status, 401);
  EXPECT_EQ(Get(s.url(), "/", {{"Authorization", std::string("Bearer ") + kToken}})->status, 200);
  // The loopback's names are not this listen's.
  EXPECT_EQ(Get(s.url(), "/", {{"Authorization", std::string("Bearer ") + kToken},
                               {"Host", "localhost:" + s.url().substr(s.url().rfind(':') + 1)}})
                ->status,
            421);
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_EQ(s.output().find(kToken), std::string::npos) << s.output();
}

#else
// On a root that is a schema of the test server: the trail and the files of the server, and
// what is added while it runs.
TEST(ServeOnServer, ShowsTheServersTrailAndFiles) {
  const char* dir = std::getenv("SDOC_TEST_PG_DIR");
  std::ifstream tcp(fs::path(dir != nullptr ? dir : "") / "tcp");
  std::string conninfo;
  if (!tcp || !std::getline(tcp, conninfo) || conninfo.empty()) GTEST_SKIP() << "no PostgreSQL server";
  const std::string schema = "serve_" + std::to_string(::getpid());
  const std::string root = conninfo + " options='-csearch_path=" + schema + "'";
  sdoc::platform::testing_support::TempRoot out;
  const auto tool = [&](const std::string& args) {
    const std::string command = std::string("'") + SDOC_BINARY + "' --root \"" + root + "\" " + args +
                                " >/dev/null 2>&1";
    return std::system(command.c_str());
  };
  for (const char* key : {"A", "B", "C"}) {
    ASSERT_EQ(tool(std::string("call SDOCA01 insert --record '") + key + "'"), 0);
  }
  ASSERT_EQ(tool("call SDOCA01 get-first"), 0);
  Served s(root, out.path(), {"--listen", "127.0.0.1:0"});
  ASSERT_FALSE(s.url().empty()) << s.output();
  const auto activity = Get(s.url(), "/api/activity");
  ASSERT_TRUE(activity);
  // The three inserts, the get, and the creation of the file by SDOCR01.
  EXPECT_NE(activity->body.find("\"total\": 5,"), std::string::npos) << activity->body;
  // One row a file, with its routine: SDOCA01's with its three records, none of no routine.
  const auto files = Get(s.url(), "/api/files");
  ASSERT_TRUE(files);
  std::istringstream rows(files->body);
  int a01 = 0;
  for (std::string row; std::getline(rows, row);) {
    EXPECT_EQ(row.find("\"routine\": \"-\""), std::string::npos) << row;
    if (row.find("\"routine\": \"SDOCA01\"") == std::string::npos) continue;
    ++a01;
    EXPECT_NE(row.find("\"records\": 3,"), std::string::npos) << row;
  }
  EXPECT_EQ(a01, 1) << files->body;
  ASSERT_EQ(tool("call SDOCA01 get-first"), 0);
  const auto metrics = Get(s.url(), "/metrics");
  EXPECT_NE(metrics->body.find("\nsdoc_file_records{routine=\"SDOCA01\","), std::string::npos)
      << metrics->body;
  EXPECT_EQ(metrics->body.find("sdoc_file_records{routine=\"-\""), std::string::npos) << metrics->body;
  EXPECT_NE(metrics->body.find("\nsdoc_audit_trail_records 6\n"), std::string::npos) << metrics->body;
  EXPECT_EQ(s.Stop(), 0) << s.output();
}
#endif

}  // namespace
