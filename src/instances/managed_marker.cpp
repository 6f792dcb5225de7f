/*
 * Makes sure a game folder holds the launcher's marker, writing it once through a staged file and
 * leaving whatever already sits at its path.
 */
#include "instances/managed_marker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/fd_io.h"
#include "common/os_error.h"
#include "files/beneath.h"
#include "files/temporary_name.h"
#include "instances/safe_path.h"

namespace quillon::instances {

// Checked when compiling: the path must start with the marker folder followed at once by a slash,
// not by a longer name sharing its prefix.
static_assert(kManagedMarkerPath.starts_with(kLauncherMarkerFolder) &&
                  kManagedMarkerPath[kLauncherMarkerFolder.size()] == '/',
              "the marker lies in the folder that no pack may name");

std::optional<std::string> ensure_launcher_managed_marker(const std::filesystem::path& game_folder) {
  auto entry = files::open_entry_beneath(game_folder, kManagedMarkerPath, true, files::Links::refuse);
  if (!entry) return entry.error();
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW makes a link at the path count as present without following it.
  if (::fstatat(entry->folder.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return std::nullopt;
  const std::string temporary = files::temporary_name_in(entry->folder.get(), entry->name, files::kStagedForm);
  auto staged = files::StagedFile::create(std::move(entry).value(), temporary, 0644);
  if (!staged) return staged.error();
  if (!write_all(staged->fd(), kManagedMarkerText)) return os_error_text(errno);
  // commit reports an errno-style code, zero on success.
  if (const int error = staged->commit(true); error != 0) return os_error_text(error);
  return std::nullopt;
}

}  // namespace quillon::instances
