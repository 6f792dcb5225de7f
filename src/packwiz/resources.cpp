/*
 * Fetches the files a packwiz pack names, either from the local file system (addresses starting
 * with kLocalScheme) or over HTTP, under a byte limit and an address rule. The rule allows https
 * to any host and plain http only to loopback hosts, with no credentials; local addresses are
 * allowed only for a local pack. check_pack_address applies it to first addresses, and the
 * redirect check from pack_request applies it to every hop. stream_resource is the shared path: it
 * checks the address, counts bytes against the limit in one take function and turns each failure
 * into a text naming the address. The public fetchers either stream files, collect documents in
 * memory or also require UTF-8.
 */
#include "packwiz/resources.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/os_error.h"
#include "common/unicode.h"
#include "net/status.h"
#include "net/url.h"
#include "packwiz/local_file.h"

namespace quillon::packwiz {

namespace {

// The text for a refused address or a transport failure with no reply.
std::string network_error(std::string_view address, std::string_view error) {
  return "error de red descargando " + std::string(address) + ": " + std::string(error);
}

// The text for a failure met once a body is being taken: too large, stopped or cut off.
std::string body_error(std::string_view address, std::string_view error) {
  return "error leyendo bytes de " + std::string(address) + ": " + std::string(error);
}

// localhost, a dotted IPv4 literal in 127.0.0.0/8 or the IPv6 literal of the loopback address. Hosts come
// lower-cased from the URL parser, IPv6 literals with their brackets.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  // The brackets are stripped before parsing, so "[::1]" is checked as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    const std::string inner = host.substr(1, host.size() - 2);
    return ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

// The authority as written: after "scheme://" up to the first "/", "?" or "#".
std::string_view authority_text(std::string_view address) {
  const std::size_t start = address.find("://");
  if (start == std::string_view::npos) return {};
  const std::string_view rest = address.substr(start + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// The scheme and host rule shared by first addresses and redirect hops.
bool url_allowed(const net::Url& url) {
  // Any user name or password in the address is refused, whatever the scheme.
  if (!url.username.empty() || url.password) return false;
  if (url.scheme == "https") return !url.host.empty();
  return url.scheme == "http" && is_loopback_host(url.host);
}

constexpr std::size_t kLocalReadSize = 64 * 1024;

// A byte limit as a pack author reads it: "64 KiB", "2 GiB", else the bytes.
std::string limit_text(std::uint64_t bytes) {
  constexpr std::pair<std::uint64_t, std::string_view> kUnits[] = {
      {1ull << 30, " GiB"}, {1ull << 20, " MiB"}, {1ull << 10, " KiB"}};
  // The largest unit comes first. 65536 gives "64 KiB", while 1536 divides by no unit and gives
  // "1536 bytes".
  for (const auto& [unit, name] : kUnits) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + std::string(name);
  }
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// The first ill-formed sequence: one cut short by the end of the bytes, or one that is wrong where it stands.
std::optional<std::string> utf8_problem(std::string_view bytes) {
  for (const Utf8Scalar& c : Utf8Scalars(bytes)) {
    if (c.valid) continue;
    const auto lead = static_cast<unsigned char>(bytes[c.offset]);
    // A valid multi-byte lead cut short by the end of the input is reported as incomplete, and any
    // other bad sequence as invalid with its size.
    if (c.offset + c.size == bytes.size() && lead >= 0xC2 && lead <= 0xF4) {
      return "incomplete utf-8 byte sequence from index " + std::to_string(c.offset);
    }
    return "invalid utf-8 sequence of " + std::to_string(c.size) + " bytes from index " + std::to_string(c.offset);
  }
  return std::nullopt;
}

PackwizClient build_packwiz_http_client(const PackwizNetSettings& settings) {
  net::ClientOptions options;
  options.connect_timeout = settings.timeouts.connect;
  // The client has no overall time limit. Document requests set their own limit, and file requests
  // rely on a speed floor instead.
  options.timeout.reset();
  // Redirects are followed, but each hop is vetted by the redirect_check that pack_request
  // installs.
  options.follow_redirects = true;
  options.ca_file = settings.ca_file;
  options.use_proxy_env = settings.use_proxy_env;
  options.file_low_speed = settings.timeouts.file_low_speed;
  auto http = std::make_shared<const net::HttpClient>(std::move(options));
  // One speed floor is shared by the file transfers made through this client.
  auto floor = http->new_step_floor();
  return PackwizClient{std::move(http), settings.timeouts, settings.max_text_bytes, std::move(floor)};
}

PackOrigin pack_origin(std::string_view pack_url) {
  return pack_url.starts_with(kLocalScheme) ? PackOrigin::Local : PackOrigin::Remote;
}

std::string pack_base(std::string_view pack_url) {
  const std::size_t slash = pack_url.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(pack_url.substr(0, slash + 1));
}

std::string pack_resource_address(std::string_view pack_url, std::string_view relative) {
  std::string path(relative);
  std::replace(path.begin(), path.end(), '\\', '/');
  // Local paths are joined as they are; remote paths are percent-encoded segment by segment.
  if (pack_origin(pack_url) == PackOrigin::Local) return pack_base(pack_url) + path;
  return pack_base(pack_url) + net::encode_path_segments(path);
}

std::string sendable_address(std::string_view address) {
  if (address.starts_with(kLocalScheme)) return std::string(address);
  return net::encode_url_text(address);
}

std::string local_path_of(std::string_view address) {
  while (address.starts_with(kLocalScheme)) address.remove_prefix(kLocalScheme.size());
  return std::string(address);
}

std::optional<std::string> check_pack_address(std::string_view address, PackOrigin origin) {
  const std::string refusal = network_error(address, kSchemeRefused);
  if (address.starts_with(kLocalScheme)) {
    if (origin == PackOrigin::Local) return std::nullopt;
    return refusal;
  }
  const auto url = net::parse_url(address);
  // An address that does not parse is left to the HTTP client, which refuses it with its own text.
  if (!url) return std::nullopt;  // the client refuses it with its own text
  const std::string_view authority = authority_text(address);
  // An "@" or "\" in the raw authority is refused even where the parser reads a harmless host from
  // it.
  if (authority.find_first_of("@\\") != std::string_view::npos || !url_allowed(*url)) return refusal;
  return std::nullopt;
}

net::Request pack_request(const PackwizClient& client, std::string_view address, PackTransfer kind) {
  net::Request request;
  request.url = std::string(address);
  if (kind == PackTransfer::Document) {
    request.timeout = client.timeouts.request;
  } else {
    // File transfers use the client's shared floor when it has one, else a fresh floor.
    request.speed_floor = client.files_floor ? client.files_floor : client.http->new_step_floor();
  }
  const auto first = net::parse_url(address);
  const bool plain_first = first && first->scheme == "http";
  request.redirect_check = [plain_first](const net::Url& hop) -> std::optional<std::string> {
    // A redirect may never fall from https to http. Plain http hops are allowed only after a plain
    // http first address, and still only to loopback hosts.
    if (!url_allowed(hop) || (hop.scheme == "http" && !plain_first)) return std::string(kSchemeRefused);
    return std::nullopt;
  };
  return request;
}

namespace {

std::optional<std::string> stream_resource(const PackwizClient& client, std::string_view address, PackOrigin origin,
                                           std::uint64_t max_bytes, PackTransfer kind,
                                           const std::function<bool(std::string_view piece)>& consume) {
  if (auto refusal = check_pack_address(address, origin)) return refusal;
  // A suffix for the size failures, for example " (máximo 64 KiB)".
  const std::string over_limit = " (máximo " + limit_text(max_bytes) + ")";
  std::uint64_t received = 0;
  bool too_large = false;
  bool stopped = false;
  const auto take = [&](std::string_view piece) {
    // The limit is checked before consume: with max 100, 90 received and a 20-byte piece,
    // too_large is set and consume is not called.
    if (received + piece.size() > max_bytes) {
      too_large = true;
      return false;
    }
    received += piece.size();
    if (!consume(piece)) {
      stopped = true;
      return false;
    }
    return true;
  };

  if (address.starts_with(kLocalScheme)) {
    const std::string path = local_path_of(address);
    const auto failed = [&](std::string_view error) {
      return "no se pudo leer archivo local " + path + ": " + std::string(error);
    };
    // A NUL would cut the path short at open, so it is refused with the system's EINVAL text.
    if (path.find('\0') != std::string::npos) return failed(os_error_text(EINVAL));
    auto failure = read_file_pieces(path, kLocalReadSize, take);
    if (failure) return failed(failure->text);
    if (too_large) return failed(std::string(kFileTooLarge) + over_limit);
    // A stop by the consumer is reported as a failure, so callers cannot mistake it for a complete
    // read.
    if (stopped) return failed(kConsumerStopped);
    return std::nullopt;
  }

  std::optional<net::Response> head;
  net::BodySink sink;
  sink.on_head = [&](const net::Response& response) {
    head = response;
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    // Relies on on_head having run first. For an error status, returning false ends the transfer
    // without taking the body.
    if (!head->success()) return false;  // only the status is needed
    return take(chunk);
  };
  net::Request request = pack_request(client, address, kind);
  // The limit is this function's (with its own text); the client's own cap only needs to stay out of its way.
  request.max_body_bytes = std::max<std::uint64_t>(max_bytes + 1, client.http->options().max_body_bytes);
  net::SendResult result = client.http->send(request, &sink);
  // When the client returns a response without showing it to the sink, its whole body goes through
  // take once.
  if (!head && result.ok()) {  // a final reply the sink was not shown
    head = std::move(*result.response);
    if (head->success() && !head->body.empty() && !take(head->body)) {
      if (too_large) return body_error(address, std::string(kResponseTooLarge) + over_limit);
      return body_error(address, kConsumerStopped);
    }
  }
  // An error status is reported before any transport or size failure.
  if (head && !head->success()) {
    return "HTTP " + net::status_text(head->status) + " descargando " + std::string(address);
  }
  // A length announced past the client's own cap ends the transfer before any of the body: too large just
  // the same.
  if (!result.ok() && result.error->kind == net::TransportErrorKind::aborted && !stopped) too_large = true;
  if (too_large) return body_error(address, std::string(kResponseTooLarge) + over_limit);
  // No head at all means the request never got a reply.
  if (!head) return network_error(address, result.error->message);
  if (stopped) return body_error(address, kConsumerStopped);
  if (!result.ok()) return body_error(address, result.error->message);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> stream_pack_resource(const PackwizClient& client, std::string_view address,
                                                PackOrigin origin, std::uint64_t max_bytes,
                                                const std::function<bool(std::string_view piece)>& consume) {
  return stream_resource(client, address, origin, max_bytes, PackTransfer::File, consume);
}

Outcome<std::string> fetch_pack_resource(const PackwizClient& client, std::string_view address, PackOrigin origin,
                                         std::size_t max_bytes) {
  std::string content;
  // The limit is the smaller of the one asked for and the client's cap for texts.
  auto failure = stream_resource(client, address, origin, std::min(max_bytes, client.max_text_bytes),
                                 PackTransfer::Document, [&](std::string_view piece) {
                                   content.append(piece);
                                   return true;
                                 });
  if (failure) return Failed(std::move(*failure));
  return content;
}

Outcome<std::string> fetch_pack_resource(const PackwizClient& client, std::string_view address, PackOrigin origin) {
  // The limit defaults to the client's cap for texts.
  return fetch_pack_resource(client, address, origin, client.max_text_bytes);
}

Outcome<std::string> fetch_pack_text(const PackwizClient& client, std::string_view address, PackOrigin origin,
                                     std::size_t max_bytes) {
  auto content = fetch_pack_resource(client, address, origin, max_bytes);
  if (!content) return content;
  // UTF-8 is checked only once the whole content has arrived. The first bad sequence is quoted
  // with its index.
  if (auto problem = utf8_problem(*content)) {
    return Failed("contenido UTF-8 invalido desde " + std::string(address) + ": " + *problem);
  }
  return content;
}

Outcome<std::string> fetch_pack_text(const PackwizClient& client, std::string_view address, PackOrigin origin) {
  // The limit defaults to the client's cap for texts.
  return fetch_pack_text(client, address, origin, client.max_text_bytes);
}

}  // namespace quillon::packwiz
