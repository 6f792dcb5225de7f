#pragma once

#include <filesystem>

namespace quillon::files {

// Makes a file (or folder) that its owner cannot write owner-writable again, so that a following
// overwrite, rename over it or deletion succeeds. Only touches a path whose owner-write bit is missing;
// never fails towards its caller (the following operation reports any problem). A symbolic link at the path
// is left alone, never followed: what it points to is not the launcher's to change. Folders on the way are
// followed, so a path from outside (below a game folder) goes through files/beneath.h and the descriptor
// form instead.
void clear_file_attributes(const std::filesystem::path& path);

// The same for a file or folder already open (any descriptor, O_PATH ones included).
void clear_file_attributes(int fd);

}  // namespace quillon::files
