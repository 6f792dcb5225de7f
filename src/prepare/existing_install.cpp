/*
 * Decides whether an instance's installation can be reused without downloading by testing what the
 * last preparation left behind, cheapest checks first: the install state document and its manifest
 * fingerprint, the cached metadata documents, the recorded client jar and library paths, the
 * assets flag, then the managed-file verification and each package's recorded files. The first
 * failed test answers false. Only errors in computing the fingerprint or in running verification
 * become failures. The path helpers either check texts without touching the disk or stat single
 * paths, and write_prepared_file is the writer the metadata downloads use.
 */
#include "prepare/existing_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/os_error.h"
#include "files/attributes.h"
#include "files/checksum.h"
#include "files/verify_workers.h"
#include "instances/manifest_fingerprint.h"
#include "instances/safe_path.h"
#include "instances/verification.h"
#include "prepare/install_state_file.h"
#include "prepare/maven.h"

namespace quillon::prepare {

namespace fs = std::filesystem;

std::optional<std::string> write_prepared_file(const fs::path& path, std::string_view bytes, std::string_view label) {
  // Folders are made first so that their failure is reported with the folder text; a bare file
  // name has no parent and skips this.
  if (path.has_parent_path()) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return fmt::format(fmt::runtime(kPreparedFolderText), label, path.string(), os_error_text(error));
  }
  // Cleared beforehand so that a file its owner cannot write, left from an earlier run, does not
  // make the replacement fail.
  files::clear_file_attributes(path);
  FileReplaceOptions options;
  options.mode = 0644;
  if (auto failure = replace_file(path, bytes, options)) {
    // Only a failure at the folder step of replace_file uses the folder text; every other step
    // reports a write failure.
    const std::string_view text =
        failure->step == FileReplaceFailure::Step::create_folder ? kPreparedFolderText : kPreparedWriteText;
    return fmt::format(fmt::runtime(text), label, path.string(), os_error_text(failure->error));
  }
  return std::nullopt;
}

std::set<std::string> folders_with_policy(const instances::InstanceManifest& manifest,
                                          instances::ResourcePolicyMode mode) {
  std::set<std::string> folders;
  for (const auto& [folder, policy] : manifest.resource_policies) {
    if (policy == mode) folders.insert(folder);
  }
  return folders;
}

bool inside_relative_text(std::string_view relative, std::string& out) {
  // The same refusals as instances::resolve_inside_instance, on the text alone.
  out.clear();
  // Example: "a/./b//c" gives "a/b/c", while "/x" and "\x" are rooted, "C:x" has a colon and
  // "a/../b" has a ".." part, so all of these are refused.
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return false;
  if (relative.front() == '/' || relative.front() == '\\') return false;
  if (relative.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  // The <= bound lets the part after the last separator be read; a trailing separator leaves an
  // empty part, which is skipped, and the loop ends once start passes the size.
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    start = end + 1;
  }
  // Texts such as "." or "./" keep no part and are refused.
  return !out.empty();
}

