/*
 * Walks a folder tree depth first while holding one descriptor for the current folder: each folder
 * below is opened by name with O_NOFOLLOW, and the walk returns to the folder above through "..",
 * which is checked against the device and inode recorded when that folder was entered.
 * walk_folders keeps a stack of Level records; `visit` supplies each folder's names to enter, and
 * `leave` runs once a folder's subtree is done. visit_entries builds a visit from folder_names
 * plus a per-entry callback, and remove_tree uses it to unlink entries on visit and folders on
 * leave.
 */
#include "files/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/os_error.h"

namespace quillon::files {

std::optional<std::string> walk_folders(UniqueFd top, std::string path, const FolderVisit& visit,
                                        const FolderLeave& leave) {
  // A folder entered and not yet left: the folders below it still to enter (the next one last), where its path ends
  // in `path`, and what it is, to know it again from below.
  struct Level {
    std::vector<std::string> folders;
    std::size_t path_size = 0;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::vector<Level> levels;
  UniqueFd folder = std::move(top);
  // Records the current folder's identity before visiting, so a later return through ".." from
  // below can be checked against it.
  const auto enter = [&]() -> std::optional<std::string> {
    struct stat self {};
    if (::fstat(folder.get(), &self) != 0) return os_error_text(errno);
    auto below = visit(folder.get(), path);
    if (!below) return below.error();
    // Reversed so that pop_back from the end yields the names in the order the visit returned
    // them.
    std::reverse(below->begin(), below->end());
    // path_size is taken after the name was appended, so a Level marks where its own path ends.
    levels.push_back(Level{std::move(below).value(), path.size(), self.st_dev, self.st_ino});
    return std::nullopt;
  };
  if (auto failed = enter()) return failed;
  while (!levels.empty()) {
    if (!levels.back().folders.empty()) {
      const std::string name = std::move(levels.back().folders.back());
      levels.back().folders.pop_back();
      // A name that became a link or a non-folder since it was listed fails here and ends the
      // walk; it is not entered.
      UniqueFd inner(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!inner) return os_error_text(errno);
      folder = std::move(inner);
      path.append("/").append(name);
      if (auto failed = enter()) return failed;
      continue;
    }
    const std::size_t depth = levels.size();
    levels.pop_back();
    // The top is never left through "..", and `leave` is not called for it.
    if (depth == 1) break;
    // Back to the folder above, which must still be the one this folder was entered from.
    UniqueFd up(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up) return os_error_text(errno);
    struct stat above {};
    if (::fstat(up.get(), &above) != 0) return os_error_text(errno);
    if (above.st_dev != levels.back().device || above.st_ino != levels.back().inode) return os_error_text(ESTALE);
    folder = std::move(up);
    // Levels.back() is now the folder above. For example, with "/a" (size 2) above and path
    // "/a/b", name is "b" and path returns to "/a".
    const std::string name = path.substr(levels.back().path_size + 1);
    path.resize(levels.back().path_size);
    if (leave) {
      if (auto failed = leave(folder.get(), name)) return failed;
    }
  }
  return std::nullopt;
}

Outcome<std::vector<std::string>> folder_names(int folder) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so the caller's
  // `folder` stays open.
  const int listed = ::dup(folder);
  if (listed < 0) return Failed{os_error_text(errno)};
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    // Saved before close can overwrite errno.
    const int error = errno;
    ::close(listed);
    return Failed{os_error_text(error)};
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, so only a changed errno tells them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) return Failed{os_error_text(error)};
  return names;
}

FolderVisit visit_entries(EntryVisit entry) {
  return [entry = std::move(entry)](int folder, const std::string& path) -> Outcome<std::vector<std::string>> {
    auto names = folder_names(folder);
    if (!names) return names;
    std::vector<std::string> folders;
    for (const std::string& name : *names) {
      struct stat info {};
      // Not following links, so a link to a folder goes to `entry` and is never entered.
      if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return Failed{os_error_text(errno)};
      }
      if (S_ISDIR(info.st_mode)) {
        folders.push_back(name);
      } else if (auto failed = entry(folder, path, name, info)) {
        return Failed{std::move(*failed)};
      }
    }
    return folders;
  };
}

std::optional<std::string> remove_tree(const std::filesystem::path& root) {
  // A plain file at `root` fails with ENOTDIR and a link fails with ELOOP; both are then unlinked
  // below.
  UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) {
    if (errno == ENOENT) return std::nullopt;
    // A file, or a link: removed as itself.
    if (errno != ENOTDIR && errno != ELOOP) return os_error_text(errno);
    if (::unlink(root.c_str()) != 0 && errno != ENOENT) return os_error_text(errno);
    return std::nullopt;
  }
  const FolderVisit empty = visit_entries([](int folder, const std::string&, const std::string& name,
                                             const struct stat&) -> std::optional<std::string> {
    // ENOENT is passed over, because something else may have removed the name after the listing.
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return os_error_text(errno);
    return std::nullopt;
  });
  // Runs after a folder's subtree is emptied and removes that folder from the one above.
  const FolderLeave remove_folder = [](int above, const std::string& name) -> std::optional<std::string> {
    if (::unlinkat(above, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return os_error_text(errno);
    return std::nullopt;
  };
  if (auto failed = walk_folders(std::move(top), root.string(), empty, remove_folder)) return failed;
  // The top itself is removed last, because the walk never leaves it.
  if (::rmdir(root.c_str()) != 0 && errno != ENOENT) return os_error_text(errno);
  return std::nullopt;
}

}  // namespace quillon::files
