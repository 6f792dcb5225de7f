#include "modpack/hosts.h"

#include "common/endpoints.h"
#include "common/product.h"
#include "net/url.h"

namespace quillon::modpack {

namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

}  // namespace

std::string modpack_user_agent() {
  return std::string("Tamvorex/quillon-launcher/0.1.26 (") + kMakerDomain + ")";
}

std::array<std::string, 8> allowed_download_hosts() {
  const Endpoints endpoints = current_endpoints();
  const auto cdn = net::parse_url(endpoints.modrinth_cdn);
  return {
      "github.com",
      "objects.githubusercontent.com",
      "release-assets.githubusercontent.com",
      cdn ? cdn->host : std::string(),
      "edge.forgecdn.net",
      "mediafilez.forgecdn.net",
      "media.forgecdn.net",
      ascii_lower(endpoints.community_api_host),
  };
}

bool writes_user_info(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

}  // namespace quillon::modpack
