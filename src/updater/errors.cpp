/*
 * Turns an updater error into the Spanish text shown to the player, joining the failed action, a
 * fixed phrase for the error's kind and the error's own description.
 */
#include "updater/errors.h"

#include <fmt/format.h>

namespace quillon::updater {

// Each kind maps to one fixed phrase; "other", and any value outside the listed kinds, falls
// through to "error inesperado".
std::string_view error_kind_text(UpdaterErrorKind kind) {
  switch (kind) {
    case UpdaterErrorKind::io:
      return "no se pudo escribir o ejecutar el instalador en este equipo";
    case UpdaterErrorKind::release_not_found:
      return "no se encontro informacion de la version nueva";
    case UpdaterErrorKind::network:
      return "no hay conexion con el servidor de actualizaciones";
    case UpdaterErrorKind::target_not_found:
      return "la version nueva no tiene instalador para este sistema";
    case UpdaterErrorKind::signature:
      return "la firma del instalador no es valida (descarga rechazada por seguridad)";
    case UpdaterErrorKind::permission_cancelled:
      return "se cancelo el permiso de administrador";
    case UpdaterErrorKind::insecure_transport:
      return "la direccion de actualizaciones no usa https";
    case UpdaterErrorKind::other:
      break;
  }
  return "error inesperado";
}

// Example: action "descargar" with a network error gives "No se pudo descargar la actualizacion:
// no hay conexion con el servidor de actualizaciones. (…)".
std::string update_error_text(std::string_view action, const UpdaterError& error) {
  // The description may come from outside (a server's status line, a library); keep it on one line.
  std::string description = error.description;
  for (char& c : description) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // The description goes last in parentheses, so an empty one leaves "()".
  return fmt::format("No se pudo {} la actualizacion: {}. ({})", action, error_kind_text(error.kind), description);
}

}  // namespace quillon::updater
