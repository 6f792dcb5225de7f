/*
 * Lexical checks and joins for manifest paths and other relative paths, plus an open below an
 * instance folder that the kernel keeps inside it. normalize_manifest_path feeds
 * resolve_inside_instance, which wraps join_inside_instance, and check_manifest_path chains the
 * two. open_inside_instance reuses the lexical join, then has openat2 refuse links and any escape.
 * The two classifiers split on both separators and lower ASCII letters only, as the join does.
 */
#include "instances/safe_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/os_error.h"

#include "common/unicode.h"

namespace quillon::instances {

// Both alternatives are strings, so callers must test index() rather than the held type: 0 is the
// normalized text, 1 the refusal.
std::variant<std::string, std::string> normalize_manifest_path(std::string_view path) {
  auto refuse = [&] {
    return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                   "path de manifest invalido: " + std::string(path));
  };
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  // The checks run after the replacement, so "\x" becomes "/x" and is refused as rooted; blank
  // means only white space, yet the text kept is untrimmed.
  if (trim_white_space(out).empty() || out.front() == '/' || out.find(':') != std::string::npos) return refuse();
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(out));
}

std::optional<std::string> join_inside_instance(std::string_view base, std::string_view relative) {
  // The joined text later reaches C calls through c_str, which would end it at a NUL.
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  if (relative.front() == '/' || relative.front() == '\\') return std::nullopt;  // root or network prefix
  if (relative.find(':') != std::string_view::npos) return std::nullopt;        // drive or stream prefix

  // The parts are appended to one text, as path's operator/ would join them.
  std::string out(base);
  bool any = false;
  std::size_t start = 0;
  // Using <= reads the part after the last separator, even an empty one; start then passes the end
  // and stops the loop. Example: base "/i" and "a/./b" give "/i/a/b", while "./" keeps no part and
  // is refused.
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      // A separator is added only when the text lacks one, so base "/i/" gives "/i/a", not
      // "/i//a".
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(part);
      any = true;
    }
    start = end + 1;
  }
  if (!any) return std::nullopt;
  return out;
}

CheckedPath resolve_inside_instance(const std::filesystem::path& base, std::string_view relative) {
  auto joined = join_inside_instance(base.native(), relative);
  if (!joined) return CheckedPath{std::nullopt, "path fuera de la instancia: " + std::string(relative)};
  return CheckedPath{std::filesystem::path(std::move(*joined)), {}};
}

OpenedInside open_inside_instance(const std::filesystem::path& base, std::string_view relative, int flags,
                                  unsigned mode) {
  CheckedPath checked = resolve_inside_instance(base, relative);
  if (!checked.ok()) return {-1, std::move(checked.error)};
  // openat2 takes a path relative to the opened base, so the kept parts are recovered, e.g. "a/b".
  const std::filesystem::path below = checked.path->lexically_relative(base);
  const int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {-1, os_error_text(errno)};
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 rejects a nonzero mode unless O_CREAT or O_TMPFILE is set, so the mode is passed only
  // then.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  // The call is repeated while it is interrupted or asks to be retried.
  do {
    fd = ::syscall(SYS_openat2, dir, below.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  // errno is saved first because close may overwrite it.
  const int error = errno;
  ::close(dir);
  if (fd < 0) {
    // A link in the way, or a path leading out, is the same refusal as a lexical one.
    if (error == ELOOP || error == EXDEV) return {-1, "path fuera de la instancia: " + std::string(relative)};
    return {-1, os_error_text(error)};
  }
  return {static_cast<int>(fd), {}};
}

CheckedPath check_manifest_path(const std::filesystem::path& base, std::string_view manifest_path) {
  auto normalized = normalize_manifest_path(manifest_path);
  // A normalization refusal passes through unchanged, and a join refusal is reworded to quote the
  // path as the manifest gave it, before "\" was replaced.
  if (normalized.index() == 1) return CheckedPath{std::nullopt, std::get<1>(std::move(normalized))};
  CheckedPath resolved = resolve_inside_instance(base, std::get<0>(normalized));
  if (!resolved.ok()) resolved.error = "path fuera de la instancia: " + std::string(manifest_path);
  return resolved;
}

bool is_in_folder_set(std::string_view relative, const std::set<std::string>& folders) {
  return folders.contains(std::string(relative.substr(0, relative.find('/'))));
}

bool is_player_data_path(std::string_view relative) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view first = relative.substr(start, end - start);
    if (!first.empty() && first != ".") {
      std::string lower(first);
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // Only the first component that is not empty and not "." decides. "./Saves/x" is true;
      // "saves.zip" and "a/saves" are false.
      return lower == "saves" || lower == "screenshots";
    }
    start = end + 1;
  }
  return false;
}

bool is_launcher_own_path(std::string_view relative) {
  // The components that remain once "." and ".." are taken into account.
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // Example: "a/../.packwiz" keeps [".packwiz"] and is true, while "../x" climbs above the game
    // folder and is false.
    if (part == "..") {
      if (kept.empty()) return false;  // above the game folder
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  if (kept.empty()) return false;
  std::string first(kept.front());
  for (char& c : first)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (first == kPackwizCacheFolder || first == kLauncherMarkerFolder) return true;
  // "quillon-updater/x" matched above, but ".quillon-teclas" counts only alone, so
  // "a/.quillon-teclas" is false.
  if (kept.size() != 1) return false;
  return first == kKeysMarkerName || first.starts_with(kPerformanceMarkerPrefix);
}

}  // namespace quillon::instances
