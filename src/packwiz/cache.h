#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/time.h"
#include "json/record.h"
#include "packwiz/documents.h"

// The pack cache of one game folder, ".packwiz/cache.json": what the last complete sync installed (pack
// name and version, the index digest exactly as pack.toml wrote it, the files the pack placed). It tells
// the next run whether the pack is unchanged and which files of the previous version are obsolete. The
// file is owned by the sync of its instance alone and is replaced whole, never rewritten in place.
namespace quillon::packwiz {

inline constexpr std::string_view kCacheFolder = ".packwiz";
inline constexpr std::string_view kCacheFile = "cache.json";
// A cache lists a pack's files with their digests, about as long as the index that named them: twice the index's
// limit (kMaxTextResourceBytes) holds the cache of any index the launcher takes; anything larger is not one of
// ours.
inline constexpr std::size_t kMaxCacheBytes = 32u * 1024u * 1024u;
// How this launcher reads packs: raised whenever a newer reading would install a different set of files
// from an unchanged index, or keeps or records more of what it placed (1: sides, optional files and preserved
// entries; 2: the launcher's stub options file counts as missing for a preserved entry, optional files an earlier
// run placed stay; 3: every metafile's file kept with its metafile and the mod's source ids; 4: the digest each
// file was placed with; 5: which files preserved entries placed). A cache of an earlier reading (0: written
// before the key existed) is never up to date, so the next run goes through the whole index once (files in
// place are found unchanged by their digest, nothing is downloaded for them), removes what the pack's files no
// longer include and records what this reading keeps.
inline constexpr std::uint32_t kPackReading = 5;
// The first reading whose caches carry placed_digests. A cache of an earlier one was written before the digests
// were kept: the run that reads it counts the files at its paths as placed there (their digests taken as they are
// before anything of the new release is placed), as the release that wrote it removed them by name, once; the
// cache it writes carries the digests.
inline constexpr std::uint32_t kFirstReadingWithDigests = 4;
// The first reading whose caches carry preserved_files. A cache of an earlier one tells no preserved file from
// the others: offline, every file it lists is needed, as the release that wrote it had it.
inline constexpr std::uint32_t kFirstReadingWithPreserved = 5;

// A file a metafile placed or found in place: the metafile's index path, the file, and the mod's source ids
// (PwModToml::sources). The next run finds the mod by it when a new version of the pack gives the file, or
// the metafile and the file together, another name.
struct ModFile {
  std::string metafile;
  std::string file;
  std::vector<std::string> sources{};  // absent reads as none
  bool operator==(const ModFile&) const = default;
};

struct PackwizCache {
  std::string pack_name;
  std::string version;
  std::string index_hash;
  std::vector<std::string> managed_files;  // relative to the game folder, "/" separators, index order
  std::string updated_at;                  // RFC 3339, "+00:00"
  std::uint32_t reading = 0;               // "reading": kPackReading when written; absent reads as 0
  std::vector<ModFile> mod_files{};        // "mod_files": absent reads as none
  // "chosen_files": what a cache of reading 2 kept of the optional files it left in place (no source ids);
  // read, never written.
  std::optional<std::vector<ModFile>> chosen_files{};
  // "placed_digests": the digest each managed file was placed with, or found in place with, as the index or its
  // metafile gave it ("{hash-format}:{digest}", placed_digest), one for each of managed_files in the same order.
  // A file the pack drops behind a player's link (a linked folder on its way, or the file itself a link) is
  // removed only while it still holds it: the folder may have been pointed elsewhere, or be shared with another
  // instance, since. Absent (a cache of reading 3 or earlier) reads as none. One short text a file keeps the
  // cache quick to read for an unchanged pack.
  std::vector<std::string> placed_digests{};
  // "preserved_files": the managed files a preserved entry placed or found in place (and no other entry
  // manages), in the order of managed_files. Such a file is the player's once placed: deleting it is the way
  // back to the pack's default, so the game starts offline without it and the next run that reaches the pack
  // writes it again. Absent reads as none; only a cache of kFirstReadingWithPreserved or later has the record.
  std::vector<std::string> preserved_files{};
  bool operator==(const PackwizCache&) const = default;
};

const json::Record<ModFile>& json_record(json::Tag<ModFile>);
const json::Record<PackwizCache>& json_record(json::Tag<PackwizCache>);

// "{hash_format}:{digest}", an element of placed_digests.
std::string placed_digest(std::string_view hash_format, std::string_view digest);
// The format and the digest of an element of placed_digests (split at its last ":"); nothing without one.
std::optional<std::pair<std::string, std::string>> read_placed_digest(std::string_view text);

// game folder / ".packwiz" / "cache.json".
std::filesystem::path packwiz_cache_path(const std::filesystem::path& game_folder);

// Two-space indentation, one element of managed_files per line, no line break at the end.
std::string serialize_packwiz_cache(const PackwizCache& cache);

// The cache folder and the cache file are the launcher's own: they are reached through descriptors that never
// follow a link (files::Links::refuse), so a ".packwiz" or "cache.json" that is a link is never read through
// nor written through.

// The cache, or nothing (silently) when the file is absent, not a regular file (a link included), unreadable,
// or not exactly one valid record (every key present once, of its kind, nothing but white space after it).
std::optional<PackwizCache> load_packwiz_cache(const std::filesystem::path& game_folder);

// Whether something is at the cache file's name (its metadata can be read; its content is not looked at).
bool packwiz_cache_present(const std::filesystem::path& game_folder);

// files::kLinkInTheWayText + ".packwiz" when the cache folder is a link; nothing otherwise.
std::optional<std::string> cache_folder_link_failure(const std::filesystem::path& game_folder);

// The failures of a cache that load_packwiz_cache would not read back: larger than kMaxCacheBytes
// (followed by "{size} bytes, máximo {kMaxCacheBytes}"), or no valid record once written.
inline constexpr std::string_view kCacheTooLargeText =
    "la lista de archivos del modpack no cabe en .packwiz/cache.json: ";
inline constexpr std::string_view kCacheUnreadableText =
    "la lista de archivos del modpack no se puede guardar en .packwiz/cache.json";

// Replaces the cache with the pack's name, version and index digest, the managed list, the metafiles' files,
// the placed files' digests, the preserved files and the clock's time, through a temporary file (locked for its
// writer, flushed) renamed over it: a failed write leaves the previous cache whole. The cache folder is created
// when missing; leftover temporaries of an interrupted write are removed first. Only a text that
// load_packwiz_cache reads back is written. Nothing, kCacheTooLargeText with the sizes, kCacheUnreadableText,
// files::kLinkInTheWayText + ".packwiz" for a cache folder that is a link, or the system's text of what failed.
// The lists are taken (a run hands over its own) and let go once written out, before the text is read back.
std::optional<std::string> store_packwiz_cache(const std::filesystem::path& game_folder, const PackToml& pack,
                                               std::vector<std::string> managed_files, const Clock& clock,
                                               std::vector<ModFile> mod_files = {},
                                               std::vector<std::string> placed_digests = {},
                                               std::vector<std::string> preserved_files = {});

}  // namespace quillon::packwiz
