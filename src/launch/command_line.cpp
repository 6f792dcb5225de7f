#include "launch/command_line.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/client_home.h"
#include "common/encoding.h"
#include "common/os_error.h"
#include "common/product.h"
#include "common/random.h"
#include "common/unicode.h"
#include "instances/installation_id.h"
#include "java/managed_runtime.h"
#include "java/probe.h"
#include "launch/natives.h"
#include "prepare/maven.h"
#include "prepare/rules.h"

namespace quillon::launch {

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& path) { return lossy_utf8(path.native()); }

// The member at a path of object keys, or nothing when any step is missing or not an object.
const nlohmann::json* member_at(const nlohmann::json& document, std::initializer_list<std::string_view> keys) {
  const nlohmann::json* at = &document;
  for (std::string_view key : keys) {
    at = prepare::json_member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::optional<std::string> string_at(const nlohmann::json& document, std::initializer_list<std::string_view> keys) {
  const nlohmann::json* value = member_at(document, keys);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is_forge_family(std::string_view loader) { return loader == "forge" || loader == "neoforge"; }

// Whether a profile id can name one folder of the shared versions folder: a single path component.
bool is_single_component(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The Forge or NeoForge game jar: versions/{id}/{id}.jar, a copy of the client jar kept while its size
// matches. The copy goes through a fresh file beside the target that is renamed over it, so a link at the
// target is replaced, never written through.
Outcome<fs::path> forge_game_jar(const fs::path& cache_dir, const nlohmann::json& profile, std::string_view loader,
                                 const fs::path& client_jar) {
  const std::string label = prepare::loader_display_name(loader);
  const std::optional<std::string> id = prepare::json_optional_string(profile, "id");
  if (!id) return Failed{fmt::format(fmt::runtime(kProfileWithoutIdText), label)};
  if (!is_single_component(*id)) return Failed{fmt::format(fmt::runtime(kProfileInvalidIdText), label)};

  const fs::path target = cache_dir / "minecraft" / "versions" / *id / (*id + ".jar");
  std::error_code error;
  const auto client_size = fs::file_size(client_jar, error);
  if (!error) {
    std::error_code target_error;
    const auto target_size = fs::file_size(target, target_error);
    if (!target_error && target_size == client_size) return target;
  }

  error.clear();
  fs::create_directories(target.parent_path(), error);
  if (error) return Failed{fmt::format(fmt::runtime(kVersionFolderText), os_error_text(error))};
  // A name of its own, so that two launches copying the same game jar never write into one file.
  std::array<unsigned char, 8> suffix{};
  random_bytes(suffix);
  const fs::path partial = target.parent_path() / (target.filename().native() + "." + to_lower_hex(suffix) + ".part");
  fs::copy_file(client_jar, partial, fs::copy_options::none, error);
  if (!error) fs::rename(partial, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return Failed{fmt::format(fmt::runtime(kForgeGameJarText), os_error_text(error))};
  }
  return target;
}

// Probes the candidates in order and takes the first whose major is the required one; otherwise the
// managed runtime. The notes name every candidate that answered a major.
Outcome<std::string> choose_java(std::string_view setting, std::uint32_t required, const java::JavaSearch& search) {
  std::vector<std::string> notes;
  for (const std::string& candidate : java::auto_detect_java(setting, search)) {
    const std::optional<std::uint32_t> major = java::probe_java_version(fs::path(candidate), search.probe_limit);
    if (!major) continue;
    if (*major == required) return candidate;
    notes.push_back(fmt::format(fmt::runtime(kJavaNoteText), candidate, *major));
  }
  Outcome<std::string> managed = java::ensure_java_runtime(required);
  if (managed) return managed;
  const std::string detected =
      notes.empty() ? std::string(kNoJavaDetectedText) : fmt::format("Detectadas: {}.", fmt::join(notes, "; "));
  return Failed{fmt::format(fmt::runtime(kJavaRequiredText), required, detected, managed.error())};
}

void append(std::vector<std::string>& to, std::vector<std::string> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::uint32_t launch_memory_mb(std::uint32_t memory_mb) {
  return memory_mb > kMinimumMemoryMb ? memory_mb : kMinimumMemoryMb;
}

Outcome<nlohmann::json> read_loader_profile(const fs::path& instance_dir, std::string_view loader,
                                            std::string_view minecraft_version, std::string_view loader_version) {
  const fs::path metadata = instance_dir / "metadata";
  std::error_code error;
  const fs::path named = metadata / prepare::loader_profile_file_name(loader, minecraft_version, loader_version);
  if (fs::exists(named, error)) return prepare::read_json_file(named);
  if (loader == "fabric") {
    const fs::path fallback = metadata / fmt::format("fabric-{}-{}.json", minecraft_version, loader_version);
    if (fs::exists(fallback, error)) return prepare::read_json_file(fallback);
  }
  return Failed{fmt::format(fmt::runtime(kProfileNotFoundText), prepare::loader_display_name(loader))};
}

std::vector<fs::path> classpath_libraries(const std::vector<prepare::InstalledLibrary>& libraries) {
  std::vector<std::pair<std::string, fs::path>> entries;
  for (const prepare::InstalledLibrary& library : libraries) {
    if (library.id.find(":natives-") != std::string::npos) continue;
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
      const std::size_t end = library.id.find(':', start);
      parts.push_back(std::string_view(library.id).substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (parts.size() >= 4 && parts[0] == "net.neoforged" && (parts[1] == "forge" || parts[1] == "neoforge") &&
        (parts[3] == "universal" || parts[3] == "client")) {
      continue;
    }
    // Group and artifact, and the classifier where there is one: a later version of a library replaces the
    // earlier one, but two classifiers of one library (netty's epoll for x86_64 and for aarch_64) are two jars.
    std::string key = parts.size() == 1 ? library.id : fmt::format("{}:{}", parts[0], parts[1]);
    if (parts.size() >= 4) key.append(":").append(parts[3]);
    auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; });
    if (same != entries.end()) {
      same->second = library.path;
    } else {
      entries.emplace_back(key, library.path);
    }
  }
  std::vector<fs::path> paths;
  paths.reserve(entries.size());
  for (auto& entry : entries) paths.push_back(std::move(entry.second));
  return paths;
}

Outcome<LaunchCommand> build_launch_command(const LaunchRequest& request, const java::JavaSearch& search) {
  // 1-2. The instance folder and its install state.
  DirResult instance = instances::instance_directory(request.installation_id);
  if (!instance.ok()) return Failed{std::move(instance.error)};
  const fs::path& instance_dir = *instance.path;
  Outcome<nlohmann::json> state = prepare::read_json_file(instance_dir / "install_state.json");
  if (!state) return std::move(state).take_failure();

  // 3-5. Versions and loader.
  Outcome<std::string> minecraft_version = prepare::json_string_field(*state, "minecraft_version");
  if (!minecraft_version) return std::move(minecraft_version).take_failure();
  const std::string loader =
      prepare::normalize_loader_name(prepare::json_optional_string(*state, "loader").value_or("fabric"));
  std::optional<std::string> loader_version = prepare::json_optional_string(*state, "loader_version");
  if (!loader_version) loader_version = prepare::json_optional_string(*state, "fabric_loader_version");
  if (!loader_version) return Failed{std::string(kNoLoaderVersionText)};

  // 6-7. The version document and the loader profile.
  Outcome<nlohmann::json> version =
      prepare::read_json_file(instance_dir / "metadata" / fmt::format("minecraft-{}.json", *minecraft_version));
  if (!version) return std::move(version).take_failure();
  // A version the launcher cannot start is refused with the text its preparation gives.
  if (auto refused = prepare::unsupported_version_text(*version, *minecraft_version)) return Failed{std::move(*refused)};
  Outcome<nlohmann::json> profile = read_loader_profile(instance_dir, loader, *minecraft_version, *loader_version);
  if (!profile) return std::move(profile).take_failure();

  // 8. The client jar.
  const std::optional<std::string> client_jar_text = string_at(*state, {"downloads", "client_jar", "path"});
  if (!client_jar_text) return Failed{std::string(kNoClientJarText)};
  const fs::path client_jar(*client_jar_text);
  std::error_code error;
  if (!fs::exists(client_jar, error)) return Failed{std::string(kClientJarMissingText)};

  // 9. Libraries, native archives and the classpath's first entries.
  Outcome<std::vector<prepare::InstalledLibrary>> libraries = prepare::read_installed_libraries(*state);
  if (!libraries) return std::move(libraries).take_failure();
  LaunchCommand command;
  command.native_jars = select_native_jars(*libraries);
  std::vector<std::string> classpath;
  for (const fs::path& path : classpath_libraries(*libraries)) classpath.push_back(text_of(path));

  // 10. The game jar. The cache folder is needed here for Forge and in step 12 for everyone.
  DirResult cache = client_cache_dir();
  if (is_forge_family(loader)) {
    if (!cache.ok()) return Failed{std::move(cache.error)};
    Outcome<fs::path> game_jar = forge_game_jar(*cache.path, *profile, loader, client_jar);
    if (!game_jar) return std::move(game_jar).take_failure();
    classpath.push_back(text_of(*game_jar));
  } else {
    classpath.push_back(*client_jar_text);
  }

  // 11-12. Folders.
  command.game_dir = instance_dir / "game";
  command.natives_dir = instance_dir / "natives";
  if (!cache.ok()) return Failed{std::move(cache.error)};
  const fs::path game_root = *cache.path / "minecraft";

  // 13. Asset index, version name, main class.
  const std::string assets_index = string_at(*state, {"downloads", "asset_index", "id"}).value_or("legacy");
  const std::string version_name = prepare::json_optional_string(*profile, "id").value_or(*minecraft_version);
  const nlohmann::json* main_class = prepare::json_member(*profile, "mainClass");
  if (main_class == nullptr) main_class = prepare::json_member(*version, "mainClass");
  if (main_class == nullptr || !main_class->is_string()) return Failed{std::string(kNoMainClassText)};
  command.main_class = main_class->get<std::string>();

  // 14. The Java the version asks for (9 or later, checked with the version document).
  const std::uint32_t required = prepare::java_major_from_version_json(*version);

  // 15. The placeholders.
  const prepare::PlaceholderTable placeholders = {
      {"${natives_directory}", text_of(command.natives_dir)},
      {"${launcher_name}", kProductName},
      {"${launcher_version}", kVersion},
      {"${classpath}", fmt::format("{}", fmt::join(classpath, kClasspathSeparator))},
      {"${library_directory}", text_of(game_root / "libraries")},
      {"${classpath_separator}", std::string(kClasspathSeparator)},
      {"${auth_player_name}", request.player_name},
      {"${version_name}", version_name},
      {"${game_directory}", text_of(command.game_dir)},
      {"${assets_root}", text_of(game_root / "assets")},
      {"${assets_index_name}", assets_index},
      {"${auth_uuid}", request.profile_id},
      {"${auth_access_token}", request.access_token},
      {"${clientid}", "quillon-launcher"},
      {"${auth_xuid}", "0"},
      {"${user_type}", request.user_type},
      {"${version_type}", "release"},
  };

  // 16. The arguments, in their fixed order; nothing is removed as a duplicate.
  command.memory_mb = launch_memory_mb(request.memory_mb);
  std::vector<std::string>& args = command.args;
  args.push_back(fmt::format("-Xmx{}M", command.memory_mb));
  args.push_back("-Xms512M");
  append(args, prepare::expand_arguments(member_at(*version, {"arguments", "jvm"}), placeholders));
  append(args, prepare::expand_arguments(member_at(*profile, {"arguments", "jvm"}), placeholders));
  native_library_properties(args, command.natives_dir);
  args.push_back(command.main_class);
  append(args, prepare::expand_arguments(member_at(*version, {"arguments", "game"}), placeholders));
  append(args, prepare::expand_arguments(member_at(*profile, {"arguments", "game"}), placeholders));

  // 17. Java.
  Outcome<std::string> java_path = choose_java(request.java_setting, required, search);
  if (!java_path) return std::move(java_path).take_failure();

  // 18. The result.
  command.java_path = std::move(*java_path);
  command.minecraft_version = std::move(*minecraft_version);
  command.loader = loader;
  command.loader_version = std::move(*loader_version);
  return command;
}

}  // namespace quillon::launch
