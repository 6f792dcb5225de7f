#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "core/app_handle.h"
#include "core/body_result.h"
#include "core/command_context.h"
#include "instances/instance_types.h"
#include "modpack/http.h"
#include "modpack/progress.h"
#include "packwiz/progress.h"
#include "packwiz/sync_run.h"

// The modpack commands of one installation: the two syncs the player starts by hand (long operations under
// the download control, keyed by the installation id), the status query, and the two manual-download
// helpers. Every command first turns the instance uuid and edition into the installation id.
namespace quillon::core {

// The window's event sink for the packwiz run; nothing is sent without a window.
packwiz::PackwizEmit packwiz_emitter(const std::shared_ptr<AppHandle>& app);

// `packwiz_sync_body`: one attempt of the packwiz sync; its failure text unchanged. An installation without
// a pack is the outcome "skipped", not a failure.
Outcome<packwiz::PackwizSyncResult> packwiz_sync_body(const packwiz::PackwizEmit& emit, std::string_view installation_id,
                                                      const std::optional<std::string>& backend_url,
                                                      const packwiz::PackwizRunSettings& settings = {});

// `sync_packwiz_modpack`: packwiz_sync_body in the download control's frame; the result record as JSON.
BodyResult sync_packwiz_modpack(const std::shared_ptr<AppHandle>& app, std::string_view instance_uuid,
                                const std::optional<std::string>& backend_url,
                                std::optional<instances::InstanceEdition> edition,
                                const packwiz::PackwizRunSettings& settings = {});

// The window's event sink for the versioned modpack sync; nothing is sent without a window.
modpack::ModpackEmit modpack_emitter(const std::shared_ptr<AppHandle>& app);

// `modpack_sync_body`: one attempt of the versioned modpack sync with the address as received (the sync
// trims it). Every summary is the answer, manual downloads included; any failure is "[modpack] " + its
// message, and nothing prepares the installation here.
Outcome<modpack::ModpackSyncSummary> modpack_sync_body(const modpack::ModpackEmit& emit,
                                                       std::string_view installation_id, std::string_view backend_url,
                                                       const modpack::ModpackNetSettings& settings = {});

// `modpack_sync`: modpack_sync_body in the download control's frame; the summary as JSON.
BodyResult modpack_sync(const std::shared_ptr<AppHandle>& app, std::string_view instance_uuid,
                        std::string_view backend_url, std::optional<instances::InstanceEdition> edition,
                        const modpack::ModpackNetSettings& settings = {});

// `modpack_status`: the installed version from the installation's "modpack/estado.json", the published one
// from "{base}/v1/instances/{id}/version" (base: the address with its trailing "/" removed, nothing else),
// and whether they differ by manifest digest. A failed request is the answer; there is no offline answer.
BodyResult modpack_status(std::string_view instance_uuid, std::string_view backend_url,
                          std::optional<instances::InstanceEdition> edition,
                          const modpack::ModpackNetSettings& settings = {});

// `modpack_open_manual_pages`: the number of CurseForge pages opened from the installation's list.
BodyResult modpack_open_manual_pages(std::string_view instance_uuid, std::optional<instances::InstanceEdition> edition,
                                     const Opener& open);

// `modpack_open_manual_folder`: creates the installation's "modpack/manuales" and opens it; null.
BodyResult modpack_open_manual_folder(std::string_view instance_uuid, std::optional<instances::InstanceEdition> edition,
                                      const Opener& open);

}  // namespace quillon::core
