#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "instances/linked_places.h"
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
// bytes than it declares; the SHA-256 of what was written at each target is kept, so that the launcher can later
// tell its own file from another at that name. An archive of too many entries or too large
// a declared size is refused before anything is written. Entries that the run's instances::PlaceRule leaves
// alone (the player's worlds or screenshots, what the launcher keeps for itself in the game folder, as written
// or where the player's links lead them inside the game folder) are skipped with its WARN line. A full or
// read-only drive behind a player's link fails with files::kLinkedDiskFullText or files::kLinkedReadOnlyText
// and the link.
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

// The target text of each file written (see extract_package_zip) to the checksum spec ("sha256:" and 64
// lower-case hex digits) of the bytes written there.
using WrittenChecksums = std::unordered_map<std::string, std::string>;

struct ExtractedFiles {
  std::vector<std::string> files;  // ascending by byte value
  WrittenChecksums checksums;      // one for each of `files`
};

// Extracts the files of `zip_path` into the package's folder below `game_dir` and returns their target
// texts (paths relative to the game folder, "/"-separated, without "." or empty components), ascending by
// byte value, with the checksum of the bytes written at each. Directory entries, "__MACOSX/" content,
// ".DS_Store" files and symbolic links are skipped; an
// entry whose first component is the package folder (ignoring ASCII case) goes into the folder itself.
// Entries that `rule` leaves alone are skipped (an archive holding nothing else extracts to an empty list).
// Files written before a failing entry stay where they are.
Outcome<ExtractedFiles> extract_package_zip(const instances::ManifestPackage& package,
                                            const std::filesystem::path& zip_path,
                                            const std::filesystem::path& game_dir, instances::PlaceRule& rule,
                                            const ArchiveLimits& limits = {});

// The checksums extract_package_zip gives the files of `zip_path` named by `targets`, read from the archive
// under the same limits and naming rules without writing anything (for files extracted earlier from this
// very archive). A target no entry of the archive gives is left out. Fails as the extraction does on an
// archive it cannot read or that breaks its limits or rules.
Outcome<WrittenChecksums> package_zip_checksums(const instances::ManifestPackage& package,
                                                const std::filesystem::path& zip_path,
                                                const std::set<std::string>& targets,
                                                const ArchiveLimits& limits = {});

}  // namespace quillon::sync
