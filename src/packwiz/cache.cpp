/*
 * Maps the pack cache to JSON, and loads, probes and replaces the cache file under the game
 * folder. Reads and writes reach the file through a folder descriptor opened with links refused,
 * and loading gives nothing on any read or parse failure. Storing builds the record, serializes
 * it, and checks that the text fits kMaxCacheBytes and parses back, all before touching the disk.
 * Only then does it open or create the folder, sweep leftover temporaries, write a staged
 * temporary and commit it over the cache file. read_cache_text is the one check shared by the
 * loader and the writer, so a stored cache is one the loader accepts.
 */
#include "packwiz/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "common/fd_io.h"
#include "common/os_error.h"
#include "common/random.h"
#include "files/beneath.h"
#include "files/regular_file.h"
#include "files/temporary_name.h"
#include "packwiz/leftovers.h"
#include "packwiz/resources.h"

namespace quillon::packwiz {

static_assert(kMaxCacheBytes >= 2 * kMaxTextResourceBytes,
              "the cache of an index at its limit, its files with their digests, must fit the cache's own limit");

// The Record is built once, on the first call, and then shared; each field pairs a JSON key with
// its member.
const json::Record<ModFile>& json_record(json::Tag<ModFile>) {
  static const auto r = json::Record<ModFile>("ModFile")
                            .field("metafile", &ModFile::metafile)
                            .field("file", &ModFile::file)
                            .field("sources", &ModFile::sources, json::defaulted);
  return r;
}

const json::Record<PackwizCache>& json_record(json::Tag<PackwizCache>) {
  using C = PackwizCache;
  static const auto r = json::Record<C>("PackwizCache")
                            .field("pack_name", &C::pack_name)
                            .field("version", &C::version)
                            .field("index_hash", &C::index_hash)
                            .field("managed_files", &C::managed_files)
                            .field("updated_at", &C::updated_at)
                            .field("reading", &C::reading, json::default_to(std::uint32_t{0}))
                            .field("mod_files", &C::mod_files, json::defaulted)
                            .field("chosen_files", &C::chosen_files, json::absent_none, json::omit_when_none)
                            .field("placed_digests", &C::placed_digests, json::defaulted)
                            .field("preserved_files", &C::preserved_files, json::defaulted);
  return r;
}

std::string placed_digest(std::string_view hash_format, std::string_view digest) {
  std::string text(hash_format);
  text += ':';
  text += digest;
  return text;
}

// The split is at the last ":": "sha256:ab12" gives ("sha256", "ab12"), "a:b:c" gives ("a:b",
// "c"), and "sha1:" gives ("sha1", "").
std::optional<std::pair<std::string, std::string>> read_placed_digest(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair<std::string, std::string>(text.substr(0, colon), text.substr(colon + 1));
}

std::filesystem::path packwiz_cache_path(const std::filesystem::path& game_folder) {
  return game_folder / std::string(kCacheFolder) / std::string(kCacheFile);
}

std::string serialize_packwiz_cache(const PackwizCache& cache) { return json::to_pretty(cache); }

namespace {

std::optional<PackwizCache> read_cache_text(std::string_view text) {
  // The size is checked first, so oversized text never reaches the parser.
  if (text.size() > kMaxCacheBytes) return std::nullopt;
  json::Result<PackwizCache> cache = json::parse<PackwizCache>(text);
  if (!cache.ok()) return std::nullopt;
  return std::move(cache).value();
}

// Loading and probing pass false and never create the folder; storing passes true.
Outcome<UniqueFd> open_cache_folder(const std::filesystem::path& game_folder, bool create) {
  return files::open_folder_beneath(game_folder, kCacheFolder, create, kCacheFolder, files::Links::refuse);
}

// A temporary of the cache's writer that an interrupted write left: this writer's own, and the name an earlier
// writer gave them ("cache.tmp-" + a UUID text).
bool is_cache_leftover(std::string_view name) {
  constexpr std::string_view kEarlier = "cache.tmp-";
  // 36 is the length of a hyphenated UUID text, so only "cache.tmp-" followed by exactly one UUID
  // matches.
  return is_pack_download_leftover(name) ||
         (name.size() == kEarlier.size() + 36 && name.starts_with(kEarlier) && is_uuid_text(name.substr(kEarlier.size())));
}

}  // namespace

std::optional<PackwizCache> load_packwiz_cache(const std::filesystem::path& game_folder) {
  auto folder = open_cache_folder(game_folder, false);
  // A missing folder, or one that is a link, gives nothing, just like a missing file.
  if (!folder) return std::nullopt;
  files::BoundedRead read =
      files::read_regular_file_at(folder->get(), std::string(kCacheFile), kMaxCacheBytes, /*follow_links=*/false);
  if (read.status != files::ReadStatus::read) return std::nullopt;
  return read_cache_text(read.bytes);
}

bool packwiz_cache_present(const std::filesystem::path& game_folder) {
  auto folder = open_cache_folder(game_folder, false);
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW looks at the name itself, so a link named cache.json counts as present
  // even though load_packwiz_cache refuses it.
  return folder && ::fstatat(folder->get(), std::string(kCacheFile).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::string> cache_folder_link_failure(const std::filesystem::path& game_folder) {
  struct stat info {};
  const std::filesystem::path folder = game_folder / std::string(kCacheFolder);
  // lstat looks at ".packwiz" itself: only a link there yields the text, and a missing folder or a
  // failed lstat gives nothing.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
  return std::string(files::kLinkInTheWayText) + std::string(kCacheFolder);
}

std::optional<std::string> store_packwiz_cache(const std::filesystem::path& game_folder, const PackToml& pack,
                                               std::vector<std::string> managed_files, const Clock& clock,
                                               std::vector<ModFile> mod_files, std::vector<std::string> placed_digests,
                                               std::vector<std::string> preserved_files) {
  std::string text;
  {
    PackwizCache cache{pack.name,   pack.version, pack.index.hash, std::move(managed_files),
                       format_rfc3339_utc(clock.now()), kPackReading, std::move(mod_files)};
    cache.placed_digests = std::move(placed_digests);
    cache.preserved_files = std::move(preserved_files);
    text = serialize_packwiz_cache(cache);
  }
  // A cache its own reader refuses would make every later run a full pass that never removes an obsolete
  // file; the run fails instead, with the previous cache left whole.
  if (text.size() > kMaxCacheBytes) {
    return std::string(kCacheTooLargeText) + std::to_string(text.size()) + " bytes, máximo " +
           std::to_string(kMaxCacheBytes);
  }
  // The text is parsed back before anything touches the disk, so a text the loader would refuse is
  // never written.
  if (!read_cache_text(text)) return std::string(kCacheUnreadableText);

  auto folder = open_cache_folder(game_folder, true);
  if (!folder) return folder.error();
  // Leftovers are swept only after the folder is open or created, and before this writer's own
  // temporary is named.
  files::sweep_beneath(game_folder, kCacheFolder, is_cache_leftover, files::Links::refuse);
  const std::string relative = std::string(kCacheFolder) + "/" + std::string(kCacheFile);
  files::EntryBeneath entry{std::move(folder).value(), std::string(kCacheFile), game_folder, relative};
  std::string temporary = files::temporary_name_in(entry.folder.get(), kCacheFile, files::kStagedForm);
  auto staged = files::StagedFile::create(std::move(entry), std::move(temporary), 0644);
  if (!staged) return staged.error();
  if (!write_all(staged->fd(), text)) {
    // errno is saved at once, before later calls can overwrite it.
    const int error = errno;
    return staged->linked_failure(error).value_or(os_error_text(error));
  }
  // commit returns an error number, and 0 means the temporary took the cache's name.
  if (const int error = staged->commit(true); error != 0) {
    return staged->linked_failure(error).value_or(os_error_text(error));
  }
  ::fsync(staged->folder());
  return std::nullopt;
}

}  // namespace quillon::packwiz
