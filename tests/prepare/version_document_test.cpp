/*
 * Checks the version-document helpers: reading JSON files, looking up string fields, normalizing
 * loader names, reading the Java major version, listing installed libraries and substituting
 * placeholders. File cases write real files under a TempDir. Failure cases compare the exact error
 * text each helper returns through Outcome.
 */
#include "prepare/version_document.h"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "common/os_error.h"
#include "fakes/temp_dir.h"
#include "game_folder.h"

namespace quillon::prepare::version_document_test {
namespace {

using nlohmann::json;
using testing::TempDir;
using test::write_text;

// A read failure reads "no se pudo leer <path>: <OS error text>", with the errno text taken from
// os_error_text.
TEST(ReadJsonFile, ReadsADocumentAndNamesTheFileItCannotRead) {
  TempDir dir;
  write_text(dir / "v.json", R"({"id":"1.20.1"})");
  Outcome<json> read = read_json_file(dir / "v.json");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ((*read)["id"], "1.20.1");

  Outcome<json> missing = read_json_file(dir / "gone.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "no se pudo leer " + (dir / "gone.json").string() + ": " + os_error_text(ENOENT));

  // Passing a directory instead of a file fails with the EISDIR text rather than a parse error.
  Outcome<json> folder = read_json_file(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "no se pudo leer " + dir.path().string() + ": " + os_error_text(EISDIR));
}

// A truncated document fails inside the parser, and the error is the parser's message alone,
// without the read-failure prefix.
TEST(ReadJsonFile, AParseFailureIsTheReadersOwnText) {
  TempDir dir;
  write_text(dir / "bad.json", "{\"id\":");
  Outcome<json> read = read_json_file(dir / "bad.json");
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("parse error"), std::string::npos) << read.error();
  EXPECT_EQ(read.error().find("no se pudo leer"), std::string::npos);
}

// A number, a null and a missing member all give the same "campo requerido ausente" error, and so
// does asking an array for a field. json_optional_string answers nullopt in the matching cases,
// including when the input is a plain string.
TEST(JsonStringField, OnlyATextMemberCounts) {
  const json object = {{"id", "x"}, {"n", 5}, {"z", nullptr}};
  EXPECT_EQ(*json_string_field(object, "id"), "x");
  for (const char* name : {"n", "z", "absent"}) {
    Outcome<std::string> field = json_string_field(object, name);
    ASSERT_FALSE(field.ok()) << name;
    EXPECT_EQ(field.error(), std::string("campo requerido ausente: ") + name);
  }
  EXPECT_EQ(json_string_field(json::array({"id"}), "id").error(), "campo requerido ausente: id");
  EXPECT_EQ(json_optional_string(object, "id"), "x");
  EXPECT_EQ(json_optional_string(object, "n"), std::nullopt);
  EXPECT_EQ(json_optional_string(json("id"), "id"), std::nullopt);
}

// Only forge, neoforge, quilt and fabric survive, once surrounding white space is trimmed and the
// text lower-cased. Anything else, including an empty string and "neo forge" with an inner space,
// becomes "fabric".
TEST(NormalizeLoaderName, KnownNamesAreTrimmedAndLowerCasedEverythingElseIsFabric) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"  NeoForge \t", "neoforge"}, {"Quilt", "quilt"}, {"FORGE", "forge"}, {"fabric", "fabric"},
      {"", "fabric"},                {"liteloader", "fabric"}, {"neo forge", "fabric"},
      {"\u00a0quilt\u2003", "quilt"},  // Unicode white space around it
  };
  for (const auto& [given, expected] : rows) EXPECT_EQ(normalize_loader_name(given), expected) << given;
}

// Any value that is not an unsigned integer up to 4294967295 falls back to 17. 4294967296 is one
// past that limit and so gives 17. 21.0 also gives 17, since the parser stores it as a
// floating-point number.
TEST(JavaMajorFromVersionJson, OnlyANonNegativeIntegerBelowTwoToThe32) {
  struct Row {
    const char* document;
    std::uint32_t major;
  };
  const std::vector<Row> rows = {
      {R"({"javaVersion":{"majorVersion":21}})", 21},
      {R"({"javaVersion":{"majorVersion":0}})", 0},
      {R"({"javaVersion":{"majorVersion":4294967295}})", 4294967295u},
      {R"({"javaVersion":{"majorVersion":4294967296}})", 17},
      {R"({"javaVersion":{"majorVersion":-1}})", 17},
      {R"({"javaVersion":{"majorVersion":21.5}})", 17},
      {R"({"javaVersion":{"majorVersion":21.0}})", 17},
      {R"({"javaVersion":{"majorVersion":"21"}})", 17},
      {R"({"javaVersion":{}})", 17},
      {R"({"javaVersion":[21]})", 17},
      {R"({})", 17},
      {R"([1])", 17},
  };
  for (const Row& row : rows) EXPECT_EQ(java_major_from_version_json(json::parse(row.document)), row.major) << row.document;
}

