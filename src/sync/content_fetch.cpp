#include "sync/content_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "common/digest.h"
#include "common/encoding.h"
#include "common/fd_io.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "files/beneath.h"
#include "files/long_path.h"
#include "files/regular_file.h"
#include "files/temporary_name.h"
#include "instances/safe_path.h"
#include "net/download.h"
#include "net/status.h"
#include "runtime/cancel.h"
#include "runtime/pool.h"
#include "sync/modrinth_lookup.h"

namespace quillon::sync {

namespace {

namespace fs = std::filesystem;

// Room above a given size for the body of an error answer, and for a body that runs a little past the
// size so that the size check (not the client's cap) names the fault.
constexpr std::uint64_t kBodyRoom = 64 * 1024;
constexpr std::size_t kCopyChunk = 64 * 1024;

std::string write_error_text(int error_number) {
  return error_number == 0 ? std::string(kWriteZeroText) : os_error_text(error_number);
}

std::string format_text(std::string_view text, std::string_view value) {
  return fmt::format(fmt::runtime(text), value);
}

// The largest number of bytes a source may deliver for this entry.
std::uint64_t byte_bound(const instances::ManifestFile& file) {
  return file.size != 0 ? file.size : net::kMaxUnsizedDownloadBytes;
}

// Where a fetch writes: the target's folder, reached from the game folder without following a link, the
// target's name in it and the temporary's ("<name>.quillon-part"). The temporary this fetch created is
// removed when the fetch ends without renaming it onto the target, whatever ends it (a failure, a stop): no
// fetch ever resumes one, and what an unverified body holds has no business in the player's folder.
struct PartPlace {
  UniqueFd folder;
  std::string name;
  std::string part_name;
  bool created = false;  // the temporary at part_name is this fetch's and not placed yet
  // The game folder and the entry's path below it, for the text of a write the system refused.
  fs::path game{};
  std::string relative{};

  // The text of a write into the target's folder that failed with `error`: a full or read-only drive behind a
  // player's link is named by its link; otherwise the system's text.
  std::string write_failure(int error) const {
    const std::optional<std::string> linked = files::linked_write_failure(game, relative, error);
    return linked ? *linked : write_error_text(error);
  }

