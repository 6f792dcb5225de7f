/*
 * Checks claim_instance_code, which redeems an access code for a profile. When a base URL is
 * passed it claims through a back end; when the URL is nullopt it claims against the local
 * database file. The back-end path posts a compact JSON body with sorted keys, reads an instance
 * from the reply, and stores and logs nothing. The local path checks profile, code, places, expiry
 * and instance in that order, then saves the claim and a member row and writes a status log line.
 * The last test runs claims and instance creations on sixteen threads against one database to show
 * that none are lost.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "backend_support.h"
#include "common/install_id.h"
#include "common/log_text.h"
#include "common/unicode.h"
#include "instances/instance_commands.h"

namespace quillon::instances::instance_claim_test {
namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::read_file;
using quillon::testing::ScriptedResponse;
using test::PrintTo;
using test::row_name;

// The line each local claim appends to the log; tests count it to tell how many claims were
// logged.
constexpr const char* kClaimLogLine = "[INFO] [launcher] event=status instancia privada reclamada\n";

// Counts non-overlapping occurrences by resuming the search just after each match, so aaaa holds
// aa twice.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// ---- the back-end claim -------------------------------------------------------------------------------

TEST(BackendClaim, PostsTheSortedCompactBodyWithTheNormalisedCode) {
  test::CommandWorld world;
  FakeHttpServer server;
  server.on("POST", "/v1/instances/claim", ScriptedResponse{.body = test::backend_instance_text("c1")});

  // Spaces and trailing slashes around the base URL are dropped, the profile id and name are sent
  // as given, and the code is normalised before it is sent.
  auto claimed = claim_instance_code(world.env(), " " + server.base_url() + "// ", " P1 ", "\xc3\x81na \xc3\x91",
                                     " ab cd\xc2\xa0-\xc3\x9f ");
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  EXPECT_EQ(quillon_instance_to_json(claimed.value()), test::written_instance_text("c1"));
  ASSERT_EQ(server.requests().size(), 1u);
  const auto requests = server.requests();
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/instances/claim");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // Keys appear in sorted order with no spaces, and the device fingerprint is device_id; the code
  // arrives upper-cased with its blanks gone, as ABCD-SS.
  EXPECT_EQ(request.body, R"({"code":"ABCD-SS","device":{"fingerprint":")" + device_id() +
                              R"("},"profile_id":" P1 ","profile_name":")" "\xc3\x81na \xc3\x91" R"("})");
  // The back-end path stores nothing and logs nothing.
  EXPECT_FALSE(std::filesystem::exists(world.db_file()));
  EXPECT_EQ(world.log_text(), "");
}

TEST(BackendClaim, SendsAnEmptyCodeAndABlankProfileForTheBackendToDecide) {
  test::CommandWorld world;
  FakeHttpServer server;
  server.on("POST", "/v1/instances/claim", ScriptedResponse{.status = 400, .body = "codigo vacio"});

  // No local checks run on the back-end path: a blank profile and an empty code are sent anyway,
  // and the back end's refusal is reported with status, reason phrase and body.
  auto claimed = claim_instance_code(world.env(), server.base_url(), "  ", "n", "");
  EXPECT_EQ(claimed.error(), "backend rechazo codigo de instancia: 400 Bad Request. codigo vacio");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body,
            R"({"code":"","device":{"fingerprint":")" + device_id() + R"("},"profile_id":"  ","profile_name":"n"})");
}

struct ClaimReplyRow {
  std::string name;
  ScriptedResponse response;
  std::string outcome;  // the claimed record, or the failure text
};

class BackendClaimReply : public ::testing::TestWithParam<ClaimReplyRow> {};

TEST_P(BackendClaimReply, ReadsTheInstanceOrFails) {
  test::CommandWorld world;
  FakeHttpServer server;
  server.on("POST", "/v1/instances/claim", GetParam().response);
  auto claimed = claim_instance_code(world.env(), server.base_url(), "p1", "Ana", "CODE");
  EXPECT_EQ(claimed.ok() ? quillon_instance_to_json(claimed.value()) : claimed.error(), GetParam().outcome);
}

// A top-level uuid key makes the whole body the instance even when an instance member is also
// present, so a null uuid fails. Otherwise the instance member is read. Arrays and plain values
// count as having no instance, and a refusal body has its newline turned into a space.
INSTANTIATE_TEST_SUITE_P(
    Rows, BackendClaimReply,
    ::testing::Values(
        ClaimReplyRow{"uuid key", {.body = test::backend_instance_text("c1")}, test::written_instance_text("c1")},
        ClaimReplyRow{"instance member",
                      {.body = R"({"ok":true,"instance":)" + test::backend_instance_text("c2") + "}"},
                      test::written_instance_text("c2")},
        ClaimReplyRow{"uuid key decides whatever its value",
                      {.body = R"({"uuid":null,"instance":)" + test::backend_instance_text("c3") + "}"},
                      "invalid type: null, expected a string"},
        ClaimReplyRow{"instance null", {.body = R"({"instance":null})"},
                      "invalid type: null, expected struct QuillonInstance"},
        ClaimReplyRow{"neither key", {.body = R"({"ok":true})"}, "backend no devolvio instance"},
        ClaimReplyRow{"array", {.body = "[" + test::backend_instance_text("c4") + "]"}, "backend no devolvio instance"},
        ClaimReplyRow{"plain value", {.body = "\"uuid\""}, "backend no devolvio instance"},
        ClaimReplyRow{"not json", {.body = "ok"}, "error decoding response body: expected value at line 1 column 1"},
        ClaimReplyRow{"forbidden", {.status = 403, .body = "El c\xc3\xb3" "digo\nno vale"},
                      "backend rechazo codigo de instancia: 403 Forbidden. El c\xc3\xb3" "digo no vale"}),
    [](const auto& info) { return row_name(info.param.name); });

// ---- the local claim ----------------------------------------------------------------------------------

constexpr const char* kWorldNow = "2025-03-01T09:05:00+00:00";  // the world's clock

// Builds an access code whose defaults mean unlimited uses, no claimers, no expiry and enabled.
AccessCode code(std::string text, std::string instance, std::optional<std::uint32_t> max_uses = std::nullopt,
                std::vector<std::string> claimed_by = {}, std::optional<std::string> expires_at = std::nullopt,
                bool enabled = true) {
  return AccessCode{std::move(text), std::move(instance), max_uses, std::move(claimed_by), std::move(expires_at),
                    enabled};
}

// i2 is archived to show that archiving does not block a claim; codes are scanned in this order
// and compared in normalised form.
LocalBackendDb claim_fixture() {
  LocalBackendDb db;
  db.instances.push_back(new_private_instance("i1", "Isla", "2025-01-01T00:00:00+00:00"));
  db.instances.push_back(new_private_instance("i2", "Archivo", "2025-01-01T00:00:00+00:00"));
  db.instances.back().archived = true;
  db.access_codes = {
      code("ABCD-1234", "i1"),
      code("DUP", "i1", std::nullopt, {}, std::nullopt, /*enabled=*/false),
      code("d u p", "i1"),  // the same code once normalised: never looked at
      code("FULL", "i1", 2, {"p1", "p2"}),
      code("ZERO", "i1", 0),
      code("OLD", "i1", std::nullopt, {}, "2024-12-31T23:59:59+00:00"),
      code("EMPTYEXP", "i1", std::nullopt, {}, ""),
      code("NOW", "i1", std::nullopt, {}, kWorldNow),
      code("GHOST", "missing"),
      code("strasse", "i1"),
      code("ARCH", "i2"),
      code("A_B", "i1"),
  };
  return db;
}

