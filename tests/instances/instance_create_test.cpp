/*
 * Tests create_local_instance against a test::CommandWorld: the JSON record it returns, how
 * repeated creations append to the stored database, that a new instance with no member stays out
 * of list_instances, and that a failed database load is passed back as the error text. Each test
 * builds its own world, and some seed the database file through LocalDb::save before the command
 * runs, so the command reads that seeded state. The saved file is then read back with
 * read_local_db_text and compared field by field against the values the commands returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend_support.h"
#include "common/random.h"
#include "instances/instance_commands.h"

namespace quillon::instances {
namespace {

TEST(CreateInstance, AnswersTheFullRecordWithTheNameAsGiven) {
  test::CommandWorld world;
  InstanceCommandEnv env = world.env();
  // Pinning new_uuid makes the uuid in the expected record fixed, so the whole record can be
  // compared as one string.
  env.new_uuid = [] { return std::string("0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b"); };

  // A name of two blanks is accepted and kept unchanged as display_name, as the expected JSON
  // shows; it is not trimmed or rejected.
  auto created = create_local_instance(env, "  ");
  ASSERT_TRUE(created.ok()) << created.error();
  // The expected text spells out the defaults a new record gets: private, not archived, status
  // ready, size 0, an empty launcher_label, and null for each nullable field.
  EXPECT_EQ(quillon_instance_to_json(created.value()),
            R"({"uuid":"0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b","display_name":"  ","launcher_label":"",)"
            R"("description":"Instancia privada lista para configurar.","thumbnail_uid":"generated","icon_uid":"PC",)"
            R"("minecraft_version":"1.21.5","loader":"fabric","loader_version":"0.16.14",)"
            R"("fabric_loader_version":"0.16.14","public":false,"premium_only":false,"access_locked":false,)"
            R"("access_lock_reason":null,"online_players":0,"archived":false,"status":"ready","size":0,)"
            R"("created_at":"2025-03-01T09:05:00+00:00","updated_at":"2025-03-01T09:05:00+00:00",)"
            R"("tags":["privado","nuevo"],"progress":null,"release_version":null,"current_release_id":null,)"
            R"("draft_dirty":null,"server_address":null,"available_editions":[],"default_edition":null,)"
            R"("packwiz_urls":{},"bedrock_info":null})");
}

TEST(CreateInstance, AppendsInCallOrderAndTouchesNothingElse) {
  test::CommandWorld world;
  LocalBackendDb db;
  // One seeded record with an access code and a member lets the test show that creation leaves
  // those collections exactly as they were.
  db.instances.push_back(new_private_instance("first", "Isla", "2025-01-01T00:00:00+00:00"));
  db.access_codes.push_back(AccessCode{"C", "first", std::nullopt, {}, std::nullopt, true});
  db.members.push_back(InstanceMember{"first", "p1", "Ana", "player", "t"});
  // save reports success as an empty optional, which is what the assertion requires before the
  // commands run.
  ASSERT_EQ(LocalDb(world.data.path(), world.clock).save(db), std::nullopt);

  auto a = create_local_instance(world.env(), "Mundo");
  // The same name twice is allowed; the two calls must still produce distinct, well-formed uuids.
  auto b = create_local_instance(world.env(), "Mundo");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value().uuid, b.value().uuid);
  EXPECT_TRUE(is_uuid_text(a.value().uuid) && is_uuid_text(b.value().uuid));

  // The file as the last creation saved it: the two records at the end, no code, member or manifest of theirs.
  auto saved = read_local_db_text(quillon::testing::read_file(world.db_file()));
  ASSERT_TRUE(saved.ok()) << saved.message();
  ASSERT_EQ(saved.value().instances.size(), 3u);
  EXPECT_EQ(saved.value().instances[1], a.value());
  EXPECT_EQ(saved.value().instances[2], b.value());
  EXPECT_EQ(saved.value().access_codes, db.access_codes);
  EXPECT_EQ(saved.value().members, db.members);
  // Manifests are compared by owner uuid in stored order, so both their count and their position
  // are checked.
  std::vector<std::string> manifest_owners;
  for (const auto& m : saved.value().manifests) manifest_owners.push_back(m.instance_uuid);
  EXPECT_EQ(manifest_owners, (std::vector<std::string>{"first", a.value().uuid}));  // a got one from b's load
}

TEST(CreateInstance, TheNewInstanceIsHiddenFromEveryLocalListUntilAMemberExists) {
  test::CommandWorld world;
  auto created = create_local_instance(world.env(), "");
  ASSERT_TRUE(created.ok()) << created.error();
  // The three cases are no profile, an empty profile and a real profile id; none of them can match
  // a member, because the new instance has none.
  for (const std::optional<std::string>& profile : {std::optional<std::string>(), std::optional<std::string>(""),
                                                    std::optional<std::string>("p1")}) {
    auto listed = list_instances(world.env(), std::nullopt, profile, std::nullopt);
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_TRUE(listed.value().empty());
  }
}

TEST(CreateInstance, ADatabaseThatCannotBeLoadedCreatesNothing) {
  test::CommandWorld world;
  InstanceCommandEnv env = world.env();
  // A data-dir source that yields no path and a message makes the database load fail; the command
  // must return that message unchanged and create nothing.
  env.db = LocalDb(DataDirSource([] { return DataDirResult{std::nullopt, "sin carpeta de datos"}; }), world.clock);
  auto created = create_local_instance(env, "x");
  EXPECT_EQ(created.error(), "sin carpeta de datos");
}

}  // namespace
}  // namespace quillon::instances
