#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "modpack/validate.h"
#include "net/http_client.h"
#include "net/url.h"

// Where a modpack file may come from, and the address it is finally fetched from. The apply step checks
// each file's address as the manifest gives it, then moves back-end "/files/" addresses onto the version's
// public file root; the request then follows only redirects that pass the same check.
namespace quillon::modpack {

// Allowed: https on one of the eight allowed origins (hosts.h) or on the back-end's own origin; plain http
// only on "localhost" or "127.0.0.1" and only when that is the back-end's origin. An origin is scheme, host
// and port (the scheme's default when none is written); hosts compare byte for byte after ASCII
// lower-casing (no subdomains, no trailing dot, no look-alikes), so the back-end's host on another port is
// refused. An address that writes user information or holds a backslash is refused as well: different
// parsers disagree on the host it names.
// Gives the parsed address, "URL de descarga inválida: " + the address when it is no absolute URL, or
// "Origen de descarga no permitido: " + its lower-cased host ("" when it has none).
Checked<net::Url> check_download_url(std::string_view address, std::string_view backend_base);

// A back-end address under "/files/" (same origin as the back-end) becomes the public root with the rest
// of the path, still percent-encoded; any other address is given back as parsed. An absent or empty root
// changes nothing. Failures: "Raíz pública de R2 inválida" (the root is not "https://host/" with nothing
// else), "URL de archivo inválida", "URL del backend inválida", "URL pública de R2 inválida" (the root is
// on the back-end's origin, or the address has a query or fragment), "Ruta pública de R2 vacía".
Checked<net::Url> resolve_public_file_url(std::string_view address, std::string_view backend_base,
                                          const std::optional<std::string>& public_root);

// The GET of one file from `first` (checked, and mapped when it was a back-end file): it sends exactly
// `first.to_string()`, and each redirect hop must stay on the first address's origin or pass
// check_download_url against the same back-end; a hop to plain http is refused unless the first address
// was plain http itself (a loopback back-end). A refused hop ends the transfer with the check's text.
net::Request modpack_download_request(const net::Url& first, std::string_view backend_base);

}  // namespace quillon::modpack
