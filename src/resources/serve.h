#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "resources/app_config.h"
#include "resources/embedded.h"

namespace quillon::resources {

struct InterfaceResponse {
  int status = 200;
  std::string path;          // the entry that answered, e.g. "/index.html"
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML pages only
};

struct ServeResult {
  std::optional<InterfaceResponse> response;
  std::string error;  // "asset not found: <path>" when no response
};

// The shell's placeholder for a script nonce in a served page; each one becomes a fresh nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QUILLON_SCRIPT_NONCE__";

struct ServeOptions {
  std::string_view origin;                       // removed from the front of the request address
  const ContentSecurityPolicy* policy = nullptr;  // none: pages get no policy header
  std::vector<std::string> unmodified_directives = {"style-src"};
  std::function<std::string()> make_nonce;       // a fresh random nonce; the default draws 16 random bytes
  std::function<void(const std::string&)> debug_log;
};

// Answers one request of the application's own origin from the embedded files (path rules, single-page
// fallback, content type, policy header of HTML pages).
ServeResult serve_interface_request(const EmbeddedResources& resources, std::string_view address,
                                    const ServeOptions& options);

// The content type of a served file by its resolved path and content.
std::string content_type_for(std::string_view path, std::string_view content);

// Percent-decodes `text` (malformed escapes stay as they are) and reads the bytes as UTF-8, replacing every
// invalid sequence with U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// A random nonce for a script-src nonce source: 16 bytes as base64.
std::string random_nonce();

}  // namespace quillon::resources
