/*
 * Exercises the options presets: merging key/value text line by line, reading optional files,
 * writing only on change, applying named performance presets to a game folder, and comparing
 * settings files against recorded modpack digests. Most tests build a throwaway GameFolder, lay
 * out files, run one call, then compare file contents, modes or a whole-folder snapshot taken
 * before and after. Preset pack lists come from the JSON of performance_preset_document, so the
 * tests follow the document rather than copies of it. Failures come back as an error string, and
 * success is an empty result, which is why most calls sit under ASSERT_FALSE.
 */
#include "prepare/presets.h"

#include <functional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/digest.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "game_folder.h"

namespace quillon::prepare::presets_test {
namespace {

using test::GameFolder;
using test::kDefaults;
using test::row_name;
using test::upper;

// The tests expect the preset to write this file with the content "0.1.25\n". Once it is present,
// settings already switched off are not redone, except in the yosbr copy and in fresh options.
constexpr const char* kMarker = ".quillon-performance-0.1.25";
constexpr const char* kIris = "config/iris.properties";
// Copy of the shader settings under config/yosbr. The marker test shows this copy is still
// switched off while the marker is present.
constexpr const char* kYosbrIris = "config/yosbr/config/iris.properties";
// Pack entries carry a five-character "file/" prefix. Tests drop it with substr(5) to get the file
// name inside "resourcepacks", e.g. "file/Cobble Quillon Server Pack.zip" becomes "Cobble Quillon
// Server Pack.zip".
const std::string kMainPack = "file/Cobble Quillon Server Pack.zip";
const std::string kSpanishPack = "file/Cobble Quillon Server Pack ES.zip";
const std::string kSoundRepair = "file/Cobble Quillon - Sound Repair.zip";

// Parses the preset document again on every call. The get throws if the member is not an array of
// strings, which makes the test fail.
std::vector<std::string> preset_list(const char* member) {
  return nlohmann::json::parse(performance_preset_document())[member].get<std::vector<std::string>>();
}

// Builds one options line with the list dumped as compact JSON and an LF end, e.g. {"a","b"} gives
// resourcePacks:["a","b"] followed by a newline.
std::string packs_line(const std::vector<std::string>& packs) {
  return "resourcePacks:" + nlohmann::json(packs).dump() + "\n";
}

// ---- merge_options_txt -------------------------------------------------------------------------------------

struct MergeCase {
  std::string name;
  std::string text;
  OptionEntries entries;
  // ':' for options.txt-style files and '=' for properties files. The value is split only at the
  // first occurrence.
  char separator;
  std::string expected;
};

class MergeOptionsTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeOptionsTest, MergesLineByLine) {
  const MergeCase& c = GetParam();
  EXPECT_EQ(merge_options_txt(c.text, c.entries, c.separator), c.expected);
}

// Worked rows: a single CRLF anywhere switches every line end to CRLF, the unterminated last line
// included. A repeated key keeps only its first line, with the new value. On empty text, keys are
// appended in byte order, so "Z" (0x5A) comes before "a" (0x61). Empty text with no entries still
// yields one "\n".
INSTANTIATE_TEST_SUITE_P(
    Texts, MergeOptionsTest,
    ::testing::Values(
        MergeCase{"lf kept, value set, missing key appended", "fov:70\nrenderDistance:12\n",
                  {{"renderDistance", "8"}, {"maxFps", "120"}}, ':', "fov:70\nrenderDistance:8\nmaxFps:120\n"},
        MergeCase{"one crlf anywhere makes every end crlf", "a:1\nb:2\r\nc:3", {{"b", "9"}}, ':',
                  "a:1\r\nb:9\r\nc:3\r\n"},
        MergeCase{"duplicate key dropped after the first", "k:1\nx:0\nk:2\nk:3\n", {{"k", "5"}}, ':', "k:5\nx:0\n"},
        MergeCase{"blank before separator is another key", "k :1\n", {{"k", "5"}}, ':', "k :1\nk:5\n"},
        MergeCase{"empty text gets keys in byte order", "", {{"b", "2"}, {"a", "1"}, {"Z", "0"}}, ':',
                  "Z:0\na:1\nb:2\n"},
        MergeCase{"empty text without entries is one line end", "", {}, ':', "\n"},
        MergeCase{"no final line end gets one", "a:1\nb:2", {}, ':', "a:1\nb:2\n"},
        MergeCase{"value split at the first separator only", "shaderPack=a=b.zip\n", {{"shaderPack", ""}}, '=',
                  "shaderPack=\n"},
        MergeCase{"line without separator kept, blank lines kept", "#comment\n\nenableShaders=true\n",
                  {{"enableShaders", "false"}}, '=', "#comment\n\nenableShaders=false\n"}),
    [](const auto& info) { return row_name(info.param.name); });

TEST(ParseOptionsMap, LastValueWinsAndTrailingCarriageReturnsGo) {
  // Keys and values are not trimmed ("b " and " 2"), and lines without ':' are skipped. Every
  // trailing CR goes, so "a:x:y\r\r" gives "x:y", which overrides the earlier a:1. "c:" maps to an
  // empty value.
  const auto map = parse_options_map("a:1\r\nb : 2\nnoseparator\na:x:y\r\r\nc:");
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "x:y"}, {"b ", " 2"}, {"c", ""}}));
}

