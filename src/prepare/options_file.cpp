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
#include "common/unicode.h"
#include "files/beneath.h"
#include "files/regular_file.h"
#include "files/temporary_name.h"

namespace quillon::prepare {

namespace fs = std::filesystem;

namespace {

// The lines already written in the thread's OptionsFileWarnings scope; nothing outside one.
thread_local std::set<std::string>* logged_skips = nullptr;

void log_skipped(std::string_view relative, std::string_view reason) {
  const std::string message = "file=" + sanitize_log_text(relative) + " reason=" + std::string(reason);
  if (logged_skips != nullptr && !logged_skips->insert(message).second) return;
  (void)write_log_line(kLogWarn, kLogTargetInstaller, kOptionsFileSkippedEvent, message);
}

}  // namespace

OptionsFileWarnings::OptionsFileWarnings() {
  if (logged_skips != nullptr) return;
  logged_skips = &logged_;
  owner_ = true;
}

OptionsFileWarnings::~OptionsFileWarnings() {
  if (owner_) logged_skips = nullptr;
}

Outcome<OptionsFileRead> read_optional_bytes(const fs::path& game_folder, std::string_view relative) {
  files::BoundedRead read = files::read_regular_file(game_folder / relative, kOptionsFileReadLimit);
  OptionsFileRead file;
  switch (read.status) {
    case files::ReadStatus::read:
      file.bytes = std::move(read.bytes);
      return file;
    case files::ReadStatus::missing:
      return file;
    case files::ReadStatus::not_regular:
    case files::ReadStatus::too_large: {
      log_skipped(relative, read.status == files::ReadStatus::too_large ? "too_large" : "not_regular");
      file.skipped = true;
      return file;
    }
    case files::ReadStatus::failed:
      break;
  }
  return Failed{os_error_text(read.error)};
}

std::optional<std::string> replace_keeping_mode(const fs::path& path, std::string_view bytes) {
  FileReplaceOptions options;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) options.mode = info.st_mode & 07777;
  if (auto failure = replace_file(path, bytes, options)) {
    // The game folder itself may be the player's link: to a drive not plugged in, or one that is full or
    // read-only.
    if (auto linked = files::game_folder_link_failure(path.parent_path())) return linked;
    return files::linked_write_failure(path.parent_path(), path.filename().string(), failure->error.value())
        .value_or(os_error_text(failure->error));
  }
  return std::nullopt;
}

std::optional<std::string> replace_in_game_folder(const fs::path& game_folder, std::string_view relative,
                                                  std::string_view bytes, std::string_view mode_name) {
  // A launcher stopped between the temporary's creation and its rename left it behind, in a folder the player
  // linked too (never one a writer still holds).
  const std::size_t slash = relative.find_last_of("/\\");
  const std::string_view folder_relative = slash == std::string_view::npos ? "" : relative.substr(0, slash);
  const std::string_view own_name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  // Its temporaries are "." + name + "." + a UUID + ".quillon-tmp" (files::kPlacementForm).
  files::sweep_beneath(
      game_folder, folder_relative,
      [own_name](std::string_view candidate) { return files::is_temporary_of(own_name, candidate, files::kPlacementForm); },
      files::Links::follow);

  // Following the player's links: `entry` is the real file's folder and name.
  auto entry = files::open_entry_beneath(game_folder, relative, true, files::Links::follow);
  if (!entry) return entry.error();
  const int folder = entry->folder.get();
  const std::string name = entry->name;
  unsigned mode = 0600;
  const std::string mode_source = mode_name.empty() ? name : std::string(mode_name);
  struct stat source {};
  if (::fstatat(folder, mode_source.c_str(), &source, 0) == 0 && S_ISREG(source.st_mode)) mode = source.st_mode & 07777;

  const std::string temporary = files::temporary_name_in(folder, name, files::kPlacementForm);
  auto staged = files::StagedFile::create(std::move(entry).value(), temporary, 0600);
  if (!staged) return staged.error();
  // The creation's mode passes through the umask; the file gets exactly the one it keeps.
  if (::fchmod(staged->fd(), static_cast<mode_t>(mode)) != 0) return os_error_text(errno);
  // A full or read-only drive behind a player's link is named by its link.
  if (!write_all(staged->fd(), bytes)) {
    const int error = errno;
    return staged->linked_failure(error).value_or(os_error_text(error));
  }
  if (const int error = staged->commit(true); error != 0) {
    return staged->linked_failure(error).value_or(os_error_text(error));
  }
  ::fsync(staged->folder());
  return std::nullopt;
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
  const UniqueFd folder(::open(game_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return false;
  // Not following a link at the name: what a player's link leads to is theirs, never the launcher's stub.
  const files::BoundedRead read =
      files::read_regular_file_at(folder.get(), std::string(kOptionsFileName), kStubOptionsReadLimit, false);
  return read.status == files::ReadStatus::read && is_stub_options(read.bytes);
}

}  // namespace quillon::prepare
