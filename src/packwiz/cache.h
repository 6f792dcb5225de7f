#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
// A cache is a short list of paths; anything larger is not one of ours.
inline constexpr std::size_t kMaxCacheBytes = 16u * 1024u * 1024u;
// How this launcher reads packs: raised whenever a newer reading would install a different set of files
// from an unchanged index (1: sides, optional files and preserved entries; 2: the launcher's stub options file
// counts as missing for a preserved entry, optional files an earlier run placed stay). A cache of an earlier reading
// (0: written before the key existed) is never up to date, so the next run goes through the whole index
// once and removes what the pack's files no longer include.
inline constexpr std::uint32_t kPackReading = 2;

// An optional file whose default is off that the game folder keeps as the player's choice: the metafile's
// index path and the file it placed. The next run finds the file by its metafile even when a new version of
// the pack gives it another name.
struct ChosenFile {
  std::string metafile;
  std::string file;
  bool operator==(const ChosenFile&) const = default;
};

struct PackwizCache {
  std::string pack_name;
  std::string version;
  std::string index_hash;
  std::vector<std::string> managed_files;  // relative to the game folder, "/" separators, index order
  std::string updated_at;                  // RFC 3339, "+00:00"
  std::uint32_t reading = 0;               // "reading": kPackReading when written; absent reads as 0
  std::vector<ChosenFile> chosen_files{};  // "chosen_files": absent reads as none
  bool operator==(const PackwizCache&) const = default;
};

const json::Record<ChosenFile>& json_record(json::Tag<ChosenFile>);
const json::Record<PackwizCache>& json_record(json::Tag<PackwizCache>);

// game folder / ".packwiz" / "cache.json".
std::filesystem::path packwiz_cache_path(const std::filesystem::path& game_folder);

// Two-space indentation, one element of managed_files per line, no line break at the end.
std::string serialize_packwiz_cache(const PackwizCache& cache);

// The cache, or nothing (silently) when the file is absent, not a regular file, unreadable, or not exactly
// one valid record (every key present once, of its kind, nothing but white space after it).
std::optional<PackwizCache> load_packwiz_cache(const std::filesystem::path& game_folder);

// Replaces the cache with the pack's name, version and index digest, the managed list, the chosen optional
// files and the clock's time, through a temporary file renamed over it: a failed write leaves the previous cache whole. Nothing,
// or the system's text of what failed.
std::optional<std::string> store_packwiz_cache(const std::filesystem::path& game_folder, const PackToml& pack,
                                               const std::vector<std::string>& managed_files, const Clock& clock,
                                               const std::vector<ChosenFile>& chosen_files = {});

}  // namespace quillon::packwiz
