#include "packwiz/documents.h"

#include <cstdint>
#include <utility>

namespace quillon::packwiz {

const TomlRecord<PackIndexRef>& toml_record(Tag<PackIndexRef>) {
  static const TomlRecord<PackIndexRef> record{"PackIndexRef",
                                               {
                                                   field("file", &PackIndexRef::file),
                                                   field("hash-format", &PackIndexRef::hash_format),
                                                   field("hash", &PackIndexRef::hash),
                                               }};
  return record;
}

const TomlRecord<PackToml>& toml_record(Tag<PackToml>) {
  static const TomlRecord<PackToml> record{"PackToml",
                                           {
                                               field("name", &PackToml::name),
                                               field("author", &PackToml::author, Presence::Optional),
                                               field("version", &PackToml::version),
                                               field("pack-format", &PackToml::pack_format, Presence::Optional),
                                               field("index", &PackToml::index),
                                               field("versions", &PackToml::versions, Presence::Optional),
                                           }};
  return record;
}

const TomlRecord<IndexFileEntry>& toml_record(Tag<IndexFileEntry>) {
  static const TomlRecord<IndexFileEntry> record{"IndexFileEntry",
                                                 {
                                                     field("file", &IndexFileEntry::file),
                                                     field("hash", &IndexFileEntry::hash),
                                                     field("metafile", &IndexFileEntry::metafile, Presence::LeaveOff),
                                                     field("preserve", &IndexFileEntry::preserve, Presence::LeaveOff),
                                                     field("hash-format", &IndexFileEntry::hash_format,
                                                           Presence::KeyOnly),
                                                 }};
  return record;
}

const TomlRecord<IndexToml>& toml_record(Tag<IndexToml>) {
  static const TomlRecord<IndexToml> record{"IndexToml",
                                            {
                                                field("hash-format", &IndexToml::hash_format),
                                                field("files", &IndexToml::files, Presence::Optional),
                                            }};
  return record;
}

const TomlRecord<PwDownload>& toml_record(Tag<PwDownload>) {
  static const TomlRecord<PwDownload> record{"PwDownload",
                                             {
                                                 field("url", &PwDownload::url, Presence::Optional),
                                                 field("hash-format", &PwDownload::hash_format, Presence::Optional),
                                                 field("hash", &PwDownload::hash, Presence::Optional),
                                                 field("mode", &PwDownload::mode, Presence::Optional),
                                             }};
  return record;
}

const TomlRecord<PwOption>& toml_record(Tag<PwOption>) {
  static const TomlRecord<PwOption> record{"PwOption",
                                           {
                                               field("optional", &PwOption::optional, Presence::LeaveOff),
                                               field("default", &PwOption::default_on, Presence::LeaveOff),
                                               field("description", &PwOption::description, Presence::LeaveOff),
                                           }};
  return record;
}

namespace {

// An id as the pack tool writes it: a string (Modrinth) or an integer (CurseForge); nothing for anything else,
// or for a text longer than any id.
std::optional<std::string> id_text(const toml::node* node) {
  if (node == nullptr) return std::nullopt;
  if (const auto text = node->value_exact<std::string>(); text && !text->empty()) {
    if (text->size() > kMaxSourceIdBytes) return std::nullopt;
    return *text;
  }
  if (const auto number = node->value_exact<std::int64_t>()) return std::to_string(*number);
  return std::nullopt;
}

// `[update]`: one table per service, each naming the mod by its own key.
void read_sources(TomlMapper&, const toml::node& node, PwModToml& out) {
  out.sources.clear();
  const toml::table* update = node.as_table();
  if (update == nullptr) return;
  constexpr std::pair<std::string_view, std::string_view> kServices[] = {{"modrinth", "mod-id"},
                                                                         {"curseforge", "project-id"}};
  for (const auto& [service, key] : kServices) {
    const toml::table* table = update->get_as<toml::table>(service);
    if (table == nullptr) continue;
    if (auto id = id_text(table->get(key))) out.sources.push_back(std::string(service) + ":" + *id);
  }
}

}  // namespace

const TomlRecord<PwModToml>& toml_record(Tag<PwModToml>) {
  static const TomlRecord<PwModToml> record{"PwModToml",
                                            {
                                                field("name", &PwModToml::name, Presence::Optional),
                                                field("filename", &PwModToml::filename),
                                                field("side", &PwModToml::side, Presence::Optional),
                                                field("download", &PwModToml::download, Presence::Optional),
                                                field("option", &PwModToml::option, Presence::KeyOnly),
                                                TomlField<PwModToml>{"update", Presence::KeyOnly, read_sources},
                                            }};
  return record;
}

bool is_server_only(const PwModToml& metafile) { return metafile.side == "server"; }

bool is_optional_off(const PwModToml& metafile) {
  return metafile.option && metafile.option->optional.value_or(false) && !metafile.option->default_on.value_or(false);
}

TomlRead<PackToml> read_pack_toml(std::string_view text) { return read_document<PackToml>(text); }
TomlRead<IndexToml> read_index_toml(std::string_view text) { return read_document<IndexToml>(text); }
TomlRead<PwModToml> read_pw_mod_toml(std::string_view text) { return read_document<PwModToml>(text); }

}  // namespace quillon::packwiz
