/*
 * Exercises three options.txt helpers against a scratch game folder. repair_options_txt forces the
 * language line into the defaults copy, or writes a stub options file when there is none.
 * apply_keybinding_preset copies key bindings from a preset into options.txt once per preset
 * content, recording the content's digest in a marker file. holds_stub_options recognises the
 * launcher's own stub on disk. GameFolder writes and reads files by relative path and takes
 * snapshots, so a test can assert that a second call changes nothing.
 */
#include "prepare/options_repair.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/random.h"
#include "fakes/temp_dir.h"
#include "game_folder.h"
#include "prepare/options_file.h"

namespace quillon::prepare::options_repair_test {
namespace {

using test::answers;
using test::GameFolder;
using test::kDefaults;
using test::kKeys;
using test::row_name;

// Marker in the game folder holding the hex SHA-256 of the last preset applied. The tests read and
// rewrite it directly to control when a preset counts as applied.
constexpr const char* kKeysMarker = ".quillon-teclas";

// ---- repair_options_txt --------------------------------------------------------------------------------

struct RepairCase {
  std::string name;
  // When true, the defaultoptions folder exists even with no defaults file. The "empty defaults
  // folder" row relies on this: the folder alone makes the copy the repair target instead of
  // options.txt.
  bool defaults_folder;
  std::optional<std::string> defaults;  // also creates the folder
  std::optional<std::string> options;
  // For each expected_* field, nullopt asserts that the file does not exist after the call.
  std::optional<std::string> expected_defaults;
  std::optional<std::string> expected_options;
  std::string error_prefix;  // "" when the call succeeds
};

class RepairOptionsTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairOptionsTest, Repairs) {
  const RepairCase& c = GetParam();
  GameFolder folder;
  if (c.defaults_folder) std::filesystem::create_directories(folder / "config/defaultoptions");
  if (c.defaults) folder.write(kDefaults, *c.defaults);
  if (c.options) folder.write("options.txt", *c.options);

  // answers() compares the result with error_prefix, where an empty prefix means the call must
  // succeed.
  EXPECT_TRUE(answers(repair_options_txt(folder.game()), c.error_prefix));
  EXPECT_TRUE(folder.holds(kDefaults, c.expected_defaults));
  EXPECT_TRUE(folder.holds("options.txt", c.expected_options));

