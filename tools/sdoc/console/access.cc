#include "console/access.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace sdoc::console {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::string HostPart(const Listen& l) { return l.v6 ? "[" + l.host + "]" : l.host; }

}  // namespace

bool ParseListen(std::string_view text, Listen& out, std::string& why) {
  out = Listen{};
  std::string_view host, port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      why = "an IPv6 address goes in brackets: [::1]:8023";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    out.v6 = true;
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      why = "it wants an address and a port: 127.0.0.1:8023";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  int p = -1;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (ec != std::errc() || end != port.data() + port.size() || p < 0 || p > 65535) {
    why = "the port is a number from 0 (any free port) to 65535";
    return false;
  }
  out.port = p;
  out.host = std::string(host);
  if (Lower(host) == "localhost" && !out.v6) {
    out.host = "localhost";
    out.loopback = true;
    return true;
  }
  if (out.v6) {
    in6_addr a{};
    if (::inet_pton(AF_INET6, out.host.c_str(), &a) != 1) {
      why = "'" + out.host + "' is not an IPv6 address";
      return false;
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&a)) {
      why = "name the address that the console's users open, not :: (every address)";
      return false;
    }
    out.loopback = IN6_IS_ADDR_LOOPBACK(&a);
    return true;
  }
  in_addr a{};
  if (::inet_pton(AF_INET, out.host.c_str(), &a) != 1) {
    why = "'" + out.host + "' is not an address (a dotted IPv4 address, [IPv6] or localhost)";
    return false;
  }
  const std::uint32_t v = ntohl(a.s_addr);
  if (v == 0) {
    why = "name the address that the console's users open, not 0.0.0.0 (every address)";
    return false;
  }
  out.loopback = (v >> 24) == 127;
  return true;
}

std::vector<std::string> AllowedHosts(const Listen& listen, int port) {
  const std::string p = ":" + std::to_string(port);
  std::vector<std::string> out = {Lower(HostPart(listen)) + p};
  if (listen.loopback) {
    out.push_back("localhost" + p);
    if (listen.host == "localhost") {
      out.push_back("127.0.0.1" + p);
      out.push_back("[::1]" + p);
    }
  }
  return out;
}

bool HostAllowed(std::string_view host_header, const std::vector<std::string>& allowed) {
  const std::string h = Lower(host_header);
  return std::find(allowed.begin(), allowed.end(), h) != allowed.end();
}

std::string BaseUrl(const Listen& listen, int port) {
  return "http://" + HostPart(listen) + ":" + std::to_string(port) + "/";
}

std::string TokenOfFile(const std::string& content, std::string& why) {
  std::string token = content.substr(0, content.find('\n'));
  if (!token.empty() && token.back() == '\r') token.pop_back();
  if (token.size() < 16) {
    why = "holds a token of fewer than 16 characters (make one with: head -c 24 /dev/urandom | "
          "base64 > FILE)";
    return {};
  }
  for (char c : token) {
    const bool fine = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || c == '+' || c == '/' ||
                      c == '=';
    if (!fine) {
      why = "holds a character that a token cannot carry (letters, digits and -_.~+/= only)";
      return {};
    }
  }
  return token;
}

bool SameToken(std::string_view given, std::string_view token) {
  // Every byte of the token is compared whatever the given one is, and the lengths at the end.
  unsigned diff = given.size() == token.size() ? 0u : 1u;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= g ^ static_cast<unsigned char>(token[i]);
  }
  return diff == 0 && !token.empty();
}

std::string BearerOf(std::string_view authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  if (authorization.size() > kBearer.size() &&
      Lower(authorization.substr(0, kBearer.size())) == "bearer ") {
    return std::string(authorization.substr(kBearer.size()));
  }
  return {};
}

std::string CookieOf(std::string_view cookie) {
  // "a=1; sdoc_console=NAME; b=2"
  std::size_t at = 0;
  while (at < cookie.size()) {
    std::size_t end = cookie.find(';', at);
    if (end == std::string_view::npos) end = cookie.size();
    std::string_view pair = cookie.substr(at, end - at);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > kCookieName.size() && pair.starts_with(kCookieName) &&
        pair[kCookieName.size()] == '=') {
      return std::string(pair.substr(kCookieName.size() + 1));
    }
    at = end + 1;
  }
  return {};
}

std::string Sessions::Open(Clock::time_point now) {
  unsigned char bytes[32];
  std::ifstream random("/dev/urandom", std::ios::binary);
  if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return {};
  std::string name;
  for (unsigned char b : bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(open_, [&](const auto& o) { return now - o.second >= lifetime_; });
  if (open_.size() >= most_) open_.erase(open_.begin());
  open_.emplace_back(name, now);
  return name;
}

bool Sessions::Valid(std::string_view name, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  bool found = false;
  // Every open session is compared, whichever it is.
  for (const auto& [open, since] : open_) {
    if (SameToken(name, open) && now - since < lifetime_) found = true;
  }
  return found;
}

std::string PortHolder(int port) {
  namespace fs = std::filesystem;
  // The kernel's tables of TCP sockets: "sl local_address rem_address st ... inode"; a
  // listening socket is in state 0A, its port the hex digits after the colon.
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode)) {
        continue;
      }
      const std::size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;
      unsigned p = 0;
      const char* hex = local.c_str() + colon + 1;
      const auto [end, ec] = std::from_chars(hex, local.c_str() + local.size(), p, 16);
      if (ec == std::errc() && static_cast<int>(p) == port && inode != "0") inodes.insert(inode);
    }
  }
  if (inodes.empty()) return {};
  std::error_code ec;
  for (const fs::directory_entry& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    std::error_code fd_ec;
    for (const fs::directory_entry& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      const std::string target = fs::read_symlink(fd.path(), link_ec).string();
      if (link_ec || !target.starts_with("socket:[")) continue;
      if (!inodes.contains(target.substr(8, target.size() - 9))) continue;
      std::ifstream comm(proc.path() / "comm");
      std::string name;
      std::getline(comm, name);
      return "pid " + pid + (name.empty() ? "" : " (" + name + ")");
    }
  }
  return {};
}

}  // namespace sdoc::console