struct LocalClaimRow {
  std::string name;
  std::string profile_id;
  std::string code;
  std::string outcome;  // "<uuid of the claimed instance>" or the failure text
};

class LocalClaim : public ::testing::TestWithParam<LocalClaimRow> {
 protected:
  // Takes a snapshot of the file bytes after the first load, so a failed claim can be checked to
  // leave the file untouched.
  void SetUp() override {
    ASSERT_EQ(LocalDb(world.data.path(), world.clock).save(claim_fixture()), std::nullopt);
    (void)world.load_db();  // completed once, so that a claim that fails leaves the file as it is
    before = read_file(world.db_file());
  }

  test::CommandWorld world;
  std::string before;
};

TEST_P(LocalClaim, ChecksInOrderAndRecordsOnlyAClaimThatPasses) {
  const LocalClaimRow& row = GetParam();
  auto claimed = claim_instance_code(world.env(), std::nullopt, row.profile_id, "Ana", row.code);
  // An outcome in angle brackets names the uuid a successful claim must return; any other outcome
  // is the expected error text.
  if (row.outcome.front() != '<') {
    EXPECT_EQ(claimed.error(), row.outcome);
    EXPECT_EQ(read_file(world.db_file()), before);  // nothing saved
    EXPECT_EQ(world.log_text(), "");
    return;
  }
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  // Strips the brackets: <i1> has size 4, so substr(1, 2) gives i1.
  const std::string uuid = row.outcome.substr(1, row.outcome.size() - 2);
  EXPECT_EQ(claimed.value().uuid, uuid);

  // The profile is stored trimmed, so claimed_by and the member row are compared against the
  // trimmed form.
  const std::string profile(trim_white_space(row.profile_id));
  const LocalBackendDb db = world.load_db();
  const auto& stored = *std::find_if(db.instances.begin(), db.instances.end(),
                                     [&](const QuillonInstance& i) { return i.uuid == uuid; });
  EXPECT_EQ(claimed.value(), stored);  // the record as stored, unchanged
  const std::string normalized = normalize_access_code(row.code);
  const auto& access = *std::find_if(db.access_codes.begin(), db.access_codes.end(), [&](const AccessCode& c) {
    return normalize_access_code(c.code) == normalized;
  });
  // The profile must appear in claimed_by exactly once, and a member row must record it as player
  // with the given name and the world clock's time.
  EXPECT_EQ(std::count(access.claimed_by.begin(), access.claimed_by.end(), profile), 1);
  EXPECT_NE(std::find(db.members.begin(), db.members.end(), InstanceMember{uuid, profile, "Ana", "player", kWorldNow}),
            db.members.end());
  EXPECT_NE(world.log_text().find(kClaimLogLine), std::string::npos) << world.log_text();
}

