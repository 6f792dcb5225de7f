/*
 * Finds the newest matching log and reads a bounded, redacted tail of it. newest_file_with_prefix
 * scans the folder once and keeps the best candidate. read_report_log_tail reads the last window
 * through read_window, drops a partial first line, redacts the text and keeps its end.
 */
#include "reports/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/fd_io.h"
#include "common/unicode.h"
#include "reports/payload.h"
#include "reports/redaction.h"

namespace quillon::reports {

namespace fs = std::filesystem;

std::optional<fs::path> newest_file_with_prefix(const fs::path& folder, std::string_view prefix,
                                                std::optional<std::chrono::seconds> max_age,
                                                fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be listed gives nothing.
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  std::string best_name;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error partway through the listing returns the best file found so far.
    if (ec) return best;
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    // symlink_status reports a link as a link, so links are never taken. Entries whose status or
    // write time fails are skipped.
    fs::file_status status = entry.symlink_status(entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    // The name is decoded lossily, so prefix and tie comparisons use the replaced form of a
    // non-UTF-8 name.
    std::string name = lossy_utf8(entry.path().filename().native());
    if (!std::string_view(name).starts_with(prefix)) continue;
    fs::file_time_type written = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    if (max_age) {
      if (written > now) continue;
      // The age must be strictly below max_age: with 3600 seconds, a file exactly an hour old is
      // left out.
      if (!(now - written < *max_age)) continue;
    }
    // On equal write times the name that sorts later byte-wise wins.
    if (!best || written > best_time || (written == best_time && name > best_name)) {
      best = entry.path();
      best_time = written;
      best_name = std::move(name);
    }
  }
  return best;
}

namespace {

// The last window of the file's bytes as they stand when it is opened, and its size then.
struct Window {
  std::string bytes;
  std::uint64_t file_size = 0;
};

std::optional<Window> read_window(const fs::path& path) {
  // O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from blocking the open; fstat then
  // rejects anything that is not a regular file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Window window;
  window.file_size = static_cast<std::uint64_t>(st.st_size);
  // For a 5 MiB file the read starts at 3 MiB and wants 2 MiB; smaller files are read whole.
  std::uint64_t start = window.file_size > kLogWindowBytes ? window.file_size - kLogWindowBytes : 0;
  std::size_t wanted = static_cast<std::size_t>(window.file_size - start);
  window.bytes.resize(wanted);
  std::size_t got = 0;
  while (got < wanted) {
    // Reads at absolute offsets and retries a read interrupted by a signal.
    ssize_t n = ::pread(fd.get(), window.bytes.data() + got, wanted - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // the file shrank since it was measured
    got += static_cast<std::size_t>(n);
  }
  window.bytes.resize(got);
  return window;
}

}  // namespace

std::optional<std::string> read_report_log_tail(const fs::path& path) {
  std::optional<Window> window = read_window(path);
  if (!window) return std::nullopt;
  std::string_view bytes = window->bytes;
  // Decided on the size measured at open, not on how many bytes were read.
  if (window->file_size > kLogWindowBytes) {
    std::size_t line_feed = bytes.find('\n');
    if (line_feed == std::string_view::npos) return std::nullopt;
    bytes.remove_prefix(line_feed + 1);
  }
  std::optional<std::string> redacted = try_redact_report_text(lossy_utf8(bytes));
  if (!redacted) return std::nullopt;
  // The 2 MiB window is shortened to the last 160 KiB only after redaction.
  return keep_text_tail(*redacted, kLogTailBytes);
}

}  // namespace quillon::reports
