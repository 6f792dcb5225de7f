/*
 * Declares the key tables that map pack.toml, index.toml and metafile tables onto their structs,
 * and implements IndexFiles. IndexFiles appends each entry's file, hash and optional hash-format
 * back to back into one string, and records offsets, sizes and presence bits in a small Slot per
 * entry. push_back (owned strings) and add (views) both append in order. operator[] and the
 * iterator rebuild an IndexFileRef of views into that string, so a ref is valid only until a later
 * add grows and reallocates it. A custom field reader turns a metafile's `[update]` tables into
 * "service:id" texts.
 */
#include "packwiz/documents.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quillon::packwiz {

// Built once on the first call as a function-local static, then returned by reference to every
// later read.
const TomlRecord<PackIndexRef>& toml_record(Tag<PackIndexRef>) {
  static const TomlRecord<PackIndexRef> record{"PackIndexRef",
                                               {
                                                   field("file", &PackIndexRef::file),
                                                   field("hash-format", &PackIndexRef::hash_format),
                                                   field("hash", &PackIndexRef::hash),
                                               }};
  return record;
}

// name, version and index are required; a missing author, pack-format or versions is not a
// failure.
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

namespace {

// Each optional<bool> takes two bits: a "set" bit saying it is present and an "on" bit holding its
// value. kFormatSet marks a present hash-format, so an empty format stays distinct from none.
constexpr std::uint8_t kMetafileSet = 1;
constexpr std::uint8_t kMetafileTrue = 2;
constexpr std::uint8_t kPreserveSet = 4;
constexpr std::uint8_t kPreserveTrue = 8;
constexpr std::uint8_t kFormatSet = 16;

// Examples with kMetafileSet and kMetafileTrue: nullopt gives 0, false gives 1, true gives 3.
std::uint8_t flag_bits(std::optional<bool> flag, std::uint8_t set, std::uint8_t on) {
  if (!flag) return 0;
  return static_cast<std::uint8_t>(set | (*flag ? on : 0));
}

// The inverse of flag_bits: flags 3 give true, 1 give false, 0 give nullopt whatever the "on" bit
// says.
std::optional<bool> flag_of(std::uint8_t flags, std::uint8_t set, std::uint8_t on) {
  if ((flags & set) == 0) return std::nullopt;
  return (flags & on) != 0;
}

// Slot keeps offsets and sizes in 32 bits, so a size past UINT32_MAX throws length_error rather
// than wrapping.
std::uint32_t text_size(std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("index text too long");
  return static_cast<std::uint32_t>(size);
}

}  // namespace

// Copies every view into an owned string, so the result outlives the IndexFiles it came from.
IndexFileEntry IndexFileRef::owned() const {
  return IndexFileEntry{std::string(file), std::string(hash), metafile, preserve,
                        hash_format ? std::optional<std::string>(*hash_format) : std::nullopt};
}

IndexFiles::IndexFiles(const std::vector<IndexFileEntry>& entries) {
  for (const IndexFileEntry& entry : entries) push_back(entry);
}

// i must be below size(): slots_[i] is unchecked. The texts sit at slot.start in the order file,
// hash, hash-format.
IndexFileRef IndexFiles::operator[](std::size_t i) const {
  const Slot& slot = slots_[i];
  const std::string_view texts(texts_);
  IndexFileRef ref;
  ref.file = texts.substr(slot.start, slot.file_size);
  ref.hash = texts.substr(slot.start + slot.file_size, slot.hash_size);
  ref.metafile = flag_of(slot.flags, kMetafileSet, kMetafileTrue);
  ref.preserve = flag_of(slot.flags, kPreserveSet, kPreserveTrue);
  // Only the flag decides presence, so an entry whose hash-format is "" yields an empty view, not
  // nullopt.
  if ((slot.flags & kFormatSet) != 0) {
    ref.hash_format = texts.substr(std::size_t{slot.start} + slot.file_size + slot.hash_size, slot.format_size);
  }
  return ref;
}

void IndexFiles::push_back(const IndexFileEntry& entry) {
  add(IndexFileRef{entry.file, entry.hash, entry.metafile, entry.preserve,
                   entry.hash_format ? std::optional<std::string_view>(*entry.hash_format) : std::nullopt});
}

