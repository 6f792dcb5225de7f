/*
 * Tests how version names are read from fetched bodies and how the two list commands fetch them. A
 * NameList holds either the names or a failure text, and the helpers below unwrap one side while
 * reporting the other. Parsing tests feed documents built with nlohmann::json. Command tests point
 * the configured endpoints at local fake servers through ScopedEndpoints and check the JSON array
 * of names, or the failure text, that comes back.
 */
#include "core/version_lists.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/endpoints.h"
#include "fakes/http_fake.h"
#include "fakes/raw_socket_fake.h"

namespace quillon::core {
namespace {

// A failure is reported as a test failure and yields an empty list, so the assertions that follow
// still run.
std::vector<std::string> names(const NameList& list) {
  if (const auto* failure = std::get_if<std::string>(&list)) {
    ADD_FAILURE() << "failed: " << *failure;
    return {};
  }
  return std::get<std::vector<std::string>>(list);
}

// Gives the failure text, or the marker "(names)" when parsing succeeded, so a mismatch against an
// expected error prints something readable.
std::string failure(const NameList& list) {
  if (const auto* text = std::get_if<std::string>(&list)) return *text;
  return "(names)";
}

// Builds a manifest whose versions are v0, v1, … in order, each of type release; with count 800,
// ids run from v0 to v799.
std::string manifest_with(int count) {
  nlohmann::json versions = nlohmann::json::array();
  for (int i = 0; i < count; ++i) versions.push_back({{"id", "v" + std::to_string(i)}, {"type", "release"}});
  return nlohmann::json{{"latest", {{"release", "v0"}}}, {"versions", versions}}.dump();
}

TEST(GameVersionNames, FirstFiftyStringIdsInDocumentOrder) {
  const auto first = names(game_version_names(manifest_with(800)));
  ASSERT_EQ(first.size(), 50u);
  EXPECT_EQ(first.front(), "v0");
  EXPECT_EQ(first.back(), "v49");

  // Entries without a string id are skipped and do not count.
  nlohmann::json mixed = nlohmann::json::parse(manifest_with(50));
  // Four entries without a string id (none, a number, a bare string, null) are put ahead of v0.
  // Fifty names starting at v0 still come back, so skipped entries do not use up the limit of
  // fifty.
  mixed["versions"].insert(mixed["versions"].begin(), {{{"type", "snapshot"}}, {{"id", 7}}, "1.0", nullptr});
  const auto kept = names(game_version_names(mixed.dump()));
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front(), "v0");
}

// A well-formed document without a versions array (absent, an object, a top-level array or string)
// gives an empty list rather than a failure. Only text that is not exactly one JSON document
// fails.
TEST(GameVersionNames, NoVersionsArrayGivesNoNamesAndBadTextFails) {
  for (const char* body : {R"({})", R"({"versions":{"id":"1.0"}})", R"([{"id":"1.0"}])", R"("text")",
                           R"({"versions":[]})", R"({"error":"Not Found"})"}) {
    EXPECT_TRUE(names(game_version_names(body)).empty()) << body;
  }
  // rfind(prefix, 0) == 0 holds exactly when the text starts with the prefix.
  EXPECT_EQ(failure(game_version_names("<html>502 Bad Gateway</html>")).rfind("error decoding response body: ", 0), 0u);
  EXPECT_EQ(failure(game_version_names("{\"versions\":[]} trailing")).rfind("error decoding response body: ", 0), 0u);
  // Hostile nesting is refused by the reader, not by a crash.
  EXPECT_EQ(failure(game_version_names(std::string(200000, '['))).rfind("error decoding response body: ", 0), 0u);
}

TEST(LoaderVersionNames, FirstThirtyOfAnArrayAndObjectsAreDecodingFailures) {
  nlohmann::json twelve = nlohmann::json::array();
  for (int i = 0; i < 12; ++i) twelve.push_back({{"separator", "."}, {"version", "0.16." + std::to_string(i)}});
  EXPECT_EQ(names(loader_version_names(twelve.dump())).size(), 12u);

  nlohmann::json many = nlohmann::json::array();
  // Two hundred entries go in; only the first thirty come out, so the last one kept is "29".
  for (int i = 0; i < 200; ++i) many.push_back({{"version", std::to_string(i)}, {"stable", i % 2 == 0}});
  const auto first = names(loader_version_names(many.dump()));
  ASSERT_EQ(first.size(), 30u);
  EXPECT_EQ(first.back(), "29");

  EXPECT_EQ(failure(loader_version_names(R"({"code":404,"message":"not found"})")),
            "error decoding response body: invalid type: map, expected a sequence");
  EXPECT_EQ(failure(loader_version_names("Not Found")).rfind("error decoding response body: ", 0), 0u);
}

// The manifest is served with status 500 and is still parsed, so the commands do not reject a
// non-success status. Each command appends its fixed path to the configured base URL.
TEST(VersionListCommands, FetchTheFixedPathsOfTheConfiguredHostsWhateverTheStatus) {
  testing::FakeHttpServer server;
  server.on("GET", "/mc/game/version_manifest_v2.json",
            testing::ScriptedResponse{.status = 500, .body = R"({"versions":[{"id":"1.21.4"},{"id":"1.21.3"}]})"});
  server.on("GET", "/v2/versions/loader", testing::ScriptedResponse{.body = R"([{"version":"0.16.14"}])"});
  Endpoints endpoints = current_endpoints();
  endpoints.version_manifest = server.base_url();
  endpoints.fabric_meta = server.base_url();
  ScopedEndpoints scoped(endpoints);

  const BodyResult games = version_list();
  EXPECT_TRUE(games.ok) << games.text;
  EXPECT_EQ(games.text, R"(["1.21.4","1.21.3"])");
  const BodyResult loaders = fabric_loader_version_list();
  EXPECT_TRUE(loaders.ok) << loaders.text;
  EXPECT_EQ(loaders.text, R"(["0.16.14"])");
}

TEST(VersionListCommands, AnEndlessBodyFailsWithAClearTextInBoundedMemory) {
  // Growth of the peak, not the peak itself: a sanitizer build starts far larger.
  rusage before{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
  testing::RawSocketServer server = testing::endless_body_server();
  Endpoints endpoints = current_endpoints();
  endpoints.version_manifest = server.base_url();
  ScopedEndpoints scoped(endpoints);
  const BodyResult result = version_list();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "error reading response body for url (" + server.base_url() +
                             "/mc/game/version_manifest_v2.json): the body is larger than 16777216 bytes");
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
  // ru_maxrss is in KiB here, so the peak may grow by less than 100 MiB while the server never
  // stops sending.
  EXPECT_LT(usage.ru_maxrss - before.ru_maxrss, 100L * 1024) << "growth of the peak resident KiB";
}

TEST(VersionListCommands, TransportFailureRepliesTheClientsText) {
  // A fake server is started only to get a free port and is closed at once, so the connection is
  // refused. Only a non-empty text is checked, since its wording comes from the HTTP client.
  int port = 0;
  {
    testing::FakeHttpServer closed;
    port = closed.port();
  }  // nothing listens there any more
  Endpoints endpoints = current_endpoints();
  endpoints.fabric_meta = "http://127.0.0.1:" + std::to_string(port);
  ScopedEndpoints scoped(endpoints);
  const BodyResult result = fabric_loader_version_list();
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.text.empty());
}

}  // namespace
}  // namespace quillon::core
