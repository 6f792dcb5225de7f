#include "packwiz/sync_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "common/launcher_log.h"
#include "common/log_text.h"
#include "common/os_error.h"
#include "files/beneath.h"
#include "files/checksum.h"
#include "files/long_path.h"
#include "files/temporary_name.h"
#include "instances/installation_id.h"
#include "instances/linked_places.h"
#include "instances/safe_path.h"
#include "packwiz/cache.h"
#include "packwiz/digest.h"
#include "packwiz/documents.h"
#include "packwiz/game_files.h"
#include "packwiz/leftovers.h"
#include "packwiz/location.h"
#include "packwiz/paths.h"
#include "prepare/options_file.h"
#include "runtime/cancel.h"

namespace quillon::packwiz {

namespace fs = std::filesystem;

namespace {

// A sorted set of paths that views texts held elsewhere (the index, the old cache, the managed list) and owns
// only the checked paths that differ from what was written: a set of copies of a large pack's paths would
// cost several times its index. Filled, then sorted once, then asked.
class PathSet {
 public:
  void add(std::string_view held) { views_.push_back(held); }
  void add(std::string_view written, std::string checked) {
    if (checked == written) return add(written);
    views_.push_back(owned_.emplace_back(std::move(checked)));
  }
  void sort() {
    std::sort(views_.begin(), views_.end());
    views_.erase(std::unique(views_.begin(), views_.end()), views_.end());
  }
  bool contains(std::string_view path) const { return std::binary_search(views_.begin(), views_.end(), path); }

 private:
  std::deque<std::string> owned_;  // never moves what it holds
  std::vector<std::string_view> views_;
};

// A metafile whose file the run installs: the metafile read, the name its file is stored under and the
// file's checked path.
struct MetafilePlan {
  PwModToml metafile;
  std::string stored;
  std::string target;
};

// One run of sync_packwiz_pack: its inputs, the client, and what it has done so far.
class PackRun {
 public:
  PackRun(const PackwizEmit& emit, std::string_view installation_id, std::string_view pack_url,
          const fs::path& game_folder, const PackwizRunSettings& settings)
      : emit_(emit),
        id_(installation_id),
        pack_url_(sendable_address(pack_url)),
        origin_(pack_origin(pack_url)),
        game_(game_folder),
        clock_(settings.clock ? *settings.clock : system_clock()),
        client_(build_packwiz_http_client(settings.net)),
        rule_(game_folder, kLogTargetPackwiz, std::string(installation_id)) {}

  Outcome<PackwizSyncOutcome> run();

 private:
  void report(std::string_view step, std::uint64_t current, std::uint64_t total, std::uint8_t percent,
              std::string_view message, std::optional<std::string_view> file_name = std::nullopt) const {
    emit_packwiz_progress(emit_, id_, step, current, total, percent, message, file_name);
  }

