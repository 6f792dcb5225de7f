/*
 * Sets up a test base for the updater that points its endpoints at a local TLS fake serving the
 * feed, a backend route and the artefact. It also signs with a fresh key and collects emitted
 * events. The constructor builds an UpdaterEnvironment whose client trusts the fake's CA, whose
 * public key is the generated one and whose current version is 0.1.26. Tests register responses
 * with serve_backend or serve_feed, typically built from release_json, then read events_.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/endpoints.h"
#include "fakes/http_fake.h"
#include "fakes/temp_dir.h"
#include "net/http_client.h"
#include "signing.h"
#include "updater/updater.h"

namespace quillon::updater::testing {

inline constexpr const char* kFeedPath = "/Tamvorex/ferncastwood/releases/latest/download/latest.json";
// The trailing 0.1.26 matches env_.settings.current_version set in the constructor.
inline constexpr const char* kBackendPath = "/api/v1/launcher-updates/linux/x86_64/0.1.26";
inline constexpr const char* kArtefactPath = "/downloads/quillon-launcher";

// A TLS fake on loopback serving the back-end (under "/api"), the release feed and the artefact; the
// process endpoints point the code host at it and the client trusts its test CA.
class UpdateFixture : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so server_ exists before endpoints_ reads its
  // base URL.
  UpdateFixture()
      : server_(quillon::testing::FakeHttpServer::Tls::On),
        endpoints_(with_feed(server_.base_url())),
        key_(TestKeyPair::generate()) {
    net::ClientOptions options;
    options.ca_file = server_.ca_file();
    options.use_proxy_env = false;
    env_.client = std::make_shared<const net::HttpClient>(options);
    env_.settings.pubkey = key_.public_config();
    env_.settings.current_version = "0.1.26";
    env_.download_dir = download_dir_.path();
    // ordered_json keeps the payload's key order, and parse throws if a payload is not valid JSON.
    env_.emit = [this](const std::string& event, const std::string& payload) {
      events_.emplace_back(event, nlohmann::ordered_json::parse(payload));
    };
  }

  static Endpoints with_feed(const std::string& base) {
    Endpoints e = current_endpoints();
    e.release_feed = base;
    e.community_api_host = "127.0.0.1:1";  // the configured back-end; nothing listens there
    return e;
  }

  std::string backend() const { return server_.base_url() + "/api"; }
  std::string artefact_url() const { return server_.base_url() + kArtefactPath; }

  // A release description for this platform.
  std::string release_json(const std::string& version, const std::string& signature,
                           std::optional<std::string> notes = "Notas", std::optional<std::string> date =
                               "2025-03-01T09:05:00Z") const {
    nlohmann::json doc;
    doc["version"] = version;
    if (notes) doc["notes"] = *notes;
    if (date) doc["pub_date"] = *date;
    // The artefact URL points at the same fake server, under kArtefactPath.
    doc["platforms"]["linux-x86_64"] = {{"url", artefact_url()}, {"signature", signature}};
    return doc.dump();
  }

  void serve_backend(quillon::testing::ScriptedResponse response) { server_.on("GET", kBackendPath, std::move(response)); }
  void serve_feed(quillon::testing::ScriptedResponse response) { server_.on("GET", kFeedPath, std::move(response)); }

  quillon::testing::FakeHttpServer server_;
  quillon::testing::TempDir download_dir_;
  ScopedEndpoints endpoints_;
  TestKeyPair key_;
  UpdaterEnvironment env_;
  // Event name and parsed payload, in the order emit was called.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

}  // namespace quillon::updater::testing
