#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where an installation's pack.toml is. Every source is read afresh on each call:
//   1. "packwiz.url" in the instance folder's "metadata" folder, then in its "game" folder, then in the
//      instance folder itself: the first that is a regular file (links followed; a FIFO or a device there is
//      neither waited on nor read), reads as UTF-8 (at most 64 KiB) and is not blank is the whole address,
//      trimmed (trailing slashes kept);
//   2. otherwise a base address, trimmed and without trailing slashes: "metadata/packwiz.base-url", else
//      QUILLON_MODPACKS_BASE_URL, else PACKWIZ_BASE_URL (a QUILLON_MODPACKS_BASE_URL that is set but blank
//      disables both), else a back-end address holding "localhost" or "127.0.0.1" followed by "/modpacks",
//      else the endpoint QUILLON_ENDPOINT_PACKWIZ_BASE; then the pack the installation id names:
//      "{base}/cobble/pack.toml" when the trimmed, lower-cased id holds "cobble", else "{base}/rpg/pack.toml"
//      when it holds "rpg", else nothing.
// The environment is the one the client folders read (client_env_lookup). No address is checked here: the
// fetch decides which addresses it accepts.
namespace quillon::packwiz {

std::optional<std::string> resolve_packwiz_pack_url(std::string_view installation_id,
                                                    const std::filesystem::path& instance_dir,
                                                    const std::optional<std::string>& backend_url);

}  // namespace quillon::packwiz
