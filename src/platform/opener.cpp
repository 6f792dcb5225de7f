/*
 * Turns a target into a URI and asks GIO to open it with the default handler. Absolute paths
 * become escaped file URIs, text with a scheme passes unchanged, and anything else, including a
 * relative path, is refused.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>

namespace quillon::platform {

namespace {

bool has_control_character(const std::string& text) {
  for (unsigned char c : text) {
    // Bytes of 0x80 and above pass, so UTF-8 text is accepted.
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> opener_uri(const std::string& target) {
  if (target.empty() || has_control_character(target)) return std::nullopt;
  if (target.front() == '/') {
    GError* error = nullptr;
    // g_filename_to_uri escapes characters as needed, so a path holding spaces yields a valid file
    // URI.
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, &error);
    if (uri == nullptr) {
      g_clear_error(&error);
      return std::nullopt;
    }
    std::string result(uri);
    g_free(uri);
    return result;
  }
  // Only something with a scheme is a URI; a relative path is refused.
  gchar* scheme = g_uri_parse_scheme(target.c_str());
  if (scheme == nullptr) return std::nullopt;
  g_free(scheme);
  return target;
}

std::optional<std::string> open_with_system_handler(const std::string& target) {
  const auto uri = opener_uri(target);
  if (!uri) return std::string("No se puede abrir el destino indicado");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &error)) {
    // Uses GIO's message when there is one, otherwise a text naming the URI.
    std::string message = error != nullptr ? error->message : "no se pudo abrir " + *uri;
    g_clear_error(&error);
    return message;
  }
  return std::nullopt;
}

}  // namespace quillon::platform