// ---- reading and writing -----------------------------------------------------------------------------------

TEST(ReadOptionalText, MissingIsNothingNonUtf8FailsAndAFolderIsLeftAlone) {
  // Gives the test a client home whose log can be searched for the skip warning below.
  quillon::testing::TempClientHome home;
  GameFolder folder;
  // A missing file is success, with no bytes and not marked skipped.
  auto missing = read_optional_text(folder.game(), "options.txt");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->bytes);
  EXPECT_FALSE(missing->skipped);

  // The bytes 0xff 0xfe are not valid UTF-8, so the read must fail with the read-failure prefix
  // naming the full path.
  folder.write("options.txt", "lang:es_es\n\xff\xfe\n");
  auto bad = read_optional_text(folder.game(), "options.txt");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("No se pudo leer " + (folder / "options.txt").string() + ": "))
      << bad.error();

  // A folder standing where a file is expected is not an error: the result is marked skipped, has
  // no bytes, and a WARN line with reason=not_regular is logged.
  std::filesystem::create_directories(folder / "config/iris.properties");
  auto folder_as_file = read_optional_text(folder.game(), "config/iris.properties");
  ASSERT_TRUE(folder_as_file.ok()) << folder_as_file.error();
  EXPECT_TRUE(folder_as_file->skipped);
  EXPECT_FALSE(folder_as_file->bytes);
  EXPECT_NE(home.log_text().find("[WARN] [installer] event=options_file_skipped file=config/iris.properties "
                                 "reason=not_regular\n"),
            std::string::npos)
      << home.log_text();
}

TEST(WriteTextIfChanged, KeepsModeAndDoesNotRewriteEqualContent) {
  GameFolder folder;
  folder.write("options.txt", "fov:70\n");
  ::chmod((folder / "options.txt").c_str(), 0644);
  // Overwriting an existing file keeps its 0644 mode instead of taking the new-file mode.
  ASSERT_FALSE(write_text_if_changed(folder.game(), "options.txt", "fov:90\n"));
  EXPECT_EQ(folder.read("options.txt"), "fov:90\n");
  EXPECT_EQ(folder.mode("options.txt"), 0644u);

  // Writing identical content must leave the snapshot equal, so the file is not rewritten at all.
  const auto before = folder.snapshot();
  ASSERT_FALSE(write_text_if_changed(folder.game(), "options.txt", "fov:90\n"));
  EXPECT_EQ(folder.snapshot(), before);

  // Missing parent folders a/b are created, and a new file gets mode 0600.
  ASSERT_FALSE(write_text_if_changed(folder.game(), "a/b/new.txt", "x"));
  EXPECT_EQ(folder.mode("a/b/new.txt"), 0600u);
  // Only the target is left: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "a/b"), {}), 1);
}

// A write that cannot be made is the system's text alone, or the text naming a link that leads nowhere; either
// way nothing is created on the way, nor where the link leads.
struct FailedWriteRow {
  std::string name;
  // Prepares the folder so that the write below cannot succeed.
  std::function<void(GameFolder&)> lay_out;
  // The exact error text expected back from write_text_if_changed.
  std::string answer;
};
// Lets gtest print a failing row by its name; otherwise it has no readable form for the
// std::function member.
void PrintTo(const FailedWriteRow& row, std::ostream* os) { *os << row.name; }

class FailedWrite : public ::testing::TestWithParam<FailedWriteRow> {};

