/*
 * Exercises check_launcher_update against a fake HTTPS server that plays both the back-end and the
 * release feed, with the fixture's running version at 0.1.26. Each test scripts the two endpoints
 * through serve_backend and serve_feed, calls check, and compares the reply text or its JSON keys.
 * Request counts per path show which endpoints were asked. The back-end is asked first: a usable
 * answer or a 204 ends the check there. A failure status, a failed connect or a redirect to plain
 * http passes the check on to the feed. Address refusals such as plain http or an unparsable URL
 * come before any request.
 */
#include <gtest/gtest.h>

#include "update_fixture.h"

namespace quillon::updater::testing::check_test {
namespace {

using quillon::testing::ScriptedResponse;

// Gives each test a one-argument call that always passes the fixture's shared env_, so every case
// uses its client, settings and endpoint list.
class CheckTest : public UpdateFixture {
 protected:
  // An empty optional means no back-end override, and the check then uses the configured endpoints
  // (see NoUsableBackendUrlUsesTheConfiguredList).
  CommandReply check(std::optional<std::string> backend) { return check_launcher_update(env_, backend); }
};

// The reply is compared as exact text, so the key order (available, current_version, version,
// date, notes) is part of what is tested. The date 2025-03-01T21:40:15.25+02:00 comes back as
// 2025-03-01 21:40:15.25 +02:00:00, and the quotes in the notes come back escaped.
TEST_F(CheckTest, NewerReleaseGivesEveryKeyInOrder) {
  serve_backend({.body = release_json("0.1.27", "c2ln", "Arreglos \"varios\"", "2025-03-01T21:40:15.25+02:00")});
  CommandReply reply = check(backend());
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text,
            R"({"available":true,"current_version":"0.1.26","version":"0.1.27",)"
            R"("date":"2025-03-01 21:40:15.25 +02:00:00","notes":"Arreglos \"varios\""})");
  // A usable back-end answer settles the check, so the feed is never requested.
  EXPECT_EQ(server_.hit_count("GET", kFeedPath), 0u);
}

TEST_F(CheckTest, MissingDateAndNotesAreNull) {
  // With std::nullopt for date and notes, the reply still carries both keys, as null, rather than
  // leaving them out.
  serve_backend({.body = release_json("0.2.0", "c2ln", std::nullopt, std::nullopt)});
  CommandReply reply = check(backend());
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, R"({"available":true,"current_version":"0.1.26","version":"0.2.0","date":null,"notes":null})");
}

TEST_F(CheckTest, BackendNoContentEndsTheCheckWithoutAskingTheFeed) {
  // A 204 with no content type means there is no update. The check stops with available false,
  // even though the feed would offer 9.0.0.
  serve_backend({.status = 204, .content_type = ""});
  serve_feed({.body = release_json("9.0.0", "c2ln")});
  CommandReply reply = check(backend());
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text,
            R"({"available":false,"current_version":"0.1.26","version":null,"date":null,"notes":null})");
  // One back-end hit and no feed hit show that the 204 was final and was not treated as a failure
  // that falls through.
  EXPECT_EQ(server_.hit_count("GET", kBackendPath), 1u);
  EXPECT_EQ(server_.hit_count("GET", kFeedPath), 0u);
}

TEST_F(CheckTest, BackendFailureStatusFallsThroughToTheFeed) {
  // A 404 counts as this endpoint failing, not as "no update", so the feed is asked and its 0.1.30
  // is reported.
  serve_backend({.status = 404, .body = "{}"});
  serve_feed({.body = release_json("0.1.30", "c2ln")});
  CommandReply reply = check(backend());
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(nlohmann::json::parse(reply.text)["version"], "0.1.30");
  EXPECT_EQ(server_.hit_count("GET", kFeedPath), 1u);
}

TEST_F(CheckTest, SameOrOlderVersionIsNoUpdate) {
  // All four count as no update against 0.1.26: the equal version, an older patch, a pre-release
  // of 0.1.26 (which semver ranks below 0.1.26), and build metadata (which semver ignores for
  // precedence).
  for (const char* version : {"0.1.26", "0.1.25", "0.1.26-rc.1", "0.1.26+build.7"}) {
    serve_backend({.body = release_json(version, "c2ln")});
    CommandReply reply = check(backend());
    ASSERT_TRUE(reply.ok) << version << ": " << reply.text;
    EXPECT_EQ(reply.text,
              R"({"available":false,"current_version":"0.1.26","version":null,"date":null,"notes":null})")
        << version;
  }
}

