/*
 * Checks that ensure_launcher_managed_marker creates "quillon-updater/managed-by-launcher" under a
 * game folder with exactly "QUILLON Launcher\n" when nothing is there. It returns std::nullopt on
 * success and the failure text otherwise. A parameterized suite places four kinds of existing
 * entry at the marker path and compares lstat results before and after the call, to prove the
 * entry was neither replaced nor rewritten. Two further tests cover a regular file that blocks the
 * folder and a folder symlinked outside the game folder.
 */
#include "instances/managed_marker.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/files.h"
#include "fakes/temp_dir.h"

namespace quillon::instances::managed_marker_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::read_file;
using quillon::testing::TempDir;

// Sorts the names because directory_iterator yields entries in no set order, and ElementsAre
// compares positions; this also exposes any temporary file left beside the marker.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ManagedMarker, WritesTheSeventeenBytesWhenAbsent) {
  TempDir dir;
  // The game folder is missing too, so the call has to create every parent directory itself.
  const fs::path game = dir / "game";  // not even the game folder exists yet
  ASSERT_EQ(ensure_launcher_managed_marker(game), std::nullopt);
  const fs::path marker = game / "quillon-updater" / "managed-by-launcher";
  EXPECT_EQ(read_file(marker), "QUILLON Launcher\n");
  // 16 characters of "QUILLON Launcher" plus the newline give 17, so the size check also rules out
  // a trailing NUL or a CRLF line end.
  EXPECT_EQ(fs::file_size(marker), 17u);
  EXPECT_THAT(names_in(game / "quillon-updater"), ::testing::ElementsAre("managed-by-launcher"));
}

// One kind of pre-existing entry: place creates it at the marker path, and check confirms
// afterwards that it is still intact.
struct PresentRow {
  std::string name;
  std::function<void(const fs::path& marker)> place;
  std::function<void(const fs::path& marker)> check;
};
// Lets gtest print a row by its name instead of dumping the bytes of the std::function members.
void PrintTo(const PresentRow& row, std::ostream* os) { *os << row.name; }

class MarkerPresent : public ::testing::TestWithParam<PresentRow> {};

TEST_P(MarkerPresent, IsLeftAlone) {
  TempDir dir;
  const fs::path marker = dir / "game" / "quillon-updater" / "managed-by-launcher";
  fs::create_directories(marker.parent_path());
  GetParam().place(marker);
  // lstat inspects the entry itself, so the dangling-symlink row works; stat would fail on it
  // because the target does not exist.
  struct stat before {};
  ASSERT_EQ(::lstat(marker.c_str(), &before), 0);
  ASSERT_EQ(ensure_launcher_managed_marker(dir / "game"), std::nullopt);
  struct stat after {};
  ASSERT_EQ(::lstat(marker.c_str(), &after), 0);
  // An unchanged inode shows the entry was not replaced by a new file, for example through a
  // rename.
  EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
  // Equal modification times, to the nanosecond, show the existing file was not rewritten in
  // place.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  GetParam().check(marker);
  EXPECT_THAT(names_in(marker.parent_path()), ::testing::ElementsAre("managed-by-launcher"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MarkerPresent,
    ::testing::Values(
        PresentRow{"other content",
                   [](const fs::path& m) { std::ofstream(m, std::ios::binary) << "written by another tool"; },
                   [](const fs::path& m) { EXPECT_EQ(read_file(m), "written by another tool"); }},
        PresentRow{"empty file", [](const fs::path& m) { std::ofstream(m, std::ios::binary).flush(); },
                   [](const fs::path& m) { EXPECT_EQ(fs::file_size(m), 0u); }},
        PresentRow{"a folder", [](const fs::path& m) { fs::create_directories(m / "inside"); },
                   [](const fs::path& m) { EXPECT_TRUE(fs::is_directory(m / "inside")); }},
        PresentRow{"a link to nowhere", [](const fs::path& m) { fs::create_symlink(m.parent_path() / "nowhere", m); },
                   [](const fs::path& m) {
                     EXPECT_TRUE(fs::is_symlink(m));
                     // The target still does not exist, so the call did not follow the link and
                     // write through it.
                     EXPECT_FALSE(fs::exists(m.parent_path() / "nowhere"));  // nothing written through it
                   }}),
    [](const ::testing::TestParamInfo<PresentRow>& info) {
      std::string name;
      // gtest accepts only alphanumerics and underscores in parameter names, so "a link to
      // nowhere" becomes "a_link_to_nowhere".
      for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(ManagedMarker, AFailureIsTheSystemTextAlone) {
  TempDir dir;
  fs::create_directories(dir / "game");
  // A regular file holds the name the folder needs, so creating the folder fails.
  std::ofstream(dir / "game" / "quillon-updater") << "a file where the folder goes";
  const auto failure = ensure_launcher_managed_marker(dir / "game");
  ASSERT_TRUE(failure.has_value());
  // The failure is the bare system message followed by "(os error N)", with nothing placed before
  // it.
  EXPECT_THAT(*failure, ::testing::MatchesRegex("[A-Z][A-Za-z ]+ \\(os error [0-9]+\\)"));
  // The blocking file keeps its content after the failure.
  EXPECT_EQ(read_file(dir / "game" / "quillon-updater"), "a file where the folder goes");
}

// A "quillon-updater" linked elsewhere is not written through: the folder is the launcher's own, not the
// player's.
TEST(ManagedMarker, AFolderLinkedOutsideIsNeverWrittenThrough) {
  TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(dir / "game");
  fs::create_directory_symlink(outside, dir / "game" / "quillon-updater");

  const auto failure = ensure_launcher_managed_marker(dir / "game");

  // The failure is this exact text naming the linked entry, rather than an OS error.
  EXPECT_EQ(failure, std::optional<std::string>("Hay un enlace simbólico en la carpeta del juego: quillon-updater"));
  // Nothing was created in the link's target.
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
}  // namespace quillon::instances::managed_marker_test