TEST_P(FailedWrite, IsTheTextAloneAndCreatesNothing) {
  GameFolder folder;
  GetParam().lay_out(folder);
  // Lists the game folder's parent, so anything created beside the game folder, such as the link's
  // target, would also change the listing.
  const std::string before = quillon::testing::tree_listing(folder.game().parent_path());
  // The target needs "config" to be a folder, which each row prevents.
  EXPECT_EQ(write_text_if_changed(folder.game(), "config/defaultoptions/options.txt", "x\n"), GetParam().answer);
  EXPECT_EQ(quillon::testing::tree_listing(folder.game().parent_path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FailedWrite,
    ::testing::Values(
        FailedWriteRow{"a file where the folder should be",
                       [](GameFolder& folder) { folder.write("config", "not a folder"); },
                       "Not a directory (os error 20)"},
        FailedWriteRow{"a linked folder that leads nowhere",
                       [](GameFolder& folder) {
                         // "config" becomes a link to a path that does not exist. The write must
                         // report the link and must not create "unplugged/config".
                         std::filesystem::create_symlink(folder / "unplugged/config", folder / "config");
                       },
                       "Un enlace simbólico de la carpeta del juego no lleva a una carpeta: config"}),
    [](const auto& info) { return row_name(info.param.name); });

// ---- apply_performance_preset --------------------------------------------------------------------------

TEST(PerformancePreset, RpgLightWritesTheGoldenDefaultsFile) {
  GameFolder folder;
  // The light RPG preset writes the defaults file: the language line leads and the remaining keys
  // follow in byte order.
  ASSERT_FALSE(apply_performance_preset(folder.game(), "quillon-rpg-light"));
  EXPECT_EQ(folder.read(kDefaults),
            "lang:es_es\n"
            "biomeBlendRadius:0\n"
            "entityDistanceScaling:0.75\n"
            "entityShadows:false\n"
            "graphicsMode:0\n"
            "incompatibleResourcePacks:[]\n"
            "maxFps:120\n"
            "mipmapLevels:2\n"
            "particles:1\n"
            "renderClouds:false\n"
            "renderDistance:8\n"
            "resourcePacks:[\"vanilla\",\"mod_resources\"]\n"
            "simulationDistance:5\n");
  // Neither the yosbr options nor options.txt is created by this preset.
  EXPECT_FALSE(folder.exists("config/yosbr/options.txt"));
  EXPECT_FALSE(folder.exists("options.txt"));
  EXPECT_EQ(folder.read(kMarker), "0.1.25\n");
}

TEST(PerformancePreset, VanillaLightSwitchesShadersOffWithBackupAndMarker) {
  GameFolder folder;
  // CRLF line ends are used so the test can check that the switch-off keeps them.
  const std::string iris = "shaderPack=BSL.zip\r\nenableShaders=true\r\nmaxShadowRenderDistance=8\r\n";
  folder.write(kIris, iris);
  ::chmod((folder / kIris).c_str(), 0644);
  ASSERT_FALSE(apply_performance_preset(folder.game(), "quillon-vanilla-light"));
  // shaderPack is emptied and enableShaders set to false. The unrelated shadow setting and the
  // CRLF ends stay.
  EXPECT_EQ(folder.read(kIris), "shaderPack=\r\nenableShaders=false\r\nmaxShadowRenderDistance=8\r\n");
  // The backup holds the original bytes and keeps the original 0644 mode, while the marker is
  // created at 0600.
  EXPECT_EQ(folder.read("config/iris.properties.before-0.1.25"), iris);
  EXPECT_EQ(folder.mode("config/iris.properties.before-0.1.25"), 0644u);
  EXPECT_EQ(folder.mode(kIris), 0644u);
  EXPECT_EQ(folder.read(kMarker), "0.1.25\n");
  EXPECT_EQ(folder.mode(kMarker), 0600u);
  EXPECT_FALSE(folder.exists(kDefaults));
  EXPECT_FALSE(folder.exists("options.txt"));
}

// The marker is present and options.txt holds more than the language line, so only the yosbr iris
// copy is switched off, and no backup is made for it.
TEST(PerformancePreset, WithMarkerAndFullOptionsOnlyTheYosbrCopyChanges) {
  GameFolder folder;
  folder.write(kMarker, "0.1.25\n");
  folder.write("options.txt", "lang:es_es\nfov:90\n");
  folder.write(kIris, "enableShaders=true\nshaderPack=BSL.zip\n");
  folder.write(kYosbrIris, "enableShaders=true\nshaderPack=BSL.zip\n");
  const auto before = folder.snapshot();

  ASSERT_FALSE(apply_performance_preset(folder.game(), "quillon-vanilla-light"));
  auto after = folder.snapshot();
  EXPECT_EQ(folder.read(kYosbrIris), "enableShaders=false\nshaderPack=\n");
  EXPECT_FALSE(folder.exists("config/yosbr/config/iris.properties.before-0.1.25"));
  after.erase(kYosbrIris);
  auto expected = before;
  expected.erase(kYosbrIris);
  EXPECT_EQ(after, expected);
}

TEST(PerformancePreset, IdsOutsideTheSixReadNothing) {
  // Ids must match exactly: differing case, a trailing space, a suffix and the empty id are all
  // rejected.
  for (const char* id : {"3f1c2a9e-private", "Quillon-rpg", "quillon-rpg ", "quillon-cobble-light-2", ""}) {
    GameFolder folder;
    // The invalid UTF-8 makes any read of this file return an error, so an unknown id must not
    // read it.
    folder.write("options.txt", "\xff not text");  // would fail if it were read
    folder.write(kIris, "enableShaders=true\n");
    const auto before = folder.snapshot();
    EXPECT_FALSE(apply_performance_preset(folder.game(), id)) << id;
    EXPECT_EQ(folder.snapshot(), before) << id;
  }
}

TEST(PerformancePreset, FullInstallationsAlsoSwitchShadersOff) {
  for (const char* id : {"quillon-rpg", "quillon-cobble", "quillon-vanilla"}) {
    GameFolder folder;
    folder.write(kIris, "enableShaders=true\n");
    ASSERT_FALSE(apply_performance_preset(folder.game(), id)) << id;
    // shaderPack was absent, so the merge appends it after the existing line.
    EXPECT_EQ(folder.read(kIris), "enableShaders=false\nshaderPack=\n") << id;
    EXPECT_FALSE(folder.exists(kDefaults)) << id;
    EXPECT_EQ(folder.read(kMarker), "0.1.25\n") << id;
  }
}

// Fresh options (missing, or nothing but the language line) let the player's shader settings be switched off.
struct FreshCase {
  std::string name;
  // nullopt means no options.txt is written at all.
  std::optional<std::string> options;
  bool fresh;
};

class FreshOptionsTest : public ::testing::TestWithParam<FreshCase> {};

TEST_P(FreshOptionsTest, DecidesWhetherShadersAreSwitchedOff) {
  const FreshCase& c = GetParam();
  GameFolder folder;
  // With the marker already present, only fresh options let the shader settings be switched off
  // here.
  folder.write(kMarker, "0.1.25\n");
  if (c.options) folder.write("options.txt", *c.options);
  folder.write(kIris, "enableShaders=true\n");
  ASSERT_FALSE(apply_performance_preset(folder.game(), "quillon-vanilla"));
  EXPECT_EQ(folder.read(kIris), c.fresh ? "enableShaders=false\nshaderPack=\n" : "enableShaders=true\n");
}

// Fresh means exactly one "lang:es_es" line once surrounding whitespace and blank lines are
// ignored. An empty file, blank lines only, the line twice, an extra option or another language
// are not fresh.
INSTANTIATE_TEST_SUITE_P(
    Options, FreshOptionsTest,
    ::testing::Values(FreshCase{"missing", std::nullopt, true},
                      FreshCase{"language line with blank lines", "\n  lang:es_es \r\n\t\n\n", true},
                      FreshCase{"empty", "", false}, FreshCase{"only blank lines", "\n \r\n", false},
                      FreshCase{"language line twice", "lang:es_es\nlang:es_es\n", false},
                      FreshCase{"one more option", "lang:es_es\nfov:70\n", false},
                      FreshCase{"another language", "lang:en_us\n", false}),
    [](const auto& info) { return row_name(info.param.name); });

// The Cobble light pack list: the Spanish variant stands in for a missing main pack, absent files drop out.
struct CobblePacksCase {
  std::string name;
  // Full "file/..." entries; only the part after the prefix is written as a file.
  std::vector<std::string> present;  // names in "resourcepacks"
  std::vector<std::string> expected;
};

class CobblePacksTest : public ::testing::TestWithParam<CobblePacksCase> {};

TEST_P(CobblePacksTest, WritesThePresentPacks) {
  const CobblePacksCase& c = GetParam();
  GameFolder folder;
  for (const auto& name : c.present) folder.write("resourcepacks/" + name.substr(5), "zip");
  // The existing yosbr options must receive the same list as the defaults file.
  folder.write("config/yosbr/options.txt", "resourcePacks:[]\r\n");
  ASSERT_FALSE(apply_performance_preset(folder.game(), "quillon-cobble-light"));
  const std::string expected = nlohmann::json(c.expected).dump();
  EXPECT_EQ(parse_options_map(folder.read(kDefaults))["resourcePacks"], expected);
  EXPECT_EQ(parse_options_map(folder.read("config/yosbr/options.txt"))["resourcePacks"], expected);
}

// With only the Spanish pack present, the list is vanilla, fabric, then the Spanish pack in the
// main pack's place. With neither pack present, the main entry drops out and the present sound
// repair pack stays.
INSTANTIATE_TEST_SUITE_P(
    Packs, CobblePacksTest,
    ::testing::Values(
        CobblePacksCase{"only the spanish variant replaces the main pack", {kSpanishPack},
                        {"vanilla", "fabric", kSpanishPack}},
        CobblePacksCase{"main pack present stays", {kMainPack, kSpanishPack}, {"vanilla", "fabric", kMainPack}},
        CobblePacksCase{"neither drops the entry", {kSoundRepair}, {"vanilla", "fabric", kSoundRepair}},
        CobblePacksCase{"every file present", preset_list("cobble_packs"), preset_list("cobble_packs")}),
    [](const auto& info) { return row_name(info.param.name); });

TEST(PerformancePreset, APackNamedByAFolderIsNotPresent) {
  GameFolder folder;
  // A folder carrying the pack's name counts as absent for both helpers. Entries without the
  // "file/" prefix, like "vanilla" and "fabric", are kept.
  std::filesystem::create_directories(folder / ("resourcepacks/" + kMainPack.substr(5)));
  EXPECT_EQ(first_present_file_pack({"vanilla", kMainPack}, folder.game()), std::nullopt);
  EXPECT_EQ(keep_present_file_packs({"vanilla", kMainPack, "fabric"}, folder.game()),
            (std::vector<std::string>{"vanilla", "fabric"}));
}

// The old Cobble light pack list is migrated once, and only when it is exactly the old list.
struct LegacyCase {
  std::string name;
  // A generator, because the exact old list is only known after parsing the preset document.
  std::function<std::string()> resource_packs_line;
  bool marker;
  bool migrated;
};

class LegacyMigrationTest : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyMigrationTest, MigratesOnlyTheExactOldList) {
  const LegacyCase& c = GetParam();
  GameFolder folder;
  // CRLF ends and mode 0644 let the test check that migration keeps both.
  const std::string options = "lang:es_es\r\nfov:70\r\n" + c.resource_packs_line() + "renderDistance:16\r\n";
  folder.write("options.txt", options);
  ::chmod((folder / "options.txt").c_str(), 0644);
  if (c.marker) folder.write(kMarker, "0.1.25\n");
  ASSERT_FALSE(apply_performance_preset(folder.game(), "quillon-cobble-light"));

  if (!c.migrated) {
    EXPECT_EQ(folder.read("options.txt"), options);
    EXPECT_FALSE(folder.exists("options.txt.before-0.1.25"));
    return;
  }
  // The backup keeps the options exactly as they were before migration.
  EXPECT_EQ(folder.read("options.txt.before-0.1.25"), options);
  const std::string migrated = folder.read("options.txt");
  const auto values = parse_options_map(migrated);
  EXPECT_EQ(values.at("renderDistance"), "8");
  EXPECT_EQ(values.at("fov"), "70");
  EXPECT_EQ(values.at("resourcePacks"), parse_options_map(folder.read(kDefaults)).at("resourcePacks"));
  // No pack files exist in this folder, so the migrated list shrinks to vanilla and fabric. It
  // replaces the old line in place, before renderDistance.
  EXPECT_TRUE(migrated.starts_with("lang:es_es\r\nfov:70\r\nresourcePacks:[\"vanilla\",\"fabric\"]\r\n"))
      << migrated;
  EXPECT_EQ(folder.mode("options.txt"), 0644u);
}

// Only the first row migrates. A swapped order, an extra entry, an existing marker, a value that
// is not JSON or a missing line leave options.txt and its backup path untouched.
INSTANTIATE_TEST_SUITE_P(
    Lists, LegacyMigrationTest,
    ::testing::Values(
        LegacyCase{"exact old list", [] { return packs_line(preset_list("legacy_cobble_packs")); }, false, true},
        LegacyCase{"two entries swapped",
                   [] {
                     auto packs = preset_list("legacy_cobble_packs");
                     // Same members in another order, so the comparison must be order-sensitive.
                     std::swap(packs[5], packs[6]);
                     return packs_line(packs);
                   },
                   false, false},
        LegacyCase{"one entry more",
                   [] {
                     auto packs = preset_list("legacy_cobble_packs");
                     packs.push_back("file/extra.zip");
                     return packs_line(packs);
                   },
                   false, false},
        LegacyCase{"exact old list with the marker", [] { return packs_line(preset_list("legacy_cobble_packs")); },
                   true, false},
        LegacyCase{"value that is not json", [] { return std::string("resourcePacks:[vanilla\n"); }, false, false},
        LegacyCase{"no resource packs line", [] { return std::string(); }, false, false}),
    [](const auto& info) { return row_name(info.param.name); });

TEST(PerformancePreset, LegacyListHasTheDocumentedShape) {
  const auto legacy = preset_list("legacy_cobble_packs");
  const auto cobble = preset_list("cobble_packs");
  const auto fallbacks = preset_list("cobble_base_fallbacks");
  // Fixes the list lengths and the cross-references between the three lists, so an edit to the
  // preset document that breaks them fails here.
  ASSERT_EQ(legacy.size(), 49u);
  ASSERT_EQ(cobble.size(), 6u);
  ASSERT_EQ(fallbacks.size(), 2u);
  EXPECT_EQ(fallbacks[0], cobble[2]);
  EXPECT_EQ(legacy[18], cobble[4]);  // the sound repair pack
  EXPECT_EQ(legacy[46], cobble[3]);
  EXPECT_EQ(legacy[47], cobble[2]);
  EXPECT_EQ(legacy[48], cobble[5]);
}

TEST(PerformancePreset, AnExistingBackupIsNeverOverwritten) {
  GameFolder folder;
  // This first content is replaced at 516; only the pre-existing backup file matters.
  folder.write("options.txt", "lang:es_es\n" + packs_line(preset_list("legacy_cobble_packs")));
  folder.write("options.txt.before-0.1.25", "first backup\n");
  folder.write("options.txt", "lang:es_es\nfov:70\n" + packs_line(preset_list("legacy_cobble_packs")));
  ASSERT_FALSE(apply_performance_preset(folder.game(), "quillon-cobble-light"));
  // Migration still runs (maxFps is set to 120), but the older backup content is kept.
  EXPECT_EQ(folder.read("options.txt.before-0.1.25"), "first backup\n");
  EXPECT_EQ(parse_options_map(folder.read("options.txt")).at("maxFps"), "120");
}

TEST(PerformancePreset, NonUtf8OptionsFailBeforeAnythingIsWritten) {
  GameFolder folder;
  // 0xc3 followed by 0x28 is an invalid UTF-8 sequence. The read error must come before the iris
  // file or any marker is written.
  folder.write("options.txt", "lang:es_es\nname:\xc3\x28\n");
  folder.write(kIris, "enableShaders=true\n");
  const auto before = folder.snapshot();
  const auto failed = apply_performance_preset(folder.game(), "quillon-cobble-light");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("No se pudo leer " + (folder / "options.txt").string() + ": ")) << *failed;
  EXPECT_EQ(folder.snapshot(), before);
}

