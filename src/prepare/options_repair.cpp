#include "prepare/options_repair.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "common/digest.h"
#include "common/fd_io.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "files/beneath.h"
#include "files/regular_file.h"
#include "instances/safe_path.h"
#include "prepare/options_file.h"

namespace quillon::prepare {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeysMarker = instances::kKeysMarkerName;
constexpr std::string_view kDefaultsCopy = "config/defaultoptions/options.txt";
constexpr std::string_view kKeysPreset = "config/defaultoptions/keybindings.txt";
// The marker holds a SHA-256 in hexadecimal, maybe with white space around it.
constexpr std::uint64_t kKeysMarkerReadLimit = 4096;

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

// Reads a file of the game folder that must be UTF-8 text (read_optional_bytes); the system's text on any
// failure.
Outcome<OptionsFileRead> read_utf8(const fs::path& game_folder, std::string_view relative) {
  auto read = read_optional_bytes(game_folder, relative);
  if (read.ok() && read->bytes && !is_valid_utf8(*read->bytes)) return Failed{std::string(kNotUtf8Text)};
  return read;
}

// Creates options.txt holding only the language line, never touching one that exists (nor a link there, even
// one leading nowhere: nothing is created where it leads).
// A game folder that is the player's link to a full or read-only drive is named by its link.
std::optional<std::string> create_stub_options(const fs::path& game_folder) {
  const fs::path path = game_folder / kOptionsFileName;
  const auto failure = [&](int error, std::string_view what) {
    return files::linked_write_failure(game_folder, kOptionsFileName, error)
        .value_or(std::string(what) + os_error_text(error));
  };
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return std::nullopt;
    return failure(errno, "No se pudo crear options.txt: ");
  }
  const std::string stub = std::string(kLanguageLine) + "\n";
  if (!write_all(fd.get(), stub) || !fd.close()) return failure(errno, "");
  return std::nullopt;
}

// The digest the key-binding marker holds, trimmed; "" when there is none or it cannot be read. The marker is
// the launcher's own plain file of the game folder: a link at its name is not one.
std::string applied_marker(const fs::path& game_folder) {
  const UniqueFd folder(::open(game_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return {};
  files::BoundedRead read =
      files::read_regular_file_at(folder.get(), std::string(kKeysMarker), kKeysMarkerReadLimit, false);
  if (read.status != files::ReadStatus::read || !is_valid_utf8(read.bytes)) return {};
  return std::string(trim_white_space(read.bytes));
}

}  // namespace

std::optional<std::string> repair_options_txt(const fs::path& game_folder) {
  // Never created where the player's link at the game folder leads: a drive not plugged in is named.
  if (auto failure = files::ensure_game_folder(game_folder)) return failure;

  const fs::path defaults_folder = game_folder / "config" / "defaultoptions";
  auto defaults = read_utf8(game_folder, kDefaultsCopy);
  if (!defaults.ok()) return "No se pudo leer DefaultOptions: " + defaults.error();
  // A copy that is no regular file, or too large for one, stays as it is (named by a WARN line).
  if (!defaults->skipped) {
    if (!defaults->bytes) {
      std::error_code ignored;
      if (!fs::is_directory(defaults_folder, ignored)) return create_stub_options(game_folder);
    }
    const std::string current = defaults->bytes.value_or("");
    const std::string updated = with_spanish_language(current);
    if (!defaults->bytes || updated != current) {
      // Through the player's links: a linked config folder, or a copy that is itself a link, gets the line.
      if (auto failed = replace_in_game_folder(game_folder, kDefaultsCopy, updated))
        return "No se pudo preparar DefaultOptions: " + *failed;
    }
  }

  auto options = read_optional_bytes(game_folder, kOptionsFileName);
  if (!options.ok()) return "No se pudo leer options.txt: " + options.error();
  if (!options->bytes || !is_stub_options(*options->bytes)) return std::nullopt;
  // Only the launcher's own stub goes; a link at the name is the player's, whatever it leads to.
  if (!holds_stub_options(game_folder)) return std::nullopt;
  std::error_code error;
  if (!fs::remove(game_folder / kOptionsFileName, error) && error)
    return "No se pudo reparar options.txt: " + os_error_text(error);
  return std::nullopt;
}

std::optional<std::string> apply_keybinding_preset(const fs::path& game_folder) {
  auto preset = read_utf8(game_folder, kKeysPreset);
  if (!preset.ok()) return "No se pudo leer el preajuste de teclas: " + preset.error();
  if (!preset->bytes) return std::nullopt;
  auto options = read_utf8(game_folder, kOptionsFileName);
  if (!options.ok()) return "No se pudo leer options.txt: " + options.error();
  if (!options->bytes) return std::nullopt;
  const std::string& preset_text = *preset->bytes;
  const std::string& options_text = *options->bytes;

  const std::string digest = digest_hex(DigestAlgorithm::Sha256, preset_text);
  if (applied_marker(game_folder) == digest) return std::nullopt;

  std::map<std::string, std::string, std::less<>> bindings;
  for (std::string_view line : option_lines(preset_text)) {
    line = trim_white_space(line);
    const std::size_t at = line.find(':');
    if (at == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, at);
    if (key.starts_with("key_")) bindings[std::string(key)] = std::string(line.substr(at + 1));
  }
  if (bindings.empty()) return std::nullopt;

  std::string updated;
  for (std::string_view piece : line_pieces(options_text)) {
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
  if (updated != options_text) {
    // Written through a link at options.txt: a file shared between instances stays shared.
    if (auto failed = replace_in_game_folder(game_folder, kOptionsFileName, updated))
      return "No se pudo aplicar el preajuste de teclas: " + *failed;
  }
  const fs::path marker = game_folder / std::string(kKeysMarker);
  if (auto failed = replace_keeping_mode(marker, digest)) return "No se pudo guardar la marca de teclas: " + *failed;
  return std::nullopt;
}

}  // namespace quillon::prepare
