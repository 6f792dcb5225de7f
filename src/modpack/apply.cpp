#include "modpack/apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <utility>

#include "common/fd_io.h"
#include "common/os_error.h"
#include "common/random.h"
#include "files/beneath.h"
#include "files/verification_index.h"
#include "files/verify_workers.h"
#include "modpack/addresses.h"
#include "modpack/hash_text.h"
#include "modpack/hosts.h"
#include "modpack/local_state.h"
#include "modpack/mrpack/archive.h"
#include "modpack/mrpack/fetch.h"
#include "modpack/object_jobs.h"
#include "net/session.h"
#include "net/url.h"
#include "runtime/pool.h"
#include "runtime/stream.h"

namespace quillon::modpack {

namespace fs = std::filesystem;

namespace {

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1'000'000.0);
  return text;
}

// One file of a package group.
struct PackGroup {
  std::string pack_sha512;  // lower-case: the group's key, as the part file is named
  std::string pack_url;
  std::optional<std::uint64_t> size;
  std::vector<mrpack::EntryRequest> entries;
};

struct BundleGroup {
  std::string id;
  std::vector<mrpack::EntryRequest> files;
};

// A job before its address is checked.
struct PendingJob {
  enum class Kind { object, pack, bundle } kind = Kind::object;
  std::string address;
  std::uint64_t size = 0;
  ObjectJob object{};
  PackGroup pack{};
  BundleJob bundle{};
};

