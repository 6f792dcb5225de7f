#pragma once

#include <string>

namespace quillon::testing {

// Certificate files made once per process with the OpenSSL API (EC P-256) in a private temporary
// folder that is removed at exit:
//   ca_pem      a self-signed certificate authority (basicConstraints CA:TRUE, keyCertSign);
//   server_pem  a server certificate signed by it for IP:127.0.0.1 and DNS:localhost (serverAuth);
//   server_key  the server certificate's private key (PEM, unencrypted).
struct TestCertificates {
  std::string ca_pem;
  std::string server_pem;
  std::string server_key;
};

// Created on the first call (thread-safe); throws std::runtime_error when OpenSSL fails.
const TestCertificates& test_certificates();

}  // namespace quillon::testing
