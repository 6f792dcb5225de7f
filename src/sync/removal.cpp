#include "sync/removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "common/fd_io.h"
#include "common/launcher_log.h"
#include "common/log_text.h"
#include "common/os_error.h"
#include "files/beneath.h"
#include "files/checksum.h"
#include "files/folder_walk.h"
#include "instances/safe_path.h"
#include "sync/ascii.h"

namespace quillon::sync {

namespace fs = std::filesystem;

std::string managed_key(std::string_view normalised) {
  std::string key;
  std::size_t start = 0;
  while (start <= normalised.size()) {
    std::size_t end = normalised.find('/', start);
    if (end == std::string_view::npos) end = normalised.size();
    const std::string_view segment = normalised.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      if (!key.empty()) key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key;
}

Outcome<ManagedLists> read_managed_lists(const fs::path& installation_dir) {
  ManagedLists lists;
  std::ifstream in(installation_dir / "install_state.json", std::ios::binary);
  if (!in) return lists;
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return lists;

  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Failed{e.what()};
  }
  const auto at = [&doc](const char* pointer) -> const nlohmann::json* {
    const nlohmann::json::json_pointer ptr(pointer);
    return doc.contains(ptr) ? &doc.at(ptr) : nullptr;
  };
  if (const auto* files = at("/downloads/managed_files"); files && files->is_array()) {
    for (const auto& item : *files) {
      if (!item.is_object()) continue;
      const auto path = item.find("path");
      if (path == item.end() || !path->is_string()) continue;
      lists.managed_paths.insert(path->get<std::string>());
      const auto checksum = item.find("checksum");
      if (checksum != item.end() && checksum->is_string()) {
        lists.managed_checksums.emplace(path->get<std::string>(), checksum->get<std::string>());
      }
    }
  }
  if (const auto* packages = at("/downloads/packages"); packages && packages->is_array()) {
    for (const auto& item : *packages) {
      if (!item.is_object()) continue;
      const auto files = item.find("files");
      if (files == item.end() || !files->is_array()) continue;
      for (const auto& file : *files) {
        if (file.is_string()) lists.package_files.insert(file.get<std::string>());
      }
      const auto written = item.find("written_checksums");
      if (written == item.end()) {
        const auto text = [&item](const char* key) {
          const auto found = item.find(key);
          return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        UnrecordedPackage& package =
            lists.unrecorded_packages.emplace_back(UnrecordedPackage{text("id"), text("checksum"), text("folder"), {}});
        for (const auto& file : *files) {
          if (file.is_string()) package.files.push_back(file.get<std::string>());
        }
        continue;
      }
      if (!written->is_object()) continue;
      for (const auto& [path, checksum] : written->items()) {
        if (checksum.is_string()) lists.package_checksums.emplace(path, checksum.get<std::string>());
      }
    }
  }
  return lists;
}

namespace {

// Why a file behind a link is not removed, as its WARN line says it: nothing, when it still holds one of the
// contents `recorded` names (the file at `name` in `folder`, a regular file or a link to one, opened without
// waiting — a link followed only when `is_link` —, read up to the digests' limit, and still the file at that name
// once read); else kUnrecordedReason, kUnreadableReason or kChangedReason.
std::optional<std::string_view> why_kept(int folder, const std::string& name, bool is_link, const fs::path& shown,
                                         std::pair<RecordedContent::const_iterator, RecordedContent::const_iterator> recorded) {
  const bool any_recorded = std::any_of(recorded.first, recorded.second, [](const auto& checksum) {
    return files::parse_checksum_spec(checksum.second).has_value();
  });
  if (!any_recorded) return kUnrecordedReason;
  const UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (is_link ? 0 : O_NOFOLLOW)));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return kUnreadableReason;
  const bool holds = std::any_of(recorded.first, recorded.second, [&](const auto& checksum) {
    const std::optional<files::ChecksumSpec> spec = files::parse_checksum_spec(checksum.second);
    if (!spec || ::lseek(file.get(), 0, SEEK_SET) != 0) return false;
    const files::OpenedFileDigest digest =
        files::digest_opened_file(spec->algorithm, file.get(), shown, files::kMaxDigestFileSize);
    return !digest.hex.empty() && equal_ignoring_ascii_case(digest.hex, spec->hex);
  });
  struct stat named {};
  const bool still = ::fstatat(folder, name.c_str(), &named, is_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
                     named.st_dev == info.st_dev && named.st_ino == info.st_ino;
  if (holds && still) return std::nullopt;
  return kChangedReason;
}

// Removes the stale file at `relative` below the game folder, reached through the folders the player linked
// as any folder is. Only a regular file or a link is removed, a link as itself, never what it leads to; a
// folder or anything gone is left alone. Behind a link below the game folder (a linked folder on its way, or the
// file itself a link) it is removed only while it (for a link: what it leads to) holds content the
// launcher recorded for it (the player may have pointed the link at another folder, or share it with another
// instance); otherwise it stays with the WARN line kLinkedFileKeptEvent. A linked folder on the way that leads
// nowhere or to no folder fails with the core's text naming it; the message's text when the removal itself fails.
std::optional<std::string> remove_stale(const fs::path& game_dir, const std::string& relative, const fs::path& shown,
                                        std::string_view message, const RecordedContent& recorded,
                                        std::string_view installation_id) {
  const auto names = files::relative_components(relative);
  if (!names || names->empty()) return std::nullopt;
  std::string folder_text;
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    if (i > 0) folder_text += '/';
    folder_text += (*names)[i];
  }
  auto folder = files::open_folder_beneath(game_dir, folder_text, false, folder_text, files::Links::follow);
  if (!folder) {
    if (files::is_link_failure(folder.error())) return folder.error();
    return std::nullopt;  // the folder is gone, or cannot be looked at
  }
  const std::string& name = names->back();
  struct stat info {};
  if (::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return std::nullopt;
  // The game folder itself a link is the game folder moved; only a link below it (files::link_below) makes this a
  // place the player may have pointed elsewhere.
  const bool is_link = S_ISLNK(info.st_mode);
  if (is_link || files::link_below(game_dir, folder_text).has_value()) {
    if (const auto reason = why_kept(folder->get(), name, is_link, shown, recorded.equal_range(relative))) {
      (void)write_log_line(kLogWarn, kLogTargetInstaller, kLinkedFileKeptEvent,
                           "instance=" + std::string(installation_id) + " file=" + sanitize_log_text(relative) +
                               " reason=" + std::string(*reason));
      return std::nullopt;
    }
  }
  if (::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return fmt::format(fmt::runtime(message), shown.string(), os_error_text(errno));
  }
  return std::nullopt;
}

std::optional<std::string> remove_candidates(const fs::path& game_dir, const std::set<std::string>& candidates,
                                             const std::set<std::string>& current_paths, instances::PlaceRule& rule,
                                             std::string_view message, const RecordedContent& recorded,
                                             std::string_view installation_id) {
  for (const std::string& candidate : candidates) {
    if (current_paths.contains(candidate)) continue;
    if (rule.leaves_alone_by_path(candidate)) continue;
    const instances::CheckedPath resolved = instances::resolve_inside_instance(game_dir, candidate);
    if (!resolved.ok()) return resolved.error;
    // A link the player made may lead back into the game folder: the same rules hold where it leads.
    if (rule.leaves_alone(candidate, instances::Reach::remove)) continue;
    if (auto failed = remove_stale(game_dir, candidate, *resolved.path, message, recorded, installation_id)) {
      return failed;
    }
  }
  return std::nullopt;
}

// Deletes every regular file below the open strict folder `top` (`relative` below the game folder) whose
// path is not a current one. Folders are entered through descriptors and never through a link: a link in it,
// to a folder or a file, is the player's and stays with everything behind it. One folder is open at a time
// (files::walk_folders), so neither a deep tree nor a wide one holds more than two descriptors.
std::optional<std::string> enforce_in(const fs::path& game_dir, UniqueFd top, const std::string& relative,
                                      const std::set<std::string>& current_paths) {
  std::string file;
  const files::FolderVisit sweep = files::visit_entries(
      [&](int folder, const std::string& path, const std::string& name, const struct stat& info)
          -> std::optional<std::string> {
        if (!S_ISREG(info.st_mode)) return std::nullopt;
        file.assign(path).append("/").append(name);
        if (current_paths.contains(file)) return std::nullopt;
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
          return fmt::format(fmt::runtime(kRemoveStrictFileText), (game_dir / file).string(), os_error_text(errno));
        }
        return std::nullopt;
      });
  return files::walk_folders(std::move(top), relative, sweep);
}

// Whether the manifest carries `recorded` unchanged: a package of the same id, folder and checksum (ASCII case
// ignored, as the package stage compares it with its record).
bool carried_unchanged(const UnrecordedPackage& recorded, const std::vector<instances::ManifestPackage>& packages) {
  return std::any_of(packages.begin(), packages.end(), [&](const instances::ManifestPackage& package) {
    return !recorded.id.empty() && package.id == recorded.id && package.folder == recorded.folder &&
           equal_ignoring_ascii_case(package.checksum, recorded.checksum);
  });
}

}  // namespace