// Bundle groups in order of appearance, those whose archives have one digest (any case) made one job.
Checked<std::vector<PendingJob>> bundle_jobs(const std::vector<BundleGroup>& groups,
                                             const std::vector<ModpackBundle>& bundles) {
  std::vector<PendingJob> jobs;
  std::map<std::string, std::size_t> by_digest;
  for (const BundleGroup& group : groups) {
    const auto bundle = std::find_if(bundles.begin(), bundles.end(),
                                     [&](const ModpackBundle& b) { return b.id == group.id; });
    if (bundle == bundles.end()) return "Paquete " + group.id + " no encontrado";
    const std::string digest = ascii_lower(bundle->sha512);
    if (auto same = by_digest.find(digest); same != by_digest.end()) {
      auto& files = jobs[same->second].bundle.files;
      files.insert(files.end(), group.files.begin(), group.files.end());
      continue;
    }
    by_digest.emplace(digest, jobs.size());
    PendingJob job{.kind = PendingJob::Kind::bundle, .address = bundle->url, .size = bundle->size};
    job.bundle = BundleJob{bundle->id, {}, bundle->sha512, bundle->size, group.files};
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// The pairs (lower-case digest, size) already in the object store, checked on the verification workers.
Checked<std::set<std::string>> objects_at_hand(const std::shared_ptr<files::VerificationIndex>& index,
                                               const fs::path& objects, std::span<const PlannedFetch> fetch) {
  std::vector<files::StoreObject> wanted;
  std::set<std::pair<std::string, std::uint64_t>> seen;
  for (const PlannedFetch& planned : fetch) {
    std::string sha = ascii_lower(planned.file.sha512);
    if (seen.emplace(sha, planned.file.size).second) wanted.push_back({std::move(sha), planned.file.size});
  }
  if (wanted.empty()) return std::set<std::string>{};
  auto results = runtime::run_blocking([index, objects, wanted = std::move(wanted)] {
    return files::verify_files_parallel(wanted, [&](const files::StoreObject& object) {
      return files::check_store_object(*index, objects, object);
    });
  });
  std::set<std::string> present;
  for (auto& result : results) {
    if (!result.ok()) return result.error();
    if (result.value()) present.insert(*result.value());
  }
  return present;
}

std::string default_page(const CurseforgeSource& source) {
  return source.page_url ? *source.page_url : curseforge_project_page(source.project_id, source.file_id);
}

}  // namespace

ModpackProgress download_progress(std::string_view version, std::uint64_t completed, std::uint64_t jobs,
                                  std::uint64_t downloaded, std::uint64_t total) {
  const std::uint64_t done = std::min(downloaded, total);
  double ratio = 0.0;
  if (total > 0) {
    ratio = static_cast<double>(done) / static_cast<double>(total);
  } else if (jobs > 0) {
    ratio = static_cast<double>(completed) / static_cast<double>(jobs);
  }
  const double percent = std::clamp(8.0 + 82.0 * ratio, 0.0, 90.0);
  ModpackProgress progress;
  progress.fase = "descargando";
  progress.porcentaje = static_cast<std::uint8_t>(std::floor(percent));
  progress.mensaje =
      "Descargando modpack " + std::string(version) + ": " + megabytes(done) + " / " + megabytes(total);
  progress.actual = completed;
  progress.total = jobs;
  progress.bytes_descargados = done;
  progress.bytes_totales = total;
  progress.version = std::string(version);
  return progress;
}

CurseforgeDecision lookup_curseforge_file(const ModpackClient& client, std::string_view backend_base,
                                          const CurseforgeSource& source) {
  CurseforgeDecision fallback{std::nullopt, default_page(source)};
  net::Request request;
  request.url = std::string(backend_base) + "/v1/curseforge/files/" + std::to_string(source.project_id) + "/" +
                std::to_string(source.file_id);
  request.timeout = client.timeouts.curseforge_lookup;
  request.max_body_bytes = kMaxCurseforgeReplyBytes;
  net::attach_launcher_session(request, request.url);
  const net::SendResult sent = client.http->send(request);
  if (!sent.ok()) return fallback;
  const nlohmann::json reply = nlohmann::json::parse(sent.response->body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return fallback;

  std::optional<std::string> page;
  if (auto it = reply.find("page_url"); it != reply.end() && it->is_string() && is_curseforge_page(it->get<std::string>())) {
    page = it->get<std::string>();
  }
  if (auto it = reply.find("download_url"); it != reply.end() && it->is_string() && !it->get<std::string>().empty()) {
    return {it->get<std::string>(), fallback.page_url};
  }
  const auto allowed = reply.find("allow_distribution");
  const bool refused = allowed != reply.end() && allowed->is_boolean() && !allowed->get<bool>();
  if (!page || (refused && !reply.contains("code"))) return fallback;
  return {std::nullopt, *page};
}

Checked<std::vector<ManualDownload>> apply_modpack_plan(const ApplyPlanInputs& in) {
  // 1. The index is written back however this ends.
  const fs::path index_path = in.modpack_folder / kObjectIndexFile;
  const std::shared_ptr<files::VerificationIndex> index = files::load_verification_index(index_path);
  files::IndexSaveGuard save(index, index_path);
  // Objects of earlier runs are gone with their store once a run succeeded: their entries go too.
  if (auto failure = files::forget_gone_entries(*index)) return *failure;

  // 2. Objects already at hand.
  auto present = objects_at_hand(index, in.objects, in.fetch);
  if (!present) return present.error();

  // 3. The walk.
  std::vector<PendingJob> jobs;
  std::vector<PackGroup> packs;
  std::vector<BundleGroup> bundles;
  std::vector<ManualCandidate> candidates;
  std::set<std::string> taken;
  for (const PlannedFetch& planned : in.fetch) {
    const ModpackFile& file = planned.file;
    const std::string sha = ascii_lower(file.sha512);
    if (present.value().contains(sha) || !taken.insert(sha).second) continue;
    if (const auto* m = std::get_if<ModrinthSource>(&file.source)) {
      jobs.push_back({.address = m->url, .size = file.size, .object = {{}, sha, file.size, planned.path}});
    } else if (const auto* u = std::get_if<UrlSource>(&file.source)) {
      jobs.push_back({.address = u->url, .size = file.size, .object = {{}, sha, file.size, planned.path}});
    } else if (const auto* cf = std::get_if<CurseforgeSource>(&file.source)) {
      CurseforgeDecision decision = lookup_curseforge_file(in.client, in.backend_base, *cf);
      if (decision.download_url) {
        jobs.push_back(
            {.address = *decision.download_url, .size = file.size, .object = {{}, sha, file.size, planned.path}});
      } else {
        candidates.push_back({planned.path, sha, file.size, *cf, std::move(decision.page_url)});
      }
    } else if (const auto* b = std::get_if<BundleSource>(&file.source)) {
      auto group = std::find_if(bundles.begin(), bundles.end(), [&](const BundleGroup& g) { return g.id == b->bundle; });
      if (group == bundles.end()) group = bundles.insert(bundles.end(), BundleGroup{b->bundle, {}});
      group->files.push_back({planned.path, sha, file.size});
    } else if (const auto* p = std::get_if<MrpackEntrySource>(&file.source)) {
      if (Check ok = check_mrpack_source(p->pack_url, p->pack_sha512, p->pack_size, p->entry); !ok) return ok.error();
      // Two spellings of one digest are one package: one job, one part file.
      const std::string pack_sha = ascii_lower(p->pack_sha512);
      auto group = std::find_if(packs.begin(), packs.end(),
                                [&](const PackGroup& g) { return g.pack_sha512 == pack_sha; });
      if (group == packs.end()) group = packs.insert(packs.end(), PackGroup{pack_sha, p->pack_url, {}, {}});
      if (const auto declared = p->declared_pack_size()) {
        if (!group->size) {
          group->size = declared;
        } else if (*group->size != *declared) {
          return std::string(kIncompatiblePackSizes);
        }
      }
      group->entries.push_back({p->entry, sha, file.size});
    } else {
      return "El archivo " + planned.path + " no tiene fuente de descarga";
    }
  }

  // 4. Objects, then packages, then bundles.
  for (PackGroup& pack : packs) {
    const std::uint64_t size = pack.size.value_or(0);
    jobs.push_back({.kind = PendingJob::Kind::pack, .address = pack.pack_url, .size = size, .pack = std::move(pack)});
  }
  auto bundle_list = bundle_jobs(bundles, in.manifest.bundles);
  if (!bundle_list) return bundle_list.error();
  std::move(bundle_list.value().begin(), bundle_list.value().end(), std::back_inserter(jobs));

  // 5. Copies fetched by hand.
  std::vector<ManualDownload> manual;
  if (!candidates.empty()) {
    auto taken_copies = take_manual_copies(candidates, manual_copy_folders(in.modpack_folder), in.objects);
    if (!taken_copies) return taken_copies.error();
    manual = std::move(taken_copies.value());
  }

  // 6. Every address before any download. The jobs' transfers are one step, measured by one speed floor.
  std::vector<std::function<Check()>> runs;
  std::vector<fs::path> parts;  // every part file the step's jobs may write
  std::atomic<std::uint64_t> downloaded{0};
  const DownloadJobContext context{in.client, in.partials, in.objects, downloaded, *index,
                                   in.client.http->new_step_floor()};
  std::uint64_t total = 0;
  for (PendingJob& job : jobs) {
    // An address written with a blank or a non-ASCII letter is sent as a browser sends it; its escapes stay.
    const std::string address = net::encode_url_text(job.address);
    auto checked = check_download_url(address, in.backend_base);
    if (!checked) return checked.error();
    auto resolved = resolve_public_file_url(address, in.backend_base, in.public_root);
    if (!resolved) return resolved.error();
    total += job.size;
    switch (job.kind) {
      case PendingJob::Kind::object:
        parts.push_back(in.partials / (job.object.sha512 + ".part"));
        job.object.request = modpack_download_request(resolved.value(), in.backend_base);
        runs.push_back([&context, object = std::move(job.object)] { return run_object_job(object, context); });
        break;
      case PendingJob::Kind::bundle:
        parts.push_back(in.partials / (ascii_lower(job.bundle.sha512) + ".zip.part"));
        job.bundle.request = modpack_download_request(resolved.value(), in.backend_base);
        runs.push_back([&context, bundle = std::move(job.bundle)] { return run_bundle_job(bundle, context); });
        break;
      case PendingJob::Kind::pack: {
        const fs::path part = in.partials / (ascii_lower(job.pack.pack_sha512) + ".mrpack.part");
        parts.push_back(part);
        mrpack::PackageDownload download{resolved.value().to_string(), job.pack.pack_sha512, job.pack.size, part,
                                         context.floor};
        runs.push_back([&context, &settings = in.settings, download = std::move(download),
                        entries = std::move(job.pack.entries)]() -> Check {
          if (Check fetched = mrpack::fetch_mrpack(download, settings, context.downloaded); !fetched) return fetched;
          Check extracted = runtime::run_blocking([part = download.part_file, entries, objects = context.objects] {
            return mrpack::check_mrpack_archive(part, entries, objects);
          });
          if (!extracted) return extracted;
          return stamp_delivered_objects(context.index, context.objects, entries);
        });
        break;
      }
    }
  }

  // 7.
  if (runs.empty()) return manual;

  // 8-10. Twelve at a time, progress at once, on every finished job and on every tick.
  const std::uint64_t job_count = runs.size();
  std::uint64_t completed = 0;
  auto report = [&] {
    if (in.report) in.report(download_progress(in.manifest.version, completed, job_count, downloaded.load(), total));
  };
  // The first report is made before the first job starts, so it is at 8 % with nothing downloaded; it is
  // delivered once the jobs run, so that recording it (a change of install status, written to disk) does not
  // hold back the downloads.
  std::optional<ModpackProgress> first;
  if (in.report) first = download_progress(in.manifest.version, 0, job_count, 0, total);
  std::optional<std::string> failure;
  {
    runtime::BoundedStream<Check> stream(kMaxJobsInFlight, std::move(runs));
    if (first) in.report(*first);
    while (!stream.finished()) {
      auto result = stream.next_for(in.client.timeouts.progress_tick);
      if (!result) {
        if (stream.finished()) break;
        report();
        continue;
      }
      if (!*result) {
        failure = result->error();
        break;
      }
      ++completed;
      report();
    }
  }  // the jobs still running are stopped and waited for
  if (!failure) return manual;
  // A full disk: no part file of the step stays to hold the space; objects already in the store stay.
  if (auto full = context.floor->end_reason()) {
    for (const fs::path& part : parts) ::unlink(part.c_str());
    return *full;
  }
  return *failure;
}

// ---- replace_game_file

namespace {

std::mutex rename_hook_mutex;
std::function<int(const fs::path&, const fs::path&)>& rename_hook() {
  static std::function<int(const fs::path&, const fs::path&)> hook;
  return hook;
}

// The temporary name of a placement: "." + name + "." + a UUID + ".quillon-tmp", a form the placement step
// recognises as a leftover of an interrupted run (and StagedFile renames, should a sweep take it).
std::string temporary_name(std::string_view name) {
  return "." + std::string(name) + "." + uuid_v4() + std::string(kGameTempSuffix);
}

// A fresh empty temporary (0600, never an existing name) in the folder of the file the target names: its own
// folder, reached from the game folder through the player's linked folders, or where the target leads when it
// is itself a link.
Outcome<files::StagedFile> reserve_temporary(const fs::path& game_folder, std::string_view relative) {
  auto entry = files::open_entry_beneath(game_folder, relative, true, files::Links::follow);
  if (!entry) return std::move(entry).take_failure();
  for (int attempt = 0;; ++attempt) {
    const std::string name = temporary_name(entry->name);
    // Another try only for a name already taken; the entry is handed over only on success.
    struct stat info {};
    if (::fstatat(entry->folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && attempt < 8) continue;
    return files::StagedFile::create(std::move(entry).value(), name, 0600);
  }
}

// The object moved to a target where nothing is yet, in one rename that never replaces anything, into the
// target's folder reached from the game folder as reserve_temporary reaches it (a file, folder or link already
// there, a folder that cannot be reached, or a file system without the flag: false, and nothing changed; the
// placement through a temporary then reports what is wrong). Not while a test scripts the final rename.
bool place_where_nothing_is(const fs::path& object, const fs::path& game_folder, std::string_view relative) {
  {
    std::lock_guard lock(rename_hook_mutex);
    if (rename_hook()) return false;
  }
  auto entry = files::open_entry_beneath(game_folder, relative, true, files::Links::follow);
  if (!entry) return false;
  return ::renameat2(AT_FDCWD, object.c_str(), entry->folder.get(), entry->name.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

namespace detail {
void set_final_rename_hook(std::function<int(const fs::path&, const fs::path&)> hook) {
  std::lock_guard lock(rename_hook_mutex);
  rename_hook() = std::move(hook);
}
}  // namespace detail

Check replace_game_file(const fs::path& object, const fs::path& game_folder, std::string_view relative,
                        bool last_use) {
  auto target = game_file_path(game_folder, relative);
  if (!target.ok()) return target.error();
  const std::string below = target.value().lexically_relative(game_folder).generic_string();
  // A first install: the object becomes the file at once.
  if (last_use && place_where_nothing_is(object, game_folder, below)) return Passed{};

  auto staged = reserve_temporary(game_folder, below);
  if (!staged.ok()) return staged.error();
  files::StagedFile& file = staged.value();
  // The folder the temporary is in, which a link may have put outside the game folder.
  const fs::path folder = "/proc/self/fd/" + std::to_string(file.folder());
  // A write into the game folder's file that failed: a full or read-only drive behind a player's link named by
  // its link, a full disk named by the folder, the system's text otherwise.
  const auto write_failure = [&](int error) {
    return file.linked_failure(error).value_or(write_failure_text(error, target.value().parent_path()));
  };
  bool placed = last_use && ::renameat(AT_FDCWD, object.c_str(), file.folder(), file.temporary().c_str()) == 0;
  if (!placed) {
    UniqueFd source(::open(object.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) return os_error_text(errno);
    // The copy keeps the object's permission bits, as the handed-over object does.
    struct stat mode {};
    if (::fstat(source.get(), &mode) != 0) return os_error_text(errno);
    if (::fchmod(file.fd(), mode.st_mode & 07777) != 0) return write_failure(errno);
    std::vector<char> buffer(128 * 1024);
    for (;;) {
      const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_error_text(errno);
      if (n == 0) break;
      if (!write_all(file.fd(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
        return write_failure(errno);
      }
    }
  }
  std::function<int(const fs::path&, const fs::path&)> hook;
  {
    std::lock_guard lock(rename_hook_mutex);
    hook = rename_hook();
  }
  int error = 0;
  if (hook) {
    error = hook(folder / file.temporary(), folder / file.name());
    if (error == 0) file.release();
  } else {
    error = file.commit();
  }
  if (error != 0) {
    file.discard();
    // The close before the rename is where a full drive may first refuse what was written.
    if (auto linked = file.linked_failure(error)) return *linked;
    if (is_no_space(error)) return no_space_text(target.value().parent_path());
    const std::string head = "No se pudo reemplazar " + std::string(relative);
    if (error == EACCES || error == EPERM || error == EBUSY || error == ETXTBSY) {
      return head + std::string(kFileInUseTail);
    }
    return head + ": " + os_error_text(error);
  }
  return Passed{};
}

}  // namespace quillon::modpack
