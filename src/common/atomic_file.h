#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Whole-file replacement that never leaves a missing or partly written file behind.
namespace quillon {

// The temporary name used beside `target`: its extension replaced by "tmp-" and a random UUID
// ("local_backend.json" -> "local_backend.tmp-<uuid>"); a name without extension, or one whose only "." is
// its first character, gets ".tmp-<uuid>" appended.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Why a replacement failed: the step, the temporary file (for the last two steps) and the system's error.
struct FileReplaceFailure {
  enum class Step { create_folder, write_temporary, rename };
  Step step = Step::write_temporary;
  std::filesystem::path temporary;
  std::error_code error;
};

struct FileReplaceOptions {
  unsigned mode = 0600;        // permissions of the new file
  bool create_folder = true;   // create missing parent folders first
  // Flush the file and the folder. Without it the rename is still atomic for every reader, but the new
  // content (or the rename itself) may be lost if the machine stops soon after: only for records that the
  // next write replaces anyway, such as progress.
  bool durable = true;
};

// The replacement itself: a temporary file beside `target` (created exclusively, never through a symbolic
// link), written and flushed, renamed over the target, then the folder flushed (both flushes only when
// `options.durable`). The target is never deleted
// first; on failure the temporary file is removed and the target keeps its old content.
std::optional<FileReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                               FileReplaceOptions options = {});

// How many replacements this process has flushed to disk (durable ones that succeeded); for tests and
// benchmarks that check which writes are made durable.
std::uint64_t durable_replacements();

// Replaces the content of `target` with `bytes` through replace_file, with the failure in Spanish:
//   1. creates the parent folder with its missing ancestors
//      ("no se pudo crear carpeta para {target}: {error}");
//   2. writes a new temporary file beside the target (created exclusively, mode 0600, never following a
//      symbolic link), flushes it to disk ("no se pudo escribir archivo temporal {temp}: {error}");
//   3. renames it over the target ("no se pudo mover archivo temporal {temp} a {target}: {error}");
//   4. flushes the folder so that the rename itself is on disk.
// The target is never deleted first: whatever happens, a reader sees either the old or the new complete
// content. On failure the temporary file is removed and the target keeps its old content.
// Holds no lock; callers that share a file with others serialise their writes themselves. With `durable`
// false neither flush is made (FileReplaceOptions::durable).
std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                 bool durable = true);

}  // namespace quillon
