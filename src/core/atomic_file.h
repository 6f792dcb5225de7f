#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::core {

// Replaces the file at `target` with `content` as a whole: writes a temporary file with a unique name beside
// it, flushes it to disk and renames it over the target. The target is never deleted first; on any failure
// it keeps its previous content and the temporary file is removed. Returns the system's failure text as it
// stands ("Is a directory (os error 21)"): the settings command reports it without a prefix, unlike the
// database's replacement in common/atomic_file.h, whose texts name the step in Spanish.
std::optional<std::string> replace_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace quillon::core
