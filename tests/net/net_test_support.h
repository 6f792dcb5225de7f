#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/digest.h"
#include "common/endpoints.h"
#include "net/http_client.h"

namespace quillon::net::test {

// The SHA-1 of `bytes` in lower-case hex, as a download's expected checksum.
inline std::string sha1_of(std::string_view bytes) { return digest_hex(DigestAlgorithm::Sha1, bytes); }

// A loopback port on which nothing listens (bound once, then released).
inline int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

inline ClientOptions loopback_options(std::string ca_file = "") {
  ClientOptions options;
  options.use_proxy_env = false;
  options.connect_timeout = std::chrono::seconds(5);
  options.ca_file = std::move(ca_file);
  return options;
}

// Points the community API host at `host` while alive.
class ApiHostOverride {
 public:
  explicit ApiHostOverride(std::string host) : scope_(with_host(std::move(host))) {}

 private:
  static Endpoints with_host(std::string host) {
    Endpoints e = current_endpoints();
    e.community_api_host = std::move(host);
    return e;
  }
  ScopedEndpoints scope_;
};

}  // namespace quillon::net::test
