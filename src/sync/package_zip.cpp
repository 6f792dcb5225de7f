#include "sync/package_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "common/digest.h"
#include "common/fd_io.h"
#include "common/os_error.h"
#include "files/beneath.h"
#include "files/temporary_name.h"
#include "files/zip_reading.h"
#include "instances/safe_path.h"
#include "sync/ascii.h"

namespace quillon::sync {

namespace {

namespace fs = std::filesystem;

std::vector<std::string_view> split_components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    parts.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// The target text without "." and empty components, so that it reads exactly as the managed path lists
// name the same file.
std::string canonical_target(std::string_view target) {
  std::string out;
  for (std::string_view part : split_components(target)) {
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out.append(part);
  }
  return out;
}

bool skipped_name(std::string_view name) {
  return name.ends_with('/') || name.starts_with("__MACOSX/") || name == ".DS_Store" || name.ends_with("/.DS_Store");
}

// The entry count and the declared uncompressed sizes, checked before any entry is opened.
std::optional<std::string> check_limits(zip_t* archive, const instances::ManifestPackage& package,
                                        const ArchiveLimits& limits) {
  return files::check_zip_bounds(archive, limits.max_entries, limits.max_total_size,
                                 fmt::format(fmt::runtime(kArchiveTooLargeText), package.name));
}

// Makes a folder its owner cannot write owner-writable, through its descriptor.
void clear_folder_attributes(int folder) {
  struct stat st {};
  if (::fstat(folder, &st) == 0 && (st.st_mode & S_IWUSR) == 0) (void)::fchmod(folder, (st.st_mode & 07777) | S_IWUSR);
}

// Writes the entry's bytes to a temporary file in the target's folder (reached from the game folder, through
// the folders the player linked) and renames it onto the target; a target that is itself a link is written
// through, the temporary renamed onto the file it leads to. A link that leads nowhere, or a full or read-only
// drive behind one, answers the core's text naming it, as every writer of the game folder does.
std::optional<std::string> write_entry(zip_file_t* entry, std::uint64_t declared_size, const fs::path& game_dir,
                                       const std::string& target, const fs::path& shown, Hasher& written) {
  auto write_failure = [&](const std::string& text) {
    return fmt::format(fmt::runtime(kWriteEntryText), shown.string(), text);
  };
  auto folder = files::open_entry_beneath(game_dir, target, true, files::Links::follow);
  if (!folder) {
    if (files::is_link_failure(folder.error()) || files::is_too_long_for_file_system(folder.error())) return folder.error();
    return write_failure(folder.error());
  }
  clear_folder_attributes(folder->folder.get());
  const std::string temporary = files::temporary_name_in(folder->folder.get(), folder->name, files::kStagedForm);
  auto staged = files::StagedFile::create(std::move(folder).value(), temporary, 0644);
  if (!staged) return write_failure(staged.error());
  errno = 0;
  if (auto failure = files::copy_zip_entry(entry, declared_size, staged->fd(), &written)) {
    // A write the system refused: a full or read-only drive behind a player's link is named by its link.
    const int error = errno;
    if (error != 0 && *failure == os_error_text(error)) {
      if (auto linked = staged->linked_failure(error)) return write_failure(*linked);
    }
    return failure;
  }
  if (const int error = staged->commit(); error != 0) {
    return write_failure(staged->linked_failure(error).value_or(os_error_text(error)));
  }
  return std::nullopt;
}

// One file entry of a package's archive, opened, with the target text it extracts to.
struct PackageFileEntry {
  zip_file_t* file;
  std::uint64_t size;  // as declared
  const std::string& target;
};

// The target text a file entry named `raw_name` extracts to, below the package folder `folder` (normalised): nothing
// for an entry the extraction skips (a folder, Finder leftovers, the package folder itself), the refusal of a name
// that is no manifest path.
Outcome<std::optional<std::string>> entry_target(std::string_view raw_name, const std::string& folder) {
  if (raw_name.ends_with('/') || raw_name.ends_with('\\')) return std::optional<std::string>();
  std::string name(raw_name);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (skipped_name(name)) return std::optional<std::string>();
  auto normalized = instances::normalize_manifest_path(name);
  if (normalized.index() == 1) return Failed{std::get<1>(std::move(normalized))};
  std::vector<std::string_view> parts = split_components(std::get<0>(normalized));
  if (equal_ignoring_ascii_case(parts.front(), folder)) parts.erase(parts.begin());
  if (parts.empty()) return std::optional<std::string>();

  std::string written = folder;
  for (std::string_view part : parts) {
    written += '/';
    written.append(part);
  }
  std::string target = canonical_target(written);
  if (target.empty()) target = written;  // names the folder itself: refused by the caller with its own text
  return std::optional<std::string>(std::move(target));
}

// Opens the archive, checks its limits and visits its file entries in the archive's order, each with its target
// text, as the extraction names them: directory entries, symbolic links and Finder leftovers skipped, the package
// folder prefixed, a repeated target refused. A target that no file system holds (files::too_long_for_file_system)
// is refused before any entry is visited. The first failure, the visitor's included, ends the walk.
template <class Visit>
std::optional<std::string> walk_package_zip(const instances::ManifestPackage& package, const fs::path& zip_path,
                                            const ArchiveLimits& limits, Visit&& visit) {
  Outcome<files::ZipArchive> archive = files::open_zip_for_reading(zip_path);
  if (!archive) return archive.error();

  if (auto failure = check_limits(archive->get(), package, limits)) return failure;

  auto normalized_folder = instances::normalize_manifest_path(package.folder);
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  // The names first, from the archive's directory alone: nothing is written for a package one of whose files could
  // not be.
  for (zip_int64_t i = 0; normalized_folder.index() == 0 && i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive->get(), index, 0);
    if (raw_name == nullptr || files::is_zip_symlink_entry(archive->get(), index)) continue;
    auto target = entry_target(raw_name, std::get<0>(normalized_folder));
    if (!target || !*target) continue;  // refused or skipped in its turn
    if (auto too_long = files::too_long_for_file_system(**target)) return too_long;
  }

