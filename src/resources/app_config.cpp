/*
 * Builds the window shell's configuration at start: product constants, one window, the content
 * security policies, updater endpoints, the default icon and the page permissions, all gathered
 * into an AppContext. The policy texts are joined from the origin constants through join, which
 * skips empty sources, so an absent back-end origin leaves no gap. The same code holds the checks
 * applied to each page request: check_page_operation tests origin and window label with
 * glob_match, then the granted operation list, then, for link opening, the URL scope and
 * is_plain_page_link. build_app_context throws when the version or the development URL constant
 * does not convert.
 */
#include "resources/app_config.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "common/endpoints.h"
#include "common/product.h"
#include "net/url.h"
#include "resources/embedded.h"
#include "resources/origins.h"

namespace quillon::resources {

namespace {

// Joins the non-empty sources with single blanks, so an empty entry adds neither a source nor a
// double blank: {"'self'", "", "data:"} gives "'self' data:".
std::string join(std::initializer_list<std::string_view> sources) {
  std::string out;
  for (std::string_view source : sources) {
    if (source.empty()) continue;
    if (!out.empty()) out += ' ';
    out += source;
  }
  return out;
}

constexpr std::string_view kUpdatePath = "/v1/launcher-updates/{{target}}/{{arch}}/{{current_version}}";
constexpr std::string_view kReleaseFile = "/Tamvorex/ferncastwood/releases/latest/download/latest.json";

// The granted operations of the window shell: the application version query, the page's own title bar
// (minimize, maximize or restore, close, drag, and whether it is maximized) and opening links with the system.
const std::vector<std::string>& granted_operations() {
  static const std::vector<std::string> operations = {
      "app:version",         "window:minimize",       "window:toggle_maximize", "window:close",
      "window:start_dragging", "window:is_maximized", "opener:open_url",
  };
  return operations;
}

std::vector<std::uint8_t> make_default_icon() {
  // A rounded dark tile with a light ring: the launcher's mark at 32 x 32.
  std::vector<std::uint8_t> pixels(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = &pixels[static_cast<std::size_t>((y * 32 + x) * 4)];
      // Coordinates are doubled and centred so the tile's centre (15.5, 15.5) becomes (0, 0) in
      // whole numbers: x = 0 gives dx = -31, x = 31 gives 31. The ring covers doubled distances 15
      // to 21, radii 7.5 to 10.5 pixels, compared squared to avoid a square root.
      const int dx = 2 * x - 31;
      const int dy = 2 * y - 31;
      const int d2 = dx * dx + dy * dy;
      const bool ring = d2 >= 15 * 15 && d2 <= 21 * 21;
      // A diagonal band, within two pixels of the main diagonal, running from (19, 19) to the
      // lower right corner.
      const bool tail = x >= 19 && y >= 19 && x - y <= 2 && y - x <= 2;
      if (ring || tail) {
        p[0] = 0xe8, p[1] = 0xc8, p[2] = 0x6a, p[3] = 0xff;
      } else {
        p[0] = 0x05, p[1] = 0x08, p[2] = 0x16, p[3] = 0xff;
      }
    }
  }
  return pixels;
}

}  // namespace

// Directives come out in the vector's order; an empty policy gives an empty text.
std::string csp_header_text(const ContentSecurityPolicy& policy) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += sources;
  }
  return out;
}

// Linear search; if a name is repeated, the first directive with it wins.
std::optional<std::string> csp_directive(const ContentSecurityPolicy& policy, std::string_view name) {
  for (const auto& [directive, sources] : policy) {
    if (directive == name) return sources;
  }
  return std::nullopt;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  std::uint64_t parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    const std::string_view digits = text.substr(0, end);
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parts[i]);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    text.remove_prefix(i < 2 ? end + 1 : end);
  }
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // A match needs the pattern used up too, apart from trailing stars, so "a*" matches "a" but "a?"
  // does not.
  return p == pattern.size();
}

bool is_plain_page_link(std::string_view url) {
  // A control character (line feed, NUL) would let the opener read another address or argument.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  // True only for a non-empty text made of allowed bytes alone.
  auto only = [](std::string_view text, std::string_view allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
  };
  constexpr std::string_view kDigits = "0123456789";
  constexpr std::string_view kAddress =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_+@";
  // Mail: one address and nothing else: no "?" fields (attach=, body=, cc=).
  if (url.substr(0, 7) == "mailto:") return only(url.substr(7), kAddress);
  // Digits, "+", "-" and blanks only: "tel:+51 999" passes, "tel:+51;ext=1" does not.
  if (url.substr(0, 4) == "tel:") return only(url.substr(4), std::string(kDigits) + "+- ");
  // Every other scheme passes here; which schemes may be opened at all is decided by the scope
  // patterns in check_page_operation.
  return true;
}

// Origin and window are tested before anything else, so a request from another origin or window is
// refused even when it names a program command.
PageAccess check_page_operation(const PagePermissions& permissions, const PageRequest& request) {
  if (!request.local_origin || !glob_match(permissions.window_pattern, request.window_label)) {
    return PageAccess::Refused;
  }
  if (request.operation.empty()) return PageAccess::Refused;
  // A name without an area prefix is a program command; it skips the granted list and goes to the
  // dispatcher.
  if (request.operation.find(':') == std::string_view::npos) return PageAccess::Command;
  const auto& ops = permissions.operations;
  // Exact match against the granted list: "window:close" passes, "window:set_title" is refused.
  if (std::find(ops.begin(), ops.end(), request.operation) == ops.end()) return PageAccess::Refused;
  if (request.operation == "opener:open_url") {
    const auto& scope = permissions.open_url_scope;
    const bool in_scope = std::any_of(scope.begin(), scope.end(),
                                      [&](const std::string& pattern) { return glob_match(pattern, request.url); });
    if (!in_scope) return PageAccess::Refused;
    if (!is_plain_page_link(request.url)) return PageAccess::Refused;
  }
  return PageAccess::Allowed;
}