  ~PartPlace() {
    if (created) ::unlinkat(folder.get(), part_name.c_str(), 0);
  }
};

// Creates the temporary file afresh in the target's folder: whatever is at its name (a leftover, a link) is
// removed first, never what a link points to, and the file is created exclusively without following a link.
Outcome<UniqueFd> open_part(PartPlace& place) {
  if (::unlinkat(place.folder.get(), place.part_name.c_str(), 0) != 0 && errno != ENOENT) {
    return Failed{place.write_failure(errno)};
  }
  place.created = false;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(::openat(place.folder.get(), place.part_name.c_str(), kFlags, 0644));
  if (!fd) return Failed{place.write_failure(errno)};
  place.created = true;
  return fd;
}

std::optional<std::string> write_part(const PartPlace& place, int fd, std::string_view bytes) {
  errno = 0;
  if (!write_all(fd, bytes)) return place.write_failure(errno);
  return std::nullopt;
}

std::optional<std::string> close_part(const PartPlace& place, UniqueFd& fd) {
  if (!fd.close()) return place.write_failure(errno);
  return std::nullopt;
}

// A local source: a regular file (a FIFO or a device is neither waited on nor read), larger than the entry's
// bound refused before a byte is read, and read up to that bound should it grow meanwhile.
std::optional<std::string> copy_local(const ManagedEntry& entry, std::string_view source, PartPlace& part) {
  const std::string source_path(source);
  const std::uint64_t bound = byte_bound(entry.file);
  files::RegularFile in = files::open_regular_file(source_path, bound);
  switch (in.status) {
    case files::ReadStatus::read:
      break;
    case files::ReadStatus::not_regular:
      return format_text(kLocalSourceNotFileText, source_path);
    case files::ReadStatus::too_large:
      return format_text(kContentSizeText, entry.file.path);
    case files::ReadStatus::missing:
    case files::ReadStatus::failed:
      return os_error_text(in.error);
  }

  auto out = open_part(part);
  if (!out) return out.error();
  std::uint64_t total = 0;
  std::string buffer(kCopyChunk, '\0');
  for (;;) {
    const ssize_t n = ::read(in.fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > bound) return format_text(kContentSizeText, entry.file.path);
    if (auto failure = write_part(part, out->get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      return failure;
    }
  }
  return close_part(part, out.value());
}

// Why the strict decoder refused `text`.
std::string base64_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '/' || c == '=';
    if (!alphabet) return fmt::format("invalid symbol {}, offset {}", static_cast<unsigned>(static_cast<unsigned char>(c)), i);
  }
  if (text.size() % 4 != 0) return "invalid input length";
  return "invalid padding or last symbol";
}

// An inline source: "data:<header>,<payload>".
std::optional<std::string> write_inline(std::string_view rest, PartPlace& part) {
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::string(kMalformedDataUrlText);
  const std::string_view header = rest.substr(0, comma);
  std::string_view payload = rest.substr(comma + 1);
  std::string decoded;
  if (header.find("base64") != std::string_view::npos) {
    const std::string_view text = trim_white_space(payload);
    auto bytes = base64_decode_string(text);
    if (!bytes) return format_text(kBase64ErrorText, base64_fault(text));
    decoded = std::move(*bytes);
    payload = decoded;
  }
  auto out = open_part(part);
  if (!out) return out.error();
  if (auto failure = write_part(part, out->get(), payload)) return failure;
  return close_part(part, out.value());
}

// Thrown from the body sink when the temporary file cannot be created; ends the transfer.
struct PartUnusable {};

// A download: the resolved address fetched with up to three attempts, its 2xx body streamed into the
// temporary file. The session goes with it only for a manifest of the community API, and then only where
// net::credentials_allowed admits the address.
std::optional<std::string> download(const ManagedEntry& entry, const net::HttpClient& client, PartPlace& part,
                                    const fs::path& folder, std::atomic<std::uint64_t>& fetched_bytes,
                                    ManifestOrigin origin, const std::shared_ptr<net::SpeedFloor>& floor) {
  auto url = lookup_modrinth_version_by_hash(client, entry.file);
  if (!url) return url.error();

  UniqueFd fd;
  std::string failure;  // the sink's own reason to end the transfer
  std::uint64_t total = 0;
  const std::uint64_t size = entry.file.size;
  net::BodySink sink;
  sink.on_head = [&](const net::Response& head) {
    if (!head.success()) return false;  // no temporary file; the status decides
    failure.clear();
    total = 0;
    auto opened = open_part(part);  // a later attempt starts the file over
    if (!opened) {
      failure = opened.error();
      throw PartUnusable{};
    }
    fd = std::move(opened.value());
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    total += chunk.size();
    if (size != 0 && total > size) {
      failure = format_text(kContentSizeText, entry.file.path);
      return false;
    }
    errno = 0;
    if (!write_all(fd.get(), chunk)) {
      const int error = errno;
      if (!is_no_space(error)) {
        failure = part.write_failure(error);
        return false;
      }
      // A full disk ends the whole step: every other fetch of it ends with the same text (the link's, when a
      // player's link leads to that disk).
      failure = files::linked_write_failure(part.game, part.relative, error).value_or(no_space_text(folder));
      if (floor) floor->end(failure);
      return false;
    }
    fetched_bytes.fetch_add(chunk.size());
    return true;
  };

  const std::uint64_t cap = size == 0                                          ? net::kMaxUnsizedDownloadBytes
                            : size > UINT64_MAX - kBodyRoom ? UINT64_MAX
                                                            : size + kBodyRoom;
  net::GetOutcome outcome;
  try {
    outcome = net::get_with_retries_streamed(client, url.value(), kContentFileLabel,
                                             origin == ManifestOrigin::community_api, sink, cap, floor);
  } catch (const PartUnusable&) {
  }
  if (!failure.empty()) return failure;
  if (floor && floor->end_reason()) return *floor->end_reason();
  if (!outcome.ok()) return outcome.error;
  if (!outcome.response->success()) {
    return format_text(kFetchStatusText, net::status_text(outcome.response->status));
  }
  return close_part(part, fd);
}

// The report of a file in place. Its size is read through the folder the fetch reaches (and a file its owner
// cannot write made writable there); otherwise through the path, only read.
Outcome<ContentEntry> report(const ManagedEntry& entry, const fs::path& game, const fs::path& target,
                             std::string_view action) {
  struct stat st {};
  auto place = files::open_entry_beneath(game, entry.path, false, files::Links::follow);
  if (place) {
    const char* name = place->name.c_str();
    if (::fstatat(place->folder.get(), name, &st, 0) != 0) return Failed{os_error_text(errno)};
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
      (void)::fchmodat(place->folder.get(), name, (st.st_mode & 07777) | S_IWUSR, 0);
    }
  } else if (const int error = files::stat_path(target, st); error != 0) {
    return Failed{os_error_text(error)};
  }
  return ContentEntry{entry.path, static_cast<std::uint64_t>(st.st_size), entry.file.checksum, std::string(action)};
}