TEST_F(CheckTest, BackendUrlIsTrimmedAndPlaceholdersFilled) {
  serve_backend({.body = release_json("0.1.27", "c2ln")});
  // The leading space and tab, the trailing ideographic space U+3000 and the run of slashes are
  // all trimmed. The endpoint path is then appended, so the single request lands exactly on
  // kBackendPath.
  CommandReply reply = check(" \t" + server_.base_url() + "/api///\u3000");
  ASSERT_TRUE(reply.ok) << reply.text;
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, kBackendPath);
}

TEST_F(CheckTest, NoUsableBackendUrlUsesTheConfiguredList) {
  // The configured back-end (nothing listens there) fails to connect, so the feed decides.
  serve_feed({.body = release_json("0.1.27", "c2ln")});
  // Absent, empty, blank and slash-only values all count as no back-end. The back-end hit count
  // stays 0 because the configured back-end is not this server. The feed is hit once per case.
  for (std::optional<std::string> backend : {std::optional<std::string>{}, std::optional<std::string>{""},
                                             std::optional<std::string>{"   "}, std::optional<std::string>{"///"}}) {
    // Clearing in each iteration keeps the hit counts per case instead of letting them add up.
    server_.clear_requests();
    CommandReply reply = check(backend);
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(server_.hit_count("GET", kFeedPath), 1u);
    EXPECT_EQ(server_.hit_count("GET", kBackendPath), 0u);
  }
}

// Each case checks only the start of the reply text. The detail in parentheses is checked only as
// far as the prefix reaches into it.
TEST_F(CheckTest, RefusedAddressesAndFailedChecksGiveTheirTexts) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string backend;
    std::string prefix;
  };
  const std::string base = server_.base_url();
  std::vector<Case> cases = {
      {"plain http", [] {}, "http://127.0.0.1:9/api",
       "No se pudo configurar la actualizacion: la direccion de actualizaciones no usa https. (the endpoint "
       "`http://127.0.0.1:9/api/v1/launcher-updates/{{target}}/{{arch}}/{{current_version}}` does not use "
       "https)"},
      {"no URL", [] {}, "backend", "Direccion de actualizaciones invalida: relative URL without a base"},
      {"empty host", [] {}, "https://", "Direccion de actualizaciones invalida: "},
      {"every endpoint refuses",
       [&] {
         // Both endpoints fail, so no release is found and the reply is the "no information" text.
         serve_backend({.status = 500});
         serve_feed({.status = 404});
       },
       base + "/api",
       "No se pudo buscar la actualizacion: no se encontro informacion de la version nueva. ("},
      {"no artefact for this platform",
       [&] {
         // A valid release whose only artefact is for windows-x86_64. The expected text shows this
         // is not this platform's artefact.
         serve_backend({.body = R"({"version":"0.1.27","platforms":{"windows-x86_64":{"url":"https://x/y",)"
                                R"("signature":"c2ln"}}})"});
       },
       base + "/api",
       "No se pudo buscar la actualizacion: la version nueva no tiene instalador para este sistema. ("},
      {"not a semantic version",
       [&] { serve_feed({.body = release_json("v1", "c2ln")}); serve_backend({.status = 404}); },
       base + "/api", "No se pudo buscar la actualizacion: error inesperado. ("},
  };
  for (const Case& c : cases) {
    c.arrange();
    server_.clear_requests();
    CommandReply reply = check(c.backend);
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.text.rfind(c.prefix, 0), 0u) << c.name << ": " << reply.text;
    // Configuration and address refusals must come before any network traffic, so for those
    // prefixes the server must have seen no request.
    if (c.prefix.rfind("No se pudo configurar", 0) == 0 || c.prefix.rfind("Direccion", 0) == 0) {
      EXPECT_TRUE(server_.requests().empty()) << c.name;
    }
  }
}