// These rows show the order of checks: an empty profile wins over an empty code. A hyphen does not
// match an underscore, and a profile already in claimed_by passes a full code. Zero max uses
// leaves no place, an empty expiry counts as expired while one equal to now does not, and an
// archived instance can still be claimed.
INSTANTIATE_TEST_SUITE_P(
    Rows, LocalClaim,
    ::testing::Values(
        LocalClaimRow{"blank profile", " \t\u3000", "ABCD-1234", "Inicia sesión antes de reclamar una instancia."},
        LocalClaimRow{"profile checked before code", "", "", "Inicia sesión antes de reclamar una instancia."},
        LocalClaimRow{"blank code", "p9", " \u3000 \n", "Código requerido."},
        LocalClaimRow{"unknown code", "p9", "NOPE", "El código de la instancia no existe."},
        LocalClaimRow{"hyphen is not underscore", "p9", "a-b", "El código de la instancia no existe."},
        LocalClaimRow{"underscore matches", "p9", "a_b", "<i1>"},
        LocalClaimRow{"typed with blanks in lower case", "p9", " ab cd-12\t34 ", "<i1>"},
        LocalClaimRow{"stored lower typed sharp s", "p9", "Stra\xc3\x9f" "e", "<i1>"},
        LocalClaimRow{"first match disabled", "p9", "dup", "El código de la instancia está deshabilitado."},
        LocalClaimRow{"no place left", "p3", "FULL", "El código de la instancia no tiene cupos disponibles."},
        LocalClaimRow{"full but claimed before", "p2", "FULL", "<i1>"},
        LocalClaimRow{"max uses zero", "p9", "ZERO", "El código de la instancia no tiene cupos disponibles."},
        LocalClaimRow{"expired last year", "p9", "OLD", "El código de la instancia ha expirado."},
        LocalClaimRow{"empty expiry", "p9", "EMPTYEXP", "El código de la instancia ha expirado."},
        LocalClaimRow{"expiry equal to now", "p9", "NOW", "<i1>"},
        LocalClaimRow{"instance missing", "p9", "GHOST", "La instancia asociada al código no existe."},
        LocalClaimRow{"archived instance", "p9", "ARCH", "<i2>"},
        LocalClaimRow{"profile stored trimmed", "\u00a0 p7 ", "ABCD-1234", "<i1>"}),
    [](const auto& info) { return row_name(info.param.name); });

