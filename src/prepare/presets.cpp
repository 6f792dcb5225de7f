/*
 * Applies the launcher's option presets to an installation's game folder. apply_option_steps
 * resolves the instance folder before each step. It runs the performance preset, the options
 * repair and, when asked, the key-binding preset, and stops at the first failure. The performance
 * preset acts only on the official installation ids. Its light editions merge the preset
 * document's options and resource packs into the defaults copies, and it switches shader settings
 * off where the options are fresh, in yosbr copies, or where a modpack file is unchanged. A marker
 * file, written after every step succeeds, confines backups, the digest check and the legacy pack
 * migration to runs before it exists.
 */
#include "prepare/presets.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "common/digest.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "instances/installation_id.h"
#include "instances/relative_path.h"
#include "instances/safe_path.h"
#include "instances/verification.h"
#include "json/json.h"
#include "prepare/options_file.h"
#include "prepare/options_repair.h"

namespace quillon::prepare {

// Checked at compile time, so a change to either constant that breaks the prefix relation fails
// the build.
static_assert(kPerformanceMarker.starts_with(instances::kPerformanceMarkerPrefix),
              "the marker bears the name no pack may place");

namespace fs = std::filesystem;

namespace {

// The names of the server modpack's packs and of the packs in the old Cobble light list belong to the
// community's own content. The texts below are stand-ins that keep the number, order and roles of the
// entries; swap in the community's real names here, and only here.
constexpr std::string_view kPresetDocument = R"json({
  "options": {
    "renderDistance": "8",
    "simulationDistance": "5",
    "graphicsMode": "0",
    "particles": "1",
    "entityShadows": "false",
    "entityDistanceScaling": "0.75",
    "biomeBlendRadius": "0",
    "mipmapLevels": "2",
    "renderClouds": "false",
    "maxFps": "120"
  },
  "cobble_packs": [
    "vanilla",
    "fabric",
    "file/Cobble Quillon Server Pack.zip",
    "file/Cobble Quillon Server Extras.zip",
    "file/Cobble Quillon - Sound Repair.zip",
    "file/Cobble Quillon - Language Repair.zip"
  ],
  "rpg_packs": ["vanilla", "mod_resources"],
  "legacy_cobble_packs": [
    "vanilla",
    "fabric",
    "standin_mod_a:resources",
    "standin_mod_a:legacy_textures",
    "standin_mod_b:resources",
    "standin_mod_c:resources",
    "standin_mod_d:resources",
    "standin_mod_e:resources",
    "standin_mod_f:resources",
    "standin_mod_g:resources",
    "standin_mod_h:resources",
    "standin_mod_i:resources",
    "standin_mod_j:resources",
    "standin_mod_k:resources",
    "file/Standin Pack 01.zip",
    "file/Standin Pack 02.zip",
    "file/Standin Pack 03.zip",
    "file/Standin Pack 04.zip",
    "file/Cobble Quillon - Sound Repair.zip",
    "file/Standin Pack 05.zip",
    "file/Standin Pack 06.zip",
    "file/Standin Pack 07.zip",
    "file/Standin Pack 08.zip",
    "file/Standin Pack 09.zip",
    "file/Standin Pack 10.zip",
    "file/Standin Pack 11.zip",
    "file/Standin Pack 12.zip",
    "file/Standin Pack 13.zip",
    "file/Standin Pack 14.zip",
    "file/Standin Pack 15.zip",
    "file/Standin Pack 16.zip",
    "file/Standin Pack 17.zip",
    "file/Standin Pack 18.zip",
    "file/Standin Pack 19.zip",
    "file/Standin Pack 20.zip",
    "file/Standin Pack 21.zip",
    "file/Standin Pack 22.zip",
    "file/Standin Pack 23.zip",
    "file/Standin Pack 24.zip",
    "file/Standin Pack 25.zip",
    "file/Standin Pack 26.zip",
    "file/Standin Pack 27.zip",
    "file/Standin Pack 28.zip",
    "file/Standin Pack 29.zip",
    "file/Standin Pack 30.zip",
    "file/Cobble Quillon Soundtrack.zip",
    "file/Cobble Quillon Server Extras.zip",
    "file/Cobble Quillon Server Pack.zip",
    "file/Cobble Quillon - Language Repair.zip"
  ],
  "cobble_base_fallbacks": [
    "file/Cobble Quillon Server Pack.zip",
    "file/Cobble Quillon Server Pack ES.zip"
  ]
})json";