  // The offline ending: the game starts with what is in place, so only while every file the last complete run
  // placed (`old_cache`) is there, a preserved one aside, else the failure naming the first one missing.
  Outcome<PackwizSyncOutcome> go_offline(const std::string& error, const std::optional<PackwizCache>& old_cache) const;
  Outcome<IndexToml> fetch_index(const PackToml& pack) const;
  std::optional<std::string> plain_entry(const IndexToml& index, const IndexFileRef& entry, const std::string& path,
                                         std::uint64_t position, std::uint64_t total, std::uint8_t percent);
  // What the metafile at the checked `path` does with its file: nothing when it is left out (logged here: a
  // server or optional file, one the launcher keeps for itself, the player's data), else the plan.
  Outcome<std::optional<MetafilePlan>> plan_metafile(const IndexFileRef& entry, const std::string& text,
                                                     const std::string& path);
  // Whether an entry that names what the launcher keeps for itself is left out (with the rule's WARN line).
  bool skips_launcher_file(std::string_view path);
  // The file at the checked `path` becomes the pack's, placed or found in place with `expected`; `preserved` for
  // the file of a preserved entry.
  void manage(const std::string& path, const ExpectedDigest& expected, bool preserved);
  // The managed files that only preserved entries placed, in the order they were managed, each once.
  std::vector<std::string> preserved_files() const;
  std::optional<std::string> metafile_entry(const IndexToml& index, const IndexFileRef& entry,
                                            const std::string& path, const MetafilePlan& plan,
                                            std::uint64_t position, std::uint64_t total, std::uint8_t percent);
  Outcome<std::string> fetch_metafile_text(const IndexFileRef& entry) const;
  // The failure naming a linked folder that leads nowhere on the way to an obsolete file, or a read-only drive
  // behind a player's link that refused its removal: the old cache stays, so the file goes once the link leads
  // somewhere writable again.
  std::optional<std::string> remove_obsolete(const PackwizCache& old_cache);
  // The digests the old cache recorded for the file at each of `entries` (its indexes in managed_files), or those
  // taken_digests_ took for a cache written before they were recorded.
  std::vector<ExpectedDigest> placed_digests(const PackwizCache& old_cache, const std::vector<std::size_t>& entries) const;
  // A cache written before the placed files' digests were kept counts the files at its paths as placed: the digest
  // of each one behind a player's link is taken as it is now, before anything of this release is placed or any drop
  // judged, so that a file the release drops goes as the release that wrote the cache removed it. A plain folder
  // removes by name, so nothing there is read.
  void take_earlier_digests(const PackwizCache& old_cache);
  // A preserved entry is the player's once it is there: written only while nothing is at its place (or,
  // for options.txt, only the launcher's stub). True when it is kept: then it is the pack's file (managed) only
  // while it is a regular file in place; anything else the player keeps there (a link leading nowhere, a
  // folder) is left out of the cache, whose up-to-date check would never find it in place.
  bool keeps_preserved(const IndexFileRef& entry, const std::string& path, const ExpectedDigest& expected);
  // An optional file whose default is off stays as the player's choice when an earlier run placed the mod's
  // file (earlier_file_of) and it is still there.
  bool chosen_by_player(const std::string& metafile_path, const PwModToml& metafile) const;
  std::optional<std::string> earlier_file_of(const std::string& metafile_path, const PwModToml& metafile) const;
  void remember_earlier(const PackwizCache& old_cache, const IndexToml& index);
  void log_left_out(std::string_view event, std::string_view entry_file) const;
  // Deletes the leftovers of an interrupted run in a folder of the game folder, or in the folder of a game
  // file, once per run and folder.
  void sweep_folder(std::string folder);
  void sweep_folder_of(std::string_view path);

  const PackwizEmit& emit_;
  std::string id_;
  std::string pack_url_;
  PackOrigin origin_;
  fs::path game_;
  const Clock& clock_;
  PackwizClient client_;
  instances::PlaceRule rule_;

  std::vector<std::string> managed_;
  std::vector<std::string> placed_;  // the managed files' digests (placed_digest), in the same order
  std::vector<bool> preserved_;      // whether each managed file is a preserved entry's, in the same order
  // For an old cache without digests, placed_digest texts of its files behind a link ("" for the others), one for each
  // of its managed files.
  std::vector<std::string> taken_digests_;
  std::vector<std::string> downloaded_;
  std::vector<std::string> removed_;
  std::uint64_t unchanged_ = 0;
  std::set<std::string> swept_;
  std::vector<ModFile> mod_files_;
  PathSet earlier_placed_;              // the old cache's files, as checked paths
  std::vector<ModFile> earlier_mods_;  // the old cache's metafiles with their files
  PathSet index_paths_;                // the new index's entries, as checked paths
};

void PackRun::sweep_folder(std::string folder) {
  if (swept_.insert(folder).second) sweep_pack_download_leftovers(game_, folder);
}

void PackRun::sweep_folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  sweep_folder(std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash)));
}

// Whether anything is at `path` (a link that leads nowhere included), whatever the path's length.
bool has_entry(const fs::path& path) {
  struct stat info {};
  return files::stat_path(path, info, false) == 0;
}

bool is_link(const fs::path& path) {
  struct stat info {};
  return files::stat_path(path, info, false) == 0 && S_ISLNK(info.st_mode);
}

bool is_regular_file_at(const fs::path& path) {
  struct stat info {};
  return files::stat_path(path, info) == 0 && S_ISREG(info.st_mode);
}

