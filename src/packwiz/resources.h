#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "common/outcome.h"

// Pack resources: how a resource is named relative to pack.toml, which addresses may be fetched, and the
// fetch of a whole text resource (pack.toml, index.toml, a metafile) over HTTP(S) or from a local
// "file://" location.
//
// A pack is fetched over https, or over plain http from a loopback host only (localhost, 127.0.0.0/8,
// [::1]); so are its resources and the downloads its metafiles name, and every redirect hop on the way
// (no hop from https down to http). A "file://" location is read only when pack.toml itself is a local
// file: a remote pack cannot make the launcher read local files. A refused address fails as
// "error de red descargando {address}: esquema no permitido" before anything is read or sent.
namespace quillon::packwiz {

inline constexpr std::string_view kLocalScheme = "file://";
inline constexpr std::string_view kSchemeRefused = "esquema no permitido";
inline constexpr std::string_view kResponseTooLarge = "respuesta demasiado grande";
inline constexpr std::string_view kConsumerStopped = "escritura interrumpida";
// Text resources are held whole in memory; none is anywhere near this size. It is the index's limit: a big
// pack's index lists thousands of files (the largest published ones about 3,000 in about 550 KB, thirty times
// under it), and one in the pack tool's form at this limit lists about 128,000, whose file list with each file's
// digest (about as long as the index itself) fits .packwiz/cache.json with room to spare.
inline constexpr std::size_t kMaxTextResourceBytes = 16u * 1024u * 1024u;
// pack.toml and a metafile name one index or one download: real ones are well under a KiB, and 64 KiB still
// leaves room for the longest download address a server accepts. Their transfer ends at the limit.
inline constexpr std::size_t kMaxPackTomlBytes = 64u * 1024u;
inline constexpr std::size_t kMaxMetafileBytes = 64u * 1024u;

struct PackwizTimeouts {
  std::chrono::milliseconds connect{5'000};
  std::chrono::milliseconds request{30'000};  // each document request (pack.toml, index.toml, metafile), in all
  // Pack file downloads have no limit in all (the pack has no resume, and a large file would never fit in
  // one): the run's file downloads end together when they stay this slow instead, and one that receives
  // nothing for the window ends as idle.
  net::LowSpeedLimit file_low_speed = net::kFileLowSpeed;
};

struct PackwizNetSettings {
  std::string ca_file{};      // trust only this CA bundle (tests); empty: the system store
  bool use_proxy_env = true;  // the system proxy variables; tests on loopback turn them off
  PackwizTimeouts timeouts{};
  std::size_t max_text_bytes = kMaxTextResourceBytes;
};

// The HTTP client of one sync run: the client's defaults with the connect limit, no overall limit (each
// request sets its own), the timeouts' file low-speed limit, no User-Agent; redirects followed by the
// client's own loop. The run's pack file downloads are one download step with one speed floor.
struct PackwizClient {
  std::shared_ptr<const net::HttpClient> http;
  PackwizTimeouts timeouts;
  std::size_t max_text_bytes = kMaxTextResourceBytes;
  std::shared_ptr<net::SpeedFloor> files_floor{};
};

PackwizClient build_packwiz_http_client(const PackwizNetSettings& settings = {});

// Where pack.toml lies. A local pack may name local resources and downloads; a remote one may not.
enum class PackOrigin { Remote, Local };

// Local when the address starts with "file://" (exact case).
PackOrigin pack_origin(std::string_view pack_url);

// The pack address up to and including its last "/" (searched in the whole text, scheme and query
// included); "" when it holds none.
std::string pack_base(std::string_view pack_url);

// The pack base followed by a path of the pack (the index's `file`, an entry's `file`), "\" read as "/"
// as the path check reads it. A path names a file, so for a remote pack each of its segments is
// percent-encoded ("resourcepacks/Old Cursors #2.zip" is fetched as ".../Old%20Cursors%20%232.zip"); a local
// pack's path is a path of the system and stays as written. Nothing is resolved: "." and ".." segments are
// left to the URL and to the path check.
std::string pack_resource_address(std::string_view pack_url, std::string_view relative);

// A whole address as a file writes it (the pack's own address, a metafile's `download` `url`), as it is
// fetched: a "file://" location as written; any other address with the bytes that cannot stand in a URL as
// written (a blank, a non-ASCII letter) percent-encoded, its "%" escapes kept (net::encode_url_text).
std::string sendable_address(std::string_view address);

// The local path of a "file://" location: every leading "file://" removed ("file://file:///x" is "/x").
std::string local_path_of(std::string_view address);

// Nothing when the address may be fetched for a pack of this origin; otherwise the refusal text
// "error de red descargando {address}: esquema no permitido". Also refused: user information or a "\" in
// the address's authority, which URL parsers read in different ways. Text that is no URL at all is left to
// the HTTP client, which refuses it with its own message.
std::optional<std::string> check_pack_address(std::string_view address, PackOrigin origin);

// What a request fetches: a document (pack.toml, index.toml, a metafile) has the request time limit in all,
// a pack file the run's speed floor instead.
enum class PackTransfer { Document, File };

// The GET of a checked http(s) address with the limit of its kind; each redirect hop must be https, or
// http to a loopback host when the address itself was plain http, without user information.
net::Request pack_request(const PackwizClient& client, std::string_view address,
                          PackTransfer kind = PackTransfer::Document);

// The whole content of a resource, at most `max_bytes` (never more than the client's text limit, which is
// the limit when none is given). Failures:
//   "no se pudo leer archivo local {local path}: {error}" (a local location of a local pack);
//   "error de red descargando {address}: {error}" (a refused address, or no answer arrived);
//   "HTTP {status} {reason} descargando {address}" (a status outside 200-299, after redirects);
//   "error leyendo bytes de {address}: {error}" (the body failed).
// Over the limit, the transfer ends there with "error leyendo bytes de {address}: respuesta demasiado grande
// (máximo {limit})" ({limit} as "64 KiB", "2 GiB" or "{n} bytes"), or for a local file "no se pudo leer
// archivo local {local path}: archivo demasiado grande (máximo {limit})"; stream_pack_resource the same.
Outcome<std::string> fetch_pack_resource(const PackwizClient& client, std::string_view address, PackOrigin origin);
Outcome<std::string> fetch_pack_resource(const PackwizClient& client, std::string_view address, PackOrigin origin,
                                         std::size_t max_bytes);

// The content of a pack file handed to `consume` piece by piece as it arrives, at most `max_bytes` of it, with
// the failures of fetch_pack_resource but the limits of a file download (PackTransfer::File). `consume` may stop the transfer by answering false; the answer is
// then "error leyendo bytes de {address}: {kConsumerStopped}" (or the local equivalent), and the caller
// reports its own reason instead.
std::optional<std::string> stream_pack_resource(const PackwizClient& client, std::string_view address,
                                                PackOrigin origin, std::uint64_t max_bytes,
                                                const std::function<bool(std::string_view piece)>& consume);

// Nothing for valid UTF-8; otherwise where the first ill-formed sequence lies: "invalid utf-8 sequence of
// {n} bytes from index {i}", or "incomplete utf-8 byte sequence from index {i}" for one cut short at the end.
std::optional<std::string> utf8_problem(std::string_view bytes);

// fetch_pack_resource, then the bytes as UTF-8 text (nothing changed):
// "contenido UTF-8 invalido desde {address}: {error}" when they are not.
Outcome<std::string> fetch_pack_text(const PackwizClient& client, std::string_view address, PackOrigin origin);
Outcome<std::string> fetch_pack_text(const PackwizClient& client, std::string_view address, PackOrigin origin,
                                     std::size_t max_bytes);

}  // namespace quillon::packwiz
