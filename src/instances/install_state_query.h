#pragma once

#include <filesystem>
#include <string_view>

#include "common/outcome.h"
#include "common/time.h"
#include "instances/install_state.h"
#include "instances/local_db.h"

// The install state of one installation as the library page sees it: the stored entry, first reconciled
// with what is on disk. Found files make a not-yet-installed entry "ready", vanished files put a stale one
// back to "No instalado", and an installation that is being worked on keeps what its operation records.
namespace quillon::instances {

inline constexpr std::string_view kInstallStateNotFound = "estado de instalacion no encontrado";
inline constexpr std::string_view kInstalledMessage = "Instalación existente; se comprobarán los cambios al jugar";
inline constexpr std::string_view kNotInstalledMessage = "No instalado";

// Whether the installation's modpack state ("modpack/estado.json": only "instance_uuid", "version" and
// "files" are read) belongs to `installation_id`, records a version and at least one file, the "game"
// folder exists, and one recorded path (backslashes read as slashes; a drive, root or ".." is skipped)
// names a regular file below "game" (a symbolic link does not count). Anything unreadable is false; it
// never fails and writes nothing.
bool list_modpack_managed_files(const std::filesystem::path& installation_dir, std::string_view installation_id);

// The reconciled entry of `installation_id`. One transaction of `db` (LocalDb::update): load, the missing
// entries added, the busy snapshot (is_installation_busy, taken once before any file is looked at), the
// disk evidence, the decision, the entry updated, then the single save. The folder comes from
// instance_directory. Answers kInstallStateNotFound when the entry is missing, the database's or the
// folder's error text otherwise; the entry is answered only when the save succeeded.
//
// Disk evidence, each absent when it cannot be read:
//   - modpack files: list_modpack_managed_files;
//   - prepared file: "install_state.json" names this installation in "instance_uuid" and has a string
//     "prepared_at";
//   - jar: "game/mods" holds a regular file (not a link, not a folder) of more than 0 bytes whose extension is
//     "jar" in any letter case;
//   - managed file: with the prepared file, one "/downloads/managed_files" element's "path" names a regular
//     file inside "game";
//   - manifest files: the database's manifest for this installation lists files, and every one is a regular
//     file inside "game".
Outcome<InstanceInstallState> load_install_state(const LocalDb& db, const Clock& clock,
                                                 std::string_view installation_id);
// The same on the client home's database and the system clock.
Outcome<InstanceInstallState> load_install_state(std::string_view installation_id);

}  // namespace quillon::instances
