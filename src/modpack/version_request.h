#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "modpack/http.h"
#include "modpack/remote_version.h"
#include "modpack/validate.h"

// The published version of one installation, asked of the community back-end.
namespace quillon::modpack {

// At most this many characters of an error reply's body go into the failure text.
inline constexpr std::size_t kReplyExcerptChars = 200;

// GET "{base}/v1/instances/{id}/version" with the id percent-encoded as one path segment, the launcher
// session where the address calls for it and the client's version time limit. `base` is used as given:
// each caller trims it its own way. Answers:
//   - the version for a 2xx reply that reads as RemoteVersion (at most kMaxJsonReplyBytes);
//   - nothing for 404 (no modpack published);
//   - "el servidor respondió 503 Service Unavailable" for 5xx, without reading the body;
//   - "el servidor respondió 403 Forbidden: " + the first 200 characters of the body (invalid UTF-8 as
//     U+FFFD) for any other status;
//   - "respuesta de versión inválida: " + the client's text when a 2xx body cannot be read or decoded;
//   - the client's own text for a transport failure before the reply's head.
// Why the published version could not be obtained: the failure text above, and whether a sync may keep
// using an installed version (no reply at all, or a 5xx reply). An undecodable 2xx body, a body over the
// cap and any other status may not fall back.
struct VersionRequestFailure {
  std::string text;
  bool may_fall_back = false;

  bool operator==(const VersionRequestFailure&) const = default;
};

class [[nodiscard]] VersionReply : public Expected<std::optional<RemoteVersion>, VersionRequestFailure> {
 public:
  using Expected<std::optional<RemoteVersion>, VersionRequestFailure>::Expected;
  const VersionRequestFailure& error() const { return this->failure(); }
};

// The request above with its failure classified.
VersionReply request_remote_version(const ModpackClient& client, std::string_view base,
                                    std::string_view installation_id);

// The same request with the failure as text only.
Checked<std::optional<RemoteVersion>> fetch_remote_version(const ModpackClient& client, std::string_view base,
                                                          std::string_view installation_id);

}  // namespace quillon::modpack
