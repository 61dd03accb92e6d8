// The console's connections, kept apart from the HTTP library's threads. One thread waits on
// every connection at once for its next request's head, which must be whole within a few
// seconds; only a whole head takes a worker, and the pages and the live streams have workers
// of their own, so a client that sends slowly, or a live page left open, holds nobody else's
// answer. A peer may hold only so many connections, and all peers together only so many: a
// new one then takes the place of the oldest that still waits for its head.
#ifndef SDOC_TOOLS_SDOC_CONSOLE_CONNECTIONS_H_
#define SDOC_TOOLS_SDOC_CONSOLE_CONNECTIONS_H_

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace sdoc::console {

struct ConnectionLimits {
  // From the moment a connection waits for a request (it was opened, or its last answer
  // went out) to the blank line that ends the request's head.
  std::chrono::milliseconds head_time{5000};
  // One read of a request's body, or one write of an answer, at most.
  std::chrono::milliseconds io_time{5000};
  std::size_t per_peer = 64;
  std::size_t in_all = 256;
  std::size_t head_bytes = 16 * 1024;
  std::size_t page_workers = 8;
  std::size_t live_workers = 8;
  std::size_t requests_per_connection = 100;
};

class HttpServer : public httplib::Server {
 public:
  // `is_live`: whether a request for this path is a live stream (it goes to the live
  // workers; when they are all busy, to the page workers, where its handler refuses it).
  HttpServer(ConnectionLimits limits, std::function<bool(std::string_view path)> is_live);
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // After stop(): ends the workers and closes every connection. Once; later calls do nothing.
  void StopConnections();

 private:
  // Called by the library's accept loop with each new connection.
  bool process_and_close_socket(socket_t sock) override;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sdoc::console

#endif  // SDOC_TOOLS_SDOC_CONSOLE_CONNECTIONS_H_
