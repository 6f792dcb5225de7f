#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "files/beneath.h"

// Symbolic links a player made in a game folder, for the tests of every writer that places a pack's file
// there: a folder linked outside the instance (shared between instances), the file itself a link to a file
// outside, a folder linked to another folder inside the game folder, and links that lead nowhere or to no
// folder (a drive not plugged in). Each writer's table runs over these rows and checks the same two things:
// what it answered, and that the whole tree, inside and outside the game folder, is exactly what the row
// expects: the file written through the link, the links still links, nothing else changed or left behind
// (the launcher's own folders of the game folder, such as a pack's cache, left out).
namespace quillon::testing {

enum class PlayerLink {
  folder_links_outside,
  target_links_outside,
  folder_links_inside,
  folder_link_leads_nowhere,
  folder_link_leads_to_a_file,
  target_link_leads_nowhere,
};

struct PlayerLinkRow {
  const char* name;
  PlayerLink link;
};

inline const std::vector<PlayerLinkRow>& player_link_rows() {
  static const std::vector<PlayerLinkRow> rows{
      {"folder_links_outside", PlayerLink::folder_links_outside},
      {"target_links_outside", PlayerLink::target_links_outside},
      {"folder_links_inside", PlayerLink::folder_links_inside},
      {"folder_link_leads_nowhere", PlayerLink::folder_link_leads_nowhere},
      {"folder_link_leads_to_a_file", PlayerLink::folder_link_leads_to_a_file},
      {"target_link_leads_nowhere", PlayerLink::target_link_leads_nowhere},
  };
  return rows;
}

// Below `root`: "game" (the game folder) and "outside" with a file of the player's, and for the inside row
// "game/shared" that "game/mods" links to. Every writer targets "mods/x.jar".
class PlayerLinkScene {
 public:
  PlayerLinkScene(const std::filesystem::path& root, PlayerLink link)
      : link_(link), game_(root / "game"), outside_(root / "outside") {
    namespace fs = std::filesystem;
    fs::create_directories(game_);
    fs::create_directories(outside_);
    write(outside_ / "victim.jar", "the player's file");
    switch (link) {
      case PlayerLink::folder_links_outside:
        fs::create_directory_symlink(outside_, game_ / "mods");
        break;
      case PlayerLink::target_links_outside:
        fs::create_directories(game_ / "mods");
        fs::create_symlink(outside_ / "victim.jar", game_ / "mods" / "x.jar");
        break;
      case PlayerLink::folder_links_inside:
        fs::create_directories(game_ / "shared");
        write(game_ / "shared" / "kept.jar", "kept");
        fs::create_directory_symlink(game_ / "shared", game_ / "mods");
        break;
      case PlayerLink::folder_link_leads_nowhere:
        fs::create_directory_symlink(outside_ / "unplugged", game_ / "mods");
        break;
      case PlayerLink::folder_link_leads_to_a_file:
        fs::create_symlink(outside_ / "victim.jar", game_ / "mods");
        break;
      case PlayerLink::target_link_leads_nowhere:
        fs::create_directories(game_ / "mods");
        fs::create_symlink(outside_ / "unplugged.jar", game_ / "mods" / "x.jar");
        break;
    }
    before_ = listing();
  }

  const std::filesystem::path& game() const { return game_; }
  static std::string target() { return "mods/x.jar"; }

  // The writer's answer for this row: "<ok>", or the core's text naming the linked folder or file.
  std::string expected_answer() const {
    switch (link_) {
      case PlayerLink::folder_link_leads_nowhere:
      case PlayerLink::folder_link_leads_to_a_file:
        return std::string(files::kLinkLeadsNowhereText) + "mods";
      case PlayerLink::target_link_leads_nowhere:
        return std::string(files::kFileLinkLeadsNowhereText) + "mods/x.jar";
      default:
        return "<ok>";
    }
  }
  bool fails() const { return expected_answer() != "<ok>"; }

  // Every entry below "game" and "outside", links not followed: its path, and a file's bytes or a link's
  // target (the launcher's own folders of the game folder left out: they are not what a row is about).
  std::string listing() const {
    TreeListingOptions options;
    options.modes = false;
    options.skipped = {".packwiz", "quillon-updater"};
    options.prefix = "game/";
    std::string text = tree_listing(game_, options);
    options.prefix = "outside/";
    return text + tree_listing(outside_, options);  // every "game/" line sorts before every "outside/" one
  }

  // The listing after a writer placed `content` at the target (or, for a failing row, did nothing): the file
  // where the link leads holds it, every link is still a link, nothing else changed, no temporary is left.
  std::string expected_listing(const std::string& content) const {
    if (fails()) return before_;
    std::vector<std::string> lines = split(before_);
    const auto put = [&lines](const std::string& path, const std::string& bytes) {
      lines.erase(std::remove_if(lines.begin(), lines.end(),
                                 [&path](const std::string& line) { return line.starts_with(path + " "); }),
                  lines.end());
      lines.push_back(path + " file=" + bytes);
    };
    switch (link_) {
      case PlayerLink::folder_links_outside:
        put("outside/x.jar", content);
        break;
      case PlayerLink::target_links_outside:
        put("outside/victim.jar", content);
        break;
      case PlayerLink::folder_links_inside:
        put("game/shared/x.jar", content);
        break;
      default:
        break;
    }
    return join(lines);
  }
  bool holds(const std::string& content) const { return listing() == expected_listing(content); }

 private:
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  static std::string join(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  PlayerLink link_;
  std::filesystem::path game_;
  std::filesystem::path outside_;
  std::string before_;
};

}  // namespace quillon::testing
