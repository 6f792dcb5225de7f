#pragma once

#include <string>
#include <string_view>

// Failures of the self-update and the player's texts for them.
namespace quillon::updater {

enum class UpdaterErrorKind {
  io,                    // writing, replacing or starting the new executable; its private folder
  release_not_found,     // every endpoint answered with a failure status
  network,               // the HTTP client failed, or the download answered outside 200-299
  target_not_found,      // the release has no artefact for this platform
  signature,             // the signature is not base64, cannot be decoded or does not verify
  permission_cancelled,  // an administrator permission was refused (no such step on Linux)
  insecure_transport,    // an endpoint does not use https
  other,                 // no endpoint, bad versions, a release description of the wrong form, ...
};

struct UpdaterError {
  UpdaterErrorKind kind = UpdaterErrorKind::other;
  std::string description;  // one line, English
};

// The Spanish text of a kind.
std::string_view error_kind_text(UpdaterErrorKind kind);

// Action words of the error text.
inline constexpr std::string_view kActionConfigure = "configurar";
inline constexpr std::string_view kActionCheck = "buscar";
inline constexpr std::string_view kActionInstall = "instalar";

// "No se pudo {action} la actualizacion: {kind text}. ({description})".
std::string update_error_text(std::string_view action, const UpdaterError& error);

}  // namespace quillon::updater
