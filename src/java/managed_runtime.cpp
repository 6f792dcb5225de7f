/*
 * Finds or installs a Temurin runtime for one Java major version under the client's runtimes
 * folder. ensure_java_runtime first accepts an installed runtime only if probing it reports that
 * major. Otherwise it clears and recreates the folder and downloads an archive with
 * fetch_temurin_release, trying the JRE and then the JDK. The download reads the Adoptium reply
 * for the link and checksum, then streams the archive through an ArchiveFile while hashing it, and
 * keeps the file only when the SHA-256 values match. extract_runtime_archive then unpacks it,
 * rewriting or skipping each entry through plan_entry, and the archive is removed at the end of
 * that scope whatever the outcome.
 */
#include "java/managed_runtime.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/client_home.h"
#include "common/digest.h"
#include "common/endpoints.h"
#include "common/fd_io.h"
#include "common/launcher_log.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "java/probe.h"
#include "json/json.h"
#include "net/status.h"

namespace quillon::java {

namespace fs = std::filesystem;

namespace {

// The parts of one entry of the Adoptium assets reply that are used.
struct AdoptiumPackage {
  std::string link;
  std::string checksum;
};
struct AdoptiumBinary {
  AdoptiumPackage package;
};
struct AdoptiumRelease {
  AdoptiumBinary binary;
};

// Found by tag through the json library; the static record is built on first use, and the nested
// records below let a release parse down to its package.
const json::Record<AdoptiumPackage>& json_record(json::Tag<AdoptiumPackage>) {
  static const auto r = json::Record<AdoptiumPackage>("AdoptiumPackage")
                            .field("link", &AdoptiumPackage::link)
                            .field("checksum", &AdoptiumPackage::checksum);
  return r;
}
const json::Record<AdoptiumBinary>& json_record(json::Tag<AdoptiumBinary>) {
  static const auto r = json::Record<AdoptiumBinary>("AdoptiumBinary").field("package", &AdoptiumBinary::package);
  return r;
}
const json::Record<AdoptiumRelease>& json_record(json::Tag<AdoptiumRelease>) {
  static const auto r = json::Record<AdoptiumRelease>("AdoptiumRelease").field("binary", &AdoptiumRelease::binary);
  return r;
}

// Codes below 500 are called client errors and the rest server errors; 404 gives "client", 503
// gives "server".
std::string status_error_text(int status, const std::string& url) {
  return fmt::format("HTTP status {} error ({}) for url ({})", status < 500 ? "client" : "server",
                     net::status_text(status), url);
}

// The assets query of one image type, its parameters in a fixed order.
std::string release_query_url(std::string_view image_type, std::uint32_t major) {
  return fmt::format("{}/v3/assets/latest/{}/hotspot?architecture=x64&image_type={}&os=linux&vendor=eclipse&project=jdk",
                     current_endpoints().adoptium_api, major, image_type);
}

// The link and checksum of the first release, or the failure text.
Outcome<AdoptiumPackage> fetch_release_package(const net::HttpClient& client, std::string_view image_type,
                                               std::uint32_t major) {
  net::Request request;
  request.url = release_query_url(image_type, major);
  request.max_body_bytes = kMaxReleaseMetadataBytes;
  net::SendResult sent = client.send(request);
  if (!sent.ok()) {
    // A transfer of kind aborted, such as one stopped at max_body_bytes, is reported with the
    // invalid-metadata text, and any other transport error with the failed-metadata text.
    const bool too_large = sent.error->kind == net::TransportErrorKind::aborted;
    return Failed{fmt::format(fmt::runtime(too_large ? kMetadataInvalidText : kMetadataFailedText),
                              sent.error->message)};
  }
  // Any status of 400 or more fails here, before the body is parsed.
  if (sent.response->status >= 400) {
    return Failed{fmt::format(fmt::runtime(kMetadataFailedText),
                              status_error_text(sent.response->status, sent.response->url))};
  }
  json::Result<std::vector<AdoptiumRelease>> releases = json::parse<std::vector<AdoptiumRelease>>(sent.response->body);
  if (!releases) return Failed{fmt::format(fmt::runtime(kMetadataInvalidText), releases.message())};
  // An empty JSON array means no release matched the query, which differs from a reply that is not
  // a release list.
  if (releases->empty()) return Failed{std::string(kNoRuntimeText)};
  // Only the first release of the reply is used; any later ones are ignored.
  return std::move(releases->front().binary.package);
}

// A file created for one download, removed again unless kept.
class ArchiveFile {
 public:
  // Construction touches nothing on disk; only create() or adopt() makes the destructor
  // responsible for the path.
  explicit ArchiveFile(fs::path path) : path_(std::move(path)) {}
  ~ArchiveFile() {
    // The descriptor is closed before the unlink, so a file is never removed while this object
    // still writes to it.
    fd_.reset();
    if (created_ && !kept_) ::unlink(path_.c_str());
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  bool create() {
    // O_EXCL makes creation fail if anything already stands at the path, and O_NOFOLLOW refuses a
    // symbolic link there. On failure created_ stays false, so the destructor leaves the existing
    // file alone.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    created_ = static_cast<bool>(fd_);
    return created_;
  }
  // Empties the file and rewinds it, so bytes written for an earlier response head are not mixed
  // with the next body.
  bool start_over() { return ::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0; }
  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }
  // Closing can report a delayed write error, so the caller checks it before trusting the file.
  bool close() { return fd_.close(); }
  void keep() { kept_ = true; }
  // Takes over a file that is already there, to remove it at scope end.
  void adopt() { created_ = true; }

