/*
 * Checks the Maven coordinate helpers and the loader-profile lookup with table-driven and fixture
 * tests. maven_path either maps group:artifact:version[:classifier] to a repository-relative jar
 * path or refuses with one fixed message. bracketed_coordinate pulls a coordinate out of a
 * bracketed label. find_loader_profile searches a versions folder that the LoaderProfile fixture
 * builds inside its own TempDir. has_neoforge_client_library scans a JSON libraries list and then
 * checks the named file on disk.
 */
#include "prepare/maven.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "common/os_error.h"
#include "fakes/permissions.h"
#include "fakes/temp_dir.h"

namespace quillon::prepare::maven_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

struct MavenCase {
  std::string name;
  std::string coordinate;
  std::string path;  // empty: refused
};

// Prints only the coordinate in failure messages, so a row holding a NUL or a backslash shows the
// text that was compared instead of gtest's byte dump of the whole struct.
void PrintTo(const MavenCase& c, std::ostream* os) { *os << c.coordinate; }

class MavenPath : public ::testing::TestWithParam<MavenCase> {};

// When a refusal is expected, the value after ASSERT_FALSE is streamed only if the call succeeded,
// so it shows the path that was wrongly produced. The error must echo the full coordinate after
// the fixed prefix.
TEST_P(MavenPath, PathOrRefusal) {
  const MavenCase& c = GetParam();
  Outcome<std::string> path = maven_path(c.coordinate);
  if (c.path.empty()) {
    ASSERT_FALSE(path.ok()) << *path;
    EXPECT_EQ(path.error(), "coordenada maven invalida: " + c.coordinate);
  } else {
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, c.path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MavenPath,
    ::testing::Values(
        MavenCase{"ThreeParts", "org.example.tools:lib-core:2.3.1", "org/example/tools/lib-core/2.3.1/lib-core-2.3.1.jar"},
        MavenCase{"Classifier", "net.neoforged:neoforge:21.1.77:client",
                  "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar"},
        MavenCase{"PartsAfterTheFourthIgnored", "a:b:c:d:e", "a/b/c/b-c-d.jar"},
        MavenCase{"ExtensionMarkerStaysInTheName", "a:b:1:client@jar", "a/b/1/b-1-client@jar.jar"},
        MavenCase{"TwoParts", "a:b", ""},
        MavenCase{"Empty", "", ""},
        MavenCase{"EmptyArtifact", "a::1", ""},
        MavenCase{"EmptyVersion", "a:b:", ""},
        MavenCase{"EmptyClassifier", "a:b:1:", ""},
        MavenCase{"EmptyGroup", ":b:1", ""},
        MavenCase{"GroupWithEmptyLevel", "a..b:c:1", ""},
        MavenCase{"GroupBeginningWithDot", ".a:c:1", ""},
        MavenCase{"DotDotVersion", "a:b:..", ""},
        MavenCase{"DotArtifact", "a:.:1", ""},
        MavenCase{"SlashInVersion", "a:b:../../../x", ""},
        MavenCase{"BackslashInArtifact", "a:b\\c:1", ""},
        MavenCase{"SlashInGroup", "a/b:c:1", ""},
        MavenCase{"SlashInClassifier", "a:b:1:x/y", ""},
        MavenCase{"NulInVersion", std::string("a:b:1\0x", 7), ""},
        MavenCase{"UnusedFifthPartNotChecked", "a:b:1:c:..", "a/b/1/b-1-c.jar"}),
    [](const ::testing::TestParamInfo<MavenCase>& info) { return info.param.name; });

// The label is trimmed on both sides, including the trailing U+00A0, and the inside is cut at the
// first '@', so "[a@b@c]" yields "a". The inside itself is not trimmed, so "[ ]" keeps its space
// and "[]" gives an empty string. A lone bracket or braces give nullopt.
TEST(BracketedCoordinate, Forms) {
  EXPECT_EQ(bracketed_coordinate("  [x:y:1.0:client@jar] \u00a0"), "x:y:1.0:client");
  EXPECT_EQ(bracketed_coordinate("x:y:1.0"), std::nullopt);
  EXPECT_EQ(bracketed_coordinate("[ ]"), " ");
  EXPECT_EQ(bracketed_coordinate("[]"), "");
  EXPECT_EQ(bracketed_coordinate("["), std::nullopt);
  EXPECT_EQ(bracketed_coordinate("]"), std::nullopt);
  EXPECT_EQ(bracketed_coordinate("[a@b@c]"), "a");
  EXPECT_EQ(bracketed_coordinate("{x}"), std::nullopt);
}

// Only the neoforge and forge artifacts of the net.neoforged group count, and a version part must
// follow the artifact, so "net.neoforged:forge" alone is rejected.
TEST(IsNeoforgeLibraryName, Prefixes) {
  EXPECT_TRUE(is_neoforge_library_name("net.neoforged:neoforge:21.1.77:universal"));
  EXPECT_TRUE(is_neoforge_library_name("net.neoforged:forge:1.20.1-47.1.106"));
  EXPECT_FALSE(is_neoforge_library_name("net.neoforged:fancymodloader:1.0"));
  EXPECT_FALSE(is_neoforge_library_name("net.neoforged:forge"));
  EXPECT_FALSE(is_neoforge_library_name(""));
}

// The profile name replaces '/', ':' and '\\' in both versions with '_', so "a/b:c" becomes
// "a_b_c". The display name matches lowercase ids exactly and falls back to "Fabric" for anything
// else, uppercase and empty ids included.
TEST(LoaderNames, ProfileFileNameAndDisplayName) {
  EXPECT_EQ(loader_profile_file_name("neoforge", "1.21.1", "21.1.77"), "loader-neoforge-1.21.1-21.1.77.json");
  EXPECT_EQ(loader_profile_file_name("fabric", "a/b:c", "x\\y"), "loader-fabric-a_b_c-x_y.json");
  EXPECT_EQ(loader_display_name("neoforge"), "NeoForge");
  EXPECT_EQ(loader_display_name("forge"), "Forge");
  EXPECT_EQ(loader_display_name("quilt"), "Quilt");
  EXPECT_EQ(loader_display_name("fabric"), "Fabric");
  EXPECT_EQ(loader_display_name("NEOFORGE"), "Fabric");
  EXPECT_EQ(loader_display_name(""), "Fabric");
}

// Builds version folders inside the fixture's TempDir. version() returns the path the folder's own
// JSON would have, even when with_json is false and no file is written.
class LoaderProfile : public ::testing::Test {
 protected:
  // A version folder, with its own "{name}.json" unless told otherwise.
  fs::path version(const std::string& name, bool with_json = true) {
    fs::create_directories(versions() / name);
    if (with_json) std::ofstream(versions() / name / (name + ".json")) << "{}";
    return versions() / name / (name + ".json");
  }
  fs::path versions() const { return dir_ / "versions"; }
  TempDir dir_;
};

// The installation's own version is taken, never a longer version that begins with the same text, whatever
// order the folder lists them in.
TEST_F(LoaderProfile, TheExactFolderComesFirst) {
  // The longer name is created first, and "neoforge-21.1.7" is a prefix of it, so taking the first
  // prefix match would return the wrong profile.
  version("neoforge-21.1.77");
  const fs::path own = version("neoforge-21.1.7");
  Outcome<fs::path> found = find_loader_profile(versions(), "neoforge-21.1.7");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, own);
}

