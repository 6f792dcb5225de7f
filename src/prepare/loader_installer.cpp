/*
 * Gets a Forge or NeoForge loader profile by running the loader's own installer jar.
 * installer_plan turns the game and loader versions into the expected profile id, the jar's
 * download address, its place on disk and the installer's switch. install_loader_with_installer
 * checks those names and fetches the published SHA-256 first. It reuses an earlier profile while
 * the jar on disk still matches that digest. Otherwise it downloads the jar, prepares the files
 * the installer expects, runs the installer with retries on transient failures and reads back the
 * profile it left. NeoForge profiles also get libraries merged in from the installer's
 * install_profile.json.
 */
#include "prepare/loader_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/endpoints.h"
#include "common/fd_io.h"
#include "common/launcher_log.h"
#include "common/log_text.h"
#include "common/os_error.h"
#include "common/random.h"
#include "common/unicode.h"
#include "files/checksum.h"
#include "files/zip_reading.h"
#include "json/text_reader.h"
#include "net/download.h"
#include "net/status.h"
#include "net/url.h"
#include "platform/process.h"
#include "prepare/existing_install.h"
#include "prepare/game_files.h"
#include "prepare/maven.h"
#include "prepare/version_document.h"
#include "runtime/sleep.h"

namespace quillon::prepare {

namespace fs = std::filesystem;

namespace {

// NeoForge versions that start with this prefix are published under the older
// "net/neoforged/forge" coordinates and take the "--installClient" switch.
constexpr std::string_view kNeoForgeOldLine = "1.20.1-";
// Three runs at most. The waits grow with each failed run: 900 ms after the first, 1800 ms after
// the second.
constexpr int kInstallerRuns = 3;
constexpr std::chrono::milliseconds kInstallerRetryStep{900};

// A version text that becomes a folder or file name: nothing that could name another folder.
bool is_plain_name(std::string_view text) {
  // The three-character view is needed so that NUL joins slash and backslash in the rejected set.
  // A plain literal would end at the NUL.
  return !text.empty() && text != "." && text != ".." && text.find_first_of(std::string_view("/\\\0", 3)) ==
                                                             std::string_view::npos;
}

std::string remove_all(std::string text, const std::string& what) {
  // An empty `what` returns the text unchanged. Without this check, find("") would match at every
  // position and erasing zero characters would never advance the loop.
  if (what.empty()) return text;
  // The search resumes at the erase point. For example, removing "1.20.1-" from "1.20.1-47.2.0"
  // leaves "47.2.0".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

bool is_old_neoforge_line(std::string_view loader_version) {
  return loader_version.size() >= 7 && loader_version.starts_with(kNeoForgeOldLine);
}

std::optional<std::string> log_installer_status(const std::string& message) {
  return write_log_line("INFO", "launcher", "status", message);
}

// The published digest as a checksum spec ("sha256:" and the 64 digits), or the error text.
Outcome<std::string> published_installer_digest(const net::HttpClient& client, const std::string& url) {
  // The digest is published next to the jar, at its address with ".sha256" appended.
  net::GetOutcome reply = net::get_with_retries(client, url + ".sha256", kInstallerChecksumLabel);
  if (!reply.ok()) return Failed{std::move(reply.error)};
  if (!reply.response->success()) {
    return Failed{fmt::format(fmt::runtime(kInstallerChecksumStatusText), net::status_text(reply.response->status))};
  }
  const std::string_view body = trim_white_space(reply.response->body);
  std::size_t end = 0;
  while (end < body.size() && !std::isspace(static_cast<unsigned char>(body[end]))) ++end;
  auto digits = files::normalize_sha256(body.substr(0, end));
  if (!digits) return Failed{std::string(kInstallerChecksumInvalidText)};
  return "sha256:" + *digits;
}

// The output of a failed run: standard output trimmed, then " | " and standard error trimmed when there is any.
std::string installer_output(const platform::CapturedRun& run) {
  // lossy_utf8 makes sure invalid bytes in the installer's output cannot break the text. For
  // example, standard output "x\n" with standard error "y" gives "x | y".
  std::string text(trim_white_space(lossy_utf8(run.out)));
  const std::string err(trim_white_space(lossy_utf8(run.err)));
  if (!err.empty()) text += " | " + err;
  return text;
}

// Runs the installer up to three times; nothing once a run succeeded, else the error text.
std::optional<std::string> run_installer(std::string_view loader, std::string_view java_path,
                                         const InstallerPlan& plan, const fs::path& game_folder,
                                         const fs::path& working_folder) {
  platform::ChildCommand command;
  command.program = fs::path(java_path);
  command.arguments = {"-jar", plan.jar.string(), plan.installer_switch, game_folder.string()};
  command.working_dir = working_folder;
  command.out = platform::ChildOutput::capture();
  command.err = platform::ChildOutput::capture();
  // If the process cannot be started, the function returns at once without a retry. Only a failed
  // run whose output looks transient is tried again.
  for (int run = 0; run < kInstallerRuns; ++run) {
    auto outcome = platform::run_captured(command);
    if (!outcome.ok()) return fmt::format(fmt::runtime(kInstallerStartFailedText), loader, outcome.error());
    if (outcome->status.success()) return std::nullopt;
    const std::string output = installer_output(*outcome);
    // On the third run this returns whatever the output says, so the loop never ends by running
    // out.
    if (!is_transient_error_text(output) || run + 1 == kInstallerRuns) {
      return fmt::format(fmt::runtime(kInstallerFailedText), loader, sanitize_log_text(output));
    }
    runtime::sleep_for(kInstallerRetryStep * (run + 1));
  }
  return std::nullopt;  // not reached: the last run always answers above
}

// The profile the installer left for `expected_id`: "forge" as written, "neoforge" merged.
Outcome<std::string> installed_profile(std::string_view loader, const InstallerPlan& plan, const fs::path& versions) {
  // The installer's exit status alone is not trusted. The profile it should have written must be
  // found and read back.
  auto path = find_loader_profile(versions, plan.expected_id);
  if (!path.ok()) return std::move(path).take_failure();
  auto text = read_text_file(*path);
  if (!text.ok()) return std::move(text).take_failure();
  // An installer can end well and still leave its profile cut short: the parser's detail goes to the log,
  // the player gets a text that says what to do.
  try {
    // The parse is only a check, and its result is dropped. The returned text is the file as read,
    // or the merge's re-serialised form.
    const nlohmann::json checked = nlohmann::json::parse(*text);
    (void)checked;
  } catch (const nlohmann::json::exception& error) {
    (void)write_log_line(kLogError, kLogTargetInstaller, "loader_profile_unreadable",
                         fmt::format("loader={} path={} error={}", loader, path->string(),
                                     sanitize_log_text(error.what())));
    return Failed{fmt::format(fmt::runtime(kInstalledProfileUnreadableText), loader_display_name(loader))};
  }
  if (loader == "forge") return std::move(*text);
  // Any loader other than "forge" reaches this point only as "neoforge", because
  // install_loader_with_installer rejects all other names.
  return merge_neoforge_installer_libraries(plan.jar, *text);
}

// The merge copies libraries of the install profile into the profile and writes the profile out again, each a
// call deeper per level (and the indented text grows with the square of the depth): a document nested past the
// JSON layer's budget is refused, with `name` naming it, before it is parsed.
std::optional<std::string> nested_too_deep(std::string_view text, std::string_view name) {
  // nesting_failure inspects the raw text, so a document that is too deep is refused without
  // building a tree for it.
  if (auto deep = json::nesting_failure(text)) return fmt::format(fmt::runtime(kNeoForgeNestedText), name, *deep);
  return std::nullopt;
}

// "install_profile.json" of a NeoForge installer, parsed.
Outcome<nlohmann::json> read_install_profile(const fs::path& installer_jar) {
  {
    // The file is opened directly first so that a missing or unreadable jar is reported with the
    // operating system's errno text. The descriptor closes at the end of this block.
    UniqueFd fd(::open(installer_jar.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Failed{fmt::format(fmt::runtime(kNeoForgeOpenText), os_error_text(errno))};
  }
  auto archive = files::open_zip_for_reading(installer_jar);
  if (!archive.ok()) return Failed{fmt::format(fmt::runtime(kNeoForgeInvalidText), archive.error())};
  zip_t* zip = archive->get();
  // The lookup is case-sensitive and exact, with flags 0.
  const zip_int64_t index = zip_name_locate(zip, "install_profile.json", 0);
  if (index < 0) {
    return Failed{fmt::format(fmt::runtime(kNeoForgeNoInstallProfileText), zip_error_strerror(zip_get_error(zip)))};
  }
  files::ZipEntryFile entry(zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0));
  if (!entry) {
    return Failed{fmt::format(fmt::runtime(kNeoForgeNoInstallProfileText), zip_error_strerror(zip_get_error(zip)))};
  }
  std::string text;
  char buffer[64 * 1024];
  // The entry is read in 64 KiB chunks. The size is checked before each append, so the text never
  // exceeds kMaxInstallProfileBytes, even by one chunk.
  while (true) {
    const zip_int64_t got = zip_fread(entry.get(), buffer, sizeof buffer);
    if (got < 0) return Failed{zip_error_strerror(zip_file_get_error(entry.get()))};
    if (got == 0) break;
    if (text.size() + static_cast<std::uint64_t>(got) > kMaxInstallProfileBytes) {
      return Failed{fmt::format(fmt::runtime(kNeoForgeInvalidText), "install_profile.json supera 16 MiB")};
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // The nesting check runs before parsing, just as it does for the profile in the merge.
  if (auto deep = nested_too_deep(text, "install_profile")) return Failed{std::move(*deep)};
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return Failed{error.what()};
  }
}

std::string profile_text(const nlohmann::json& value) {
  // The output uses two-space indentation and is not restricted to ASCII. Invalid UTF-8 inside
  // strings is replaced with U+FFFD instead of throwing during serialisation.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// For example, with mc "1.20.1", forge and "47.2.0", the id is "1.20.1-forge-47.2.0" and the
// address ends in "forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar". NeoForge "20.4.80" on
// "1.20.4" gives the id "neoforge-20.4.80", the "net/neoforged/neoforge" coordinates and
// "--install-client". NeoForge "1.20.1-47.1.100" starts with the mc prefix, so it gets a
// forge-style id and the old forge coordinates.
InstallerPlan installer_plan(std::string_view minecraft_version, std::string_view loader,
                             std::string_view loader_version, const fs::path& game_folder) {
  const std::string mc(minecraft_version);
  const std::string version(loader_version);
  const std::string mc_prefix = mc + "-";
  const Endpoints endpoints = current_endpoints();
  InstallerPlan plan;
  const bool forge = loader == "forge";
  // A NeoForge version that begins with "{mc}-" follows the forge id scheme, with the prefix
  // removed from the version part.
  if (forge || version.starts_with(mc_prefix)) {
    plan.expected_id = mc + "-forge-" + remove_all(version, mc_prefix);
  } else {
    plan.expected_id = "neoforge-" + version;
  }
  // The versions are names inside the addresses: encoded there, as written in the jar's own path.
  const std::string encoded = net::percent_encode(version);
  if (forge) {
    // A Forge version given without the game prefix gets it added, so "47.2.0" and "1.20.1-47.2.0"
    // produce the same address.
    const std::string w = net::percent_encode(version.starts_with(mc_prefix) ? version : mc_prefix + version);
    plan.url = fmt::format("{}/net/minecraftforge/forge/{}/forge-{}-installer.jar", endpoints.forge_maven, w, w);
    plan.installer_switch = "--installClient";
  } else if (is_old_neoforge_line(version)) {
    // The NeoForge repository's address already ends in "/releases".
    plan.url =
        fmt::format("{}/net/neoforged/forge/{}/forge-{}-installer.jar", endpoints.neoforge_maven, encoded, encoded);
    plan.installer_switch = "--installClient";
  } else {
    plan.url = fmt::format("{}/net/neoforged/neoforge/{}/neoforge-{}-installer.jar", endpoints.neoforge_maven, encoded,
                           encoded);
    plan.installer_switch = "--install-client";
  }
  // The jar path uses the raw loader and version. Nothing here checks them;
  // install_loader_with_installer checks the names right after building the plan and before this
  // path is used.
  plan.jar = game_folder / "loaders" / std::string(loader) / version / fmt::format("{}-{}-installer.jar", loader, version);
  return plan;
}

Outcome<std::string> install_loader_with_installer(const net::HttpClient& client, std::string_view minecraft_version,
                                                   std::string_view loader, std::string_view loader_version,
                                                   std::string_view version_document_text, const fs::path& cache_dir,
                                                   std::string_view java_path) {
  if (loader != "forge" && loader != "neoforge") {
    return Failed{fmt::format(fmt::runtime(kInstallerUnsupportedText), loader)};
  }
  const fs::path game_folder = shared_game_folder(cache_dir);
  const InstallerPlan plan = installer_plan(minecraft_version, loader, loader_version, game_folder);
  // The expected id is checked too, because it is later looked up under the versions folder.
  for (std::string_view part : {minecraft_version, loader_version, std::string_view(plan.expected_id)}) {
    if (!is_plain_name(part)) return Failed{fmt::format(fmt::runtime(kInvalidLoaderVersionText), part)};
  }

  // The digest is fetched before any reuse, so an earlier profile is kept only while its jar
  // matches the digest published now.
  auto digest = published_installer_digest(client, plan.url);
  if (!digest.ok()) return std::move(digest).take_failure();

  // An earlier run's profile is reused while its installer still has the published digest.
  const fs::path versions = game_folder / "versions";
  if (auto earlier = find_loader_profile(versions, plan.expected_id); earlier.ok()) {
    auto text = read_text_file(*earlier);
    if (!text.ok()) return std::move(text).take_failure();
    files::MatchResult jar = files::file_matches_checksum(plan.jar, *digest);
    // An error while hashing ends the preparation. A jar that is absent or different only fails
    // the match and leads to a fresh install.
    if (!jar.ok()) return Failed{std::move(jar.error)};
    if (jar.matches && is_valid_loader_profile(*text, plan.expected_id, minecraft_version)) {
      std::optional<std::string> trusted;
      if (loader == "forge") {
        trusted = std::move(*text);
      } else if (auto merged = merge_neoforge_installer_libraries(plan.jar, *text); merged.ok()) {
        trusted = std::move(*merged);
      }
      if (trusted) {
        if (auto failed = log_installer_status(fmt::format(fmt::runtime(kCachedProfileStatus), loader))) {
          return Failed{std::move(*failed)};
        }
        return std::move(*trusted);
      }
    }
    std::error_code ignored;
    // Removal errors are ignored, because the installer is about to write the profile again.
    fs::remove(*earlier, ignored);
  }

  // The jar is downloaded with the published digest spec, which is passed along for the file to be
  // checked against.
  if (auto status = net::download_instance_file(client, plan.url, plan.jar, *digest); !status.ok()) {
    return Failed{std::move(status.error)};
  }

  std::error_code error;
  fs::create_directories(game_folder, error);
  if (error) return Failed{os_error_text(error)};
  if (auto failed = prepare_installer_target(game_folder, minecraft_version, version_document_text)) {
    return Failed{std::move(*failed)};
  }

  if (auto failed = log_installer_status(fmt::format(fmt::runtime(kRunningInstallerStatus), loader, loader_version))) {
    return Failed{std::move(*failed)};
  }
  // The installer runs with this folder as its working directory, so any files it writes there
  // stay out of the game folder itself.
  const fs::path working_folder = game_folder / "installer-logs";
  fs::create_directories(working_folder, error);
  if (error) return Failed{os_error_text(error)};
  if (auto failed = run_installer(loader, java_path, plan, game_folder, working_folder)) return Failed{std::move(*failed)};

  if (auto failed = log_installer_status(fmt::format(fmt::runtime(kInstallerDoneStatus), loader))) {
    return Failed{std::move(*failed)};
  }
  return installed_profile(loader, plan, versions);
}

// The installer expects the base version document and a launcher_profiles.json in the game folder.
// Each one is written only when lstat fails, so existing files are never replaced. A symbolic link
// counts as present, because lstat does not follow it.
std::optional<std::string> prepare_installer_target(const fs::path& game_folder, std::string_view minecraft_version,
                                                    std::string_view version_document_text) {
  const std::string mc(minecraft_version);
  const fs::path version_folder = game_folder / "versions" / mc;
  std::error_code error;
  fs::create_directories(version_folder, error);
  if (error) return os_error_text(error);
  struct stat info {};
  const fs::path base_document = version_folder / (mc + ".json");
  if (::lstat(base_document.c_str(), &info) != 0) {
    if (auto failed = write_prepared_file(base_document, version_document_text, kLabelInstallerVersion)) return failed;
  }
  const fs::path profiles = game_folder / "launcher_profiles.json";
  if (::lstat(profiles.c_str(), &info) != 0) {
    // The stub has an empty authentication database and profiles map, an empty selected profile
    // and a fresh random client token.
    const nlohmann::json stub = {{"authenticationDatabase", nlohmann::json::object()},
                                 {"clientToken", uuid_v4()},
                                 {"profiles", nlohmann::json::object()},
                                 {"selectedProfile", ""}};
    if (auto failed = write_prepared_file(profiles, stub.dump(2), kLabelLauncherProfiles)) return failed;
  }
  return std::nullopt;
}

bool is_valid_loader_profile(std::string_view profile_text, std::string_view expected_id,
                             std::string_view minecraft_version) {
  // Parsing with exceptions off gives a discarded value on bad input, so a corrupt file simply
  // counts as invalid.
  const nlohmann::json profile = nlohmann::json::parse(profile_text, nullptr, false);
  if (profile.is_discarded()) return false;
  const auto id = json_optional_string(profile, "id");
  const auto inherits = json_optional_string(profile, "inheritsFrom");
  const nlohmann::json* libraries = json_member(profile, "libraries");
  // The id only has to start with the expected id, but inheritsFrom must equal the game version
  // exactly. An empty or missing library list makes the profile invalid.
  return id && id->starts_with(expected_id) && inherits && *inherits == minecraft_version && libraries &&
         libraries->is_array() && !libraries->empty();
}

std::set<std::string> collect_library_names(const nlohmann::json& libraries) {
  std::set<std::string> names;
  // A non-array value yields an empty set. Entries without a text "name" are skipped.
  if (!libraries.is_array()) return names;
  for (const auto& library : libraries) {
    if (auto name = json_optional_string(library, "name")) names.insert(std::move(*name));
  }
  return names;
}

Outcome<std::string> merge_neoforge_installer_libraries(const fs::path& installer_jar, std::string_view profile_text_in) {
  if (auto deep = nested_too_deep(profile_text_in, "perfil")) return Failed{std::move(*deep)};
  nlohmann::json profile;
  try {
    profile = nlohmann::json::parse(profile_text_in);
  } catch (const nlohmann::json::exception& error) {
    return Failed{error.what()};
  }
  auto install_profile = read_install_profile(installer_jar);
  if (!install_profile.ok()) return std::move(install_profile).take_failure();
  const nlohmann::json* extra = json_member(*install_profile, "libraries");
  if (extra == nullptr || !extra->is_array()) return Failed{std::string(kNeoForgeInstallProfileLibrariesText)};
  nlohmann::json* libraries = profile.is_object() && profile.contains("libraries") ? &profile["libraries"] : nullptr;
  if (libraries == nullptr || !libraries->is_array()) return Failed{std::string(kNeoForgeProfileLibrariesText)};

  // The set grows as entries are added, so a name repeated within the install profile is added
  // only once. Existing entries keep their order, and new ones are appended in install-profile
  // order.
  std::set<std::string> names = collect_library_names(*libraries);
  for (const auto& library : *extra) {
    const auto name = json_optional_string(library, "name");
    if (!name || !is_neoforge_library_name(*name) || names.contains(*name)) continue;
    names.insert(*name);
    libraries->push_back(library);
  }
  const nlohmann::json::json_pointer patched("/data/PATCHED/client");
  if (install_profile->contains(patched) && (*install_profile)[patched].is_string()) {
    // The patched client coordinate is added with only an artifact path derived from its Maven
    // coordinate. It has no url and no sha1 entry.
    const auto coordinate = bracketed_coordinate((*install_profile)[patched].get_ref<const std::string&>());
    if (coordinate && !names.contains(*coordinate)) {
      auto path = maven_path(*coordinate);
      // If the coordinate does not form a Maven path, the whole merge fails.
      if (!path.ok()) return std::move(path).take_failure();
      names.insert(*coordinate);
      libraries->push_back({{"downloads", {{"artifact", {{"path", *path}}}}}, {"name", *coordinate}});
    }
  }
  // The profile is always re-serialised, so the returned text is reformatted even when nothing was
  // added.
  return profile_text(profile);
}

bool is_transient_error_text(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Lower-casing through ICU's root locale makes the match case-insensitive regardless of the
  // user's locale. For example, "Connection Reset by peer" matches "connection reset".
  unicode.toLower(icu::Locale::getRoot());
  std::string lower;
  unicode.toUTF8String(lower);
  for (std::string_view needle :
       {"timed out", "connection reset", "connection refused", "temporarily unavailable", "429", "503"}) {
    // Each needle is matched as a plain substring anywhere in the text.
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace quillon::prepare
