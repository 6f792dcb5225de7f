#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::resources {

class EmbeddedResources;

// Directive name and its sources (one text, sources separated by single blanks), in a fixed order.
using ContentSecurityPolicy = std::vector<std::pair<std::string, std::string>>;

// "name sources; name sources": directives separated by "; ", nothing after the last.
std::string csp_header_text(const ContentSecurityPolicy& policy);

// The sources of one directive, or nothing when the policy has no such directive.
std::optional<std::string> csp_directive(const ContentSecurityPolicy& policy, std::string_view name);

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH" with decimal numbers and no leading zeros; anything else is nothing.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 1280;
  int height = 720;
  int min_width = 980;
  int min_height = 620;
  bool transparent = true;
  bool decorations = false;
  bool shadow = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool centered = false;
  bool drag_and_drop = true;
  bool zoom_hotkeys = false;
  bool private_browsing = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the two-line minisign public-key file; empty until releases are signed
  std::string install_mode = "passive";
  bool dangerous_insecure_transport_protocol = false;
};

struct SecuritySettings {
  ContentSecurityPolicy csp;
  ContentSecurityPolicy dev_csp;
  std::vector<std::string> dangerous_disable_asset_csp_modification = {"style-src"};
  bool freeze_prototype = false;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  UpdaterSettings updater;
  std::vector<std::string> bundle_icons;
  std::string dev_url;
  std::string frontend_dist = "../dist";
  // The back-end base URL the interface starts with when QUILLON_ENDPOINT_BACKEND names another admissible
  // one; empty otherwise (the interface keeps its own default).
  std::string backend_url;
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// What the page may ask of the window shell itself (as opposed to the program's commands).
struct PagePermissions {
  std::string window_pattern = "main";             // glob over window labels
  std::vector<std::string> operations;             // "area:operation"
  std::vector<std::string> open_url_scope;         // glob patterns over URLs
};

enum class PageAccess {
  Command,  // a program command: goes to the dispatcher
  Allowed,  // a granted operation of the window shell
  Refused,
};

// For "opener:open_url" beyond the scope patterns: no control character, and a mail or telephone link is
// a bare address ("mailto:a@b.c", "tel:+51 999") without "?" fields.
bool is_plain_page_link(std::string_view url);

struct PageRequest {
  std::string_view operation;     // "window:minimize", or a command name without an area prefix
  std::string_view window_label;  // label of the calling window
  bool local_origin = false;      // the calling document is the application's own origin, main frame
  std::string_view url;           // the address, for "opener:open_url"
};

// The access check of every request that reaches the shell from a page. Requests from any other origin or
// frame, and from any other window, are refused, program commands included.
PageAccess check_page_operation(const PagePermissions& permissions, const PageRequest& request);

// Glob match with "*" (any run, empty included) and "?" (one byte).
bool glob_match(std::string_view pattern, std::string_view text);

struct AppContext {
  AppConfiguration config;
  PackageDetails package;
  const EmbeddedResources* resources = nullptr;
  std::vector<std::uint8_t> default_icon_rgba;  // 32 x 32, RGBA, row by row
  PagePermissions permissions;
};

// The origin ("scheme://host[:port]") of a back-end base URL the window may admit: https, or plain http to a
// loopback host, without user information. Nothing for anything else.
std::optional<std::string> admitted_backend_origin(std::string_view base_url);

// The production and development policies, built from the origins of "resources/origins.h". A back-end
// origin (from admitted_backend_origin) is admitted beside the community API where the page reaches the
// back-end: its requests and the pictures it serves. Without one the policy is the community's alone.
ContentSecurityPolicy production_csp(std::string_view backend_origin = {});
ContentSecurityPolicy development_csp();

// Assembles the application context around the resource table, with the endpoints' back-end base URL
// (QUILLON_ENDPOINT_BACKEND): when it is not the community's own and admitted_backend_origin takes it, the
// policy admits its origin and the interface starts with it; a URL it refuses is ignored. Throws
// std::logic_error only when one of the constant conversions fails, which is a defect of the build.
AppContext build_app_context(const EmbeddedResources& resources);
AppContext build_app_context(const EmbeddedResources& resources, std::string_view backend_url);

}  // namespace quillon::resources
