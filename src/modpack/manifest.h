#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.h"

// The modpack manifest: every file of one published modpack version with its size, SHA-512 and where its
// content comes from, and the ZIP archives ("bundles") some of those files are taken out of. The launcher
// only reads it; the rules that compare its fields with each other and with the published version live in
// validate.h.
namespace quillon::modpack {

struct ModrinthSource {
  std::optional<std::string> project_id;  // kept, not used
  std::optional<std::string> version_id;  // kept, not used
  std::string url;

  bool operator==(const ModrinthSource&) const = default;
};

struct CurseforgeSource {
  std::uint64_t project_id = 0;
  std::uint64_t file_id = 0;
  std::optional<std::string> file_name;
  std::optional<std::string> page_url;

  bool operator==(const CurseforgeSource&) const = default;
};

struct UrlSource {
  std::string url;

  bool operator==(const UrlSource&) const = default;
};

struct BundleSource {
  std::string bundle;  // id of one of the manifest's bundles

  bool operator==(const BundleSource&) const = default;
};

struct MrpackEntrySource {
  std::string pack_url;
  std::string pack_sha512;
  std::optional<std::uint64_t> pack_size;
  std::string entry;  // path inside the package

  // The package's size when the manifest gives one; 0 means unknown, as for a file's size.
  std::optional<std::uint64_t> declared_pack_size() const {
    return pack_size && *pack_size != 0 ? pack_size : std::nullopt;
  }

  bool operator==(const MrpackEntrySource&) const = default;
};

// A CurseForge file that the back-end has no source for yet; a manifest listing one is refused.
struct PendingCurseforgeSource {
  std::optional<std::string> file_name;

  bool operator==(const PendingCurseforgeSource&) const = default;
};

// In the order of the tag values "modrinth", "curseforge", "url", "bundle", "mrpack-entry" and
// "pendiente_curseforge".
using FileSource = std::variant<ModrinthSource, CurseforgeSource, UrlSource, BundleSource, MrpackEntrySource,
                                PendingCurseforgeSource>;

// The value of "type" that names the kind of `source`.
std::string_view file_source_tag(const FileSource& source);

struct ModpackFile {
  std::string path;  // relative to the game folder, as written
  std::uint64_t size = 0;
  std::string sha512;
  bool forced = true;
  std::optional<std::string> side;
  FileSource source;

  bool operator==(const ModpackFile&) const = default;
};

struct ModpackBundle {
  std::string id;
  std::string url;
  std::string sha512;
  std::uint64_t size = 0;

  bool operator==(const ModpackBundle&) const = default;
};

struct ModpackManifest {
  std::string format;
  std::uint32_t format_version = 0;
  std::string instance_uuid;
  std::string version;
  std::uint32_t version_number = 0;
  std::string minecraft_version;
  std::string loader;
  std::string loader_version;
  std::vector<ModpackBundle> bundles;
  std::vector<ModpackFile> files;

  bool operator==(const ModpackManifest&) const = default;
};

const json::Record<ModpackManifest>& json_record(json::Tag<ModpackManifest>);
const json::Record<ModpackFile>& json_record(json::Tag<ModpackFile>);
const json::Record<ModpackBundle>& json_record(json::Tag<ModpackBundle>);
// The fields of each kind of source, without "type".
const json::Record<ModrinthSource>& json_record(json::Tag<ModrinthSource>);
const json::Record<CurseforgeSource>& json_record(json::Tag<CurseforgeSource>);
const json::Record<UrlSource>& json_record(json::Tag<UrlSource>);
const json::Record<BundleSource>& json_record(json::Tag<BundleSource>);
const json::Record<MrpackEntrySource>& json_record(json::Tag<MrpackEntrySource>);
const json::Record<PendingCurseforgeSource>& json_record(json::Tag<PendingCurseforgeSource>);

namespace detail {
// A member of a source object other than "type", kept until the object has ended.
using SourceMember = std::pair<std::string, json::AnyValue>;

inline constexpr std::string_view kFileSourceExpecting = "internally tagged enum FileSource";

// The kind that a tag value names (letter case counts), or nothing.
std::optional<std::size_t> file_source_kind(std::string_view tag);
// The message followed by " in internally tagged enum FileSource".
std::string in_file_source(std::string message);
// "unknown variant `x`, expected one of `modrinth`, ... in internally tagged enum FileSource".
std::string unknown_file_source(std::string_view tag);
// Reads the kept members as the fields of the kind: the source, or the reader's message, which names the
// kind ("... in struct variant FileSource::Url").
std::variant<FileSource, std::string> read_file_source_fields(std::size_t kind, std::vector<SourceMember>& members);
void write_file_source(json::Writer& w, const FileSource& source);
}  // namespace detail

// Field codec of ModpackFile::source. The object's "type" member names the kind and may stand anywhere in the
// object; the other members are kept aside and read as the kind's fields once the object has ended, under
// the usual rules (undeclared keys ignored, a repeated or missing key refused, null only where allowed).
struct FileSourceJson {
  using value_type = FileSource;

  template <class Src>
  static void read(Src& src, FileSource& out) {
    auto c = src.begin_map(detail::kFileSourceExpecting);
    std::optional<std::size_t> kind;
    std::vector<detail::SourceMember> members;
    std::string_view key;
    while (src.next_key(c, key)) {
      if (key == "type") {
        if (kind) src.record_error(c, detail::in_file_source(json::detail::duplicate_field("type")));
        src.begin_member_value(c);
        std::string tag;
        src.read_string(tag, "variant identifier");
        kind = detail::file_source_kind(tag);
        if (!kind) src.fail(detail::unknown_file_source(tag));
        continue;
      }
      std::string name(key);
      src.begin_member_value(c);
      members.emplace_back(std::move(name), src.read_any());
    }
    if (!kind) src.record_error(c, detail::in_file_source(json::detail::missing_field("type")));
    src.end(c);
    auto read = detail::read_file_source_fields(*kind, members);
    if (auto* message = std::get_if<std::string>(&read)) src.fail(*message);
    out = std::move(std::get<FileSource>(read));
  }
  static void write(json::Writer& w, const FileSource& source) { detail::write_file_source(w, source); }
};

}  // namespace quillon::modpack

// A FileSource field is read and written through FileSourceJson.
template <>
struct quillon::json::CodecOf<quillon::modpack::FileSource> {
  using type = quillon::modpack::FileSourceJson;
};

namespace quillon::modpack {

// The reply body: one ModpackManifest, nothing but white space after it. The error is the reader's message.
json::Result<ModpackManifest> parse_modpack_manifest(std::string_view text);

}  // namespace quillon::modpack
