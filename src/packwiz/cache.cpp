#include "packwiz/cache.h"

#include <sys/stat.h>

#include <string_view>
#include <utility>

#include "common/atomic_file.h"
#include "common/os_error.h"
#include "packwiz/local_file.h"

namespace quillon::packwiz {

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
                            .field("chosen_files", &C::chosen_files, json::absent_none, json::omit_when_none);
  return r;
}

std::filesystem::path packwiz_cache_path(const std::filesystem::path& game_folder) {
  return game_folder / std::string(kCacheFolder) / std::string(kCacheFile);
}

std::string serialize_packwiz_cache(const PackwizCache& cache) { return json::to_pretty(cache); }

namespace {

std::optional<PackwizCache> read_cache_text(std::string_view text) {
  if (text.size() > kMaxCacheBytes) return std::nullopt;
  json::Result<PackwizCache> cache = json::parse<PackwizCache>(text);
  if (!cache.ok()) return std::nullopt;
  return std::move(cache).value();
}

}  // namespace

std::optional<PackwizCache> load_packwiz_cache(const std::filesystem::path& game_folder) {
  const std::filesystem::path path = packwiz_cache_path(game_folder);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto text = read_local_file(path, kMaxCacheBytes);
  if (!text) return std::nullopt;
  return read_cache_text(*text);
}

std::optional<std::string> store_packwiz_cache(const std::filesystem::path& game_folder, const PackToml& pack,
                                               std::vector<std::string> managed_files, const Clock& clock,
                                               std::vector<ModFile> mod_files) {
  std::string text;
  {
    const PackwizCache cache{pack.name,   pack.version, pack.index.hash, std::move(managed_files),
                             format_rfc3339_utc(clock.now()), kPackReading, std::move(mod_files)};
    text = serialize_packwiz_cache(cache);
  }
  // A cache its own reader refuses would make every later run a full pass that never removes an obsolete
  // file; the run fails instead, with the previous cache left whole.
  if (text.size() > kMaxCacheBytes) {
    return std::string(kCacheTooLargeText) + std::to_string(text.size()) + " bytes, máximo " +
           std::to_string(kMaxCacheBytes);
  }
  if (!read_cache_text(text)) return std::string(kCacheUnreadableText);
  FileReplaceOptions options;
  options.mode = 0644;
  if (auto failure = replace_file(packwiz_cache_path(game_folder), text, options)) {
    return os_error_text(failure->error);
  }
  return std::nullopt;
}

}  // namespace quillon::packwiz
