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
#include "common/launcher_log.h"
#include "common/log_text.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "files/attributes.h"
#include "files/checksum.h"
#include "files/long_path.h"
#include "files/regular_file.h"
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
// The download's "<name>.part", removed when the download ends without renaming it over the cached ZIP
// (a failure, a stop): no download resumes it.
class PartFile {
 public:
  PartFile() = default;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_.get(); }
  // Creates the file, which the stage removed just before (never through a link).
  bool create(const fs::path& path) {
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd_) path_ = path;
    return static_cast<bool>(fd_);
  }
  bool start_over() { return ::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0; }
  bool close() { return fd_.close(); }
  // Renamed into place: nothing left to remove.
  void placed() { path_.clear(); }

 private:
  UniqueFd fd_;
  fs::path path_;
};

// Thrown from the body sink when the temporary file cannot be made ready; ends the transfer.
struct PartFileUnusable {};

// The identity under which a cached ZIP's stamp is kept: the package's SHA-256, its size and the cache
// file's name, so that a stamp never vouches for the ZIP of another package or another version.
std::string zip_stamp_identity(const instances::ManifestPackage& package, const fs::path& cache_path) {
  std::string digest = files::normalize_sha256(package.checksum).value_or(package.checksum);
  for (char& c : digest) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return fmt::format("zip:sha256:{}:{}:{}", digest, package.size, cache_path.filename().string());
}

// One checksum pass over the cached ZIP. The stamp comes back only when the ZIP matched, has the package's
// size and kept one stamp from before the pass to after it.
struct ZipCheck {
  bool matches = false;
  std::optional<files::Record> stamp;
};

Outcome<ZipCheck> hash_cached_zip(const instances::ManifestPackage& package, const fs::path& cache_path,
                                  std::string_view identity) {
  std::optional<files::Record> before = files::file_stamp(cache_path, identity);
  files::MatchResult match = files::file_matches_checksum(cache_path, package.checksum);
  if (!match.ok()) return Failed{std::move(match.error)};
  ZipCheck check{match.matches, std::nullopt};
  if (match.matches && before && before->size == package.size && files::file_stamp(cache_path, identity) == before) {
    check.stamp = std::move(before);
  }
  return check;
}

// Downloads the package's ZIP into "<cache name>.part", renames it over the cached ZIP and checks it;
// yields the stamp under which it passed. The old cached ZIP is not deleted first: a failed rename leaves it
// as it was.
Outcome<std::optional<files::Record>> download_package(const net::HttpClient& client,
                                                       const instances::ManifestPackage& package,
                                                       const fs::path& cache_path, std::string_view identity) {
  std::error_code error;
  fs::create_directories(cache_path.parent_path(), error);
  if (error) return Failed{os_error_text(error)};

  const fs::path part_path = fs::path(cache_path).replace_extension("part");
  struct stat existing {};
  if (::lstat(part_path.c_str(), &existing) == 0) {
    files::clear_file_attributes(part_path);
    if (::unlink(part_path.c_str()) != 0) return Failed{os_error_text(errno)};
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
    return Failed{fmt::format(fmt::runtime(kCreatePartText), part_path.string(), os_error_text(create_errno))};
  }
  if (write_errno != 0) return Failed{write_failure_text(write_errno, part_path.parent_path())};
  if (!outcome.ok()) return Failed{std::move(outcome.error)};
  if (!outcome.response->success()) {
    return Failed{fmt::format(fmt::runtime(kPackageStatusText), net::status_text(outcome.response->status),
                              sanitize_log_text(error_body))};
  }

  if (!part.close()) return Failed{write_failure_text(errno, part_path.parent_path())};
  files::clear_file_attributes(cache_path);
  if (::rename(part_path.c_str(), cache_path.c_str()) != 0) {
    return Failed{fmt::format(fmt::runtime(kReplaceCachedText), cache_path.string(), os_error_text(errno))};
  }
  part.placed();

  struct stat cached {};
  if (::stat(cache_path.c_str(), &cached) != 0) return Failed{os_error_text(errno)};
  const auto size = static_cast<std::uint64_t>(cached.st_size);
  if (size != package.size) {
    return Failed{fmt::format(fmt::runtime(kPackageSizeText), package.name, size, package.size)};
  }
  auto check = hash_cached_zip(package, cache_path, identity);
  if (!check) return std::move(check).take_failure();
  if (!check->matches) return Failed{fmt::format(fmt::runtime(kPackageChecksumText), package.name)};
  return std::move(check->stamp);
}


