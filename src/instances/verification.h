#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "files/checksum.h"
#include "files/verification_index.h"
#include "instances/manifest.h"

// Whether an installed instance still holds every file its manifest manages: the manifest's files verified
// on the verification workers against the instance's verification index, which is saved after the pass, and
// the job that checks one manifest file. Manifest paths are checked before any file is touched; files in
// folders whose policy is "ignore" are not looked at.
namespace quillon::instances {

// In the instance folder, beside "install_state.json".
inline constexpr std::string_view kVerificationIndexFileName = "verification-index.json";
// The instance's game folder, below the instance folder; manifest paths are relative to it.
inline constexpr std::string_view kGameFolderName = "game";

// The names of the policies whose mode is "ignore".
std::set<std::string> ignore_folders(const ResourcePolicies& policies);

// One manifest file: true without looking at it when its first folder is ignored; otherwise the path's
// refusal text (normalize_manifest_path, then resolve_inside_instance below the game folder), or
// verify_content_entry of the file.
files::MatchResult check_manifest_file(files::VerificationIndex& index, const std::set<std::string>& ignore,
                                       const std::filesystem::path& instance_folder, const ManifestFile& entry);

// Loads the instance's verification index, checks every manifest file on the verification workers, saves the
// index when an entry changed (an unchanged pass writes nothing), and answers: the save's failure text first, then the first item's error text in manifest order,
// else true when every file is verified and false otherwise. A pass that fails or is discarded
// (VerificationPassFailed, OperationDiscarded) saves nothing and lets the exception through.
files::MatchResult update_verification_index(const InstanceManifest& manifest,
                                             const std::filesystem::path& instance_folder);

}  // namespace quillon::instances