class InstalledLibraries : public ::testing::Test {
 protected:
  // Wraps a library list in the {"downloads":{"libraries":[...]}} shape that
  // read_installed_libraries expects.
  json state_with(json libraries) { return {{"downloads", {{"libraries", std::move(libraries)}}}}; }
  // Writes a small placeholder file so the path exists on disk, then returns that path as text.
  std::string present(const std::string& name) {
    write_text(dir_ / name, "jar");
    return (dir_ / name).string();
  }
  TempDir dir_;
};

// The missing gone.jar entry is skipped without an error, and the order of the remaining entries
// is kept. A non-string id is reported as "library".
TEST_F(InstalledLibraries, MissingFilesAreLeftOutAndAnEntryWithoutIdIsCalledLibrary) {
  const std::string a = present("a.jar");
  const std::string b = present("b.jar");
  const json state = state_with(json::array({
      {{"id", "org:a:1"}, {"path", a}},
      {{"id", "org:gone:1"}, {"path", (dir_ / "gone.jar").string()}},
      {{"id", 7}, {"path", b}},
  }));
  Outcome<std::vector<InstalledLibrary>> libraries = read_installed_libraries(state);
  ASSERT_TRUE(libraries.ok()) << libraries.error();
  EXPECT_EQ(*libraries, (std::vector<InstalledLibrary>{{"org:a:1", a}, {"library", b}}));
}

// A non-text path fails the whole read even when an earlier entry is good. An empty list and a
// list whose files are all missing give the same message.
TEST_F(InstalledLibraries, Failures) {
  const std::string a = present("a.jar");
  struct Row {
    const char* name;
    json state;
    const char* text;
  };
  const std::vector<Row> rows = {
      {"NoDownloads", json::object(), "install_state sin libraries"},
      {"LibrariesNotAnArray", state_with(json::object()), "install_state sin libraries"},
      {"PathNotAText", state_with(json::array({{{"id", "x"}, {"path", a}}, {{"id", "y"}, {"path", 3}}})),
       "library sin path"},
      {"NoPath", state_with(json::array({{{"id", "y"}}})), "library sin path"},
      {"EmptyList", state_with(json::array()), "no hay libraries descargadas; prepara la instancia otra vez"},
      {"EveryFileGone", state_with(json::array({{{"path", (dir_ / "gone.jar").string()}}})),
       "no hay libraries descargadas; prepara la instancia otra vez"},
  };
  for (const Row& row : rows) EXPECT_EQ(read_installed_libraries(row.state).error(), row.text) << row.name;
}

// Unknown keys and unclosed "${" are left as written. In "$${version_name}}" only the exact key is
// replaced, so the extra "$" and "}" stay. In "${x${version_name}" the inner key is still found.
TEST(SubstitutePlaceholders, ReplacesKnownKeysAndLeavesUnknownOnesLiteral) {
  const PlaceholderTable table = {{"${game_directory}", "/home/p/game"}, {"${version_name}", "1.20.1"}};
  EXPECT_EQ(substitute_placeholders("--gameDir ${game_directory}", table), "--gameDir /home/p/game");
  EXPECT_EQ(substitute_placeholders("${version_name}-${version_name}", table), "1.20.1-1.20.1");
  EXPECT_EQ(substitute_placeholders("${resolution_width}", table), "${resolution_width}");
  EXPECT_EQ(substitute_placeholders("$${version_name}}", table), "$1.20.1}");
  EXPECT_EQ(substitute_placeholders("${unclosed", table), "${unclosed");
  EXPECT_EQ(substitute_placeholders("${x${version_name}", table), "${x1.20.1");
  EXPECT_EQ(substitute_placeholders("", table), "");
}

// A value that holds another key's text must come out as written, whatever order the table keeps.
TEST(SubstitutePlaceholders, AnInsertedValueIsNeverExpandedAgain) {
  const PlaceholderTable table = {
      {"${auth_player_name}", "${auth_access_token}"},
      {"${auth_access_token}", "secret-token"},
      {"${game_directory}", "/games/${auth_access_token}/x"},
  };
  // ${auth_player_name} becomes the literal text "${auth_access_token}". That text is not expanded
  // again, and the same holds for the copy inside the game directory value.
  EXPECT_EQ(substitute_placeholders("--username ${auth_player_name} --gameDir ${game_directory}", table),
            "--username ${auth_access_token} --gameDir /games/${auth_access_token}/x");
  EXPECT_EQ(substitute_placeholders("--accessToken ${auth_access_token}", table), "--accessToken secret-token");
}

}  // namespace
}  // namespace quillon::prepare::version_document_test
