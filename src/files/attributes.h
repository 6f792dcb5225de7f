#pragma once

#include <filesystem>

namespace quillon::files {

// Makes a file (or folder) that its owner cannot write owner-writable again, so that a following
// overwrite, rename over it or deletion succeeds. Only touches a path whose owner-write bit is missing;
// never fails towards its caller (the following operation reports any problem).
void clear_file_attributes(const std::filesystem::path& path);

}  // namespace quillon::files