// full gets only the shader step, while the two light editions also get the options block.
enum class Edition { full, rpg_light, cobble_light };

// Maps exact ids only. For example, "quillon-rpg-light" gives rpg_light, and any other text gives
// nullopt, which makes apply_performance_preset do nothing.
std::optional<Edition> official_edition(std::string_view id) {
  if (id == "quillon-rpg" || id == "quillon-cobble" || id == "quillon-vanilla" || id == "quillon-vanilla-light")
    return Edition::full;
  if (id == "quillon-rpg-light") return Edition::rpg_light;
  if (id == "quillon-cobble-light") return Edition::cobble_light;
  return std::nullopt;
}

constexpr std::string_view kFilePrefix = "file/";

// Only "file/" entries count. For example, "file/X.zip" is checked as resourcepacks/X.zip under
// the game folder, and an error while checking counts as absent.
bool is_present_file_pack(std::string_view entry, const fs::path& game_folder) {
  if (!entry.starts_with(kFilePrefix)) return false;
  std::error_code ignored;
  return fs::is_regular_file(game_folder / "resourcepacks" / fs::path(entry.substr(kFilePrefix.size())), ignored);
}

// Reads one member of the preset document as T; the JSON reader's message on the wrong form.
template <class T>
Outcome<T> preset_member(nlohmann::json& document, const char* name) {
  // A missing member is read as JSON null, so the reader reports a wrong form instead of the
  // lookup throwing.
  auto member = document.contains(name) ? document[name] : nlohmann::json();
  auto read = json::from_value<T>(std::move(member));
  if (!read.ok()) return Failed{read.message()};
  return std::move(read).value();
}

// Writes the array without spaces: {"vanilla","fabric"} gives ["vanilla","fabric"], and an empty
// list gives [].
std::string compact_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    json::append_quoted(out, items[i]);
  }
  out += ']';
  return out;
}

// Copies the file `relative` (its bytes, read already, and its permissions) to `backup` in the same folder
// unless something is there already: the first backup is never replaced.
std::optional<std::string> back_up_once(const fs::path& game_folder, std::string_view relative,
                                        std::string_view bytes, std::string_view backup) {
  std::error_code error;
  // symlink_status does not follow links, so a link or a dangling link already at the backup name
  // counts as an existing backup.
  const auto status = fs::symlink_status(game_folder / backup, error);
  if (fs::exists(status)) return std::nullopt;
  // A missing backup is the normal case. Any other status error is returned as text, and nothing
  // is written.
  if (error && error != std::errc::no_such_file_or_directory) return os_error_text(error);
  return replace_in_game_folder(game_folder, backup, bytes, fs::path(relative).filename().string());
}

// Requires the exact length and accepts hex digits of either case.
bool is_hex_digest(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 4> kShaderSettings = {
    "config/iris.properties", "config/oculus.properties", "config/yosbr/config/iris.properties",
    "config/yosbr/config/oculus.properties"};

}  // namespace

std::string_view performance_preset_document() { return kPresetDocument; }

std::optional<ModpackFileDigests> no_modpack_state(const fs::path&) { return std::nullopt; }

std::string merge_options_txt(std::string_view text, const OptionEntries& entries, char separator) {
  // The output keeps the file's own line ending: CRLF if it appears anywhere in the text, else LF.
  const std::string_view line_end = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  // pending marks the entries not yet written. It is true until the first line with that key is
  // replaced.
  std::map<std::string_view, bool> pending;
  for (const auto& [key, value] : entries) pending.emplace(key, true);

  std::string out;
  auto emit = [&](std::string_view line) {
    out += line;
    out += line_end;
  };
  // For example, the text "a:1\nb:2\na:3\n" with the entries {a:9, c:0} becomes "a:9\nb:2\nc:0\n".
  // The first a is replaced, the later a is dropped, b is kept and c is appended.
  for (std::string_view line : option_lines(text)) {
    const std::size_t at = line.find(separator);
    if (at != std::string_view::npos) {
      const std::string_view key = line.substr(0, at);
      if (auto found = pending.find(key); found != pending.end()) {
        if (found->second) {
          found->second = false;
          emit(std::string(key) + separator + entries.find(std::string(key))->second);
        }
        continue;  // a later line of a key already set is dropped
      }
    }
    emit(line);
  }
  for (const auto& [key, value] : entries)
    if (pending[key]) emit(key + separator + value);
  // An empty result still ends with one line ending, so the file written is never zero bytes.
  if (out.empty()) out = line_end;
  return out;
}

