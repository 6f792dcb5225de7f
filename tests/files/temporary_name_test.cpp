#include "files/temporary_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fd_io.h"
#include "files/beneath.h"
#include "fakes/deep_paths.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"

namespace quillon::files::temporary_name_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::read_file;
using ::quillon::testing::TempDir;

constexpr std::string_view kUuid = "0b7e4c1a-93d2-4f6e-8a51-2c9d7f3e6b10";
const std::string kEuro = "\xE2\x82\xAC";       // three bytes
const std::string kGamepad = "\xF0\x9F\x8E\xAE";  // four bytes

std::string repeated(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Every byte that starts a character starts one: a cut fell between characters, never inside one.
void expect_whole_characters(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    ASSERT_NE(lead & 0xC0, 0x80) << "a cut inside a character at " << at;
    at += lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }
}

std::string row_name(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

struct NameRow {
  std::string name;
  std::string file;
  TemporaryForm form;
  std::size_t limit;
  std::string kept;  // the start of `file` the temporary holds
};
void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

class TemporaryNames : public ::testing::TestWithParam<NameRow> {};

// The marker and the UUID always stay whole; the name gives way, never inside a character.
TEST_P(TemporaryNames, FitTheLimitKeepingMarkerAndUuid) {
  const NameRow& row = GetParam();
  const std::string made = temporary_name(row.file, row.form, kUuid, row.limit);
  EXPECT_EQ(made, "." + row.kept + std::string(row.form.before) + std::string(kUuid) + std::string(row.form.after));
  EXPECT_TRUE(is_temporary(made, row.form));
  EXPECT_TRUE(is_temporary_of(row.file, made, row.form));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TemporaryNames,
    ::testing::Values(
        NameRow{"short placement name whole", "options.txt", kPlacementForm, 255, "options.txt"},
        NameRow{"short download name whole", "a.jar", kStagedForm, 255, "a.jar"},
        NameRow{"205 bytes still whole", std::string(205, 'a'), kStagedForm, 255, std::string(205, 'a')},
        NameRow{"ascii name cut to fill 255", std::string(236, 'a') + ".jar", kStagedForm, 255, std::string(205, 'a')},
        NameRow{"two byte characters", repeated("\xC3\xB1", 120), kPlacementForm, 255, repeated("\xC3\xB1", 102)},
        NameRow{"three byte characters", repeated(kEuro, 80), kStagedForm, 255, repeated(kEuro, 68)},
        NameRow{"four byte characters", repeated(kGamepad, 60), kPlacementForm, 255, repeated(kGamepad, 51)},
        NameRow{"a file system of shorter names", std::string(140, 'a'), kStagedForm, 143, std::string(93, 'a')},
        NameRow{"no room keeps the first character", kGamepad + "b.jar", kStagedForm, 50, kGamepad},
        NameRow{"not utf8 is cut at the limit", std::string(240, '\x80'), kStagedForm, 255, std::string(205, '\x80')}),
    [](const ::testing::TestParamInfo<NameRow>& info) { return row_name(info.param.name); });

struct RecognitionRow {
  std::string name;
  std::string candidate;
  bool temporary = false;     // is_temporary
  bool of_the_file = false;   // is_temporary_of `file`
};
void PrintTo(const RecognitionRow& row, std::ostream* os) { *os << row.name; }

const std::string kFile = repeated(kEuro, 80);  // 240 bytes

class TemporaryRecognition : public ::testing::TestWithParam<RecognitionRow> {};

TEST_P(TemporaryRecognition, OnlyWhatAWriterMade) {
  const RecognitionRow& row = GetParam();
  EXPECT_EQ(is_temporary(row.candidate, kPlacementForm), row.temporary);
  EXPECT_EQ(is_temporary_of(kFile, row.candidate, kPlacementForm), row.of_the_file);
}

const std::string kTail = "." + std::string(kUuid) + ".quillon-tmp";

INSTANTIATE_TEST_SUITE_P(
    Rows, TemporaryRecognition,
    ::testing::Values(
        RecognitionRow{"shortened", "." + repeated(kEuro, 68) + kTail, true, true},
        RecognitionRow{"whole, as an earlier release wrote it", "." + kFile + kTail, true, true},
        RecognitionRow{"upper case uuid", "." + repeated(kEuro, 68) + ".0B7E4C1A-93D2-4F6E-8A51-2C9D7F3E6B10.quillon-tmp",
                       true, true},
        RecognitionRow{"cut inside a character", "." + repeated(kEuro, 67) + kEuro.substr(0, 2) + kTail, true, false},
        RecognitionRow{"another file's", ".b.jar" + kTail, true, false},
        RecognitionRow{"longer than the file's name", "." + kFile + "x" + kTail, true, false},
        RecognitionRow{"no name part", "." + kTail, false, false},
        RecognitionRow{"no leading dot", repeated(kEuro, 68) + kTail, false, false},
        RecognitionRow{"not a uuid", "." + repeated(kEuro, 68) + ".0b7e4c1a-93d2-4f6e-8a51-2c9d7f3e6b1x.quillon-tmp", false,
                       false},
        RecognitionRow{"the other form", "." + repeated(kEuro, 68) + ".quillon-tmp-" + std::string(kUuid), false, false},
        RecognitionRow{"something after the suffix", "." + repeated(kEuro, 68) + kTail + "~", false, false}),
    [](const ::testing::TestParamInfo<RecognitionRow>& info) { return row_name(info.param.name); });

TEST(NamesTooLong, AnyComponentOverTheLimitIsNamed) {
  const std::string fits(255, 'a');
  const std::string over(256, 'a');
  for (const std::string& path : {fits, "mods/" + fits, "a/" + fits + "/b", std::string()}) {
    EXPECT_EQ(too_long_for_file_system(path), std::nullopt) << path;
  }
  for (const std::string& path : {over, "mods/" + over, over + "/a.jar", "mods\\" + over}) {
    EXPECT_EQ(too_long_for_file_system(path), std::string(kNameTooLongText) + path) << path;
    EXPECT_TRUE(is_too_long_for_file_system("[modpack] " + *too_long_for_file_system(path)));
  }
  EXPECT_EQ(too_long_for_file_system("mods/" + std::string(144, 'a'), 143), std::string(kNameTooLongText) + "mods/" + std::string(144, 'a'));
}

struct PathLengthRow {
  std::string name;
  std::string path;
  bool refused;
};
void PrintTo(const PathLengthRow& row, std::ostream* os) { *os << row.name; }

class PathsTooLong : public ::testing::TestWithParam<PathLengthRow> {};

// The path is measured as the system gets it: its names joined with "/", whatever separators, doubled slashes or
// "." components the text holds; past 4,095 bytes it is refused, named by its start and its end.
TEST_P(PathsTooLong, AreMeasuredJoinedAndNamedCut) {
  const PathLengthRow& row = GetParam();
  const std::optional<std::string> refusal = too_long_for_file_system(row.path);
  if (!row.refused) {
    EXPECT_EQ(refusal, std::nullopt);
    return;
  }
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal, std::string(kPathTooLongText) + shown_path(row.path));
  EXPECT_TRUE(is_too_long_for_file_system("Error al actualizar el modpack: " + *refusal));
  EXPECT_LE(refusal->size(), kPathTooLongText.size() + kShownPathBytes);
}

