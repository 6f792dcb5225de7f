/*
 * Tests list_instances in its two modes. With a base URL it sends GET /v1/instances to a
 * FakeHttpServer and turns each scripted reply into either the instance list or a single error
 * text, without touching the local database file. With no usable base it reads the local database
 * and filters the records through is_instance_visible. BackendList and Visibility are
 * table-driven, with one row per case named through row_name, and outcome_text folds success and
 * failure into one string so a single column can hold either result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "backend_support.h"
#include "common/install_id.h"
#include "instances/instance_commands.h"
#include "net/net_test_support.h"

namespace quillon::instances::instance_list_test {
namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::ScriptedResponse;
using test::PrintTo;
using test::row_name;

// A success is rendered through instance_list_json and a failure as its message, so rows compare
// one string whatever the outcome.
std::string outcome_text(const Outcome<std::vector<QuillonInstance>>& listed) {
  return listed.ok() ? instance_list_json(listed.value()) : listed.error();
}

// ---- the back-end list --------------------------------------------------------------------------------

struct ReplyRow {
  // Passed through row_name to become the parameterised test's name, so it must be distinct within
  // the suite.
  std::string name;
  ScriptedResponse response;
  std::string outcome;  // the command's reply, or its failure text
};

// gtest builds a new fixture for every row, so each row gets a fresh world and an unused server.
class BackendList : public ::testing::TestWithParam<ReplyRow> {
 protected:
  test::CommandWorld world;
  FakeHttpServer server;
};

TEST_P(BackendList, AnswersTheListOrOneText) {
  server.on("GET", "/v1/instances", GetParam().response);
  auto listed = list_instances(world.env(), server.base_url(), std::nullopt, std::nullopt);
  EXPECT_EQ(outcome_text(listed), GetParam().outcome);
  // Exactly one request per listing, so a failing reply is not retried.
  EXPECT_EQ(server.hit_count("GET", "/v1/instances"), 1u);
  EXPECT_FALSE(std::filesystem::exists(world.db_file()));  // nothing stored
}

// Expected output for the two-record rows: b is written before a, which shows that the backend's
// order is kept and not sorted.
const std::string kTwo = "[" + test::written_instance_text("b") + "," + test::written_instance_text("a") + "]";

// Both a bare array and an object with an instances member are accepted. A top-level string, a
// null, or an object without the member gives the fixed text 'backend no devolvio instances'. A
// null member, a bad record, a non-JSON body or too much nesting surfaces the decoder's message
// instead. A non-success status is joined to its reason phrase, or '<unknown status code>' when it
// has none, followed by the body with newlines turned into spaces and the URL replaced by [url].
INSTANTIATE_TEST_SUITE_P(
    Rows, BackendList,
    ::testing::Values(
        ReplyRow{"empty array", {.body = "[]"}, "[]"},
        ReplyRow{"object with empty list", {.body = R"({"instances":[],"next":null})"}, "[]"},
        ReplyRow{"array in the backends order",
                 {.body = "[" + test::backend_instance_text("b") + "," + test::backend_instance_text("a") + "]"},
                 kTwo},
        ReplyRow{"object member",
                 {.body = R"({"instances":[)" + test::backend_instance_text("b") + "," +
                          test::backend_instance_text("a") + "]}"},
                 kTwo},
        ReplyRow{"object without the member", {.body = R"({"items":[]})"}, "backend no devolvio instances"},
        ReplyRow{"string", {.body = R"("instances")"}, "backend no devolvio instances"},
        ReplyRow{"null", {.body = "null"}, "backend no devolvio instances"},
        ReplyRow{"member null", {.body = R"({"instances":null})"}, "invalid type: null, expected a sequence"},
        ReplyRow{"record without a required key", {.body = R"([{"uuid":"a"}])"}, "missing field `display_name`"},
        ReplyRow{"not json", {.body = "<html>ok</html>", .content_type = "text/html"},
                 "error decoding response body: expected value at line 1 column 1"},
        ReplyRow{"200 levels of nesting", {.body = R"({"instances":)" + test::deeply_nested() + "}"},
                 "error decoding response body: recursion limit exceeded at line 1 column 141"},
        ReplyRow{"unavailable with a long page",
                 {.status = 503,
                  .body = "<html>\n<p>Mantenimiento programado</p>\nhttps://status.example/x detalles</html>",
                  .content_type = "text/html"},
                 "backend rechazo lista de instancias: 503 Service Unavailable. <html> <p>Mantenimiento "
                 "programado</p> [url] detalles</html>"},
        ReplyRow{"status without a phrase", {.status = 599, .body = "raro"},
                 "backend rechazo lista de instancias: 599 <unknown status code>. raro"}),
    [](const auto& info) { return row_name(info.param.name); });

TEST(BackendListRequest, TrimsTheBaseAndSendsTheProfileQuery) {
  test::CommandWorld world;
  FakeHttpServer server;
  server.on("GET", "/v1/instances", ScriptedResponse{.body = "[]"});

  // The base has blanks and doubled slashes around it, and the target shows they are trimmed. The
  // empty profile_id is still sent as an empty parameter, and the profile name is percent-encoded
  // with its blanks kept rather than trimmed.
  auto listed = list_instances(world.env(), "  " + server.base_url() + "//  ", std::string(""), std::string(" a "));
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(server.requests().size(), 1u);
  // requests() is copied into a local so that the reference taken below does not point into a
  // temporary.
  const auto requests = server.requests();
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  // device_id is appended after the profile parameters on every request shown here.
  EXPECT_EQ(request.target, "/v1/instances?profile_id=&profile_name=%20a%20&device_id=" + device_id());
  EXPECT_EQ(request.header("authorization"), "");  // plain http: never the session
}

TEST(BackendListRequest, AClosedPortGivesTheClientsText) {
  test::CommandWorld world;
  // A port with nothing listening makes the send fail. The error quotes the full URL, with the
  // base's trailing slash dropped and the device_id query attached even when no profile is given.
  const std::string base = "http://127.0.0.1:" + std::to_string(net::test::closed_port());
  auto listed = list_instances(world.env(), base + "/", std::nullopt, std::nullopt);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "error sending request for url (" + base + "/v1/instances?device_id=" + device_id() + ")");
}

// ---- the local list -----------------------------------------------------------------------------------

QuillonInstance instance(std::string uuid, bool is_public, bool archived) {
  // Builds a private record and then sets the two flags the visibility rows vary, so that uuid,
  // is_public and archived are the only inputs that differ.
  QuillonInstance i = new_private_instance(std::move(uuid), "n", "2025-01-01T00:00:00+00:00");
  i.is_public = is_public;
  i.archived = archived;
  return i;
}

struct VisibilityRow {
  std::string name;
  QuillonInstance instance;
  std::optional<std::string> profile_id;
  bool visible;
};

class Visibility : public ::testing::TestWithParam<VisibilityRow> {};

// Each entry's first field is the instance uuid and its second the profile id: p1 belongs to
// "private" and "archived", and p2 only to "other", so "private" seen as p2 finds no member.
const std::vector<InstanceMember> kMembers = {
    {"private", "p1", "Ana", "player", "t"},
    {"archived", "p1", "Ana", "player", "t"},
    {"other", "p2", "Bea", "player", "t"},
};

TEST_P(Visibility, HidesArchivedAndShowsPrivateOnlyToMembers) {
  EXPECT_EQ(is_instance_visible(GetParam().instance, GetParam().profile_id, kMembers), GetParam().visible);
}

// Archived hides an instance even when it is public or the profile is a member. A private instance
// needs a member whose profile id matches exactly, with no case folding or trimming, and an empty
// or absent profile finds no match.
INSTANTIATE_TEST_SUITE_P(
    Rows, Visibility,
    ::testing::Values(VisibilityRow{"public", instance("pub", true, false), std::nullopt, true},
                      VisibilityRow{"public archived", instance("pub", true, true), "p1", false},
                      VisibilityRow{"private archived member", instance("archived", false, true), "p1", false},
                      VisibilityRow{"private member", instance("private", false, false), "p1", true},
                      VisibilityRow{"private no profile", instance("private", false, false), std::nullopt, false},
                      VisibilityRow{"private other profile", instance("private", false, false), "p2", false},
                      VisibilityRow{"private profile in capitals", instance("private", false, false), "P1", false},
                      VisibilityRow{"private profile with blanks", instance("private", false, false), " p1 ", false},
                      VisibilityRow{"private empty profile", instance("private", false, false), "", false}),
    [](const auto& info) { return row_name(info.param.name); });

TEST(LocalList, AnEmptyDatabaseGivesAnEmptyList) {
  test::CommandWorld world;
  auto listed = list_instances(world.env(), std::nullopt, "p1", std::nullopt);
  EXPECT_EQ(outcome_text(listed), "[]");
}

TEST(LocalList, KeepsTheVisibleInstancesInStoredOrderWhenNoBaseIsGiven) {
  test::CommandWorld world;
  LocalBackendDb db;
  // The four records cover a private instance with a p1 member, a private one without, a public
  // one and an archived one with a p1 member; for p1, only private and pub should remain, in
  // stored order.
  db.instances = {instance("private", false, false), instance("hidden", false, false), instance("pub", true, false),
                  instance("archived", false, true)};
  db.members = kMembers;
  ASSERT_EQ(LocalDb(world.data.path(), world.clock).save(db), std::nullopt);

  // A base made only of blanks and a slash counts as no base, so both values take the local path.
  for (const std::optional<std::string>& blank_base : {std::optional<std::string>(), std::optional<std::string>(" / ")}) {
    auto listed = list_instances(world.env(), blank_base, "p1", std::nullopt);
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::vector<std::string> uuids;
    for (const auto& i : listed.value()) uuids.push_back(i.uuid);
    EXPECT_EQ(uuids, (std::vector<std::string>{"private", "pub"}));
  }
}

TEST(LocalList, AnUnreadableDatabaseGivesItsText) {
  test::CommandWorld world;
  // Truncated JSON makes the stored file unreadable. The command must forward the same text that a
  // direct load reports, and that text must not be empty.
  world.write_db("[1,");
  auto listed = list_instances(world.env(), std::nullopt, "p1", std::nullopt);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), LocalDb(world.data.path(), world.clock).load().error);
  EXPECT_FALSE(listed.error().empty());
}

}  // namespace
}  // namespace quillon::instances::instance_list_test
