#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Planted symbolic links for the tests of the writers that place files in a game folder: a folder on the way
// that links outside the instance, the target itself a link to a file outside, and a folder that links to
// another folder inside the game folder. Each writer's table runs over these rows and checks the same two
// things: what it answered, and that nothing was written anywhere but below the game folder itself.
namespace quillon::testing {

enum class LinkHazard { folder_links_outside, target_links_outside, folder_links_inside };

struct LinkHazardRow {
  const char* name;
  LinkHazard hazard;
};

inline const std::vector<LinkHazardRow>& link_hazard_rows() {
  static const std::vector<LinkHazardRow> rows{
      {"folder_links_outside", LinkHazard::folder_links_outside},
      {"target_links_outside", LinkHazard::target_links_outside},
      {"folder_links_inside", LinkHazard::folder_links_inside},
  };
  return rows;
}

// Below `root`: "game" (the game folder), "outside" with a victim file, and for the inside row
// "game/shared" that "game/mods" links to. Every writer targets "mods/x.jar".
class LinkHazardScene {
 public:
  LinkHazardScene(const std::filesystem::path& root, LinkHazard hazard)
      : hazard_(hazard), game_(root / "game"), outside_(root / "outside") {
    namespace fs = std::filesystem;
    fs::create_directories(game_);
    fs::create_directories(outside_);
    write(outside_ / "victim.jar", "the player's file");
    switch (hazard) {
      case LinkHazard::folder_links_outside:
        fs::create_directory_symlink(outside_, game_ / "mods");
        break;
      case LinkHazard::target_links_outside:
        fs::create_directories(game_ / "mods");
        fs::create_symlink(outside_ / "victim.jar", game_ / "mods" / "x.jar");
        break;
      case LinkHazard::folder_links_inside:
        fs::create_directories(game_ / "shared");
        write(game_ / "shared" / "kept.jar", "kept");
        fs::create_directory_symlink(game_ / "shared", game_ / "mods");
        break;
    }
    before_ = listing();
  }

  const std::filesystem::path& game() const { return game_; }
  static std::string target() { return "mods/x.jar"; }

  // A folder on the way is a link: the writer must refuse, naming the path.
  bool refusal_expected() const { return hazard_ != LinkHazard::target_links_outside; }

  // Every name and content outside the game folder, and in the inside row below the linked-to folder.
  std::string listing() const {
    return list(outside_) + (hazard_ == LinkHazard::folder_links_inside ? list(game_ / "shared") : std::string());
  }
  bool untouched() const { return listing() == before_; }

  // After a successful write: the target is a regular file of its own with `content`.
  bool placed(const std::string& content) const {
    namespace fs = std::filesystem;
    const fs::path target = game_ / "mods" / "x.jar";
    if (!fs::is_regular_file(fs::symlink_status(target))) return false;
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {}) == content;
  }

 private:
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static std::string list(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      std::string line = entry.path().lexically_relative(folder).generic_string();
      if (entry.is_regular_file()) {
        std::ifstream in(entry.path(), std::ios::binary);
        line += "=" + std::string(std::istreambuf_iterator<char>(in), {});
      }
      lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  LinkHazard hazard_;
  std::filesystem::path game_;
  std::filesystem::path outside_;
  std::string before_;
};

}  // namespace quillon::testing