// 2,047 folders of one byte and a name of one: 4,095 bytes.
const std::string kAtTheLimit = repeated("a/", 2047) + "x";

INSTANTIATE_TEST_SUITE_P(
    Rows, PathsTooLong,
    ::testing::Values(PathLengthRow{"at the limit", kAtTheLimit, false},
                      PathLengthRow{"one byte over", kAtTheLimit + "x", true},
                      PathLengthRow{"over as written, at the limit once joined",
                                    "./" + repeated("a//", 1) + repeated("a\\", 2046) + "./x", false},
                      PathLengthRow{"sixteen names of 255 bytes", repeated(std::string(255, 'n') + "/", 16) + "x.cfg", true},
                      PathLengthRow{"fifteen thousand folders", repeated("a/", 15000) + "x.cfg", true},
                      PathLengthRow{"two byte characters",
                                    repeated(repeated("\xC3\xB1", 125) + "/", 17) + "x.cfg", true}),
    [](const ::testing::TestParamInfo<PathLengthRow>& info) { return row_name(info.param.name); });

// A shown path keeps its start and its end (the file's name) whole up to a character, and what is short stays whole.
TEST(ShownPath, KeepsTheStartAndTheEndAroundAnEllipsis) {
  EXPECT_EQ(shown_path("mods/a.jar"), "mods/a.jar");
  EXPECT_EQ(shown_path(std::string(kShownPathBytes, 'a')), std::string(kShownPathBytes, 'a'));
  const std::string path = "config/" + repeated(kEuro + "/", 300) + "x.cfg";
  const std::string shown = shown_path(path);
  EXPECT_LE(shown.size(), kShownPathBytes);
  const std::size_t gap = shown.find("\xE2\x80\xA6");
  ASSERT_NE(gap, std::string::npos);
  EXPECT_TRUE(path.starts_with(shown.substr(0, gap)));
  EXPECT_TRUE(path.ends_with(shown.substr(gap + 3)));
  EXPECT_TRUE(shown.ends_with("/x.cfg"));
  EXPECT_TRUE(shown.starts_with("config/"));
  expect_whole_characters(shown);
}

