#include "packwiz/location.h"

#include "common/client_home.h"
#include "common/endpoints.h"
#include "common/unicode.h"
#include "files/regular_file.h"

namespace quillon::packwiz {

namespace {

// Address files are a line of text; anything larger is not one.
constexpr std::size_t kMaxAddressFileBytes = 64 * 1024;

// The file's text trimmed, when it is a regular file (links followed) that can be read, is UTF-8 and is not
// blank. Anything else at its name (a FIFO, a device, a folder) is never opened for waiting nor read.
std::optional<std::string> read_address_file(const std::filesystem::path& file) {
  files::BoundedRead read = files::read_regular_file(file, kMaxAddressFileBytes);
  if (read.status != files::ReadStatus::read || !is_valid_utf8(read.bytes)) return std::nullopt;
  const std::string_view trimmed = trim_white_space(read.bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string base_address(const std::filesystem::path& instance_dir, const std::optional<std::string>& backend_url) {
  if (auto base = read_address_file(instance_dir / "metadata" / "packwiz.base-url")) {
    return without_trailing_slashes(*base);
  }
  const EnvLookup env = client_env_lookup();
  for (const char* name : {"QUILLON_MODPACKS_BASE_URL", "PACKWIZ_BASE_URL"}) {
    const auto value = env(name);
    if (!value) continue;
    const std::string_view trimmed = trim_white_space(*value);
    if (trimmed.empty()) break;  // set but blank: neither variable counts
    return without_trailing_slashes(trimmed);
  }
  if (backend_url) {
    const std::string backend = without_trailing_slashes(trim_white_space(*backend_url));
    if (backend.find("localhost") != std::string::npos || backend.find("127.0.0.1") != std::string::npos) {
      return backend + "/modpacks";
    }
  }
  return current_endpoints().packwiz_base;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

}  // namespace

std::optional<std::string> resolve_packwiz_pack_url(std::string_view installation_id,
                                                    const std::filesystem::path& instance_dir,
                                                    const std::optional<std::string>& backend_url) {
  for (const auto& file : {instance_dir / "metadata" / "packwiz.url", instance_dir / "game" / "packwiz.url",
                           instance_dir / "packwiz.url"}) {
    if (auto address = read_address_file(file)) return address;
  }
  const std::string id = ascii_lower(trim_white_space(installation_id));
  std::string_view pack;
  if (id.find("cobble") != std::string::npos) {
    pack = "/cobble/pack.toml";
  } else if (id.find("rpg") != std::string::npos) {
    pack = "/rpg/pack.toml";
  } else {
    return std::nullopt;
  }
  return base_address(instance_dir, backend_url) + std::string(pack);
}

}  // namespace quillon::packwiz
