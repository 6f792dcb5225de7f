#include "packwiz/game_files.h"

#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "common/os_error.h"
#include "common/random.h"
#include "files/beneath.h"
#include "files/regular_file.h"
#include "instances/safe_path.h"
#include "packwiz/paths.h"

namespace quillon::packwiz {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

}  // namespace

Outcome<UniqueFd> open_game_folder(const std::filesystem::path& game_folder, std::string_view relative_folder,
                                   bool create) {
  return files::open_folder_beneath(game_folder, relative_folder, create, relative_folder, files::Links::follow);
}

std::optional<std::string> install_pack_file(const PackwizClient& client, PackOrigin origin, std::string_view address,
                                             const std::filesystem::path& game_folder, std::string_view relative_path,
                                             const ExpectedDigest& expected, std::string_view display_name) {
  auto entry = files::open_entry_beneath(game_folder, relative_path, true, files::Links::follow);
  if (!entry) return entry.error();
  const std::string temporary = "." + entry->name + ".quillon-tmp-" + uuid_v4();
  auto staged = files::StagedFile::create(std::move(entry).value(), temporary, 0644);
  if (!staged) return staged.error();

  const std::optional<PackDigest> algorithm = parse_hash_format(expected.hash_format);
  PackDigester digester(algorithm.value_or(PackDigest::Sha256));
  // A full disk is said as such, naming the folder; the temporary goes with `staged` either way.
  const auto write_failure = [&game_folder, relative_path](int error) {
    return write_failure_text(error, (game_folder / std::string(relative_path)).parent_path());
  };
  std::optional<std::string> write_error;
  auto fetch_error = stream_pack_resource(client, address, origin, kMaxPackFileBytes, [&](std::string_view piece) {
    digester.update(piece);
    if (!write_all(staged->fd(), piece)) {
      write_error = write_failure(errno);
      return false;
    }
    return true;
  });
  if (write_error || fetch_error) return write_error ? *write_error : *fetch_error;

  const std::string actual = digester.finish_hex();
  if (!algorithm || !digests_match(expected.digest, actual)) {
    return "hash corrupto para " + std::string(display_name) + ": esperado " + expected.digest + ", obtenido " + actual;
  }
  if (const int error = staged->commit(true); error != 0) return write_failure(error);
  return std::nullopt;
}

bool game_file_matches(const std::filesystem::path& game_folder, std::string_view relative_path,
                       const ExpectedDigest& expected) {
  const std::optional<PackDigest> algorithm = parse_hash_format(expected.hash_format);
  if (!algorithm) return false;
  const auto names = files::relative_components(relative_path);
  if (!names || names->empty()) return false;
  // Reading goes where the path leads: a folder the player linked, or a file that is a link, is read through
  // it. Only a regular file no larger than a pack file may be is read; anything else (a FIFO, a device, a
  // larger file) is no pack file and counts as different without a byte of it read.
  files::RegularFile file = files::open_regular_file(game_folder / std::string(relative_path), kMaxPackFileBytes);
  if (file.status != files::ReadStatus::read) return false;
  PackDigester digester(*algorithm);
  std::vector<char> buffer(kReadPiece);
  std::uint64_t read = 0;
  for (;;) {
    const ssize_t n = ::read(file.fd.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A file that grows while it is read stops at the limit all the same.
    read += static_cast<std::uint64_t>(n);
    if (read > kMaxPackFileBytes) return false;
    digester.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return digests_match(expected.digest, digester.finish_hex());
}

RemovalResult remove_game_file(const std::filesystem::path& game_folder, std::string_view cached_path,
                               std::string* link_failure) {
  auto checked = validate_pack_relative_path(cached_path);
  if (!checked) return RemovalResult::Refused;
  if (!instances::resolve_inside_instance(game_folder, *checked).ok()) return RemovalResult::Refused;
  switch (files::remove_beneath(game_folder, *checked, files::Links::follow).status) {
    case files::RemovalStatus::removed:
      return RemovalResult::Removed;
    case files::RemovalStatus::missing:
      return RemovalResult::Missing;
    case files::RemovalStatus::linked:
      if (link_failure != nullptr) {
        // The walk again, for the text that names the linked folder.
        const std::string folder = checked->substr(0, checked->rfind('/'));
        auto opened = files::open_folder_beneath(game_folder, folder, false, folder, files::Links::follow);
        *link_failure = opened.ok() ? std::string() : opened.error();
      }
      return RemovalResult::LinkLeadsNowhere;
    case files::RemovalStatus::unreachable:
      return RemovalResult::Refused;
    case files::RemovalStatus::failed:
      break;
  }
  return RemovalResult::Failed;
}

}  // namespace quillon::packwiz
