/*
 * Defines the JSON records of the manifest and of each kind of file source, and the reading and
 * writing of the tagged source variant. FileSourceJson in the header collects a source object's
 * members and its "type". read_file_source_fields then picks, by the kind's index, a reader built
 * for that variant alternative. That reader rebuilds an object from the kept members and reads it
 * under the kind's record. Writing puts "type" first and then the kind's fields in record order.
 */
#include "modpack/manifest.h"

#include <array>

#include <nlohmann/json.hpp>

namespace quillon::modpack {
namespace {

// Indexed by the variant's alternative index in both directions (file_source_tag and
// file_source_kind), so the order must follow FileSource's alternatives exactly.
constexpr std::array<std::string_view, std::variant_size_v<FileSource>> kSourceTags{
    "modrinth", "curseforge", "url", "bundle", "mrpack-entry", "pendiente_curseforge"};

// Turns a kept member back into a value the record reader can read: scalars keep their value
// (Unsigned 42 becomes the number 42), while an array or object arrives empty.
nlohmann::json to_value(json::AnyValue&& v) {
  using Kind = json::AnyValue::Kind;
  switch (v.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return v.boolean;
    case Kind::Unsigned: return v.unsigned_value;
    case Kind::Signed: return v.signed_value;
    case Kind::Float: return v.float_value;
    case Kind::String: return std::move(v.string);
    case Kind::Array: return nlohmann::json::array();  // the reader keeps only the kind of a container
    case Kind::Object: return nlohmann::json::object();
  }
  // Reached only when the kind holds no listed enumerator; the member then reads as null.
  return nullptr;
}

// Reads the members that the kind declares through the JSON layer's value reader. A declared key that came
// twice is refused here, because the parsed object could hold it only once. Messages end with the name of
// the kind ("missing field `url` in struct variant FileSource::Url"), since the object has already ended
// when they are made.
template <class Kind>
std::variant<FileSource, std::string> read_kind(std::vector<detail::SourceMember>& members) {
  const auto& rec = json_record(json::Tag<Kind>{});
  nlohmann::json object = nlohmann::json::object();
  for (auto& [key, value] : members) {
    // A negative find means the kind does not declare the key, so the member is ignored as an
    // undeclared key.
    if (rec.find(key) < 0) continue;
    // Example: {"type":"url","url":"a","url":"b"} stops here with the duplicate-field message
    // followed by " in " and the Url record's expecting text.
    if (object.contains(key)) return json::detail::duplicate_field(key) + " in " + rec.expecting();
    object[key] = to_value(std::move(value));
  }
  // read_record signals a missing key, a wrong type or a refused null by throwing json::Failure;
  // the catch turns it into the kind-naming message.
  try {
    json::ValueReader reader(object);
    Kind kind{};
    json::read_record(reader, rec, kind);
    return FileSource(std::move(kind));
  } catch (json::Failure& f) {
    return f.error().message + " in " + rec.expecting();
  }
}

// One function pointer per alternative, in variant order, so a runtime index selects the matching
// instantiation. `kind` is not bounds-checked and must come from file_source_kind.
template <std::size_t... I>
std::variant<FileSource, std::string> read_kind_at(std::size_t kind, std::vector<detail::SourceMember>& members,
                                                    std::index_sequence<I...>) {
  using Reader = std::variant<FileSource, std::string> (*)(std::vector<detail::SourceMember>&);
  static constexpr std::array<Reader, sizeof...(I)> kReaders{&read_kind<std::variant_alternative_t<I, FileSource>>...};
  return kReaders[kind](members);
}

}  // namespace

std::string_view file_source_tag(const FileSource& source) { return kSourceTags[source.index()]; }

// project_id and version_id may be absent and read as none; url is required.
const json::Record<ModrinthSource>& json_record(json::Tag<ModrinthSource>) {
  static const auto r = json::Record<ModrinthSource>("variant FileSource::Modrinth")
                            .field("project_id", &ModrinthSource::project_id, json::absent_none)
                            .field("version_id", &ModrinthSource::version_id, json::absent_none)
                            .field("url", &ModrinthSource::url);
  return r;
}

const json::Record<CurseforgeSource>& json_record(json::Tag<CurseforgeSource>) {
  // Both ids are required numbers; the name and page address may be absent.
  static const auto r = json::Record<CurseforgeSource>("variant FileSource::Curseforge")
                            .field("project_id", &CurseforgeSource::project_id)
                            .field("file_id", &CurseforgeSource::file_id)
                            .field("file_name", &CurseforgeSource::file_name, json::absent_none)
                            .field("page_url", &CurseforgeSource::page_url, json::absent_none);
  return r;
}

const json::Record<UrlSource>& json_record(json::Tag<UrlSource>) {
  static const auto r = json::Record<UrlSource>("variant FileSource::Url").field("url", &UrlSource::url);
  return r;
}

const json::Record<BundleSource>& json_record(json::Tag<BundleSource>) {
  static const auto r =
      json::Record<BundleSource>("variant FileSource::Bundle").field("bundle", &BundleSource::bundle);
  return r;
}

const json::Record<MrpackEntrySource>& json_record(json::Tag<MrpackEntrySource>) {
  // An absent pack_size reads as none; a written 0 is kept, and declared_pack_size treats it as
  // unknown.
  static const auto r = json::Record<MrpackEntrySource>("variant FileSource::MrpackEntry")
                            .field("pack_url", &MrpackEntrySource::pack_url)
                            .field("pack_sha512", &MrpackEntrySource::pack_sha512)
                            .field("pack_size", &MrpackEntrySource::pack_size, json::absent_none)
                            .field("entry", &MrpackEntrySource::entry);
  return r;
}

const json::Record<PendingCurseforgeSource>& json_record(json::Tag<PendingCurseforgeSource>) {
  static const auto r = json::Record<PendingCurseforgeSource>("variant FileSource::PendienteCurseforge")
                            .field("file_name", &PendingCurseforgeSource::file_name, json::absent_none);
  return r;
}

const json::Record<ModpackBundle>& json_record(json::Tag<ModpackBundle>) {
  static const auto r = json::Record<ModpackBundle>("ModpackBundle")
                            .field("id", &ModpackBundle::id)
                            .field("url", &ModpackBundle::url)
                            .field("sha512", &ModpackBundle::sha512)
                            .field("size", &ModpackBundle::size);
  return r;
}

const json::Record<ModpackFile>& json_record(json::Tag<ModpackFile>) {
  // An absent "forced" reads as true and an absent "side" as none; "source" goes through
  // FileSourceJson by the CodecOf specialisation.
  static const auto r = json::Record<ModpackFile>("ModpackFile")
                            .field("path", &ModpackFile::path)
                            .field("size", &ModpackFile::size)
                            .field("sha512", &ModpackFile::sha512)
                            .field("forced", &ModpackFile::forced, json::default_to(true))
                            .field("side", &ModpackFile::side, json::absent_none)
                            .field("source", &ModpackFile::source);
  return r;
}

const json::Record<ModpackManifest>& json_record(json::Tag<ModpackManifest>) {
  // Only "bundles" may be absent, giving an empty list; every other key is required.
  static const auto r = json::Record<ModpackManifest>("ModpackManifest")
                            .field("format", &ModpackManifest::format)
                            .field("format_version", &ModpackManifest::format_version)
                            .field("instance_uuid", &ModpackManifest::instance_uuid)
                            .field("version", &ModpackManifest::version)
                            .field("version_number", &ModpackManifest::version_number)
                            .field("minecraft_version", &ModpackManifest::minecraft_version)
                            .field("loader", &ModpackManifest::loader)
                            .field("loader_version", &ModpackManifest::loader_version)
                            .field("bundles", &ModpackManifest::bundles, json::defaulted)
                            .field("files", &ModpackManifest::files);
  return r;
}

namespace detail {

// Linear, exact byte comparison, so "URL" matches nothing; the returned index is the variant
// index.
std::optional<std::size_t> file_source_kind(std::string_view tag) {
  for (std::size_t i = 0; i < kSourceTags.size(); ++i)
    if (kSourceTags[i] == tag) return i;
  return std::nullopt;
}

std::string in_file_source(std::string message) {
  return message + " in " + std::string(kFileSourceExpecting);
}

std::string unknown_file_source(std::string_view tag) {
  // Example: tag "Url" gives "unknown variant `Url`, expected one of `modrinth`, `curseforge`,
  // `url`, `bundle`, `mrpack-entry`, `pendiente_curseforge` in internally tagged enum FileSource".
  std::string m = "unknown variant `" + std::string(tag) + "`, expected one of ";
  for (std::size_t i = 0; i < kSourceTags.size(); ++i) {
    if (i) m += ", ";
    m += '`';
    m += kSourceTags[i];
    m += '`';
  }
  return in_file_source(std::move(m));
}

std::variant<FileSource, std::string> read_file_source_fields(std::size_t kind, std::vector<SourceMember>& members) {
  return read_kind_at(kind, members, std::make_index_sequence<std::variant_size_v<FileSource>>{});
}

// "type" is always written first, though the reader accepts it anywhere in the object; the fields
// follow in the kind's record order.
void write_file_source(json::Writer& w, const FileSource& source) {
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        w.begin_object();
        w.key("type");
        w.string(file_source_tag(source));
        for (const auto& f : json_record(json::Tag<Kind>{}).fields()) {
          w.key(f->key());
          f->write(w, kind);
        }
        w.end_object();
      },
      source);
}

}  // namespace detail

// Goes through the general parser, so trailing text other than white space is refused.
json::Result<ModpackManifest> parse_modpack_manifest(std::string_view text) {
  return json::parse<ModpackManifest>(text);
}

}  // namespace quillon::modpack
