#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "instances/manifest.h"
#include "net/http_client.h"
#include "sync/outcome.h"

// The download address of a manifest file that names no address of its own but comes from Modrinth: one
// GET on the Modrinth API's "/v2/version_file/{hash}" (base QUILLON_ENDPOINT_MODRINTH_API), no retry, no
// session, the client's limits with the reply capped at kModrinthReplyCap.
namespace quillon::sync {

inline constexpr std::string_view kNoDownloadUrlText = "no se pudo determinar url de descarga para {}";
inline constexpr std::string_view kModrinthApiErrorText = "Modrinth API error: {}";
inline constexpr std::uint64_t kModrinthReplyCap = 4ull << 20;

// "QuillonLauncher/1.0 (<maker's domain>)".
std::string modrinth_user_agent();

// The entry's own address when it is not blank (without its surrounding white space; nothing is sent).
// Otherwise, for a source equal to "modrinth" ignoring ASCII case, the address of the file with the
// entry's hash: hashes["sha1"], else hashes["sha512"], else the digest of its checksum spec, sent with the
// matching "algorithm" and percent-encoded so that it never changes the path. The primary file of the
// reply wins, else the first one. A missing source or hash, a status outside 200-299 or a reply without
// a usable address fails with "no se pudo determinar url de descarga para {path}"; a transport failure
// with "Modrinth API error: {client's text}"; a body that breaks off or is no JSON with the client's text.
Outcome<std::string> lookup_modrinth_version_by_hash(const net::HttpClient& client,
                                                     const instances::ManifestFile& entry);

}  // namespace quillon::sync
