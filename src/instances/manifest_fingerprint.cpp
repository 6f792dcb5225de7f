/*
 * Builds the canonical JSON text of an instance manifest, hashes it into the fingerprint, and
 * provides the loader, checksum and Packwiz base-URL helpers. canonical_manifest_text copies each
 * entry list of the manifest into a locally sorted list (policies, folders, files, packages,
 * libraries, assets). On the way it normalizes folder paths, file paths and checksums, then writes
 * everything through a CanonicalWriter with the keys in ascending byte order.
 * compute_manifest_sha256 hashes that text. The writer keeps only two flags to place commas, so
 * callers must open, fill and close containers in properly nested order and put a value after
 * every key.
 */
#include "instances/manifest_fingerprint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/atomic_file.h"
#include "common/unicode.h"
#include "files/checksum.h"
#include "instances/safe_path.h"

namespace quillon::instances {

namespace {

// The canonical text's writer: nothing but what the fingerprint needs. Strings escape only the quotation
// mark, the reverse solidus and U+0000-U+001F; everything else, "/" and non-ASCII included, goes out as its
// bytes.
class CanonicalWriter {
 public:
  // Callable only on an rvalue, as in std::move(w).take(), so the finished buffer is moved out
  // rather than copied and the writer is left holding a moved-from string.
  std::string take() && { return std::move(out_); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // key() takes the comma slot itself, then sets after_key_ so the value that follows gets none:
  // ,"size":12 rather than ,"size":,12.
  void key(std::string_view name) {
    separate();
    write_string(name);
    out_ += ':';
    after_key_ = true;
  }

  void string(std::string_view text) {
    separate();
    write_string(text);
  }
  void member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }
  void member(std::string_view name, std::uint64_t n) {
    key(name);
    unsigned_number(n);
  }
  // An empty optional writes null. A std::string optional writes a string. Any other T goes to
  // unsigned_number, so it must convert to std::uint64_t; if constexpr keeps the string branch
  // from being compiled for numeric T.
  template <class T>
  void member(std::string_view name, const std::optional<T>& value) {
    key(name);
    if (!value) null();
    else if constexpr (std::is_same_v<T, std::string>) string(*value);
    else unsigned_number(*value);
  }
  void unsigned_number(std::uint64_t n) {
    separate();
    out_ += std::to_string(n);
  }
  void boolean(bool b) {
    separate();
    out_ += b ? "true" : "false";
  }
  void null() {
    separate();
    out_ += "null";
  }

 private:
  // The bracket counts as one value of the enclosing container, so it gets that container's comma.
  // Resetting first_ then spares the new container's first item its own comma.
  void open(char bracket) {
    separate();
    out_ += bracket;
    first_ = true;
  }
  // No separator goes before a closing bracket. first_ turns false so a following sibling gets a
  // comma, which yields [{...},{...}].
  void close(char bracket) {
    out_ += bracket;
    first_ = false;
  }
  // A comma before every value of a list or member of an object but the first; none after a key.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    // first_ is true at the very start and right after an opening bracket, so the outermost object
    // and the first item of each container have no leading comma.
    if (!first_) out_ += ',';
    first_ = false;
  }

  void write_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\t': out_ += "\\t"; break;
        case '\n': out_ += "\\n"; break;
        case '\f': out_ += "\\f"; break;
        case '\r': out_ += "\\r"; break;
        default:
          if (byte < 0x20) {
            out_ += "\\u00";
            out_ += kHex[byte >> 4];
            out_ += kHex[byte & 0x0f];
          } else {
            // Every byte from 0x20 up, 0x7f and bytes of multi-byte UTF-8 sequences included, is
            // copied as it is.
            out_ += c;
          }
      }
    }
    out_ += '"';
  }

  std::string out_;
  // True until the current container has written its first item.
  bool first_ = true;
  // Set by key() and cleared by the next separate(), which then writes no comma.
  bool after_key_ = false;
};

// ASCII-only lower-casing by range check, so the result does not depend on the C locale.
char fingerprint_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Stable, byte-wise on the text each entry is keyed by.
template <class T, class Key>
void sort_by(std::vector<T>& entries, Key key) {
  // stable_sort keeps entries with equal keys in their manifest order, so duplicates still come
  // out in one fixed order. Keys compare as std::string_view, byte by byte.
  std::stable_sort(entries.begin(), entries.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
}

// One manifest file after normalization: the checksum in manifest_checksum_form and the path from
// normalize_manifest_path.
struct FileEntry {
  std::string checksum;
  std::string path;
  std::uint64_t size;
};

// folder is a view into the manifest's resource_policies key, so these entries must not outlive
// the manifest.
struct PolicyEntry {
  std::string_view folder;
  std::string_view mode;
};

}  // namespace