TEST_F(CheckTest, UnreachableEndpointsGiveTheConnectionText) {
  // ScopedEndpoints points the feed at loopback port 1 for this test. With the back-end there too,
  // both connects fail and the reply is the connection text.
  ScopedEndpoints offline(with_feed("https://127.0.0.1:1"));
  CommandReply reply = check("https://127.0.0.1:1");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text.rfind("No se pudo buscar la actualizacion: no hay conexion con el servidor de actualizaciones. (", 0),
            0u)
      << reply.text;
}

TEST_F(CheckTest, HttpConfiguredEndpointIsRefusedAtSetUp) {
  // An http entry in the configured list is refused while the endpoints are being set up.
  // std::nullopt makes the check use that list.
  env_.settings.endpoints = {"http://127.0.0.1:9/v1/launcher-updates/{{target}}/{{arch}}/{{current_version}}"};
  CommandReply reply = check(std::nullopt);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text.rfind("No se pudo configurar la actualizacion: la direccion de actualizaciones no usa https.", 0),
            0u)
      << reply.text;
}

TEST_F(CheckTest, AHopToPlainHttpIsNeverFollowedAndPassesToTheNextEndpoint) {
  quillon::testing::FakeHttpServer plain;
  // A second server on plain http. Any request reaching it would mean that a redirect to http was
  // followed.
  plain.on("GET", "/latest.json", ScriptedResponse{.body = release_json("99.0.0", "c2ln", "Notas falsas")});
  const std::string hop = plain.base_url() + "/latest.json";
  const ScriptedResponse away{.status = 302, .headers = {{"Location", hop}}};
  // The refusal names the hop's URL, not the endpoint that redirected.
  const std::string refused = "No se pudo buscar la actualizacion: la direccion de actualizaciones no usa https. "
                              "(the endpoint `" + hop + "` does not use https)";
  struct Case {
    const char* name;
    ScriptedResponse backend;
    ScriptedResponse feed;
    std::string reply;  // the whole reply text; an error when `ok` is false
    bool ok;
  };
  const std::vector<Case> cases = {
      // The back-end's hop is that endpoint's failure: the feed is still asked and decides.
      {"back-end hop, feed answers", away, ScriptedResponse{.body = release_json("0.1.27", "c2ln")},
       R"({"available":true,"current_version":"0.1.26","version":"0.1.27","date":"2025-03-01 9:05:00.0 +00:00:00",)"
       R"("notes":"Notas"})",
       true},
      {"back-end hop, feed has nothing newer", away, ScriptedResponse{.body = release_json("0.1.26", "c2ln")},
       R"({"available":false,"current_version":"0.1.26","version":null,"date":null,"notes":null})", true},
      // A hop at the last endpoint leaves nothing to ask.
      {"back-end fails, feed hop", ScriptedResponse{.status = 500}, away, refused, false},
      {"both hop", away, away, refused, false},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the case name to every failure message inside this loop iteration.
    SCOPED_TRACE(c.name);
    serve_backend(c.backend);
    serve_feed(c.feed);
    server_.clear_requests();
    CommandReply reply = check(server_.base_url() + "/api");
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.text, c.reply);
    // In every case each endpoint is asked exactly once and the plain server never, so a hop is
    // neither followed nor retried.
    EXPECT_EQ(server_.hit_count("GET", kBackendPath), 1u);
    EXPECT_EQ(server_.hit_count("GET", kFeedPath), 1u);
    EXPECT_TRUE(plain.requests().empty());
  }

  // An https hop is followed.
  server_.on("GET", "/moved/latest.json", ScriptedResponse{.body = release_json("0.1.27", "c2ln")});
  // A relative Location resolves against the https server itself, so this hop stays on https and
  // is followed to the moved release.
  server_.on("GET", kBackendPath, ScriptedResponse{.status = 302, .headers = {{"Location", "/moved/latest.json"}}});
  CommandReply followed = check(server_.base_url() + "/api");
  ASSERT_TRUE(followed.ok) << followed.text;
  EXPECT_NE(followed.text.find(R"("available":true)"), std::string::npos) << followed.text;
}

}  // namespace
}  // namespace quillon::updater::testing::check_test
