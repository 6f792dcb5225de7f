/*
 * Tests how an instance manifest is obtained. fetch_instance_manifest makes one GET to
 * "/v1/instances/{id}/manifest" on a FakeHttpServer and turns the reply into a manifest or a
 * single error text. read_instance_manifest uses that fetch when a back-end URL is given and
 * otherwise reads the local database kept by CommandWorld. instance_manifest_reply is the command
 * layer: it maps the instance id to an installation id for the chosen edition before reading.
 * Several tests compare the database file's bytes before and after a call to prove that nothing
 * was written.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend_support.h"
#include "common/install_id.h"
#include "db_fixtures.h"
#include "instances/manifest_source.h"
#include "net/net_test_support.h"
#include "support.h"

namespace quillon::instances::manifest_source_test {
namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::read_file;
using quillon::testing::ScriptedResponse;
using test::PrintTo;
using test::row_name;

const std::string kPath = "/v1/instances/u1/manifest";

// Reduces success and failure to one string, so each row states its expected outcome as a single
// text.
std::string outcome_text(const Outcome<InstanceManifest>& read) {
  return read.ok() ? instance_manifest_to_json(read.value()) : read.error();
}

// The manifest of test::manifest_required() as the command answers it.
std::string required_manifest_reply() {
  auto parsed = parse_instance_manifest(test::object_text(test::manifest_required()));
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? instance_manifest_to_json(parsed.value()) : "";
}

// The same manifest in the positional form: every field's value in declaration order.
std::string positional_manifest_text() {
  const auto object = nlohmann::ordered_json::parse(required_manifest_reply());
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& member : object.items()) array.push_back(member.value());
  return array.dump();
}

// ---- the back-end's replies ---------------------------------------------------------------------------

struct ManifestReplyRow {
  std::string name;
  ScriptedResponse response;
  std::string outcome;  // the manifest as the command writes it, or the failure text
};

class BackendManifest : public ::testing::TestWithParam<ManifestReplyRow> {
 protected:
  test::CommandWorld world;
  FakeHttpServer server;
};

TEST_P(BackendManifest, AnswersTheManifestOrOneText) {
  server.on("GET", kPath, GetParam().response);
  auto read = fetch_instance_manifest(world.env().http, server.base_url(), "u1", std::nullopt, std::nullopt);
  EXPECT_EQ(outcome_text(read), GetParam().outcome);
  // Exactly one request shows that even 404 and 503 replies are not retried.
  EXPECT_EQ(server.hit_count("GET", kPath), 1u);  // one request, no retry
  // Fetching never creates the local database.
  EXPECT_FALSE(std::filesystem::exists(world.db_file()));  // nothing stored
}

const std::string kRequired = test::object_text(test::manifest_required());
// Eighty words, with a newline after every tenth and a space after the others.
const std::string kEightyWords = [] {
  std::string body;
  for (int i = 1; i <= 80; ++i) body += "w" + std::to_string(i) + (i % 10 == 0 ? "\n" : " ");
  return body;
}();
// The first fifty words joined by single spaces: a rejection quotes at most fifty words of the
// body, and its line breaks become spaces.
const std::string kFiftyWords = [] {
  std::string words;
  for (int i = 1; i <= 50; ++i) words += (i > 1 ? " w" : "w") + std::to_string(i);
  return words;
}();

INSTANTIATE_TEST_SUITE_P(
    Rows, BackendManifest,
    ::testing::Values(
        ManifestReplyRow{"the manifest itself", {.body = kRequired}, required_manifest_reply()},
        ManifestReplyRow{"a manifest member", {.body = R"({"ok":true,"manifest":)" + kRequired + "}"}, required_manifest_reply()},
        ManifestReplyRow{"a manifest member in positional form", {.body = R"({"manifest":)" + positional_manifest_text() + "}"},
                 required_manifest_reply()},
        ManifestReplyRow{"instance_uuid wins over the member",
                 {.body = R"({"instance_uuid":"u1","manifest":)" + kRequired + "}"},
                 "missing field `minecraft_version`"},
        ManifestReplyRow{"instance_uuid null", {.body = test::object_text(test::manifest_required(), {{"instance_uuid", "null"}})},
                 "invalid type: null, expected a string"},
        ManifestReplyRow{"manifest member null", {.body = R"({"manifest":null})"},
                 "invalid type: null, expected struct InstanceManifest"},
        ManifestReplyRow{"an array", {.body = "[" + kRequired + "]"}, "backend no devolvio manifest"},
        ManifestReplyRow{"a string", {.body = R"("manifest")"}, "backend no devolvio manifest"},
        ManifestReplyRow{"an object without either key", {.body = R"({"instances":[]})"}, "backend no devolvio manifest"},
        ManifestReplyRow{"not json", {.body = "<html>ok</html>", .content_type = "text/html"},
                 "error decoding response body: expected value at line 1 column 1"},
        ManifestReplyRow{"not found with two lines", {.status = 404, .body = "no\nexiste", .content_type = "text/plain"},
                 "backend rechazo manifest de instancia: 404 Not Found. no existe"},
        ManifestReplyRow{"unavailable with eighty words", {.status = 503, .body = kEightyWords, .content_type = "text/plain"},
                 "backend rechazo manifest de instancia: 503 Service Unavailable. " + kFiftyWords}),
    [](const auto& info) { return row_name(info.param.name); });

// ---- the request --------------------------------------------------------------------------------------

TEST(BackendManifestRequest, EncodesTheIdInThePath) {
  test::CommandWorld world;
  FakeHttpServer server;
  // The id is percent-encoded as a single path segment, including "/", space and UTF-8 bytes.
  server.on("GET", "/v1/instances/a%20b%2Fc%C3%B1/manifest", ScriptedResponse{.body = kRequired});
  // Trailing slashes on the base URL are dropped, so "///" does not produce "//v1".
  auto read = fetch_instance_manifest(world.env().http, server.base_url() + "///", "a b/c\xc3\xb1", std::nullopt,
                                      std::nullopt);
  EXPECT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(server.requests().size(), 1u);
  // device_id is always appended to the query, even when no profile is given.
  EXPECT_EQ(server.requests()[0].target, "/v1/instances/a%20b%2Fc%C3%B1/manifest?device_id=" + device_id());
  // An empty header value means no session token is sent over plain http.
  EXPECT_EQ(server.requests()[0].header("authorization"), "");  // plain http: never the session
}

struct ManifestQueryRow {
  std::string name;
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;
  // Each present parameter is followed by "&", ahead of the device_id that always closes the
  // query.
  std::string query;  // before "device_id="
};

class BackendManifestQuery : public ::testing::TestWithParam<ManifestQueryRow> {};

TEST_P(BackendManifestQuery, SendsTheProfileOnlyAsGiven) {
  test::CommandWorld world;
  FakeHttpServer server;
  server.on("GET", kPath, ScriptedResponse{.body = kRequired});
  auto read = fetch_instance_manifest(world.env().http, server.base_url(), "u1", GetParam().profile_id,
                                      GetParam().profile_name);
  EXPECT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, kPath + "?" + GetParam().query + "device_id=" + device_id());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BackendManifestQuery,
    ::testing::Values(ManifestQueryRow{"nothing", std::nullopt, std::nullopt, ""},
                      ManifestQueryRow{"empty profile id", "", std::nullopt, "profile_id=&"},
                      ManifestQueryRow{"both", "p 1", "Ana", "profile_id=p%201&profile_name=Ana&"},
                      ManifestQueryRow{"name untrimmed", std::nullopt, " Ana ", "profile_name=%20Ana%20&"},
                      ManifestQueryRow{"blank name", "p1", " \t", "profile_id=p1&"},
                      ManifestQueryRow{"empty name", std::nullopt, "", ""}),
    [](const auto& info) { return row_name(info.param.name); });

// ---- the choice of source -----------------------------------------------------------------------------

TEST(ReadManifest, ABackEndFailureNeverFallsBackToTheDatabase) {
  test::CommandWorld world;
  world.write_db(fixtures::kNormal);  // holds the manifest of "a1"
  const std::string before = read_file(world.db_file());

  FakeHttpServer server;
  server.on("GET", "/v1/instances/a1/manifest", ScriptedResponse{.status = 500, .body = "roto"});
  // The blanks and trailing slash around the base URL are trimmed, and the 500 reply is returned
  // as is.
  auto rejected = read_instance_manifest(world.env().db, world.env().http, " " + server.base_url() + "/ ", "a1",
                                         std::nullopt, std::nullopt);
  EXPECT_EQ(outcome_text(rejected), "backend rechazo manifest de instancia: 500 Internal Server Error. roto");

  // A port with nothing listening makes the request fail to connect.
  const std::string closed = "http://127.0.0.1:" + std::to_string(net::test::closed_port());
  auto unreachable = read_instance_manifest(world.env().db, world.env().http, closed, "a1", std::nullopt, std::nullopt);
  EXPECT_EQ(outcome_text(unreachable),
            "error sending request for url (" + closed + "/v1/instances/a1/manifest?device_id=" + device_id() + ")");
  // Neither failure read from the database or changed it, even though it holds a manifest for
  // "a1".
  EXPECT_EQ(read_file(world.db_file()), before);
}

TEST(ReadManifest, ABlankBackEndUrlReadsTheDatabase) {
  // An absent, empty or blank URL, or one made only of slashes, counts as no back-end, and the
  // manifest comes from the database.
  for (const std::optional<std::string>& blank :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \t"),
        std::optional<std::string>("///")}) {
    test::CommandWorld world;
    world.write_db(fixtures::kNormal);
    auto read = read_instance_manifest(world.env().db, world.env().http, blank, "a1", std::nullopt, std::nullopt);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), world.load_db().manifests.at(0));
  }
}

TEST(ReadManifest, AnInstanceWithoutManifestGetsTheDefaultOneAndItIsStored) {
  test::CommandWorld world;
  LocalBackendDb db;
  // The instance exists but has no stored manifest, which the find check on the next line
  // confirms.
  db.instances.push_back(new_private_instance("b1", "Mine", "2025-01-01T00:00:00+00:00"));
  ASSERT_EQ(LocalDb(world.data.path(), world.clock).save(db), std::nullopt);
  ASSERT_EQ(read_file(world.db_file()).find("\"instance_uuid\": \"b1\""), std::string::npos);

  auto read = read_instance_manifest(world.env().db, world.env().http, std::nullopt, "b1", std::nullopt, std::nullopt);
  ASSERT_TRUE(read.ok()) << read.error();
  // The default is built from the instance record and is also saved, so the database then holds
  // exactly one manifest, with 14 launch args.
  EXPECT_EQ(read.value(), default_instance_manifest(db.instances[0]));
  const LocalBackendDb stored = world.load_db();
  ASSERT_EQ(stored.manifests.size(), 1u);
  EXPECT_EQ(stored.manifests[0].instance_uuid, "b1");
  EXPECT_EQ(stored.manifests[0].launch_args.size(), 14u);
}

TEST(ReadManifest, TheFirstOfTwoManifestsWithOneIdWins) {
  test::CommandWorld world;
  LocalBackendDb db;
  InstanceManifest first;
  first.instance_uuid = "x";
  first.memory_mb = 1000;
  InstanceManifest second = first;
  second.memory_mb = 2000;
  InstanceManifest other = first;
  other.instance_uuid = "X";
  other.memory_mb = 3000;
  // "X" comes first but does not match "x", so the id comparison is case-sensitive; of the two "x"
  // entries the earlier one, with 1000 MB, wins.
  db.manifests = {other, first, second};
  ASSERT_EQ(LocalDb(world.data.path(), world.clock).save(db), std::nullopt);

  auto read = read_instance_manifest(world.env().db, world.env().http, std::nullopt, "x", std::nullopt, std::nullopt);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().memory_mb, 1000u);
}

TEST(ReadManifest, AnUnknownIdIsNotFoundAndChangesNothingMore) {
  test::CommandWorld world;
  world.write_db(fixtures::kNormal);
  (void)world.load_db();  // the load's own rewrite
  const std::string loaded = read_file(world.db_file());

  // Ids differing only in case or by a leading space, and the empty id, are all not found; none is
  // trimmed or lower-cased.
  for (const char* id : {"a2", "A1", " a1", ""}) {
    auto read = read_instance_manifest(world.env().db, world.env().http, std::nullopt, id, std::nullopt, std::nullopt);
    EXPECT_EQ(outcome_text(read), "manifest de instancia no encontrado") << id;
  }
  EXPECT_EQ(read_file(world.db_file()), loaded);
}

TEST(ReadManifest, AnUnreadableDatabaseGivesItsText) {
  test::CommandWorld world;
  world.write_db("[1,");
  auto read = read_instance_manifest(world.env().db, world.env().http, std::nullopt, "a1", std::nullopt, std::nullopt);
  ASSERT_FALSE(read.ok());
  // The error is exactly LocalDb::load's own, and the unreadable file is left as it was.
  EXPECT_EQ(read.error(), LocalDb(world.data.path(), world.clock).load().error);
  EXPECT_EQ(read_file(world.db_file()), "[1,");
}

// ---- the command --------------------------------------------------------------------------------------

TEST(ManifestCommand, AsksForTheInstallationIdOfTheEdition) {
  test::CommandWorld world;
  FakeHttpServer server;
  const std::string body = test::object_text(test::manifest_required(), {{"instance_uuid", R"("quillon-rpg-light")"}});
  server.on("GET", "/v1/instances/quillon-rpg-light/manifest", ScriptedResponse{.body = body});
  server.on("GET", "/v1/instances/mine/manifest", ScriptedResponse{.body = body});

  // With the Light edition, "quillon-rpg" is requested as "quillon-rpg-light", while any other id
  // such as "mine" is requested unchanged.
  auto light = instance_manifest_reply(world.env().db, world.env().http, "quillon-rpg", InstanceEdition::Light,
                                       server.base_url(), std::nullopt, std::nullopt);
  ASSERT_TRUE(light.ok()) << light.error();
  EXPECT_EQ(light.value(), instance_manifest_to_json(parse_instance_manifest(body).value()));
  auto other = instance_manifest_reply(world.env().db, world.env().http, "mine", InstanceEdition::Light,
                                       server.base_url(), std::nullopt, std::nullopt);
  EXPECT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(server.hit_count("GET", "/v1/instances/quillon-rpg-light/manifest"), 1u);
  EXPECT_EQ(server.hit_count("GET", "/v1/instances/mine/manifest"), 1u);

  auto refused = instance_manifest_reply(world.env().db, world.env().http, "../x", std::nullopt, server.base_url(),
                                         std::nullopt, std::nullopt);
  // An installation id like "../x" is refused before any request; the count stays at the two
  // requests already made.
  EXPECT_EQ(refused.error(), "id de instalacion invalido: ../x");
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace quillon::instances::manifest_source_test