// The most of a file in place that its check reads: the entry's size, or what a digest accepts when the
// size is not given.
std::uint64_t in_place_bound(const instances::ManifestFile& file) {
  return file.size != 0 ? file.size : files::kMaxDigestFileSize;
}

}  // namespace

Outcome<EntryCheck> check_entry_in_place(files::VerificationIndex& index, const fs::path& game,
                                         const ManagedEntry& entry) {
  instances::CheckedPath resolved = instances::resolve_inside_instance(game, entry.path);
  if (!resolved.ok()) return Failed{std::move(resolved.error)};
  // No file system takes such a name: nothing can be in place, nor be placed.
  if (auto too_long = files::too_long_for_file_system(entry.path)) return Failed{std::move(*too_long)};
  // A linked file is verified, and named in the index, by the path of the file it leads to: the fetch places it
  // there and names it so.
  EntryCheck check{files::linked_file_place(*resolved.path), false, game};
  // Opened without waiting and looked at before anything is read: what a link may lead to (a FIFO, a device,
  // a file larger than the entry) is simply not the entry's file, and the fetch replaces it or names the link.
  const files::RegularFile file = files::open_regular_file(check.target, in_place_bound(entry.file));
  switch (file.status) {
    case files::ReadStatus::read:
    case files::ReadStatus::missing:  // the index forgets what it knew of the path
      break;
    case files::ReadStatus::not_regular:
    case files::ReadStatus::too_large:
      return check;
    case files::ReadStatus::failed:
      return Failed{os_error_text(file.error)};
  }
  files::MatchResult verified = files::verify_content_entry(index, check.target, entry.file);
  if (!verified.ok()) return Failed{std::move(verified.error)};
  check.valid = verified.matches;
  return check;
}

const json::Record<ContentEntry>& json_record(json::Tag<ContentEntry>) {
  using R = ContentEntry;
  static const auto record = json::Record<R>("ContentEntry")
                                 .field("path", &R::path)
                                 .field("size", &R::size)
                                 .field("checksum", &R::checksum)
                                 .field("action", &R::action);
  return record;
}

namespace {

// The temporary of the file `name` in a folder whose file system takes names of at most `limit` bytes.
std::string part_name_of(std::string_view name, std::size_t limit) {
  if (name.size() + kPartSuffix.size() <= limit) return std::string(name) + std::string(kPartSuffix);
  // Two long names that begin alike keep temporaries apart by the digest of the whole name.
  std::string tail = ".";
  tail.append(digest_hex(DigestAlgorithm::Sha256, name).substr(0, 16)).append(kPartSuffix);
  return files::fitted_name(name, tail, limit);
}

}  // namespace

