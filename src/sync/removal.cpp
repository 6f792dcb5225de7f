#include "sync/removal.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "common/launcher_log.h"
#include "common/log_text.h"
#include "common/os_error.h"
#include "files/beneath.h"
#include "instances/safe_path.h"

namespace quillon::sync {

namespace fs = std::filesystem;

std::string managed_key(std::string_view normalised) {
  std::string key;
  std::size_t start = 0;
  while (start <= normalised.size()) {
    std::size_t end = normalised.find('/', start);
    if (end == std::string_view::npos) end = normalised.size();
    const std::string_view segment = normalised.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      if (!key.empty()) key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key;
}

Outcome<ManagedLists> read_managed_lists(const fs::path& installation_dir) {
  ManagedLists lists;
  std::ifstream in(installation_dir / "install_state.json", std::ios::binary);
  if (!in) return lists;
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return lists;

  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Failed{e.what()};
  }
  const auto at = [&doc](const char* pointer) -> const nlohmann::json* {
    const nlohmann::json::json_pointer ptr(pointer);
    return doc.contains(ptr) ? &doc.at(ptr) : nullptr;
  };
  if (const auto* files = at("/downloads/managed_files"); files && files->is_array()) {
    for (const auto& item : *files) {
      if (!item.is_object()) continue;
      const auto path = item.find("path");
      if (path != item.end() && path->is_string()) lists.managed_paths.insert(path->get<std::string>());
    }
  }
  if (const auto* packages = at("/downloads/packages"); packages && packages->is_array()) {
    for (const auto& item : *packages) {
      if (!item.is_object()) continue;
      const auto files = item.find("files");
      if (files == item.end() || !files->is_array()) continue;
      for (const auto& file : *files) {
        if (file.is_string()) lists.package_files.insert(file.get<std::string>());
      }
    }
  }
  return lists;
}

namespace {

// Whether `path` equals `base` or lies below it, component by component (both already canonical).
bool lies_within(const fs::path& path, const fs::path& base) {
  auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return b == base.end();
}

// The game folder with every link resolved, computed once per operation.
class GameFolder {
 public:
  explicit GameFolder(const fs::path& game) : game_(game) {
    std::error_code error;
    canonical_ = fs::canonical(game, error);
    if (error) canonical_.clear();
  }

  const fs::path& path() const { return game_; }

  // Whether the folder holding `target` is the game folder or one inside it once links are resolved.
  bool holds(const fs::path& target) const {
    if (canonical_.empty()) return false;
    std::error_code error;
    const fs::path parent = fs::weakly_canonical(target.parent_path(), error);
    return !error && lies_within(parent, canonical_);
  }

 private:
  fs::path game_;
  fs::path canonical_;
};

void warn_player_data(std::string_view what) {
  (void)write_log_line(kLogWarn, kLogTargetInstaller, "player_data_skipped", sanitize_log_text(what));
}

void warn_launcher_file(std::string_view what) {
  (void)write_log_line(kLogWarn, kLogTargetInstaller, "launcher_file_skipped", sanitize_log_text(what));
}

// Deletes the regular file at `relative` through descriptors from the game folder; the message's text on
// failure. A link on the way, or anything gone or changed since it was looked at, is left alone.
std::optional<std::string> delete_file(const fs::path& game_dir, const std::string& relative, const fs::path& file,
                                       std::string_view message) {
  const files::Removal removal = files::remove_beneath(game_dir, relative, files::Links::follow);
  if (removal.status != files::RemovalStatus::failed) return std::nullopt;
  return fmt::format(fmt::runtime(message), file.string(), os_error_text(removal.error));
}

std::optional<std::string> remove_candidates(const fs::path& game_dir, const std::set<std::string>& candidates,
                                             const std::set<std::string>& current_paths,
                                             const std::set<std::string>& ignore_folders, std::string_view message) {
  const GameFolder game(game_dir);
  for (const std::string& candidate : candidates) {
    if (current_paths.contains(candidate)) continue;
    if (instances::is_in_folder_set(candidate, ignore_folders)) continue;
    const instances::CheckedPath resolved = instances::resolve_inside_instance(game_dir, candidate);
    if (!resolved.ok()) return resolved.error;
    if (instances::is_player_data_path(candidate)) {
      warn_player_data("stale file " + candidate);
      continue;
    }
    if (instances::is_launcher_own_path(candidate)) {
      warn_launcher_file("stale file " + candidate);
      continue;
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(*resolved.path, error);
    if (error || !fs::is_regular_file(status)) continue;  // gone, a folder, or a link: left alone
    if (!game.holds(*resolved.path)) continue;            // reached through a link to elsewhere
    if (auto failed = delete_file(game_dir, candidate, *resolved.path, message)) return failed;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> remove_old_package_files(const fs::path& game_dir,
                                                    const std::set<std::string>& previous_package_files,
                                                    const std::set<std::string>& current_paths,
                                                    const std::set<std::string>& ignore_folders) {
  return remove_candidates(game_dir, previous_package_files, current_paths, ignore_folders,
                           kRemoveOldPackageFileText);
}

std::optional<std::string> remove_old_managed_files(const fs::path& game_dir, const ManagedLists& previous,
                                                    const std::set<std::string>& current_paths,
                                                    const std::set<std::string>& ignore_folders) {
  return remove_candidates(game_dir, previous.managed_paths, current_paths, ignore_folders,
                           kRemoveOldManagedFileText);
}

std::optional<std::string> enforce_strict_policy(const fs::path& game_dir, const std::set<std::string>& strict_folders,
                                                 const std::set<std::string>& current_paths,
                                                 const std::set<std::string>& ignore_folders) {
  const GameFolder game(game_dir);
  for (const std::string& name : strict_folders) {
    const instances::CheckedPath resolved = instances::resolve_inside_instance(game_dir, name);
    if (!resolved.ok()) return resolved.error;
    if (instances::is_in_folder_set(name, ignore_folders)) continue;
    if (instances::is_player_data_path(name)) {
      warn_player_data("strict policy on " + name);
      continue;
    }
    if (instances::is_launcher_own_path(name)) {
      warn_launcher_file("strict policy on " + name);
      continue;
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(*resolved.path, error);
    if (error || !fs::is_directory(status)) continue;  // missing, a file, or a link
    if (!game.holds(*resolved.path)) continue;         // an enclosing folder links elsewhere

    std::vector<fs::path> stack{*resolved.path};
    while (!stack.empty()) {
      const fs::path folder = std::move(stack.back());
      stack.pop_back();
      fs::directory_iterator it(folder, error);
      if (error) return os_error_text(error);
      for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return os_error_text(error);
        const fs::file_status entry = it->symlink_status(error);
        if (error) return os_error_text(error);
        if (fs::is_directory(entry)) {
          stack.push_back(it->path());
        } else if (fs::is_regular_file(entry)) {
          const std::string relative = it->path().lexically_relative(game_dir).generic_string();
          if (current_paths.contains(relative)) continue;
          if (auto failed = delete_file(game_dir, relative, it->path(), kRemoveStrictFileText)) return failed;
        }
      }
      if (error) return os_error_text(error);
    }
  }
  return std::nullopt;
}

}  // namespace quillon::sync
