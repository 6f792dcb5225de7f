#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "instances/manifest.h"
#include "sync/outcome.h"

// Unpacking an external package's ZIP into its folder of the game folder.
//
// Nothing lands outside the game folder but where the player's own links lead: every target passes the
// manifest path check below it, its folders are entered from the game folder through descriptors (a folder
// the player linked is entered as the place the player chose; one that leads nowhere or to no folder fails
// with files::kLinkLeadsNowhereText and the linked folder, nothing created), a symbolic link entry is skipped
// (no link is ever created), each file is written to a temporary in its folder and renamed onto its name (a
// target that is itself a link is written through: the file it leads to gets the bytes, the link stays; one
// leading nowhere fails with files::kFileLinkLeadsNowhereText and the target), and an entry never writes more
// bytes than it declares. An archive of too many entries or too large
// a declared size is refused before anything is written. Entries that would land in the player's worlds or
// screenshots, or on what the launcher keeps for itself in the game folder (as written, or where a folder the
// player linked leads back into the game folder), are skipped with a WARN log line.
namespace quillon::sync {

inline constexpr std::string_view kDuplicateEntryText = "path duplicado dentro del ZIP externo: {}";
inline constexpr std::string_view kWriteEntryText = "no se pudo escribir archivo extraido {}: {}";
inline constexpr std::string_view kNoValidFilesText = "ZIP externo {} no contiene archivos validos";
inline constexpr std::string_view kArchiveTooLargeText = "ZIP externo {} demasiado grande";

// The bounds of one archive: more entries, or more declared uncompressed bytes in all, and it is refused.
struct ArchiveLimits {
  std::uint64_t max_entries = 100'000;
  std::uint64_t max_total_size = 16ULL << 30;  // 16 GiB
};

// Extracts the files of `zip_path` into the package's folder below `game_dir` and returns their target
// texts (paths relative to the game folder, "/"-separated, without "." or empty components), ascending by
// byte value. Directory entries, "__MACOSX/" content, ".DS_Store" files and symbolic links are skipped; an
// entry whose first component is the package folder (ignoring ASCII case) goes into the folder itself.
// Entries under "saves" or "screenshots" of the game folder, and entries naming what the launcher keeps there
// for itself (instances::is_launcher_own_path), are skipped (an archive holding nothing else extracts to an
// empty list). Files written before a failing entry stay where they are.
Outcome<std::vector<std::string>> extract_package_zip(const instances::ManifestPackage& package,
                                                      const std::filesystem::path& zip_path,
                                                      const std::filesystem::path& game_dir,
                                                      const ArchiveLimits& limits = {});

}  // namespace quillon::sync