 private:
  fs::path path_;
  UniqueFd fd_;
  bool created_ = false;
  bool kept_ = false;
};

// Streams the archive into `file`, hashing it; the lower-case SHA-256, or the failure text.
Outcome<std::string> download_archive(const net::HttpClient& client, const std::string& link, ArchiveFile& file) {
  // One hasher follows the bytes as they are written, so the digest covers exactly the file's
  // content.
  Hasher hasher(DigestAlgorithm::Sha256);
  int failed_status = 0;
  // The first write failure is kept here and reported with the folder's path, ahead of any
  // transport error.
  int write_errno = 0;
  net::BodySink sink;
  sink.on_head = [&](const net::Response& head) {
    // A status of 400 or more is remembered rather than failed at once; on_chunk then declines its
    // body.
    failed_status = head.status >= 400 ? head.status : 0;
    hasher.reset();
    if (!file.start_over()) {
      write_errno = errno;
      // Returning true even when the rewind fails lets the stored errno stop the transfer in
      // on_chunk and be reported afterwards.
      return true;
    }
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    if (failed_status != 0 || write_errno != 0) return false;  // an error body is not wanted
    if (!write_all(file.fd(), chunk)) {
      write_errno = errno;
      return false;
    }
    // The chunk is hashed only after a full write, so a partly written chunk never reaches the
    // digest.
    hasher.update(chunk);
    return true;
  };

  net::Request request;
  request.url = link;
  request.max_body_bytes = kMaxRuntimeArchiveBytes;
  request.speed_floor = client.new_step_floor();  // a download step of one transfer
  net::SendResult sent = client.send(request, &sink);
  // The recorded write error and then the HTTP status are checked before sent.ok(), so the real
  // cause is reported rather than whatever send returns after a declined chunk.
  if (write_errno != 0) return Failed{write_failure_text(write_errno, file.path().parent_path())};
  if (failed_status != 0) {
    // The response's URL is used when there is one, and the requested link otherwise.
    const std::string url = sent.ok() ? sent.response->url : link;
    return Failed{fmt::format(fmt::runtime(kDownloadFailedText), status_error_text(failed_status, url))};
  }
  if (!sent.ok()) return Failed{fmt::format(fmt::runtime(kDownloadFailedText), sent.error->message)};
  // Any error from close() surfaces here as a write failure, before the digest is returned.
  if (!file.close()) return Failed{write_failure_text(errno, file.path().parent_path())};
  return hasher.finish_hex();
}

std::uint64_t now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before the epoch gives a negative count, which is clamped to 0 instead of wrapping
  // to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// ---- unpacking ----

// The components of an entry name that stays inside the destination ("." and empty parts dropped, ".."
// taken back while it stays inside); nothing for an absolute name or one that climbs out.
std::optional<std::vector<std::string>> inside_components(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Using <= lets the last part be read after the final slash. "a/./b/../c" yields ["a","c"],
  // "../x" yields nothing, and "a/.." yields an empty list, which is the destination itself.
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." with nothing to take back would climb above the destination, so the whole name is
      // rejected.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

// Appends only the first `count` parts, so callers can build the path of each folder on the way to
// an entry.
fs::path join(const fs::path& base, const std::vector<std::string>& parts, std::size_t count) {
  fs::path path = base;
  for (std::size_t i = 0; i < count; ++i) path /= parts[i];
  return path;
}

// Whether an existing folder on the way to the entry (below the destination) is a symbolic link.
bool passes_through_link(const fs::path& destination, const std::vector<std::string>& parts) {
  // Starting at i = 1 and stopping before parts.size() checks only the folders above the entry,
  // not the entry itself.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    struct stat st {};
    if (::lstat(join(destination, parts, i).c_str(), &st) != 0) return false;  // the rest does not exist yet
    if (S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

// A symbolic link is kept when its target, read from the link's own folder, stays inside the destination:
// relative, climbing with leading ".." parts no higher than the destination, and no ".." after a name
// (a name may itself be a link, so "name/.." need not lead back where it seems).
bool link_target_inside(std::string_view target, std::size_t link_depth) {
  // With depth 2 (a link at "a/b/l"), "../../x" climbs 2 and is kept, "../../../x" climbs 3 and is
  // skipped, and "x/../y" is skipped because its ".." follows a name.
  if (target.empty() || target.front() == '/') return false;
  std::size_t climbs = 0;
  bool named = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t slash = std::min(target.find('/', start), target.size());
    const std::string_view part = target.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (named) return false;
      ++climbs;
    } else {
      named = true;
    }
  }
  // link_depth counts the folders between the destination and the link, so climbs up to that
  // number still land inside.
  return climbs <= link_depth;
}

// Each handle is created with its holder and freed when the holder leaves scope, so every early
// return in extract_runtime_archive releases both.
struct ArchiveReader {
  archive* handle = archive_read_new();
  ~ArchiveReader() { archive_read_free(handle); }
};
struct DiskWriter {
  archive* handle = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(handle); }
};

std::string archive_failure(archive* handle) {
  // The library's own text is preferred, then the text for its errno, then a fixed phrase when
  // neither is available.
  if (const char* text = archive_error_string(handle); text != nullptr && *text != '\0') return text;
  const int number = archive_errno(handle);
  return number > 0 ? os_error_text(number) : std::string("archive error");
}

enum class EntryPlan { write, skip };

// Decides what happens to one entry and rewrites its names to absolute targets below `destination`.
EntryPlan plan_entry(archive_entry* entry, const fs::path& destination) {
  const mode_t type = archive_entry_filetype(entry);
  const char* hardlink = archive_entry_hardlink(entry);
  // Only regular files, folders, symbolic links and hard links pass; devices, FIFOs and sockets
  // are skipped.
  if (hardlink == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return EntryPlan::skip;

  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) return EntryPlan::skip;
  const auto parts = inside_components(name);
  // An empty list means the entry names the destination itself, which already exists and is not
  // written again.
  if (!parts || parts->empty()) return EntryPlan::skip;  // outside, or the destination itself
  // An entry below a folder that is a symbolic link on disk is skipped, so nothing is written
  // through a link placed by an earlier entry.
  if (passes_through_link(destination, *parts)) return EntryPlan::skip;

  // A hard link must resolve inside the destination, avoid linked folders, and point at a regular
  // file already unpacked.
  if (hardlink != nullptr) {
    // A hard link may only join a regular file already unpacked here.
    const auto target = inside_components(hardlink);
    if (!target || target->empty() || passes_through_link(destination, *target)) return EntryPlan::skip;
    const fs::path target_path = join(destination, *target, target->size());
    struct stat st {};
    if (::lstat(target_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return EntryPlan::skip;
    // The link target becomes an absolute path under the destination, and size 0 means the writer
    // creates only the link, with no data to copy.
    archive_entry_set_hardlink(entry, target_path.c_str());
    archive_entry_set_size(entry, 0);
  } else if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    // parts->size() - 1 is the link's depth; for "a/b/l" the depth is 2.
    if (target == nullptr || !link_target_inside(target, parts->size() - 1)) return EntryPlan::skip;
  }

  // No set-id or sticky bits, nothing writable by others, and the owner may always remove what is here.
  const mode_t perm = archive_entry_perm(entry) & 0755;
  archive_entry_set_perm(entry, type == AE_IFDIR ? (perm | 0700) : (perm | 0600));
  // Every written entry gets an absolute path under the canonical root, so the writer does not
  // resolve names against the working directory.
  archive_entry_set_pathname(entry, join(destination, *parts, parts->size()).c_str());
  return EntryPlan::write;
}

}  // namespace

std::optional<std::string> normalize_sha256_hex(std::string_view checksum) {
  // Only these ASCII whitespace characters are trimmed; other characters are rejected in the loop
  // below.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!checksum.empty() && blank(checksum.front())) checksum.remove_prefix(1);
  while (!checksum.empty() && blank(checksum.back())) checksum.remove_suffix(1);
  // Length is checked after trimming, so a "sha256:" prefix or a truncated digest fails here.
  if (checksum.size() != 64) return std::nullopt;
  std::string hex;
  hex.reserve(64);
  for (const char c : checksum) {
    if (c >= '0' && c <= '9') {
      hex += c;
    } else if (c >= 'a' && c <= 'f') {
      hex += c;
    } else if (c >= 'A' && c <= 'F') {
      // Upper-case digits are lowered so the value compares equal to Hasher's lower-case hex
      // output.
      hex += static_cast<char>(c - 'A' + 'a');
    } else {
      return std::nullopt;
    }
  }
  return hex;
}

Outcome<fs::path> managed_runtime_dir(std::uint32_t major) {
  DirResult runtimes = client_runtimes_dir();
  if (!runtimes.ok()) return Failed{std::move(runtimes.error)};
  // For major 21 this is "<runtimes>/temurin-21".
  return *runtimes.path / fmt::format("temurin-{}", major);
}

std::optional<fs::path> find_runtime_java(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  // Filesystem errors are passed in as error codes, so an unreadable path counts as missing rather
  // than throwing.
  if (fs::path top = folder / "bin" / "java"; fs::exists(top, error)) return top;
  std::vector<fs::path> entries;
  fs::directory_iterator it(folder, error);
  // A listing error ends the loop quietly, and the search goes on with the entries read so far.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(it->path());
  // Sorting by filename bytes makes the choice independent of the order in which the directory
  // returns its entries.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const fs::path& entry : entries) {
    // Covers an archive that unpacks into one top folder, which is one level below `folder`.
    if (fs::path java = entry / "bin" / "java"; fs::exists(java, error)) return java;
  }
  return std::nullopt;
}

std::optional<fs::path> managed_runtime_java(std::uint32_t major) {
  Outcome<fs::path> folder = managed_runtime_dir(major);
  if (!folder) return std::nullopt;
  return find_runtime_java(*folder);
}

std::optional<std::string> remove_runtime_folder(const fs::path& path) {
  struct stat st {};
  // lstat looks at the path itself rather than a link's target. A missing path counts as already
  // removed.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::nullopt : std::optional(os_error_text(errno));
  if (S_ISLNK(st.st_mode)) {
    // A link is unlinked and nothing behind it is touched.
    if (::unlink(path.c_str()) != 0) return os_error_text(errno);
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) return os_error_text(ENOTDIR);
  // remove_all removes links found inside as links; it never descends through one.
  std::error_code error;
  fs::remove_all(path, error);
  // A partial removal may leave some content behind; only the error text is returned.
  if (error) return os_error_text(error);
  return std::nullopt;
}

std::optional<std::string> fetch_temurin_release(const net::HttpClient& client, std::string_view image_type,
                                                 std::uint32_t major, const fs::path& archive) {
  Outcome<AdoptiumPackage> package = fetch_release_package(client, image_type, major);
  if (!package) return package.error();
  const std::optional<std::string> expected = normalize_sha256_hex(package->checksum);
  // The checksum is checked before any file is created, so a reply without a usable digest leaves
  // nothing on disk.
  if (!expected) return std::string(kNoChecksumText);

  ArchiveFile file(archive);
  // errno still holds the failure from open() inside create(); an existing file at the path fails
  // here untouched.
  if (!file.create()) return os_error_text(errno);
  Outcome<std::string> computed = download_archive(client, package->link, file);
  if (!computed) return computed.error();
  // On a mismatch `file` is not kept, so its destructor removes the download.
  if (*computed != *expected) return fmt::format(fmt::runtime(kChecksumMismatchText), *computed, *expected);
  // Only a matching archive survives this scope; the caller must remove it afterwards.
  file.keep();
  return std::nullopt;
}

std::optional<std::string> extract_runtime_archive(const fs::path& archive, const fs::path& destination,
                                                   const RuntimeArchiveLimits& limits) {
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_error_text(errno);
  // Targets are built on the real folder, so the link check of the writer never meets a link above it.
  std::error_code error;
  // fs::canonical fails if the destination is missing, which enforces the precondition that it
  // exists.
  const fs::path root = fs::canonical(destination, error);
  if (error) return os_error_text(error);

  ArchiveReader reader;
  archive_read_support_filter_gzip(reader.handle);
  archive_read_support_format_tar(reader.handle);
  // The reader pulls the archive through the descriptor in 64 KiB blocks, and the descriptor stays
  // owned by fd.
  if (archive_read_open_fd(reader.handle, fd.get(), 64 * 1024) != ARCHIVE_OK) return archive_failure(reader.handle);

  DiskWriter writer;
  archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                    ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);
  // Built once, because every limit breach returns the same text naming the archive.
  const std::string too_large = fmt::format(fmt::runtime(kArchiveTooLargeText), archive.string());
  std::uint64_t entries = 0;
  std::uint64_t declared_total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int read = archive_read_next_header(reader.handle, &entry);
    if (read == ARCHIVE_EOF) break;
    // Warnings are tolerated; only results below ARCHIVE_WARN (failed or fatal) stop the
    // unpacking.
    if (read < ARCHIVE_WARN) return archive_failure(reader.handle);
    // Entries are counted before planning, so skipped entries also count toward max_entries.
    if (++entries > limits.max_entries) return too_large;
    if (plan_entry(entry, root) == EntryPlan::skip) continue;