  std::optional<std::string> folder;
  std::set<std::string> seen;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    files::ZipEntryFile entry(zip_fopen_index(archive->get(), index, 0));
    if (!entry) return zip_strerror(archive->get());
    zip_stat_t stat;
    if (zip_stat_index(archive->get(), index, 0, &stat) != 0) return zip_strerror(archive->get());
    const std::string_view raw_name = stat.name;
    if (raw_name.ends_with('/') || raw_name.ends_with('\\')) continue;
    if (files::is_zip_symlink_entry(archive->get(), index)) continue;

    if (!folder) {
      if (normalized_folder.index() == 1) return std::get<1>(std::move(normalized_folder));
      folder = std::get<0>(normalized_folder);
    }
    auto target = entry_target(raw_name, *folder);
    if (!target) return target.error();
    if (!*target) continue;
    if (!seen.insert(**target).second) return fmt::format(fmt::runtime(kDuplicateEntryText), **target);

    if (auto failure = visit(PackageFileEntry{entry.get(), stat.size, **target})) return failure;
  }
  return std::nullopt;
}

std::string sha256_spec(Hasher& digest) { return "sha256:" + digest.finish_hex(); }

}  // namespace

Outcome<ExtractedFiles> extract_package_zip(const instances::ManifestPackage& package, const fs::path& zip_path,
                                            const fs::path& game_dir, instances::PlaceRule& rule,
                                            const ArchiveLimits& limits) {
  ExtractedFiles extracted;
  std::size_t skipped_protected = 0;
  Hasher digest(DigestAlgorithm::Sha256);
  auto failure = walk_package_zip(package, zip_path, limits, [&](const PackageFileEntry& entry) {
    instances::CheckedPath resolved = instances::check_manifest_path(game_dir, entry.target);
    if (!resolved.ok()) return std::optional<std::string>(std::move(resolved.error));
    // The player's worlds and screenshots, and what the launcher keeps for itself in the game folder, are
    // never replaced by a package, also where a link the player made leads back into one of them.
    if (rule.leaves_alone(entry.target, instances::Reach::write)) {
      ++skipped_protected;
      return std::optional<std::string>();
    }
    if (auto failed = write_entry(entry.file, entry.size, game_dir, entry.target, *resolved.path, digest)) {
      return failed;
    }
    extracted.checksums.emplace(entry.target, sha256_spec(digest));
    extracted.files.push_back(entry.target);
    return std::optional<std::string>();
  });
  if (failure) return Failed{std::move(*failure)};

  if (extracted.files.empty() && skipped_protected == 0) {
    return Failed{fmt::format(fmt::runtime(kNoValidFilesText), package.name)};
  }
  std::sort(extracted.files.begin(), extracted.files.end());
  return extracted;
}

Outcome<WrittenChecksums> package_zip_checksums(const instances::ManifestPackage& package, const fs::path& zip_path,
                                                const std::set<std::string>& targets, const ArchiveLimits& limits) {
  WrittenChecksums checksums;
  Hasher digest(DigestAlgorithm::Sha256);
  auto failure = walk_package_zip(package, zip_path, limits, [&](const PackageFileEntry& entry) {
    if (!targets.contains(entry.target)) return std::optional<std::string>();
    if (auto failed = files::digest_zip_entry(entry.file, entry.size, digest)) return failed;
    checksums.emplace(entry.target, sha256_spec(digest));
    return std::optional<std::string>();
  });
  if (failure) return Failed{std::move(*failure)};
  return checksums;
}

}  // namespace quillon::sync
