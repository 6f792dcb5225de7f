#pragma once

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

// One element of `files` in index.toml. As an array, `metafile` and `preserve` may be left off.
struct IndexFileEntry {
  std::string file;  // path inside the pack, as written
  std::string hash;
  std::optional<bool> metafile;
  std::optional<bool> preserve;  // read for its kind only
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

// The root table of a metafile (".pw.toml").
struct PwModToml {
  std::optional<std::string> name;
  std::string filename;  // required; may be empty
  std::optional<std::string> side;
  std::optional<PwDownload> download;
  bool operator==(const PwModToml&) const = default;
};

const TomlRecord<PackIndexRef>& toml_record(Tag<PackIndexRef>);
const TomlRecord<PackToml>& toml_record(Tag<PackToml>);
const TomlRecord<IndexFileEntry>& toml_record(Tag<IndexFileEntry>);
const TomlRecord<IndexToml>& toml_record(Tag<IndexToml>);
const TomlRecord<PwDownload>& toml_record(Tag<PwDownload>);
const TomlRecord<PwModToml>& toml_record(Tag<PwModToml>);

// Pure functions of the text: no file or network access. On failure nothing of the document is returned.
TomlRead<PackToml> read_pack_toml(std::string_view text);
TomlRead<IndexToml> read_index_toml(std::string_view text);
TomlRead<PwModToml> read_pw_mod_toml(std::string_view text);

}  // namespace quillon::packwiz