// 15 + ((i + 1) x 75) / max(n, 1): from 15 towards 90, reached by the last entry.
std::uint8_t entry_percent(std::uint64_t position, std::uint64_t total) {
  return static_cast<std::uint8_t>(15 + ((position + 1) * 75) / std::max<std::uint64_t>(total, 1));
}

std::string last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void PackRun::manage(const std::string& path, const ExpectedDigest& expected, bool preserved) {
  managed_.push_back(path);
  placed_.push_back(placed_digest(expected.hash_format, expected.digest));
  preserved_.push_back(preserved);
}

std::vector<std::string> PackRun::preserved_files() const {
  // A pack has few preserved entries: a small set of them, less those another entry also names (that entry
  // writes over whatever the player left there, so the file is needed like any other).
  std::set<std::string_view> preserved;
  for (std::size_t i = 0; i < managed_.size(); ++i) {
    if (preserved_[i]) preserved.insert(managed_[i]);
  }
  if (preserved.empty()) return {};
  for (std::size_t i = 0; i < managed_.size(); ++i) {
    if (!preserved_[i]) preserved.erase(managed_[i]);
  }
  std::vector<std::string> files;
  for (std::size_t i = 0; i < managed_.size(); ++i) {
    if (preserved_[i] && preserved.erase(managed_[i]) > 0) files.push_back(managed_[i]);
  }
  return files;
}

bool PackRun::skips_launcher_file(std::string_view path) {
  const std::optional<std::string> own = launcher_file_of(path);
  return own && rule_.leaves_alone_by_path(*own);
}

bool PackRun::keeps_preserved(const IndexFileRef& entry, const std::string& path, const ExpectedDigest& expected) {
  const fs::path place = game_ / path;
  if (!entry.preserve.value_or(false) || !has_entry(place)) return false;
  // The options stub the launcher writes before any pack arrives is no choice of the player's; an options
  // file the player made a link (shared between instances) always is.
  if (path == prepare::kOptionsFileName && !is_link(place) && prepare::holds_stub_options(game_)) return false;
  if (is_regular_file_at(place)) manage(path, expected, true);
  return true;
}

void PackRun::remember_earlier(const PackwizCache& old_cache, const IndexToml& index) {
  for (const std::string& path : old_cache.managed_files) {
    if (auto checked = validate_pack_relative_path(path)) earlier_placed_.add(path, std::move(checked).value());
  }
  earlier_mods_ = old_cache.mod_files;
  if (old_cache.chosen_files) {
    earlier_mods_.insert(earlier_mods_.end(), old_cache.chosen_files->begin(), old_cache.chosen_files->end());
  }
  for (const IndexFileRef entry : index.files) {
    if (auto checked = validate_pack_relative_path(entry.file)) index_paths_.add(entry.file, std::move(checked).value());
  }
  earlier_placed_.sort();
  index_paths_.sort();
}

bool shares_a_source(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& id) { return std::ranges::find(b, id) != b.end(); });
}

std::optional<std::string> PackRun::earlier_file_of(const std::string& metafile_path,
                                                    const PwModToml& metafile) const {
  // The same metafile: its file, unless both name their sources and share none (another mod took the name).
  for (const ModFile& earlier : earlier_mods_) {
    if (earlier.metafile != metafile_path) continue;
    if (!earlier.sources.empty() && !metafile.sources.empty() && !shares_a_source(earlier.sources, metafile.sources)) {
      return std::nullopt;
    }
    return earlier.file;
  }
  // A metafile the pack renamed: one that left the index naming the same mod at one of its sources. Without
  // source ids nothing ties a new metafile to an old one.
  if (!metafile.sources.empty()) {
    for (const ModFile& earlier : earlier_mods_) {
      if (!index_paths_.contains(earlier.metafile) && shares_a_source(earlier.sources, metafile.sources)) {
        return earlier.file;
      }
    }
  }
  // Otherwise the file this metafile names, when an earlier run placed one of that name.
  auto stored = metafile_stored_name(metafile, metafile_path);
  if (!stored) return std::nullopt;
  return metafile_target_path(metafile_path, *stored);
}

bool PackRun::chosen_by_player(const std::string& metafile_path, const PwModToml& metafile) const {
  const std::optional<std::string> placed = earlier_file_of(metafile_path, metafile);
  if (!placed) return false;
  auto checked = validate_pack_relative_path(*placed);
  if (!checked || !earlier_placed_.contains(*checked)) return false;
  if (!instances::resolve_inside_instance(game_, *checked).ok()) return false;
  return has_entry(game_ / *checked);
}

