#include "console/connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sdoc::console {

namespace {

using Clock = std::chrono::steady_clock;

// The library's accept loop hands each connection over at once, on its own thread: nothing
// is queued there, the connection is only registered.
class AtOnce : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

struct Connection {
  int fd = -1;
  std::string peer, local;
  int peer_port = 0, local_port = 0;
  // What was read and not yet taken by a request: the head the waiting thread read, and
  // whatever came after it.
  std::string in;
  std::size_t taken = 0;
  Clock::time_point waiting_since;
  std::size_t served = 0;
  // Made to give way to a newer connection: shut down, counted no more, closed by the
  // thread that holds it.
  std::atomic<bool> doomed{false};
};
using Held = std::shared_ptr<Connection>;

void AddressOf(const sockaddr_storage& a, std::string& text, int& port) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf);
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf);
    port = ntohs(v6->sin6_port);
  }
  text = buf;
}

// Waits for `events` on `fd` up to `time`; false when it did not come (or the socket failed).
bool WaitFor(int fd, short events, std::chrono::milliseconds time) {
  const Clock::time_point until = Clock::now() + time;
  for (;;) {
    pollfd p{fd, events, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A request's stream over a connection: first the bytes read already, then the socket.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(Connection& c, std::chrono::milliseconds io_time) : c_(c), io_time_(io_time) {}
  bool is_readable() const override {
    return c_.taken < c_.in.size() || WaitFor(c_.fd, POLLIN, io_time_);
  }
  bool is_writable() const override { return WaitFor(c_.fd, POLLOUT, io_time_); }
  ssize_t read(char* ptr, size_t size) override {
    if (c_.taken < c_.in.size()) {
      const std::size_t n = std::min(size, c_.in.size() - c_.taken);
      std::memcpy(ptr, c_.in.data() + c_.taken, n);
      c_.taken += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      if (!WaitFor(c_.fd, POLLIN, io_time_)) return -1;
      const ssize_t n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      if (!WaitFor(c_.fd, POLLOUT, io_time_)) return -1;
      const ssize_t n = ::send(c_.fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.peer;
    port = c_.peer_port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.local;
    port = c_.local_port;
  }
  socket_t socket() const override { return c_.fd; }

 private:
  Connection& c_;
  std::chrono::milliseconds io_time_;
};

// The path of a request line ("GET /api/live?x=1 HTTP/1.1" -> "/api/live").
std::string_view PathOf(std::string_view head) {
  const std::size_t sp = head.find(' ');
  if (sp == std::string_view::npos) return {};
  std::string_view target = head.substr(sp + 1);
  target = target.substr(0, std::min(target.find(' '), target.find('?')));
  return target.substr(0, target.find('\r'));
}

}  // namespace

struct HttpServer::Impl {
  HttpServer& server;
  ConnectionLimits limits;
  std::function<bool(std::string_view)> is_live;

  std::mutex mu;
  std::condition_variable work_cv;
  bool stopping = false;
  bool stopped = false;
  // Waiting for a head, the oldest first; being answered.
  std::list<Held> waiting;
  std::set<Held> busy;
  std::map<std::string, std::size_t> per_peer;  // connections counted, by peer address
  std::size_t in_all = 0;
  std::deque<Held> pages, lives;
  std::size_t lives_running = 0;

  int wake_read = -1, wake_write = -1;
  std::thread reader;
  std::vector<std::thread> workers;

  Impl(HttpServer& s, ConnectionLimits l, std::function<bool(std::string_view)> live)
      : server(s), limits(l), is_live(std::move(live)) {
    int p[2];
    if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) == 0) {
      wake_read = p[0];
      wake_write = p[1];
    }
    reader = std::thread([this] { Read(); });
    for (std::size_t i = 0; i < limits.page_workers; ++i) {
      workers.emplace_back([this] { Work(pages, false); });
    }
    for (std::size_t i = 0; i < limits.live_workers; ++i) {
      workers.emplace_back([this] { Work(lives, true); });
    }
  }

  void Wake() {
    const char b = 1;
    (void)!::write(wake_write, &b, 1);
  }

  // Under `mu`: the connection no longer counts towards its peer and the whole.
  void Uncount(Connection& c) {
    if (c.doomed.exchange(true)) return;
    auto it = per_peer.find(c.peer);
    if (it != per_peer.end() && --it->second == 0) per_peer.erase(it);
    --in_all;
  }

  // Under `mu`: the oldest connection of `peer` (of any peer when empty) that waits for its
  // head gives way; false when there is none.
  bool GiveWay(const std::string& peer) {
    for (const Held& c : waiting) {
      if (c->doomed || (!peer.empty() && c->peer != peer)) continue;
      Uncount(*c);
      ::shutdown(c->fd, SHUT_RDWR);
      Wake();
      return true;
    }
    return false;
  }

  void Admit(int fd) {
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) AddressOf(a, c->peer, c->peer_port);
    n = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) AddressOf(a, c->local, c->local_port);
    std::lock_guard<std::mutex> lock(mu);
    bool room = !stopping;
    if (room && per_peer[c->peer] >= limits.per_peer) room = GiveWay(c->peer);
    if (room && in_all >= limits.in_all) {
      // The peer that holds the most gives way first.
      const auto most = std::max_element(per_peer.begin(), per_peer.end(),
                                         [](const auto& x, const auto& y) { return x.second < y.second; });
      room = (most != per_peer.end() && GiveWay(most->first)) || GiveWay("");
    }
    if (!room) {
      if (per_peer[c->peer] == 0) per_peer.erase(c->peer);
      ::close(fd);
      return;
    }
    ++per_peer[c->peer];
    ++in_all;
    c->waiting_since = Clock::now();
    waiting.push_back(std::move(c));
    Wake();
  }

  // Under `mu`: closes a connection held by no one else.
  void Close(const Held& c) {
    Uncount(*c);
    ::close(c->fd);
  }

  // The thread that waits for heads.
  void Read() {
    std::vector<pollfd> fds;
    std::vector<Held> polled;
    for (;;) {
      fds.assign(1, pollfd{wake_read, POLLIN, 0});
      polled.clear();
      Clock::time_point next = Clock::now() + std::chrono::seconds(1);
      {
        std::lock_guard<std::mutex> lock(mu);
        if (stopping) break;
        const Clock::time_point now = Clock::now();
        for (auto it = waiting.begin(); it != waiting.end();) {
          const Held& c = *it;
          const Clock::time_point due = c->waiting_since + limits.head_time;
          const std::string_view pending = std::string_view(c->in).substr(c->taken);
          const bool whole = pending.find("\r\n\r\n") != std::string_view::npos;
          if (c->doomed || (!whole && (now >= due || pending.size() >= limits.head_bytes))) {
            Close(c);
            it = waiting.erase(it);
            continue;
          }
          if (whole) {
            Dispatch(c, PathOf(pending));
            it = waiting.erase(it);
            continue;
          }
          fds.push_back(pollfd{c->fd, POLLIN, 0});
          polled.push_back(c);
          next = std::min(next, due);
          ++it;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(1, left + 1)));
      if (n <= 0) continue;
      if (fds[0].revents != 0) {
        char drain[256];
        while (::read(wake_read, drain, sizeof drain) > 0) {
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Connection& c = *polled[i - 1];
        char buf[4096];
        const ssize_t got = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got > 0) {
          c.in.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          std::lock_guard<std::mutex> lock(mu);
          Uncount(c);  // gone: closed at the next round
        }
      }
    }
    std::lock_guard<std::mutex> lock(mu);
    for (const Held& c : waiting) Close(c);
    waiting.clear();
  }

  // Under `mu`: a whole head goes to a worker.
  void Dispatch(const Held& c, std::string_view path) {
    if (is_live && is_live(path) && lives_running + lives.size() < limits.live_workers) {
      lives.push_back(c);
    } else {
      pages.push_back(c);
    }
    busy.insert(c);
    work_cv.notify_all();
  }

  void Work(std::deque<Held>& queue, bool live) {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      work_cv.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) break;
      Held c = std::move(queue.front());
      queue.pop_front();
      if (live) ++lives_running;
      lock.unlock();
      const bool last = ++c->served >= limits.requests_per_connection;
      bool closed = false;
      ConnectionStream stream(*c, limits.io_time);
      const bool ok = server.process_request(stream, last, closed, nullptr);
      c->in.erase(0, c->taken);
      c->taken = 0;
      lock.lock();
      if (live) --lives_running;
      busy.erase(c);
      if (!ok || closed || last || stopping || c->doomed) {
        Close(c);
      } else {
        c->waiting_since = Clock::now();
        waiting.push_back(std::move(c));
        Wake();
      }
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (stopped) return;
      stopped = stopping = true;
      // Whatever a connection waits for ends now; each is closed by the thread that holds it.
      for (const Held& c : waiting) ::shutdown(c->fd, SHUT_RDWR);
      for (const Held& c : busy) ::shutdown(c->fd, SHUT_RDWR);
      for (const Held& c : pages) ::shutdown(c->fd, SHUT_RDWR);
      for (const Held& c : lives) ::shutdown(c->fd, SHUT_RDWR);
    }
    Wake();
    work_cv.notify_all();
    if (reader.joinable()) reader.join();
    for (std::thread& t : workers) {
      if (t.joinable()) t.join();
    }
    std::lock_guard<std::mutex> lock(mu);
    for (const Held& c : pages) Close(c);
    for (const Held& c : lives) Close(c);
    pages.clear();
    lives.clear();
    busy.clear();
  }

  ~Impl() {
    Stop();
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }
};

HttpServer::HttpServer(ConnectionLimits limits, std::function<bool(std::string_view)> is_live) {
  new_task_queue = [] { return new AtOnce; };
  impl_ = std::make_unique<Impl>(*this, limits, std::move(is_live));
}

HttpServer::~HttpServer() { impl_.reset(); }

void HttpServer::StopConnections() { impl_->Stop(); }

bool HttpServer::process_and_close_socket(socket_t sock) {
  impl_->Admit(sock);
  return true;
}

}  // namespace sdoc::console
