/*
 * Starts nghttpd on a loopback port, serving a temporary folder over TLS with the test
 * certificates. It polls until the server either accepts TCP connections or exits, then checks
 * that HttpClient negotiates HTTP/2 and still reports status lines with reason phrases, which
 * HTTP/2 responses do not carry on the wire. A destructor guard stops and reaps the child on every
 * exit path, including failed assertions.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fakes/temp_dir.h"
#include "fakes/test_ca.h"
#include "fakes/wait.h"
#include "net/http_client.h"
#include "net_test_support.h"

extern char** environ;

namespace quillon::net::http2_test {
namespace {

using namespace std::chrono_literals;

// Readiness probe: each call opens a fresh socket and tries the loopback port, closing the socket
// whether or not connect succeeded, so repeated polling holds no descriptors open.
bool can_connect(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

// nghttpd serving a folder over HTTP/2 with the test certificate (the HTTP fake speaks HTTP/1.1 only).
TEST(Http2Test, NegotiatesHttp2AndTakesReasonPhrasesFromTheTable) {
  const char* nghttpd = "/usr/sbin/nghttpd";
  if (::access(nghttpd, X_OK) != 0) GTEST_SKIP() << "nghttpd (nghttp2-server) is not installed";
  const auto& certs = quillon::testing::test_certificates();
  quillon::testing::TempDir dir;
  std::ofstream(dir / "hello.txt") << "over h2";
  const int port = test::closed_port();
  // nghttpd takes the port, key and certificate as positional arguments after its options, and -d
  // makes the temp folder its document root.
  std::vector<std::string> args = {nghttpd, "--address=127.0.0.1", "-d", dir.path().string(),
                                   std::to_string(port), certs.server_key, certs.server_pem};
  // posix_spawn needs mutable char* entries ending in a null pointer; they point into args, which
  // must outlive the spawn call.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, nghttpd, nullptr, nullptr, argv.data(), environ), 0);
  // Declared only after the spawn succeeded, so every later ASSERT that returns early still sends
  // SIGTERM and waits for the child.
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};
  // nghttpd listens once it has loaded its certificate; one that exited (its port taken) ends the wait.
  bool exited = false;
  ASSERT_TRUE(quillon::testing::wait_until([&] {
    siginfo_t info{};  // looked at without reaping: the guard above reaps it
    // WNOWAIT leaves the child waitable so Reap's waitpid can still collect it. With WNOHANG and
    // no state change, waitid returns 0 with si_pid left at zero, hence the zeroed info and the
    // pid comparison. exited latches once true.
    exited = exited || (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid == pid);
    return exited || can_connect(port);
  }));
  ASSERT_FALSE(exited) << "nghttpd exited before it listened on port " << port;

  HttpClient client(test::loopback_options(certs.ca_pem));
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  auto ok = client.send(Request{.url = base + "/hello.txt"});
  ASSERT_TRUE(ok.ok()) << ok.error->message << " / " << ok.error->detail;
  // The client records HTTP/2 as the version value 20.
  EXPECT_EQ(ok.response->http_version, 20);
  EXPECT_EQ(ok.response->body, "over h2");
  // The reason phrase comes from the client's status table, not from the server.
  EXPECT_EQ(ok.response->status_text(), "200 OK");
  auto missing = client.send(Request{.url = base + "/absent"});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.response->status_text(), "404 Not Found");
}

}  // namespace
}  // namespace quillon::net::http2_test
