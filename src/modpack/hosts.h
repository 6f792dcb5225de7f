#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/url.h"

// The fixed origins of the modpack downloads, in one place. Two of them follow the endpoint overrides (the
// Modrinth CDN and the community API host), so a test or a staging set-up that moves those services moves
// the allow-list with them.
namespace quillon::modpack {

// The CurseForge web site, whose pages the player is sent to for files the launcher may not download.
inline constexpr std::string_view kCurseforgeSiteHost = "curseforge.com";

// The User-Agent of every modpack request.
std::string modpack_user_agent();

// The eight origins from which modpack files may be downloaded, https on port 443 unless an endpoint says
// otherwise: the GitHub web site, GitHub's release-asset and user-content object hosts, the Modrinth CDN
// (the origin of its endpoint), the three CurseForge file CDN hosts and the community API
// (net::community_api_origin). An endpoint that does not parse leaves its entry out.
std::vector<net::Url> allowed_download_origins();

// Whether the address text writes user information ("name@" before the host). Looked at on the text itself,
// so that the answer does not depend on how a parser splits the authority: the authority runs from after
// the scheme's ":" and any slashes to the first "/", "?" or "#".
bool writes_user_info(std::string_view text);

}  // namespace quillon::modpack
