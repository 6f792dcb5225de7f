#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"
#include "instances/manifest.h"
#include "instances/manifest_fingerprint.h"
#include "net/download_streams.h"
#include "net/http_client.h"
#include "prepare/install_state_file.h"

// The steps that bring one game version and its mod loader onto disk: the version manifest and the version
// document (kept in the instance's metadata folder), the loader profile, the client jar, the asset index and
// objects and the libraries (in the shared game folder, common to every installation). Each step returns its
// outputs or the error text that ends the preparation; what was written before a failure stays and is only
// verified by the next run.
//
// Everything taken from a downloaded document that becomes a path (an asset hash, the asset index id, the
// game version, an artifact or Maven path) is checked before anything is joined or written: it must stay
// inside its base folder.
namespace quillon::prepare {

inline constexpr std::string_view kVersionNotFoundText = "Minecraft version {} no encontrada";
inline constexpr std::string_view kNoClientDownloadText = "version json sin downloads.client";
inline constexpr std::string_view kNoAssetIndexText = "version json sin assetIndex";
inline constexpr std::string_view kAssetIndexUnreadableText = "no se pudo leer asset index {}: {}";
inline constexpr std::string_view kNoAssetObjectsText = "asset index sin objects";
inline constexpr std::string_view kInvalidAssetHashText = "asset hash invalido: {}";
inline constexpr std::string_view kNoVersionLibrariesText = "version json sin libraries";
inline constexpr std::string_view kNoProfileLibrariesText = "perfil de loader sin libraries";
inline constexpr std::string_view kAssetsProgressText = "Descargando assets {}/{}";

// File names in the instance's metadata folder.
inline constexpr std::string_view kVersionManifestFileName = "version_manifest_v2.json";
inline constexpr std::string_view kMetadataFolderName = "metadata";

// Progress of the asset step: 40 + floor(done x 48 / total), at most 88, reported after every 50th object
// and after the last one, and recorded through an InstallProgressRecorder (the last one always written).
inline constexpr unsigned kAssetsProgressFirst = 40;
inline constexpr unsigned kAssetsProgressSpan = 48;
inline constexpr unsigned kAssetsProgressLast = 88;
inline constexpr std::size_t kAssetsProgressEvery = 50;

// A document as written to the metadata folder, with the SHA-256 of its bytes (64 lower-case hex digits).
struct PreparedDocument {
  std::string text;
  std::string sha256;
};

// The version document's URL: the first entry of "versions" whose "id" is the text `minecraft_version`
// and whose "url" is a text. "Minecraft version {version} no encontrada" when there is none, the JSON
// reader's text when the manifest does not parse.
Outcome<std::string> version_json_path(std::string_view version_manifest_text, std::string_view minecraft_version);

// The manifest's loader_version trimmed, or its fabric_loader_version as stored when that leaves nothing.
using instances::effective_loader_version;

// The Java major a version document asks for; 17 when it names none or does not parse.
std::uint32_t java_major_version(std::string_view version_document_text);

// The shared game folder below the client cache folder: cache / "minecraft".
std::filesystem::path shared_game_folder(const std::filesystem::path& cache_dir);

// The game's version manifest, downloaded and written to `metadata_folder`/"version_manifest_v2.json".
Outcome<PreparedDocument> fetch_version_manifest(const net::HttpClient& client,
                                                 const std::filesystem::path& metadata_folder);

// The version document at `url`, written to `metadata_folder`/"minecraft-{minecraft_version}.json".
Outcome<PreparedDocument> fetch_version_document(const net::HttpClient& client, std::string_view url,
                                                 const std::filesystem::path& metadata_folder,
                                                 std::string_view minecraft_version);

// The loader profile text: from the Fabric or Quilt metadata service (`loader` normalised; any other name
// is Fabric), or from the Forge / NeoForge installer run with `java_path`. The versions go into the
// request paths as given.
Outcome<std::string> fetch_loader_profile(const net::HttpClient& client, std::string_view loader,
                                          std::string_view minecraft_version, std::string_view loader_version,
                                          std::string_view version_document_text,
                                          const std::filesystem::path& cache_dir, std::string_view java_path);

// Writes the profile to `metadata_folder`/loader_profile_file_name(...) and gives it with its SHA-256.
Outcome<PreparedDocument> save_loader_profile(const std::filesystem::path& metadata_folder, std::string_view loader,
                                              std::string_view minecraft_version, std::string_view loader_version,
                                              std::string profile_text);

// The client jar of "downloads"."client" into game_folder / "versions" / mc / "{mc}.jar".
Outcome<net::DownloadedFileEntry> download_client_jar(const net::HttpClient& client,
                                                      std::string_view version_document_text,
                                                      const std::filesystem::path& game_folder,
                                                      std::string_view minecraft_version);

// The asset index of "assetIndex" into game_folder / "assets" / "indexes" / "{id}.json".
Outcome<net::DownloadedFileEntry> download_asset_index(const net::HttpClient& client,
                                                       std::string_view version_document_text,
                                                       const std::filesystem::path& game_folder);

// Every object of the asset index into game_folder / "assets" / "objects" / prefix / hash, at most 32 in
// flight, recording the progress of `installation_id` in the local database. The first object that fails
// ends the step with its text and stops the others.
Outcome<AssetsSummary> download_asset_objects(const net::HttpClient& client,
                                              const net::DownloadedFileEntry& asset_index,
                                              const std::filesystem::path& game_folder,
                                              std::string_view installation_id);

// The version document's libraries that the rules allow and that have an artifact, into game_folder /
// "libraries" / path, at most 12 in flight. Every download runs to its end; then the first failure in
// finishing order is the answer, else the records in finishing order.
Outcome<std::vector<net::DownloadedFileEntry>> download_libraries(const net::HttpClient& client,
                                                                  std::string_view version_document_text,
                                                                  const std::filesystem::path& game_folder);

// The loader profile's libraries, as download_libraries. A library without an artifact comes from its
// "url" (else the Fabric Maven repository) at its Maven path. A library whose SHA-1 the profile gives is
// verified with it, also when its file is already there.
Outcome<std::vector<net::DownloadedFileEntry>> download_loader_libraries(const net::HttpClient& client,
                                                                         std::string_view profile_text,
                                                                         const std::filesystem::path& game_folder);

}  // namespace quillon::prepare
