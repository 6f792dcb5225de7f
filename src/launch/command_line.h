#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/outcome.h"
#include "java/detect.h"
#include "prepare/version_document.h"

// The game's command line, built only from what the preparation left on disk: the instance's
// "install_state.json", the version document and the loader profile in its "metadata" folder, and the
// library files the install state lists. Nothing is downloaded except, when no Java on the machine has the
// major the version asks for, the launcher's managed runtime. The Forge and NeoForge game jar is the one
// file written (a copy of the client jar in the shared versions folder, reused while its size matches).
//
// The steps run in a fixed order and the first failure ends the build with its text; nothing done before
// is undone. Java probes block the calling task while each runs.
namespace quillon::launch {

inline constexpr std::string_view kNoLoaderVersionText = "install_state sin loader_version";
inline constexpr std::string_view kProfileNotFoundText =
    "perfil {} no encontrado en metadata; prepara la instancia otra vez";
inline constexpr std::string_view kNoClientJarText = "install_state sin client jar";
inline constexpr std::string_view kClientJarMissingText = "client jar no existe; prepara la instancia otra vez";
inline constexpr std::string_view kVersionFolderText = "no se pudo preparar la carpeta de versión: {}";
inline constexpr std::string_view kForgeGameJarText = "no se pudo preparar el juego base para Forge: {}";
inline constexpr std::string_view kNoMainClassText = "perfil sin mainClass";
inline constexpr std::string_view kProfileWithoutIdText = "perfil {} sin id; prepara la instancia otra vez";
inline constexpr std::string_view kProfileInvalidIdText = "perfil {} con id invalido; prepara la instancia otra vez";
inline constexpr std::string_view kJavaRequiredText =
    "Java {} requerido para esta instancia. {} Descarga automatica fallo: {}";
inline constexpr std::string_view kJavaNoteText = "{} usa Java {}";
inline constexpr std::string_view kNoJavaDetectedText = "No se encontro ninguna instalacion Java valida.";

// The classpath separator and the memory floor of -Xmx.
inline constexpr std::string_view kClasspathSeparator = ":";
inline constexpr std::uint32_t kMinimumMemoryMb = 1024;

// Who plays and with what: the inputs of one launch.
struct LaunchRequest {
  std::string installation_id;
  std::string access_token;
  std::string profile_id;
  std::string player_name;
  std::string user_type;     // "msa" (Microsoft sign-in) or "legacy" (Discord offline profile)
  std::string java_setting;  // a path, or a text asking for automatic detection
  std::uint32_t memory_mb = 0;
};

// Everything needed to start the game.
struct LaunchCommand {
  std::string java_path;
  std::vector<std::string> args;  // every argument after the executable, in order
  std::string main_class;
  std::filesystem::path game_dir;     // instance / "game", the working folder (not created here)
  std::filesystem::path natives_dir;  // instance / "natives" (not created here)
  std::vector<std::filesystem::path> native_jars;
  std::string minecraft_version;
  std::string loader;  // canonical ("fabric", "forge", "neoforge", "quilt")
  std::string loader_version;
  std::uint32_t memory_mb = 0;  // the value given to -Xmx
};

// The memory for -Xmx: the given value from 1025 on, else 1024.
std::uint32_t launch_memory_mb(std::uint32_t memory_mb);

// The stored loader profile: metadata/"loader-{loader}-{mc}-{lv}.json" (with "/", "\" and ":" of both
// versions turned into "_"), for Fabric also metadata/"fabric-{mc}-{lv}.json" with the versions as given.
// A read or parse failure of the file found is the result; no file gives "perfil {label} no encontrado en
// metadata; prepara la instancia otra vez".
Outcome<nlohmann::json> read_loader_profile(const std::filesystem::path& instance_dir, std::string_view loader,
                                            std::string_view minecraft_version, std::string_view loader_version);

// The classpath's library paths, in list order: native archives (ids holding ":natives-") and NeoForge's
// own universal and client jars left out; libraries of the same group, artifact and classifier share the
// first one's place and take the last one's path (different classifiers of a library are kept apart).
std::vector<std::filesystem::path> classpath_libraries(const std::vector<prepare::InstalledLibrary>& libraries);

// Builds the command for one launch. `search` says where Java is looked for; when nothing found fits, the
// managed runtime of the required major is installed (or reused).
Outcome<LaunchCommand> build_launch_command(const LaunchRequest& request, const java::JavaSearch& search = {});

}  // namespace quillon::launch
