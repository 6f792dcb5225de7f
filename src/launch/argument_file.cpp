/*
 * Writes launch arguments into a file inside a fresh launch folder under sessions, removes that
 * file and folder again, sweeps leftover folders and builds log-safe copies of the arguments. A
 * process-wide set guarded by a mutex holds the folders this process created and has not removed.
 * Writing marks a folder before creating it, removal unmarks it only after deleting it, and the
 * sweep skips every marked folder. ArgumentFileGuard ties the removal to a scope.
 */
#include "launch/argument_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "common/client_home.h"
#include "common/encoding.h"
#include "common/fd_io.h"
#include "common/os_error.h"
#include "common/random.h"
#include "common/unicode.h"
#include "files/attributes.h"

namespace quillon::launch {

namespace fs = std::filesystem;

namespace {

// The launch folders this process wrote and has not removed yet: a sweep at the start of another launch
// must not take the file of a game that is still starting.
struct LiveFolders {
  std::mutex mutex;
  std::set<fs::path> folders;
};

LiveFolders& live_folders() {
  // A function-local static is initialized on first use, and that initialization is thread-safe.
  static LiveFolders live;
  return live;
}

bool is_live(const fs::path& folder) {
  std::lock_guard lock(live_folders().mutex);
  return live_folders().folders.contains(folder);
}

void set_live(const fs::path& folder, bool live) {
  std::lock_guard lock(live_folders().mutex);
  if (live) {
    live_folders().folders.insert(folder);
  } else {
    live_folders().folders.erase(folder);
  }
}

// 32 lower-case hexadecimal digits from 16 fresh random bytes.
std::string random_name() {
  std::array<unsigned char, 16> bytes{};
  random_bytes(bytes);
  return to_lower_hex(bytes);
}

bool is_launch_folder_name(std::string_view name) {
  // Only names of the form random_name produces match, so upper-case or other names are never
  // swept.
  return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes a folder with everything in it; links inside are removed as links, never followed.
void remove_folder(const fs::path& folder) {
  std::error_code ignored;
  // The error_code overload reports failures instead of throwing, and they are dropped here.
  fs::remove_all(folder, ignored);
}

}  // namespace

Outcome<fs::path> sessions_dir() {
  DirResult state = client_state_dir();
  if (!state.ok()) return Failed{std::move(state.error)};
  fs::path sessions = *state.path / kSessionsFolderName;
  if (auto error = ensure_private_dir(sessions)) return Failed{std::move(*error)};
  return sessions;
}

std::string quote_argument(std::string_view argument) {
  std::string line;
  line.reserve(argument.size() + 2);
  line += '"';
  for (const char c : argument) {
    switch (c) {
      case '"':
        line += "\\\"";
        break;
      case '\\':
        line += "\\\\";
        break;
      case '\n':
      case '\r':
        // A raw line break would split the argument across lines, so "a\nb" is written as "a b".
        line += ' ';
        break;
      default:
        line += c;
    }
  }
  line += '"';
  return line;
}

std::string argument_file_content(const std::vector<std::string>& arguments) {
  std::string content;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Separators go only between arguments, so an empty list gives empty content.
    if (i > 0) content += '\n';
    content += quote_argument(arguments[i]);
  }
  return content;
}

Outcome<ArgumentFile> write_launch_arguments_file(const std::vector<std::string>& arguments) {
  Outcome<fs::path> sessions = sessions_dir();
  if (!sessions) return std::move(sessions).take_failure();

  // Marked live before it exists, so that a sweep running beside this launch never sees it unmarked.
  const fs::path folder = *sessions / random_name();
  set_live(folder, true);
  // mkdir fails when the name already exists, so a folder is never reused; errno is saved before
  // set_live can change it.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int error_number = errno;
    set_live(folder, false);
    return Failed{os_error_text(error_number)};
  }
  ArgumentFile file{folder / random_name(), folder};

  // errno is read at the call site and passed by value, so the removal inside cannot alter the
  // reported error.
  auto failed = [&](int error_number) -> Outcome<ArgumentFile> {
    const std::string text =
        fmt::format(fmt::runtime(kArgumentFileWriteText), lossy_utf8(file.path.native()), os_error_text(error_number));
    remove_launch_arguments_file(file);
    return Failed{text};
  };
  // O_EXCL with O_NOFOLLOW fails when anything, a link included, already exists at the path.
  UniqueFd fd(::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return failed(errno);
  if (!write_all(fd.get(), argument_file_content(arguments))) return failed(errno);
  // The close result is checked because some write errors are only reported at close.
  if (!fd.close()) return failed(errno);
  return file;
}

void remove_launch_arguments_file(const ArgumentFile& file) {
  files::clear_file_attributes(file.path);
  ::unlink(file.path.c_str());  // a failure is left to the folder's removal
  files::clear_file_attributes(file.folder);
  remove_folder(file.folder);
  // Unmarked last, so a concurrent sweep never finds this folder existing while unmarked.
  set_live(file.folder, false);
}

ArgumentFileGuard& ArgumentFileGuard::operator=(ArgumentFileGuard&& other) noexcept {
  if (this != &other) {
    remove();
    // other is left empty, so its destructor removes nothing.
    file_ = std::exchange(other.file_, std::nullopt);
  }
  return *this;
}

void ArgumentFileGuard::remove() {
  // file_ is emptied before removal, so a second call or the destructor does nothing.
  if (file_) remove_launch_arguments_file(*std::exchange(file_, std::nullopt));
}

void sweep_stale_sessions() {
  Outcome<fs::path> sessions = sessions_dir();
  if (sessions) sweep_stale_sessions(*sessions);
}

void sweep_stale_sessions(const fs::path& sessions) {
  std::error_code error;
  fs::directory_iterator entries(sessions, error);
  if (error) return;
  // Folders are collected first and deleted after the loop, so deleting never disturbs the
  // directory iteration.
  std::vector<fs::path> stale;
  for (const fs::directory_entry& entry : entries) {
    if (!is_launch_folder_name(entry.path().filename().native())) continue;
    struct stat info {};
    // lstat does not follow links, so a link named like a launch folder fails S_ISDIR and is kept.
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (!is_live(entry.path())) stale.push_back(entry.path());
  }
  for (const fs::path& folder : stale) remove_folder(folder);
}

std::vector<std::string> redact_launch_args(const std::vector<std::string>& arguments, std::string_view access_token) {
  std::vector<std::string> shown = arguments;
  // i + 1 < size leaves a trailing "--accessToken" that has no value untouched; ++i skips the
  // redacted element so it is not tested as a flag.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--accessToken") shown[++i] = kRedacted;  // the hidden element hides nothing itself
  }
  if (access_token.size() < kMinRedactedTokenLength) return shown;
  for (std::string& element : shown) {
    for (std::size_t at = element.find(access_token); at != std::string::npos;
         at = element.find(access_token, at + kRedacted.size())) {
      element.replace(at, access_token.size(), kRedacted);
    }
  }
  return shown;
}

}  // namespace quillon::launch
