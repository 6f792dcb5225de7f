#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/digest.h"
#include "common/endpoints.h"
#include "fakes/loopback_port.h"
#include "net/http_client.h"

namespace quillon::net::test {

// The SHA-1 of `bytes` in lower-case hex, as a download's expected checksum.
inline std::string sha1_of(std::string_view bytes) { return digest_hex(DigestAlgorithm::Sha1, bytes); }

// A loopback port on which nothing listens for as long as the test program runs: the socket that holds it
// (fakes/loopback_port.h) stays open until the program ends.
inline int closed_port() {
  std::uint16_t port = 0;
  ::quillon::testing::bind_idle_loopback_socket(port);
  return port;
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
