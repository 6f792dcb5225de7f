#include "instances/verification.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "common/fd_io.h"
#include "files/verify_workers.h"
#include "instances/safe_path.h"

namespace quillon::instances {

std::set<std::string> ignore_folders(const ResourcePolicies& policies) {
  std::set<std::string> names;
  for (const auto& [name, mode] : policies)
    if (mode == ResourcePolicyMode::Ignore) names.insert(name);
  return names;
}

files::MatchResult check_manifest_file(files::VerificationIndex& index, const std::set<std::string>& ignore,
                                       const std::filesystem::path& instance_folder, const ManifestFile& entry) {
  auto normalized = normalize_manifest_path(entry.path);
  if (normalized.index() == 1) return {false, std::get<1>(std::move(normalized))};
  const std::string& relative = std::get<0>(normalized);
  if (is_in_folder_set(relative, ignore)) return {true, ""};
  CheckedPath target = resolve_inside_instance(instance_folder / kGameFolderName, relative);
  if (!target.ok()) return {false, std::move(target.error)};
  return files::verify_content_entry(index, *target.path, entry);
}

namespace {

// The folders below the game folder that one verification worker holds open during one pass, so that each
// metadata read walks a single name. Held per thread; a new pass on the thread closes the previous ones.
class OpenFolders {
 public:
  // The open folder `relative` below the game folder, or -1 when it cannot be opened (or too many are).
  int get(std::uint64_t pass, int game_fd, std::string_view relative) {
    if (pass != pass_) {
      open_.clear();
      pass_ = pass;
    }
    for (const auto& [name, fd] : open_) {
      if (name == relative) return fd.get();
    }
    if (open_.size() >= kMostFolders) return -1;
    const std::string name(relative);
    UniqueFd fd(::openat(game_fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int raw = fd.get();
    open_.emplace_back(name, std::move(fd));
    return raw;
  }

 private:
  static constexpr std::size_t kMostFolders = 64;
  std::uint64_t pass_ = 0;
  std::vector<std::pair<std::string, UniqueFd>> open_;
};

std::atomic<std::uint64_t> pass_count{0};

// check_manifest_file with the game folder open: the trust test reads each file's metadata below it, through
// the worker's open folder of the file where it can.
files::MatchResult check_in_game_folder(files::VerificationIndex& index, const std::set<std::string>& ignore,
                                        const std::string& game, int game_fd, std::uint64_t pass,
                                        const ManifestFile& entry) {
  auto normalized = normalize_manifest_path(entry.path);
  if (normalized.index() == 1) return {false, std::get<1>(std::move(normalized))};
  const std::string& relative = std::get<0>(normalized);
  if (!ignore.empty() && is_in_folder_set(relative, ignore)) return {true, ""};
  const std::optional<std::string> target = join_inside_instance(game, relative);
  if (!target) return {false, "path fuera de la instancia: " + relative};
  files::FileAt at;
  at.path = *target;
  if (game_fd >= 0) {
    at.folder_fd = game_fd;
    at.below = std::string_view(*target).substr(game.size() + (game.ends_with('/') ? 0 : 1));
    thread_local OpenFolders folders;
    if (const std::size_t slash = at.below.rfind('/'); slash != std::string_view::npos) {
      if (const int folder = folders.get(pass, game_fd, at.below.substr(0, slash)); folder >= 0) {
        at.folder_fd = folder;
        at.below.remove_prefix(slash + 1);
      }
    }
  } else {
    at.below = *target;
  }
  return files::verify_content_entry(index, at, files::content_requirement(entry));
}

// The index keys, sorted, of the files a pass looks at: the pass itself settles their entries, keeping those
// of the files it trusts or verifies and dropping the others.
std::vector<std::string> pass_keys(const InstanceManifest& manifest, const std::set<std::string>& ignore,
                                   const std::string& game) {
  std::vector<std::string> keys;
  keys.reserve(manifest.files.size());
  for (const ManifestFile& entry : manifest.files) {
    auto normalized = normalize_manifest_path(entry.path);
    if (normalized.index() == 1) continue;
    const std::string& relative = std::get<0>(normalized);
    if (!ignore.empty() && is_in_folder_set(relative, ignore)) continue;
    if (const std::optional<std::string> target = join_inside_instance(game, relative)) {
      keys.push_back(files::index_key(*target));
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

files::MatchResult update_verification_index(const InstanceManifest& manifest,
                                             const std::filesystem::path& instance_folder) {
  const std::filesystem::path index_path = instance_folder / kVerificationIndexFileName;
  const auto index = files::load_verification_index(index_path);
  const std::set<std::string> ignore = ignore_folders(manifest.resource_policies);
  const std::string game = (instance_folder / kGameFolderName).native();
  // Without the folder every path is read whole (and is missing anyway).
  const UniqueFd game_fd(::open(game.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::uint64_t pass = ++pass_count;
  const auto results = files::verify_files_parallel(manifest.files, [&](const ManifestFile& entry) {
    return check_in_game_folder(*index, ignore, game, game_fd.get(), pass, entry);
  });
  // A pass that saves anyway also forgets the entries of files that are gone (renamed or removed from the
  // manifest); one that changed nothing leaves the file as it is.
  if (index->changed()) {
    const std::vector<std::string> settled = pass_keys(manifest, ignore, game);
    if (auto failure = files::forget_gone_entries(*index, settled)) return {false, std::move(*failure)};
  }
  if (auto failure = files::save_if_changed(*index, index_path)) return {false, std::move(*failure)};
  bool all = true;
  for (const files::MatchResult& result : results) {
    if (!result.ok()) return result;
    all = all && result.matches;
  }
  return {all, ""};
}

}  // namespace quillon::instances
