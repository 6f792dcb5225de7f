#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/http_client.h"
#include "updater/errors.h"
#include "updater/installer.h"
#include "updater/release.h"
#include "updater/semver.h"

// The launcher's self-update: which endpoints are asked, the check for a newer version and the download,
// verification and installation of it. Nothing is kept between calls and nothing is logged.
namespace quillon::updater {

// Path of the back-end's update endpoint under its base URL; the placeholders are filled per request.
inline constexpr std::string_view kBackendUpdatePath = "/v1/launcher-updates/{{target}}/{{arch}}/{{current_version}}";
// Path of the release description on the code host.
inline constexpr std::string_view kReleaseFeedPath = "/Tamvorex/ferncastwood/releases/latest/download/latest.json";

inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";
// Key of this platform's artefact under "platforms".
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// The release public key (base64 of the minisign ".pub" file). The real key is set when releases are signed;
// until then this placeholder holds an Ed25519 key of all zero bytes, which libsodium refuses as a
// small-order point, so no signature at all verifies against it and no update can be installed.
extern const char* const kReleasePublicKey;

// The updater part of the application configuration.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // asked in order; placeholders allowed
  std::string pubkey;                  // minisign public key, any form parse_minisign_public_key reads
  std::string current_version;         // the running version
  bool allow_insecure_endpoints = false;
};

// The configured endpoints (community back-end, then the release feed), the release key and the running
// version of this process.
UpdaterSettings default_updater_settings();

// The release feed's URL (the code host of this process's endpoints and the feed path).
std::string release_feed_url();

// The back-end endpoint for a `backendUrl` argument: nothing when absent, or blank or only "/" once trimmed;
// else the trimmed text without its trailing "/" followed by kBackendUpdatePath.
std::optional<std::string> update_endpoint_for(const std::optional<std::string>& backend_url);

// What the check found worth installing.
struct UpdateRecord {
  std::string version;
  std::optional<ReleaseDate> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// No newer version.
struct NoUpdate {};

// The result of a set-up and check: no update, an update, or the player's error text.
using CheckResult = std::variant<NoUpdate, UpdateRecord, std::string>;

// Sets the updater up from `settings` (the back-end endpoint and the release feed replacing the configured
// endpoints when `backend_url` gives one) and asks the endpoints in order. A 204 answer ends the check with
// no update; another status outside 200-299 or a failed request passes to the next endpoint. A redirect
// to anything but https (unless insecure endpoints are allowed) is never followed: it is that endpoint's
// failure, so the next endpoint is asked, and when none is left the check ends with the text of an
// endpoint that does not use https.
CheckResult build_updater(const UpdaterSettings& settings, const std::optional<std::string>& backend_url,
                          const net::HttpClient& client);

// What the commands reach of the outside world.
struct UpdaterEnvironment {
  UpdaterSettings settings = default_updater_settings();
  std::shared_ptr<const net::HttpClient> client;  // null: a client with the default options
  // Sends one event to the interface; failures are ignored.
  std::function<void(const std::string& event, const std::string& payload_json)> emit;
  std::shared_ptr<Installer> installer;  // null: ExecutableInstaller over the running executable
  // Where the artefact is downloaded to (an unnamed private file); empty: the client's tmp folder.
  std::filesystem::path download_dir;
};

// The largest artefact downloaded.
inline constexpr std::uint64_t kMaxArtefactBytes = 256ull << 20;
inline constexpr int kMaxArtefactRedirects = 10;

// What the signed trusted comment must say of a release: its tab-separated "key:value" fields name the
// version ("version:0.1.27", equal to the offered version and newer than the running one) and the file
// ("file:" + the last segment of the artefact's path). Nothing when it does; otherwise the reason.
std::optional<std::string> check_signed_release(std::string_view trusted_comment, const SemVer& offered,
                                                const SemVer& running, std::string_view artefact_url);

// A command's answer: the reply as compact JSON, or the failure text.
struct CommandReply {
  bool ok = false;
  std::string text;
};

inline constexpr std::string_view kUpdateProgressEvent = "launcher-update-progress";
inline constexpr std::string_view kAlreadyLatest = "Ya tienes la ultima version del launcher.";

// `UpdateInfo` {available, current_version, version, date, notes}, or the error text.
CommandReply check_launcher_update(const UpdaterEnvironment& env, const std::optional<std::string>& backend_url);

// Checks, downloads over https only (every redirect hop too) into a private file of at most
// kMaxArtefactBytes with one progress event per body piece, announces "installing", verifies the minisign
// signature and the signed trusted comment (check_signed_release) and installs the bytes. Returns only when the installer did not end the
// process: a failure text, or null (ok) when a test installer succeeded.
CommandReply install_launcher_update(const UpdaterEnvironment& env, const std::optional<std::string>& backend_url);

// The description that the URL parser would give for a text it refuses.
std::string describe_url_fault(std::string_view text);

}  // namespace quillon::updater
