/*
 * Finds a manifest file's download address: its own trimmed address when it has one, otherwise,
 * for a Modrinth entry, one API request keyed by the entry's hash. hash_of picks the hash and
 * algorithm, chosen_url picks an address from the reply, and every failure is returned as an
 * Outcome text.
 */
#include "sync/modrinth_lookup.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "common/endpoints.h"
#include "common/product.h"
#include "common/unicode.h"
#include "files/checksum.h"
#include "instances/backend_requests.h"
#include "net/url.h"
#include "sync/ascii.h"

namespace quillon::sync {

namespace {

Failed no_url(const instances::ManifestFile& entry) {
  return Failed{fmt::format(fmt::runtime(kNoDownloadUrlText), entry.path)};
}

struct HashQuery {
  std::string hash;
  // Always refers to a string literal, so it outlives the query.
  std::string_view algorithm;
};

// An absent or empty hashes map falls through to the checksum spec; an unparseable spec gives no
// query and thus no address.
std::optional<HashQuery> hash_of(const instances::ManifestFile& entry) {
  if (entry.hashes && !entry.hashes->empty()) {
    if (auto it = entry.hashes->find("sha1"); it != entry.hashes->end()) return HashQuery{it->second, "sha1"};
    if (auto it = entry.hashes->find("sha512"); it != entry.hashes->end()) return HashQuery{it->second, "sha512"};
  }
  const std::optional<files::ChecksumSpec> spec = files::parse_checksum_spec(entry.checksum);
  if (!spec) return std::nullopt;
  return HashQuery{spec->hex, spec->algorithm == files::ChecksumAlgorithm::sha512 ? "sha512" : "sha1"};
}

// The primary file's address, else the first file's.
std::optional<std::string> chosen_url(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto files = reply.find("files");
  if (files == reply.end() || !files->is_array() || files->empty()) return std::nullopt;
  // The first file marked primary decides: a string url is returned, otherwise the loop stops.
  // Example: [{url:a},{primary:true,url:b}] gives b, while [{url:a},{primary:true}] gives a.
  for (const nlohmann::json& file : *files) {
    if (!file.is_object()) continue;
    const auto primary = file.find("primary");
    if (primary == file.end() || !primary->is_boolean() || !primary->get<bool>()) continue;
    const auto url = file.find("url");
    if (url != file.end() && url->is_string()) return url->get<std::string>();
    break;
  }
  // The fallback reads only the first file, even when a later one has an address.
  const nlohmann::json& first = files->front();
  if (!first.is_object()) return std::nullopt;
  const auto url = first.find("url");
  if (url != first.end() && url->is_string()) return url->get<std::string>();
  return std::nullopt;
}

}  // namespace

std::string modrinth_user_agent() { return std::string("QuillonLauncher/1.0 (") + kMakerDomain + ")"; }

Outcome<std::string> lookup_modrinth_version_by_hash(const net::HttpClient& client,
                                                     const instances::ManifestFile& entry) {
  // A non-blank own address wins without any request, whatever the source says.
  const std::string_view own = trim_white_space(entry.url);
  if (!own.empty()) return std::string(own);
  // Matching ignores ASCII case, so "Modrinth" qualifies.
  if (!entry.source || !equal_ignoring_ascii_case(*entry.source, "modrinth")) return no_url(entry);
  const std::optional<HashQuery> query = hash_of(entry);
  if (!query) return no_url(entry);

  net::Request request;
  // Percent-encoding keeps the hash from adding path segments or query parameters.
  request.url = current_endpoints().modrinth_api + "/v2/version_file/" + net::percent_encode(query->hash) +
                "?algorithm=" + std::string(query->algorithm);
  request.set_header("User-Agent", modrinth_user_agent());
  request.max_body_bytes = kModrinthReplyCap;
  net::SendResult sent = client.send(request);
  if (!sent.ok()) {
    const net::TransportError& error = *sent.error;
    // A reply whose body broke off or overran its cap is a read failure, told in the client's words.
    if (error.kind == net::TransportErrorKind::body || error.kind == net::TransportErrorKind::aborted) {
      return Failed{error.message};
    }
    // Other transport failures get the API prefix.
    return Failed{fmt::format(fmt::runtime(kModrinthApiErrorText), error.message)};
  }
  // A status outside the success range is reported as no address, not as an API error.
  if (!sent.response->success()) return no_url(entry);

  // A reply that is not JSON fails with the parser's own text.
  auto reply = instances::parse_backend_json(sent.response->body);
  if (!reply) return std::move(reply).take_failure();
  std::optional<std::string> url = chosen_url(reply.value());
  if (!url) return no_url(entry);
  return std::move(*url);
}

}  // namespace quillon::sync
