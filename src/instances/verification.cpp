#include "instances/verification.h"

#include <utility>
#include <variant>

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

Outcome<SyncEntryCheck> check_sync_entry(files::VerificationIndex& index, const std::filesystem::path& game_folder,
                                         std::string_view relative_path, const ManifestFile& entry) {
  CheckedPath target = resolve_inside_instance(game_folder, relative_path);
  if (!target.ok()) return Failed{std::move(target.error)};
  files::MatchResult verified = files::verify_content_entry(index, *target.path, entry);
  if (!verified.ok()) return Failed{std::move(verified.error)};
  return SyncEntryCheck{std::move(*target.path), verified.matches};
}

files::MatchResult update_verification_index(const InstanceManifest& manifest,
                                             const std::filesystem::path& instance_folder) {
  const std::filesystem::path index_path = instance_folder / kVerificationIndexFileName;
  const auto index = files::load_verification_index(index_path);
  const std::set<std::string> ignore = ignore_folders(manifest.resource_policies);
  const auto results = files::verify_files_parallel(manifest.files, [&](const ManifestFile& entry) {
    return check_manifest_file(*index, ignore, instance_folder, entry);
  });
  if (auto failure = files::save_if_changed(*index, index_path)) return {false, std::move(*failure)};
  bool all = true;
  for (const files::MatchResult& result : results) {
    if (!result.ok()) return result;
    all = all && result.matches;
  }
  return {all, ""};
}

}  // namespace quillon::instances
