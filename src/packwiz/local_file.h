#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "packwiz/result.h"

namespace quillon::packwiz {

// The failure text of a local read that reached its limit.
inline constexpr std::string_view kFileTooLarge = "archivo demasiado grande";

// The whole content of a local file, at most `max_bytes` of it: the system's text of a failed open or read
// ("No such file or directory (os error 2)"), or kFileTooLarge when the file holds more.
PackResult<std::string> read_local_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace quillon::packwiz
