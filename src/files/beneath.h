#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd_io.h"
#include "common/outcome.h"

// Files written and removed below a base folder (a game folder, a runtime or cache folder) through
// descriptors, never through path texts: the base is opened once, every folder below it is entered with
// O_NOFOLLOW | O_DIRECTORY, a new file is created as a temporary in its final folder's descriptor and renamed
// there. A symbolic link on the way is never followed, whether it leads outside or stays inside, so nothing
// is written or removed anywhere but below the base. A link at the target's own name is replaced by the
// rename, as itself.
namespace quillon::files {

// A folder on the way that is a symbolic link; followed by the path below the base as the caller names it.
inline constexpr std::string_view kLinkInTheWayText = "Hay un enlace simbólico en la carpeta del juego: ";

// The names of a relative path ("/" or "\" separated), empty and "." components dropped. Nothing when one is
// "..", holds a NUL byte, or the path starts at a root.
std::optional<std::vector<std::string>> relative_components(std::string_view relative);

// The folder `relative_folder` below `base` ("" for the base itself), each missing folder created (0755) when
// `create` is set (the base itself with its ancestors, as the launcher's own folder). Failures:
// kLinkInTheWayText + `shown` when a folder on the way is a link; "path fuera de la instancia: " + `shown` for
// a ".." or rooted path; the system's text otherwise (ENOENT for a missing folder when nothing is created).
Outcome<UniqueFd> open_folder_beneath(const std::filesystem::path& base, std::string_view relative_folder,
                                      bool create, std::string_view shown);

// A file's folder, opened as open_folder_beneath opens it, and the file's name in it.
struct EntryBeneath {
  UniqueFd folder;
  std::string name;
};

// The folder of `relative` (a file path below `base`, refused as above or when it names no file) and its
// last name; errors name `relative`.
Outcome<EntryBeneath> open_entry_beneath(const std::filesystem::path& base, std::string_view relative, bool create);

// A new file written under a temporary name in its final folder and then renamed onto its name there. The
// temporary is removed when the object is dropped uncommitted.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Creates `temporary` in the entry's folder (exclusively and never through a link, mode `mode`); a
  // leftover under that name is deleted first when `replace_leftover` is set. The system's text on failure.
  static Outcome<StagedFile> create(EntryBeneath entry, std::string temporary, unsigned mode = 0644,
                                    bool replace_leftover = false);

  int fd() const { return file_.get(); }
  int folder() const { return entry_.folder.get(); }
  const std::string& name() const { return entry_.name; }
  const std::string& temporary() const { return temporary_; }

  // Closes the file (flushed first when `flush` is set) and renames it onto the name; 0 or the errno value
  // of the failing step. After a failure the temporary is still there and removed when the object is dropped.
  int commit(bool flush = false);
  // Closes the file and removes the temporary.
  void discard();
  // Closes the file and leaves the temporary to the caller, who has moved it itself.
  void release();

 private:
  EntryBeneath entry_;
  std::string temporary_;
  UniqueFd file_;
  bool committed_ = false;
};

// What removing one file below the base did.
enum class RemovalStatus {
  removed,  // unlinkat succeeded
  missing,      // nothing at the name, or a folder on the way is missing or no folder
  linked,       // a folder on the way is a symbolic link: nothing was looked at beyond it
  unreachable,  // a folder on the way, or the name, cannot be looked at (`error`)
  failed,       // unlinkat failed (`error`; EISDIR for a folder, which is never removed)
};

struct Removal {
  RemovalStatus status = RemovalStatus::missing;
  int error = 0;  // errno of the failure
};

// Removes the file (or a link itself) at `relative` below `base` through descriptors; a refused path is
// `unreachable` with EINVAL. `unlink`, when given, stands for unlinkat(folder, name, 0) and answers 0 or an errno
// value (tests inject failures through it).
using UnlinkStep = std::function<int(int folder, const std::string& name)>;
Removal remove_beneath(const std::filesystem::path& base, std::string_view relative, const UnlinkStep& unlink = {});

// Deletes the files and links (never folders, never through a link) in the folder `relative_folder` below
// `base` whose names `is_leftover` picks: the temporaries an interrupted run left there. A folder that cannot
// be reached is left alone.
void sweep_beneath(const std::filesystem::path& base, std::string_view relative_folder,
                   const std::function<bool(std::string_view name)>& is_leftover);

}  // namespace quillon::files
