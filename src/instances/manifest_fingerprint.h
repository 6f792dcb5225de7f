#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "instances/manifest.h"

// The fingerprint of a manifest, which an installation keeps in its install state to tell whether it was
// made from the current manifest, and the small manifest helpers beside it.
//
// The fingerprint is the SHA-256 of a canonical JSON text of the manifest: compact, keys in ascending byte
// order at every level, entry lists sorted, so that the order in which a manifest lists its folders, files,
// packages, libraries, assets and policies does not count, while the order of the launch arguments does.
// Download URLs, the managed files' source fields and the server address are left out.
namespace quillon::instances {

inline constexpr std::string_view kPackwizBaseUrlFileName = "packwiz.base-url";

// Trimmed and lower-cased: "neoforge", "forge" and "quilt" stay, every other text is "fabric".
std::string normalize_loader_name(std::string_view loader);

// The manifest's loader_version trimmed of white space, or its fabric_loader_version as stored when that
// leaves nothing.
std::string effective_loader_version(const InstanceManifest& manifest);

// A file or package checksum as the fingerprint takes it: when the trimmed text, without a leading "sha256:"
// in any letter case, is 64 hexadecimal digits, those digits (letter case kept); otherwise the text as stored.
std::string manifest_checksum_form(std::string_view checksum);

// The canonical text the fingerprint hashes, or the first folder path, then file path, that
// normalize_manifest_path refuses ("path de manifest invalido: {path}").
Outcome<std::string> canonical_manifest_text(const InstanceManifest& manifest);

// SHA-256 of canonical_manifest_text as 64 lower-case hexadecimal digits, or its refusal.
Outcome<std::string> compute_manifest_sha256(const InstanceManifest& manifest);

// Stores the trimmed `url` as the whole content of `folder`/"packwiz.base-url" (no line end), replacing the
// file atomically; a missing, empty or blank `url` removes that file when it is there. The folder is not
// created. Failures: "no se pudo guardar base Packwiz: {error}" / "no se pudo limpiar base Packwiz: {error}"
// with the system's error text.
std::optional<std::string> save_packwiz_base_url(const std::filesystem::path& folder,
                                                 const std::optional<std::string>& url);

}  // namespace quillon::instances
