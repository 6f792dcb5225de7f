#include "files/long_path.h"

#include <climits>
#include <cerrno>

namespace quillon::files {

PathAt path_at(const std::filesystem::path& path) {
  const std::string& text = path.native();
  PathAt at;
  std::size_t from = 0;
  while (text.size() - from >= PATH_MAX) {
    // The longest piece that fits, ending before a "/"; names are far shorter than PATH_MAX, so there is one.
    const std::size_t slash = text.rfind('/', from + PATH_MAX - 1);
    if (slash == std::string::npos || slash < from) {
      at.error = ENAMETOOLONG;
      at.rest = text.substr(from);
      return at;
    }
    // A piece that is only the leading "/" of an absolute path is the root.
    const std::string piece = slash == from ? std::string("/") : text.substr(from, slash - from);
    UniqueFd next(::openat(at.folder(), piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next) {
      at.error = errno;
      at.held.reset();
      at.rest = text.substr(from);
      return at;
    }
    at.held = std::move(next);
    from = slash + 1;
    while (from < text.size() && text[from] == '/') ++from;
  }
  at.rest = from < text.size() ? text.substr(from) : std::string(".");
  return at;
}

int stat_path(const std::filesystem::path& path, struct stat& info, bool follow_links) {
  const PathAt at = path_at(path);
  if (at.error != 0) return at.error;
  if (::fstatat(at.folder(), at.name(), &info, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return 0;
}

UniqueFd open_path(const std::filesystem::path& path, int flags, mode_t mode) {
  const PathAt at = path_at(path);
  if (at.error != 0) {
    errno = at.error;
    return UniqueFd();
  }
  return UniqueFd(::openat(at.folder(), at.name(), flags | O_CLOEXEC, mode));
}

}  // namespace quillon::files
