#include "files/beneath.h"

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <system_error>
#include <utility>

#include "common/os_error.h"
#include "common/random.h"
#include "files/long_path.h"
#include "files/temporary_name.h"

namespace quillon::files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutsideText = "path fuera de la instancia: ";

// One walk from the base through the first `count` of `names`. `linked` when it stopped at a link: one the
// walk refuses, or a followed one that leads nowhere; `linked_depth` is then the number of names up to and
// including that link.
struct Walk {
  UniqueFd folder;
  int error = 0;
  bool linked = false;
  std::size_t linked_depth = 0;
  bool base_linked = false;  // the base itself is a link that leads nowhere or to no folder
  std::size_t failed_depth = 0;  // the names up to the folder that could not be created
};

bool is_link_at(int folder, const char* name) {
  struct stat info {};
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

Walk walk(const fs::path& base, const std::vector<std::string>& names, std::size_t count, bool create, Links links) {
  Walk result;
  if (create) {
    // The base is the launcher's own folder: created like any of its folders.
    std::error_code ignored;
    fs::create_directories(base, ignored);
  }
  result.folder.reset(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!result.folder) {
    result.error = errno;
    result.base_linked = (result.error == ENOENT || result.error == ENOTDIR || result.error == ELOOP) &&
                         is_link_at(AT_FDCWD, base.c_str());
    return result;
  }
  const int follow_flag = links == Links::follow ? 0 : O_NOFOLLOW;
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = names[i].c_str();
    // A link at the name, even one leading nowhere, makes this fail with EEXIST: nothing is created where it
    // leads.
    if (create && ::mkdirat(result.folder.get(), name, 0755) != 0 && errno != EEXIST) {
      result.error = errno;
      result.failed_depth = i + 1;
      result.folder.reset();
      return result;
    }
    UniqueFd next(::openat(result.folder.get(), name, O_RDONLY | O_DIRECTORY | follow_flag | O_CLOEXEC));
    if (!next) {
      result.error = errno;
      // Following, only a link that leads nowhere or to no folder is the link's fault; a folder behind it that
      // cannot be read is the system's.
      const bool link_fault = links == Links::refuse || result.error == ENOENT || result.error == ENOTDIR ||
                              result.error == ELOOP;
      if (link_fault && is_link_at(result.folder.get(), name)) {
        result.linked = true;
        result.linked_depth = i + 1;
      }
      result.folder.reset();
      return result;
    }
    result.folder = std::move(next);
  }
  return result;
}


std::string walk_failure(const fs::path& base, const Walk& walked, const std::vector<std::string>& names,
                         Links links) {
  if (walked.base_linked) return std::string(kGameFolderLinkLeadsNowhereText) + base.string();
  if (walked.failed_depth > 0) {
    // A folder that could not be made: a full or read-only drive behind a link named by its link, a full disk
    // otherwise by the folder.
    const std::string made = joined_components(names, walked.failed_depth);
    if (auto linked = linked_write_failure(base, made, walked.error)) return *linked;
    return write_failure_text(walked.error, base / made);
  }
  if (!walked.linked) return os_error_text(walked.error);
  const std::string_view text = links == Links::refuse ? kLinkInTheWayText : kLinkLeadsNowhereText;
  return std::string(text) + joined_components(names, walked.linked_depth);
}

// The longest chain of links at a file's name that is followed, as the system's own limit.
constexpr int kMaxFileLinkHops = 40;

