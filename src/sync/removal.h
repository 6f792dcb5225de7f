#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "instances/linked_places.h"
#include "instances/manifest.h"
#include "sync/outcome.h"

// Removal of files that no longer belong in an installation's game folder, at the end of a file sync:
// files that the previous sync placed (as recorded in "install_state.json") and that the current one no
// longer provides, and every file below a "strict" folder that the current sync does not provide.
//
// A folder the player linked is the place the player chose: a stale file the launcher placed behind a link below the
// game folder (a linked folder on its way, or the file itself a link; a game folder that is itself a link is the
// game folder moved, as plain as ever) is removed there only while
// it (for a link: what the link leads to) still holds the content recorded for it (the player may have pointed
// the link at another folder, or share it with another instance: a file of theirs at that name stays, with the
// WARN line kLinkedFileKeptEvent, as does one for which nothing was recorded), and a stale file that is itself a
// link is removed as the link, never what it leads to. In a plain folder a stale file is removed whatever it
// holds. Nothing the launcher does not manage is removed through a link: the strict policy never
// reaches behind one (a strict folder that is a link or lies behind one is left alone with a WARN line
// kLinkedFolderKeptEvent, and a link inside one stays with everything behind it). Only regular files and links
// are removed, never folders. What the sync's instances::PlaceRule leaves alone is never deleted: nothing below
// an "ignore" folder (silently, also when a strict folder is nested in it), nothing under the game folder's
// "saves" or "screenshots", and nothing the launcher keeps there for itself, neither as the path is written nor
// where a link on its way leads inside the game folder (the rule's WARN line names it).
// Every deletion is an unlinkat in a folder reached from the game folder through descriptors
// (files/beneath.h); a linked folder on the way that leads nowhere or to no folder fails with the core's text
// naming it, and nothing is created there.
namespace quillon::sync {

inline constexpr std::string_view kRemoveOldPackageFileText = "no se pudo eliminar archivo antiguo de paquete {}: {}";
inline constexpr std::string_view kRemoveOldManagedFileText = "no se pudo eliminar archivo antiguo {}: {}";
inline constexpr std::string_view kRemoveStrictFileText = "no se pudo eliminar archivo fuera de politica estricta {}: {}";

// The WARN line of a stale file behind a link that is kept, "instance={id} file={path} reason={reason}", with the
// reasons every pack format gives: it no longer holds the content the launcher recorded for it, it cannot be
// read, or no content was recorded for it (a state written before they were).
inline constexpr std::string_view kLinkedFileKeptEvent = "linked_file_kept";
inline constexpr std::string_view kChangedReason = "changed";
inline constexpr std::string_view kUnreadableReason = "unreadable";
inline constexpr std::string_view kUnrecordedReason = "unrecorded";

// The WARN line of a strict folder left alone because it is a link or lies behind one: "instance={id}
// file={strict folder} reason=" kStrictBehindLinkReason.
inline constexpr std::string_view kLinkedFolderKeptEvent = "linked_folder_kept";
inline constexpr std::string_view kStrictBehindLinkReason = "strict_policy_behind_link";

// Recorded path to the checksum specs of the content placed there (a path two packages placed may have two).
using RecordedContent = std::multimap<std::string, std::string>;

// A package the previous sync recorded before the checksums of what it wrote were kept (no "written_checksums"):
// its id, checksum and folder as recorded ("" when absent) and its files.
struct UnrecordedPackage {
  std::string id;
  std::string checksum;
  std::string folder;
  std::vector<std::string> files;
};

// What the previous sync recorded: the paths of its managed files (with the checksum each was placed with,
// where the record names one), and every file of its packages (with the checksum of what was written there,
// where the record names one).
struct ManagedLists {
  std::set<std::string> managed_paths;
  RecordedContent managed_checksums;
  std::set<std::string> package_files;
  RecordedContent package_checksums;
  std::vector<UnrecordedPackage> unrecorded_packages;
};

// The relative path with its "." and empty segments dropped ("mods/./a.jar" and "mods//a.jar" are
// "mods/a.jar"), the form in which the strict walk names the file it finds.
std::string managed_key(std::string_view normalised);

// Reads "/downloads/managed_files" (their "path" and "checksum" strings) and "/downloads/packages" (the strings of their
// "files", and the string members of their "written_checksums") of "install_state.json" in the installation
// folder. A file that cannot be read gives empty lists; one that is not JSON fails with the parser's text.
Outcome<ManagedLists> read_managed_lists(const std::filesystem::path& installation_dir);

// Counts the files of the previous sync's unrecorded packages as written there by the launcher, as the release
// that recorded them removed them by path: called before anything of this sync is placed, it adds the SHA-256 of
// what each file behind a link below the game folder holds now to `previous.package_checksums`, so that a file the
// manifest dropped goes there, while what the player keeps beside it stays. The state this sync leads to records the
// checksums, so this happens once. Nothing is read for a file in a plain folder (removed by its path anyway), for one
// that is a current managed path, or for the files of a package that `packages` still carries with the same id,
// folder and checksum (written again at the same paths, its record gaining their checksums from the cached ZIP). A
// file that cannot be read as a regular file gets no checksum, and stays.
void count_unrecorded_as_written(const std::filesystem::path& game_dir,
                                 const std::vector<instances::ManifestPackage>& packages,
                                 const std::set<std::string>& current_paths, ManagedLists& previous);

// Deletes every previous package file that is not a current managed path and that `rule` does not leave alone;
// behind a link only a file that still holds what was written there goes (the WARN line names the others under
// `installation_id`). Fails with "path fuera de la instancia: {path}" for a recorded path that leaves the game
// folder, with the core's link text for a linked folder on its way that leads nowhere, or with
// "no se pudo eliminar archivo antiguo de paquete {absolute path}: {system text}"; earlier deletions stay.
std::optional<std::string> remove_old_package_files(const std::filesystem::path& game_dir,
                                                    const ManagedLists& previous,
                                                    const std::set<std::string>& current_paths,
                                                    instances::PlaceRule& rule, std::string_view installation_id);

// The same for the previous managed paths and their recorded checksums, with
// "no se pudo eliminar archivo antiguo {}: {}".
std::optional<std::string> remove_old_managed_files(const std::filesystem::path& game_dir,
                                                    const ManagedLists& previous,
                                                    const std::set<std::string>& current_paths,
                                                    instances::PlaceRule& rule, std::string_view installation_id);

// Deletes every regular file below each strict folder whose game-relative path (segments joined by "/")
// is not a current managed path. A strict folder that does not exist, is a link or lies behind one (the WARN
// line names it under `installation_id`), or that `rule` leaves alone by its path is left alone. Fails with the refusal of a folder name that leaves the
// game folder, the system's text for a folder that cannot be opened or listed, or
// "no se pudo eliminar archivo fuera de politica estricta {absolute path}: {system text}".
std::optional<std::string> enforce_strict_policy(const std::filesystem::path& game_dir,
                                                 const std::set<std::string>& strict_folders,
                                                 const std::set<std::string>& current_paths,
                                                 instances::PlaceRule& rule, std::string_view installation_id);

}  // namespace quillon::sync
