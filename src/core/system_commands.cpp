/*
 * Answers the simple system commands: two fixed listings stamped with a given time, opening a link
 * or the logs folder through the caller's opener, and a tunnel command that only logs. Links are
 * trimmed and checked before any opening, and opener or log failures are passed back as the
 * failure text.
 */
#include "core/system_commands.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/os_error.h"
#include "common/unicode.h"

namespace quillon::core {

namespace {
constexpr std::string_view kRefusedUrl = "URL invalida: solo se admiten http, https y servidores Bedrock";
constexpr std::string_view kAcceptedPrefixes[] = {"http://", "https://", "minecraft://?addExternalServer="};
}  // namespace

std::string library_list_json(TimePoint now) {
  return fmt::format(
      R"([{{"uuid":"lib-core","display_name":"Quillon Launcher Core Mods",)"
      R"("description":"Mods base compartidos para eventos Fabric.","size":312475648,)"
      R"("checksum":"sha256:pending","attached_instances":[],"updated_at":"{}","tags":["fabric","core"]}}])",
      format_rfc3339_utc(now));
}

std::string directory_list_json(TimePoint now) {
  return fmt::format(
      R"([{{"uuid":"dir-root","directory_uuid":null,"parent_uuid":null,"display_name":"mods",)"
      R"("kind":"directory","size":0,"checksum":null,"updated_at":"{}"}}])",
      format_rfc3339_utc(now));
}

bool is_openable_url(std::string_view trimmed) {
  // A line feed, NUL or other control character would let the opener read another address.
  for (unsigned char c : trimmed) {
    // DEL is refused too; bytes from 0x80 upward pass, so UTF-8 text stays allowed.
    if (c < 0x20 || c == 0x7f) return false;
  }
  for (std::string_view prefix : kAcceptedPrefixes) {
    if (trimmed.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

BodyResult open_external_url(std::string_view url, const Opener& open) {
  const std::string_view trimmed = trim_white_space(url);
  if (!is_openable_url(trimmed)) return BodyResult::failure(std::string(kRefusedUrl));
  if (auto error = open(std::string(trimmed))) return BodyResult::failure(std::move(*error));
  return BodyResult::null();
}

BodyResult open_logs_folder(const FolderLookup& logs_dir, const Opener& open) {
  DirResult found = logs_dir();
  if (!found.ok()) return BodyResult::failure(std::move(found.error));
  std::error_code error;
  // Creating the folder with its parents before opening means a missing logs folder is no failure.
  std::filesystem::create_directories(*found.path, error);
  if (error) return BodyResult::failure(os_error_text(error));
  if (auto failure = open(found.path->string())) return BodyResult::failure(std::move(*failure));
  return BodyResult::null();
}

BodyResult launch_tunnelports(const StatusLogWriter& write_log) {
  if (auto error = write_log("launch_tunnelports solicitado")) return BodyResult::failure(std::move(*error));
  return BodyResult::value(R"("cloudflared pendiente de configurar")");
}

}  // namespace quillon::core