// Whether the cached ZIP has the package's size and checksum (an error text from the checksum only). A ZIP
// whose stamp is still `recorded` is not read again. Anything but a regular file of the package's size at
// the cache's name (a FIFO, a device, a larger file) is not the package's ZIP, and is never waited on or
// read: the download replaces it.
Outcome<ZipCheck> cached_zip_intact(const instances::ManifestPackage& package, const fs::path& cache_path,
                                    std::string_view identity, const std::optional<files::Record>& recorded) {
  const files::RegularFile cached = files::open_regular_file(cache_path, package.size);
  if (cached.status != files::ReadStatus::read || cached.size != package.size) return ZipCheck{};
  if (recorded) {
    std::optional<files::Record> now = files::file_stamp(cache_path, identity);
    if (now == recorded) return ZipCheck{true, std::move(now)};
  }
  return hash_cached_zip(package, cache_path, identity);
}

// What the package's record holds for this package (same id, checksum equal ignoring ASCII case): its
// files, the stamp of the cached ZIP and the time of extraction. Nothing listed when there is no record or
// it is another package's; no stamp when it has none or an unreadable one. A record that is not JSON fails
// with the reader's text.
struct RecordedPackage {
  std::vector<std::string> files;
  std::optional<files::Record> zip_stamp;
  std::optional<std::string> extracted_at;
  WrittenChecksums checksums;  // the string members of its written_checksums
};

Outcome<RecordedPackage> read_package_record(const instances::ManifestPackage& package, const fs::path& record_path) {
  RecordedPackage recorded;
  std::ifstream in(record_path, std::ios::binary);
  if (!in) return recorded;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return recorded;

  auto checked = json::parse<json::AnyValue, AnyJson>(text);
  if (!checked) return Failed{checked.message()};
  nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object()) return recorded;
  const auto checksum = record.find("checksum");
  const auto id = record.find("id");
  if (checksum == record.end() || !checksum->is_string() || id == record.end() || !id->is_string()) return recorded;
  if (!equal_ignoring_ascii_case(checksum->get_ref<const std::string&>(), package.checksum)) return recorded;
  if (id->get_ref<const std::string&>() != package.id) return recorded;
  if (const auto listed = record.find("files"); listed != record.end() && listed->is_array()) {
    for (const nlohmann::json& file : *listed) {
      if (file.is_string()) recorded.files.push_back(file.get<std::string>());
    }
  }
  if (const auto stamp = record.find("verified_zip"); stamp != record.end()) {
    auto read = json::from_value<files::Record>(std::move(*stamp));
    if (read) recorded.zip_stamp = std::move(read.value());
  }
  if (const auto at = record.find("extracted_at"); at != record.end() && at->is_string()) {
    recorded.extracted_at = at->get<std::string>();
  }
  if (const auto written = record.find("written_checksums"); written != record.end() && written->is_object()) {
    for (const auto& [path, checksum] : written->items()) {
      if (checksum.is_string()) recorded.checksums.emplace(path, checksum.get<std::string>());
    }
  }
  return recorded;
}

// The checksums of `files` among `checksums`; nothing unless every one of them has its own.
std::optional<WrittenChecksums> checksums_of(const std::vector<std::string>& files, const WrittenChecksums& checksums) {
  WrittenChecksums of;
  for (const std::string& file : files) {
    const auto found = checksums.find(file);
    if (found == checksums.end()) return std::nullopt;
    of.insert(*found);
  }
  return of;
}

