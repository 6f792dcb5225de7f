#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/outcome.h"
#include "net/http_client.h"

// The Forge and NeoForge loaders, installed by running their own installer with the instance's Java into
// the shared game folder; the loader profile the installer leaves there is the answer. The installer jar is
// taken only with the SHA-256 its repository publishes beside it, and a profile left by an earlier run is
// reused when that jar still has that digest and the profile has the expected shape.
//
// The installer runs as a child process (argument vector, no shell, standard input from /dev/null, both
// outputs captured); a preparation dropped while it runs kills and reaps it. Runs that fail with a transient
// text are repeated twice at most, after 900 and 1800 ms (waits of the calling operation).
namespace quillon::prepare {

inline constexpr std::string_view kInstallerUnsupportedText = "installer no soportado para {}";
inline constexpr std::string_view kInvalidLoaderVersionText = "version de loader invalida: {}";
inline constexpr std::string_view kInstallerChecksumLabel = "checksum SHA-256 del installer";
inline constexpr std::string_view kInstallerChecksumStatusText = "checksum SHA-256 del installer no disponible: {}";
inline constexpr std::string_view kInstallerChecksumInvalidText = "checksum SHA-256 del installer ausente o invalido";
inline constexpr std::string_view kInstallerStartFailedText = "no se pudo ejecutar installer {}: {}";
inline constexpr std::string_view kInstallerFailedText = "installer {} fallo: {}";
inline constexpr std::string_view kCachedProfileStatus = "perfil {} cacheado verificado encontrado";
inline constexpr std::string_view kRunningInstallerStatus = "ejecutando installer {} {}";
inline constexpr std::string_view kInstallerDoneStatus = "installer {} completado";
// The installer ended well but its profile is not JSON (cut short); {} is "Forge" or "NeoForge".
inline constexpr std::string_view kInstalledProfileUnreadableText =
    "El instalador de {} dejó un perfil incompleto; prepara la instancia otra vez";
inline constexpr std::string_view kNeoForgeOpenText = "no se pudo abrir installer neoforge: {}";
inline constexpr std::string_view kNeoForgeInvalidText = "installer neoforge invalido: {}";
inline constexpr std::string_view kNeoForgeNoInstallProfileText = "install_profile neoforge ausente: {}";
inline constexpr std::string_view kNeoForgeInstallProfileLibrariesText = "install_profile neoforge sin libraries";
inline constexpr std::string_view kNeoForgeProfileLibrariesText = "perfil neoforge sin libraries";
// An install profile or profile nested past the JSON budget; {} names the document, then the reader's text.
inline constexpr std::string_view kNeoForgeNestedText = "{} neoforge anida demasiados niveles: {}";

// The largest "install_profile.json" read from a NeoForge installer.
inline constexpr std::uint64_t kMaxInstallProfileBytes = 16ull << 20;

// What one loader version needs: the id (or id prefix) of the version folder its installer creates, the
// installer's address, the switch that selects a client installation, and where the jar is kept.
struct InstallerPlan {
  std::string expected_id;
  std::string url;
  std::string installer_switch;
  std::filesystem::path jar;
};

// The plan for `loader` ("forge" or "neoforge") in the shared game folder `game_folder`, with the Maven
// repositories of the process endpoints.
InstallerPlan installer_plan(std::string_view minecraft_version, std::string_view loader,
                             std::string_view loader_version, const std::filesystem::path& game_folder);

// The loader profile text of `loader` ("forge" or "neoforge") at `loader_version` for `minecraft_version`,
// installed below `cache_dir` with the Java at `java_path`, or the error text. A game or loader version, or
// an expected version id, that could leave its folder (empty, ".", "..", or holding "/", "\" or NUL) is
// refused with "version de loader invalida: {v}" before any request.
Outcome<std::string> install_loader_with_installer(const net::HttpClient& client, std::string_view minecraft_version,
                                                   std::string_view loader, std::string_view loader_version,
                                                   std::string_view version_document_text,
                                                   const std::filesystem::path& cache_dir, std::string_view java_path);

// Lays out what an installer expects in `game_folder`: the base version document
// versions/{mc}/{mc}.json and "launcher_profiles.json" (sorted keys, two-space indentation, a fresh
// lower-case UUID v4 as "clientToken"), each written only when absent; existing files are never read or
// changed.
std::optional<std::string> prepare_installer_target(const std::filesystem::path& game_folder,
                                                    std::string_view minecraft_version,
                                                    std::string_view version_document_text);

// True only when the text parses, its "id" is a text beginning with `expected_id`, its "inheritsFrom" is
// the text `minecraft_version` and its "libraries" is a non-empty array.
bool is_valid_loader_profile(std::string_view profile_text, std::string_view expected_id,
                             std::string_view minecraft_version);

// The "name" texts of a list of library entries.
std::set<std::string> collect_library_names(const nlohmann::json& libraries);

// The profile with the NeoForge libraries of the installer's "install_profile.json" that it lacks, and the
// patched client of "/data/PATCHED/client", appended to its "libraries"; written again with sorted keys
// and two-space indentation. Applied to its own output it adds nothing. Either document nested past the JSON
// budget fails with kNeoForgeNestedText before it is parsed.
Outcome<std::string> merge_neoforge_installer_libraries(const std::filesystem::path& installer_jar,
                                                        std::string_view profile_text);

// Whether an installer's output names a passing failure ("timed out", "connection reset", "connection
// refused", "temporarily unavailable", "429", "503"), compared in full Unicode lower case.
bool is_transient_error_text(std::string_view text);

}  // namespace quillon::prepare
