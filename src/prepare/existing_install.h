#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/outcome.h"
#include "instances/manifest.h"

// Whether an installation on disk is already complete for an instance manifest, so that a preparation can
// mark it ready without downloading anything, and the one way the preparation writes its metadata
// documents. The check reads what the last preparation wrote ("install_state.json", the cached version
// documents), tests that the paths recorded there exist and refreshes the verification index of the
// managed files; it downloads nothing and changes no game file.
namespace quillon::prepare {

// Labels of the documents written with write_prepared_file, shown in its error texts.
inline constexpr std::string_view kLabelVersionManifest = "manifest de versiones";
inline constexpr std::string_view kLabelVersionDocument = "version de Minecraft";
inline constexpr std::string_view kLabelLoaderProfile = "perfil de loader";
inline constexpr std::string_view kLabelInstallerVersion = "version installer Minecraft";
inline constexpr std::string_view kLabelLauncherProfiles = "launcher_profiles";

// Followed by the label, the path and the system's text.
inline constexpr std::string_view kPreparedFolderText = "no se pudo crear carpeta para {} {}: {}";
inline constexpr std::string_view kPreparedWriteText = "no se pudo escribir {} {}: {}";

// Writes `bytes` as the whole content of `path`: the parent folders are created, a file its owner cannot
// write is made writable, and the bytes replace the file atomically (a temporary file beside it, renamed
// over it), so a failure or a crash leaves the previous content, never half a document. Nothing, or
// "no se pudo crear carpeta para {label} {path}: {error}" / "no se pudo escribir {label} {path}: {error}".
std::optional<std::string> write_prepared_file(const std::filesystem::path& path, std::string_view bytes,
                                               std::string_view label);

// The folder names whose policy in the manifest is `mode`.
std::set<std::string> folders_with_policy(const instances::InstanceManifest& manifest,
                                          instances::ResourcePolicyMode mode);

// Whether `relative` stays inside the folder it is taken below, on its text alone, refused exactly as
// instances::resolve_inside_instance refuses it (empty, a NUL, rooted, a drive or stream prefix, a ".."
// part). When it does, `out` is its parts joined with '/' ("." and empty parts left out).
bool inside_relative_text(std::string_view relative, std::string& out);

// Whether something (a file or a folder, links followed) exists at the path the text names; any failure to
// find out counts as no.
bool path_text_exists(std::string_view path);

// True when `libraries` is a non-empty array whose every element has a text "path" that exists.
bool library_paths_exist(const nlohmann::json& libraries);

// Whether every package of the manifest outside the ignored folders has a record in "packages" of the
// install state's `downloads` with its id (exact) and checksum (ASCII case ignored), whose "files" is a
// non-empty list of paths that stay inside `game_folder` and exist.
bool installed_packages_match(const std::vector<instances::ManifestPackage>& packages,
                              const std::set<std::string>& ignored_folders, const nlohmann::json& downloads,
                              const std::filesystem::path& game_folder);

// Whether the installation in `instance_folder` is complete for `manifest`. In order, the first condition
// that fails answers false:
//   1. "install_state.json" can be read and
//   2. parses as JSON (a damaged file answers false, so the next preparation writes it again);
//   3. the manifest's fingerprint (its failure text is the answer)
//   4. equals "manifest_sha256";
//   5. the metadata folder holds the version manifest, the version document and the loader profile;
//   6. "downloads" is present, 7. its client jar path exists, 8. its libraries are a non-empty list whose
//      paths exist, 9. for NeoForge the patched client library is listed and present,
//  10. "assets"."complete" is the boolean true;
//  11-12. the verification index of the managed files is refreshed (rewritten; its failure text is the
//      answer) and every managed file matches;
//  13. installed_packages_match.
Outcome<bool> check_existing_install(const std::filesystem::path& instance_folder,
                                     const instances::InstanceManifest& manifest);

}  // namespace quillon::prepare