TEST(PerformancePreset, ASecondRunRewritesNothing) {
  GameFolder folder;
  folder.write("options.txt", "lang:es_es\r\n" + packs_line(preset_list("legacy_cobble_packs")));
  folder.write("config/yosbr/options.txt", "fov:70\n");
  folder.write(kIris, "enableShaders=true\n");
  folder.write(kYosbrIris, "enableShaders=true\n");
  folder.write("config/oculus.properties", "enableShaders=true\n");
  folder.write("resourcepacks/" + kSoundRepair.substr(5), "zip");
  ASSERT_FALSE(apply_performance_preset(folder.game(), "quillon-cobble-light"));
  ASSERT_TRUE(folder.exists(kMarker));
  ASSERT_TRUE(folder.exists("options.txt.before-0.1.25"));
  const auto first = folder.snapshot();

  // The second run must find nothing left to change: no backup, marker or settings file differs
  // from the first run.
  ASSERT_FALSE(apply_performance_preset(folder.game(), "quillon-cobble-light"));
  EXPECT_EQ(folder.snapshot(), first);
}

// ---- untouched modpack settings --------------------------------------------------------------------------

ModpackStateReader state_with(std::map<std::string, std::string> digests, std::filesystem::path* asked = nullptr) {
  // Captures the digests by value and optionally records the modpack path it was asked about.
  return [digests, asked](const std::filesystem::path& modpack) -> std::optional<ModpackFileDigests> {
    if (asked) *asked = modpack;
    return ModpackFileDigests{digests};
  };
}

