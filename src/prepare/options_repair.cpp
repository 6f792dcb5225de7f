#include "prepare/options_repair.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "common/digest.h"
#include "common/fd_io.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "instances/safe_path.h"
#include "prepare/options_file.h"

namespace quillon::prepare {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeysMarker = instances::kKeysMarkerName;
constexpr std::string_view kDefaultsCopy = "config/defaultoptions/options.txt";

// The defaults text with every "lang:" piece set to Spanish, each keeping its own line end; without such a
// piece the language line is appended.
std::string with_spanish_language(std::string_view defaults) {
  const std::string_view line_end = defaults.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string out;
  bool found = false;
  for (std::string_view piece : line_pieces(defaults)) {
    if (!piece.starts_with("lang:")) {
      out += piece;
      continue;
    }
    found = true;
    out += kLanguageLine;
    if (piece.ends_with("\r\n")) {
      out += "\r\n";
    } else if (piece.ends_with('\n')) {
      out += '\n';
    }
  }
  if (!found) {
    if (!out.empty() && !out.ends_with('\n')) out += line_end;
    out += kLanguageLine;
    out += line_end;
  }
  return out;
}

// Reads a file that must be UTF-8 text: nothing when missing, the system's text on any other failure.
Outcome<std::optional<std::string>> read_utf8(const fs::path& path) {
  auto bytes = read_optional_bytes(path);
  if (bytes.ok() && bytes.value() && !is_valid_utf8(*bytes.value())) return Failed{std::string(kNotUtf8Text)};
  return bytes;
}

// Creates options.txt holding only the language line, never touching one that exists.
std::optional<std::string> create_stub_options(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return std::nullopt;
    return "No se pudo crear options.txt: " + os_error_text(errno);
  }
  const std::string stub = std::string(kLanguageLine) + "\n";
  if (!write_all(fd.get(), stub) || !fd.close()) return os_error_text(errno);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> repair_options_txt(const fs::path& game_folder) {
  std::error_code error;
  fs::create_directories(game_folder, error);
  if (error) return os_error_text(error);

  const fs::path defaults_folder = game_folder / "config" / "defaultoptions";
  const fs::path defaults_path = game_folder / kDefaultsCopy;
  auto defaults = read_utf8(defaults_path);
  if (!defaults.ok()) return "No se pudo leer DefaultOptions: " + defaults.error();
  if (!defaults.value()) {
    std::error_code ignored;
    if (!fs::is_directory(defaults_folder, ignored)) return create_stub_options(game_folder / "options.txt");
  }
  const std::string current = defaults.value().value_or("");
  const std::string updated = with_spanish_language(current);
  if (!defaults.value() || updated != current) {
    // Behind a folder the player linked, or where the copy itself is a link, the copy stays as it is.
    auto written = replace_in_game_folder(game_folder, kDefaultsCopy, updated);
    if (!written.ok()) return "No se pudo preparar DefaultOptions: " + written.error();
  }

  const fs::path options_path = game_folder / "options.txt";
  auto options = read_optional_bytes(options_path);
  if (!options.ok()) return "No se pudo leer options.txt: " + options.error();
  if (!options.value() || !is_valid_utf8(*options.value())) return std::nullopt;
  if (is_stub_options(*options.value())) {
    if (!fs::remove(options_path, error) && error) return "No se pudo reparar options.txt: " + os_error_text(error);
  }
  return std::nullopt;
}

std::optional<std::string> apply_keybinding_preset(const fs::path& game_folder) {
  auto preset = read_utf8(game_folder / "config" / "defaultoptions" / "keybindings.txt");
  if (!preset.ok()) return "No se pudo leer el preajuste de teclas: " + preset.error();
  if (!preset.value()) return std::nullopt;
  const fs::path options_path = game_folder / "options.txt";
  auto options = read_utf8(options_path);
  if (!options.ok()) return "No se pudo leer options.txt: " + options.error();
  if (!options.value()) return std::nullopt;

  const std::string digest = digest_hex(DigestAlgorithm::Sha256, *preset.value());
  const fs::path marker = game_folder / std::string(kKeysMarker);
  if (auto applied = read_optional_bytes(marker); applied.ok() && applied.value()) {
    if (is_valid_utf8(*applied.value()) && trim_white_space(*applied.value()) == digest) return std::nullopt;
  }

  std::map<std::string, std::string, std::less<>> bindings;
  for (std::string_view line : option_lines(*preset.value())) {
    line = trim_white_space(line);
    const std::size_t at = line.find(':');
    if (at == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, at);
    if (key.starts_with("key_")) bindings[std::string(key)] = std::string(line.substr(at + 1));
  }
  if (bindings.empty()) return std::nullopt;

  std::string updated;
  for (std::string_view piece : line_pieces(*options.value())) {
    const std::size_t content_end = piece.find_last_not_of("\r\n") + 1;  // npos + 1 == 0: only line ends
    const std::string_view content = piece.substr(0, content_end);
    const std::size_t at = content.find(':');
    const auto binding = at == std::string_view::npos ? bindings.end() : bindings.find(content.substr(0, at));
    if (binding == bindings.end()) {
      updated += piece;
      continue;
    }
    updated += binding->first;
    updated += ':';
    updated += binding->second;
    updated += piece.substr(content_end);
  }
  if (updated != *options.value()) {
    if (auto failed = replace_keeping_mode(options_path, updated))
      return "No se pudo aplicar el preajuste de teclas: " + *failed;
  }
  if (auto failed = replace_keeping_mode(marker, digest)) return "No se pudo guardar la marca de teclas: " + *failed;
  return std::nullopt;
}

}  // namespace quillon::prepare
