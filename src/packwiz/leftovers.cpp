#include "packwiz/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "packwiz/game_files.h"

namespace quillon::packwiz {

namespace {

constexpr std::string_view kMarker = ".quillon-tmp-";

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in hex digits of either case.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_pack_download_leftover(std::string_view name) {
  if (name.size() < 1 + 1 + kMarker.size() + 36 || name.front() != '.') return false;
  const std::string_view uuid = name.substr(name.size() - 36);
  const std::string_view before = name.substr(0, name.size() - 36);
  return is_uuid_text(uuid) && before.ends_with(kMarker);
}

void sweep_pack_download_leftovers(const std::filesystem::path& game_folder, std::string_view relative_folder) {
  auto folder = open_game_folder(game_folder, relative_folder, false);
  if (!folder) return;
  const int listed = ::dup(folder->get());
  if (listed < 0) return;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_pack_download_leftover(entry->d_name)) leftovers.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : leftovers) {
    struct stat info {};
    if (::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) ::unlinkat(folder->get(), name.c_str(), 0);
  }
}

}  // namespace quillon::packwiz
