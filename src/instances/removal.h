#pragma once

#include <functional>
#include <string_view>

#include "common/outcome.h"
#include "common/time.h"
#include "instances/install_state.h"
#include "instances/local_db.h"

// Removal of the installed files of one official installation, and its install state put back to
// "No instalado".
namespace quillon::instances {

inline constexpr std::string_view kUnknownRemovableDownload = "Descarga desconocida";
inline constexpr std::string_view kRemovalWhileBusy = "Espera a que termine la instalación.";
inline constexpr std::string_view kFolderPointsElsewhere = "La carpeta de instalación apunta a otra ubicación.";
// Followed by the system's text.
inline constexpr std::string_view kRemovalFailed = "No se pudo eliminar la descarga: ";
inline constexpr std::string_view kRemovedStateMissing = "Estado de instalación no encontrado";

// Only the two editions of the three official instances can be removed (exact bytes).
bool is_removable_installation(std::string_view installation_id);

struct RemovalEnv {
  LocalDb db{};
  const Clock* clock = &system_clock();
  // Called with the folder just before it is deleted (tests look at the installation while it is removed).
  std::function<void()> before_delete{};
};

// Blocks on the file system: runs on the blocking pool. In this order, each refusal ending it:
//   1. kUnknownRemovableDownload for any id but the six;
//   2. kRemovalWhileBusy unless try_begin_removal marks the installation; the mark is held until the end,
//      so no operation can start on the installation while its folder is deleted and its state reset;
//   3. the folder from instance_directory (its error text);
//   4. the folder's own attributes, without following a link at it: missing skips to 6; another failure
//      answers the system's text;
//   5. the canonical paths of the data folder's "instances" and of the installation folder (the system's text
//      when either fails); unless the latter is the former joined with the id, kFolderPointsElsewhere and
//      nothing is deleted. Then the folder is deleted recursively; a link met inside is removed itself and
//      never entered. A failure answers kRemovalFailed and the system's text (what was deleted stays so);
//   6. one database transaction drops every install state of the id and appends the fresh one at the end;
//      its error text, or the first entry of the id (kRemovedStateMissing when none).
Outcome<InstanceInstallState> remove_instance_download(const RemovalEnv& env, std::string_view installation_id);
Outcome<InstanceInstallState> remove_instance_download(std::string_view installation_id);

}  // namespace quillon::instances
