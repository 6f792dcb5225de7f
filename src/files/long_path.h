#pragma once

#include <sys/stat.h>

#include <fcntl.h>

#include <filesystem>
#include <string>

#include "common/fd_io.h"

// Paths longer than the system takes in one call. A game folder's own path and a pack path of up to
// kMaxPathBytes below it together may pass PATH_MAX, where open(2) and stat(2) answer ENAMETOOLONG for a file
// that is there. Such a path is taken in pieces instead: each piece of under PATH_MAX bytes, cut at a "/", is
// opened from the folder the piece before it reached, so the system still looks up every name itself (links
// followed and ".." resolved as in one call), in time linear in the path's length and with two descriptors at a
// time whatever its depth.
namespace quillon::files {

// A path as the system's *at calls take it: the folder a long path's leading pieces reached, and the rest.
struct PathAt {
  UniqueFd held;     // the folder reached (O_PATH); empty for a path short enough to be taken whole
  std::string rest;  // the path from there ("." when the path ends with the folder itself)
  int error = 0;     // the errno value of a leading piece that could not be opened (ENOENT, ENOTDIR, ...)

  int folder() const { return held ? held.get() : AT_FDCWD; }
  const char* name() const { return rest.c_str(); }
};

// `path` split as above: whole (folder() is AT_FDCWD) when it is shorter than PATH_MAX bytes.
PathAt path_at(const std::filesystem::path& path);

// stat(2) of a path of any length (lstat(2) when `follow_links` is false): 0, or the errno value.
int stat_path(const std::filesystem::path& path, struct stat& info, bool follow_links = true);

// open(2) of a path of any length with `flags` (O_CLOEXEC always added); an empty descriptor with errno set.
UniqueFd open_path(const std::filesystem::path& path, int flags, mode_t mode = 0);

}  // namespace quillon::files
