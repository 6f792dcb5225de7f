#include "instances/managed_marker.h"

#include <sys/stat.h>

#include "common/atomic_file.h"
#include "common/os_error.h"

namespace quillon::instances {

std::optional<std::string> ensure_launcher_managed_marker(const std::filesystem::path& game_folder) {
  const std::filesystem::path marker = game_folder / std::string(kManagedMarkerPath);
  struct stat info {};
  if (::lstat(marker.c_str(), &info) == 0) return std::nullopt;
  if (auto failure = replace_file(marker, kManagedMarkerText, {.mode = 0644})) return os_error_text(failure->error);
  return std::nullopt;
}

}  // namespace quillon::instances
