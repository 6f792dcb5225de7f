/*
 * Decides whether a path below the game folder is left alone: ignore folders match silently, while
 * a path kept apart for player or launcher data also logs a warning.
 */
#include "sync/link_places.h"

#include "common/launcher_log.h"
#include "common/log_text.h"
#include "instances/safe_path.h"

namespace quillon::sync {

bool kept_apart(std::string_view relative, const std::set<std::string>& ignore_folders, std::string_view what) {
  if (instances::is_in_folder_set(relative, ignore_folders)) return true;
  const instances::KeptApart kind = instances::kept_apart_by_path(relative);
  if (kind == instances::KeptApart::none) return false;
  (void)write_log_line(kLogWarn, kLogTargetInstaller, instances::kept_apart_event(kind), sanitize_log_text(what));
  return true;
}

}  // namespace quillon::sync
