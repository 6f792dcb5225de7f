/*
 * Replaces the running launcher executable with a downloaded build and then restarts it.
 * ExecutableInstaller::install finds the target: either the path it was given, or the path read
 * from /proc/self/exe through running_executable. It then calls replace_executable, which writes
 * the bytes into a new private folder beside the target and renames the file over it. Last it
 * calls the restarter, by default exec_restart, which runs the new file with execv and the
 * arguments read from /proc/self/cmdline. PrivateFolder's destructor cleans up on every return
 * path; once the rename has succeeded, only the emptied folder is left to remove.
 */
#include "updater/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "common/fd_io.h"
#include "common/os_error.h"

namespace quillon::updater {

namespace {

// Builds an io-kind error from a context phrase and the text of an errno value, e.g. "could not
// create X: <os text>".
UpdaterError io_error(std::string what, int error_number) {
  return {UpdaterErrorKind::io, fmt::format("{}: {}", what, os_error_text(error_number))};
}

// The private folder and the file in it go away however the installation ends.
struct PrivateFolder {
  std::filesystem::path path;
  std::filesystem::path file;
  // The file goes first because rmdir removes only an empty folder; an empty member means that
  // step was never reached.
  ~PrivateFolder() {
    if (!file.empty()) ::unlink(file.c_str());
    if (!path.empty()) ::rmdir(path.c_str());
  }
};

}  // namespace

std::optional<std::filesystem::path> running_executable(std::string* why) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    if (why) *why = os_error_text(ec);
    return std::nullopt;
  }
  // The kernel names a file that is no longer in its folder "<path> (deleted)"; writing to that name would
  // create a new file beside the real launcher.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string text = path.string();
  // A suffix test on the whole path text, e.g. "/opt/q/launcher (deleted)" is refused, while a
  // path shorter than the suffix is never matched.
  if (text.size() >= kDeleted.size() && text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    if (why) *why = "the running executable was removed or replaced since it started; start the launcher again";
    return std::nullopt;
  }
  return path;
}

// The arguments are NUL-separated, and a final NUL ends the loop without adding an empty argument.
// Example: "a\0-x\0" gives {"a","-x"}, while "a\0\0b\0" keeps the empty middle argument. An
// unreadable file reads as empty and gives no arguments.
std::vector<std::string> running_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<UpdaterError> exec_restart(const std::filesystem::path& executable) {
  std::vector<std::string> args = running_arguments();
  // With no arguments to reuse, argv[0] is the executable's own path, so execv still gets a valid
  // non-empty argv.
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  // The char pointers point into `args`, which stays alive until execv has either replaced the
  // process or failed.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  // Reached only when execv has failed, so errno still holds its reason.
  return io_error(fmt::format("could not start {}", executable.string()), errno);
}

std::optional<UpdaterError> replace_executable(const std::filesystem::path& target, std::string_view artefact) {
  struct stat existing {};
  mode_t mode = 0755;
  // Keeps the old permission bits and adds u+r and u+x, e.g. 0640 becomes 0740; if the target
  // cannot be stat'ed the mode is 0755.
  if (::stat(target.c_str(), &existing) == 0) mode = (existing.st_mode & 0777) | S_IRUSR | S_IXUSR;

  PrivateFolder folder;
  // The folder sits in the target's own folder, so the final rename stays within one filesystem,
  // as rename requires.
  std::string pattern = (target.parent_path() / ".quillon-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return io_error(fmt::format("could not create a private folder in {}", target.parent_path().string()), errno);
  }
  // The folder's path is recorded only once mkdtemp has created it, so the destructor never
  // removes a folder this call did not make.
  folder.path = pattern;
  std::filesystem::path file = folder.path / target.filename();
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return io_error(fmt::format("could not create {}", file.string()), errno);
  folder.file = file;
  // The steps short-circuit, and errno is saved right away so that close cannot overwrite the
  // reason the first failing step gave.
  bool written = write_all(fd, artefact) && ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
  int write_errno = errno;
  // A failing close counts only when everything before it succeeded, so the reported errno is
  // always the first failure's.
  if (::close(fd) != 0 && written) {
    written = false;
    write_errno = errno;
  }
  if (!written) return io_error(fmt::format("could not write {}", file.string()), write_errno);
  if (::rename(file.c_str(), target.c_str()) != 0) {
    return io_error(fmt::format("could not replace {}", target.string()), errno);
  }
  // After the rename the temporary name no longer exists; clearing it leaves the destructor only
  // the now-empty folder to remove.
  folder.file.clear();
  sync_folder(target.parent_path());
  return std::nullopt;
}

ExecutableInstaller::ExecutableInstaller(std::filesystem::path target, Restarter restarter)
    : target_(std::move(target)), restarter_(std::move(restarter)) {
  // An empty std::function falls back to the real execv restart.
  if (!restarter_) restarter_ = exec_restart;
}

std::optional<UpdaterError> ExecutableInstaller::install(std::string_view artefact) {
  // A local copy is used so that target_ stays empty, and every call resolves the running
  // executable afresh.
  std::filesystem::path target = target_;
  if (target.empty()) {
    std::string why;
    auto running = running_executable(&why);
    if (!running) return UpdaterError{UpdaterErrorKind::io, "the running executable is unknown: " + why};
    target = *running;
  }
  if (auto failure = replace_executable(target, artefact)) return failure;
  // The restart comes only after a successful replacement; exec_restart returns only if execv
  // failed.
  return restarter_(target);
}

}  // namespace quillon::updater
