/*
 * Unpacks the Linux x86-64 native archives into one flat folder that is opened once as a
 * descriptor, so every file is created relative to that descriptor under its final name only.
 * extract_natives opens the folder and hands its descriptor to extract_archive for each archive in
 * turn. extract_archive bounds-checks the archive, drops folders, symbolic-link entries and names
 * that flat_name rejects, and passes each remaining entry to write_native. select_native_jars and
 * native_library_properties feed the command line, and check_lwjgl_extracted judges the total
 * count afterwards.
 */
#include "launch/natives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/fd_io.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "files/zip_reading.h"

namespace quillon::launch {

namespace fs = std::filesystem;

namespace {

// Splits on both '/' and '\\' and keeps empty components, so "a//b/" gives "a", "", "b", "". The
// result therefore always has at least one element, which lets flat_name call front() and back()
// without a check.
std::vector<std::string_view> name_components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find_first_of("/\\", start);
    parts.push_back(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The file name an entry lands under, or nothing when the entry is skipped: a name holding NUL, an absolute
// name or one with a drive, a ".." component anywhere, an entry below "META-INF", or a name without a final
// file name.
std::optional<std::string_view> flat_name(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  const std::vector<std::string_view> parts = name_components(name);
  if (parts.front().find(':') != std::string_view::npos) return std::nullopt;  // "C:..." or a stream name
  // A ".." anywhere is refused, even in "a/../b", which would resolve inside; "." components are
  // allowed through.
  if (std::any_of(parts.begin(), parts.end(), [](std::string_view part) { return part == ".."; })) {
    return std::nullopt;
  }
  // The first real component decides whether the entry is metadata of the archive itself.
  const auto first = std::find_if(parts.begin(), parts.end(), [](std::string_view part) {
    return !part.empty() && part != ".";
  });
  // Leading empty and "." components are passed over, so "./META-INF/x.so" is skipped as well; a
  // name made only of such components has no real component and is skipped.
  if (first == parts.end() || *first == "META-INF") return std::nullopt;
  const std::string_view last = parts.back();
  // Only the last component survives: "linux/x64/liblwjgl.so" lands as "liblwjgl.so", while
  // "lib/." is skipped.
  if (last.empty() || last == ".") return std::nullopt;
  return last;
}

// Creates or truncates `name` inside the folder `dir_fd` and fills it with the entry's bytes. A symbolic
// link of that name is removed first, and the file is opened without following one.
std::optional<std::string> write_native(int dir_fd, const std::string& name, zip_file_t* entry,
                                        std::uint64_t declared_size) {
  struct stat existing {};
  // AT_SYMLINK_NOFOLLOW makes fstatat report the link itself; an absent name or a regular file
  // falls through to openat unchanged.
  if (::fstatat(dir_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(existing.st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return os_error_text(errno);
  }
  // O_TRUNC overwrites a file left by an earlier launch; O_NOFOLLOW makes openat fail rather than
  // follow a link that appeared after the check above.
  UniqueFd file(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) return os_error_text(errno);
  if (auto failure = files::copy_zip_entry(entry, declared_size, file.get())) return failure;
  // The close is checked so that a write error reported only at close still fails the entry.
  if (!file.close()) return os_error_text(errno);
  return std::nullopt;
}

Outcome<std::uint64_t> extract_archive(const fs::path& path, int dir_fd, const NativeArchiveLimits& limits) {
  Outcome<files::ZipArchive> opened = files::open_zip_for_reading(path);
  if (!opened) return std::move(opened).take_failure();
  zip_t* archive = opened->get();
  // The refusal text is formatted with this archive's path up front, because check_zip_bounds
  // refuses the archive before any of its entries is written.
  const std::string too_large = fmt::format(fmt::runtime(kNativeArchiveTooLargeText), path.string());
  if (auto failure = files::check_zip_bounds(archive, limits.max_entries, limits.max_total_size, too_large)) {
    return Failed{std::move(*failure)};
  }

  std::uint64_t written = 0;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0) return Failed{zip_strerror(archive)};
    const std::string_view raw_name = stat.name;
    // Names ending in a separator are folder entries; folders are never created, because every
    // file lands flat.
    if (raw_name.ends_with('/') || raw_name.ends_with('\\')) continue;
    if (files::is_zip_symlink_entry(archive, index)) continue;
    const std::optional<std::string_view> name = flat_name(raw_name);
    if (!name) continue;
    files::ZipEntryFile entry(zip_fopen_index(archive, index, 0));
    if (!entry) return Failed{zip_strerror(archive)};
    // The name is copied into a std::string because it is a view into stat.name, and fstatat and
    // openat need a NUL-terminated name.
    if (auto failure = write_native(dir_fd, std::string(*name), entry.get(), stat.size)) {
      return Failed{std::move(*failure)};
    }
    // Only files actually written are counted, so an archive whose entries are all skipped adds 0.
    ++written;
  }
  return written;
}

}  // namespace

// Plain substring tests: an id with ":natives-linux" is taken, unless it also contains one of the
// two ARM suffixes.
std::vector<fs::path> select_native_jars(const std::vector<prepare::InstalledLibrary>& libraries) {
  std::vector<fs::path> jars;
  for (const prepare::InstalledLibrary& library : libraries) {
    const std::string_view id = library.id;
    if (id.find(":natives-linux") == std::string_view::npos) continue;
    if (id.find(":natives-linux-arm64") != std::string_view::npos) continue;
    if (id.find(":natives-linux-arm32") != std::string_view::npos) continue;
    jars.push_back(library.path);
  }
  return jars;
}

void native_library_properties(std::vector<std::string>& arguments, const fs::path& natives_dir) {
  const std::string folder = lossy_utf8(natives_dir.native());
  arguments.push_back("-Djava.library.path=" + folder);
  arguments.push_back("-Dorg.lwjgl.librarypath=" + folder);
  arguments.push_back("-Dorg.lwjgl.system.SharedLibraryExtractPath=" + folder);
  arguments.push_back("-Dio.netty.native.workdir=" + folder);
  // The jna folder this property names is created by check_lwjgl_extracted, not here.
  arguments.push_back("-Djna.tmpdir=" + folder + "/jna");
}

Outcome<std::uint64_t> extract_natives(const std::vector<fs::path>& archives, const fs::path& natives_dir,
                                       const NativeArchiveLimits& limits) {
  std::uint64_t written = 0;
  // With no archives the folder is not even opened; the 0 returned then makes
  // check_lwjgl_extracted fail with the nothing-extracted text.
  if (archives.empty()) return written;
  // O_DIRECTORY makes a path that is not a folder fail here, before any archive is opened.
  UniqueFd dir(::open(natives_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Failed{os_error_text(errno)};
  for (const fs::path& archive : archives) {
    Outcome<std::uint64_t> count = extract_archive(archive, dir.get(), limits);
    if (!count) return std::move(count).take_failure();
    written += *count;
  }
  return written;
}

std::optional<std::string> check_lwjgl_extracted(const fs::path& natives_dir, std::uint64_t count) {
  if (count == 0) return std::string(kNothingExtractedText);
  struct stat info {};
  const fs::path lwjgl = natives_dir / kLwjglLibraryName;
  // lstat is used, so a symbolic link named liblwjgl.so does not count; write_native only ever
  // creates regular files.
  if (::lstat(lwjgl.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fmt::format(fmt::runtime(kLwjglMissingText), lossy_utf8(natives_dir.native()));
  }
  std::error_code error;
  // The jna folder is created only once LWJGL has been found, and then on every launch;
  // create_directories accepts a folder that already exists.
  fs::create_directories(natives_dir / "jna", error);
  if (error) return os_error_text(error);
  return std::nullopt;
}

}  // namespace quillon::launch
