#include "sync/link_places.h"

#include <algorithm>
#include <system_error>

#include "common/launcher_log.h"
#include "common/log_text.h"
#include "files/beneath.h"
#include "instances/safe_path.h"

namespace quillon::sync {

namespace fs = std::filesystem;

namespace {

// Whether `path` equals `base` or lies below it, component by component (both already canonical).
bool lies_within(const fs::path& path, const fs::path& base) {
  auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return b == base.end();
}

}  // namespace

LinkedPlaces::LinkedPlaces(const fs::path& game) : game_(game) {
  std::error_code error;
  canonical_ = fs::canonical(game, error);
  if (error) canonical_.clear();
}

std::optional<std::string> LinkedPlaces::redirected(std::string_view relative) {
  if (canonical_.empty()) return std::nullopt;
  const auto names = files::relative_components(relative);
  if (!names || names->empty()) return std::nullopt;
  std::string written;
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    if (i > 0) written += '/';
    written += (*names)[i];
  }
  auto found = folders_.find(written);
  if (found == folders_.end()) {
    // The folders that exist are followed, the rest (still to be made) taken as written.
    std::error_code error;
    const fs::path real = fs::weakly_canonical(game_ / written, error);
    std::optional<fs::path> below;
    if (!error && lies_within(real, canonical_)) below = real.lexically_relative(canonical_);
    found = folders_.emplace(written, std::move(below)).first;
  }
  if (!found->second) return std::nullopt;
  std::string real = found->second->generic_string();
  real = real == "." || real.empty() ? names->back() : real + "/" + names->back();
  if (real == (written.empty() ? names->back() : written + "/" + names->back())) return std::nullopt;
  return real;
}

bool kept_apart(std::string_view relative, const std::set<std::string>& ignore_folders, std::string_view what) {
  if (instances::is_in_folder_set(relative, ignore_folders)) return true;
  const bool player_data = instances::is_player_data_path(relative);
  if (!player_data && !instances::is_launcher_own_path(relative)) return false;
  (void)write_log_line(kLogWarn, kLogTargetInstaller, player_data ? "player_data_skipped" : "launcher_file_skipped",
                       sanitize_log_text(what));
  return true;
}

}  // namespace quillon::sync
