#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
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

// One element of `files` as the run uses it: views of the texts that its IndexFiles holds.
struct IndexFileRef {
  std::string_view file;
  std::string_view hash;
  std::optional<bool> metafile;
  std::optional<bool> preserve;
  std::optional<std::string_view> hash_format;
  IndexFileEntry owned() const;
};

// The elements of `files`, held tightly: an index near its limit lists hundreds of thousands of files, so each
// costs its texts once, back to back, and 20 bytes beside them, rather than a record of five strings.
class IndexFiles {
 public:
  using value_type = IndexFileEntry;

  IndexFiles() = default;
  IndexFiles(const std::vector<IndexFileEntry>& entries);  // NOLINT(google-explicit-constructor): a list as written

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  IndexFileRef operator[](std::size_t i) const;
  void push_back(const IndexFileEntry& entry);
  void add(const IndexFileRef& entry);
  // Room for `entries` elements and `text_bytes` of their texts, taken from memory only as it is written.
  void reserve(std::size_t entries, std::size_t text_bytes);

  class const_iterator {
   public:
    using value_type = IndexFileRef;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const IndexFiles* files, std::size_t i) : files_(files), i_(i) {}
    IndexFileRef operator*() const { return (*files_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }

   private:
    const IndexFiles* files_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  bool operator==(const IndexFiles& other) const;

 private:
  struct Slot {
    std::uint32_t start;  // of the texts in texts_: file, hash, then hash-format
    std::uint32_t file_size;
    std::uint32_t hash_size;
    std::uint32_t format_size;
    std::uint8_t flags;  // kMetafile/kPreserve: present, and its value; kFormat: hash-format present
  };
  std::string texts_;
  std::vector<Slot> slots_;
};

// The root table of index.toml.
struct IndexToml {
  std::string hash_format;  // "hash-format", the format of every entry's `hash`
  IndexFiles files;         // absent: empty; in document order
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

// What the general reader holds of an index is many times its text, so it reads at most this much of one:
// any index the pack tool writes in another form, by hand or by another tool, is far smaller.
inline constexpr std::size_t kMaxGeneralIndexBytes = 1024u * 1024u;

const TomlRecord<PackIndexRef>& toml_record(Tag<PackIndexRef>);
const TomlRecord<PackToml>& toml_record(Tag<PackToml>);
const TomlRecord<IndexFileEntry>& toml_record(Tag<IndexFileEntry>);
const TomlRecord<IndexToml>& toml_record(Tag<IndexToml>);
const TomlRecord<PwDownload>& toml_record(Tag<PwDownload>);
const TomlRecord<PwOption>& toml_record(Tag<PwOption>);
const TomlRecord<PwModToml>& toml_record(Tag<PwModToml>);

// Pure functions of the text: no file or network access. On failure nothing of the document is returned; a
// text (or the part of an index read whole) nested deeper than kMaxTomlNesting fails as TomlErrorKind::TooDeep.
// index.toml is read without holding its whole document: in the form the pack tool writes (`[[files]]` tables
// of texts and booleans, with comments, blank lines, either line break and a leading byte order mark) entry by
// entry, and from the first line in any other form on by the general reader, for at most kMaxGeneralIndexBytes
// of text; a larger rest fails as TomlErrorKind::TooLarge at that line. Results and failures are otherwise
// those of the general reader on the whole text.
TomlRead<PackToml> read_pack_toml(std::string_view text);
TomlRead<IndexToml> read_index_toml(std::string_view text);
TomlRead<PwModToml> read_pw_mod_toml(std::string_view text);

}  // namespace quillon::packwiz