TEST(LocalClaimRepeat, ASecondClaimAddsNothingButSavesAndLogsAgain) {
  test::CommandWorld world;
  ASSERT_EQ(LocalDb(world.data.path(), world.clock).save(claim_fixture()), std::nullopt);

  ASSERT_TRUE(claim_instance_code(world.env(), std::nullopt, "p5", "Ana", "ABCD-1234").ok());
  world.clock.advance(std::chrono::hours(1));
  // This claim trims to the same profile and normalises to the same code. claimed_by and the
  // member row stay as the first claim left them, keeping Ana and the earlier time, yet the log
  // line is written a second time.
  ASSERT_TRUE(claim_instance_code(world.env(), std::nullopt, " p5", "Otra", "abcd-1234").ok());

  const LocalBackendDb db = world.load_db();
  EXPECT_EQ(db.access_codes[0].claimed_by, std::vector<std::string>{"p5"});
  EXPECT_EQ(db.members, (std::vector<InstanceMember>{{"i1", "p5", "Ana", "player", kWorldNow}}));
  EXPECT_EQ(count_of(world.log_text(), kClaimLogLine), 2u);
}

TEST(LocalClaimLog, AFailedLogLineFailsTheClaimAfterTheSave) {
  test::CommandWorld world;
  ASSERT_EQ(LocalDb(world.data.path(), world.clock).save(claim_fixture()), std::nullopt);
  // A plain file placed where the logs folder belongs makes the log write fail.
  std::filesystem::create_directories(world.home.logs_dir().parent_path());
  std::ofstream(world.home.logs_dir()) << "a file where the logs folder should be";

  auto claimed = claim_instance_code(world.env(), std::nullopt, "p5", "Ana", "ABCD-1234");
  ASSERT_FALSE(claimed.ok());
  EXPECT_FALSE(claimed.error().empty());
  // The claim was already saved when logging failed, so the returned error does not undo it.
  EXPECT_EQ(world.load_db().access_codes[0].claimed_by, std::vector<std::string>{"p5"});
}

// ---- claims and creations at once ---------------------------------------------------------------------

TEST(LocalDatabaseConcurrency, EightCreationsAndEightClaimsAtOnceAllLand) {
  test::CommandWorld world;
  ASSERT_EQ(LocalDb(world.data.path(), world.clock).save(claim_fixture()), std::nullopt);
  const InstanceCommandEnv env = world.env();

  constexpr int kEach = 8;
  // The latch holds all sixteen threads until each has arrived, so creations and claims contend
  // for the database at the same moment.
  std::latch start(2 * kEach);
  // Each thread writes only its own slot, so the vector needs no lock; an empty string means that
  // thread succeeded.
  std::vector<std::string> failures(2 * kEach);
  std::vector<std::thread> threads;
  for (int i = 0; i < kEach; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto created = create_local_instance(env, "nueva " + std::to_string(i));
      if (!created.ok()) failures[i] = created.error();
    });
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto claimed = claim_instance_code(env, std::nullopt, "p" + std::to_string(10 + i), "J", "ABCD-1234");
      if (!claimed.ok()) failures[kEach + i] = claimed.error();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<std::string>(2 * kEach));

  const LocalBackendDb db = world.load_db();
  std::vector<std::string> created_names;
  // Only instances whose name starts with nueva come from this test; the fixture's own instances
  // are ignored.
  for (const auto& i : db.instances) {
    if (i.display_name.rfind("nueva ", 0) == 0) created_names.push_back(i.display_name);
  }
  std::sort(created_names.begin(), created_names.end());
  std::vector<std::string> expected_names;
  for (int i = 0; i < kEach; ++i) expected_names.push_back("nueva " + std::to_string(i));
  EXPECT_EQ(created_names, expected_names);

  std::vector<std::string> member_profiles;
  for (const auto& m : db.members) member_profiles.push_back(m.profile_id);
  std::sort(member_profiles.begin(), member_profiles.end());
  std::vector<std::string> claimed = db.access_codes[0].claimed_by;
  std::sort(claimed.begin(), claimed.end());
  std::vector<std::string> expected_profiles;
  for (int i = 0; i < kEach; ++i) expected_profiles.push_back("p" + std::to_string(10 + i));
  // The fixture starts with no members, so this equality holds only if creations add no member
  // rows and every claim landed exactly once, matching claimed_by.
  EXPECT_EQ(member_profiles, expected_profiles);
  EXPECT_EQ(claimed, expected_profiles);
  EXPECT_EQ(count_of(world.log_text(), kClaimLogLine), static_cast<std::size_t>(kEach));
}

}  // namespace
}  // namespace quillon::instances::instance_claim_test