std::optional<std::string> write_text_if_changed(const fs::path& game_folder, std::string_view relative,
                                                 std::string_view text) {
  auto current = read_optional_text(game_folder, relative);
  if (!current.ok()) return current.error();
  // A file the reader skipped is left untouched. A missing file is written, and identical bytes
  // cause no write.
  if (current->skipped) return std::nullopt;
  if (current->bytes && *current->bytes == text) return std::nullopt;
  return replace_in_game_folder(game_folder, relative, text);
}

Outcome<OptionsFileRead> read_optional_text(const fs::path& game_folder, std::string_view relative) {
  auto read = read_optional_bytes(game_folder, relative);
  const auto failure = [&](std::string_view why) {
    return Failed{"No se pudo leer " + (game_folder / relative).string() + ": " + std::string(why)};
  };
  if (!read.ok()) return failure(read.error());
  // Bytes that are not valid UTF-8 fail with the path prefix, like any read error, so such a file
  // is never merged or rewritten.
  if (read->bytes && !is_valid_utf8(*read->bytes)) return failure(kNotUtf8Text);
  return std::move(read).value();
}

std::map<std::string, std::string> parse_options_map(std::string_view text) {
  std::map<std::string, std::string> map;
  for (std::string_view line : option_lines(text)) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The split is at the first colon: "a:b:c" gives key a and value "b:c". Lines without a colon
    // are skipped, and a later duplicate key overwrites an earlier one.
    const std::size_t at = line.find(':');
    if (at == std::string_view::npos) continue;
    map[std::string(line.substr(0, at))] = std::string(line.substr(at + 1));
  }
  return map;
}

Outcome<bool> is_unchanged_modpack_file(const fs::path& game_folder, std::string_view relative_path,
                                        const ModpackStateReader& read_state) {
  fs::path game = game_folder;
  // A trailing separator leaves an empty filename, so it is stripped first. Otherwise parent_path
  // would give the game folder itself.
  if (!game.empty() && !game.has_filename()) game = game.parent_path();  // "…/game/"
  if (!game.has_parent_path() || game.parent_path() == game) return false;
  // The modpack state is read from the "modpack" folder beside the game folder. A root path has no
  // such folder, so it yields false above.
  const auto state = read_state(game.parent_path() / "modpack");
  if (!state) return false;
  const auto record = state->sha512.find(std::string(relative_path));
  // No state, no record for this path, or a record that is not 128 hex digits all mean "changed".
  // The shader file is then left as the player has it.
  if (record == state->sha512.end() || !is_hex_digest(record->second, 128)) return false;
  auto normalized = instances::normalize_relative_path(relative_path);
  if (!normalized.ok()) return std::move(normalized).take_failure();
  const DigestResult digest = file_digest_hex(DigestAlgorithm::Sha512, game_folder / normalized.value());
  if (!digest.ok()) return Failed{digest.error};
  // A SHA-512 digest is compared without regard to case. Failures are returned only for a path
  // that does not normalize or a file that cannot be hashed.
  return digest.hex.size() == 128 && equal_ignoring_ascii_case(digest.hex, record->second);
}

std::vector<std::string> keep_present_file_packs(const std::vector<std::string>& packs, const fs::path& game_folder) {
  std::vector<std::string> kept;
  for (const std::string& entry : packs)
    if (!entry.starts_with(kFilePrefix) || is_present_file_pack(entry, game_folder)) kept.push_back(entry);
  return kept;
}