// Neither folder counts for "neoforge-21.1.7", so the not-found message names the id as it was
// asked for.
TEST_F(LoaderProfile, ALongerVersionNeverStandsInForAShorterOne) {
  version("neoforge-21.1.77");
  version("neoforge-21.1.7.1");
  EXPECT_EQ(find_loader_profile(versions(), "neoforge-21.1.7").error(),
            "perfil de loader no encontrado: neoforge-21.1.7");
}

// Without an exact folder, suffixed folders that hold their own JSON are candidates, and the
// byte-wise smallest name wins. "-alpha" sorts before "-beta". "-aaa" would sort first but is
// skipped because it has no JSON of its own.
TEST_F(LoaderProfile, ASuffixAfterTheIdIsAcceptedInByteOrder) {
  const fs::path beta = version("1.20.1-forge-47.3.0-beta");
  EXPECT_EQ(*find_loader_profile(versions(), "1.20.1-forge-47.3.0"), beta);

  const fs::path first = version("1.20.1-forge-47.3.0-alpha");
  version("1.20.1-forge-47.3.0-aaa", false);  // no JSON of its own: passed over
  Outcome<fs::path> found = find_loader_profile(versions(), "1.20.1-forge-47.3.0");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, first);
}

// A JSON under another name does not make a folder a profile. Once a suffixed sibling with its own
// JSON exists, that sibling is returned instead.
TEST_F(LoaderProfile, AFolderWithoutItsOwnJsonIsPassedOver) {
  version("fabric-loader-0.15.0-1.20.1", false);
  std::ofstream(versions() / "fabric-loader-0.15.0-1.20.1" / "other.json") << "{}";
  EXPECT_EQ(find_loader_profile(versions(), "fabric-loader-0.15.0-1.20.1").error(),
            "perfil de loader no encontrado: fabric-loader-0.15.0-1.20.1");
  const fs::path beside = version("fabric-loader-0.15.0-1.20.1-patched");
  EXPECT_EQ(*find_loader_profile(versions(), "fabric-loader-0.15.0-1.20.1"), beside);
}

