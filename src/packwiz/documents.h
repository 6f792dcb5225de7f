#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packwiz/toml_record.h"

// The TOML documents of a packwiz pack: pack.toml (the entry point, with the pack's name, version and the
// place and digest of its index), index.toml (every file of the pack with its digest) and the metafiles
// that say where a file is downloaded from and under which name it is stored. The readers check syntax,
// key names and value kinds, nothing else: any text is accepted where text is expected (an empty digest,
// a digest format no one knows, a path with backslashes); what a value means is up to the sync run.
namespace quillon::packwiz {

// The `index` table of pack.toml. All three fields are required; as an array all three positions are.
struct PackIndexRef {
  std::string file;         // index.toml relative to pack.toml
  std::string hash_format;  // "hash-format"
  std::string hash;         // digest of index.toml; empty: not checked
  bool operator==(const PackIndexRef&) const = default;
};

// The root table of pack.toml.
struct PackToml {
  std::string name;
  std::optional<std::string> author;
  std::string version;
  std::optional<std::string> pack_format;  // "pack-format"
  PackIndexRef index;
  std::map<std::string, std::string> versions;  // absent: empty
  bool operator==(const PackToml&) const = default;
};

// One element of `files` in index.toml. As an array, `metafile` and `preserve` may be left off;
// `hash-format` is read only by its key.
struct IndexFileEntry {
  std::string file;  // path inside the pack, as written
  std::string hash;
  std::optional<bool> metafile;
  std::optional<bool> preserve;  // true: installed only while the file is missing, never overwritten
  std::optional<std::string> hash_format;  // "hash-format": this entry's own format; none: the index's
  bool operator==(const IndexFileEntry&) const = default;
};

// The root table of index.toml.
struct IndexToml {
  std::string hash_format;  // "hash-format", the format of every entry's `hash`
  std::vector<IndexFileEntry> files;  // absent: empty; in document order
  bool operator==(const IndexToml&) const = default;
};

// The `download` table of a metafile. Every field is optional; as an array all four positions are needed.
struct PwDownload {
  std::optional<std::string> url;
  std::optional<std::string> hash_format;  // "hash-format"
  std::optional<std::string> hash;
  std::optional<std::string> mode;
  bool operator==(const PwDownload&) const = default;
};

// The `option` table of a metafile: whether the player may leave the file out, and whether it is in when
// nobody chose. As an array, every position may be left off.
struct PwOption {
  std::optional<bool> optional;
  std::optional<bool> default_on;  // "default"
  std::optional<std::string> description;
  bool operator==(const PwOption&) const = default;
};

// The longest mod id kept from `[update]`: Modrinth's ids are 8 characters, CurseForge's are integers, so
// anything near this is no id (and would only swell the cache that keeps them).
inline constexpr std::size_t kMaxSourceIdBytes = 128;

// The root table of a metafile (".pw.toml").
struct PwModToml {
  std::optional<std::string> name;
  std::string filename;  // required; may be empty
  std::optional<std::string> side;  // "client", "server" or "both"; none or "" is both
  std::optional<PwDownload> download;
  std::optional<PwOption> option;  // read only by its key
  // The mod's ids at the services the pack tool updates it from (`[update]`): "modrinth:{mod-id}",
  // "curseforge:{project-id}". Read leniently: a value of another shape, or a service the launcher does not
  // know, gives no id and never fails the metafile; nor does an id longer than kMaxSourceIdBytes.
  std::vector<std::string> sources{};
  bool operator==(const PwModToml&) const = default;
};

// The two kinds of metafile the launcher leaves out: a file for the server only (`side` exactly "server"),
// and an optional file that is off by default (the launcher offers no choice, so the pack's default holds;
// an absent `default` is off, as in the pack format).
bool is_server_only(const PwModToml& metafile);
bool is_optional_off(const PwModToml& metafile);

const TomlRecord<PackIndexRef>& toml_record(Tag<PackIndexRef>);
const TomlRecord<PackToml>& toml_record(Tag<PackToml>);
const TomlRecord<IndexFileEntry>& toml_record(Tag<IndexFileEntry>);
const TomlRecord<IndexToml>& toml_record(Tag<IndexToml>);
const TomlRecord<PwDownload>& toml_record(Tag<PwDownload>);
const TomlRecord<PwOption>& toml_record(Tag<PwOption>);
const TomlRecord<PwModToml>& toml_record(Tag<PwModToml>);

// Pure functions of the text: no file or network access. On failure nothing of the document is returned.
TomlRead<PackToml> read_pack_toml(std::string_view text);
TomlRead<IndexToml> read_index_toml(std::string_view text);
TomlRead<PwModToml> read_pw_mod_toml(std::string_view text);

}  // namespace quillon::packwiz
