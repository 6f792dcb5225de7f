#include "packwiz/game_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "common/os_error.h"
#include "common/random.h"
#include "instances/safe_path.h"
#include "packwiz/paths.h"

namespace quillon::packwiz {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

struct SplitPath {
  std::string_view folder;  // "" for the game folder itself
  std::string_view name;
};

SplitPath split_checked(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) return {{}, relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

}  // namespace

Outcome<UniqueFd> open_game_folder(const std::filesystem::path& game_folder, std::string_view relative_folder,
                                   bool create) {
  UniqueFd folder(::open(game_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return Failed{os_error_text(errno)};
  std::string_view rest = relative_folder;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string component(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (component.empty()) continue;
    if (create && ::mkdirat(folder.get(), component.c_str(), 0755) != 0 && errno != EEXIST) {
      return Failed{os_error_text(errno)};
    }
    UniqueFd next(::openat(folder.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int error = errno;
      struct stat info {};
      if (::fstatat(folder.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        return Failed{"ruta con componentes no permitidos: " + std::string(relative_folder)};
      }
      return Failed{os_error_text(error)};
    }
    folder = std::move(next);
  }
  return folder;
}

std::optional<std::string> install_pack_file(const PackwizClient& client, PackOrigin origin, std::string_view address,
                                             const std::filesystem::path& game_folder, std::string_view relative_path,
                                             const ExpectedDigest& expected, std::string_view display_name) {
  const SplitPath split = split_checked(relative_path);
  auto folder = open_game_folder(game_folder, split.folder, true);
  if (!folder) return folder.error();
  const int dir = folder->get();

  const std::string name(split.name);
  const std::string temporary = "." + name + ".quillon-tmp-" + uuid_v4();
  UniqueFd file(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) return os_error_text(errno);
  const auto discard = [&] { ::unlinkat(dir, temporary.c_str(), 0); };

  const std::optional<PackDigest> algorithm = parse_hash_format(expected.hash_format);
  PackDigester digester(algorithm.value_or(PackDigest::Sha256));
  std::optional<std::string> write_error;
  auto fetch_error = stream_pack_resource(client, address, origin, kMaxPackFileBytes, [&](std::string_view piece) {
    digester.update(piece);
    if (!write_all(file.get(), piece)) {
      write_error = os_error_text(errno);
      return false;
    }
    return true;
  });
  if (write_error || fetch_error) {
    discard();
    return write_error ? *write_error : *fetch_error;
  }
  if (::fsync(file.get()) != 0) {
    const std::string text = os_error_text(errno);
    discard();
    return text;
  }
  file.reset();

  const std::string actual = digester.finish_hex();
  if (!algorithm || !digests_match(expected.digest, actual)) {
    discard();
    return "hash corrupto para " + std::string(display_name) + ": esperado " + expected.digest + ", obtenido " + actual;
  }
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    const std::string text = os_error_text(errno);
    discard();
    return text;
  }
  return std::nullopt;
}

bool game_file_matches(const std::filesystem::path& game_folder, std::string_view relative_path,
                       const ExpectedDigest& expected) {
  const std::optional<PackDigest> algorithm = parse_hash_format(expected.hash_format);
  if (!algorithm) return false;
  const SplitPath split = split_checked(relative_path);
  auto folder = open_game_folder(game_folder, split.folder, false);
  if (!folder) return false;
  const std::string name(split.name);
  UniqueFd file(::openat(folder->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return false;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  PackDigester digester(*algorithm);
  std::vector<char> buffer(kReadPiece);
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    digester.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return digests_match(expected.digest, digester.finish_hex());
}

RemovalResult remove_game_file(const std::filesystem::path& game_folder, std::string_view cached_path) {
  auto checked = validate_pack_relative_path(cached_path);
  if (!checked) return RemovalResult::Refused;
  if (!instances::resolve_inside_instance(game_folder, *checked).ok()) return RemovalResult::Refused;
  const SplitPath split = split_checked(*checked);
  auto folder = open_game_folder(game_folder, split.folder, false);
  if (!folder) return RemovalResult::Refused;
  const std::string name(split.name);
  struct stat info {};
  if (::fstatat(folder->get(), name.c_str(), &info, 0) != 0) return RemovalResult::Missing;
  if (::unlinkat(folder->get(), name.c_str(), 0) != 0) return RemovalResult::Failed;
  return RemovalResult::Removed;
}

}  // namespace quillon::packwiz
