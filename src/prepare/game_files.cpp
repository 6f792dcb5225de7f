/*
 * Fetches and saves what a game version needs: the version manifest, the version document, the
 * loader profile, the client jar, the asset index and objects, and the vanilla and loader
 * libraries. Metadata documents are written with write_prepared_file and returned with their text
 * and SHA-256. Game files are downloaded against their declared SHA-1 into paths resolved inside
 * the game folder, and each download yields a record of id, path, size and SHA-1. The steps feed
 * one another: version_json_path finds the document address in the manifest text, the document
 * text drives the jar, index, library and loader steps, and download_asset_objects reads the index
 * file at the path download_asset_index recorded.
 */
#include "prepare/game_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/endpoints.h"
#include "common/fd_io.h"
#include "common/os_error.h"
#include "files/checksum.h"
#include "instances/install_events.h"
#include "instances/local_db.h"
#include "instances/safe_path.h"
#include "net/download.h"
#include "net/url.h"
#include "prepare/existing_install.h"
#include "prepare/loader_installer.h"
#include "prepare/maven.h"
#include "prepare/rules.h"
#include "prepare/version_document.h"
#include "runtime/stream.h"

namespace quillon::prepare {

namespace fs = std::filesystem;

namespace {

Outcome<nlohmann::json> parse_document(std::string_view text) {
  try {
    // Parsing with exceptions turns a malformed text into a Failed carrying the library's message.
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return Failed{error.what()};
  }
}

// "size" when it is an unsigned integer.
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = json_member(object, name);
  // Only non-negative integers count: a size of -1, 5.5 or "5" gives nothing, which callers read
  // as 0.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

bool is_sha1_hex(std::string_view text) {
  // Exactly 40 hex digits in either case; anything else, including a 64-digit SHA-256, is refused.
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// `relative` below `base`, refused when it would leave it.
Outcome<fs::path> inside(const fs::path& base, std::string_view relative) {
  auto checked = instances::resolve_inside_instance(base, relative);
  if (!checked.ok()) return Failed{std::move(checked.error)};
  return std::move(*checked.path);
}

// Downloads the text at `url` and writes it to `path` with its label.
Outcome<PreparedDocument> fetch_document(const net::HttpClient& client, std::string_view url, const fs::path& path,
                                         std::string_view label) {
  net::TextOutcome text = net::download_text(client, url);
  if (!text.ok()) return Failed{std::move(text.error)};
  // The hash is taken of the downloaded text before writing, so it describes exactly the bytes
  // handed to the writer.
  std::string sha256 = files::sha256_hex(text.text);
  if (auto failed = write_prepared_file(path, text.text, label)) return Failed{std::move(*failed)};
  return PreparedDocument{std::move(text.text), std::move(sha256)};
}

// A file of the version document ("downloads"."client", "assetIndex"): its url, declared SHA-1 and size.
struct DeclaredFile {
  std::string url;
  std::optional<std::string> sha1;
  std::uint64_t size = 0;
};

Outcome<DeclaredFile> declared_file(const nlohmann::json& object) {
  auto url = json_string_field(object, "url");
  if (!url.ok()) return std::move(url).take_failure();
  // Only the url is required; a missing SHA-1 stays empty, and a missing or non-integer size
  // records 0.
  return DeclaredFile{std::move(*url), json_optional_string(object, "sha1"), unsigned_member(object, "size").value_or(0)};
}

Outcome<net::DownloadedFileEntry> download_declared(const net::HttpClient& client, const DeclaredFile& file,
                                                    const fs::path& target, std::string id) {
  net::DownloadStatus status = net::download_instance_file(client, file.url, target, file.sha1);
  if (!status.ok()) return Failed{std::move(status.error)};
  // The record carries the declared size, not a measured one, and the target as a path text.
  return net::DownloadedFileEntry{std::move(id), target.string(), file.size, file.sha1};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Sums stop at the largest uint64 instead of wrapping: max - 1 plus 5 gives max, while 2 plus 3
  // gives 5.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The "libraries" array of a document, or `missing_text` when it has none.
Outcome<nlohmann::json> library_list(std::string_view document_text, std::string_view missing_text) {
  auto document = parse_document(document_text);
  if (!document.ok()) return std::move(document).take_failure();
  // A document that is not an object or lacks the member gives null here, and the missing text
  // below.
  nlohmann::json* libraries = document->is_object() && document->contains("libraries") ? &(*document)["libraries"] : nullptr;
  if (libraries == nullptr || !libraries->is_array()) return Failed{std::string(missing_text)};
  // The array is moved out of the parsed document, which is then discarded.
  return std::move(*libraries);
}

// Every result of a library stream in finishing order; then the first failure, else the records.
Outcome<std::vector<net::DownloadedFileEntry>> collect_libraries(net::LibraryStream& stream) {
  std::vector<net::LibraryResult> results = stream.collect();
  std::vector<net::DownloadedFileEntry> entries;
  entries.reserve(results.size());
  for (auto& result : results) {
    if (!result.ok()) return Failed{std::move(result.error)};
    entries.push_back(std::move(*result.entry));
  }
  return entries;
}

}  // namespace

Outcome<std::string> version_json_path(std::string_view version_manifest_text, std::string_view minecraft_version) {
  auto manifest = parse_document(version_manifest_text);
  if (!manifest.ok()) return std::move(manifest).take_failure();
  const nlohmann::json* versions = json_member(*manifest, "versions");
  if (versions != nullptr && versions->is_array()) {
    for (const auto& version : *versions) {
      const auto id = json_optional_string(version, "id");
      // An entry with the wanted id but no url text is passed over, so a later entry with the same
      // id may still answer.
      if (!id || *id != minecraft_version) continue;
      if (auto url = json_optional_string(version, "url")) return std::move(*url);
    }
  }
  // Also reached when the manifest has no versions array at all.
  return Failed{fmt::format(fmt::runtime(kVersionNotFoundText), minecraft_version)};
}

std::uint32_t java_major_version(std::string_view version_document_text) {
  const nlohmann::json document = nlohmann::json::parse(version_document_text, nullptr, false);
  // An unparseable document gives kDefaultJavaMajor instead of a failure.
  if (document.is_discarded()) return kDefaultJavaMajor;
  return java_major_from_version_json(document);
}

fs::path shared_game_folder(const fs::path& cache_dir) { return cache_dir / "minecraft"; }

Outcome<PreparedDocument> fetch_version_manifest(const net::HttpClient& client, const fs::path& metadata_folder) {
  const std::string url = current_endpoints().version_manifest + "/mc/game/version_manifest_v2.json";
  // The file is saved under kVersionManifestFileName in the metadata folder and replaces any
  // earlier copy.
  return fetch_document(client, url, metadata_folder / kVersionManifestFileName, kLabelVersionManifest);
}

Outcome<PreparedDocument> fetch_version_document(const net::HttpClient& client, std::string_view url,
                                                 const fs::path& metadata_folder, std::string_view minecraft_version) {
  // The file name embeds the version text, so it is resolved inside the metadata folder and
  // refused if it would leave it.
  auto path = inside(metadata_folder, fmt::format("minecraft-{}.json", minecraft_version));
  if (!path.ok()) return std::move(path).take_failure();
  return fetch_document(client, url, *path, kLabelVersionDocument);
}

Outcome<std::string> fetch_loader_profile(const net::HttpClient& client, std::string_view loader,
                                          std::string_view minecraft_version, std::string_view loader_version,
                                          std::string_view version_document_text, const fs::path& cache_dir,
                                          std::string_view java_path) {
  const std::string name = normalize_loader_name(loader);
  // Forge and NeoForge profiles come from running their installer, which takes the Java path; the
  // other loaders are downloaded as JSON.
  if (name == "forge" || name == "neoforge") {
    return install_loader_with_installer(client, minecraft_version, name, loader_version, version_document_text,
                                         cache_dir, java_path);
  }
  const Endpoints endpoints = current_endpoints();
  const std::string mc = net::percent_encode(minecraft_version);
  const std::string lv = net::percent_encode(loader_version);
  // Quilt uses its v3 meta path, and every other name, including an unknown one, falls to the
  // Fabric v2 path; both versions are percent-encoded before they enter the path.
  const std::string url = name == "quilt"
                              ? fmt::format("{}/v3/versions/loader/{}/{}/profile/json", endpoints.quilt_meta, mc, lv)
                              : fmt::format("{}/v2/versions/loader/{}/{}/profile/json", endpoints.fabric_meta, mc, lv);
  net::TextOutcome text = net::download_text(client, url);
  if (!text.ok()) return Failed{std::move(text.error)};
  // The profile is only returned here; save_loader_profile stores it and computes its hash.
  return std::move(text.text);
}

Outcome<PreparedDocument> save_loader_profile(const fs::path& metadata_folder, std::string_view loader,
                                              std::string_view minecraft_version, std::string_view loader_version,
                                              std::string profile_text) {
  // The file name replaces every separator of the versions, so it cannot leave the folder.
  const fs::path path = metadata_folder / loader_profile_file_name(loader, minecraft_version, loader_version);
  std::string sha256 = files::sha256_hex(profile_text);
  if (auto failed = write_prepared_file(path, profile_text, kLabelLoaderProfile)) return Failed{std::move(*failed)};
  return PreparedDocument{std::move(profile_text), std::move(sha256)};
}

Outcome<net::DownloadedFileEntry> download_client_jar(const net::HttpClient& client,
                                                      std::string_view version_document_text,
                                                      const fs::path& game_folder, std::string_view minecraft_version) {
  auto document = parse_document(version_document_text);
  if (!document.ok()) return std::move(document).take_failure();
  const nlohmann::json* downloads = json_member(*document, "downloads");
  const nlohmann::json* client_file = downloads == nullptr ? nullptr : json_member(*downloads, "client");
  // A document without downloads.client fails with kNoClientDownloadText instead of skipping the
  // jar.
  if (client_file == nullptr) return Failed{std::string(kNoClientDownloadText)};
  auto declared = declared_file(*client_file);
  if (!declared.ok()) return std::move(declared).take_failure();
  // For version 1.20.1 the target is versions/1.20.1/1.20.1.jar below the game folder.
  auto target = inside(game_folder, fmt::format("versions/{0}/{0}.jar", minecraft_version));
  if (!target.ok()) return std::move(target).take_failure();
  // The record's id is the game version.
  return download_declared(client, *declared, *target, std::string(minecraft_version));
}

Outcome<net::DownloadedFileEntry> download_asset_index(const net::HttpClient& client,
                                                       std::string_view version_document_text,
                                                       const fs::path& game_folder) {
  auto document = parse_document(version_document_text);
  if (!document.ok()) return std::move(document).take_failure();
  const nlohmann::json* index = json_member(*document, "assetIndex");
  if (index == nullptr) return Failed{std::string(kNoAssetIndexText)};
  auto id = json_string_field(*index, "id");
  if (!id.ok()) return std::move(id).take_failure();
  auto declared = declared_file(*index);
  if (!declared.ok()) return std::move(declared).take_failure();
  // The index id names the file, so id "5" gives assets/indexes/5.json, and it also becomes the
  // record's id.
  auto target = inside(game_folder, fmt::format("assets/indexes/{}.json", *id));
  if (!target.ok()) return std::move(target).take_failure();
  return download_declared(client, *declared, *target, std::move(*id));
}

Outcome<AssetsSummary> download_asset_objects(const net::HttpClient& client,
                                              const net::DownloadedFileEntry& asset_index,
                                              const fs::path& game_folder, std::string_view installation_id) {
  // The index is read back from the path download_asset_index recorded instead of being downloaded
  // again.
  auto text = read_text_file(asset_index.path);
  if (!text.ok()) return Failed{fmt::format(fmt::runtime(kAssetIndexUnreadableText), asset_index.path, text.error())};
  auto index = parse_document(*text);
  if (!index.ok()) return std::move(index).take_failure();
  const nlohmann::json* objects = json_member(*index, "objects");
  // An index whose objects member is missing or is not an object fails the step.
  if (objects == nullptr || !objects->is_object()) return Failed{std::string(kNoAssetObjectsText)};

  AssetsSummary summary;
  const std::string base = current_endpoints().assets;
  const fs::path objects_folder = game_folder / "assets" / "objects";
  std::vector<net::AssetTask> tasks;
  tasks.reserve(objects->size());
  // The members of a parsed object come in ascending byte order of their names.
  for (const auto& [name, value] : objects->items()) {
    auto hash = json_string_field(value, "hash");
    if (!hash.ok()) return std::move(hash).take_failure();
    // The hash becomes a file name: nothing but a SHA-1 in hex is accepted.
    if (!is_sha1_hex(*hash)) return Failed{fmt::format(fmt::runtime(kInvalidAssetHashText), *hash)};
    // Declared sizes are summed with saturation; an object without an integer size adds nothing.
    if (auto size = unsigned_member(value, "size")) summary.size = saturating_add(summary.size, *size);
    // Objects are spread by the first two hex digits of their hash: a hash starting "ab" goes to
    // objects/ab/<hash> and is fetched from <base>/ab/<hash>.
    const std::string prefix = hash->substr(0, 2);
    net::AssetTask task;
    task.url = fmt::format("{}/{}/{}", base, prefix, *hash);
    task.target = objects_folder / prefix / *hash;
    struct stat info {};
    // Presence is taken before streaming so that each result can later be counted as skipped or
    // downloaded.
    task.existed = ::stat(task.target.c_str(), &info) == 0;
    task.hash = std::move(*hash);
    tasks.push_back(std::move(task));
  }
  summary.object_count = tasks.size();
  // Never below 1, so the percentage division works when the index has no objects; the loop then
  // runs zero times and only the flush happens.
  const std::size_t total = std::max<std::size_t>(tasks.size(), 1);

  // Progress is coalesced: a write of the database for every few dozen small objects would cost more than
  // the objects themselves.
  instances::InstallProgressRecorder progress_record{instances::LocalDb()};
  auto stream = net::asset_object_stream(std::move(tasks), client);
  std::size_t done = 0;
  while (auto result = stream->next()) {
    // The first failed object ends the step with its error, and no summary is returned.
    if (!result->ok()) return Failed{std::move(result->error)};
    ++done;
    // The count follows the presence seen before streaming, not what the stream did with the file.
    std::uint64_t& counter = result->task->existed ? summary.skipped : summary.downloaded;
    counter = saturating_add(counter, 1);
    // A record is made every kAssetsProgressEvery objects and at the last one; at done 50 of total
    // 200 the value is kAssetsProgressFirst plus a quarter of kAssetsProgressSpan, rounded down
    // and never above kAssetsProgressLast.
    if (done % kAssetsProgressEvery == 0 || done == total) {
      const auto progress = static_cast<unsigned>(std::min<std::uint64_t>(
          kAssetsProgressFirst + static_cast<std::uint64_t>(done) * kAssetsProgressSpan / total, kAssetsProgressLast));
      if (auto failed = progress_record.record(installation_id, instances::InstallStatus::Downloading, progress,
                                               fmt::format(fmt::runtime(kAssetsProgressText), done, total))) {
        return Failed{std::move(*failed)};
      }
    }
  }
  // The flush writes any progress the recorder still holds before the summary is marked complete.
  if (auto failed = progress_record.flush()) return Failed{std::move(*failed)};
  summary.complete = true;
  return summary;
}

Outcome<std::vector<net::DownloadedFileEntry>> download_libraries(const net::HttpClient& client,
                                                                  std::string_view version_document_text,
                                                                  const fs::path& game_folder) {
  auto libraries = library_list(version_document_text, kNoVersionLibrariesText);
  if (!libraries.ok()) return std::move(libraries).take_failure();

  const fs::path libraries_folder = game_folder / "libraries";
  std::vector<net::LibraryTask> tasks;
  for (const auto& library : *libraries) {
    // Libraries their rules refuse are skipped before any field is read.
    if (!library_rules_allow(library)) continue;
    const nlohmann::json* downloads = json_member(library, "downloads");
    const nlohmann::json* artifact = downloads == nullptr ? nullptr : json_member(*downloads, "artifact");
    // A library with no downloads.artifact is passed over, while an artifact that lacks a url or
    // path text fails the whole step.
    if (artifact == nullptr) continue;
    auto url = json_string_field(*artifact, "url");
    if (!url.ok()) return std::move(url).take_failure();
    auto path = json_string_field(*artifact, "path");
    if (!path.ok()) return std::move(path).take_failure();
    auto target = inside(libraries_folder, *path);
    if (!target.ok()) return std::move(target).take_failure();
    net::LibraryTask task;
    // The library name becomes the task name, or the artifact path when there is no name.
    task.name = json_optional_string(library, "name").value_or(*path);
    task.url = std::move(*url);
    task.target = std::move(*target);
    task.sha1 = json_optional_string(*artifact, "sha1");
    task.size = unsigned_member(*artifact, "size").value_or(0);
    tasks.push_back(std::move(task));
  }
  auto stream = net::library_stream(std::move(tasks), client);
  return collect_libraries(*stream);
}

Outcome<std::vector<net::DownloadedFileEntry>> download_loader_libraries(const net::HttpClient& client,
                                                                         std::string_view profile_text,
                                                                         const fs::path& game_folder) {
  auto libraries = library_list(profile_text, kNoProfileLibrariesText);
  if (!libraries.ok()) return std::move(libraries).take_failure();

  const fs::path libraries_folder = game_folder / "libraries";
  std::vector<net::LibraryTask> tasks;
  for (const auto& library : *libraries) {
    if (!library_rules_allow(library)) continue;
    // Unlike in the version document, a loader library must have a name, which also becomes its
    // task name.
    auto name = json_string_field(library, "name");
    if (!name.ok()) return std::move(name).take_failure();
    net::LibraryTask task;
    std::string path;
    const nlohmann::json* downloads = json_member(library, "downloads");
    const nlohmann::json* artifact = downloads == nullptr ? nullptr : json_member(*downloads, "artifact");
    if (artifact != nullptr) {
      // An artifact url is optional; an empty one skips the checked download in the job below.
      task.url = json_optional_string(*artifact, "url").value_or("");
      auto artifact_path = json_string_field(*artifact, "path");
      if (!artifact_path.ok()) return std::move(artifact_path).take_failure();
      path = std::move(*artifact_path);
      task.sha1 = json_optional_string(*artifact, "sha1");
      task.size = unsigned_member(*artifact, "size").value_or(0);
    } else {
      // Without an artifact, the path comes from the Maven name and the library's own url,
      // defaulting to the Fabric Maven endpoint.
      std::string base = json_optional_string(library, "url").value_or(current_endpoints().fabric_maven);
      auto relative = maven_path(*name);
      if (!relative.ok()) return std::move(relative).take_failure();
      while (!base.empty() && base.back() == '/') base.pop_back();
      // Trailing slashes were stripped from the base and backslashes become '/', so the url joins
      // with exactly one '/' and the same text serves as the disk path.
      std::string rel = std::move(*relative);
      std::replace(rel.begin(), rel.end(), '\\', '/');
      // Versions such as "0.15.3+mixin.0.8.7" are names: each segment is encoded, the file keeps its name.
      task.url = base + "/" + net::encode_path_segments(rel);
      path = std::move(rel);
      // The metadata services give the SHA-1 beside the name; it is checked when it is one.
      if (auto sha1 = json_optional_string(library, "sha1"); sha1 && is_sha1_hex(*sha1)) task.sha1 = std::move(sha1);
    }
    // Both branches resolve the path inside the libraries folder, refusing one that would leave
    // it.
    auto target = inside(libraries_folder, path);
    if (!target.ok()) return std::move(target).take_failure();
    task.name = std::move(*name);
    task.target = std::move(*target);
    tasks.push_back(std::move(task));
  }

  // A library with a known SHA-1 and an address is brought to that content first (a present file that
  // matches is kept); the record then describes the file as it lies on disk. The libraries are one download
  // step with one speed floor.
  std::vector<std::function<net::LibraryResult()>> jobs;
  jobs.reserve(tasks.size());
  // The shared_ptr copy in each job keeps the floor alive for as long as any job runs.
  const std::shared_ptr<net::SpeedFloor> floor = client.new_step_floor();
  for (auto& task : tasks) {
    // Each job owns its moved task, but the client is captured by reference, so the client must
    // outlive the stream's jobs.
    jobs.push_back([&client, floor, task = std::move(task)]() -> net::LibraryResult {
      // With no SHA-1 or no address the checked download is skipped, and fetch_loader_library
      // handles the task alone.
      if (task.sha1 && !task.url.empty()) {
        net::DownloadStatus status = net::download_instance_file(client, task.url, task.target, task.sha1, floor);
        // A failed checked download becomes a result with no entry and that download's error.
        if (!status.ok()) return {std::nullopt, std::move(status.error)};
      }
      return net::fetch_loader_library(client, task, floor);
    });
  }
  net::LibraryStream stream(net::kLoaderLibraryStreamLimit, std::move(jobs));
  return collect_libraries(stream);
}

}  // namespace quillon::prepare
