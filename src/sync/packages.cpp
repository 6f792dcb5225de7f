#include "sync/packages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/client_home.h"
#include "common/fd_io.h"
#include "common/log_text.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "files/attributes.h"
#include "files/checksum.h"
#include "instances/install_events.h"
#include "instances/local_db.h"
#include "instances/safe_path.h"
#include "sync/ascii.h"
#include "json/json.h"
#include "net/download.h"
#include "net/status.h"

namespace quillon::sync {

namespace {

namespace fs = std::filesystem;

// Any one JSON value, read only to check the text (and to fail with the reader's own words).
struct AnyJson {
  using value_type = json::AnyValue;
  template <class Src>
  static void read(Src& src, json::AnyValue& out) {
    out = src.read_any();
  }
  static void write(json::Writer& w, const json::AnyValue&) { w.null(); }
};

bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string name_part(std::string_view name) {
  if (name.empty()) return "package.zip";
  std::string out;
  for (const Utf8Scalar& c : Utf8Scalars(name)) {
    const bool kept = c.valid && (ascii_alnum(c.value) || c.value == '-' || c.value == '.' || c.value == '_');
    out += kept ? static_cast<char>(c.value) : '-';
  }
  return out;
}

// Whether the package's folder lies in a folder that the manifest leaves to the player: its text up to the
// first "/" is one of the ignore folders, compared exactly.
bool in_ignore_folder(std::string_view folder, const std::set<std::string>& ignore_folders) {
  const std::string first(folder.substr(0, folder.find('/')));
  return ignore_folders.contains(first);
}

class PartFile {
 public:
  int fd() const { return fd_.get(); }
  // Creates the file, which the stage removed just before (never through a link).
  bool create(const fs::path& path) {
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return static_cast<bool>(fd_);
  }
  bool start_over() { return ::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0; }
  bool close() { return fd_.close(); }

