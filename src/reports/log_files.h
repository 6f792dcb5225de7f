#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Finding and reading the logs that a problem report may carry. Files are only read: a log is opened
// without following links and read only when it is a regular file, at most 2 MiB from its end, so a FIFO,
// a folder or a name swapped for a link between listing and reading is simply left out.
namespace quillon::reports {

inline constexpr std::size_t kLogWindowBytes = 2'097'152;
inline constexpr std::size_t kLogTailBytes = 163'840;

// The newest regular file (links are not followed) in `folder` whose name begins with the byte prefix.
// With `max_age`, only files whose last write lies in the past and strictly less than `max_age` before
// `now`. Equal write times go to the later name. Nothing when the folder cannot be listed or nothing fits.
std::optional<std::filesystem::path> newest_file_with_prefix(
    const std::filesystem::path& folder, std::string_view prefix,
    std::optional<std::chrono::seconds> max_age = std::nullopt,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// The redacted tail of a log: the last 2 MiB window (its partial first line dropped when the file is larger
// than the window; no line feed in such a window gives nothing), decoded as UTF-8 with invalid sequences
// replaced, redacted, and cut to its last 160 KiB on a character boundary. Nothing when the path is not a
// regular file, cannot be read, or its redaction failed.
std::optional<std::string> read_report_log_tail(const std::filesystem::path& path);

}  // namespace quillon::reports