  // The state reached is stable: a second call writes nothing.
  const auto settled = folder.snapshot();
  (void)repair_options_txt(folder.game());
  EXPECT_EQ(folder.snapshot(), settled);
}

// Each lang line is replaced in place and keeps its own ending, so
// "lang:en_us\nfov:70\r\nlang:fr_fr" becomes "lang:es_es\nfov:70\r\nlang:es_es". A file with no
// lang line and no final ending first gets "\n", then the appended line. "fov:70\r\nmaxFps:60\n"
// gets a "\r\n" language line. When a defaults copy exists, an options file holding only the stub
// line among blank lines is removed; other content, an empty file or non-UTF-8 bytes stay.
// Unreadable defaults fail and leave both files as they were.
INSTANTIATE_TEST_SUITE_P(
    Folders, RepairOptionsTest,
    ::testing::Values(
        RepairCase{"no defaults no options creates the stub", false, {}, {}, {}, "lang:es_es\n", ""},
        RepairCase{"no defaults keeps any options", false, {}, "lang:en_us\nfov:70", {}, "lang:en_us\nfov:70", ""},
        RepairCase{"no defaults keeps an empty options", false, {}, "", {}, "", ""},
        RepairCase{"empty defaults folder gets the language line", true, {}, {}, "lang:es_es\n", {}, ""},
        RepairCase{"crlf language line replaced in place", true, "fov:70\r\nlang:en_us\r\nmaxFps:60", {},
                   "fov:70\r\nlang:es_es\r\nmaxFps:60", {}, ""},
        RepairCase{"every lang piece keeps its own end", true, "lang:en_us\nfov:70\r\nlang:fr_fr", {},
                   "lang:es_es\nfov:70\r\nlang:es_es", {}, ""},
        RepairCase{"no final line end gets one before the language line", true, "fov:70", {},
                   "fov:70\nlang:es_es\n", {}, ""},
        RepairCase{"crlf defaults get a crlf language line", true, "fov:70\r\nmaxFps:60\n", {},
                   "fov:70\r\nmaxFps:60\nlang:es_es\r\n", {}, ""},
        RepairCase{"stub with blank lines removed", true, "lang:es_es\n", "\n lang:es_es\r\n\n", "lang:es_es\n", {},
                   ""},
        RepairCase{"stub plus an option stays", true, "lang:es_es\n", "lang:es_es\nfov:70\n", "lang:es_es\n",
                   "lang:es_es\nfov:70\n", ""},
        RepairCase{"empty options stays", true, "lang:es_es\n", "", "lang:es_es\n", "", ""},
        RepairCase{"non utf8 options stays", true, "lang:es_es\n", "lang:es_es\n\xff", "lang:es_es\n",
                   "lang:es_es\n\xff", ""},
        RepairCase{"non utf8 defaults fail", true, "lang:\xff\n", "lang:es_es\n", "lang:\xff\n", "lang:es_es\n",
                   "No se pudo leer DefaultOptions: "}),
    [](const auto& info) { return row_name(info.param.name); });

// The stub is written only when neither a defaults copy nor options.txt exists, and it is created
// with mode 0600.
TEST(RepairOptions, TheStubIsNewAndPrivate) {
  GameFolder folder;
  ASSERT_FALSE(repair_options_txt(folder.game()));
  EXPECT_EQ(folder.read("options.txt"), "lang:es_es\n");
  EXPECT_EQ(folder.mode("options.txt"), 0600u);
}

// Rewriting an existing defaults copy keeps its 0644 mode instead of the stub's 0600, so the
// replacement carries over the original permissions.
TEST(RepairOptions, AnExistingDefaultsCopyKeepsItsMode) {
  GameFolder folder;
  folder.write(kDefaults, "lang:en_us\n");
  ::chmod((folder / kDefaults).c_str(), 0644);
  ASSERT_FALSE(repair_options_txt(folder.game()));
  EXPECT_EQ(folder.read(kDefaults), "lang:es_es\n");
  EXPECT_EQ(folder.mode(kDefaults), 0644u);
}

// A launcher stopped in the middle of rewriting the copy left its temporary beside it; the next rewrite removes
// it and nothing else.
TEST(RepairOptions, ALeftoverTemporaryOfTheCopyIsRemoved) {
  // Only a temporary of the copy's own name with a real v4 UUID in the middle is removed. A
  // non-UUID middle, or a temporary of another file, stays.
  GameFolder folder;
  folder.write(kDefaults, "lang:en_us\n");
  const std::string leftover = "config/defaultoptions/.options.txt." + uuid_v4() + ".quillon-tmp";
  const std::string look_alike = "config/defaultoptions/.options.txt.not-a-uuid.quillon-tmp";
  const std::string other_file = "config/defaultoptions/.keybindings.txt." + uuid_v4() + ".quillon-tmp";
  for (const std::string& name : {leftover, look_alike, other_file}) folder.write(name, "half");
  ASSERT_FALSE(repair_options_txt(folder.game()));
  EXPECT_EQ(folder.read(kDefaults), "lang:es_es\n");
  EXPECT_FALSE(folder.exists(leftover));
  EXPECT_TRUE(folder.exists(look_alike));
  EXPECT_TRUE(folder.exists(other_file));
}

// ---- apply_keybinding_preset ---------------------------------------------------------------------------

struct KeysCase {
  std::string name;
  std::optional<std::string> preset;
  std::optional<std::string> options;
  std::optional<std::string> expected_options;
  // When true, the marker must hold the SHA-256 of the preset afterwards. When false, the marker
  // must be absent.
  bool marker;
  std::string error_prefix;
};

class KeybindingPresetTest : public ::testing::TestWithParam<KeysCase> {};

TEST_P(KeybindingPresetTest, AppliesBindings) {
  const KeysCase& c = GetParam();
  GameFolder folder;
  if (c.preset) folder.write(kKeys, *c.preset);
  if (c.options) folder.write("options.txt", *c.options);

  EXPECT_TRUE(answers(apply_keybinding_preset(folder.game()), c.error_prefix));
  EXPECT_TRUE(folder.holds("options.txt", c.expected_options));
  // The expected marker is the hex SHA-256 of the preset's exact bytes. *c.preset is read only on
  // rows where marker is true, and every such row has a preset.
  const auto marker = c.marker ? std::optional(digest_hex(DigestAlgorithm::Sha256, *c.preset)) : std::nullopt;
  EXPECT_TRUE(folder.holds(kKeysMarker, marker));
}

// Only preset lines starting with key_ are taken, trimmed of surrounding blanks, and the last line
// for a key wins. Each options line whose text before the colon equals that key gets the new
// value, and its line-end run, such as "\r\r\n\n", stays. Absent keys are not added, and "key_a
// :0" is a different key. Non-UTF-8 in either file fails and writes nothing. The marker is written
// even when no line changes, but not when the preset has no bindings or either file is missing.
INSTANTIATE_TEST_SUITE_P(
    Presets, KeybindingPresetTest,
    ::testing::Values(
        KeysCase{"crlf binding replaced keeping its end", "key_key.jump:key.keyboard.space\n",
                 "fov:70\r\nkey_key.jump:key.keyboard.j\r\nkey_key.sneak:key.keyboard.left.shift\r\n",
                 "fov:70\r\nkey_key.jump:key.keyboard.space\r\nkey_key.sneak:key.keyboard.left.shift\r\n", true,
                 ""},
        KeysCase{"other preset lines ignored and absent keys not added",
                 "lang:es_es\nfov:90\nkey_key.drop:key.keyboard.x\n  key_key.jump:key.keyboard.space  \r\n",
                 "fov:70\nkey_key.jump:key.keyboard.j", "fov:70\nkey_key.jump:key.keyboard.space", true, ""},
        KeysCase{"later preset line wins", "key_a:1\nkey_a:2\n", "key_a:0\n", "key_a:2\n", true, ""},
        KeysCase{"run of line end characters kept", "key_a:1\n", "key_a:0\r\r\n\nkey_b:0\n",
                 "key_a:1\r\r\n\nkey_b:0\n", true, ""},
        KeysCase{"key with a blank before the colon is another key", "key_a:1\n", "key_a :0\n", "key_a :0\n",
                 true, ""},
        KeysCase{"options already bound still get the marker", "key_a:1\n", "key_a:1\n", "key_a:1\n", true, ""},
        KeysCase{"preset without bindings writes no marker", "lang:es_es\nfov:90\n", "fov:70\n", "fov:70\n",
                 false, ""},
        KeysCase{"missing preset does nothing", {}, "key_a:0\n", "key_a:0\n", false, ""},
        KeysCase{"missing options does nothing", "key_a:1\n", {}, {}, false, ""},
        KeysCase{"non utf8 options fail", "key_a:1\n", "key_a:\xff\n", "key_a:\xff\n", false,
                 "No se pudo leer options.txt: "},
        KeysCase{"non utf8 preset fails", "key_a:\xff\n", "key_a:0\n", "key_a:0\n", false,
                 "No se pudo leer el preajuste de teclas: "}),
    [](const auto& info) { return row_name(info.param.name); });

// Whether a preset is applied depends on its content, not on each call. After one application the
// player's rebind survives, and a marker padded with blanks and CRLF still matches after trimming.
// Only a changed preset overwrites the binding and the marker. The 0644 mode shows that
// options.txt keeps its permissions when rewritten.
TEST(KeybindingPreset, AppliedOncePerPresetContent) {
  GameFolder folder;
  folder.write(kKeys, "key_key.jump:key.keyboard.space\n");
  folder.write("options.txt", "key_key.jump:key.keyboard.j\n");
  ::chmod((folder / "options.txt").c_str(), 0644);
  ASSERT_FALSE(apply_keybinding_preset(folder.game()));
  EXPECT_EQ(folder.read("options.txt"), "key_key.jump:key.keyboard.space\n");
  EXPECT_EQ(folder.mode("options.txt"), 0644u);

  // The player rebinds the key: the same preset leaves it alone.
  folder.write("options.txt", "key_key.jump:key.keyboard.k\n");
  const auto rebound = folder.snapshot();
  ASSERT_FALSE(apply_keybinding_preset(folder.game()));
  EXPECT_EQ(folder.snapshot(), rebound);

  // A marker holding the digest with surrounding white space still counts.
  folder.write(kKeysMarker, "  " + folder.read(kKeysMarker) + "\r\n");
  ASSERT_FALSE(apply_keybinding_preset(folder.game()));
  EXPECT_EQ(folder.read("options.txt"), "key_key.jump:key.keyboard.k\n");

  // A new preset content is applied again.
  folder.write(kKeys, "key_key.jump:key.keyboard.w\n");
  ASSERT_FALSE(apply_keybinding_preset(folder.game()));
  EXPECT_EQ(folder.read("options.txt"), "key_key.jump:key.keyboard.w\n");
  EXPECT_EQ(folder.read(kKeysMarker), digest_hex(DigestAlgorithm::Sha256, "key_key.jump:key.keyboard.w\n"));
}

TEST(KeybindingPreset, AnUnreadableMarkerCountsAsNone) {
  GameFolder folder;
  folder.write(kKeys, "key_a:1\n");
  folder.write("options.txt", "key_a:0\n");
  // A folder where the marker belongs reads as no marker, so options.txt is rewritten first and
  // only the later marker save fails. The error names that save step.
  std::filesystem::create_directories(folder / kKeysMarker / "inside");
  const auto failed = apply_keybinding_preset(folder.game());
  EXPECT_EQ(folder.read("options.txt"), "key_a:1\n");
  ASSERT_TRUE(failed);  // the marker cannot replace a folder
  EXPECT_TRUE(failed->starts_with("No se pudo guardar la marca de teclas: ")) << *failed;
}

// ---- holds_stub_options ----------------------------------------------------------------------------------

struct StubOnDiskRow {
  std::string name;
  // Lays out whatever sits at options.txt for the row: a plain file, a link, a folder or a FIFO.
  std::function<void(GameFolder&)> lay_out;
  bool stub;
};
// Names the row by its label, since gtest cannot print the std::function member.
void PrintTo(const StubOnDiskRow& row, std::ostream* os) { *os << row.name; }

class StubOptionsOnDisk : public ::testing::TestWithParam<StubOnDiskRow> {};

TEST_P(StubOptionsOnDisk, OnlyTheLaunchersOwnStubCounts) {
  GameFolder folder;
  GetParam().lay_out(folder);
  EXPECT_EQ(holds_stub_options(folder.game()), GetParam().stub);
}

// Captures bytes by value, so the returned lambda stays valid when gtest runs the row later.
auto options_holding(std::string bytes) {
  return [bytes](GameFolder& folder) { folder.write("options.txt", bytes); };
}

// A stub is exactly one lang:es_es line among blank lines and carriage returns, read as UTF-8 from
// a regular file. Any other layout is not a stub: a link at options.txt, a folder, a FIFO, a
// repeated line, or padding that makes the file longer than kStubOptionsReadLimit.
INSTANTIATE_TEST_SUITE_P(
    Rows, StubOptionsOnDisk,
    ::testing::Values(
        StubOnDiskRow{"the launcher's stub", options_holding("lang:es_es\n"), true},
        StubOnDiskRow{"blank lines and a carriage return", options_holding("\n lang:es_es\r\n\n"), true},
        StubOnDiskRow{"nothing there", [](GameFolder&) {}, false},
        StubOnDiskRow{"empty", options_holding(""), false},
        StubOnDiskRow{"one option more", options_holding("lang:es_es\nfov:70\n"), false},
        StubOnDiskRow{"the language twice", options_holding("lang:es_es\nlang:es_es\n"), false},
        StubOnDiskRow{"not UTF-8", options_holding("lang:es_es\n\xff\n"), false},
        StubOnDiskRow{"the stub padded past the read limit",
                      options_holding("lang:es_es" + std::string(kStubOptionsReadLimit, '\n')), false},
        StubOnDiskRow{"a link to a stub elsewhere",
                      [](GameFolder& folder) {
                        folder.write("elsewhere/options.txt", "lang:es_es\n");
                        std::filesystem::create_symlink(folder / "elsewhere/options.txt", folder / "options.txt");
                      },
                      false},
        StubOnDiskRow{"a folder", [](GameFolder& folder) { folder.write("options.txt/x", "lang:es_es\n"); }, false},
        StubOnDiskRow{"a fifo, never opened for a read that would wait",
                      [](GameFolder& folder) { ::mkfifo((folder / "options.txt").c_str(), 0600); }, false}),
    [](const auto& info) { return row_name(info.param.name); });

// The game folder itself may be a link (the whole instances folder moved to another drive, say).
TEST(StubOptionsOnDisk, HoldsThroughAGameFolderThatIsALink) {
  // A link at options.txt itself is rejected, but a link as the game folder is followed, so the
  // stub is still found through elsewhere/game.
  GameFolder folder;
  folder.write("options.txt", "lang:es_es\n");
  quillon::testing::TempDir elsewhere;
  std::filesystem::create_directory_symlink(folder.game(), elsewhere.path() / "game");
  EXPECT_TRUE(holds_stub_options(elsewhere.path() / "game"));
}

}  // namespace
}  // namespace quillon::prepare::options_repair_test
