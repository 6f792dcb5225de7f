/*
 * Handles files that must be fetched by hand. manual_copy_folders lists where to look: the
 * modpack's manual folder, then the XDG download folder, then ~/Downloads. take_manual_copies
 * searches those folders by size and SHA-512 through find_file_by_sha512, sharing one digest cache
 * for the whole call. A match is copied into the object store and verified; the rest become
 * ManualDownload entries. open_manual_download_pages reads the saved list and opens each distinct
 * CurseForge page through the given opener.
 */
#include "modpack/manual.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "common/client_home.h"
#include "common/os_error.h"
#include "modpack/file_ops.h"
#include "instances/installation_id.h"
#include "modpack/hash_text.h"
#include "modpack/hosts.h"
#include "modpack/local_state.h"
#include "net/url.h"

namespace quillon::modpack {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, so HOME="" gives no home folder.
std::optional<std::string> env_text(const char* name) {
  auto value = client_env_lookup()(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// XDG_DOWNLOAD_DIR from the environment, else from user-dirs.dirs ("$HOME/..." or an absolute path).
std::optional<fs::path> xdg_download_folder(const std::optional<std::string>& home) {
  // A relative XDG_DOWNLOAD_DIR is ignored, and the search falls through to user-dirs.dirs.
  if (auto direct = env_text("XDG_DOWNLOAD_DIR")) {
    if (fs::path(*direct).is_absolute()) return fs::path(*direct);
  }
  fs::path config;
  // XDG_CONFIG_HOME counts only when absolute; otherwise HOME/.config is used; with neither there
  // is no answer.
  if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    config = *xdg;
  } else if (home) {
    config = fs::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  // A missing or unreadable file leaves the stream failed, so the loop never runs and the result
  // is none.
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    // The line begins with the key and its opening quote, so rfind always finds one; when that is
    // the only quote, end is key.size() - 1 and the check below skips the line.
    const auto end = line.rfind('"');
    if (end < key.size()) continue;
    std::string value = line.substr(key.size(), end - key.size());
    constexpr std::string_view home_var = "$HOME";
    // Example: XDG_DOWNLOAD_DIR="$HOME/Descargas" with HOME /home/u gives /home/u/Descargas;
    // without HOME the line is skipped.
    if (value.rfind(home_var, 0) == 0) {
      if (!home) continue;
      value = *home + value.substr(home_var.size());
    }
    // Each later absolute match overwrites `found`, so the last valid line wins.
    if (fs::path(value).is_absolute()) found = fs::path(value);
  }
  return found;
}

}  // namespace

std::string curseforge_project_page(std::uint64_t project_id, std::uint64_t file_id) {
  return "https://www." + std::string(kCurseforgeSiteHost) + "/projects/" + std::to_string(project_id) +
         "?fileId=" + std::to_string(file_id);
}

bool is_curseforge_page(std::string_view address) {
  if (writes_user_info(address) || address.find('\\') != std::string_view::npos) return false;
  const auto url = net::parse_url(address);
  if (!url || url->scheme != "https" || !url->username.empty() || url->password || url->port) return false;
  return url->host == kCurseforgeSiteHost || url->host == "www." + std::string(kCurseforgeSiteHost);
}

const json::Record<ManualDownload>& json_record(json::Tag<ManualDownload>) {
  using M = ManualDownload;
  // Only file_name may be absent; the other keys are required.
  static const auto r = json::Record<M>("ManualDownload")
                            .field("path", &M::path)
                            .field("file_name", &M::file_name, json::absent_none)
                            .field("page_url", &M::page_url)
                            .field("project_id", &M::project_id)
                            .field("file_id", &M::file_id)
                            .field("size", &M::size);
  return r;
}

std::vector<fs::path> manual_copy_folders(const fs::path& modpack_folder) {
  const fs::path manual = modpack_folder / kManualFolder;
  std::error_code ec;
  // A creation failure is ignored; the manual folder is still listed first.
  fs::create_directories(manual, ec);
  std::vector<fs::path> folders{manual};
  const auto home = env_text("HOME");
  auto add = [&](const fs::path& folder) {
    // Duplicates compare after lexical normalisation, so ~/Downloads is not listed twice when XDG
    // names it too.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  };
  if (auto xdg = xdg_download_folder(home)) add(xdg->lexically_normal());
  if (home) add((fs::path(*home) / "Downloads").lexically_normal());
  return folders;
}

std::optional<fs::path> find_file_by_sha512(const std::vector<fs::path>& folders, std::uint64_t size,
                                            std::string_view sha512, ManualHashCache& cache) {
  // Folders are searched in order and the first matching file wins; an unreadable folder is
  // skipped, and an iteration error ends only that folder.
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path path = it->path();
      struct stat st {};
      // The entry itself, not what a link points to: links are never taken.
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // A size of 0 is unknown: the digest alone decides, as for a download.
      if (size != 0 && static_cast<std::uint64_t>(st.st_size) != size) continue;
      // Digests are cached by path, so a file checked for one candidate is not hashed again for
      // the next; a file that fails to hash is skipped without caching.
      auto cached = cache.find(path.string());
      if (cached == cache.end()) {
        auto digest = sha512_file(path);
        if (!digest.ok()) continue;
        cached = cache.emplace(path.string(), std::move(digest.value())).first;
      }
      // Compared without regard to letter case on both sides.
      if (ascii_lower(cached->second) == ascii_lower(sha512)) return path;
    }
  }
  return std::nullopt;
}