std::string normalize_loader_name(std::string_view loader) {
  std::string name(trim_white_space(loader));
  // Only ASCII letters matter: no other character lower-cases into one of the three names.
  for (char& c : name) c = fingerprint_lower(c);
  // Exact match after trimming and lowering: " Forge " becomes "forge", while "NeoForge 1" or an
  // empty text falls to "fabric".
  if (name == "neoforge" || name == "forge" || name == "quilt") return name;
  return "fabric";
}

std::string effective_loader_version(const InstanceManifest& manifest) {
  const std::string_view trimmed = trim_white_space(manifest.loader_version);
  // For example, a loader_version of "  " trims to nothing and fabric_loader_version is answered
  // untouched, while "0.15 " becomes "0.15".
  return trimmed.empty() ? manifest.fabric_loader_version : std::string(trimmed);
}

std::string manifest_checksum_form(std::string_view checksum) {
  // A checksum that normalize_sha256 does not accept still enters the fingerprint as stored
  // instead of making the text fail.
  return files::normalize_sha256(checksum).value_or(std::string(checksum));
}

Outcome<std::string> canonical_manifest_text(const InstanceManifest& manifest) {
  std::vector<PolicyEntry> policies;
  for (const auto& [folder, mode] : manifest.resource_policies) {
    policies.push_back({folder, resource_policy_mode_name(mode)});
  }
  sort_by(policies, [](const PolicyEntry& p) { return p.folder; });

  std::vector<std::string> folders;
  for (const ManifestDirectory& directory : manifest.directories) {
    auto normal = normalize_manifest_path(directory.path);
    // Index 1 of the variant holds the refusal. The first bad folder path ends the whole text
    // before any file path is examined.
    if (normal.index() == 1) return Failed{std::get<1>(std::move(normal))};
    folders.push_back(std::get<0>(std::move(normal)));
  }
  // Plain sort is enough here: equal folder strings cannot be told apart, so stability would
  // change nothing.
  std::sort(folders.begin(), folders.end());

  std::vector<FileEntry> files;
  for (const ManifestFile& file : manifest.files) {
    auto normal = normalize_manifest_path(file.path);
    if (normal.index() == 1) return Failed{std::get<1>(std::move(normal))};
    files.push_back({manifest_checksum_form(file.checksum), std::get<0>(std::move(normal)), file.size});
  }
  // The explicit string_view return type keeps each comparison from copying both paths.
  sort_by(files, [](const FileEntry& f) -> std::string_view { return f.path; });

  // These three lists hold pointers into the const manifest, which outlives this function, so no
  // entry is copied for sorting.
  std::vector<const ManifestPackage*> packages;
  for (const ManifestPackage& package : manifest.packages) packages.push_back(&package);
  sort_by(packages, [](const ManifestPackage* p) -> std::string_view { return p->id; });
  std::vector<const ManifestLibrary*> libraries;
  for (const ManifestLibrary& library : manifest.libraries) libraries.push_back(&library);
  sort_by(libraries, [](const ManifestLibrary* l) -> std::string_view { return l->id; });
  std::vector<const ManifestAsset*> assets;
  for (const ManifestAsset& asset : manifest.assets) assets.push_back(&asset);
  sort_by(assets, [](const ManifestAsset* a) -> std::string_view { return a->path; });

  // Library and asset entries: checksum and path as stored.
  auto stored_entry = [](CanonicalWriter& w, const auto& entry) {
    // Keys are written in ascending byte order. Unlike files and packages, the checksum goes in as
    // stored, without manifest_checksum_form.
    w.begin_object();
    w.member("checksum", entry.checksum);
    w.member("id", entry.id);
    w.member("path", entry.path);
    w.member("size", entry.size);
    w.end_object();
  };

  CanonicalWriter w;
  // Top-level keys are written by hand in ascending byte order, from "assets" to
  // "resource_policies". A new key has to go in at its sorted place to keep that order.
  w.begin_object();
  w.key("assets");
  w.begin_array();
  for (const ManifestAsset* asset : assets) stored_entry(w, *asset);
  w.end_array();
  w.key("directories");
  w.begin_array();
  for (const std::string& folder : folders) w.string(folder);
  w.end_array();
  w.key("edition");
  if (manifest.edition) w.string(instance_edition_name(*manifest.edition));
  else w.null();
  // fabric_loader_version is written raw here and may also appear again through loader_version
  // below.
  w.member("fabric_loader_version", manifest.fabric_loader_version);
  w.key("files");
  w.begin_array();
  for (const FileEntry& file : files) {
    w.begin_object();
    w.member("checksum", file.checksum);
    w.member("path", file.path);
    w.member("size", file.size);
    w.end_object();
  }
  w.end_array();
  w.member("instance_uuid", manifest.instance_uuid);
  w.member("java_version", manifest.java_version);
  w.key("launch_args");
  w.begin_array();
  for (const std::string& arg : manifest.launch_args) w.string(arg);
  w.end_array();
  w.key("libraries");
  w.begin_array();
  for (const ManifestLibrary* library : libraries) stored_entry(w, *library);
  w.end_array();
  // Normalized, so "Fabric", an empty text and any unknown loader give the same fingerprint.
  w.member("loader", normalize_loader_name(manifest.loader));
  w.member("loader_version", effective_loader_version(manifest));
  w.member("memory_mb", manifest.memory_mb);
  w.member("min_ram_mb", manifest.min_ram_mb);
  w.member("minecraft_version", manifest.minecraft_version);
  w.key("motor_quillon");
  if (manifest.motor_quillon) {
    w.begin_object();
    // Only the motor's sha256 is normalized; url and version are written as stored.
    w.member("sha256", manifest_checksum_form(manifest.motor_quillon->sha256));
    w.member("url", manifest.motor_quillon->url);
    w.member("version", manifest.motor_quillon->version);
    w.end_object();
  } else {
    w.null();
  }
  w.key("motor_quillon_enabled");
  w.boolean(manifest.motor_quillon_enabled);
  w.key("packages");
  w.begin_array();
  for (const ManifestPackage* package : packages) {
    w.begin_object();
    w.member("checksum", manifest_checksum_form(package->checksum));
    w.member("folder", package->folder);
    w.member("id", package->id);
    w.member("name", package->name);
    w.member("size", package->size);
    w.end_object();
  }
  w.end_array();
  w.member("packwiz_base_url", manifest.packwiz_base_url);
  // release_checksum is written as stored, not through manifest_checksum_form.
  w.member("release_checksum", manifest.release_checksum);
  w.member("release_id", manifest.release_id);
  w.member("release_version", manifest.release_version);
  w.key("resource_policies");
  w.begin_array();
  for (const PolicyEntry& policy : policies) {
    w.begin_object();
    w.member("folder", policy.folder);
    w.member("mode", policy.mode);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

Outcome<std::string> compute_manifest_sha256(const InstanceManifest& manifest) {
  auto text = canonical_manifest_text(manifest);
  // A path refusal passes through unchanged; only a complete text is hashed.
  if (!text.ok()) return std::move(text).take_failure();
  return files::sha256_hex(text.value());
}

std::optional<std::string> save_packwiz_base_url(const std::filesystem::path& folder,
                                                 const std::optional<std::string>& url) {
  const std::filesystem::path file = folder / std::string(kPackwizBaseUrlFileName);
  // A null url and a blank one both become an empty view, which leads to the removal branch.
  const std::string_view trimmed = url ? trim_white_space(*url) : std::string_view();
  if (!trimmed.empty()) {
    // With create_folder false, a missing folder makes the write fail instead of being created.
    if (auto failure = replace_file(file, trimmed, {.create_folder = false})) {
      return "no se pudo guardar base Packwiz: " + failure->error.message();
    }
    return std::nullopt;
  }
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;  // nothing there, or nothing to be read of it
  // The stat check above lets an absent file count as success, so a failed unlink here reports a
  // real problem.
  if (::unlink(file.c_str()) != 0) {
    // errno is read right after unlink, before any other call can change it.
    return "no se pudo limpiar base Packwiz: " + std::error_code(errno, std::system_category()).message();
  }
  return std::nullopt;
}

}  // namespace quillon::instances
