#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "instances/manifest.h"
#include "net/http_client.h"
#include "sync/content_fetch.h"
#include "sync/outcome.h"
#include "sync/packages.h"

// The instance file sync: brings every file an instance manifest manages into the installation's game
// folder, installs its external packages, and removes what no longer belongs there.
//
// In order: the previous lists of "install_state.json"; the managed map (manifest paths normalised, files in
// "ignore" folders left out, files under the game folder's "saves" and "screenshots" and what the launcher
// keeps there for itself left out with a WARN log line, also where a link the player made leads back into
// one of them: one instances::PlaceRule for the whole run, its writers and removals; a later file replacing an
// earlier one with the same
// path, "." and empty segments dropped from the keys); the files of previous packages recorded without their
// checksums counted as written (count_unrecorded_as_written); the verification index ("verification-index.json"),
// saved by an IndexSaveGuard should the sync end before its own save; one verification pass over the entries
// (in path byte order, check_entry_in_place: only regular files within their size are read) on the blocking
// pool; the content objects, at most 12 fetches in flight started in entry order, with the progress recorded
// at once and then every 500 ms from this thread; the index saved; the packages; the removals. Folders and
// files the player linked are followed as the place the player chose (content_fetch.h, removal.h).
//
// Every wait is a wait point of the calling operation. A discarded sync stops its fetches (their temporary
// files stay), lets the verification workers claim nothing more, saves what the index learned, and deletes
// nothing.
namespace quillon::sync {

inline constexpr std::size_t kMaxContentFetches = 12;
inline constexpr std::chrono::milliseconds kSyncProgressPeriod{500};
inline constexpr std::string_view kContentProgressText = "Descargando: {:.1f} / {:.1f} MB";

struct FileSyncOutcome {
  std::vector<ContentEntry> content;   // in the order the fetches finished
  std::vector<PackageEntry> packages;  // in manifest order
};

// p = 96 + 2 * min(fetched, total) / total (96 when total is 0); the bytes in MB (10^6) with one decimal.
unsigned content_progress(std::uint64_t fetched, std::uint64_t total);
std::string content_progress_message(std::uint64_t fetched, std::uint64_t total);

// Syncs the installation `installation_dir` (its "game" folder, index and install state) with `manifest`,
// recording progress under `installation_id`; `origin` tells whether the manifest's downloads may carry the
// launcher session (fetch_content_object). The first failure ends it with its text.
Outcome<FileSyncOutcome> sync_instance_files(const net::HttpClient& client, const instances::InstanceManifest& manifest,
                                             const std::filesystem::path& installation_dir,
                                             std::string_view installation_id, ManifestOrigin origin);

}  // namespace quillon::sync
