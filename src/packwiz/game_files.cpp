#include "packwiz/game_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/os_error.h"
#include "files/beneath.h"
#include "files/regular_file.h"
#include "files/temporary_name.h"
#include "instances/safe_path.h"
#include "packwiz/paths.h"

namespace quillon::packwiz {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

}  // namespace

Outcome<UniqueFd> open_game_folder(const std::filesystem::path& game_folder, std::string_view relative_folder,
                                   bool create) {
  return files::open_folder_beneath(game_folder, relative_folder, create, relative_folder, files::Links::follow);
}

std::optional<std::string> install_pack_file(const PackwizClient& client, PackOrigin origin, std::string_view address,
                                             const std::filesystem::path& game_folder, std::string_view relative_path,
                                             const ExpectedDigest& expected, std::string_view display_name) {
  auto entry = files::open_entry_beneath(game_folder, relative_path, true, files::Links::follow);
  if (!entry) return entry.error();
  const std::string temporary = files::temporary_name_in(entry->folder.get(), entry->name, files::kStagedForm);
  auto staged = files::StagedFile::create(std::move(entry).value(), temporary, 0644);
  if (!staged) return staged.error();

  const std::optional<PackDigest> algorithm = parse_hash_format(expected.hash_format);
  PackDigester digester(algorithm.value_or(PackDigest::Sha256));
  // A full or read-only drive behind a player's link is named by its link; a full disk otherwise is said as
  // such, naming the folder. The temporary goes with `staged` either way.
  const auto write_failure = [&staged, &game_folder, relative_path](int error) {
    return staged->linked_failure(error).value_or(
        write_failure_text(error, (game_folder / std::string(relative_path)).parent_path()));
  };
  std::optional<std::string> write_error;
  auto fetch_error = stream_pack_resource(client, address, origin, kMaxPackFileBytes, [&](std::string_view piece) {
    digester.update(piece);
    if (!write_all(staged->fd(), piece)) {
      write_error = write_failure(errno);
      return false;
    }
    return true;
  });
  if (write_error || fetch_error) return write_error ? *write_error : *fetch_error;

  const std::string actual = digester.finish_hex();
  if (!algorithm || !digests_match(expected.digest, actual)) {
    return "hash corrupto para " + std::string(display_name) + ": esperado " + expected.digest + ", obtenido " + actual;
  }
  if (const int error = staged->commit(true); error != 0) return write_failure(error);
  return std::nullopt;
}

namespace {

// Whether the open file `fd`, read from its start, has `expected` as its digest under `algorithm`. A file that
// grows while it is read stops at the limit all the same.
bool holds_digest(int fd, PackDigest algorithm, std::string_view expected) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  PackDigester digester(algorithm);
  std::vector<char> buffer(kReadPiece);
  std::uint64_t read = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    read += static_cast<std::uint64_t>(n);
    if (read > kMaxPackFileBytes) return false;
    digester.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return digests_match(expected, digester.finish_hex());
}

// Whether the folder of a checked path ("" for the game folder itself) can be reached through the player's links,
// each folder walked once: nothing, or the walk's failure text. No descriptor is kept, so a pack of many folders
// holds none open.
class GameFolders {
 public:
  explicit GameFolders(const std::filesystem::path& game) : game_(game) {}

  const std::optional<std::string>& failure(const std::string& folder) {
    auto found = failures_.find(folder);
    if (found == failures_.end()) {
      auto opened = files::open_folder_beneath(game_, folder, false, folder, files::Links::follow);
      found = failures_.emplace(folder, opened ? std::nullopt : std::optional<std::string>(opened.error())).first;
    }
    return found->second;
  }

 private:
  std::filesystem::path game_;
  std::unordered_map<std::string, std::optional<std::string>> failures_;
};

// A checked path's folder ("" at the top) and name.
std::pair<std::string, std::string> split_path(const std::string& checked) {
  const std::size_t slash = checked.rfind('/');
  if (slash == std::string::npos) return {std::string(), checked};
  return {checked.substr(0, slash), checked.substr(slash + 1)};
}

bool leads_nowhere(std::string_view failure) {
  return failure.starts_with(files::kLinkLeadsNowhereText) || failure.starts_with(files::kGameFolderLinkLeadsNowhereText);
}

}  // namespace

bool game_file_matches(const std::filesystem::path& game_folder, std::string_view relative_path,
                       const ExpectedDigest& expected) {
  const std::optional<PackDigest> algorithm = parse_hash_format(expected.hash_format);
  if (!algorithm) return false;
  const auto names = files::relative_components(relative_path);
  if (!names || names->empty()) return false;
  // Reading goes where the path leads: a folder the player linked, or a file that is a link, is read through
  // it. Only a regular file no larger than a pack file may be is read; anything else (a FIFO, a device, a
  // larger file) is no pack file and counts as different without a byte of it read.
  files::RegularFile file = files::open_regular_file(game_folder / std::string(relative_path), kMaxPackFileBytes);
  if (file.status != files::ReadStatus::read) return false;
  return holds_digest(file.fd.get(), *algorithm, expected.digest);
}

