/*
 * Checks installation_id, which turns an instance uuid and optional edition into the key for its
 * installation. It also checks the id validation shared by check_installation_id and
 * instance_directory. Parameterised tables name each row through PrintTo and a name lambda, so a
 * failing row is reported by name. Among these rows only the three exact official names paired
 * with the Light edition gain a -light suffix; every other accepted id comes back unchanged.
 */
#include "instances/installation_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/client_home.h"

namespace quillon::instances {
namespace {

struct IdRow {
  const char* name;
  std::string uuid;
  std::optional<InstanceEdition> edition;
  std::string expected;
};

// Lets googletest print a row by its name instead of dumping its bytes.
void PrintTo(const IdRow& row, std::ostream* out) { *out << row.name; }

class InstallationIdTable : public ::testing::TestWithParam<IdRow> {};

TEST_P(InstallationIdTable, GivesTheInstallationsKey) {
  const IdRow& row = GetParam();
  auto id = installation_id(row.uuid, row.edition);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, row.expected);
}

// Full edition, no edition, private uuids, a different letter case, longer names and ids already
// ending in -light all pass through unchanged; 128 characters is the longest id accepted.
INSTANTIATE_TEST_SUITE_P(
    Rows, InstallationIdTable,
    ::testing::Values(IdRow{"CobbleLight", "quillon-cobble", InstanceEdition::Light, "quillon-cobble-light"},
                      IdRow{"RpgLight", "quillon-rpg", InstanceEdition::Light, "quillon-rpg-light"},
                      IdRow{"VanillaLight", "quillon-vanilla", InstanceEdition::Light, "quillon-vanilla-light"},
                      IdRow{"CobbleFull", "quillon-cobble", InstanceEdition::Full, "quillon-cobble"},
                      IdRow{"CobbleNoEdition", "quillon-cobble", std::nullopt, "quillon-cobble"},
                      IdRow{"PrivateLight", "3f1c2b7e-aaaa-4bbb-8ccc-0123456789ab", InstanceEdition::Light,
                            "3f1c2b7e-aaaa-4bbb-8ccc-0123456789ab"},
                      IdRow{"CapitalLetterIsNotOfficial", "Quillon-rpg", InstanceEdition::Light, "Quillon-rpg"},
                      IdRow{"LongerNameIsNotOfficial", "quillon-rpg2", InstanceEdition::Light, "quillon-rpg2"},
                      IdRow{"AlreadyLightStaysAsIs", "quillon-rpg-light", InstanceEdition::Light,
                            "quillon-rpg-light"},
                      IdRow{"ThreeDotsIsAName", "...", std::nullopt, "..."},
                      IdRow{"LongestAccepted", std::string(128, 'a'), InstanceEdition::Light, std::string(128, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadIdRow {
  const char* name;
  std::string id;
};

void PrintTo(const BadIdRow& row, std::ostream* out) { *out << row.name; }

class RefusedIds : public ::testing::TestWithParam<BadIdRow> {};

// Every entry point must give the same error text, and instance_directory must fail before
// resolving the data folder, since resolving it would create the client home.
TEST_P(RefusedIds, AreRefusedBeforeAnyFileIsTouched) {
  const BadIdRow& row = GetParam();
  testing::TempClientHome home;
  // The error quotes the id exactly as it was given.
  const std::string expected = "id de instalacion invalido: " + row.id;

  EXPECT_EQ(check_installation_id(row.id), expected);
  auto id = installation_id(row.id, std::nullopt);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), expected);
  auto light = installation_id(row.id, InstanceEdition::Light);
  ASSERT_FALSE(light.ok());
  EXPECT_EQ(light.error(), expected);

  DirResult folder = instance_directory(row.id);
  EXPECT_FALSE(folder.ok());
  EXPECT_EQ(folder.error, expected);
  // Not even the client home was created to resolve the data folder.
  EXPECT_FALSE(std::filesystem::exists(home.roaming_client_home()));
}

// Path-like ids, blanks, NUL, non-ASCII text and colons are refused, and 129 characters is one
// past the limit; three dots still pass as a name, as the first table shows.
INSTANTIATE_TEST_SUITE_P(Rows, RefusedIds,
                         ::testing::Values(BadIdRow{"Empty", ""}, BadIdRow{"Dot", "."}, BadIdRow{"DotDot", ".."},
                                           BadIdRow{"Parent", "../x"}, BadIdRow{"Absolute", "/home/user"},
                                           BadIdRow{"Slash", "a/b"}, BadIdRow{"Backslash", "a\\b"},
                                           BadIdRow{"TrailingBlank", "quillon-rpg "},
                                           BadIdRow{"InnerBlank", "quillon rpg"}, BadIdRow{"Nul", std::string("a\0b", 3)},
                                           BadIdRow{"NonAscii", "ñandú"}, BadIdRow{"Colon", "c:x"},
                                           BadIdRow{"TooLong", std::string(129, 'a')}),
                         [](const auto& info) { return std::string(info.param.name); });

// Resolving a valid id only computes its path below data_dir/instances; the folder itself is not
// created.
TEST(InstanceDirectory, IsTheInstallationsFolderBelowTheDataFolder) {
  testing::TempClientHome home;
  DirResult folder = instance_directory("quillon-rpg-light");
  ASSERT_TRUE(folder.ok()) << folder.error;
  EXPECT_EQ(*folder.path, home.data_dir() / "instances" / "quillon-rpg-light");
  EXPECT_FALSE(std::filesystem::exists(*folder.path));
}

}  // namespace
}  // namespace quillon::instances