Checked<std::vector<ManualDownload>> take_manual_copies(const std::vector<ManualCandidate>& candidates,
                                                        const std::vector<fs::path>& folders,
                                                        const fs::path& objects) {
  ManualHashCache cache;
  std::vector<ManualDownload> manual;
  for (const ManualCandidate& candidate : candidates) {
    const std::string sha512 = ascii_lower(candidate.sha512);
    if (auto found = find_file_by_sha512(folders, candidate.size, sha512, cache)) {
      // The object is named by the lower-case digest and overwrites any existing object; a copy
      // error ends the whole call with the system's text.
      const fs::path object = objects / sha512;
      std::error_code ec;
      fs::copy_file(*found, object, fs::copy_options::overwrite_existing, ec);
      if (ec) return os_error_text(ec.value());
      // A copy that fails verification is removed, so no wrong object stays under that digest
      // name.
      if (!object_matches_sha512(objects, sha512)) {
        fs::remove(object, ec);
        return "La copia manual de " + candidate.path + " no pasó la verificación";
      }
      continue;
    }
    // Without a recorded file name, the last path segment is used: "mods/a.jar" gives "a.jar".
    const auto slash = candidate.path.rfind('/');
    manual.push_back(ManualDownload{
        .path = candidate.path,
        .file_name = candidate.source.file_name
                         ? *candidate.source.file_name
                         : (slash == std::string::npos ? candidate.path : candidate.path.substr(slash + 1)),
        .page_url = candidate.page_url,
        .project_id = candidate.source.project_id,
        .file_id = candidate.source.file_id,
        .size = candidate.size,
    });
  }
  return manual;
}

Checked<fs::path> manual_downloads_folder(std::string_view installation_id) {
  // Unlike manual_copy_folders, a failure to create the folder is reported here.
  const DirResult instance = instances::instance_directory(installation_id);
  if (!instance.ok()) return instance.error;
  const fs::path folder = *instance.path / kModpackFolder / kManualFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return os_error_text(ec.value());
  return folder;
}

Checked<std::size_t> open_manual_download_pages(std::string_view installation_id, const PageOpener& open) {
  const DirResult instance = instances::instance_directory(installation_id);
  if (!instance.ok()) return instance.error;
  std::ifstream in(*instance.path / kModpackFolder / kManualListFile, std::ios::binary);
  std::ostringstream text;
  // An empty list file also fails here, because inserting no characters sets the failbit, so it
  // reads as no pending downloads.
  if (!in || !(text << in.rdbuf())) return std::string("No hay descargas manuales pendientes para esta instancia");
  auto list = json::parse<std::vector<ManualDownload>>(text.str());
  if (!list.ok()) return list.error().message;
  std::set<std::string> opened;
  for (const ManualDownload& entry : list.value()) {
    // Non-CurseForge addresses are skipped, and each page opens once however many entries name it.
    if (!is_curseforge_page(entry.page_url) || !opened.insert(entry.page_url).second) continue;
    // The first opener failure ends the call; otherwise the answer is the number of distinct pages
    // opened.
    if (auto failure = open(entry.page_url)) return *failure;
  }
  return opened.size();
}

}  // namespace quillon::modpack
