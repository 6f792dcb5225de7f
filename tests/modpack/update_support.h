#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/endpoints.h"
#include "fakes/modpack_backend.h"
#include "fakes/zip_builder.h"
#include "modpack/file_ops.h"
#include "modpack/http.h"
#include "modpack/local_state.h"
#include "modpack/sync.h"

// What the update-run tests share: published versions of one installation on the loopback back-end, with
// files from every kind of source (back-end files, the Modrinth CDN fake over TLS, bundles, .mrpack entries,
// CurseForge through the back-end), and a look at the installation's folders.
namespace quillon::modpack::testing {

// The installation that the update runs sync.
inline constexpr const char* kId = "inst";

// What the sync answers when the back-end fails with 503 and version 1.0.0 is installed.
inline const std::string kOfflineAnswer =
    R"({"estado":"sin_conexion","mensaje":"el servidor respondió 503 Service Unavailable","version_local":"1.0.0"})";

inline std::string hex_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// `size` bytes that differ with `seed`: file contents for a published version.
inline std::string bytes_of(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  unsigned state = static_cast<unsigned char>(seed) * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

// One file of a published version: its path, content and manifest source.
struct PackFile {
  std::string path;
  std::string bytes;
  nlohmann::json source;
  bool forced = true;
  std::optional<std::uint64_t> declared_size{};  // the manifest's "size"; nothing: the length of `bytes`
};

class PackServer {
 public:
  explicit PackServer(std::string installation_id) : id_(std::move(installation_id)) {}

  std::string base_url() const { return backend.base_url(); }
  ModpackNetSettings settings() const {
    ModpackNetSettings s{.ca_file = cdn.ca_file(), .use_proxy_env = false};
    s.timeouts.connect = std::chrono::seconds(10);
    s.timeouts.progress_tick = std::chrono::milliseconds(600);
    return s;
  }

  // Sources; each serves the bytes under a fresh name.
  PackFile url_file(const std::string& path, const std::string& bytes, bool forced = true) {
    return {path, bytes, {{"type", "url"}, {"url", backend.add_file(fresh_name(path), bytes)}}, forced};
  }
  PackFile modrinth_file(const std::string& path, const std::string& bytes) {
    const std::string name = "/data/" + fresh_name(path);
    cdn.on("GET", name,
           ::quillon::testing::ScriptedResponse{
               .body = bytes, .content_type = "application/octet-stream", .honour_range = true});
    return {path, bytes, {{"type", "modrinth"}, {"url", cdn.base_url() + name}}};
  }
  PackFile curseforge_file(const std::string& path, const std::string& bytes, std::uint64_t project,
                           std::uint64_t file) {
    const std::string address = backend.add_file(fresh_name(path), bytes);
    backend.serve_curseforge(project, file, {.body = nlohmann::json{{"download_url", address}}.dump()});
    return {path, bytes, {{"type", "curseforge"}, {"project_id", project}, {"file_id", file}}};
  }
  // A file from the back-end answered with `replies` in turn, the last one from then on; each carries the
  // file's bytes. For answers that trickle, stall or resume.
  PackFile served_file(const std::string& path, const std::string& bytes,
                       std::vector<::quillon::testing::ScriptedResponse> replies) {
    const std::string name = "/files/" + fresh_name(path);
    for (std::size_t i = 0; i < replies.size(); ++i) {
      replies[i].body = bytes;
      if (i + 1 < replies.size()) {
        backend.server().enqueue("GET", name, replies[i]);
      } else {
        backend.server().on("GET", name, replies[i]);
      }
    }
    return {path, bytes, {{"type", "url"}, {"url", base_url() + name}}};
  }
  // A CurseForge file the back-end may not hand out: the player is sent to its page.
  PackFile manual_file(const std::string& path, const std::string& bytes, std::uint64_t project, std::uint64_t file,
                       const std::string& file_name) {
    backend.serve_curseforge(project, file, {.body = nlohmann::json{{"allow_distribution", false}}.dump()});
    return {path,
            bytes,
            {{"type", "curseforge"}, {"project_id", project}, {"file_id", file}, {"file_name", file_name}}};
  }
  // Files taken out of one ZIP bundle served by the back-end; the bundle's "size" is `declared_size` when
  // given, else the archive's.
  std::vector<PackFile> bundle_files(const std::string& id,
                                     const std::vector<std::pair<std::string, std::string>>& files,
                                     std::optional<std::uint64_t> declared_size = std::nullopt) {
    std::vector<::quillon::testing::ZipEntry> entries;
    for (const auto& [path, bytes] : files) entries.push_back({.name = path, .bytes = bytes});
    const std::string archive = ::quillon::testing::zip_bytes(entries);
    bundles_.push_back({{"id", id},
                        {"url", backend.add_file(fresh_name(id + ".zip"), archive)},
                        {"sha512", sha512_hex(archive)},
                        {"size", declared_size.value_or(archive.size())}});
    std::vector<PackFile> out;
    for (const auto& [path, bytes] : files) out.push_back({path, bytes, {{"type", "bundle"}, {"bundle", id}}});
    return out;
  }
  // Files taken out of one .mrpack package on the CDN, under "overrides/"; "pack_size" is `declared_size`
  // when given, else the package's.
  std::vector<PackFile> mrpack_files(const std::vector<std::pair<std::string, std::string>>& files,
                                     std::optional<std::uint64_t> declared_size = std::nullopt) {
    std::vector<::quillon::testing::ZipEntry> entries{{.name = "modrinth.index.json", .bytes = "{}"}};
    for (const auto& [path, bytes] : files) entries.push_back({.name = "overrides/" + path, .bytes = bytes});
    const std::string archive = ::quillon::testing::zip_bytes(entries);
    const std::string name = "/data/" + fresh_name("pack.mrpack");
    cdn.on("GET", name, ::quillon::testing::ScriptedResponse{.body = archive, .content_type = ""});
    std::vector<PackFile> out;
    for (const auto& [path, bytes] : files) {
      out.push_back({path,
                     bytes,
                     {{"type", "mrpack-entry"},
                      {"pack_url", cdn.base_url() + name},
                      {"pack_sha512", sha512_hex(archive)},
                      {"pack_size", declared_size.value_or(archive.size())},
                      {"entry", "overrides/" + path}}});
    }
    return out;
  }

  // The manifest text of a version.
  std::string manifest_text(const std::string& version, std::uint32_t number, const std::vector<PackFile>& files) const {
    return manifest_text(id_, version, number, files);
  }
  std::string manifest_text(const std::string& id, const std::string& version, std::uint32_t number,
                            const std::vector<PackFile>& files) const {
    nlohmann::json list = nlohmann::json::array();
    for (const PackFile& f : files) {
      list.push_back({{"path", f.path},
                      {"size", f.declared_size.value_or(f.bytes.size())},
                      {"sha512", sha512_hex(f.bytes)},
                      {"forced", f.forced}, {"source", f.source}});
    }
    nlohmann::json manifest{{"format", "quillon-modpack"},  {"format_version", 1},       {"instance_uuid", id},
                            {"version", version},           {"version_number", number},  {"minecraft_version", "1.20.1"},
                            {"loader", "fabric"},            {"loader_version", "0.16.5"}, {"bundles", bundles_},
                            {"files", list}};
    return manifest.dump(2);
  }

  // Publishes a version: the manifest body as given (`body`, else the version's manifest text) under the
  // digest of the version's manifest text, written as `digest_form` makes it.
  std::string publish(const std::string& version, std::uint32_t number, const std::vector<PackFile>& files,
                      std::optional<std::string> body = std::nullopt, bool digest_in_capitals = false) {
    return publish_for(id_, version, number, files, std::move(body), digest_in_capitals);
  }
  // The same for another installation of the same back-end.
  std::string publish_for(const std::string& id, const std::string& version, std::uint32_t number,
                          const std::vector<PackFile>& files, std::optional<std::string> body = std::nullopt,
                          bool digest_in_capitals = false) {
    const std::string text = manifest_text(id, version, number, files);
    const std::string digest = digest_in_capitals ? hex_upper(sha512_hex(text)) : sha512_hex(text);
    backend.serve_manifest("/v1/instances/" + id + "/manifest", body.value_or(text));
    backend.serve_version(id, nlohmann::json{{"instance_uuid", id},
                                              {"version", version},
                                              {"version_number", number},
                                              {"manifest_sha512", digest},
                                              {"minecraft_version", "1.20.1"},
                                              {"loader", "fabric"},
                                              {"loader_version", "0.16.5"}}
                                   .dump());
    return digest;
  }

  // Downloads of file contents so far: back-end files, CDN files and packages.
  std::size_t download_count() const {
    std::size_t n = backend.downloads().size();
    for (const auto& r : cdn.requests()) n += r.path.rfind("/data/", 0) == 0 ? 1 : 0;
    return n;
  }

  ::quillon::testing::FakeModpackBackend backend;
  ::quillon::testing::FakeHttpServer cdn{::quillon::testing::FakeHttpServer::Tls::On};

 private:
  std::string fresh_name(const std::string& path) {
    std::string name = std::to_string(++served_) + "-";
    for (char c : path) name += (c == '/' || c == '\\') ? '_' : c;
    return name;
  }

  std::string id_;
  nlohmann::json bundles_ = nlohmann::json::array();
  int served_ = 0;
  ScopedEndpoints endpoints_{[this] {
    Endpoints e = load_endpoints([](const char*) -> const char* { return nullptr; });
    e.modrinth_cdn = cdn.base_url();
    return e;
  }()};
};

// The regular files below a folder (relative path -> content), links and folders left out.
inline std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string bytes;
    if (FILE* f = std::fopen(it->path().c_str(), "rb")) {
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
      std::fclose(f);
    }
    out[std::filesystem::relative(it->path(), folder).generic_string()] = std::move(bytes);
  }
  return out;
}

// The launcher's marker in a game folder, written beside the pack's files.
inline const std::string kManagedMarker = "quillon-updater/managed-by-launcher";

// The game folder's files without the launcher's marker.
inline std::map<std::string, std::string> pack_files_below(const std::filesystem::path& game) {
  auto files = files_below(game);
  files.erase(kManagedMarker);
  return files;
}

// What a list of pack files leaves in the game folder: path -> bytes.
inline std::map<std::string, std::string> contents(const std::vector<PackFile>& files) {
  std::map<std::string, std::string> out;
  for (const PackFile& f : files) out[f.path] = f.bytes;
  return out;
}

// The sync's summary as the command sends it, or "error: " and its text.
inline std::string outcome(const ModpackSyncResult& result) {
  return result ? serialize_modpack_sync_summary(*result) : "error: " + result.error().message;
}

}  // namespace quillon::modpack::testing
