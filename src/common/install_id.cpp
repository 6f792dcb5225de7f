/*
 * Derives the device id from a per-installation random UUID kept on disk. compute_device_id picks
 * a folder: the state folder, or a private fallback under the temporary folder. It reads the
 * stored id there, or creates and stores a new one, and returns the SHA-256 hex of that id so the
 * raw id never leaves. device_id runs this once per process and keeps the result.
 */
#include "common/install_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/digest.h"
#include "common/fd_io.h"
#include "common/random.h"
#include "common/unicode.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallIdFile = "install-id";

// Stores the install id; failures are ignored (the id then lasts for this run only).
void store_install_id(const fs::path& file, const std::string& install_id) {
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  // O_NOFOLLOW makes the open fail when a symbolic link sits at the file's name, and mode 0600
  // limits the new file to this user; a failed open or write just leaves the id unstored.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, install_id);
  ::close(fd);
}

// The folder of the install id file, or nothing when there is no safe one.
std::optional<fs::path> install_id_folder(const DirResult& state_dir, const EnvLookup& env) {
  if (state_dir.ok()) return *state_dir.path;
  const fs::path shared = system_temp_dir(env) / "QuillonLauncher";
  // The parent is checked before the state folder inside it. A true answer from either check means
  // no usable folder, and the caller uses an id for this run only.
  if (ensure_private_dir(shared) || ensure_private_dir(shared / "state")) return std::nullopt;
  return shared / "state";
}

}  // namespace

std::optional<std::string> read_install_id(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  bool failed = false;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed || !is_valid_utf8(content)) return std::nullopt;
  std::string_view trimmed = trim_white_space(content);
  // Content that is empty or only white space counts as no id, so a fresh one is generated and
  // written over it.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string compute_device_id(const DirResult& state_dir, const EnvLookup& env) {
  std::string install_id;
  if (auto folder = install_id_folder(state_dir, env)) {
    const fs::path file = *folder / kInstallIdFile;
    if (auto existing = read_install_id(file)) {
      install_id = std::move(*existing);
    } else {
      // A missing, unreadable, invalid or blank file gets a fresh id; if storing it fails, the
      // next run generates yet another one and so another device id.
      install_id = uuid_v4();
      store_install_id(file, install_id);
    }
  } else {
    install_id = uuid_v4();
  }
  return digest_hex(DigestAlgorithm::Sha256, install_id);
}

std::string device_id() {
  // A function-local static is initialised exactly once, and concurrent first callers wait for it.
  static const std::string id = compute_device_id(client_state_dir(), client_env_lookup());
  return id;
}

}  // namespace quillon
