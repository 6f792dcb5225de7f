#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
  // Also flush the folder after the rename. The temporary is flushed before the rename in every case, so a
  // reader after a crash finds the old or the new complete content; without the folder flush the rename
  // itself may be lost if the machine stops soon after: only for records that the next write replaces
  // anyway, such as progress.
  bool durable = true;
};

// The replacement itself:
//   1. removes the target's own leftover temporaries that no running write holds
//      (remove_leftover_temporaries);
//   2. creates a temporary file beside `target` (exclusively, never through a symbolic link) and holds a
//      lock on it until the end, so that no other writer's sweep removes it;
//   3. writes and flushes it;
//   4. renames it over the target, then flushes the folder (only when `options.durable`).
// The target is never deleted first; on failure the temporary file is removed and the target keeps its old
// content.
std::optional<FileReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                               FileReplaceOptions options = {});

// Removes the temporaries that replacements of `target` left beside it (a process stopped between creating
// one and renaming it) and that no running replacement, in this process or another, still holds. Only
// regular files named exactly as atomic_temp_path names them are looked at. Returns how many were removed;
// a folder that cannot be read removes nothing.
std::size_t remove_leftover_temporaries(const std::filesystem::path& target);

// How many replacements this process has made durable (the folder flushed too) and how many temporaries it
// has flushed before their rename; for tests and benchmarks that check which writes reach the disk.
std::uint64_t durable_replacements();
std::uint64_t flushed_temporaries();

namespace detail {
// The steps of replace_file in the order it takes them, for tests that check the order or stop a write
// midway. Called on the writing thread; the temporary's path is given with each step.
enum class ReplaceStep { created, flushed, renamed, folder_flushed };
using ReplaceObserver = std::function<void(ReplaceStep, const std::filesystem::path& temporary)>;
// Installs (or, with an empty function, removes) the observer. Set it while no replacement runs.
void set_replace_observer_for_test(ReplaceObserver observer);
}  // namespace detail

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
// false the folder is not flushed (FileReplaceOptions::durable).
std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                 bool durable = true);

}  // namespace quillon