fs::path part_path_of(const fs::path& target) {
  return target.parent_path() / part_name_of(target.filename().string(), files::kMaxNameBytes);
}

Outcome<ContentEntry> fetch_content_object(const ManagedEntry& entry, const EntryCheck& check,
                                           const net::HttpClient& client,
                                           const std::shared_ptr<files::VerificationIndex>& index,
                                           std::atomic<std::uint64_t>& fetched_bytes, ManifestOrigin origin,
                                           const std::shared_ptr<net::SpeedFloor>& floor) {
  if (check.valid) return report(entry, check.game, check.target, kActionUnchanged);

  // A target that is itself a link is written through: the temporary goes beside the file it leads to, and is
  // verified and carried in the index under that file's path, the one the walk that reached its folder gives.
  auto folder = files::open_entry_beneath(check.game, entry.path, true, files::Links::follow);
  if (!folder) return std::move(folder).take_failure();
  const fs::path target = std::move(folder->place);
  std::string part_name = part_name_of(folder->name, files::name_limit(folder->folder.get()));
  PartPlace place{std::move(folder->folder), folder->name, std::move(part_name), false, check.game, entry.path};
  const fs::path part = target.parent_path() / place.part_name;

  const std::string_view url = entry.file.url;
  if (url.starts_with("file://") || url.starts_with("data:")) {
    auto failure =
        url.starts_with("file://") ? copy_local(entry, url.substr(7), place) : write_inline(url.substr(5), place);
    if (failure) return Failed{std::move(*failure)};
    struct stat written {};
    if (::fstatat(place.folder.get(), place.part_name.c_str(), &written, AT_SYMLINK_NOFOLLOW) != 0) {
      return Failed{os_error_text(errno)};
    }
    fetched_bytes.fetch_add(static_cast<std::uint64_t>(written.st_size));
  } else if (auto failure = download(entry, client, place, target.parent_path(), fetched_bytes, origin, floor)) {
    return Failed{std::move(*failure)};
  }

  // The job owns what it reads: a stopped fetch leaves it running to its end with its answer dropped.
  files::MatchResult match;
  try {
    auto file = std::make_shared<const instances::ManifestFile>(entry.file);
    match = runtime::run_blocking([index, file, part] { return files::verify_content_entry(*index, part, *file); });
  } catch (const runtime::OperationDiscarded&) {
    throw;
  } catch (const std::exception& e) {
    return Failed{e.what()};
  }
  if (!match.ok()) return Failed{std::move(match.error)};
  if (!match.matches) return Failed{format_text(kContentChecksumText, entry.file.path)};

  // Renamed inside the folder reached above, onto the file itself (the one a link at the target leads to).
  if (::renameat(place.folder.get(), place.part_name.c_str(), place.folder.get(), place.name.c_str()) != 0) {
    return Failed{place.write_failure(errno)};
  }
  place.created = false;
  if (auto failure = move_file_stamp(*index, part, target)) return Failed{std::move(*failure)};
  return report(entry, check.game, target, kActionDownloaded);
}

std::optional<std::string> move_file_stamp(files::VerificationIndex& index, const fs::path& from, const fs::path& to) {
  auto locked = index.entries().lock();
  if (locked.poisoned()) return std::string(files::kIndexLockPoisoned);
  auto node = locked->extract(files::index_key(from));
  if (node.empty()) return std::nullopt;
  const files::Record& moved = node.mapped();
  const std::optional<files::Record> stamp = files::file_stamp(to, moved.identity);
  if (stamp && *stamp == moved) locked->insert_or_assign(files::index_key(to), moved);
  return std::nullopt;
}

}  // namespace quillon::sync
