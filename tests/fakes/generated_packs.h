#pragma once

// Generated modpacks for end-to-end runs and benchmarks: files of known content, published as a versioned
// modpack on a FakeModpackBackend (version record, manifest, files under "/files/") and as a packwiz pack
// under any path of a FakeHttpServer. Both forms of one pack list the same files.
//
//   FakeModpackBackend backend;
//   const auto files = generated_files(4, 1024, "1.0.0");
//   publish_versioned_pack(backend, {.installation_id = "quillon-cobble", .version = "1.0.0"}, files);
//   publish_packwiz_pack(backend.server(), "/modpacks/cobble", "Cobble", "1.0.0", files);

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/http_fake.h"
#include "fakes/modpack_backend.h"

namespace quillon::testing {

struct GeneratedFile {
  std::string path;  // relative to the game folder, "/" separators
  std::string bytes;
};

// `count` files "mods/generated-NNN.jar" of `size` bytes each; the content depends on the path and the seed,
// so two seeds give different bytes for every file.
std::vector<GeneratedFile> generated_files(std::size_t count, std::size_t size, std::string_view seed);
// The same with sizes spread from `min_size` to `max_size`, most files near the small end.
std::vector<GeneratedFile> generated_files(std::size_t count, std::size_t min_size, std::size_t max_size,
                                           std::string_view seed);

// A file as a manifest lists it, for packs whose bytes live on disk.
struct PublishedFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha512;
};

// Writes `count` files "mods/generated-NNN.jar" into `folder` as "{folder}/files/{sha512}", sizes spread from
// `min_size` to `max_size` with most files near the small end (like a pack's mods), content depending on the
// path and the seed; one file in memory at a time. Gives them as the manifest lists them.
std::vector<PublishedFile> write_generated_files(const std::string& folder, std::size_t count, std::size_t min_size,
                                                 std::size_t max_size, std::string_view seed);

struct VersionedPack {
  std::string installation_id;
  std::string version;
  std::uint32_t version_number = 1;
  std::string minecraft_version = "1.21.1";
  std::string loader = "fabric";
  std::string loader_version = "0.16.14";
  bool unknown_sizes = false;  // every file's "size" is 0, as from a back-end that does not know them
};

// The manifest text of the version: every file from "{files_base}/files/{sha512 of its bytes}".
std::string versioned_manifest_json(const VersionedPack& pack, const std::vector<GeneratedFile>& files,
                                    const std::string& files_base);
// The published version record naming that manifest text by its SHA-512 and size.
std::string versioned_version_json(const VersionedPack& pack, const std::vector<GeneratedFile>& files,
                                   const std::string& manifest_text);
// The same two texts for files given by path, size and SHA-512.
std::string versioned_manifest_json(const VersionedPack& pack, const std::vector<PublishedFile>& files,
                                    const std::string& files_base);
std::string versioned_version_json(const VersionedPack& pack, const std::vector<PublishedFile>& files,
                                   const std::string& manifest_text);

// Serves the version record at "/v1/instances/{id}/version", the manifest at "/v1/instances/{id}/manifest"
// and each file under "/files/"; a later call for the same installation replaces the published version.
void publish_versioned_pack(FakeModpackBackend& backend, const VersionedPack& pack,
                            const std::vector<GeneratedFile>& files);

// Serves pack.toml, index.toml and the files under `prefix` (such as "/modpacks/cobble"), replacing what the
// prefix served before; pack.toml is at "{prefix}/pack.toml".
void publish_packwiz_pack(FakeHttpServer& server, const std::string& prefix, const std::string& name,
                          const std::string& version, const std::vector<GeneratedFile>& files);

}  // namespace quillon::testing
