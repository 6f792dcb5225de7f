#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "common/time.h"
#include "packwiz/progress.h"
#include "packwiz/resources.h"

// The packwiz sync of one installation: find the pack, recognise an unchanged pack from its index digest
// and the cache, fall back to the files on disk when the pack cannot be reached, otherwise install every
// file of the index whose digest differs, remove the files the previous version placed and the new one no
// longer lists, and rewrite the cache. Requests go out one at a time on the caller's thread; every transfer
// is a wait point of the runtime, so a dropped operation stops at the next one. Files written before a
// failure stay; the cache changes only at the end of a complete pass.
namespace quillon::packwiz {

// The failure of a run that cannot reach its pack while a file the last complete run placed is missing, after
// "Sin conexión al servidor de modpacks ({error})" and before the file's cached path cut for display
// (files::shown_path: the file's name whole): the game would start without it, and a world opened without its mods
// loses their blocks. The interface finds the path after it; the log line "pack_file_missing" has it whole.
inline constexpr std::string_view kOfflineFileMissingText = " y falta un archivo del modpack: ";

// What tests replace: the network settings of the run's client and the clock of the cache's time.
struct PackwizRunSettings {
  PackwizNetSettings net{};
  const Clock* clock = nullptr;  // null: the system clock
};

// The installation's folders (checked installation id, data folder) and pack address, then
// sync_packwiz_pack on "instances/{id}/game". No address: Skipped with
// "instancia {id} no tiene modpack packwiz configurado", no folder created and no event sent.
Outcome<PackwizSyncOutcome> run_packwiz_sync(const PackwizEmit& emit, std::string_view installation_id,
                                             const std::optional<std::string>& backend_url,
                                             const PackwizRunSettings& settings = {});

// The run on a known pack address and an existing game folder. A pack that cannot be reached ends Offline (the
// game starts with what is in place) only while every file the cache lists is in place (first_missing_game_file),
// but for those of preserved entries (the player's once placed; a cache of a reading before kFirstReadingWithPreserved
// tells none apart, so every file counts); otherwise it fails with "Sin conexión al servidor de modpacks ({error})" +
// kOfflineFileMissingText + the first missing file's cached path, cut for display (files::shown_path). A linked
// folder on the way that leads nowhere is named first.
Outcome<PackwizSyncOutcome> sync_packwiz_pack(const PackwizEmit& emit, std::string_view installation_id,
                                              std::string_view pack_url, const std::filesystem::path& game_folder,
                                              const PackwizRunSettings& settings = {});

}  // namespace quillon::packwiz