void count_unrecorded_as_written(const fs::path& game_dir, const std::vector<instances::ManifestPackage>& packages,
                                 const std::set<std::string>& current_paths, ManagedLists& previous) {
  std::set<std::string> counted;
  for (const UnrecordedPackage& recorded : previous.unrecorded_packages) {
    if (carried_unchanged(recorded, packages)) continue;
    for (const std::string& file : recorded.files) {
      if (current_paths.contains(file) || !counted.insert(file).second) continue;
      const instances::CheckedPath resolved = instances::resolve_inside_instance(game_dir, file);
      if (!resolved.ok() || !files::link_below(game_dir, file)) continue;
      const std::optional<std::string> digest =
          files::regular_file_digest(files::ChecksumAlgorithm::sha256, *resolved.path, files::kMaxDigestFileSize);
      if (digest) previous.package_checksums.emplace(file, "sha256:" + *digest);
    }
  }
}

std::optional<std::string> remove_old_package_files(const fs::path& game_dir, const ManagedLists& previous,
                                                    const std::set<std::string>& current_paths,
                                                    instances::PlaceRule& rule, std::string_view installation_id) {
  return remove_candidates(game_dir, previous.package_files, current_paths, rule, kRemoveOldPackageFileText,
                           previous.package_checksums, installation_id);
}

