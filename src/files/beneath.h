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
// descriptors, never through path texts: the base is opened once, every folder below it is entered from the
// descriptor of the one above, a new file is created as a temporary in its final folder's descriptor and
// renamed there, so no name given from outside can climb out of the base.
//
// A symbolic link below a game folder is the player's (nothing a pack brings ever becomes one), and a walk
// either treats it as the place the player chose or keeps away from it (Links). Following, a linked folder is
// entered like any folder and a file that is itself a link is written through: what it leads to gets the new
// bytes and the link stays a link. A link that leads nowhere, or to something that is not a folder where one is
// needed, fails naming the linked folder, and nothing is created where it leads.
namespace quillon::files {

// How a walk below the base meets a symbolic link on the way.
enum class Links {
  follow,  // entered, and a file that is a link written through (the pack's files in the player's folders)
  refuse,  // never entered: kLinkInTheWayText (the launcher's own folders)
};

// The two texts of a linked folder that a walk does not enter, each followed by the linked folder's path below
// the base (the path up to and including the link, "/" separated): a link met by a walk that refuses links,
// and a followed link that leads nowhere, or to something that is not a folder.
inline constexpr std::string_view kLinkInTheWayText = "Hay un enlace simbólico en la carpeta del juego: ";
inline constexpr std::string_view kLinkLeadsNowhereText =
    "Un enlace simbólico de la carpeta del juego no lleva a una carpeta: ";
// A file that is itself a link leading nowhere, or to a folder; followed by the file's path below the base.
inline constexpr std::string_view kFileLinkLeadsNowhereText =
    "Un enlace simbólico de la carpeta del juego no lleva a un archivo: ";

// The game folder itself a link that leads nowhere, or to something that is not a folder (a drive that is not
// plugged in); followed by the game folder's path.
inline constexpr std::string_view kGameFolderLinkLeadsNowhereText =
    "La carpeta del juego es un enlace simbólico que no lleva a una carpeta: ";
// A write that found the drive a player's link leads to full, or read-only; followed by the link's path below
// the game folder (the game folder's own path when the game folder itself is the link).
inline constexpr std::string_view kLinkedDiskFullText =
    "No hay espacio suficiente en el disco al que lleva un enlace simbólico de la carpeta del juego: ";
inline constexpr std::string_view kLinkedReadOnlyText =
    "El disco al que lleva un enlace simbólico de la carpeta del juego es de solo lectura: ";

// Whether `text` is one of the link failures above (it may stand after a caller's own prefix): the three texts
// of a link on the way, and the game folder's own.
bool is_link_failure(std::string_view text);

// The game folder as a base: nothing when it is a folder (links followed) or nothing is at its place;
// kGameFolderLinkLeadsNowhereText + its path when it is a link that leads nowhere or to no folder.
std::optional<std::string> game_folder_link_failure(const std::filesystem::path& game);
// The game folder created (with its ancestors) where it is missing, never where a link leads: nothing, the
// text above, or the system's text.
std::optional<std::string> ensure_game_folder(const std::filesystem::path& game);

// The player's link nearest to the file `relative` below `base`: the file itself when it is a link, else the
// deepest folder on its way that is one, as its path below the base ("/" separated); the base's own path when
// only the base is a link. Nothing when no link is on the way (or the path is refused).
std::optional<std::string> link_on_the_way(const std::filesystem::path& base, std::string_view relative);
// The same without the base: the player's link nearest to the file below the base. The game folder that is itself a
// link is the game folder moved (to another drive, say); only a link below it makes the file's place one the
// player may have pointed elsewhere, or shares with another instance.
std::optional<std::string> link_below(const std::filesystem::path& base, std::string_view relative);

// Where `relative` below `canonical_base` (a path with no link, "." or ".." in it, as std::filesystem::canonical
// gives) really lies once every link on its way, its own name included, is followed: its path below the base ("/" separated, "" for the base itself), the names not there (yet)
// taken as written. Nothing when it lies outside the base, or that cannot be told (more than 40 links, a folder that
// cannot be looked at). The names are looked up one at a time from the folder before them, as the system does, so
// the time is linear in the path's length (and the links' own) and two descriptors are held whatever the depth.
std::optional<std::string> real_place_below(const std::filesystem::path& canonical_base, std::string_view relative);

// A write of the file `relative` below `base` that failed with the system's `error`: for a full drive
// (ENOSPC, EDQUOT) or a read-only one (EROFS) reached through a player's link, kLinkedDiskFullText or
// kLinkedReadOnlyText + that link (link_on_the_way). Nothing otherwise: the writer's own text stands.
std::optional<std::string> linked_write_failure(const std::filesystem::path& base, std::string_view relative,
                                                int error);

// The names of a relative path ("/" or "\" separated), empty and "." components dropped. Nothing when one is
// "..", holds a NUL byte, or the path starts at a root.
std::optional<std::vector<std::string>> relative_components(std::string_view relative);
// The first `count` of `names` joined with "/".
std::string joined_components(const std::vector<std::string>& names, std::size_t count);

// The folder `relative_folder` below `base` ("" for the base itself), each missing folder created (0755) when
// `create` is set (the base itself with its ancestors, as the launcher's own folder; a folder behind a
// followed link, as in any folder). The base itself may be a link. Failures: kLinkInTheWayText + the linked
// folder when a folder on the way is a link and `links` refuses them; kLinkLeadsNowhereText + the linked
// folder for a followed link that leads nowhere or to no folder; "path fuera de la instancia: " + `shown` for
// a ".." or rooted path; kNameTooLongText (files/temporary_name.h) + `shown` for a name longer than the file
// system takes, and kPathTooLongText + shown_path(`shown`) for a path longer than kMaxPathBytes, before anything
// is made; the system's text otherwise (ENOENT for a missing folder when nothing
// is created).
Outcome<UniqueFd> open_folder_beneath(const std::filesystem::path& base, std::string_view relative_folder,
                                      bool create, std::string_view shown, Links links);

// A file's folder, opened as open_folder_beneath opens it, and the file's name in it.
struct EntryBeneath {
  UniqueFd folder;
  std::string name;
  // Where it was asked for (the base and the path below it), for the text of a write into it that fails.
  std::filesystem::path base{};
  std::string relative{};
  // The file's path: the base joined with the path below it, or where the links at its name lead (see
  // linked_file_place), so that what is written in `folder` is found again by this path whatever its length.
  std::filesystem::path place{};
};

// The folder of `relative` (a file path below `base`, refused as above or when it names no file) and its
// last name; errors name `relative`. Following links, a file at that name that is itself a link (or a chain
// of them) answers the folder and name of the file it leads to, so that a StagedFile renamed there writes
// through the link; one that leads nowhere or to a folder fails with kFileLinkLeadsNowhereText + `relative`.
// Nothing at the name, or a folder there, answers the name itself. A folder it must create on a full or
// read-only drive behind a player's link fails with linked_write_failure's text. A name longer than the file
// system takes (files/temporary_name.h: more than kMaxNameBytes, or than the file system of its folder says)
// fails with kNameTooLongText + `relative`, and a path longer than kMaxPathBytes with too_long_for_file_system's
// text, before anything is made for it.
Outcome<EntryBeneath> open_entry_beneath(const std::filesystem::path& base, std::string_view relative, bool create,
                                         Links links);

// Where the file at `path` (of any length: files/long_path.h) lies when it is itself a link, or a chain of them:
// the path of the file the last one leads to, each link's text put in place of the link's name (a relative text
// after the link's folder, an absolute one alone), as open_entry_beneath follows them, and nothing else resolved or
// cleaned, so that the system finds the same file by it. `path` itself when it is no link, or a link that leads
// nowhere, or to no file.
std::filesystem::path linked_file_place(const std::filesystem::path& path);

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
  // leftover under that name is deleted first when `replace_leftover` is set. The file is locked for its
  // writer (an open-file-description lock, held until the rename) so that no leftover sweep, of this run or of
  // another process, removes it while it is written; should a sweep take it in the instant before the lock, a
  // name holding a UUID text gets a fresh UUID (a name without one fails with EBUSY's text). linked_write_failure's text for a full or read-only drive
  // behind a player's link, the system's text otherwise.
  static Outcome<StagedFile> create(EntryBeneath entry, std::string temporary, unsigned mode = 0644,
                                    bool replace_leftover = false);