std::optional<std::string> first_present_file_pack(const std::vector<std::string>& candidates,
                                                   const fs::path& game_folder) {
  // Candidate order decides: the first present entry wins.
  for (const std::string& entry : candidates)
    if (is_present_file_pack(entry, game_folder)) return entry;
  return std::nullopt;
}

namespace {

// The options block of the light RPG and Cobble editions: the defaults copies get the lighter options and
// the edition's packs; the Cobble light edition's old pack list in the live options is migrated once.
std::optional<std::string> apply_options_block(const fs::path& game_folder, Edition edition, bool marker_present,
                                               const std::optional<std::string>& live_options,
                                               nlohmann::json& document) {
  auto options = preset_member<std::unordered_map<std::string, std::string>>(document, "options");
  if (!options.ok()) return options.error();
  // Every option in the document becomes a merge entry. The two pack keys are added below and
  // override any same-named option.
  OptionEntries entries(options.value().begin(), options.value().end());

  const bool cobble = edition == Edition::cobble_light;
  auto packs = preset_member<std::vector<std::string>>(document, cobble ? "cobble_packs" : "rpg_packs");
  if (!packs.ok()) return packs.error();
  std::vector<std::string> pack_list = std::move(packs).value();
  if (cobble) {
    auto fallbacks = preset_member<std::vector<std::string>>(document, "cobble_base_fallbacks");
    if (!fallbacks.ok()) return fallbacks.error();
    // The first fallback's entry in the pack list is replaced by the first fallback found on disk.
    // If none is present, the list keeps the first fallback, and the filter below drops it.
    if (auto base = first_present_file_pack(fallbacks.value(), game_folder); base && !fallbacks.value().empty()) {
      const auto main_pack = std::find(pack_list.begin(), pack_list.end(), fallbacks.value().front());
      if (main_pack != pack_list.end()) *main_pack = *base;
    }
  }
  pack_list = keep_present_file_packs(pack_list, game_folder);
  // The game reads resourcePacks as a JSON array text. The incompatible list is emptied so no
  // chosen pack stays flagged.
  entries["resourcePacks"] = compact_string_array(pack_list);
  entries["incompatibleResourcePacks"] = "[]";

  for (std::string_view copy : {"config/defaultoptions/options.txt", "config/yosbr/options.txt"}) {
    auto text = read_optional_text(game_folder, copy);
    if (!text.ok()) return text.error();
    if (text->skipped) continue;
    std::string base;
    if (text->bytes) {
      base = *text->bytes;
    } else if (copy.starts_with("config/defaultoptions/")) {
      base = std::string(kLanguageLine) + "\n";
    } else {
      continue;  // a missing yosbr copy stays missing
    }
    if (auto failed = write_text_if_changed(game_folder, copy, merge_options_txt(base, entries, ':'))) return failed;
  }

  // Migration runs only for Cobble light, only before the marker exists, and only when live
  // options were read.
  if (cobble && !marker_present && live_options) {
    const auto values = parse_options_map(*live_options);
    const auto packs_value = values.find("resourcePacks");
    if (packs_value == values.end()) return std::nullopt;
    const auto current = nlohmann::json::parse(packs_value->second, nullptr, false);
    auto legacy = preset_member<std::vector<std::string>>(document, "legacy_cobble_packs");
    if (!legacy.ok()) return legacy.error();
    // JSON array equality is ordered, so the live list must match the legacy list entry for entry.
    // Any other list, or unparsable text, is left alone.
    if (current.is_discarded() || current != nlohmann::json(legacy.value())) return std::nullopt;
    // The backup is taken before the rewrite, so the player's original options survive even if the
    // write fails.
    if (auto failed = back_up_once(game_folder, kOptionsFileName, *live_options, "options.txt.before-0.1.25"))
      return failed;
    // Through a link at options.txt, as every write of the game's options.
    const std::string migrated = merge_options_txt(*live_options, entries, ':');
    if (auto failed = write_text_if_changed(game_folder, kOptionsFileName, migrated)) return failed;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> apply_performance_preset(const fs::path& game_folder, std::string_view installation_id,
                                                    const ModpackStateReader& read_state) {
  const auto edition = official_edition(installation_id);
  // An installation outside the official ids gets no preset and no marker.
  if (!edition) return std::nullopt;

  struct stat marker_info {};
  const fs::path marker = game_folder / std::string(kPerformanceMarker);
  // stat follows links, so a marker reached through a link also counts as present.
  const bool marker_present = ::stat(marker.c_str(), &marker_info) == 0;

  auto live_options = read_optional_text(game_folder, kOptionsFileName);
  if (!live_options.ok()) return live_options.error();
  // Options that cannot be read (no regular file, or too large) are not fresh: the player's shader settings stay.
  const std::optional<std::string>& live_text = live_options->bytes;
  // A missing options file, or one that is_stub_options accepts, counts as fresh. A skipped file
  // never does.
  const bool fresh = !live_options->skipped && (!live_text || is_stub_options(*live_text));

  nlohmann::json document;
  try {
    // The document is a constant, but a parse error still returns its text instead of escaping as
    // an exception.
    document = nlohmann::json::parse(kPresetDocument);
  } catch (const nlohmann::json::exception& error) {
    return std::string(error.what());
  }

  if (*edition != Edition::full) {
    if (auto failed = apply_options_block(game_folder, *edition, marker_present, live_text, document)) return failed;
  }

  const OptionEntries shader_off = {{"enableShaders", "false"}, {"shaderPack", ""}};
  for (std::string_view relative : kShaderSettings) {
    auto text = read_optional_text(game_folder, relative);
    if (!text.ok()) return text.error();
    if (!text->bytes) continue;  // missing, or no file the preset may read (a WARN line names it)
    const bool yosbr_copy = relative.find("yosbr") != std::string_view::npos;
    // Fresh options and yosbr copies are switched off on every run. Other files are switched off
    // only while the marker is absent, and then only if the modpack's digest shows them untouched.
    bool switch_off = fresh || yosbr_copy;
    if (!switch_off && !marker_present) {
      auto unchanged = is_unchanged_modpack_file(game_folder, relative, read_state);
      if (!unchanged.ok()) return unchanged.error();
      switch_off = unchanged.value();
    }
    if (!switch_off) continue;
    // A backup is taken only on runs before the marker exists, and never for yosbr copies.
    if (!marker_present && !yosbr_copy) {
      const std::string backup = std::string(relative) + ".before-0.1.25";
      if (auto failed = back_up_once(game_folder, relative, *text->bytes, backup)) return failed;
    }
    // Only enableShaders and shaderPack change: the first is set to false and the second emptied,
    // with '=' as the properties separator.
    if (auto failed = write_text_if_changed(game_folder, relative, merge_options_txt(*text->bytes, shader_off, '=')))
      return failed;
  }

  // Every step succeeded: the one-time steps are done. The marker is the launcher's own plain file.
  if (!marker_present) {
    // Any earlier failure returns before this point, so the one-time steps are retried on the next
    // run.
    if (auto failed = replace_keeping_mode(marker, std::string(kPresetVersion) + "\n")) return failed;
  }
  return std::nullopt;
}

std::optional<std::string> apply_option_steps(std::string_view installation_id, const ModpackStateReader& read_state,
                                              bool key_bindings) {
  using Step = std::function<std::optional<std::string>(const fs::path&)>;
  // The steps run in order. The preset's changes are in place before repair_options_txt reads the
  // options.
  std::vector<Step> steps = {
      [&](const fs::path& game) { return apply_performance_preset(game, installation_id, read_state); },
      [](const fs::path& game) { return repair_options_txt(game); },
  };
  if (key_bindings) steps.emplace_back([](const fs::path& game) { return apply_keybinding_preset(game); });

  const OptionsFileWarnings warnings;
  for (const Step& step : steps) {
    // The folder is resolved again before each step. Its failure text is returned without
    // kOptionStepsFailedPrefix, unlike step failures.
    const DirResult instance = instances::instance_directory(installation_id);
    if (!instance.ok()) return instance.error;
    if (auto failure = step(*instance.path / instances::kGameFolderName)) {
      return std::string(kOptionStepsFailedPrefix) + *failure;
    }
  }
  return std::nullopt;
}

}  // namespace quillon::prepare