void PackRun::log_left_out(std::string_view event, std::string_view entry_file) const {
  (void)write_log_line(kLogInfo, kLogTargetPackwiz, event,
                       "instance=" + id_ + " file=" + sanitize_log_text(entry_file));
}

Outcome<PackwizSyncOutcome> PackRun::go_offline(const std::string& error,
                                                const std::optional<PackwizCache>& old_cache) const {
  // The look of the up-to-date test, presence only: a jar another instance's release removed from a shared
  // mods/, or a linked folder emptied, is no copy to play with. A file the player edited is still in place. A
  // preserved file is the player's once placed: deleting it is how they get the pack's default back, which the
  // next run that reaches the pack writes, so the game starts without it. A cache of a reading before that
  // record tells no preserved file from the others: every file counts.
  if (old_cache) {
    std::vector<std::string> needed;
    const bool leaves_some = old_cache->reading >= kFirstReadingWithPreserved && !old_cache->preserved_files.empty();
    if (leaves_some) {
      const std::set<std::string_view> preserved(old_cache->preserved_files.begin(), old_cache->preserved_files.end());
      for (const std::string& path : old_cache->managed_files) {
        if (!preserved.contains(path)) needed.push_back(path);
      }
    }
    if (const std::optional<std::string> missing =
            first_missing_game_file(game_, leaves_some ? needed : old_cache->managed_files)) {
      (void)write_log_line(kLogInfo, kLogTargetPackwiz, "pack_file_missing",
                           "instance=" + id_ + " file=" + sanitize_log_text(*missing));
      return Failed{"Sin conexión al servidor de modpacks (" + error + ")" + std::string(kOfflineFileMissingText) +
                    files::shown_path(*missing)};
    }
  }
  const std::string message =
      "Sin conexión al servidor de modpacks (" + error + "). Continuando en modo offline con archivos locales.";
  (void)write_log_line(kLogWarn, kLogTargetPackwiz, "offline_mode",
                       "instance=" + id_ + " error=" + sanitize_log_text(error));
  report("offline", 1, 1, 100, message);
  return PackwizSyncOutcome{PackwizOffline{message}};
}

Outcome<IndexToml> PackRun::fetch_index(const PackToml& pack) const {
  auto bytes = fetch_pack_resource(client_, pack_resource_address(pack_url_, pack.index.file), origin_);
  if (!bytes) return Failed{"error descargando index.toml: " + bytes.error()};
  if (!pack.index.hash.empty()) {
    const auto computed = pack_digest_hex(pack.index.hash_format, *bytes);
    if (!computed || !digests_match(pack.index.hash, *computed)) {
      const std::string shown = computed ? *computed : *pack_digest_hex("sha256", *bytes);
      return Failed{"hash inválido para index.toml: esperado " + pack.index.hash + ", obtenido " + shown};
    }
  }
  if (auto problem = utf8_problem(*bytes)) return Failed{"index.toml no es UTF-8 valido: " + *problem};
  TomlRead<IndexToml> index = read_index_toml(*bytes);
  if (!index.ok()) return Failed{"error parseando index.toml: " + index.error().text()};
  return std::move(index).value();
}

std::optional<std::string> PackRun::plain_entry(const IndexToml& index, const IndexFileRef& entry,
                                                const std::string& path, std::uint64_t position, std::uint64_t total,
                                                std::uint8_t percent) {
  sweep_folder_of(path);
  const ExpectedDigest expected{std::string(entry.hash_format.value_or(index.hash_format)), std::string(entry.hash)};
  if (keeps_preserved(entry, path, expected)) {
    ++unchanged_;
    return std::nullopt;
  }
  manage(path, expected, entry.preserve.value_or(false));
  if (game_file_matches(game_, path, expected)) {
    ++unchanged_;
    return std::nullopt;
  }
  const std::string display = last_component(path);
  report("downloading", position, total, percent, "Descargando: " + display, display);
  if (auto failure = install_pack_file(client_, origin_, pack_resource_address(pack_url_, entry.file), game_, path,
                                       expected, path)) {
    return failure;
  }
  downloaded_.push_back(path);
  return std::nullopt;
}

