/*
 * Builds deterministic pseudo-random pack files and publishes them in two forms. Each file's bytes
 * come from a seed hashed with the file's name, so the same seed and name always give the same
 * content. The sized overloads and write_generated_files use that hash twice: to pick the size and
 * to start the byte stream. The versioned side serves a manifest listing each file by SHA-512
 * under "/files/", plus a version record that names that exact manifest text. The packwiz side
 * serves the same files with SHA-256 entries in index.toml.
 */
#include "fakes/generated_packs.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fakes/packwiz_host.h"

namespace quillon::testing {

namespace {

// FNV-1a, the seed of each file's byte stream.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Runs a 64-bit shift-and-xor step per byte and keeps the low eight bits. A zero state would stay
// zero forever, so callers OR the seed with 1.
std::string stream_bytes(std::uint64_t state, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& b : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<char>(state & 0xff);
  }
  return bytes;
}

// A size from `min_size` to `max_size` for a file's stream state: the fifth power of a uniform draw, so most
// files are small and a few large, like a pack's mods.
std::size_t spread_size(std::uint64_t state, std::size_t min_size, std::size_t max_size) {
  // Keeps the top 53 bits and scales them into [0, 1), the range a double holds exactly.
  const double unit = static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
  // When max_size is not above min_size the span is 0, so every file gets exactly min_size.
  const std::size_t span = max_size > min_size ? max_size - min_size : 0;
  // Example: unit 0.5 gives 0.5^5 = 0.03125. With min 1024 and max 1048576 that is 1024 + 1047552
  // × 0.03125 = 33760 bytes.
  return min_size + static_cast<std::size_t>(static_cast<double>(span) * std::pow(unit, 5.0));
}

}  // namespace

std::vector<GeneratedFile> generated_files(std::size_t count, std::size_t min_size, std::size_t max_size,
                                           std::string_view seed) {
  std::vector<GeneratedFile> files;
  files.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char name[64];
    // Numbering starts at 001. Past 999 the name simply grows to four digits.
    std::snprintf(name, sizeof name, "mods/generated-%03zu.jar", i + 1);
    // The seed and the path are hashed together, so changing either one changes every byte. The
    // same state also drives spread_size, so size and content stay tied to each other.
    const std::uint64_t state = fnv1a(std::string(seed) + "/" + name) | 1;
    files.push_back({name, stream_bytes(state, spread_size(state, min_size, max_size))});
  }
  return files;
}

std::vector<GeneratedFile> generated_files(std::size_t count, std::size_t size, std::string_view seed) {
  std::vector<GeneratedFile> files;
  files.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "mods/generated-%03zu.jar", i + 1);
    files.push_back({name, stream_bytes(fnv1a(std::string(seed) + "/" + name) | 1, size)});
  }
  return files;
}

// Turns in-memory files into manifest entries, so both manifest builders share the PublishedFile
// path.
static std::vector<PublishedFile> published(const std::vector<GeneratedFile>& files) {
  std::vector<PublishedFile> out;
  out.reserve(files.size());
  for (const GeneratedFile& file : files) out.push_back({file.path, file.bytes.size(), sha512_of(file.bytes)});
  return out;
}

std::vector<PublishedFile> write_generated_files(const std::string& folder, std::size_t count, std::size_t min_size,
                                                 std::size_t max_size, std::string_view seed) {
  // Creates "{folder}/files" first so the ofstream below can open its target.
  std::filesystem::create_directories(std::filesystem::path(folder) / "files");
  std::vector<PublishedFile> files;
  files.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "mods/generated-%03zu.jar", i + 1);
    // The same derivation as generated_files with min and max sizes, so the same arguments give
    // identical names and bytes.
    const std::uint64_t state = fnv1a(std::string(seed) + "/" + name) | 1;
    const std::string bytes = stream_bytes(state, spread_size(state, min_size, max_size));
    PublishedFile file{name, bytes.size(), sha512_of(bytes)};
    // Files are stored under their SHA-512, so two generated files with equal content share one
    // stored file.
    std::ofstream(std::filesystem::path(folder) / "files" / file.sha512, std::ios::binary) << bytes;
    files.push_back(std::move(file));
  }
  return files;
}