namespace {

bool path_exists(const std::string& path) {
  // A NUL would cut the C string short and test another path, so such a text counts as absent.
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool path_text_exists(std::string_view path) { return path_exists(std::string(path)); }

bool library_paths_exist(const nlohmann::json& libraries) {
  if (!libraries.is_array() || libraries.empty()) return false;
  for (const auto& library : libraries) {
    if (!library.is_object()) return false;
    const auto path = library.find("path");
    if (path == library.end() || !path->is_string()) return false;
    if (!path_exists(path->get_ref<const std::string&>())) return false;
  }
  return true;
}

namespace {

// Only A-Z are folded, so hex checksums match whatever their letter case; every other byte must be
// equal.
bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const nlohmann::json* text_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

// The record of `package` in the install state's package list, or nothing.
const nlohmann::json* package_record(const nlohmann::json& records, const instances::ManifestPackage& package) {
  // The first record with the exact id and a checksum equal when case is ignored is taken;
  // malformed records are passed over.
  for (const auto& record : records) {
    const auto* id = text_member(record, "id");
    const auto* checksum = text_member(record, "checksum");
    if (id && checksum && id->get_ref<const std::string&>() == package.id &&
        ascii_case_equal(checksum->get_ref<const std::string&>(), package.checksum)) {
      return &record;
    }
  }
  return nullptr;
}

// The game folder, opened once for the stats of every package file below it, so each lookup walks only the
// file's own path instead of the instance folder's full path again.
class GameFolderStats {
 public:
  // Only a reference to the path is kept, so the path must outlive this object, as the parameter
  // of installed_packages_match does.
  explicit GameFolderStats(const fs::path& game_folder) : game_folder_(game_folder) {}
  GameFolderStats(const GameFolderStats&) = delete;
  GameFolderStats& operator=(const GameFolderStats&) = delete;
  ~GameFolderStats() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Whether something exists at `relative` (already checked by inside_relative_text) below the game folder.
  bool exists(const std::string& relative) {
    if (fd_ == kNotOpened) {
      // Opened lazily on the first lookup; O_PATH gives a handle fit only for lookups such as
      // fstatat.
      fd_ = ::open(game_folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      // A failed open is kept as kNotFound, so it is not retried and every later lookup answers
      // false.
      if (fd_ < 0) fd_ = kNotFound;
    }
    if (fd_ < 0) return false;
    struct stat info {};
    // Flags 0 follow links, as path_exists does through stat.
    return ::fstatat(fd_, relative.c_str(), &info, 0) == 0;
  }

 private:
  static constexpr int kNotOpened = -2;
  static constexpr int kNotFound = -1;
  const fs::path& game_folder_;
  int fd_ = kNotOpened;
};

bool package_files_present(const nlohmann::json& record, GameFolderStats& game) {
  const auto files = record.find("files");
  if (files == record.end() || !files->is_array() || files->empty()) return false;
  std::string relative;
  for (const auto& file : *files) {
    if (!file.is_string()) return false;
    // A file text that would leave the game folder fails the record just as a missing file does.
    if (!inside_relative_text(file.get_ref<const std::string&>(), relative) || !game.exists(relative)) return false;
  }
  return true;
}

}  // namespace

bool installed_packages_match(const std::vector<instances::ManifestPackage>& packages,
                              const std::set<std::string>& ignored_folders, const nlohmann::json& downloads,
                              const fs::path& game_folder) {
  GameFolderStats game(game_folder);
  for (const auto& package : packages) {
    // When every package is ignored, or there are none, the loop ends and the answer is true
    // without reading `downloads`.
    if (instances::is_in_folder_set(package.folder, ignored_folders)) continue;
    const auto records = downloads.is_object() ? downloads.find("packages") : downloads.end();
    if (records == downloads.end() || !records->is_array() || records->empty()) return false;
    const nlohmann::json* record = package_record(*records, package);
    if (!record || !package_files_present(*record, game)) return false;
  }
  return true;
}

Outcome<bool> check_existing_install(const fs::path& instance_folder, const instances::InstanceManifest& manifest) {
  std::string text;
  {
    // A state file that cannot be opened answers false, not a failure.
    std::FILE* file = std::fopen((instance_folder / kInstallStateFileName).c_str(), "rb");
    if (!file) return false;
    char buffer[64 * 1024];
    std::size_t n = 0;
    bool failed = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    // A read error partway through answers false instead of judging a partial text.
    failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
  }
  // A document that does not parse was not written whole by a preparation: not complete, so the next
  // preparation replaces it.
  const nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
  if (state.is_discarded()) return false;

  auto fingerprint = instances::compute_manifest_sha256(manifest);
  // Only a failure to compute the fingerprint is a failure; a recorded fingerprint that differs or
  // is absent answers false.
  if (!fingerprint.ok()) return Failed{fingerprint.error()};
  const auto* recorded = text_member(state, "manifest_sha256");
  if (!recorded || recorded->get_ref<const std::string&>() != *fingerprint) return false;

  const fs::path metadata = instance_folder / "metadata";
  const std::string loader = instances::normalize_loader_name(manifest.loader);
  const std::string loader_version = instances::effective_loader_version(manifest);
  for (const fs::path& name :
       {fs::path("version_manifest_v2.json"), fs::path("minecraft-" + manifest.minecraft_version + ".json"),
        fs::path(loader_profile_file_name(loader, manifest.minecraft_version, loader_version))}) {
    if (!path_exists((metadata / name).string())) return false;
  }

  // `state` parsed but may be any JSON value, so it is checked as an object before it is indexed.
  if (!state.is_object() || !state.contains("downloads")) return false;
  const nlohmann::json& downloads = state["downloads"];
  const auto* client_jar = downloads.is_object() && downloads.contains("client_jar")
                               ? text_member(downloads["client_jar"], "path")
                               : nullptr;
  if (!client_jar || !path_exists(client_jar->get_ref<const std::string&>())) return false;
  if (!downloads.contains("libraries") || !library_paths_exist(downloads["libraries"])) return false;
  if (loader == "neoforge" && !has_neoforge_client_library(downloads, loader_version)) return false;
  const auto assets = downloads.find("assets");
  if (assets == downloads.end() || !assets->is_object()) return false;
  const auto complete = assets->find("complete");
  // Only the boolean true counts; a text "true" or the number 1 answers false.
  if (complete == assets->end() || !complete->is_boolean() || !complete->get<bool>()) return false;

  const fs::path game_folder = instance_folder / instances::kGameFolderName;
  const auto ignored = folders_with_policy(manifest, instances::ResourcePolicyMode::Ignore);

  files::MatchResult verified;
  try {
    // Reached only after every cheaper check passed, so the index is rewritten only then; a thrown
    // VerificationPassFailed becomes a Failed carrying its text.
    verified = instances::update_verification_index(manifest, instance_folder);
  } catch (const files::VerificationPassFailed& failure) {
    return Failed{failure.what()};
  }
  if (!verified.ok()) return Failed{verified.error};
  if (!verified.matches) return false;

  return installed_packages_match(manifest.packages, ignored, downloads, game_folder);
}

}  // namespace quillon::prepare
