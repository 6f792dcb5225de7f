// The option steps of a launch (the performance preset, the options repair, the key-binding preset) over a game
// folder whose folders or files the player linked elsewhere, and over files a link leads to that are no
// options file at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/client_home.h"
#include "fakes/drives.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "files/beneath.h"
#include "instances/installation_id.h"
#include "game_folder.h"
#include "prepare/options_file.h"
#include "prepare/options_repair.h"
#include "prepare/presets.h"

namespace quillon::prepare::linked_options_test {
namespace {

namespace fs = std::filesystem;
using test::kDefaults;
using test::kKeys;
using test::row_name;
using quillon::testing::tree_listing;

// The three steps in the order a launch runs them; the first failure is the answer.
std::optional<std::string> run_option_steps(const fs::path& game, const std::string& installation_id) {
  if (auto failed = apply_performance_preset(game, installation_id)) return failed;
  if (auto failed = repair_options_txt(game)) return failed;
  return apply_keybinding_preset(game);
}

// A file laid out below the game folder ("" bytes with a path ending in "/": an empty folder).
struct Laid {
  std::string path;
  std::string bytes;
  unsigned mode = 0644;
};

void lay_out(const fs::path& base, const std::vector<Laid>& entries) {
  for (const Laid& entry : entries) {
    if (entry.path.ends_with('/')) {
      fs::create_directories(base / entry.path);
      continue;
    }
    test::write_text(base / entry.path, entry.bytes);
    ::chmod((base / entry.path).c_str(), entry.mode);
  }
}

// A link the player made: the folder or file at `at` below the game folder moved to `to` below the root, and
// a link (its text relative, as the same in every root) left in its place.
struct PlayerLink {
  std::string at;
  std::string to;
};

void link_away(const fs::path& root, const std::vector<PlayerLink>& links) {
  for (const PlayerLink& link : links) {
    const fs::path at = root / "game" / link.at;
    const fs::path to = root / link.to;
    fs::create_directories(to.parent_path());
    fs::rename(at, to);
    const fs::path text = to.lexically_relative(at.parent_path());
    if (fs::is_directory(to)) {
      fs::create_directory_symlink(text, at);
    } else {
      fs::create_symlink(text, at);
    }
  }
}

std::vector<std::string> pack_list(const char* member) {
  return nlohmann::json::parse(performance_preset_document())[member].get<std::vector<std::string>>();
}

// ---- written through the player's links ----------------------------------------------------------------------

// Each row lays out one game folder twice: once with every file in the game folder's own folders, once with
// the same files where the player linked some of them away (to a folder outside the instance shared between
// instances, or another folder of the game folder). The steps run over both. Written through the links, the
// second must end exactly as the first would look had the player linked it afterwards: every file the steps
// wrote where the link leads (new ones included, with the same permissions), the player's other files there
// byte for byte, the links still links, and nothing else anywhere, no temporary left behind either.
struct LinkedRow {
  std::string name;
  std::string id;
  std::vector<Laid> game;          // below the game folder
  std::vector<Laid> outside;       // below the root: the player's files elsewhere that no link reaches
  std::vector<PlayerLink> links;
  std::vector<std::string> wrote;  // below the root once linked: each must have changed behind its link
  std::vector<std::string> kept;   // below the root once linked: each must still be the same file (inode)
};
void PrintTo(const LinkedRow& row, std::ostream* os) { *os << row.name; }

const std::string kJump = "key_key.jump:key.keyboard.space\n";

std::vector<LinkedRow> linked_rows() {
  return {
      {"config linked, light edition",
       "quillon-rpg-light",
       {{"config/defaultoptions/options.txt", "lang:en_us\nfov:70\n", 0644},
        {"config/defaultoptions/keybindings.txt", kJump},
        {"config/yosbr/options.txt", "fov:70\n", 0600},
        {"config/iris.properties", "enableShaders=true\n", 0664},
        {"config/shared.toml", "x=1\n", 0600},
        {"options.txt", "fov:90\nkey_key.jump:key.keyboard.j\n"}},
       {},
       {{"config", "outside/config"}},
       {"outside/config/defaultoptions/options.txt", "outside/config/yosbr/options.txt", "game/options.txt"},
       {"outside/config/shared.toml", "outside/config/iris.properties"}},
      {"config/defaultoptions linked, fresh options, full edition",
       "quillon-vanilla",
       {{"config/defaultoptions/options.txt", "lang:en_us\r\nfov:70\r\n", 0664},
        {"config/iris.properties", "shaderPack=BSL.zip\nenableShaders=true\n"}},
       {},
       {{"config/defaultoptions", "outside/defaultoptions"}},
       {"outside/defaultoptions/options.txt", "game/config/iris.properties"},
       {}},
      {"config linked, shader settings switched off behind it with their backups",
       "quillon-rpg",
       {{"config/iris.properties", "shaderPack=BSL.zip\nenableShaders=true\n", 0664},
        {"config/oculus.properties", "enableShaders=true\n"},
        {"config/yosbr/config/iris.properties", "enableShaders=true\n", 0600},
        {"options.txt", "lang:es_es\n", 0600}},
       {},
       {{"config", "outside/config"}},
       {"outside/config/iris.properties", "outside/config/oculus.properties",
        "outside/config/yosbr/config/iris.properties"},
       {}},
      {"options.txt linked to a file shared between instances",
       "quillon-rpg",
       {{"options.txt", "fov:70\r\nkey_key.jump:key.keyboard.j\r\n", 0640},
        {"config/defaultoptions/keybindings.txt", kJump},
        {"config/defaultoptions/options.txt", "lang:en_us\n"}},
       {{"outside/shared/notes.txt", "the player's\n", 0600}},
       {{"options.txt", "outside/shared/options.txt"}},
       {"outside/shared/options.txt", "game/config/defaultoptions/options.txt"},
       {"outside/shared/notes.txt"}},
      {"options.txt linked, the old Cobble light pack list migrated through it",
       "quillon-cobble-light",
       {{"options.txt",
         "lang:es_es\r\nfov:70\r\nresourcePacks:" + nlohmann::json(pack_list("legacy_cobble_packs")).dump() + "\r\n",
         0644},
        {"resourcepacks/Cobble Quillon - Sound Repair.zip", "zip"}},
       {},
       {{"options.txt", "outside/shared/options.txt"}},
       {"outside/shared/options.txt"},
       {}},
      {"the defaults copy itself a link",
       "quillon-rpg-light",
       {{"config/defaultoptions/options.txt", "fov:70\n", 0640}},
       {},
       {{"config/defaultoptions/options.txt", "outside/my-defaults.txt"}},
       {"outside/my-defaults.txt"},
       {}},
      {"config linked to a folder inside the game folder",
       "quillon-rpg-light",
       {{"config/defaultoptions/options.txt", "lang:en_us\n"}, {"shared/readme.txt", "mine\n"}},
       {},
       {{"config", "game/shared/config"}},
       {"game/shared/config/defaultoptions/options.txt"},
       {"game/shared/readme.txt"}},
      {"a linked config with no defaults copy yet",
       "quillon-vanilla",
       {{"config/defaultoptions/", ""}, {"config/other.json", "{}"}},
       {},
       {{"config", "outside/config"}},
       {"outside/config/defaultoptions/options.txt"},
       {"outside/config/other.json"}},
      // Already right behind the link: counts as in place, nothing is rewritten.
      {"a linked config whose defaults copy is right already",
       "quillon-vanilla",
       {{"config/defaultoptions/options.txt", "fov:70\nlang:es_es\n"}},
       {},
       {{"config", "outside/config"}},
       {},
       {"outside/config/defaultoptions/options.txt"}},
  };
}

class LinkedOptions : public ::testing::TestWithParam<LinkedRow> {
 protected:
  quillon::testing::TempClientHome home;
  quillon::testing::TempDir plain_root;
  quillon::testing::TempDir linked_root;
};

std::map<std::string, std::string> contents(const fs::path& root, const std::vector<std::string>& paths) {
  std::map<std::string, std::string> read;
  for (const std::string& path : paths) read[path] = quillon::testing::read_file(root / path);
  return read;
}

std::map<std::string, ino_t> inodes(const fs::path& root, const std::vector<std::string>& paths) {
  std::map<std::string, ino_t> found;
  for (const std::string& path : paths) {
    struct stat info {};
    found[path] = ::lstat((root / path).c_str(), &info) == 0 ? info.st_ino : 0;
  }
  return found;
}

TEST_P(LinkedOptions, AreWrittenThroughAsInTheGameFoldersOwnFolders) {
  const LinkedRow& row = GetParam();
  for (const fs::path& root : {plain_root.path(), linked_root.path()}) {
    lay_out(root / "game", row.game);
    lay_out(root, row.outside);
  }
  link_away(linked_root.path(), row.links);
  const auto wrote_before = contents(linked_root.path(), row.wrote);
  const auto kept_before = inodes(linked_root.path(), row.kept);

  ASSERT_EQ(run_option_steps(plain_root.path() / "game", row.id), std::nullopt);
  ASSERT_EQ(run_option_steps(linked_root.path() / "game", row.id), std::nullopt);

  link_away(plain_root.path(), row.links);
  const std::string listing = tree_listing(linked_root.path());
  EXPECT_EQ(listing, tree_listing(plain_root.path()));
  EXPECT_EQ(listing.find(".quillon-tmp"), std::string::npos) << listing;
  for (const auto& [path, before] : wrote_before) {
    EXPECT_NE(quillon::testing::read_file(linked_root.path() / path), before) << path << " was not written";
  }
  EXPECT_EQ(inodes(linked_root.path(), row.kept), kept_before);
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkedOptions, ::testing::ValuesIn(linked_rows()),
                         [](const auto& info) { return row_name(info.param.name); });

// A link that the player's own options file at the top of the game folder is, holding only the language line,
// is the player's file and never the launcher's stub: the repair leaves it, and what it leads to, as they are.
TEST(RepairOptions, ALinkAtOptionsTxtIsNeverTakenForTheStub) {
  quillon::testing::TempClientHome home;
  quillon::testing::TempDir root;
  const fs::path game = root.path() / "game";
  lay_out(game, {{"config/defaultoptions/options.txt", "lang:es_es\n"}, {"options.txt", "lang:es_es\n"}});
  link_away(root.path(), {{"options.txt", "outside/options.txt"}});
  const std::string before = tree_listing(root.path());

  ASSERT_EQ(repair_options_txt(game), std::nullopt);
  EXPECT_EQ(tree_listing(root.path()), before);
}

// ---- a link that leads nowhere --------------------------------------------------------------------------------

// Where a step must write behind a link that leads nowhere (a drive not plugged in) or to no folder or file, it
// fails naming the link, with the step's own words around the text as for any failed write, and nothing is
// created where the link leads; where it has nothing to write there, the link does not matter.
struct NowhereRow {
  std::string name;
  std::string id;  // the installation the steps run for
  std::vector<Laid> game;
  std::vector<std::string> links;  // below the game folder, each to "outside/unplugged" + its number
  std::string answer;              // "" when the steps succeed
  std::map<std::string, std::optional<std::string>> expected;  // below the game folder, links not followed
};
void PrintTo(const NowhereRow& row, std::ostream* os) { *os << row.name; }

const std::string kNowhereFolder(files::kLinkLeadsNowhereText);
const std::string kNowhereFile(files::kFileLinkLeadsNowhereText);

std::vector<NowhereRow> nowhere_rows() {
  return {
      {"config leads nowhere where the light preset writes its defaults",
       "quillon-rpg-light",
       {{"options.txt", "fov:70\n"}},
       {"config"},
       kNowhereFolder + "config",
       {{"options.txt", "fov:70\n"}}},
      {"the defaults copy leads nowhere, light preset",
       "quillon-rpg-light",
       {{"config/defaultoptions/", ""}},
       {"config/defaultoptions/options.txt"},
       kNowhereFile + "config/defaultoptions/options.txt",
       {}},
      {"the defaults copy leads nowhere, repair",
       "quillon-vanilla",
       {{"config/defaultoptions/", ""}},
       {"config/defaultoptions/options.txt"},
       "No se pudo preparar DefaultOptions: " + kNowhereFile + "config/defaultoptions/options.txt",
       {}},
      // Without a defaults folder to write to, the repair makes the game's own stub, as without the link.
      {"the defaults folder leads nowhere, nothing to write behind it",
       "quillon-vanilla",
       {{"config/", ""}},
       {"config/defaultoptions"},
       "",
       {{"options.txt", "lang:es_es\n"}}},
      // Options that lead nowhere are no options: nothing to bind, no stub put where the link leads.
      {"options.txt leads nowhere",
       "quillon-rpg",
       {{"config/defaultoptions/keybindings.txt", kJump}, {"config/defaultoptions/options.txt", "lang:es_es\n"}},
       {"options.txt"},
       "",
       {{".quillon-teclas", std::nullopt}}},
      {"options.txt leads nowhere, no defaults folder to make a stub unneeded",
       "quillon-vanilla",
       {},
       {"options.txt"},
       "",
       {}},
  };
}

class LinkLeadingNowhere : public ::testing::TestWithParam<NowhereRow> {
 protected:
  quillon::testing::TempClientHome home;
  quillon::testing::TempDir root;
};

TEST_P(LinkLeadingNowhere, IsNamedAndNothingIsCreatedWhereItLeads) {
  const NowhereRow& row = GetParam();
  const fs::path game = root.path() / "game";
  fs::create_directories(game);
  lay_out(game, row.game);
  fs::create_directories(root.path() / "outside");
  for (std::size_t i = 0; i < row.links.size(); ++i) {
    fs::create_symlink(root.path() / "outside" / ("unplugged" + std::to_string(i)), game / row.links[i]);
  }

  const auto answer = run_option_steps(game, row.id);

  EXPECT_EQ(answer.value_or(""), row.answer);
  EXPECT_TRUE(fs::is_empty(root.path() / "outside"));
  for (const std::string& link : row.links) EXPECT_TRUE(fs::is_symlink(game / link)) << link;
  for (const auto& [relative, content] : row.expected) {
    const bool there = fs::exists(fs::symlink_status(game / relative));
    EXPECT_EQ(there, content.has_value()) << relative;
    if (there && content) {
      EXPECT_EQ(quillon::testing::read_file(game / relative), *content) << relative;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkLeadingNowhere, ::testing::ValuesIn(nowhere_rows()),
                         [](const auto& info) { return row_name(info.param.name); });

// ---- what a link leads to is no options file ----------------------------------------------------------------

// Behind the linked config folder, or at options.txt, something that is no options file: a FIFO (which a
// blocking open would wait on for good), a link to a device that never ends, a sparse file of 8 GiB (read whole,
// it would fill the memory), a folder. Each step opens it without waiting and never reads it, leaves it exactly
// as it is with a WARN line naming it, and does the rest of its work.
enum class Odd { fifo, endless_device, huge_sparse_file, folder };

struct OddRow {
  std::string name;
  std::string id;
  std::string at;  // below the game folder, through the linked config
  Odd odd;
  std::string reason;
  std::map<std::string, std::optional<std::string>> expected;  // below the game folder, read through links
};
void PrintTo(const OddRow& row, std::ostream* os) { *os << row.name; }

const std::string kBoundOptions = "fov:90\nkey_key.jump:key.keyboard.space\n";

std::vector<OddRow> odd_rows() {
  return {
      {"a FIFO as the defaults copy",
       "quillon-rpg-light",
       kDefaults,
       Odd::fifo,
       "not_regular",
       {{"options.txt", kBoundOptions}}},
      {"a FIFO as the key bindings",
       "quillon-rpg",
       kKeys,
       Odd::fifo,
       "not_regular",
       {{kDefaults, "lang:es_es\nfov:70\n"}, {"options.txt", "fov:90\nkey_key.jump:key.keyboard.j\n"}}},
      {"the key bindings a link to an endless device",
       "quillon-rpg",
       kKeys,
       Odd::endless_device,
       "not_regular",
       {{kDefaults, "lang:es_es\nfov:70\n"}, {".quillon-teclas", std::nullopt}}},
      {"an 8 GiB sparse file as the defaults copy",
       "quillon-rpg-light",
       kDefaults,
       Odd::huge_sparse_file,
       "too_large",
       {{"options.txt", kBoundOptions}}},
      {"options.txt a link to an 8 GiB sparse file",
       "quillon-cobble-light",
       "options.txt",
       Odd::huge_sparse_file,
       "too_large",
       {{"config/yosbr/options.txt", std::nullopt}, {".quillon-teclas", std::nullopt}}},
      {"a folder as options.txt",
       "quillon-rpg",
       "options.txt",
       Odd::folder,
       "not_regular",
       {{kDefaults, "lang:es_es\nfov:70\n"}, {".quillon-teclas", std::nullopt}}},
      {"a FIFO as the shader settings",
       "quillon-vanilla",
       "config/iris.properties",
       Odd::fifo,
       "not_regular",
       {{"config/oculus.properties", "enableShaders=true\n"},
        {"config/iris.properties.before-0.1.25", std::nullopt},
        {".quillon-performance-0.1.25", "0.1.25\n"}}},
  };
}

class UnreadableOptionsFile : public ::testing::TestWithParam<OddRow> {
 protected:
  quillon::testing::TempClientHome home;
  quillon::testing::TempDir root;
};

// What stands at a path, links not followed: its kind, size and inode, or a link's text.
std::string identity(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  if (S_ISLNK(info.st_mode)) return "link->" + fs::read_symlink(path).string();
  return std::to_string(info.st_mode & S_IFMT) + " " + std::to_string(info.st_size) + " " +
         std::to_string(info.st_ino);
}

TEST_P(UnreadableOptionsFile, IsLeftAsItIsWithAWarningAndTheRestGoesOn) {
  const OddRow& row = GetParam();
  const fs::path game = root.path() / "game";
  const fs::path outside = root.path() / "outside";
  lay_out(game, {{kDefaults, "lang:en_us\nfov:70\n"},
                 {kKeys, kJump},
                 {"config/oculus.properties", "enableShaders=true\n"},
                 {"options.txt", "fov:90\nkey_key.jump:key.keyboard.j\n"}});
  link_away(root.path(), {{"config", "outside/config"}});
  const fs::path at = game / row.at;
  fs::remove(at);
  switch (row.odd) {
    case Odd::fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
      break;
    case Odd::endless_device:
      fs::create_symlink("/dev/zero", at);
      break;
    case Odd::huge_sparse_file: {
      const fs::path huge = outside / "huge.txt";
      const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
      ::close(fd);
      fs::create_symlink(huge, at);
      break;
    }
    case Odd::folder:
      fs::create_directories(at / "inside");
      break;
  }
  const std::string before = identity(at);
  const std::string through = identity(fs::canonical(at));

  ASSERT_EQ(run_option_steps(game, row.id), std::nullopt);

  EXPECT_EQ(identity(at), before);
  EXPECT_EQ(identity(fs::canonical(at)), through);
  const std::string log = home.log_text();
  const std::string event = "[WARN] [installer] event=options_file_skipped ";
  EXPECT_NE(log.find(event + "file=" + row.at + " reason=" + row.reason + "\n"), std::string::npos) << log;
  for (std::size_t found = log.find(event); found != std::string::npos; found = log.find(event, found + 1)) {
    const std::string line = log.substr(found, log.find('\n', found) - found);
    EXPECT_EQ(line, event + "file=" + row.at + " reason=" + row.reason);
  }
  for (const auto& [relative, content] : row.expected) {
    const bool there = fs::exists(game / relative);
    EXPECT_EQ(there, content.has_value()) << relative;
    if (there && content) {
      EXPECT_EQ(quillon::testing::read_file(game / relative), *content) << relative;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, UnreadableOptionsFile, ::testing::ValuesIn(odd_rows()),
                         [](const auto& info) { return row_name(info.param.name); });

// ---- the option steps of one run ------------------------------------------------------------------------------

// The steps as a preparation and a launch run them, on an installation of the client home: a failure says that
// the option steps failed, so that it reads apart from the modpack's, and a file they leave alone is named once.
class OptionSteps : public ::testing::Test {
 protected:
  fs::path game_of(const std::string& id) {
    const DirResult instance = instances::instance_directory(id);
    EXPECT_TRUE(instance.ok()) << instance.error;
    return *instance.path / "game";
  }

  std::size_t count(const std::string& needle) const {
    const std::string log = home.log_text();
    std::size_t n = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }

  quillon::testing::TempClientHome home;
  quillon::testing::TempDir outside;
};

TEST_F(OptionSteps, ALinkLeadingNowhereIsNamedAsTheOptionStepsFailure) {
  const fs::path game = game_of("quillon-rpg-light");
  lay_out(game, {{"options.txt", "fov:70\n"}, {"config/", ""}});
  fs::create_directory_symlink(outside.path() / "unplugged", game / "config/defaultoptions");

  const auto answer = apply_option_steps("quillon-rpg-light", no_modpack_state, true);

  EXPECT_EQ(answer.value_or(""),
            std::string(kOptionStepsFailedPrefix) + kNowhereFolder + "config/defaultoptions");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(fs::is_symlink(game / "config/defaultoptions"));
}

TEST_F(OptionSteps, TheGameFolderALinkLeadingNowhereIsNamedAndNothingIsCreatedThere) {
  const fs::path game = game_of("quillon-vanilla");
  fs::create_directories(game.parent_path());
  fs::create_directory_symlink(outside.path() / "unplugged", game);

  const auto answer = apply_option_steps("quillon-vanilla", no_modpack_state, true);

  EXPECT_EQ(answer.value_or(""), std::string(kOptionStepsFailedPrefix) +
                                     std::string(files::kGameFolderLinkLeadsNowhereText) + game.string());
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(fs::is_symlink(game));
}

TEST_F(OptionSteps, AFileTheyLeaveAloneIsNamedOncePerRun) {
  const fs::path game = game_of("quillon-rpg-light");
  lay_out(game, {{"config/defaultoptions/keybindings.txt", kJump}});
  ASSERT_EQ(::mkfifo((game / "options.txt").c_str(), 0644), 0);  // every step reads options.txt
  const std::string line = "[WARN] [installer] event=options_file_skipped file=options.txt reason=not_regular\n";

  ASSERT_EQ(apply_option_steps("quillon-rpg-light", no_modpack_state, true), std::nullopt);
  EXPECT_EQ(count(line), 1u) << home.log_text();
  // The next run names it again.
  ASSERT_EQ(apply_option_steps("quillon-rpg-light", no_modpack_state, false), std::nullopt);
  EXPECT_EQ(count(line), 2u) << home.log_text();
}

// The player's config linked to a drive that is read-only, or full: the step that must write there names the
// link, and the drive keeps what it held.
struct DriveRow {
  std::string name;
  quillon::testing::SmallDrive::Kind kind;
  std::vector<Laid> on_drive;  // below the linked config, laid before the drive is made read-only or filled
  std::string_view text;
};
void PrintTo(const DriveRow& row, std::ostream* os) { *os << row.name; }

class OptionStepsOnADrive : public OptionSteps, public ::testing::WithParamInterface<DriveRow> {};

TEST_P(OptionStepsOnADrive, NameTheLinkedFolder) {
  const DriveRow& row = GetParam();
  const fs::path game = game_of("quillon-rpg-light");
  lay_out(game, {{"options.txt", "fov:70\n"}});
  const fs::path staging = outside.path() / "staging";
  lay_out(staging, row.on_drive);
  quillon::testing::SmallDrive drive(outside.path() / "drive", row.kind);
  if (!drive.ready()) GTEST_SKIP() << drive.why();
  if (row.kind == quillon::testing::SmallDrive::Kind::full) {
    // A full drive still takes folders and empty files: the preset's defaults copy finds no room for its bytes.
    fs::copy(staging, drive.path(), fs::copy_options::recursive);
  }
  fs::create_directory_symlink(drive.path(), game / "config");
  const std::string before = tree_listing(drive.path());

  const auto answer = apply_option_steps("quillon-rpg-light", no_modpack_state, true);

  EXPECT_EQ(answer.value_or(""), std::string(kOptionStepsFailedPrefix) + std::string(row.text) + "config");
  EXPECT_EQ(tree_listing(drive.path()), before);
  EXPECT_EQ(quillon::testing::read_file(game / "options.txt"), "fov:70\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OptionStepsOnADrive,
    ::testing::Values(DriveRow{"read-only", quillon::testing::SmallDrive::Kind::read_only, {},
                               files::kLinkedReadOnlyText},
                      DriveRow{"full", quillon::testing::SmallDrive::Kind::full,
                               {{"defaultoptions/", ""}}, files::kLinkedDiskFullText}),
    [](const auto& info) { return row_name(info.param.name); });

}  // namespace
}  // namespace quillon::prepare::linked_options_test
