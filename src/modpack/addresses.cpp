/*
 * Decides which addresses modpack files may be downloaded from, and builds the GET request for one
 * file. check_download_url parses an address and accepts it only on https, or plain http on a
 * loopback host, and only on an allowed origin or the back-end's own. resolve_public_file_url
 * moves a back-end "/files/" address onto a validated public root. modpack_download_request sends
 * the first URL and applies check_download_url to each redirect hop that leaves the first origin.
 */
#include "modpack/addresses.h"

#include <algorithm>

#include "modpack/hosts.h"

namespace quillon::modpack {

namespace {

std::string not_allowed(std::string_view host) { return "Origen de descarga no permitido: " + std::string(host); }

bool is_local_http_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1"; }

}  // namespace

Checked<net::Url> check_download_url(std::string_view address, std::string_view backend_base) {
  auto url = net::parse_url(address);
  if (!url) return "URL de descarga inválida: " + std::string(address);
  if (address.find('\\') != std::string_view::npos || writes_user_info(address) || !url->username.empty() ||
      url->password) {
    return not_allowed(url->host);
  }
  const auto backend = net::parse_url(backend_base);
  // Plain http on loopback passes this scheme test, yet it still needs origin_ok, so it is
  // accepted only when it matches an allowed origin or the back-end's.
  const bool scheme_ok = url->scheme == "https" || (url->scheme == "http" && is_local_http_host(url->host));
  // Origins, not host names: the same host on another port or scheme is another server.
  const auto origins = allowed_download_origins();
  // An address without a host can match neither branch; the back-end branch also needs the
  // back-end to parse with a host.
  const bool origin_ok =
      (!url->host.empty() &&
       std::any_of(origins.begin(), origins.end(), [&](const net::Url& o) { return url->same_origin(o); })) ||
      (backend && !backend->host.empty() && url->same_origin(*backend));
  if (!scheme_ok || !origin_ok) return not_allowed(url->host);
  return std::move(*url);
}

Checked<net::Url> resolve_public_file_url(std::string_view address, std::string_view backend_base,
                                          const std::optional<std::string>& public_root) {
  if (!public_root || public_root->empty()) {
    auto url = net::parse_url(address);
    if (!url) return std::string("URL de archivo inválida");
    return std::move(*url);
  }
  auto root = net::parse_url(*public_root);
  if (!root || root->scheme != "https" || root->host.empty() || !root->username.empty() || root->password ||
      root->port || root->query || root->fragment || root->path != "/" ||
      public_root->find('\\') != std::string::npos || writes_user_info(*public_root)) {
    return std::string("Raíz pública de R2 inválida");
  }
  auto url = net::parse_url(address);
  if (!url) return std::string("URL de archivo inválida");
  auto backend = net::parse_url(backend_base);
  if (!backend) return std::string("URL del backend inválida");

  constexpr std::string_view kFiles = "/files/";
  if (!url->same_origin(*backend) || !url->path.starts_with(kFiles)) return std::move(*url);
  if (root->same_origin(*backend) || url->query || url->fragment) return std::string("URL pública de R2 inválida");
  if (url->path == kFiles) return std::string("Ruta pública de R2 vacía");
  root->path = "/" + url->path.substr(kFiles.size());
  return std::move(*root);
}

net::Request modpack_download_request(const net::Url& first, std::string_view backend_base) {
  net::Request request;
  request.url = first.to_string();
  request.redirect_check = [first, backend = std::string(backend_base)](const net::Url& hop) -> std::optional<std::string> {
    // The downgrade test comes first, so even a same-origin hop to http is refused.
    if (hop.scheme == "http" && first.scheme != "http") return not_allowed(hop.host);
    const std::string text = hop.to_string();
    if (hop.same_origin(first) && hop.username.empty() && !hop.password) return std::nullopt;
    if (auto checked = check_download_url(text, backend); !checked) return checked.error();
    return std::nullopt;
  };
  return request;
}

}  // namespace quillon::modpack