namespace {

// The folders of a cache's files, each listed once when a name in it is first asked for: a few system calls for a
// folder of thousands of files, where a look at each file would take one each. Regular files are known from the
// listing alone; a link (or an entry of a file system that does not say its type) is looked at only when its name
// is asked for. A folder is opened from the game folder by its whole path (the system follows the player's links on
// the way) and closed once listed, so a path of any depth costs time in proportion to its length and the listing
// holds the game folder's descriptor and one more.
class ListedFolders {
 public:
  explicit ListedFolders(const std::filesystem::path& game)
      : game_(::open(game.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

  // Whether the checked path `path`, named `name` in `folder` ("" for the game folder itself), is a regular file,
  // through a link at its name too.
  bool holds_file(const std::string& path, const std::string& folder, const std::string& name) {
    if (!game_) return false;
    const Listing& listed = listing(folder);
    if (!listed.listed) return false;
    if (std::binary_search(listed.regular.begin(), listed.regular.end(), name)) return true;
    struct stat info {};
    return std::binary_search(listed.to_look_at.begin(), listed.to_look_at.end(), name) &&
           ::fstatat(game_.get(), path.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode);
  }

 private:
  struct Listing {
    bool listed = false;
    std::vector<std::string> regular{};     // sorted
    std::vector<std::string> to_look_at{};  // sorted
  };

  const Listing& listing(const std::string& folder) {
    if (auto found = folders_.find(folder); found != folders_.end()) return found->second;
    Listing& listed = folders_.emplace(folder, Listing{}).first->second;
    const UniqueFd fd(::openat(game_.get(), folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) list(fd.get(), listed);
    return listed;
  }

  // The listing read straight from the folder's descriptor, in large pieces.
  void list(int fd, Listing& folder) {
    buffer_.resize(kListingPiece);
    for (;;) {
      const ssize_t n = ::getdents64(fd, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        folder = Listing{};
        return;
      }
      if (n == 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer_.data() + at);
        if (entry->d_type == DT_REG) {
          folder.regular.emplace_back(entry->d_name);
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
          folder.to_look_at.emplace_back(entry->d_name);
        }
        at += entry->d_reclen;
      }
    }
    std::sort(folder.regular.begin(), folder.regular.end());
    std::sort(folder.to_look_at.begin(), folder.to_look_at.end());
    folder.listed = true;
  }

  static constexpr std::size_t kListingPiece = 64 * 1024;
  UniqueFd game_;
  std::vector<char> buffer_;
  std::unordered_map<std::string, Listing> folders_;
};

}  // namespace

std::optional<std::string> first_missing_game_file(const std::filesystem::path& game_folder,
                                                   const std::vector<std::string>& cached_paths) {
  ListedFolders folders(game_folder);
  for (const std::string& path : cached_paths) {
    auto checked = validate_pack_relative_path(path);
    if (!checked) continue;
    const auto [folder, name] = split_path(*checked);
    if (!folders.holds_file(*checked, folder, name)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> unreachable_linked_folder(const std::filesystem::path& game_folder,
                                                     const std::vector<std::string>& cached_paths) {
  GameFolders folders(game_folder);
  for (const std::string& path : cached_paths) {
    auto checked = validate_pack_relative_path(path);
    if (!checked) continue;
    const std::optional<std::string>& failure = folders.failure(split_path(*checked).first);
    if (failure && leads_nowhere(*failure)) return failure;
  }
  return std::nullopt;
}

Removal remove_game_file(const std::filesystem::path& game_folder, std::string_view cached_path,
                         const std::vector<ExpectedDigest>* placed) {
  auto checked = validate_pack_relative_path(cached_path);
  if (!checked) return {RemovalResult::Refused};
  if (!instances::resolve_inside_instance(game_folder, *checked).ok()) return {RemovalResult::Refused};
  const bool behind_link = files::link_below(game_folder, *checked).has_value();

  // Behind a link, the file is looked at in the folder the walk reached, and removed there only when it (or what
  // a link at its name leads to) is still the file that was checked: otherwise it is kept, with the reason.
  std::optional<RemovalResult> kept;
  const files::UnlinkStep unlink_placed = [&](int folder, const std::string& name) {
    if (!placed) {
      kept = RemovalResult::Unrecorded;
      return 0;
    }
    files::RegularFile file = files::open_regular_file_at(folder, name, kMaxPackFileBytes);
    if (file.status != files::ReadStatus::read) {
      kept = RemovalResult::Unreadable;
      return 0;
    }
    const bool holds = std::any_of(placed->begin(), placed->end(), [&](const ExpectedDigest& digest) {
      const std::optional<PackDigest> algorithm = parse_hash_format(digest.hash_format);
      return algorithm && holds_digest(file.fd.get(), *algorithm, digest.digest);
    });
    struct stat held {};
    struct stat named {};
    if (!holds || ::fstat(file.fd.get(), &held) != 0 || ::fstatat(folder, name.c_str(), &named, 0) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      kept = RemovalResult::Changed;
      return 0;
    }
    return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
  };
  const files::Removal removal =
      files::remove_beneath(game_folder, *checked, files::Links::follow, behind_link ? unlink_placed : files::UnlinkStep{});
  switch (removal.status) {
    case files::RemovalStatus::removed:
      return {kept.value_or(RemovalResult::Removed)};
    case files::RemovalStatus::missing:
      return {RemovalResult::Missing};
    case files::RemovalStatus::linked: {
      // The walk again, for the text that names the linked folder.
      const std::string folder = split_path(*checked).first;
      auto opened = files::open_folder_beneath(game_folder, folder, false, folder, files::Links::follow);
      return {RemovalResult::LinkLeadsNowhere, opened.ok() ? std::string() : opened.error()};
    }
    case files::RemovalStatus::unreachable:
      return {RemovalResult::Refused};
    case files::RemovalStatus::failed:
      break;
  }
  return {RemovalResult::Failed, files::linked_write_failure(game_folder, *checked, removal.error).value_or("")};
}

}  // namespace quillon::packwiz