Outcome<std::string> PackRun::fetch_metafile_text(const IndexFileRef& entry) const {
  return fetch_pack_text(client_, pack_resource_address(pack_url_, entry.file), origin_, kMaxMetafileBytes);
}

Outcome<std::optional<MetafilePlan>> PackRun::plan_metafile(const IndexFileRef& entry, const std::string& text,
                                                            const std::string& path) {
  TomlRead<PwModToml> metafile = read_pw_mod_toml(text);
  if (!metafile.ok()) return Failed{"error parseando " + std::string(entry.file) + ": " + metafile.error().text()};
  // Left out files are not managed either, so a copy an earlier run placed goes as an obsolete file; an
  // optional one the player kept is the exception.
  if (is_server_only(*metafile)) {
    log_left_out("server_side_skipped", entry.file);
    return std::optional<MetafilePlan>();
  }
  if (is_optional_off(*metafile) && !chosen_by_player(path, *metafile)) {
    log_left_out("optional_skipped", entry.file);
    return std::optional<MetafilePlan>();
  }

  auto stored = metafile_stored_name(*metafile, path);
  if (!stored) return std::move(stored).take_failure();
  const std::string target = metafile_target_path(path, *stored);
  if (skips_launcher_file(target)) return std::optional<MetafilePlan>();
  // The target is a path of ours from here on (it reaches the cache), so it passes the same checks; a refusal
  // names the metafile it came from before the target.
  auto checked = validate_pack_relative_path(target);
  if (!checked) return Failed{std::string("error en ").append(entry.file).append(": ").append(checked.error())};
  if (auto inside = instances::resolve_inside_instance(game_, *checked); !inside.ok()) return Failed{inside.error};
  if (rule_.leaves_alone(*checked, instances::Reach::write)) return std::optional<MetafilePlan>();
  return std::optional<MetafilePlan>(
      MetafilePlan{std::move(metafile).value(), std::move(stored).value(), std::move(checked).value()});
}

std::optional<std::string> PackRun::metafile_entry(const IndexToml& index, const IndexFileRef& entry,
                                                   const std::string& path, const MetafilePlan& plan,
                                                   std::uint64_t position, std::uint64_t total,
                                                   std::uint8_t percent) {
  const std::string& target = plan.target;
  mod_files_.push_back({path, target, plan.metafile.sources});
  sweep_folder_of(target);
  const std::optional<PwDownload>& download = plan.metafile.download;
  const ExpectedDigest expected =
      download && download->hash
          ? ExpectedDigest{download->hash_format.value_or(index.hash_format), *download->hash}
          : ExpectedDigest{std::string(entry.hash_format.value_or(index.hash_format)), std::string(entry.hash)};
  if (keeps_preserved(entry, target, expected)) {
    ++unchanged_;
    return std::nullopt;
  }
  manage(target, expected, entry.preserve.value_or(false));
  if (game_file_matches(game_, target, expected)) {
    ++unchanged_;
    return std::nullopt;
  }
  report("downloading", position, total, percent, "Descargando mod: " + plan.stored, plan.stored);
  if (!download || !download->url) return "no hay download.url en " + std::string(entry.file);
  if (auto failure = install_pack_file(client_, origin_, sendable_address(*download->url), game_, target,
                                       expected, plan.stored)) {
    return failure;
  }
  downloaded_.push_back(target);
  return std::nullopt;
}

void PackRun::take_earlier_digests(const PackwizCache& old_cache) {
  if (old_cache.reading >= kFirstReadingWithDigests || old_cache.placed_digests.size() == old_cache.managed_files.size()) {
    return;
  }
  taken_digests_.assign(old_cache.managed_files.size(), std::string());
  std::map<std::string, std::string> taken;  // by checked path: two entries spelled apart name one file
  for (std::size_t i = 0; i < old_cache.managed_files.size(); ++i) {
    const std::string& path = old_cache.managed_files[i];
    if (is_packwiz_user_file(path)) continue;
    auto checked = validate_pack_relative_path(path);
    if (!checked || !files::link_below(game_, *checked)) continue;
    auto [at, fresh] = taken.try_emplace(std::move(checked).value());
    if (fresh) {
      runtime::throw_if_discarded();
      // Read through the player's links as the pass reads a file in place; no FIFO or device is waited on.
      const std::optional<std::string> now =
          files::regular_file_digest(files::ChecksumAlgorithm::sha256, game_ / at->first, kMaxPackFileBytes);
      if (now) at->second = placed_digest("sha256", *now);
    }
    taken_digests_[i] = at->second;
  }
}