// Where the file `entry` names really lies when it is a link, or chain of links: the folder and name of the
// file the last one leads to, and its path (`place`, from the entry's own). Nothing when a link leads nowhere, or
// to a folder or nothing that is a file.
std::optional<EntryBeneath> through_file_links(EntryBeneath entry) {
  for (int hop = 0; hop <= kMaxFileLinkHops; ++hop) {
    struct stat info {};
    if (::fstatat(entry.folder.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // Nothing at the name itself is a new file; nothing where a link leads is a link leading nowhere.
      if (hop == 0) return entry;
      return std::nullopt;
    }
    if (!S_ISLNK(info.st_mode)) {
      if (hop > 0 && !S_ISREG(info.st_mode)) return std::nullopt;
      return entry;
    }
    if (hop == kMaxFileLinkHops) break;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(entry.folder.get(), entry.name.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    const std::size_t slash = target.find_last_of('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::string folder_text = slash == std::string::npos ? "." : target.substr(0, slash);
    if (folder_text.empty()) folder_text = '/';
    // The link's own text decides where it leads: relative to the link's folder, or from the root.
    UniqueFd folder(::openat(entry.folder.get(), folder_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    fs::path place = target.front() == '/' ? fs::path(target) : entry.place.parent_path() / target;
    entry = EntryBeneath{std::move(folder), std::move(name), {}, {}, std::move(place)};
  }
  return std::nullopt;
}

}  // namespace

std::string joined_components(const std::vector<std::string>& names, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '/';
    text += names[i];
  }
  return text;
}

std::optional<std::vector<std::string>> relative_components(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  if (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) return std::nullopt;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") names.emplace_back(part);
    start = end + 1;
  }
  return names;
}

bool is_link_failure(std::string_view text) {
  return text.find(kLinkInTheWayText) != std::string_view::npos ||
         text.find(kLinkLeadsNowhereText) != std::string_view::npos ||
         text.find(kFileLinkLeadsNowhereText) != std::string_view::npos ||
         text.find(kGameFolderLinkLeadsNowhereText) != std::string_view::npos;
}

std::optional<std::string> game_folder_link_failure(const fs::path& game) {
  struct stat info {};
  if (::lstat(game.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
  if (::stat(game.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return std::nullopt;
  return std::string(kGameFolderLinkLeadsNowhereText) + game.string();
}

std::optional<std::string> ensure_game_folder(const fs::path& game) {
  if (auto failure = game_folder_link_failure(game)) return failure;
  std::error_code error;
  fs::create_directories(game, error);
  if (!error) return std::nullopt;
  // A link that came to lead nowhere meanwhile is named all the same.
  if (auto failure = game_folder_link_failure(game)) return failure;
  return os_error_text(error);
}

std::optional<std::string> link_on_the_way(const fs::path& base, std::string_view relative) {
  const auto names = relative_components(relative);
  if (!names) return std::nullopt;
  // From the base towards the file, each folder entered through the links on its way: the deepest link met decides
  // where the bytes go. One look and one open a name, two descriptors at a time, whatever the depth.
  std::size_t deepest = 0;
  UniqueFd folder(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; folder && i < names->size(); ++i) {
    const char* name = (*names)[i].c_str();
    if (is_link_at(folder.get(), name)) deepest = i + 1;
    if (i + 1 < names->size()) folder.reset(::openat(folder.get(), name, O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (deepest > 0) return joined_components(*names, deepest);
  if (is_link_at(AT_FDCWD, base.c_str())) return base.string();
  return std::nullopt;
}

std::optional<std::string> link_below(const fs::path& base, std::string_view relative) {
  std::optional<std::string> link = link_on_the_way(base, relative);
  if (link && fs::path(*link).is_absolute()) return std::nullopt;
  return link;
}

namespace {

// The text a link holds; nothing when it cannot be read.
std::optional<std::string> link_text(int folder, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

}  // namespace

std::optional<std::string> real_place_below(const fs::path& canonical_base, std::string_view relative) {
  const auto names = relative_components(relative);
  if (!names) return std::nullopt;
  UniqueFd folder(::open(canonical_base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  // The real path of `folder` from the root, name by name: the base's own names first.
  std::vector<std::string> real;
  for (const fs::path& part : canonical_base.relative_path()) real.push_back(part.string());
  const std::vector<std::string> base_names = real;
  // The names still to follow, the next one last: a link's own names take its place.
  std::vector<std::string> pending(names->rbegin(), names->rend());
  bool gone = false;  // a name on the way is not there (yet): the rest is taken as written
  int hops = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    const bool last = pending.empty();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!real.empty()) real.pop_back();
      if (!gone) {
        folder.reset(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return std::nullopt;
      }
      continue;
    }
    if (gone) {
      real.push_back(std::move(name));
      continue;
    }
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return std::nullopt;
      gone = true;
      real.push_back(std::move(name));
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      if (++hops > kMaxFileLinkHops) return std::nullopt;
      std::optional<std::string> target = link_text(folder.get(), name);
      if (!target || target->empty()) return std::nullopt;
      if (target->front() == '/') {
        real.clear();
        folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return std::nullopt;
      }
      std::vector<std::string> parts;
      for (std::size_t start = 0; start <= target->size();) {
        std::size_t end = target->find('/', start);
        if (end == std::string::npos) end = target->size();
        parts.emplace_back(target->substr(start, end - start));
        start = end + 1;
      }
      pending.insert(pending.end(), std::make_move_iterator(parts.rbegin()), std::make_move_iterator(parts.rend()));
      continue;
    }
    if (!last) {
      if (!S_ISDIR(info.st_mode)) {
        gone = true;  // nothing can lie below a file
      } else {
        folder.reset(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return std::nullopt;
      }
    }
    real.push_back(std::move(name));
  }
  if (real.size() < base_names.size() || !std::equal(base_names.begin(), base_names.end(), real.begin())) {
    return std::nullopt;
  }
  std::string below;
  for (std::size_t i = base_names.size(); i < real.size(); ++i) {
    if (!below.empty()) below += '/';
    below += real[i];
  }
  return below;
}

std::optional<std::string> linked_write_failure(const fs::path& base, std::string_view relative, int error) {
  std::string_view text;
  if (error == ENOSPC || error == EDQUOT) {
    text = kLinkedDiskFullText;
  } else if (error == EROFS) {
    text = kLinkedReadOnlyText;
  } else {
    return std::nullopt;
  }
  const std::optional<std::string> link = link_on_the_way(base, relative);
  if (!link) return std::nullopt;
  return std::string(text) + *link;
}

Outcome<UniqueFd> open_folder_beneath(const fs::path& base, std::string_view relative_folder, bool create,
                                      std::string_view shown, Links links) {
  auto names = relative_components(relative_folder);
  if (!names) return Failed{std::string(kOutsideText) + std::string(shown)};
  if (auto too_long = too_long_for_file_system(relative_folder)) {
    // The same refusal, naming the folder as the caller shows it.
    const bool path = too_long->starts_with(kPathTooLongText);
    return Failed{std::string(path ? kPathTooLongText : kNameTooLongText) + (path ? shown_path(shown) : std::string(shown))};
  }
  Walk walked = walk(base, *names, names->size(), create, links);
  if (!walked.folder) {
    // A file system that takes shorter names than most.
    if (walked.error == ENAMETOOLONG) return Failed{std::string(kNameTooLongText) + std::string(shown)};
    return Failed{walk_failure(base, walked, *names, links)};
  }
  return std::move(walked.folder);
}

Outcome<EntryBeneath> open_entry_beneath(const fs::path& base, std::string_view relative, bool create, Links links) {
  auto names = relative_components(relative);
  if (!names || names->empty()) return Failed{std::string(kOutsideText) + std::string(relative)};
  if (auto too_long = too_long_for_file_system(relative)) return Failed{std::move(*too_long)};
  Walk walked = walk(base, *names, names->size() - 1, create, links);
  if (!walked.folder) {
    if (walked.error == ENAMETOOLONG) return Failed{std::string(kNameTooLongText) + std::string(relative)};
    return Failed{walk_failure(base, walked, *names, links)};
  }
  // Nothing of a name longer than its folder's file system takes can be there, nor be made.
  if (names->back().size() > name_limit(walked.folder.get())) {
    return Failed{std::string(kNameTooLongText) + std::string(relative)};
  }
  fs::path place = base / joined_components(*names, names->size());
  EntryBeneath entry{std::move(walked.folder), std::move(names->back()), base, std::string(relative), std::move(place)};
  if (links == Links::refuse) return entry;
  std::optional<EntryBeneath> real = through_file_links(std::move(entry));
  if (!real) return Failed{std::string(kFileLinkLeadsNowhereText) + std::string(relative)};
  real->base = base;
  real->relative = std::string(relative);
  return std::move(*real);
}

fs::path linked_file_place(const fs::path& path) {
  struct stat info {};
  if (stat_path(path, info, false) != 0 || !S_ISLNK(info.st_mode)) return path;
  // The link's folder reached in pieces, as a path of any length is.
  UniqueFd folder = open_path(path.parent_path(), O_RDONLY | O_DIRECTORY);
  if (!folder) return path;
  std::optional<EntryBeneath> real = through_file_links(EntryBeneath{std::move(folder), path.filename(), {}, {}, path});
  return real ? std::move(real->place) : path;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : entry_(std::move(other.entry_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    entry_ = std::move(other.entry_);
    temporary_ = std::move(other.temporary_);
    file_ = std::move(other.file_);
    committed_ = std::exchange(other.committed_, true);
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

namespace {

// Whether `name` in `folder` is still the file open as `fd`.
bool still_named(int folder, const std::string& name, int fd) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A temporary's name that holds a UUID text (the writers' temporaries do, before or after a suffix of their
// own), with a fresh one in place of its last; false for any other name.
bool take_fresh_name(std::string& temporary) {
  constexpr std::size_t kUuidText = 36;
  for (std::size_t at = temporary.size() >= kUuidText ? temporary.size() - kUuidText + 1 : 0; at-- > 0;) {
    if (is_uuid_text(std::string_view(temporary).substr(at, kUuidText))) {
      temporary.replace(at, kUuidText, uuid_v4());
      return true;
    }
  }
  return false;
}

}  // namespace

Outcome<StagedFile> StagedFile::create(EntryBeneath entry, std::string temporary, unsigned mode,
                                       bool replace_leftover) {
  const int folder = entry.folder.get();
  if (replace_leftover && ::unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT) {
    return Failed{os_error_text(errno)};
  }
  UniqueFd file;
  for (int attempt = 0;; ++attempt) {
    file.reset(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode)));
    if (!file) {
      const int error = errno;
      if (auto linked = linked_write_failure(entry.base, entry.relative, error)) return Failed{std::move(*linked)};
      return Failed{write_failure_text(error, (entry.base / entry.relative).parent_path())};
    }
    // Held until the rename, so that the leftover sweep of another run (an instance sharing this folder through
    // a link) never takes it. A sweep that reached it in the instant before the lock removes it: another name
    // then. A file system without such locks has sweeps that cannot lock either, and so remove nothing.
    const int locked = lock_open_file(file.get(), true);
    if (locked != EAGAIN && locked != EACCES && (locked != 0 || still_named(folder, temporary, file.get()))) break;
    file.reset();
    if (attempt == 7 || !take_fresh_name(temporary)) return Failed{os_error_text(EBUSY)};
  }
  StagedFile staged;
  staged.entry_ = std::move(entry);
  staged.temporary_ = std::move(temporary);
  staged.file_ = std::move(file);
  staged.committed_ = false;
  return staged;
}

int StagedFile::commit(bool flush) {
  if (flush && file_ && ::fsync(file_.get()) != 0) return errno;
  // Renamed while still open, so that its lock keeps every sweep away up to the last moment it has this name.
  if (::renameat(entry_.folder.get(), temporary_.c_str(), entry_.folder.get(), entry_.name.c_str()) != 0) {
    return errno;
  }
  committed_ = true;
  if (file_ && !file_.close()) return errno;
  return 0;
}

void StagedFile::discard() {
  file_.reset();
  if (!committed_ && entry_.folder) ::unlinkat(entry_.folder.get(), temporary_.c_str(), 0);
  committed_ = true;
}

void StagedFile::release() {
  file_.reset();
  committed_ = true;
}

std::optional<std::string> StagedFile::linked_failure(int error) const {
  return linked_write_failure(entry_.base, entry_.relative, error);
}

Removal remove_beneath(const fs::path& base, std::string_view relative, Links links, const UnlinkStep& unlink) {
  auto names = relative_components(relative);
  if (!names || names->empty()) return {RemovalStatus::unreachable, EINVAL};
  Walk walked = walk(base, *names, names->size() - 1, false, links);
  if (!walked.folder) {
    if (walked.linked || walked.base_linked) return {RemovalStatus::linked, walked.error};
    if (walked.error == ENOENT || walked.error == ENOTDIR) return {RemovalStatus::missing, 0};
    return {RemovalStatus::unreachable, walked.error};
  }
  const std::string& name = names->back();
  struct stat info {};
  if (::fstatat(walked.folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {RemovalStatus::missing, 0};
    return {RemovalStatus::unreachable, errno};
  }
  const int error = unlink ? unlink(walked.folder.get(), name)
                           : (::unlinkat(walked.folder.get(), name.c_str(), 0) == 0 ? 0 : errno);
  if (error != 0) return {RemovalStatus::failed, error};
  return {RemovalStatus::removed, 0};
}

void sweep_beneath(const std::filesystem::path& base, std::string_view relative_folder,
                   const std::function<bool(std::string_view name)>& is_leftover, Links links) {
  auto opened = open_folder_beneath(base, relative_folder, false, relative_folder, links);
  if (!opened) return;
  const UniqueFd& folder = opened.value();
  const int listed_fd = ::dup(folder.get());
  if (listed_fd < 0) return;
  DIR* listing = ::fdopendir(listed_fd);
  if (listing == nullptr) {
    ::close(listed_fd);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_leftover(entry->d_name)) leftovers.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : leftovers) {
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      ::unlinkat(folder.get(), name.c_str(), 0);  // the link itself, never what it leads to
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    const UniqueFd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A writer holds its temporary locked until its rename (another run may be writing it now, in a folder it
    // shares through a link); so does a sweep that got there first.
    if (!file || lock_open_file(file.get(), false) != 0 || !still_named(folder.get(), name, file.get())) continue;
    ::unlinkat(folder.get(), name.c_str(), 0);
  }
}

}  // namespace quillon::files
