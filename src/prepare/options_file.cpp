#include "prepare/options_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/atomic_file.h"
#include "common/fd_io.h"
#include "common/launcher_log.h"
#include "common/log_text.h"
#include "common/os_error.h"
#include "common/random.h"
#include "common/unicode.h"
#include "files/beneath.h"

namespace quillon::prepare {

namespace fs = std::filesystem;

Outcome<std::optional<std::string>> read_optional_bytes(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Failed{os_error_text(errno)};
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed{os_error_text(errno)};
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(bytes));
}

std::optional<std::string> replace_keeping_mode(const fs::path& path, std::string_view bytes) {
  FileReplaceOptions options;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) options.mode = info.st_mode & 07777;
  if (auto failure = replace_file(path, bytes, options)) return os_error_text(failure->error);
  return std::nullopt;
}

namespace {

constexpr std::string_view kTemporarySuffix = ".quillon-tmp";

// "." + name + "." + a UUID + kTemporarySuffix: the temporaries replace_in_game_folder stages for `name`.
bool is_temporary_of(std::string_view name, std::string_view candidate) {
  const std::size_t head = name.size() + 2;  // the dots before and after the name
  if (candidate.size() <= head + kTemporarySuffix.size() || candidate[0] != '.') return false;
  if (candidate.substr(1, name.size()) != name || candidate[head - 1] != '.') return false;
  if (!candidate.ends_with(kTemporarySuffix)) return false;
  return is_uuid_text(candidate.substr(head, candidate.size() - head - kTemporarySuffix.size()));
}

Outcome<GameFileWrite> kept_behind_link(std::string_view relative) {
  const std::string text = std::string(files::kLinkInTheWayText) + std::string(relative);
  (void)write_log_line(kLogWarn, kLogTargetInstaller, kLinkedFileKeptEvent, sanitize_log_text(text));
  return GameFileWrite::kept_behind_link;
}

}  // namespace

Outcome<GameFileWrite> replace_in_game_folder(const fs::path& game_folder, std::string_view relative,
                                              std::string_view bytes, std::string_view mode_name) {
  auto entry = files::open_entry_beneath(game_folder, relative, true, files::Links::follow);
  if (!entry) {
    if (entry.error().starts_with(files::kLinkInTheWayText)) return kept_behind_link(relative);
    return std::move(entry).take_failure();
  }
  const int folder = entry->folder.get();
  const std::string name = entry->name;
  struct stat at_name {};
  if (::fstatat(folder, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(at_name.st_mode)) {
    return kept_behind_link(relative);
  }
  unsigned mode = 0600;
  const std::string mode_source = mode_name.empty() ? name : std::string(mode_name);
  struct stat source {};
  if (::fstatat(folder, mode_source.c_str(), &source, 0) == 0 && S_ISREG(source.st_mode)) mode = source.st_mode & 07777;

  // A launcher stopped between the temporary's creation and its rename left it behind.
  const std::size_t slash = relative.find_last_of("/\\");
  const std::string_view folder_relative = slash == std::string_view::npos ? "" : relative.substr(0, slash);
  files::sweep_beneath(game_folder, folder_relative,
                       [&name](std::string_view candidate) { return is_temporary_of(name, candidate); });

  const std::string temporary = "." + name + "." + uuid_v4() + std::string(kTemporarySuffix);
  auto staged = files::StagedFile::create(std::move(entry).value(), temporary, 0600);
  if (!staged) return std::move(staged).take_failure();
  // The creation's mode passes through the umask; the file gets exactly the one it keeps.
  if (::fchmod(staged->fd(), static_cast<mode_t>(mode)) != 0) return Failed{os_error_text(errno)};
  if (!write_all(staged->fd(), bytes)) return Failed{os_error_text(errno)};
  if (const int error = staged->commit(true); error != 0) return Failed{os_error_text(error)};
  ::fsync(staged->folder());
  return GameFileWrite::replaced;
}

std::vector<std::string_view> option_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string_view> line_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    pieces.push_back(text.substr(start, stop - start));
    start = stop;
  }
  return pieces;
}

bool is_stub_options(std::string_view text) {
  int language_lines = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        trim_white_space(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty()) {
      if (line != kLanguageLine) return false;
      ++language_lines;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return language_lines == 1;
}

bool holds_stub_options(const fs::path& game_folder) {
  auto entry = files::open_entry_beneath(game_folder, kOptionsFileName, false, files::Links::follow);
  if (!entry) return false;
  const UniqueFd fd(::openat(entry->folder.get(), entry->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uint64_t>(info.st_size) > kStubOptionsReadLimit) return false;
  // One byte past the limit tells a file that grew since fstat from one that is whole.
  char buffer[kStubOptionsReadLimit + 1];
  std::size_t filled = 0;
  while (filled < sizeof buffer) {
    const ssize_t n = ::read(fd.get(), buffer + filled, sizeof buffer - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return filled <= kStubOptionsReadLimit && is_stub_options(std::string_view(buffer, filled));
}

}  // namespace quillon::prepare
