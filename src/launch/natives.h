#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"
#include "prepare/version_document.h"

// The native libraries of a launch: which installed libraries are the Linux x86-64 native archives, their
// unpacking into the instance's flat "natives" folder at every launch, the check that LWJGL's own library
// landed there, and the Java properties that point the game at the folder.
//
// Unpacking never writes outside the natives folder: entries with unsafe names, symbolic-link entries and
// folders are skipped, every file lands under the last component of its name only, a link already at a
// target is removed rather than followed, and an entry never writes more bytes than it declares. Archives
// with too many entries or too large a declared size are refused before anything of them is written.
namespace quillon::launch {

inline constexpr std::string_view kNothingExtractedText =
    "no se extrajeron librerias nativas; prepara la instancia otra vez";
inline constexpr std::string_view kLwjglMissingText = "liblwjgl.so no fue extraido en {}; prepara la instancia otra vez";
inline constexpr std::string_view kNativeArchiveTooLargeText =
    "libreria nativa demasiado grande: {}; prepara la instancia otra vez";

// The file whose presence shows that the natives can run.
inline constexpr std::string_view kLwjglLibraryName = "liblwjgl.so";

// The bounds of one native archive: more entries, or more declared uncompressed bytes in all, and it is
// refused.
struct NativeArchiveLimits {
  std::uint64_t max_entries = 10'000;
  std::uint64_t max_total_size = 1ULL << 30;  // 1 GiB
};

// The paths of the libraries whose id contains ":natives-linux" but neither ":natives-linux-arm64" nor
// ":natives-linux-arm32", in list order (duplicates stay).
std::vector<std::filesystem::path> select_native_jars(const std::vector<prepare::InstalledLibrary>& libraries);

// Appends the five properties that name the natives folder N: java.library.path, org.lwjgl.librarypath,
// org.lwjgl.system.SharedLibraryExtractPath, io.netty.native.workdir, and finally "-Djna.tmpdir={N}/jna".
// N is the folder as UTF-8, ill-formed bytes replaced by U+FFFD.
void native_library_properties(std::vector<std::string>& arguments, const std::filesystem::path& natives_dir);

// Unpacks the files of every archive, in order, into `natives_dir` (which must exist) and returns how many
// files were written; a later file of the same name overwrites an earlier one and counts again. Entries
// below "META-INF" are skipped too. The first failure ends the unpacking with its text (the system's, or
// the archive reader's); files written before it stay.
Outcome<std::uint64_t> extract_natives(const std::vector<std::filesystem::path>& archives,
                                       const std::filesystem::path& natives_dir,
                                       const NativeArchiveLimits& limits = {});

// After extract_natives: fails with "no se extrajeron librerias nativas; prepara la instancia otra vez"
// for a count of 0 and "liblwjgl.so no fue extraido en {N}; prepara la instancia otra vez" when the folder
// holds no regular file "liblwjgl.so"; then creates the folder "jna" in it (the system's text on failure).
std::optional<std::string> check_lwjgl_extracted(const std::filesystem::path& natives_dir, std::uint64_t count);

}  // namespace quillon::launch