 private:
  UniqueFd fd_;
};

// Thrown from the body sink when the temporary file cannot be made ready; ends the transfer.
struct PartFileUnusable {};

// Downloads the package's ZIP into "<cache name>.part" and renames it over the cached ZIP. The old cached
// ZIP is not deleted first: a failed rename leaves it as it was.
std::optional<std::string> download_package(const net::HttpClient& client, const instances::ManifestPackage& package,
                                            const fs::path& cache_path) {
  std::error_code error;
  fs::create_directories(cache_path.parent_path(), error);
  if (error) return os_error_text(error);

  const fs::path part_path = fs::path(cache_path).replace_extension("part");
  struct stat existing {};
  if (::lstat(part_path.c_str(), &existing) == 0) {
    files::clear_file_attributes(part_path);
    if (::unlink(part_path.c_str()) != 0) return os_error_text(errno);
  }

  PartFile part;
  int create_errno = 0;
  int write_errno = 0;
  bool to_file = false;
  std::string error_body;
  net::BodySink sink;
  sink.on_head = [&](const net::Response& head) {
    to_file = head.success();
    error_body.clear();
    if (!to_file) return true;  // kept in memory up to the limit, for the failure text
    const bool ready = part.fd() < 0 ? part.create(part_path) : part.start_over();
    if (!ready) {
      (part.fd() < 0 ? create_errno : write_errno) = errno;
      throw PartFileUnusable{};
    }
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    if (!to_file) {
      error_body.append(chunk.substr(0, kErrorBodyLimit - std::min(kErrorBodyLimit, error_body.size())));
      return true;
    }
    if (write_all(part.fd(), chunk)) return true;
    write_errno = errno;
    return false;
  };

  net::GetOutcome outcome;
  try {
    outcome = net::get_with_retries_streamed(client, package.url, kPackageDownloadLabel, false, sink);
  } catch (const PartFileUnusable&) {
  }
  if (create_errno != 0) {
    return fmt::format(fmt::runtime(kCreatePartText), part_path.string(), os_error_text(create_errno));
  }
  if (write_errno != 0) return os_error_text(write_errno);
  if (!outcome.ok()) return outcome.error;
  if (!outcome.response->success()) {
    return fmt::format(fmt::runtime(kPackageStatusText), net::status_text(outcome.response->status),
                       sanitize_log_text(error_body));
  }

  if (!part.close()) return os_error_text(errno);
  files::clear_file_attributes(cache_path);
  if (::rename(part_path.c_str(), cache_path.c_str()) != 0) {
    return fmt::format(fmt::runtime(kReplaceCachedText), cache_path.string(), os_error_text(errno));
  }

  struct stat cached {};
  if (::stat(cache_path.c_str(), &cached) != 0) return os_error_text(errno);
  const auto size = static_cast<std::uint64_t>(cached.st_size);
  if (size != package.size) return fmt::format(fmt::runtime(kPackageSizeText), package.name, size, package.size);
  files::MatchResult match = files::file_matches_checksum(cache_path, package.checksum);
  if (!match.ok()) return match.error;
  if (!match.matches) return fmt::format(fmt::runtime(kPackageChecksumText), package.name);
  return std::nullopt;
}

// Whether the cached ZIP has the package's size and checksum (an error text from the checksum only).
Outcome<bool> cached_zip_intact(const instances::ManifestPackage& package, const fs::path& cache_path) {
  struct stat cached {};
  if (::stat(cache_path.c_str(), &cached) != 0) return false;
  if (static_cast<std::uint64_t>(cached.st_size) != package.size) return false;
  files::MatchResult match = files::file_matches_checksum(cache_path, package.checksum);
  if (!match.ok()) return Failed{std::move(match.error)};
  return match.matches;
}

// The files that the package's record lists, when the record belongs to this package (same id, checksum
// equal ignoring ASCII case); nothing listed when there is no record or it is another package's. A record
// that is not JSON fails with the reader's text.
Outcome<std::vector<std::string>> recorded_files(const instances::ManifestPackage& package, const fs::path& record_path) {
  std::vector<std::string> files;
  std::ifstream in(record_path, std::ios::binary);
  if (!in) return files;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return files;

  auto checked = json::parse<json::AnyValue, AnyJson>(text);
  if (!checked) return Failed{checked.message()};
  const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object()) return files;
  const auto checksum = record.find("checksum");
  const auto id = record.find("id");
  if (checksum == record.end() || !checksum->is_string() || id == record.end() || !id->is_string()) return files;
  if (!equal_ignoring_ascii_case(checksum->get_ref<const std::string&>(), package.checksum)) return files;
  if (id->get_ref<const std::string&>() != package.id) return files;
  const auto listed = record.find("files");
  if (listed == record.end() || !listed->is_array()) return files;
  for (const nlohmann::json& file : *listed) {
    if (file.is_string()) files.push_back(file.get<std::string>());
  }
  return files;
}

bool all_in_place(const std::vector<std::string>& files, const fs::path& game_dir) {
  if (files.empty()) return false;
  return std::all_of(files.begin(), files.end(), [&](const std::string& file) {
    instances::CheckedPath resolved = instances::check_manifest_path(game_dir, file);
    std::error_code error;
    return resolved.ok() && fs::is_regular_file(*resolved.path, error);
  });
}

}  // namespace

const json::Record<PackageRecord>& json_record(json::Tag<PackageRecord>) {
  using R = PackageRecord;
  static const auto record = json::Record<R>("PackageRecord")
                                 .field("checksum", &R::checksum)
                                 .field("extracted_at", &R::extracted_at)
                                 .field("files", &R::files)
                                 .field("folder", &R::folder)
                                 .field("id", &R::id)
                                 .field("name", &R::name);
  return record;
}

std::string safe_file_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (ascii_alnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') out += c;
  }
  if (out.empty()) out = files::sha256_hex(text).substr(0, 32);
  return out;
}

