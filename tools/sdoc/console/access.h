// Who may talk to the console: the address it listens on, the Host header a request must
// carry (a page of another site that resolves its name to this address is refused: no DNS
// rebinding), and the token that a listen beyond the loopback needs.
#ifndef SDOC_TOOLS_SDOC_CONSOLE_ACCESS_H_
#define SDOC_TOOLS_SDOC_CONSOLE_ACCESS_H_

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sdoc::console {

struct Listen {
  std::string host;  // as bound: "127.0.0.1", "::1", "192.0.2.7", "localhost"
  int port = 0;      // 0: any free port (the one bound is known once bound)
  bool loopback = false;
  bool v6 = false;
};

// "ADDR:PORT", "[V6]:PORT" or "localhost:PORT"; ADDR an address of this machine, never one
// that stands for all of them (0.0.0.0, ::): a request's Host header is checked against the
// address it names. false and `why` for anything else.
[[nodiscard]] bool ParseListen(std::string_view text, Listen& out, std::string& why);

// The Host header values a request to `listen` bound at `port` may carry: the address and
// port as the URL names them, and on the loopback "localhost:PORT" too.
[[nodiscard]] std::vector<std::string> AllowedHosts(const Listen& listen, int port);
[[nodiscard]] bool HostAllowed(std::string_view host_header, const std::vector<std::string>& allowed);

// The URL to open: "http://127.0.0.1:8023/".
[[nodiscard]] std::string BaseUrl(const Listen& listen, int port);

// A token as a token file holds it: its first line without the line end. Empty after a
// message in `why` when it is too short to stand guessing or holds bytes a cookie cannot
// carry.
[[nodiscard]] std::string TokenOfFile(const std::string& content, std::string& why);

// Whether `given` is `token`, in a time that tells nothing of where they differ.
[[nodiscard]] bool SameToken(std::string_view given, std::string_view token);

// The bearer token of an Authorization header; "" when it carries none.
[[nodiscard]] std::string BearerOf(std::string_view authorization);
// The console's cookie in a Cookie header; "" when it carries none.
[[nodiscard]] std::string CookieOf(std::string_view cookie);

// The sessions that the token opened. A page's cookie holds a session's name, random and
// never derived from the token, which this console alone knows and which ends `lifetime`
// after it was opened; the oldest session ends when `most` are open.
class Sessions {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Sessions(std::chrono::seconds lifetime, std::size_t most = 1024)
      : lifetime_(lifetime), most_(most) {}
  // A new session's name (64 hex digits); "" when no random bytes could be had.
  [[nodiscard]] std::string Open(Clock::time_point now);
  // Whether `name` is an open session at `now`, in a time that tells nothing of the names.
  [[nodiscard]] bool Valid(std::string_view name, Clock::time_point now);
  [[nodiscard]] std::chrono::seconds lifetime() const { return lifetime_; }

 private:
  std::chrono::seconds lifetime_;
  std::size_t most_;
  std::mutex mu_;
  std::vector<std::pair<std::string, Clock::time_point>> open_;  // oldest first
};

// Who listens on TCP port `port` of this machine: "pid 4711 (sdoc)", as far as this user may
// see it; "" when it cannot be told.
[[nodiscard]] std::string PortHolder(int port);

inline constexpr std::string_view kCookieName = "sdoc_console";

}  // namespace sdoc::console

#endif  // SDOC_TOOLS_SDOC_CONSOLE_ACCESS_H_