struct ShownNameRow {
  std::string name;
  std::string path;
  std::string end;         // what the shown path ends with, whole
  std::size_t most_bytes;  // of the shown path
};
void PrintTo(const ShownNameRow& row, std::ostream* os) { *os << row.name; }

class ShownPaths : public ::testing::TestWithParam<ShownNameRow> {};

// A name a file system takes is shown whole after the cut, however long: the start gives way to it down to fifty
// bytes, so a name of 255 bytes is shown in 309 (a sentence of a few hundred bytes); a path the cut would not
// shorten is shown whole; a name no file system takes is cut like a path.
TEST_P(ShownPaths, KeepTheFilesNameWhole) {
  const ShownNameRow& row = GetParam();
  const std::string shown = shown_path(row.path);
  EXPECT_TRUE(shown.ends_with(row.end)) << shown;
  EXPECT_LE(shown.size(), row.most_bytes);
  expect_whole_characters(shown);
  const std::size_t gap = shown.find("\xE2\x80\xA6");
  if (gap == std::string::npos) {
    EXPECT_EQ(shown, row.path);
    return;
  }
  EXPECT_TRUE(row.path.starts_with(shown.substr(0, gap))) << shown;
  EXPECT_TRUE(row.path.ends_with(shown.substr(gap + 3))) << shown;
  EXPECT_GE(gap, 50u) << "the start names the folders the file is in";
}

const std::string kName150 = std::string(146, 'n') + ".cfg";
const std::string kName255Two = ::quillon::testing::long_file_name("\xC3\xB1", 255, ".cfg");
const std::string kName255Four = ::quillon::testing::long_file_name(kGamepad, 255, ".cfg");
const std::string kName300 = std::string(296, 'n') + ".cfg";