TEST(UnchangedModpackFile, ComparesTheRecordedDigest) {
  GameFolder folder;
  const std::string installed = "enableShaders=true\nshaderPack=Modpack.zip\n";
  folder.write(kIris, installed);
  // The recorded digest is SHA-512 in hex; the upper-case copy below must compare equal too.
  const std::string digest = digest_hex(DigestAlgorithm::Sha512, installed);

  std::filesystem::path asked;
  auto same = is_unchanged_modpack_file(folder.game(), kIris, state_with({{kIris, digest}}, &asked));
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same.value());
  // The modpack state is looked up in "modpack" beside the game folder.
  EXPECT_EQ(asked, folder.game().parent_path() / "modpack");

  auto upper_case = is_unchanged_modpack_file(folder.game(), kIris, state_with({{kIris, upper(digest)}}));
  EXPECT_TRUE(upper_case.ok() && upper_case.value());

  // A well-formed but different digest, a digest one character short, an unlisted file and no
  // modpack state all count as changed.
  auto other = is_unchanged_modpack_file(folder.game(), kIris, state_with({{kIris, std::string(128, 'a')}}));
  EXPECT_TRUE(other.ok() && !other.value());
  auto short_digest = is_unchanged_modpack_file(folder.game(), kIris, state_with({{kIris, digest.substr(1)}}));
  EXPECT_TRUE(short_digest.ok() && !short_digest.value());
  auto unlisted = is_unchanged_modpack_file(folder.game(), kIris, state_with({}));
  EXPECT_TRUE(unlisted.ok() && !unlisted.value());
  auto no_state = is_unchanged_modpack_file(folder.game(), kIris, no_modpack_state);
  EXPECT_TRUE(no_state.ok() && !no_state.value());

  // A path leaving the game folder is an error even though its digest is listed.
  auto escaping = is_unchanged_modpack_file(folder.game(), "../x", state_with({{"../x", digest}}));
  ASSERT_FALSE(escaping.ok());
  EXPECT_EQ(escaping.error(), "Ruta inválida en el modpack: ../x");
}

