/*
 * Checks a downloaded modpack manifest and its .mrpack sources before anything is installed from
 * them. validate_modpack_manifest first compares format, format version and identity with the
 * published version. It then walks the files: those names_launcher_file picks are passed over,
 * bundle sources must name a listed bundle, and .mrpack sources go through check_mrpack_source,
 * which chains the address check and check_mrpack_entry_path. The entry-path rules sit in
 * is_safe_entry_path so that launcher files can be recognised without first being refused. Each
 * check returns its first failure as text.
 */
#include "modpack/validate.h"

#include <unordered_map>
#include <unordered_set>

#include "common/endpoints.h"
#include "common/unicode.h"
#include "instances/relative_path.h"
#include "instances/safe_path.h"
#include "modpack/hash_text.h"
#include "modpack/hosts.h"

namespace quillon::modpack {
namespace {

constexpr std::string_view kUnsafeEntry = "Entrada MRPACK insegura";

// Only ASCII letters are lowered; every other byte, including each byte of a UTF-8 sequence,
// compares unchanged.
char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  return true;
}

// All five fields must agree: loader "Fabric" matches "fabric", but game versions "1.20.1" and
// "1.20.1 " differ.
bool same_identity(const ModpackManifest& m, std::string_view installation_id, const RemoteVersion& published) {
  return m.instance_uuid == installation_id && m.version == published.version &&
         m.minecraft_version == published.minecraft_version && equal_ignoring_ascii_case(m.loader, published.loader) &&
         loader_versions_match(m.minecraft_version, m.loader_version, published.loader_version);
}

// Refuses C0, DEL and C1 controls, the characters Windows refuses in file names, and '%'.
bool forbidden_entry_char(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  switch (c) {
    case '\\': case ':': case '%': case '<': case '>': case '"': case '|': case '?': case '*': return true;
    default: return false;
  }
}

// Where the package's own layout puts an entry in the game folder: the entry without its "overrides/" or
// "client-overrides/"; nothing for an entry under neither.
std::optional<std::string_view> placed_path(std::string_view entry) {
  // "overrides/mods/a.jar" places at "mods/a.jar"; a bare "overrides/" places at "", which the
  // empty-segment rule later refuses.
  for (const std::string_view prefix : {std::string_view("overrides/"), std::string_view("client-overrides/")}) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return std::nullopt;
}

// Every rule of check_mrpack_entry_path but the one about the launcher's own files.
bool is_safe_entry_path(std::string_view entry) {
  // An entry outside both folders has no place in the game folder and is refused here.
  if (entry.size() > kMaxMrpackEntryBytes || !placed_path(entry)) return false;
  // Decoded scalars are checked, so one ill-formed byte anywhere refuses the entry.
  for (const auto& c : Utf8Scalars(entry)) {
    if (!c.valid || forbidden_entry_char(c.value)) return false;
  }
  // Splitting the whole entry on '/' turns a leading, doubled or trailing slash into an empty
  // segment. "overrides/a..b" passes, while "overrides/mods./x" fails on the trailing dot.
  std::size_t start = 0;
  while (true) {
    const auto slash = entry.find('/', start);
    const std::string_view segment =
        entry.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.back() == ' ' || segment.back() == '.')
      return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

bool entry_names_launcher_file(std::string_view entry) {
  // The dereference relies on is_safe_entry_path having already required a placed path; the &&
  // order keeps it valid.
  return is_safe_entry_path(entry) && instances::is_launcher_own_path(*placed_path(entry));
}

}  // namespace

bool names_launcher_file(const ModpackFile& file) {
  auto normalized = instances::normalize_relative_path(file.path);
  if (!normalized.ok()) return false;
  if (instances::is_launcher_own_path(normalized.value())) return true;
  // The entry is checked as well, so a file with a harmless path is still skipped when its entry
  // places it on a launcher file.
  const auto* pack = std::get_if<MrpackEntrySource>(&file.source);
  return pack && entry_names_launcher_file(pack->entry);
}

Check validate_modpack_manifest(const ModpackManifest& manifest, std::string_view installation_id,
                                const RemoteVersion& published) {
  if (manifest.format != kManifestFormat) return "Formato de modpack desconocido: " + manifest.format;
  if (manifest.format_version > kNewestFormatVersion)
    return std::string("Este modpack necesita una versión más nueva del launcher. Actualiza el launcher.");
  if (!same_identity(manifest, installation_id, published))
    return std::string("El manifiesto del modpack no corresponde a esta instancia o versión");

  // Ids are gathered before the files are walked, so a bundle may be listed after the files that
  // name it. The views point into the manifest.
  std::unordered_set<std::string_view> bundle_ids;
  for (const auto& b : manifest.bundles) bundle_ids.insert(b.id);
  std::unordered_map<std::string_view, std::uint64_t> pack_sizes;  // pack digest, byte for byte

  for (const auto& file : manifest.files) {
    if (names_launcher_file(file)) continue;  // skipped by the plan, with a WARN line naming it
    if (!is_sha512_hex(file.sha512)) return "sha512 inválido para " + file.path;
    if (const auto* bundle = std::get_if<BundleSource>(&file.source)) {
      if (!bundle_ids.contains(bundle->bundle))
        return "El archivo " + file.path + " apunta a un paquete inexistente (" + bundle->bundle + ")";
    } else if (const auto* pack = std::get_if<MrpackEntrySource>(&file.source)) {
      if (auto checked = check_mrpack_source(pack->pack_url, pack->pack_sha512, pack->pack_size, pack->entry); !checked)
        return checked.error();
      if (const auto declared = pack->declared_pack_size()) {
        // The first declared size per package digest is kept; later files with that digest must
        // declare the same. Files with no declared size are not compared.
        auto [it, fresh] = pack_sizes.try_emplace(pack->pack_sha512, *declared);
        if (!fresh && it->second != *declared) return std::string("Tamaños incompatibles para el mismo MRPACK");
      }
    } else if (std::holds_alternative<PendingCurseforgeSource>(file.source)) {
      return "El modpack publicado tiene archivos sin fuente (" + file.path + "). Avisa al equipo de QUILLON.";
    }
  }
  // Bundle digests are checked only after every file, so a faulty file is reported first.
  for (const auto& bundle : manifest.bundles) {
    if (!is_sha512_hex(bundle.sha512)) return "sha512 inválido para el paquete " + bundle.id;
  }
  return Passed{};
}

Check check_mrpack_source(std::string_view pack_url, std::string_view pack_sha512,
                          std::optional<std::uint64_t> pack_size, std::string_view entry) {
  if (auto url = check_mrpack_url(pack_url); !url) return url.error();
  // A missing size passes, and exactly 2 GiB is still allowed.
  if (!is_sha512_hex(pack_sha512) || (pack_size && *pack_size > kMaxMrpackSize))
    return std::string("MRPACK sin sha512/tamaño válido");
  if (auto path = check_mrpack_entry_path(entry); !path) return path.error();
  return Passed{};
}

Checked<net::Url> check_mrpack_url(std::string_view text) {
  const auto cdn = net::parse_url(current_endpoints().modrinth_cdn);
  // When the endpoint does not parse, the text ends with an empty host.
  const std::string outside = "MRPACK fuera de " + (cdn ? cdn->host : std::string());
  // A backslash is a separator to some address parsers and data to others; an address that holds one never
  // names the CDN for certain, whatever the parser makes of it.
  if (text.find('\\') != std::string_view::npos) return outside;
  auto url = net::parse_url(text);
  if (!url) return std::string("URL MRPACK inválida");
  if (!cdn || cdn->scheme != "https" || writes_user_info(text)) return outside;
  // Compares effective ports, so a URL that spells out the port still matches when it resolves to
  // the same port as the endpoint.
  const bool on_cdn = url->scheme == "https" && url->host == cdn->host &&
                      url->effective_port() == cdn->effective_port() && url->username.empty() && !url->password &&
                      !url->fragment && url->path.ends_with(".mrpack");
  if (!on_cdn) return outside;
  return std::move(*url);
}

Check check_mrpack_entry_path(std::string_view entry) {
  // These are the same tests as entry_names_launcher_file, but here a launcher path counts as a
  // failure.
  if (!is_safe_entry_path(entry) || instances::is_launcher_own_path(*placed_path(entry))) {
    return std::string(kUnsafeEntry);
  }
  return Passed{};
}

}  // namespace quillon::modpack
