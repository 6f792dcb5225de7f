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

#include "common/fd_io.h"
#include "common/os_error.h"
#include "files/attributes.h"
#include "instances/safe_path.h"
#include "sync/ascii.h"

namespace quillon::sync {

namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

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

bool is_symlink_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The entry count and the declared uncompressed sizes, checked before any entry is opened.
std::optional<std::string> check_limits(zip_t* archive, const instances::ManifestPackage& package,
                                        const ArchiveLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return std::string(zip_strerror(archive));
  const std::string too_large = fmt::format(fmt::runtime(kArchiveTooLargeText), package.name);
  if (static_cast<std::uint64_t>(count) > limits.max_entries) return too_large;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) return std::string(zip_strerror(archive));
    if ((stat.valid & ZIP_STAT_SIZE) == 0) continue;
    if (stat.size > limits.max_total_size - total) return too_large;
    total += stat.size;
  }
  return std::nullopt;
}

// Copies exactly the declared number of bytes, then reads once more so that the reader checks the CRC at
// the end of the data; bytes beyond the declared size end the copy without being read further.
std::optional<std::string> copy_entry(zip_file_t* entry, std::uint64_t declared_size, int fd) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t remaining = declared_size;
  while (remaining > 0) {
    const zip_uint64_t want = std::min<std::uint64_t>(buffer.size(), remaining);
    const zip_int64_t got = zip_fread(entry, buffer.data(), want);
    if (got < 0) return std::string(zip_file_strerror(entry));
    if (got == 0) return zip_code_text(ZIP_ER_INCONS);
    if (!write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return os_error_text(errno);
    remaining -= static_cast<std::uint64_t>(got);
  }
  char extra = 0;
  const zip_int64_t got = zip_fread(entry, &extra, 1);
  if (got < 0) return std::string(zip_file_strerror(entry));
  if (got > 0) return zip_code_text(ZIP_ER_INCONS);
  return std::nullopt;
}

// Creates (or truncates) the file at `path` and fills it with the entry's bytes. A symbolic link at the path
// is removed first, and the file is opened without following one.
std::optional<std::string> write_entry(zip_file_t* entry, std::uint64_t declared_size, const fs::path& path) {
  auto write_failure = [&](int error) {
    return fmt::format(fmt::runtime(kWriteEntryText), path.string(), os_error_text(error));
  };
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (S_ISLNK(existing.st_mode)) {
      if (::unlink(path.c_str()) != 0) return write_failure(errno);
    } else {
      files::clear_file_attributes(path);
    }
  }
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return write_failure(errno);
  if (auto failure = copy_entry(entry, declared_size, file.get())) return failure;
  files::clear_file_attributes(path);
  if (!file.close()) return os_error_text(errno);
  return std::nullopt;
}

}  // namespace

Outcome<std::vector<std::string>> extract_package_zip(const instances::ManifestPackage& package,
                                                      const fs::path& zip_path, const fs::path& game_dir,
                                                      const ArchiveLimits& limits) {
  UniqueFd fd(::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Failed{os_error_text(errno)};
  int code = 0;
  Archive archive(zip_fdopen(fd.get(), ZIP_RDONLY, &code));
  if (!archive) return Failed{zip_code_text(code)};
  fd.release();  // the archive owns it now

  if (auto failure = check_limits(archive.get(), package, limits)) return Failed{std::move(*failure)};

  std::optional<std::string> folder;
  std::set<std::string> seen;
  std::vector<std::string> extracted;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    Entry entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry) return Failed{zip_strerror(archive.get())};
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) return Failed{zip_strerror(archive.get())};
    const std::string_view raw_name = stat.name;
    if (raw_name.ends_with('/') || raw_name.ends_with('\\')) continue;
    if (is_symlink_entry(archive.get(), index)) continue;

    if (!folder) {
      auto normalized = instances::normalize_manifest_path(package.folder);
      if (normalized.index() == 1) return Failed{std::get<1>(std::move(normalized))};
      folder = std::get<0>(std::move(normalized));
    }

    std::string name(raw_name);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (skipped_name(name)) continue;
    auto normalized = instances::normalize_manifest_path(name);
    if (normalized.index() == 1) return Failed{std::get<1>(std::move(normalized))};
    std::vector<std::string_view> parts = split_components(std::get<0>(normalized));
    if (equal_ignoring_ascii_case(parts.front(), *folder)) parts.erase(parts.begin());
    if (parts.empty()) continue;

    std::string written = *folder;
    for (std::string_view part : parts) {
      written += '/';
      written.append(part);
    }
    std::string target = canonical_target(written);
    if (target.empty()) target = written;  // names the folder itself: refused below with its own text
    if (!seen.insert(target).second) return Failed{fmt::format(fmt::runtime(kDuplicateEntryText), target)};

    instances::CheckedPath resolved = instances::check_manifest_path(game_dir, target);
    if (!resolved.ok()) return Failed{std::move(resolved.error)};
    const fs::path& path = *resolved.path;

    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return Failed{os_error_text(error)};
    files::clear_file_attributes(path.parent_path());

    if (auto failure = write_entry(entry.get(), stat.size, path)) return Failed{std::move(*failure)};
    extracted.push_back(std::move(target));
  }

  if (extracted.empty()) return Failed{fmt::format(fmt::runtime(kNoValidFilesText), package.name)};
  std::sort(extracted.begin(), extracted.end());
  return extracted;
}

}  // namespace quillon::sync
