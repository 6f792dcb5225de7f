/*
 * Runs the modpack step of a command. It syncs against the trimmed base address. For a request
 * that asks for healing, an InstanceMismatch refusal triggers a new preparation and one more sync.
 * The last result becomes a prefixed failure text, a prefixed manual-download text, or nothing.
 * versioned_modpack_step binds the real sync and preparation into ModpackStepServices and wraps
 * sync_modpack_then_prepare as the step.
 */
#include "modpack/modpack_step.h"

#include <utility>
#include <variant>

namespace quillon::modpack {

std::string manual_download_step_text(std::size_t count) {
  return "Faltan " + std::to_string(count) +
         " mod(s) que hay que descargar a mano desde CurseForge. Pulsa «Abrir páginas», descárgalos y vuelve a "
         "pulsar Jugar.";
}

std::optional<std::string> sync_modpack_then_prepare(const prepare::ModpackStepRequest& request,
                                                     const ModpackStepServices& services) {
  // No address, or one that trims to nothing (for example " / "), means there is nothing to do,
  // and the step succeeds.
  if (!request.backend_url) return std::nullopt;
  const std::string base = sync_base_url(*request.backend_url);
  if (base.empty()) return std::nullopt;

  ModpackSyncResult result = services.sync(request.installation_id, base);
  // Healing only follows the first result, and only for InstanceMismatch; any other failure falls
  // through to the prefixed message below.
  if (request.prepare_on_mismatch && !result.ok() && result.error().kind == ModpackSyncErrorKind::InstanceMismatch) {
    // The preparation gets the address as the command received it, untrimmed.
    const prepare::PrepareRequest healing{request.installation_id, request.backend_url, request.profile_id,
                                          request.profile_name, request.java_path};
    auto prepared = services.prepare(healing);
    // The preparation's own failure text answers bare, without the modpack prefix.
    if (!prepared.ok()) return prepared.error();
    // The second sync's result replaces the first whatever it is; a second mismatch is not healed
    // again.
    result = services.sync(request.installation_id, base);
  }

  if (!result.ok()) return std::string(prepare::kModpackFailurePrefix) + result.error().message;
  // A sync that succeeded but left manual downloads still answers, with the file count; for
  // example, 3 files give the manual prefix followed by "Faltan 3 mod(s)…".
  if (const auto* manual = std::get_if<ModpackSyncSummary::DescargaManual>(&result->value)) {
    return std::string(prepare::kModpackManualPrefix) + manual_download_step_text(manual->archivos.size());
  }
  return std::nullopt;
}

std::function<std::optional<std::string>(const prepare::ModpackStepRequest&)> versioned_modpack_step(
    ModpackEmit emit, prepare::PrepareSettings settings) {
  ModpackStepServices services;
  services.sync = [emit = std::move(emit)](std::string_view id, std::string_view base) {
    return run_modpack_sync(id, base, emit);
  };
  services.prepare = [settings = std::move(settings)](const prepare::PrepareRequest& request) {
    return prepare::run_prepare_task(request, settings);
  };
  // The returned step owns its services by move, so both closures outlive this call and are reused
  // by every run.
  return [services = std::move(services)](const prepare::ModpackStepRequest& request) {
    return sync_modpack_then_prepare(request, services);
  };
}

}  // namespace quillon::modpack
