/*
 * Builds the modpack User-Agent and the download allow-list, and checks address text for user
 * information. The allow-list is rebuilt on every call, so a change of the current endpoints shows
 * in the next list.
 */
#include "modpack/hosts.h"

#include "common/endpoints.h"
#include "common/product.h"
#include "net/session.h"
#include "net/url.h"

namespace quillon::modpack {

std::string modpack_user_agent() {
  // The maker domain from the product constants closes the string in parentheses.
  return std::string("Tamvorex/quillon-launcher/0.1.26 (") + kMakerDomain + ")";
}

std::vector<net::Url> allowed_download_origins() {
  std::vector<net::Url> out;
  for (const char* host : {"github.com", "objects.githubusercontent.com", "release-assets.githubusercontent.com"}) {
    // The fixed host texts are dereferenced unchecked; only the two endpoint-driven entries are
    // tested and left out when they do not parse.
    out.push_back(*net::parse_url(std::string("https://") + host));
  }
  if (auto cdn = net::parse_url(current_endpoints().modrinth_cdn)) out.push_back(std::move(*cdn));
  for (const char* host : {"edge.forgecdn.net", "mediafilez.forgecdn.net", "media.forgecdn.net"}) {
    out.push_back(*net::parse_url(std::string("https://") + host));
  }
  if (auto api = net::community_api_origin()) out.push_back(std::move(*api));
  return out;
}

bool writes_user_info(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

}  // namespace quillon::modpack