bool all_in_place(const std::vector<std::string>& files, const fs::path& game_dir) {
  if (files.empty()) return false;
  return std::all_of(files.begin(), files.end(), [&](const std::string& file) {
    instances::CheckedPath resolved = instances::check_manifest_path(game_dir, file);
    struct stat info {};
    return resolved.ok() && files::stat_path(*resolved.path, info) == 0 && S_ISREG(info.st_mode);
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
                                 .field("name", &R::name)
                                 .field("verified_zip", &R::verified_zip, json::absent_none, json::omit_when_none)
                                 .field("written_checksums", &R::written_checksums, json::absent_none,
                                        json::omit_when_none);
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

std::optional<std::string> write_package_record(const fs::path& record_path, const PackageRecord& record) {
  return instances::write_file_under_db_lock(record_path, package_record_text(record));
}

std::optional<std::string> write_package_record(const fs::path& record_path, const instances::ManifestPackage& package,
                                                const std::vector<std::string>& files, const Clock& clock) {
  return write_package_record(record_path, PackageRecord{package.checksum, format_rfc3339_utc(clock.now()), files,
                                                         package.folder, package.id, package.name, std::nullopt,
                                                         std::nullopt});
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
                                                          instances::PlaceRule& rule,
                                                          const fs::path& installation_dir, const fs::path& game_dir,
                                                          std::string_view installation_id,
                                                          std::set<std::string>& managed_paths) {
  std::vector<const instances::ManifestPackage*> kept;
  for (const instances::ManifestPackage& package : packages) {
    // Nothing of a package for an ignore folder, the player's worlds or the launcher's own files could be
    // placed: left out before its ZIP is downloaded.
    if (rule.leaves_alone_by_path(package.folder)) continue;
    kept.push_back(&package);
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

    // Read before the reuse test for the stamp it keeps; a record that is not JSON still ends the stage only
    // after the download.
    const fs::path record_path = package_record_path(installation_dir, package.id);
    auto recorded = read_package_record(package, record_path);
    const std::string identity = zip_stamp_identity(package, *cache_path);

    auto intact =
        cached_zip_intact(package, *cache_path, identity, recorded.ok() ? recorded->zip_stamp : std::nullopt);
    if (!intact) return std::move(intact).take_failure();
    PackageAction action = PackageAction::unchanged;
    std::optional<files::Record> stamp = std::move(intact->stamp);
    if (!intact->matches) {
      auto downloaded = download_package(client, package, *cache_path, identity);
      if (!downloaded) return std::move(downloaded).take_failure();
      stamp = std::move(downloaded.value());
      action = PackageAction::downloaded;
    }

    if (!recorded) return std::move(recorded).take_failure();
    std::vector<std::string> files = std::move(recorded->files);
    std::optional<WrittenChecksums> checksums = checksums_of(files, recorded->checksums);
    auto record_of = [&](std::string extracted_at) {
      return PackageRecord{package.checksum, std::move(extracted_at), files, package.folder, package.id,
                           package.name,     stamp,                    checksums};
    };

    bool in_place = action == PackageAction::unchanged && all_in_place(files, game_dir);
    bool gained = false;
    if (in_place && !checksums) {
      // A record written before the checksums were kept: the files in place came from this very archive, which
      // tells what was written at each without anything being written again.
      auto read = package_zip_checksums(package, *cache_path, std::set<std::string>(files.begin(), files.end()));
      if (read) checksums = checksums_of(files, read.value());
      in_place = gained = checksums.has_value();
    }

    if (!in_place) {
      // Without this, an extraction that fails half-way would leave the old record claiming every file.
      if (::unlink(record_path.c_str()) != 0 && errno != ENOENT) return Failed{os_error_text(errno)};
      auto extracted = extract_package_zip(package, *cache_path, game_dir, rule);
      if (!extracted) return std::move(extracted).take_failure();
      files = std::move(extracted->files);
      checksums = std::move(extracted->checksums);
      if (auto failure = write_package_record(record_path, record_of(format_rfc3339_utc(system_clock().now())))) {
        return Failed{std::move(*failure)};
      }
      if (action == PackageAction::unchanged) action = PackageAction::extracted;
    } else if (gained || stamp != recorded->zip_stamp) {
      // The ZIP passed a checksum pass under another stamp than the recorded one (a record without one, or a
      // ZIP touched since), or the record lacked the checksums: keep what was learnt, so that the next sync
      // trusts the ZIP without reading it and can tell the files it placed.
      std::string extracted_at = recorded->extracted_at.value_or(format_rfc3339_utc(system_clock().now()));
      if (auto failure = write_package_record(record_path, record_of(std::move(extracted_at)))) {
        return Failed{std::move(*failure)};
      }
    }

    managed_paths.insert(files.begin(), files.end());
    entries.push_back(PackageEntry{package.id, package.folder, package.name, cache_path->string(), package.checksum,
                                   package.size, action, std::move(files), std::move(checksums)});
  }
  return entries;
}

}  // namespace quillon::sync