TEST(PerformancePreset, UntouchedModpackSettingsAreSwitchedOffOnce) {
  GameFolder folder;
  folder.write("options.txt", "lang:es_es\nfov:70\n");
  const std::string installed = "enableShaders=true\n";
  folder.write(kIris, installed);
  folder.write("config/oculus.properties", "enableShaders=true\nplayer=edited\n");
  const auto reader = state_with({{kIris, digest_hex(DigestAlgorithm::Sha512, installed)},
                                  {"config/oculus.properties", std::string(128, 'b')}});

  // options.txt is not fresh, so only a settings file matching its recorded digest is switched off
  // and backed up. The edited oculus file, whose digest differs, stays as it is.
  ASSERT_FALSE(apply_performance_preset(folder.game(), "quillon-rpg", reader));
  EXPECT_EQ(folder.read(kIris), "enableShaders=false\nshaderPack=\n");
  EXPECT_EQ(folder.read("config/iris.properties.before-0.1.25"), installed);
  EXPECT_EQ(folder.read("config/oculus.properties"), "enableShaders=true\nplayer=edited\n");
  EXPECT_FALSE(folder.exists("config/oculus.properties.before-0.1.25"));

  // With the marker written, a file put back by the modpack stays as it is.
  folder.write(kIris, installed);
  ASSERT_FALSE(apply_performance_preset(folder.game(), "quillon-rpg", reader));
  EXPECT_EQ(folder.read(kIris), installed);
}

}  // namespace
}  // namespace quillon::prepare::presets_test