// An absent format adds zero bytes. Example: with 10 bytes already held, file "mods/a.jar" (10)
// and a 40-character hash give slot {10, 10, 40, 0, flags}, and texts_ grows to 60.
void IndexFiles::add(const IndexFileRef& entry) {
  const std::string_view format = entry.hash_format.value_or(std::string_view());
  Slot slot{text_size(texts_.size()), text_size(entry.file.size()), text_size(entry.hash.size()),
            text_size(format.size()),
            static_cast<std::uint8_t>(flag_bits(entry.metafile, kMetafileSet, kMetafileTrue) |
                                      flag_bits(entry.preserve, kPreserveSet, kPreserveTrue) |
                                      (entry.hash_format ? kFormatSet : 0))};
  // Checks the total after appending before anything changes, so a throw leaves texts_ and slots_
  // as they were.
  text_size(texts_.size() + entry.file.size() + entry.hash.size() + format.size());
  texts_.append(entry.file).append(entry.hash).append(format);
  slots_.push_back(slot);
}

void IndexFiles::reserve(std::size_t entries, std::size_t text_bytes) {
  slots_.reserve(entries);
  texts_.reserve(text_bytes);
}

// Compares entry by entry through the rebuilt refs. Two lists with equal entries therefore compare
// equal whatever their reserved capacity.
bool IndexFiles::operator==(const IndexFiles& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    const IndexFileRef a = (*this)[i];
    const IndexFileRef b = other[i];
    if (a.file != b.file || a.hash != b.hash || a.metafile != b.metafile || a.preserve != b.preserve ||
        a.hash_format != b.hash_format) {
      return false;
    }
  }
  return true;
}

// Per the header, metafile and preserve may be left off in array form, and hash-format is read
// only by its key.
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
  // An empty string is not taken as text. It falls to the integer test, which fails for a string,
  // so it gives nothing.
  if (node == nullptr) return std::nullopt;
  if (const auto text = node->value_exact<std::string>(); text && !text->empty()) {
    if (text->size() > kMaxSourceIdBytes) return std::nullopt;
    return *text;
  }
  // An integer id becomes its decimal text, so 238222 gives "238222" and a negative value keeps
  // its sign. Floats, booleans and tables give nothing.
  if (const auto number = node->value_exact<std::int64_t>()) return std::to_string(*number);
  return std::nullopt;
}

// `[update]`: one table per service, each naming the mod by its own key.
void read_sources(TomlMapper&, const toml::node& node, PwModToml& out) {
  // Cleared first, so a reused PwModToml keeps no ids from an earlier read. An `update` that is
  // not a table leaves the list empty.
  out.sources.clear();
  const toml::table* update = node.as_table();
  if (update == nullptr) return;
  // The ids come out in this order (modrinth before curseforge) whatever the document's order.
  // Services not listed here are ignored.
  constexpr std::pair<std::string_view, std::string_view> kServices[] = {{"modrinth", "mod-id"},
                                                                         {"curseforge", "project-id"}};
  for (const auto& [service, key] : kServices) {
    const toml::table* table = update->get_as<toml::table>(service);
    if (table == nullptr) continue;
    // A missing key makes get return null, which id_text turns into no id. For example, project-id
    // = 238222 adds "curseforge:238222".
    if (auto id = id_text(table->get(key))) out.sources.push_back(std::string(service) + ":" + *id);
  }
}

}  // namespace

// `update` has no member of its own: read_sources fills `sources` from it instead of a member
// pointer.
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

// An exact comparison: "Server", " server" or an absent side all count as not server-only.
bool is_server_only(const PwModToml& metafile) { return metafile.side == "server"; }

// optional = true with default absent or false gives true; an absent `option` or an absent
// `optional` gives false.
bool is_optional_off(const PwModToml& metafile) {
  return metafile.option && metafile.option->optional.value_or(false) && !metafile.option->default_on.value_or(false);
}

// Both read the whole text through the general reader; only index.toml has its own entry-by-entry
// path.
TomlRead<PackToml> read_pack_toml(std::string_view text) { return read_document<PackToml>(text); }
TomlRead<PwModToml> read_pw_mod_toml(std::string_view text) { return read_document<PwModToml>(text); }

}  // namespace quillon::packwiz