std::string versioned_manifest_json(const VersionedPack& pack, const std::vector<GeneratedFile>& files,
                                    const std::string& files_base) {
  return versioned_manifest_json(pack, published(files), files_base);
}

std::string versioned_version_json(const VersionedPack& pack, const std::vector<GeneratedFile>& files,
                                   const std::string& manifest_text) {
  return versioned_version_json(pack, published(files), manifest_text);
}

std::string versioned_manifest_json(const VersionedPack& pack, const std::vector<PublishedFile>& files,
                                    const std::string& files_base) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PublishedFile& file : files) {
    // With unknown_sizes every entry reports 0. The URL matches the "{base}/files/{sha512}" layout
    // that write_generated_files and the backend use.
    list.push_back({{"path", file.path},
                    {"size", pack.unknown_sizes ? 0 : file.size},
                    {"sha512", file.sha512},
                    {"forced", true},
                    {"source", {{"type", "url"}, {"url", files_base + "/files/" + file.sha512}}}});
  }
  // ordered_json keeps keys in insertion order, so the dumped text is the same on every call. The
  // version record's manifest_sha512 relies on that exact text.
  const nlohmann::ordered_json manifest = {{"format", "quillon-modpack"},
                                           {"format_version", 1},
                                           {"instance_uuid", pack.installation_id},
                                           {"version", pack.version},
                                           {"version_number", pack.version_number},
                                           {"minecraft_version", pack.minecraft_version},
                                           {"loader", pack.loader},
                                           {"loader_version", pack.loader_version},
                                           {"bundles", nlohmann::ordered_json::array()},
                                           {"files", list}};
  return manifest.dump();
}

std::string versioned_version_json(const VersionedPack& pack, const std::vector<PublishedFile>& files,
                                   const std::string& manifest_text) {
  std::uint64_t total = 0;
  // Sums the real sizes even when the manifest reports them as 0.
  for (const PublishedFile& file : files) total += file.size;
  const nlohmann::ordered_json version = {{"public_files_base_url", nullptr},
                                          {"instance_uuid", pack.installation_id},
                                          {"version", pack.version},
                                          {"version_number", pack.version_number},
                                          {"manifest_sha512", sha512_of(manifest_text)},
                                          {"manifest_size", manifest_text.size()},
                                          {"minecraft_version", pack.minecraft_version},
                                          {"loader", pack.loader},
                                          {"loader_version", pack.loader_version},
                                          {"files_count", files.size()},
                                          {"total_size", total},
                                          {"published_at", "2026-01-01T00:00:00+00:00"},
                                          {"notes", ""}};
  return version.dump();
}

void publish_versioned_pack(FakeModpackBackend& backend, const VersionedPack& pack,
                            const std::vector<GeneratedFile>& files) {
  // Files are stored by SHA-512 first, because the manifest's URLs point at those keys on the
  // backend.
  for (const GeneratedFile& file : files) backend.add_file(sha512_of(file.bytes), file.bytes);
  // The manifest is built once, and that same text is both served and hashed into the version
  // record.
  const std::string manifest = versioned_manifest_json(pack, files, backend.base_url());
  backend.serve_manifest("/v1/instances/" + pack.installation_id + "/manifest", manifest);
  backend.serve_version(pack.installation_id, versioned_version_json(pack, files, manifest));
}

void publish_packwiz_pack(FakeHttpServer& server, const std::string& prefix, const std::string& name,
                          const std::string& version, const std::vector<GeneratedFile>& files) {
  std::vector<PackEntry> entries;
  for (const GeneratedFile& file : files) {
    // `on` replaces the standing answer for a path, so publishing again under the same prefix
    // overrides each file, index.toml and pack.toml.
    server.on("GET", prefix + "/" + file.path,
              ScriptedResponse{.body = file.bytes, .content_type = "application/octet-stream"});
    entries.push_back({file.path, sha256_of(file.bytes)});
  }
  // index.toml lists each path with the SHA-256 of its bytes.
  const PackDocuments documents = pack_documents(name, version, entries);
  server.on("GET", prefix + "/index.toml", ScriptedResponse{.body = documents.index, .content_type = "text/plain"});
  server.on("GET", prefix + "/pack.toml", ScriptedResponse{.body = documents.pack, .content_type = "text/plain"});
}

}  // namespace quillon::testing