    const bool has_data = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
    // An entry with no declared size counts as 0 bytes here; the byte check in the data loop still
    // bounds it.
    const std::int64_t size = archive_entry_size_is_set(entry) != 0 ? archive_entry_size(entry) : 0;
    const std::uint64_t declared = has_data && size > 0 ? static_cast<std::uint64_t>(size) : 0;
    if (declared > limits.max_entry_size) return too_large;
    declared_total += declared;
    // The total includes only entries that are written with data; skipped entries and links add
    // nothing.
    if (declared_total > limits.max_total_size) return too_large;

    if (archive_write_header(writer.handle, entry) < ARCHIVE_WARN) return archive_failure(writer.handle);
    if (has_data) {
      std::uint64_t written = 0;
      for (;;) {
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        const int data = archive_read_data_block(reader.handle, &block, &length, &offset);
        if (data == ARCHIVE_EOF) break;
        if (data < ARCHIVE_WARN) return archive_failure(reader.handle);
        written += length;
        // Actual bytes are checked against the declared size, so an entry declaring 10 bytes but
        // holding 12 stops the unpacking at the block that exceeds 10.
        if (written > declared || written > limits.max_entry_size) return too_large;
        if (archive_write_data_block(writer.handle, block, length, offset) < ARCHIVE_WARN) {
          return archive_failure(writer.handle);
        }
      }
    }
    // Finishing each entry is required before the next header; its failure ends the unpacking, and
    // files written so far stay.
    if (archive_write_finish_entry(writer.handle) < ARCHIVE_WARN) return archive_failure(writer.handle);
  }
  // The disk writer applies some folder attributes only when closed, so its result is checked too.
  if (archive_write_close(writer.handle) < ARCHIVE_WARN) return archive_failure(writer.handle);
  return std::nullopt;
}

