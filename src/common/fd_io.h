#pragma once

#include <filesystem>
#include <string_view>

// Small helpers over file descriptors shared by the code that writes files itself.
namespace quillon {

// Writes all of `bytes` to `fd`, retrying after interruptions. False on any failure (errno tells which),
// including a write that accepts nothing.
bool write_all(int fd, std::string_view bytes);

// Flushes a folder's entries to disk, so that a rename inside it survives a crash. Best effort.
void sync_folder(const std::filesystem::path& folder);

}  // namespace quillon