INSTANTIATE_TEST_SUITE_P(
    Rows, ShownPaths,
    ::testing::Values(ShownNameRow{"a short name", ::quillon::testing::path_at_the_limit("xy.cfg"), "/xy.cfg", kShownPathBytes},
                      ShownNameRow{"a name of 150 bytes", ::quillon::testing::path_at_the_limit(kName150), "/" + kName150, 204},
                      ShownNameRow{"a name of 255 bytes in two byte characters", ::quillon::testing::path_at_the_limit(kName255Two),
                                   "/" + kName255Two, 309},
                      ShownNameRow{"a name of 255 bytes in four byte characters", ::quillon::testing::path_at_the_limit(kName255Four),
                                   "/" + kName255Four, 309},
                      ShownNameRow{"a name of 255 bytes behind backslashes",
                                   "config\\" + repeated("a\\", 1000) + kName255Two, "\\" + kName255Two, 309},
                      ShownNameRow{"one folder and a long name", "mods/" + kName255Two, "mods/" + kName255Two, 260},
                      ShownNameRow{"a name no file system takes", ::quillon::testing::path_at_the_limit(kName300),
                                   std::string(90, 'n') + ".cfg", kShownPathBytes}),
    [](const ::testing::TestParamInfo<ShownNameRow>& info) { return row_name(info.param.name); });

// The cut around the file's name, byte for byte, from the table the page's classification test reads too
// (tests/files/shown_paths.json), so the core and the page cannot drift apart: names of 97, 98 and 99 bytes around
// the end's half of 98 bytes (a name of exactly 98 fills the end: shown without its separator), 255 and 256 bytes,
// and characters of two and four bytes at either cut.
std::string joined_pieces(const nlohmann::json& pieces) {
  std::string out;
  for (const nlohmann::json& piece : pieces) {
    out += piece.is_string() ? piece.get<std::string>() : repeated(piece.at(0).get<std::string>(), piece.at(1).get<std::size_t>());
  }
  return out;
}

TEST(ShownPath, CutsAsTheSharedTableSays) {
  std::ifstream file(QUILLON_SHOWN_PATHS);
  ASSERT_TRUE(file) << QUILLON_SHOWN_PATHS;
  const nlohmann::json table = nlohmann::json::parse(file);
  ASSERT_FALSE(table.at("rows").empty());
  for (const nlohmann::json& row : table.at("rows")) {
    SCOPED_TRACE(row.at("case").get<std::string>());
    const std::string path = joined_pieces(row.at("path"));
    const std::string shown = joined_pieces(row.at("shown"));
    EXPECT_EQ(shown_path(path), shown);
    // What the core sends is not cut again.
    EXPECT_EQ(shown_path(shown), shown);
  }
}

// The walk below a base refuses such a name before it makes anything, and a name of 255 bytes is written through
// a temporary that fits beside it.
TEST(NamesTooLong, AreRefusedBeforeAnythingIsMadeAndTheLongestNameIsWritten) {
  TempDir dir;
  const fs::path game = dir / "game";
  fs::create_directories(game);
  for (const std::string& path : {"mods/" + std::string(256, 'a'), std::string(256, 'd') + "/a.jar"}) {
    auto entry = open_entry_beneath(game, path, true, Links::follow);
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error(), std::string(kNameTooLongText) + path);
    auto folder = open_folder_beneath(game, path, true, path, Links::follow);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), std::string(kNameTooLongText) + path);
  }
  EXPECT_TRUE(fs::is_empty(game));

  const std::string longest = repeated(kGamepad, 63) + "abc";  // 255 bytes
  auto entry = open_entry_beneath(game, "mods/" + longest, true, Links::follow);
  ASSERT_TRUE(entry.ok()) << entry.error();
  EXPECT_EQ(name_limit(entry->folder.get()), kMaxNameBytes);
  const std::string temporary = temporary_name_in(entry->folder.get(), entry->name, kStagedForm);
  EXPECT_LE(temporary.size(), kMaxNameBytes);
  auto staged = StagedFile::create(std::move(entry).value(), temporary);
  ASSERT_TRUE(staged.ok()) << staged.error();
  ASSERT_TRUE(write_all(staged->fd(), "bytes"));
  ASSERT_EQ(staged->commit(), 0);
  EXPECT_EQ(read_file(game / "mods" / longest), "bytes");
}

}  // namespace
}  // namespace quillon::files::temporary_name_test
