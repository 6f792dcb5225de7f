#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "modpack/manifest.h"
#include "modpack/remote_version.h"
#include "net/url.h"

// Checks of a downloaded manifest against the published version and the installation, and of .mrpack
// sources, their package address and their entry paths. Pure functions: nothing is read or changed; each
// returns its first failure as the text the player sees.
namespace quillon::modpack {

inline constexpr std::string_view kManifestFormat = "quillon-modpack";
inline constexpr std::uint32_t kNewestFormatVersion = 1;
inline constexpr std::uint64_t kMaxMrpackSize = 2147483648;  // 2 GiB
inline constexpr std::size_t kMaxMrpackEntryBytes = 1000;

// The value checked, or the failure text.
template <class T>
class [[nodiscard]] Checked : public Expected<T, std::string> {
 public:
  using Expected<T, std::string>::Expected;
  const std::string& error() const { return this->failure(); }
};

struct Passed {
  bool operator==(const Passed&) const = default;
};
using Check = Checked<Passed>;

// Whether a manifest file names something the launcher keeps for itself in the game folder
// (instances::is_launcher_own_path): its path once normalize_relative_path accepts it, or, for an .mrpack
// entry, the game-folder path the package's own layout gives an entry that check_mrpack_entry_path would accept
// but for that ("overrides/" or "client-overrides/" taken off). An author who exports the game folder of their
// own instance ships such files; they are no pack's, so validation passes over them and the plan skips them.
// A path or entry refused for any other reason (a "..", a root) names nothing here and stays refused.
bool names_launcher_file(const ModpackFile& file);

// The rules in order, the first failure wins: format name, format version, identity (installation id,
// version, game version byte for byte; loader ignoring ASCII case; loader versions through
// loader_versions_match), then each file in order but those that names_launcher_file picks (digest form, bundle
// reference, .mrpack source with one size per package digest, no pending source), then each bundle's digest
// form.
Check validate_modpack_manifest(const ModpackManifest& manifest, std::string_view installation_id,
                                const RemoteVersion& published);

// Package address, package digest (128 hex digits) and size (at most 2 GiB, when given), entry path.
Check check_mrpack_source(std::string_view pack_url, std::string_view pack_sha512,
                          std::optional<std::uint64_t> pack_size, std::string_view entry);

// The package address must be https on the Modrinth CDN endpoint (same host and effective port as the
// configured endpoint), without user information, fragment or backslash, its path ending in ".mrpack"; a
// query is allowed. Gives the parsed address, "URL MRPACK inválida" when the text is no absolute address, or
// "MRPACK fuera de " followed by the CDN host.
Checked<net::Url> check_mrpack_url(std::string_view text);

// A path inside a package: at most 1000 bytes under "overrides/" or "client-overrides/", the rest naming
// nothing the launcher keeps for itself in a game folder (instances::is_launcher_own_path; such an entry is
// skipped before it gets here), well-formed UTF-8 without control characters (C0, DEL, C1) or any of
// \ : % < > " | ? *, and no empty, "." or ".." segment nor one ending in a blank or a dot. Every failure is
// "Entrada MRPACK insegura".
Check check_mrpack_entry_path(std::string_view entry);

}  // namespace quillon::modpack
