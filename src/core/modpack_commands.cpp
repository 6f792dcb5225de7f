/*
 * Modpack command bodies. Each one turns the instance uuid and edition into an installation id,
 * failing with that call's error text, then runs one modpack operation and serializes what it
 * returns into a BodyResult. Both syncs run under `instances::run_controlled_download`, which is
 * given a factory for the per-attempt callable; that callable sends progress to the app through an
 * emitter built from the handle.
 */
#include "core/modpack_commands.h"

#include <utility>

#include "instances/download_control.h"
#include "instances/installation_id.h"
#include "modpack/manual.h"
#include "modpack/sync.h"
#include "prepare/modpack_step.h"

namespace quillon::core {

packwiz::PackwizEmit packwiz_emitter(const std::shared_ptr<AppHandle>& app) {
  // With no app the emitter is an empty function.
  if (!app) return {};
  return [app](const std::string& event, const std::string& payload) { app->emit(event, payload); };
}

Outcome<packwiz::PackwizSyncResult> packwiz_sync_body(const packwiz::PackwizEmit& emit, std::string_view installation_id,
                                                      const std::optional<std::string>& backend_url,
                                                      const packwiz::PackwizRunSettings& settings) {
  auto outcome = packwiz::run_packwiz_sync(emit, installation_id, backend_url, settings);
  // A failure passes on unchanged; only a success is converted into a PackwizSyncResult.
  if (!outcome.ok()) return std::move(outcome).take_failure();
  return packwiz::packwiz_outcome_to_result(std::move(outcome).value());
}

BodyResult sync_packwiz_modpack(const std::shared_ptr<AppHandle>& app, std::string_view instance_uuid,
                                const std::optional<std::string>& backend_url,
                                std::optional<instances::InstanceEdition> edition,
                                const packwiz::PackwizRunSettings& settings) {
  auto id = instances::installation_id(instance_uuid, edition);
  if (!id.ok()) return BodyResult::failure(id.error());
  // The factory captures app, id, backend_url and settings by reference, so those are only valid
  // while this function runs; the callable it returns holds its own copies.
  auto result = instances::run_controlled_download(*id, [&] {
    // Each attempt owns copies of what it uses: a resumed sync starts again from the pack's first request.
    return [emit = packwiz_emitter(app), id = *id, backend_url, settings](instances::AttemptControl&) {
      return packwiz_sync_body(emit, id, backend_url, settings);
    };
  });
  if (!result.ok()) return BodyResult::failure(result.error());
  return BodyResult::value(packwiz::serialize_packwiz_sync_result(*result));
}

modpack::ModpackEmit modpack_emitter(const std::shared_ptr<AppHandle>& app) {
  if (!app) return {};
  return [app](const std::string& event, const std::string& payload) { app->emit(event, payload); };
}

Outcome<modpack::ModpackSyncSummary> modpack_sync_body(const modpack::ModpackEmit& emit,
                                                       std::string_view installation_id, std::string_view backend_url,
                                                       const modpack::ModpackNetSettings& settings) {
  auto result = modpack::run_modpack_sync(installation_id, backend_url, emit, settings);
  // Unlike the packwiz path, the error message gets prepare::kModpackFailurePrefix in front.
  if (!result.ok()) return Failed{std::string(prepare::kModpackFailurePrefix) + result.error().message};
  return std::move(result).value();
}

BodyResult modpack_sync(const std::shared_ptr<AppHandle>& app, std::string_view instance_uuid,
                        std::string_view backend_url, std::optional<instances::InstanceEdition> edition,
                        const modpack::ModpackNetSettings& settings) {
  auto id = instances::installation_id(instance_uuid, edition);
  if (!id.ok()) return BodyResult::failure(id.error());
  auto summary = instances::run_controlled_download(*id, [&] {
    // backend_url is a view, so the attempt copies it into a std::string of its own.
    return [emit = modpack_emitter(app), id = *id, backend = std::string(backend_url),
            settings](instances::AttemptControl&) { return modpack_sync_body(emit, id, backend, settings); };
  });
  if (!summary.ok()) return BodyResult::failure(summary.error());
  return BodyResult::value(modpack::serialize_modpack_sync_summary(*summary));
}

BodyResult modpack_status(std::string_view instance_uuid, std::string_view backend_url,
                          std::optional<instances::InstanceEdition> edition,
                          const modpack::ModpackNetSettings& settings) {
  auto id = instances::installation_id(instance_uuid, edition);
  if (!id.ok()) return BodyResult::failure(id.error());
  // The status query runs directly, not under run_controlled_download.
  auto status = modpack::query_modpack_status(*id, backend_url, settings);
  if (!status) return BodyResult::failure(status.error());
  return BodyResult::value(modpack::serialize_modpack_status(*status));
}

BodyResult modpack_open_manual_pages(std::string_view instance_uuid, std::optional<instances::InstanceEdition> edition,
                                     const Opener& open) {
  auto id = instances::installation_id(instance_uuid, edition);
  if (!id.ok()) return BodyResult::failure(id.error());
  auto opened = modpack::open_manual_download_pages(*id, open);
  if (!opened) return BodyResult::failure(opened.error());
  // The reply is std::to_string of the returned value, as bare text with no quotes.
  return BodyResult::value(std::to_string(*opened));
}

BodyResult modpack_open_manual_folder(std::string_view instance_uuid, std::optional<instances::InstanceEdition> edition,
                                      const Opener& open) {
  auto id = instances::installation_id(instance_uuid, edition);
  if (!id.ok()) return BodyResult::failure(id.error());
  auto folder = modpack::manual_downloads_folder(*id);
  if (!folder) return BodyResult::failure(folder.error());
  // The opener returns error text only on failure; on success the reply is JSON null.
  if (auto failure = open(folder->string())) return BodyResult::failure(std::move(*failure));
  return BodyResult::null();
}

}  // namespace quillon::core