Outcome<std::string> ensure_java_runtime(std::uint32_t major) {
  // Uses a default client for each call.
  const net::HttpClient client;
  return ensure_java_runtime(client, major);
}

Outcome<std::string> ensure_java_runtime(const net::HttpClient& client, std::uint32_t major,
                                         const RuntimeArchiveLimits& limits) {
  // An installed runtime is accepted only when its probe reports exactly `major`. A probe failure
  // or another major falls through to a fresh install.
  if (const auto installed = managed_runtime_java(major); installed && probe_java_major(*installed) == major) {
    return lossy_utf8(installed->native());
  }
  log_status(fmt::format(fmt::runtime(kDownloadingJavaText), major));

  Outcome<fs::path> folder = managed_runtime_dir(major);
  if (!folder) return std::move(folder).take_failure();
  // Whatever stands at the folder is removed first, so a rejected earlier install never mixes with
  // the new files.
  if (auto removed = remove_runtime_folder(*folder)) return Failed{std::move(*removed)};
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return Failed{os_error_text(error)};

  DirResult runtimes = client_runtimes_dir();
  if (!runtimes.ok()) return Failed{std::move(runtimes.error)};
  // The pid and millisecond time make the name unique per attempt, so O_EXCL in create() does not
  // collide with another process's download.
  const fs::path archive =
      *runtimes.path / fmt::format("temurin-{}-{}-{}.tar.gz", major, static_cast<long>(::getpid()), now_millis());

  // Only a verified archive is kept by the fetch; it is removed after unpacking, whatever the result.
  if (fetch_temurin_release(client, kImageJre, major, archive)) {
    if (auto failure = fetch_temurin_release(client, kImageJdk, major, archive)) return Failed{std::move(*failure)};
  }
  std::optional<std::string> unpacked;
  {
    ArchiveFile verified(archive);
    // Adopting hands the kept archive to this scope's destructor, which deletes it once unpacking
    // ends, whether it succeeded or failed.
    verified.adopt();
    unpacked = extract_runtime_archive(archive, *folder, limits);
  }
  // A failed unpack leaves partial files in the folder; the next call's remove_runtime_folder
  // clears them.
  if (unpacked) return Failed{std::move(*unpacked)};

  const std::optional<fs::path> java = find_runtime_java(*folder);
  if (!java) return Failed{fmt::format(fmt::runtime(kNoExecutableText), major)};
  // The same check as for an installed runtime, so what this call accepts is also accepted by the
  // next call.
  if (probe_java_major(*java) == major) {
    log_status(fmt::format(fmt::runtime(kJavaReadyText), major));
    return lossy_utf8(java->native());
  }
  // A second full probe runs only to explain the rejection, with the found version or the reason
  // Java could not run.
  const ProbedInstallation probe = probe_java_installation(*java, kSourceManaged);
  const std::string detail =
      probe.ok() ? fmt::format(fmt::runtime(kDetectedDetailText), probe.installation->major,
                               probe.installation->version, probe.installation->path)
                 : fmt::format(fmt::runtime(kCannotRunDetailText), lossy_utf8(java->native()), probe.error);
  return Failed{fmt::format(fmt::runtime(kWrongMajorText), major, detail)};
}

}  // namespace quillon::java