std::optional<std::string> admitted_backend_origin(std::string_view base_url) {
  const auto url = net::parse_credential_url(base_url);
  // A URL that does not parse or has no host is refused before its scheme is looked at.
  if (!url || url->host.empty()) return std::nullopt;
  const bool admitted = url->scheme == "https" || (url->scheme == "http" && net::is_loopback_host(url->host));
  if (!admitted) return std::nullopt;
  return url->origin();
}

ContentSecurityPolicy production_csp(std::string_view backend_origin) {
  using namespace origins;
  // Exact hosts only: no wildcard under a domain where anyone may register a name (github.io, tebex.io),
  // no plain-http host but a loopback back-end named at start, and none of the IPC schemes this shell does
  // not use (its channel is a script message handler). The community's own subdomains stay, as the
  // community owns that domain.
  const std::string_view backend = backend_origin == kCommunityApi ? std::string_view() : backend_origin;
  // The community API's origin is blanked above so it is not listed twice; join drops that blank
  // just as it drops the empty default.
  const std::string connect = join({"'self'", "data:", "blob:", kCommunitySite, kCommunitySubdomains, kCommunityApi,
                                    backend, kMakerPages, kGameAssetMirror, kAvatarRender, kSkinTextures, kStoreApex});
  const std::string img = join({"'self'", "data:", "blob:", kCommunitySite, kCommunitySubdomains, kCommunityApi,
                                backend, kMakerPages, kGithubRaw, kAvatarHeads, kAvatarRender, kAvatarMinotar,
                                kSkinTextures, kGameAssetMirror, kModrinthCdn, kCurseforgeMedia, kStoreApex,
                                kDiscordCdn});
  // Directives in alphabetical order; development_csp edits this same list in place.
  return {
      {"base-uri", "'self'"},
      {"connect-src", connect},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", img},
      {"media-src", "'self'"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
}

ContentSecurityPolicy development_csp() {
  using namespace origins;
  // Starts from the policy without a back-end origin, then widens connect-src and img-src for the
  // development server and loopback back-end and lets inline scripts run.
  ContentSecurityPolicy policy = production_csp();
  for (auto& [name, sources] : policy) {
    if (name == "connect-src") {
      sources += " ws://localhost:1420 http://localhost:1420 http://localhost:8787 http://127.0.0.1:8787";
    } else if (name == "img-src") {
      const std::string discord = std::string(" ") + std::string(kDiscordCdn);
      // The loopback hosts go just before the last source, found by searching from the end;
      // production_csp ends img-src with that source, so rfind finds it.
      sources.insert(sources.rfind(discord), " http://localhost:8787 http://127.0.0.1:8787");
    } else if (name == "script-src") {
      sources = "'self' 'unsafe-inline'";
    }
  }
  return policy;
}

AppContext build_app_context(const EmbeddedResources& resources) {
  return build_app_context(resources, current_endpoints().backend);
}

AppContext build_app_context(const EmbeddedResources& resources, std::string_view backend_url) {
  using namespace origins;
  AppContext context;
  AppConfiguration& config = context.config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kBundleIdentifier;

  WindowSettings window;
  window.title = kProductName;
  config.windows.push_back(window);

  const auto backend_origin = admitted_backend_origin(backend_url);
  // Only an admitted origin other than the community API widens the policy and reaches the
  // interface; a refused URL or the community's own leaves backend_url empty.
  if (backend_origin && *backend_origin != kCommunityApi) {
    config.security.csp = production_csp(*backend_origin);
    config.backend_url = std::string(backend_url);
  } else {
    config.security.csp = production_csp();
  }
  config.security.dev_csp = development_csp();

  config.updater.endpoints = {std::string(kCommunityApi) + std::string(kUpdatePath),
                              std::string(kReleaseFeed) + std::string(kReleaseFile)};
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.dev_url = kDevServer;

  const auto version = parse_semantic_version(config.version);
  if (!version) throw std::logic_error("the program version is not a semantic version: " + config.version);
  // The prefix test runs first, so back() is never reached on an empty text: an empty text fails
  // rfind and the whole test is true.
  if (config.dev_url.rfind("http://", 0) != 0 || config.dev_url.back() != '/') {
    throw std::logic_error("the development server is not a URL: " + config.dev_url);
  }
  context.package = PackageDetails{
      kProductName, *version, "Tamvorex",
      "Quillon Launcher: launcher de Minecraft para los servidores QUILLON", "quillon-launcher"};

  context.resources = &resources;
  const auto drawn_icon = resources.window_icon();
  // The interface build's icon is used only at exactly 32 × 32 × 4 = 4096 bytes; any other size,
  // empty included, falls back to the mark drawn in code.
  context.default_icon_rgba = drawn_icon.size() == 32 * 32 * 4
                                  ? std::vector<std::uint8_t>(drawn_icon.begin(), drawn_icon.end())
                                  : make_default_icon();
  // Permissions name the one window built above, so a page in any other window is refused.
  context.permissions.window_pattern = window.label;
  context.permissions.operations = granted_operations();
  // Web links (the window opens them through the open_external_url command's rules and opener) and plain
  // mail and telephone links (see check_page_operation).
  context.permissions.open_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return context;
}

}  // namespace quillon::resources