// The error depends on the folder's state: a missing versions folder gives the ENOENT text, an
// empty one gives not-found, and an unlistable one gives the EACCES text even though x-other sits
// inside. Mode 0700 is put back after the scope so the TempDir tree can be listed again.
TEST_F(LoaderProfile, MissingEmptyAndUnreadableFolders) {
  EXPECT_EQ(find_loader_profile(versions(), "x").error(), os_error_text(ENOENT));
  fs::create_directories(versions());
  EXPECT_EQ(find_loader_profile(versions(), "x").error(), "perfil de loader no encontrado: x");
  version("x-other", true);
  ASSERT_EQ(::chmod(versions().c_str(), 0300), 0);  // can enter, cannot list
  {
    testing::WithoutRootOverrides ordinary;  // root lists anything otherwise
    if (!ordinary.ready()) GTEST_SKIP() << ordinary.why();
    EXPECT_EQ(find_loader_profile(versions(), "x").error(), os_error_text(EACCES));
  }
  ::chmod(versions().c_str(), 0700);
}

TEST_F(LoaderProfile, AnIdThatIsNoPlainNameIsNeverJoinedAsAPath) {
  // The id is compared against entry names in the listing and is never used as a path.
  fs::create_directories(versions() / "sub");
  fs::create_directories(versions() / "inner");
  std::ofstream(versions() / "inner.json") << "{}";
  // Joined as a path, "../inner" would reach versions/inner.json from versions/sub.
  EXPECT_EQ(find_loader_profile(versions() / "sub", "../inner").error(), "perfil de loader no encontrado: ../inner");
}

class NeoforgeClient : public ::testing::Test {
 protected:
  // Builds the smallest profile shape the check reads: a libraries array with one object of id and
  // path. Both are taken as raw JSON, so a row can put a number where a string belongs.
  json downloads(json id, json path) { return {{"libraries", json::array({{{"id", id}, {"path", path}}})}}; }
  TempDir dir_;
};

// The entry must name the client classifier of one of the two artifacts with exactly the given
// version, and its path must be an existing regular file. A directory, a missing file, a
// non-string path or a libraries value that is an object all give false.
TEST_F(NeoforgeClient, OnlyAnExistingRegularFileCounts) {
  const std::string file = (dir_ / "client.jar").string();
  std::ofstream(file) << "jar";
  EXPECT_TRUE(has_neoforge_client_library(downloads("net.neoforged:neoforge:21.1.77:client", file), "21.1.77"));
  EXPECT_TRUE(has_neoforge_client_library(downloads("net.neoforged:forge:47.1.106:client", file), "47.1.106"));
  EXPECT_FALSE(has_neoforge_client_library(downloads("net.neoforged:neoforge:21.1.77:client", file), "21.1.7"));
  EXPECT_FALSE(has_neoforge_client_library(downloads("net.neoforged:neoforge:21.1.77:universal", file), "21.1.77"));
  EXPECT_FALSE(has_neoforge_client_library(downloads("net.neoforged:neoforge:21.1.77:client", dir_.path().string()),
                                           "21.1.77"));
  EXPECT_FALSE(has_neoforge_client_library(
      downloads("net.neoforged:neoforge:21.1.77:client", (dir_ / "gone.jar").string()), "21.1.77"));
  EXPECT_FALSE(has_neoforge_client_library(downloads("net.neoforged:neoforge:21.1.77:client", 5), "21.1.77"));
  EXPECT_FALSE(has_neoforge_client_library(json::object({{"libraries", json::object()}}), "21.1.77"));

  // A later qualifying entry is found past an earlier one whose file is gone.
  json two = {{"libraries", json::array({{{"id", "net.neoforged:neoforge:1:client"}, {"path", (dir_ / "gone").string()}},
                                          {{"id", "net.neoforged:neoforge:1:client"}, {"path", file}}})}};
  EXPECT_TRUE(has_neoforge_client_library(two, "1"));
}

}  // namespace
}  // namespace quillon::prepare::maven_test