  int fd() const { return file_.get(); }
  int folder() const { return entry_.folder.get(); }
  const std::string& name() const { return entry_.name; }
  const std::string& temporary() const { return temporary_; }

  // Flushes the file when `flush` is set, renames it onto the name, then closes it (its lock goes only then);
  // 0 or the errno value of the failing step. After a failure before the rename the temporary is still there
  // and removed when the object is dropped.
  int commit(bool flush = false);
  // Closes the file and removes the temporary.
  void discard();
  // Closes the file and leaves the temporary to the caller, who has moved it itself.
  void release();

  // The text of a write or commit of this file that failed with `error` when a player's link on the way leads to
  // a full or read-only drive (linked_write_failure); nothing otherwise, and the writer's own text stands.
  std::optional<std::string> linked_failure(int error) const;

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
  linked,       // a folder on the way is a link that was refused or leads nowhere: nothing looked at beyond it
  unreachable,  // a folder on the way, or the name, cannot be looked at (`error`)
  failed,       // unlinkat failed (`error`; EISDIR for a folder, which is never removed)
};

struct Removal {
  RemovalStatus status = RemovalStatus::missing;
  int error = 0;  // errno of the failure
};

// Removes the file (or a link itself, never what it leads to) at `relative` below `base` through descriptors,
// its folders reached as `links` says; a refused path is `unreachable` with EINVAL. `unlink`, when given, stands for unlinkat(folder, name, 0) and answers 0 or an errno
// value (tests inject failures through it).
using UnlinkStep = std::function<int(int folder, const std::string& name)>;
Removal remove_beneath(const std::filesystem::path& base, std::string_view relative, Links links,
                       const UnlinkStep& unlink = {});

// Deletes the files and links (never folders, never what a link leads to) in the folder `relative_folder`
// below `base` whose names `is_leftover` picks: the temporaries an interrupted run left there. A temporary that
// a writer still holds locked (StagedFile, in this process or another) is left alone. The folder is reached as
// `links` says: refusing, a folder on the way that is a link is left alone; following, the player's linked
// folders are swept as any folder. A folder that cannot be reached is left alone.
void sweep_beneath(const std::filesystem::path& base, std::string_view relative_folder,
                   const std::function<bool(std::string_view name)>& is_leftover, Links links = Links::refuse);

}  // namespace quillon::files