std::vector<ExpectedDigest> PackRun::placed_digests(const PackwizCache& old_cache,
                                                    const std::vector<std::size_t>& entries) const {
  std::vector<ExpectedDigest> digests;
  const std::vector<std::string>& recorded =
      old_cache.placed_digests.size() == old_cache.managed_files.size() ? old_cache.placed_digests : taken_digests_;
  if (recorded.size() != old_cache.managed_files.size()) return digests;
  for (const std::size_t i : entries) {
    if (auto placed = read_placed_digest(recorded[i])) {
      digests.push_back({std::move(placed->first), std::move(placed->second)});
    }
  }
  return digests;
}

// Why a dropped file behind a player's link was kept, as its WARN line says it.
std::optional<std::string_view> kept_reason(RemovalResult result) {
  switch (result) {
    case RemovalResult::Unrecorded:
      return "unrecorded";
    case RemovalResult::Changed:
      return "changed";
    case RemovalResult::Unreadable:
      return "unreadable";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> PackRun::remove_obsolete(const PackwizCache& old_cache) {
  PathSet managed;
  for (const std::string& path : managed_) managed.add(path);
  managed.sort();
  // The dropped files, each with the entries of the last release that named it (two may have, spelled apart), in
  // the order of their first entry; only these few are looked at again.
  std::vector<std::string> dropped;
  std::map<std::string, std::vector<std::size_t>> entries_of;
  for (std::size_t i = 0; i < old_cache.managed_files.size(); ++i) {
    const std::string& path = old_cache.managed_files[i];
    if (managed.contains(path) || is_packwiz_user_file(path)) continue;
    auto checked = validate_pack_relative_path(path);
    if (!checked) continue;  // never the pack's: nothing is removed by it
    // A cached text that differs from a new path only in its spelling ("mods//a.jar") names the same file.
    if (managed.contains(*checked)) continue;
    std::vector<std::size_t>& entries = entries_of[*checked];
    if (entries.empty()) dropped.push_back(*checked);
    entries.push_back(i);
  }
  for (const std::string& checked : dropped) {
    const std::vector<std::size_t>& entries = entries_of[checked];
    const std::string& path = old_cache.managed_files[entries.front()];
    // Placed while its folder was plain, it may now be reached through a link into the player's worlds or the
    // launcher's own files: left alone there.
    if (rule_.leaves_alone(checked, instances::Reach::remove)) continue;
    const std::vector<ExpectedDigest> recorded = placed_digests(old_cache, entries);
    const Removal removal = remove_game_file(game_, checked, recorded.empty() ? nullptr : &recorded);
    if (const std::optional<std::string_view> reason = kept_reason(removal.result)) {
      (void)write_log_line(kLogWarn, kLogTargetPackwiz, "linked_file_kept",
                           "instance=" + id_ + " file=" + sanitize_log_text(path) + " reason=" + std::string(*reason));
      continue;
    }
    if ((removal.result == RemovalResult::LinkLeadsNowhere || removal.result == RemovalResult::Failed) &&
        !removal.failure.empty()) {
      return removal.failure;
    }
    if (removal.result != RemovalResult::Removed) continue;
    removed_.push_back(path);
    (void)write_log_line(kLogInfo, kLogTargetPackwiz, "removed_obsolete_mod",
                         "instance=" + id_ + " file=" + sanitize_log_text(path));
  }
  return std::nullopt;
}

Outcome<PackwizSyncOutcome> PackRun::run() {
  // The game folder, and the launcher's own folder in it, before anything is swept or fetched: a game folder
  // that is a link leading nowhere (a drive not plugged in) is named, and a cache folder that is a link is
  // never followed.
  if (auto failure = files::game_folder_link_failure(game_)) return Failed{std::move(*failure)};
  if (auto failure = cache_folder_link_failure(game_)) return Failed{std::move(*failure)};
  report("checking", 0, 1, 5, "Buscando actualizaciones del modpack...");

  // What an interrupted run left in mods/ and in the folders of the files the last complete run placed goes
  // first, whether or not the pack can be reached; the folders of new files are swept as they come.
  sweep_folder("mods");
  const std::optional<PackwizCache> old_cache = load_packwiz_cache(game_);
  if (old_cache) {
    for (const std::string& path : old_cache->managed_files) {
      if (auto checked = validate_pack_relative_path(path)) sweep_folder_of(*checked);
    }
  }

  auto pack_text = fetch_pack_text(client_, pack_url_, origin_, kMaxPackTomlBytes);
  if (!pack_text) {
    // Offline the game starts with what is in place: a linked folder of the pack's files that leads nowhere (a
    // drive not plugged in) is named instead of starting the game without them.
    if (old_cache) {
      if (auto failure = unreachable_linked_folder(game_, old_cache->managed_files)) return Failed{std::move(*failure)};
    }
    if (auto mods = open_game_folder(game_, "mods", false); !mods && files::is_link_failure(mods.error())) {
      return Failed{mods.error()};
    }
    if (has_entry(game_ / "mods") || packwiz_cache_present(game_)) return go_offline(pack_text.error(), old_cache);
    return Failed{"No se pudo descargar pack.toml y no hay archivos locales previos instalados: " +
                  pack_text.error()};
  }
  TomlRead<PackToml> read = read_pack_toml(*pack_text);
  if (!read.ok()) return Failed{"error parseando pack.toml: " + read.error().text()};
  const PackToml pack = std::move(read).value();

  if (auto folder = files::open_folder_beneath(game_, kCacheFolder, true, kCacheFolder, files::Links::refuse); !folder) {
    return Failed{folder.error()};
  }

  // An unchanged index is up to date only while every file the pack placed is still there: another instance's
  // update may have removed one from a folder they share, or a linked folder's drive may not be plugged in.
  const bool unchanged_index = old_cache && old_cache->reading == kPackReading && !old_cache->index_hash.empty() &&
                               old_cache->index_hash == pack.index.hash;
  if (unchanged_index) {
    const std::optional<std::string> missing = first_missing_game_file(game_, old_cache->managed_files);
    if (!missing) {
      report("ready", 1, 1, 100, "Modpack [" + pack.name + "] al día en v" + pack.version);
      return PackwizSyncOutcome{PackwizUpToDate{pack.version, old_cache->managed_files.size()}};
    }
    (void)write_log_line(kLogInfo, kLogTargetPackwiz, "pack_file_missing",
                         "instance=" + id_ + " file=" + sanitize_log_text(*missing));
  }

  // A linked folder leading nowhere on the way to a file of the last release fails the run naming it before
  // anything of this one is fetched or placed: that file could be neither checked nor removed, and the new
  // files would land beside the old ones.
  if (old_cache) {
    std::vector<std::string> removable;
    for (const std::string& path : old_cache->managed_files) {
      if (!is_packwiz_user_file(path)) removable.push_back(path);
    }
    if (auto failure = unreachable_linked_folder(game_, removable)) return Failed{std::move(*failure)};
  }

  if (unchanged_index) {
    report("checking", 1, 10, 15, "Faltan archivos del modpack (v" + pack.version + "). Obteniendo índice...");
  } else {
    report("checking", 1, 10, 15, "Nueva versión detectada (v" + pack.version + "). Obteniendo índice...");
  }
  auto index = fetch_index(pack);
  if (!index) return std::move(index).take_failure();
  if (old_cache) {
    remember_earlier(*old_cache, *index);
    take_earlier_digests(*old_cache);
  }

  // Every path the index names is checked before anything is fetched for any entry, so a refused one ends
  // the run with nothing of the pack downloaded or placed; one that names the launcher's own files is left
  // out. The checked paths are not kept (an index may list hundreds of thousands): each entry's is made
  // again in its turn.
  const std::uint64_t n = index->files.size();
  std::vector<bool> left_out(n, false);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string_view file = index->files[i].file;
    if (skips_launcher_file(file)) {
      left_out[i] = true;
      continue;
    }
    if (auto path = validate_pack_relative_path(file); !path) return std::move(path).take_failure();
  }
  const auto checked_path = [&](std::uint64_t i) { return std::move(validate_pack_relative_path(index->files[i].file)).value(); };
  const auto is_metafile = [&](std::uint64_t i, const std::string& path) {
    return index->files[i].metafile.value_or(false) || path.ends_with(".pw.toml");
  };
  // A metafile at the top of the game folder places its file there, beside what the launcher keeps for
  // itself; only its text names that file. Such metafiles are read and judged before any entry's file is
  // fetched, so one that fails fails just as early, and one whose file is left out (the launcher's own
  // among them) is known. Their texts are not kept: each is fetched again and judged again in its turn, so
  // however many a pack lists, one text at a time is held.
  std::set<std::uint64_t> left_out_early;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (left_out[i]) continue;
    const std::string path = checked_path(i);
    if (!is_metafile(i, path) || path.find('/') != std::string::npos) continue;
    runtime::throw_if_discarded();
    auto text = fetch_metafile_text(index->files[i]);
    if (!text) return std::move(text).take_failure();
    auto plan = plan_metafile(index->files[i], *text, path);
    if (!plan) return std::move(plan).take_failure();
    if (!*plan) left_out_early.insert(i);
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    runtime::throw_if_discarded();
    if (left_out[i] || left_out_early.contains(i)) continue;
    const IndexFileRef entry = index->files[i];
    const std::string path = checked_path(i);
    const std::uint8_t percent = entry_percent(i, n);
    std::optional<std::string> failure;
    if (is_metafile(i, path)) {
      auto text = fetch_metafile_text(entry);
      if (!text) return std::move(text).take_failure();
      auto plan = plan_metafile(entry, *text, path);
      if (!plan) return std::move(plan).take_failure();
      if (!*plan) continue;
      failure = metafile_entry(*index, entry, path, **plan, i + 1, n, percent);
    } else {
      if (rule_.leaves_alone(path, instances::Reach::write)) continue;
      failure = plain_entry(*index, entry, path, i + 1, n, percent);
    }
    if (failure) return Failed{std::move(*failure)};
  }
  // Every entry is done: the index (and what views it) goes before the cache is written.
  index_paths_ = PathSet();
  index->files = IndexFiles();

  if (old_cache) {
    if (auto failure = remove_obsolete(*old_cache)) return Failed{std::move(*failure)};
  }

  std::vector<std::string> preserved = preserved_files();
  if (auto failure = store_packwiz_cache(game_, pack, std::move(managed_), clock_, std::move(mod_files_),
                                          std::move(placed_), std::move(preserved))) {
    return Failed{std::move(*failure)};
  }

  report("ready", n, n, 100,
         "Modpack actualizado a v" + pack.version + " (" + std::to_string(downloaded_.size()) + " descargados, " +
             std::to_string(removed_.size()) + " eliminados)");
  return PackwizSyncOutcome{PackwizUpdated{pack.version, std::move(downloaded_), std::move(removed_), unchanged_}};
}

}  // namespace

Outcome<PackwizSyncOutcome> sync_packwiz_pack(const PackwizEmit& emit, std::string_view installation_id,
                                              std::string_view pack_url, const fs::path& game_folder,
                                              const PackwizRunSettings& settings) {
  PackRun run(emit, installation_id, pack_url, game_folder, settings);
  return run.run();
}

Outcome<PackwizSyncOutcome> run_packwiz_sync(const PackwizEmit& emit, std::string_view installation_id,
                                             const std::optional<std::string>& backend_url,
                                             const PackwizRunSettings& settings) {
  DirResult instance = instances::instance_directory(installation_id);
  if (!instance.ok()) return Failed{std::move(instance.error)};
  const std::optional<std::string> pack_url = resolve_packwiz_pack_url(installation_id, *instance.path, backend_url);
  if (!pack_url) {
    return PackwizSyncOutcome{
        PackwizSkipped{"instancia " + std::string(installation_id) + " no tiene modpack packwiz configurado"}};
  }
  const fs::path game = *instance.path / "game";
  if (auto failure = files::ensure_game_folder(game)) return Failed{std::move(*failure)};
  return sync_packwiz_pack(emit, installation_id, *pack_url, game, settings);
}

}  // namespace quillon::packwiz
