// Stand-in for the launcher executable in the end-to-end test of the self-update.
//
//   selfupdate_helper --version
//   selfupdate_helper --self-update <backend base URL> <code host base URL> <CA file> <public key file>
//
// The second form checks the back-end, downloads and verifies the artefact, replaces its own executable
// file and restarts it with the same arguments; it returns (exit 3, the failure text on stderr) only when
// the update failed.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/endpoints.h"
#include "common/product.h"
#include "net/http_client.h"
#include "updater/updater.h"

int main(int argc, char** argv) {
  using namespace quillon;
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--version") {
    std::printf("%s %s\n", kProductName, kVersion);
    return 0;
  }
  if (mode != "--self-update" || argc != 6) {
    std::fprintf(stderr, "usage: %s --version | --self-update BACKEND FEED CA KEYFILE\n", argv[0]);
    return 2;
  }
  Endpoints endpoints = current_endpoints();
  endpoints.release_feed = argv[3];
  ScopedEndpoints scoped(endpoints);

  std::ifstream key_file(argv[5]);
  std::string key((std::istreambuf_iterator<char>(key_file)), std::istreambuf_iterator<char>());

  net::ClientOptions options;
  options.ca_file = argv[4];
  options.use_proxy_env = false;

  updater::UpdaterEnvironment env;
  env.settings.pubkey = key;
  env.client = std::make_shared<const net::HttpClient>(options);
  env.emit = [](const std::string&, const std::string& payload) { std::fprintf(stderr, "%s\n", payload.c_str()); };
  // The default installer: the running executable is replaced and started again in place of this process.
  updater::CommandReply reply = updater::install_launcher_update(env, std::string(argv[2]));
  std::fprintf(stderr, "%s\n", reply.text.c_str());
  return 3;
}