Outcome<fs::path> package_cache_path(const instances::ManifestPackage& package) {
  const std::optional<std::string> digest = files::normalize_sha256(package.checksum);
  if (!digest) return Failed{fmt::format(fmt::runtime(kInvalidPackageChecksumText), package.name)};
  DirResult cache = client_cache_dir();
  if (!cache.ok()) return Failed{std::move(cache.error)};
  return *cache.path / "packages" /
         (safe_file_name(package.id) + "-" + digest->substr(0, 12) + "-" + name_part(package.name));
}

fs::path package_record_path(const fs::path& installation_dir, std::string_view package_id) {
  return installation_dir / "metadata" / "packages" / (safe_file_name(package_id) + ".json");
}

std::string package_record_text(const PackageRecord& record) { return json::to_pretty(record); }

std::optional<std::string> write_package_record(const fs::path& record_path, const instances::ManifestPackage& package,
                                                const std::vector<std::string>& files, const Clock& clock) {
  const PackageRecord record{package.checksum, format_rfc3339_utc(clock.now()), files,
                             package.folder,   package.id,                       package.name};
  return instances::write_file_under_db_lock(record_path, package_record_text(record));
}

std::string_view package_action_name(PackageAction action) {
  switch (action) {
    case PackageAction::unchanged:
      return "unchanged";
    case PackageAction::downloaded:
      return "downloaded";
    case PackageAction::extracted:
      return "extracted";
  }
  return "unchanged";
}

Outcome<std::vector<PackageEntry>> sync_external_packages(const net::HttpClient& client,
                                                          const std::vector<instances::ManifestPackage>& packages,
                                                          const std::set<std::string>& ignore_folders,
                                                          const fs::path& installation_dir, const fs::path& game_dir,
                                                          std::string_view installation_id,
                                                          std::set<std::string>& managed_paths) {
  std::vector<const instances::ManifestPackage*> kept;
  for (const instances::ManifestPackage& package : packages) {
    if (!in_ignore_folder(package.folder, ignore_folders)) kept.push_back(&package);
  }

  std::vector<PackageEntry> entries;
  const std::size_t n = kept.size();
  for (std::size_t i = 1; i <= n; ++i) {
    const instances::ManifestPackage& package = *kept[i - 1];

    const auto progress = static_cast<unsigned>(std::min<std::size_t>(98 + i / n, 99));
    if (auto failure = instances::record_install_event(instances::LocalDb(), installation_id,
                                                       instances::InstallStatus::Downloading, progress,
                                                       fmt::format(fmt::runtime(kPackageProgressText), i, n))) {
      return Failed{std::move(*failure)};
    }

    auto cache_path = package_cache_path(package);
    if (!cache_path) return std::move(cache_path).take_failure();

    auto intact = cached_zip_intact(package, *cache_path);
    if (!intact) return std::move(intact).take_failure();
    PackageAction action = PackageAction::unchanged;
    if (!intact.value()) {
      if (auto failure = download_package(client, package, *cache_path)) return Failed{std::move(*failure)};
      action = PackageAction::downloaded;
    }

    const fs::path record_path = package_record_path(installation_dir, package.id);
    auto files = recorded_files(package, record_path);
    if (!files) return std::move(files).take_failure();

    if (action != PackageAction::unchanged || !all_in_place(files.value(), game_dir)) {
      // Without this, an extraction that fails half-way would leave the old record claiming every file.
      if (::unlink(record_path.c_str()) != 0 && errno != ENOENT) return Failed{os_error_text(errno)};
      auto extracted = extract_package_zip(package, *cache_path, game_dir);
      if (!extracted) return std::move(extracted).take_failure();
      files.value() = std::move(extracted.value());
      if (auto failure = write_package_record(record_path, package, files.value())) return Failed{std::move(*failure)};
      if (action == PackageAction::unchanged) action = PackageAction::extracted;
    }

    managed_paths.insert(files->begin(), files->end());
    entries.push_back(PackageEntry{package.id, package.folder, package.name, cache_path->string(), package.checksum,
                                   package.size, action, std::move(files.value())});
  }
  return entries;
}

}  // namespace quillon::sync
