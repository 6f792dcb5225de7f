#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"

namespace quillon::packwiz {

// The failure text of a local read that reached its limit.
inline constexpr std::string_view kFileTooLarge = "archivo demasiado grande";

struct ReadFailure {
  bool at_open = false;  // the file could not be opened; otherwise a read failed
  std::string text;      // the system's text: "No such file or directory (os error 2)"
};

// Reads the file to its end in pieces of at most `piece_size` bytes, each handed to `consume`, which may
// stop the reading early by answering false. The file is closed in every case.
std::optional<ReadFailure> read_file_pieces(const std::filesystem::path& path, std::size_t piece_size,
                                            const std::function<bool(std::string_view piece)>& consume);

// The whole content of a local file, at most `max_bytes` of it: the system's text of a failed open or read,
// or kFileTooLarge when the file holds more.
Outcome<std::string> read_local_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace quillon::packwiz