std::optional<std::string> remove_old_managed_files(const fs::path& game_dir, const ManagedLists& previous,
                                                    const std::set<std::string>& current_paths,
                                                    instances::PlaceRule& rule, std::string_view installation_id) {
  return remove_candidates(game_dir, previous.managed_paths, current_paths, rule, kRemoveOldManagedFileText,
                           previous.managed_checksums, installation_id);
}

std::optional<std::string> enforce_strict_policy(const fs::path& game_dir, const std::set<std::string>& strict_folders,
                                                 const std::set<std::string>& current_paths,
                                                 instances::PlaceRule& rule, std::string_view installation_id) {
  for (const std::string& name : strict_folders) {
    const instances::CheckedPath resolved = instances::resolve_inside_instance(game_dir, name);
    if (!resolved.ok()) return resolved.error;
    if (rule.leaves_alone_by_path(name)) continue;
    const std::string relative = resolved.path->lexically_relative(game_dir).generic_string();
    // Never behind a link: a strict folder that is one, or lies behind one, is the player's place, and what
    // is there is not the pack's to sweep.
    auto folder = files::open_folder_beneath(game_dir, relative, false, relative, files::Links::refuse);
    if (!folder) {
      if (files::is_link_failure(folder.error())) {
        (void)write_log_line(kLogWarn, kLogTargetInstaller, kLinkedFolderKeptEvent,
                             "instance=" + std::string(installation_id) + " file=" + sanitize_log_text(name) +
                                 " reason=" + std::string(kStrictBehindLinkReason));
        continue;
      }
      if (folder.error() == os_error_text(ENOENT) || folder.error() == os_error_text(ENOTDIR)) continue;
      return folder.error();  // there, but it cannot be looked at
    }
    if (auto failed = enforce_in(game_dir, std::move(folder).value(), relative, current_paths)) return failed;
  }
  return std::nullopt;
}

}  // namespace quillon::sync
