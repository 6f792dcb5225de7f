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
#include <unordered_map>
#include <unordered_set>
#include <system_error>
#include <utility>

#include "common/fd_io.h"
#include "common/os_error.h"
#include "files/beneath.h"
#include "files/temporary_name.h"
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
#include "runtime/memory.h"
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

// The files of one .mrpack package.
struct PackGroup {
  std::string pack_sha512;    // lower-case: the group's key, as the part file is named
  std::string_view pack_url;  // of the file that opened the group
  std::optional<std::uint64_t> size;
  std::vector<std::size_t> members;  // positions in the fetch list
};

// The files of every bundle id whose archive has one digest (any case): one archive, one job.
struct BundleGroup {
  const ModpackBundle* bundle = nullptr;  // of the first id that named the digest
  std::vector<std::size_t> members;       // positions in the fetch list
};

// One download job, as little as it takes to make it when it starts: its request, its part file and what it
// extracts are made from the fetch list and the groups then, and go when it ends.
struct Job {
  enum class Kind : std::uint8_t { object, pack, bundle } kind = Kind::object;
  std::size_t at = 0;  // object: the position in the fetch list; pack, bundle: the group
};

// What the walk over the fetch list decided: the jobs in their order (objects in plan order, then packages,
// then bundles) with the groups they draw on, and the CurseForge files the player may have to fetch.
struct StepJobs {
  std::vector<Job> jobs;
  std::vector<PackGroup> packs;
  std::vector<BundleGroup> bundles;
  std::unordered_map<std::size_t, std::string> looked_up;  // addresses CurseForge gave, by fetch position
  std::vector<ManualCandidate> candidates;
};

// A content of the fetch list: its digest as the manifest writes it, and its size.
struct Content {
  std::string_view sha512;
  std::uint64_t size = 0;
};
struct ContentHash {
  std::size_t operator()(const Content& c) const noexcept {
    return AsciiCaseHash{}(c.sha512) ^ (std::hash<std::uint64_t>{}(c.size) * 31);
  }
};
struct ContentEqual {
  bool operator()(const Content& a, const Content& b) const noexcept {
    return a.size == b.size && AsciiCaseEqual{}(a.sha512, b.sha512);
  }
};

// The pairs (lower-case digest, size) already in the object store, checked on the verification workers.
Checked<std::unordered_set<std::string>> objects_at_hand(const std::shared_ptr<files::VerificationIndex>& index,
                                                         const fs::path& objects,
                                                         std::span<const PlannedFetch> fetch) {
  std::vector<files::StoreObject> wanted;
  {
    std::unordered_set<Content, ContentHash, ContentEqual> seen;
    for (const PlannedFetch& planned : fetch) {
      if (seen.insert({planned.file->sha512, planned.file->size}).second) {
        wanted.push_back({ascii_lower(planned.file->sha512), planned.file->size});
      }
    }
  }
  if (wanted.empty()) return std::unordered_set<std::string>{};
  // The job owns what it reads: a dropped step leaves it to end on its own.
  auto results = runtime::run_blocking([index, objects, wanted = std::move(wanted)] {
    return files::verify_files_parallel(wanted, [&](const files::StoreObject& object) {
      return files::check_store_object(*index, objects, object);
    });
  });
  std::unordered_set<std::string> present;
  for (auto& result : results) {
    if (!result.ok()) return result.error();
    if (result.value()) present.insert(std::move(*result.value()));
  }
  return present;
}

// The walk of the fetch list in plan order, one job per digest (any case) neither at hand nor taken by an
// earlier file: every CurseForge file looked up, every package source checked, the files of each package and
// each bundle grouped; then the bundle ids found among the manifest's bundles, those with one digest made one
// job.
Checked<StepJobs> walk_fetch_list(const ApplyPlanInputs& in, const std::unordered_set<std::string>& present) {
  StepJobs out;
  // Views of the digests at hand and of the fetch list's own texts.
  std::unordered_set<std::string_view, AsciiCaseHash, AsciiCaseEqual> taken(present.begin(), present.end());
  std::unordered_map<std::string, std::size_t> pack_at;  // lower-case package digest -> group
  std::vector<std::pair<std::string_view, std::vector<std::size_t>>> by_id;  // bundle ids in order of appearance
  std::unordered_map<std::string_view, std::size_t> id_at;
  for (std::size_t i = 0; i < in.fetch.size(); ++i) {
    const PlannedFetch& planned = in.fetch[i];
    const ModpackFile& file = *planned.file;
    if (!taken.insert(file.sha512).second) continue;
    if (std::holds_alternative<ModrinthSource>(file.source) || std::holds_alternative<UrlSource>(file.source)) {
      out.jobs.push_back({Job::Kind::object, i});
    } else if (const auto* cf = std::get_if<CurseforgeSource>(&file.source)) {
      CurseforgeDecision decision = lookup_curseforge_file(in.client, in.backend_base, *cf);
      if (decision.download_url) {
        out.looked_up.emplace(i, std::move(*decision.download_url));
        out.jobs.push_back({Job::Kind::object, i});
      } else {
        out.candidates.push_back(
            {planned.path, ascii_lower(file.sha512), file.size, *cf, std::move(decision.page_url)});
      }
    } else if (const auto* b = std::get_if<BundleSource>(&file.source)) {
      const auto [at, fresh] = id_at.try_emplace(b->bundle, by_id.size());
      if (fresh) by_id.emplace_back(b->bundle, std::vector<std::size_t>{});
      by_id[at->second].second.push_back(i);
    } else if (const auto* p = std::get_if<MrpackEntrySource>(&file.source)) {
      if (Check ok = check_mrpack_source(p->pack_url, p->pack_sha512, p->pack_size, p->entry); !ok) return ok.error();
      // Two spellings of one digest are one package: one job, one part file.
      const auto [at, fresh] = pack_at.try_emplace(ascii_lower(p->pack_sha512), out.packs.size());
      if (fresh) out.packs.push_back(PackGroup{at->first, p->pack_url, {}, {}});
      PackGroup& group = out.packs[at->second];
      if (const auto declared = p->declared_pack_size()) {
        if (!group.size) {
          group.size = declared;
        } else if (*group.size != *declared) {
          return std::string(kIncompatiblePackSizes);
        }
      }
      group.members.push_back(i);
    } else {
      return "El archivo " + planned.path + " no tiene fuente de descarga";
    }
  }

  for (std::size_t k = 0; k < out.packs.size(); ++k) out.jobs.push_back({Job::Kind::pack, k});

  std::unordered_map<std::string_view, const ModpackBundle*> bundle_named;  // the first bundle of each id
  for (const ModpackBundle& bundle : in.manifest.bundles) bundle_named.try_emplace(bundle.id, &bundle);
  std::unordered_map<std::string, std::size_t> bundle_at;  // lower-case archive digest -> group
  for (auto& [id, members] : by_id) {
    const auto named = bundle_named.find(id);
    if (named == bundle_named.end()) return "Paquete " + std::string(id) + " no encontrado";
    const auto [at, fresh] = bundle_at.try_emplace(ascii_lower(named->second->sha512), out.bundles.size());
    if (fresh) {
      out.jobs.push_back({Job::Kind::bundle, out.bundles.size()});
      out.bundles.push_back({named->second, std::move(members)});
    } else {
      auto& into = out.bundles[at->second].members;
      into.insert(into.end(), members.begin(), members.end());
    }
  }
  return out;
}

// The address a job downloads from as written: the file's source, CurseForge's answer, the package's or the
// bundle's.
std::string_view written_address(const StepJobs& step, std::span<const PlannedFetch> fetch, const Job& job) {
  switch (job.kind) {
    case Job::Kind::object: {
      const FileSource& source = fetch[job.at].file->source;
      if (const auto* m = std::get_if<ModrinthSource>(&source)) return m->url;
      if (const auto* u = std::get_if<UrlSource>(&source)) return u->url;
      return step.looked_up.at(job.at);
    }
    case Job::Kind::pack:
      return step.packs[job.at].pack_url;
    case Job::Kind::bundle:
      return step.bundles[job.at].bundle->url;
  }
  return {};
}

// The declared size of what a job downloads; 0: unknown.
std::uint64_t job_size(const StepJobs& step, std::span<const PlannedFetch> fetch, const Job& job) {
  switch (job.kind) {
    case Job::Kind::object: return fetch[job.at].file->size;
    case Job::Kind::pack: return step.packs[job.at].size.value_or(0);
    case Job::Kind::bundle: return step.bundles[job.at].bundle->size;
  }
  return 0;
}

// The part file a job writes.
fs::path job_part_file(const StepJobs& step, const ApplyPlanInputs& in, const Job& job) {
  switch (job.kind) {
    case Job::Kind::object: return in.partials / (ascii_lower(in.fetch[job.at].file->sha512) + ".part");
    case Job::Kind::pack: return in.partials / (step.packs[job.at].pack_sha512 + ".mrpack.part");
    case Job::Kind::bundle: return in.partials / (ascii_lower(step.bundles[job.at].bundle->sha512) + ".zip.part");
  }
  return {};
}

// The address to send: written as a browser sends an address with a blank or a non-ASCII letter (its escapes
// kept), checked, then mapped onto the public root.
Checked<net::Url> sendable_address(std::string_view written, const ApplyPlanInputs& in) {
  const std::string address = net::encode_url_text(written);
  if (auto checked = check_download_url(address, in.backend_base); !checked) return checked.error();
  return resolve_public_file_url(address, in.backend_base, in.public_root);
}

// The requests of a package's or a bundle's files: the entry inside the package, or the file's path inside the
// bundle; the lower-cased digest and the size.
std::vector<mrpack::EntryRequest> entry_requests(std::span<const PlannedFetch> fetch,
                                                 const std::vector<std::size_t>& members, bool package_entries) {
  std::vector<mrpack::EntryRequest> requests;
  requests.reserve(members.size());
  for (const std::size_t i : members) {
    const ModpackFile& file = *fetch[i].file;
    std::string name = package_entries ? std::get<MrpackEntrySource>(file.source).entry : fetch[i].path;
    requests.push_back({std::move(name), ascii_lower(file.sha512), file.size});
  }
  return requests;
}

// Runs one job, made now from what the walk decided; its address was checked before any job started.
Check run_job(const StepJobs& step, const ApplyPlanInputs& in, const DownloadJobContext& context, const Job& job) {
  auto url = sendable_address(written_address(step, in.fetch, job), in);
  if (!url) return url.error();
  switch (job.kind) {
    case Job::Kind::object: {
      const PlannedFetch& planned = in.fetch[job.at];
      const ObjectJob object{modpack_download_request(url.value(), in.backend_base), ascii_lower(planned.file->sha512),
                             planned.file->size, planned.path};
      return run_object_job(object, context);
    }
    case Job::Kind::bundle: {
      const BundleGroup& group = step.bundles[job.at];
      const ModpackBundle& bundle = *group.bundle;
      const BundleJob archive{bundle.id, modpack_download_request(url.value(), in.backend_base), bundle.sha512,
                              bundle.size, entry_requests(in.fetch, group.members, false)};
      return run_bundle_job(archive, context);
    }
    case Job::Kind::pack: {
      const PackGroup& group = step.packs[job.at];
      const mrpack::PackageDownload download{url.value().to_string(), group.pack_sha512, group.size,
                                             job_part_file(step, in, job), context.floor};
      if (Check fetched = mrpack::fetch_mrpack(download, in.settings, context.downloaded); !fetched) return fetched;
      std::vector<mrpack::EntryRequest> entries = entry_requests(in.fetch, group.members, true);
      Check extracted = runtime::run_blocking([part = download.part_file, entries, objects = context.objects] {
        return mrpack::check_mrpack_archive(part, entries, objects);
      });
      if (!extracted) return extracted;
      return stamp_delivered_objects(context.index, context.objects, entries);
    }
  }
  return Passed{};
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

  // 3-4. The walk, and the jobs in their order.
  auto walked = walk_fetch_list(in, present.value());
  if (!walked) return walked.error();
  const StepJobs& step = walked.value();

  // 5. Copies fetched by hand.
  std::vector<ManualDownload> manual;
  if (!step.candidates.empty()) {
    auto taken_copies = take_manual_copies(step.candidates, manual_copy_folders(in.modpack_folder), in.objects);
    if (!taken_copies) return taken_copies.error();
    manual = std::move(taken_copies.value());
  }

  // 6. Every address before any download; each job makes its request again when it starts.
  std::uint64_t total = 0;
  for (const Job& job : step.jobs) {
    if (auto url = sendable_address(written_address(step, in.fetch, job), in); !url) return url.error();
    total += job_size(step, in.fetch, job);
  }

  // 7.
  if (step.jobs.empty()) return manual;

  // 8-10. Twelve at a time, progress at once, on every finished job and on every tick. The jobs' transfers
  // are one step, measured by one speed floor.
  std::atomic<std::uint64_t> downloaded{0};
  const DownloadJobContext context{in.client, in.partials, in.objects, downloaded, *index,
                                   in.client.http->new_step_floor()};
  const std::uint64_t job_count = step.jobs.size();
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
    runtime::BoundedStream<Check> stream(kMaxJobsInFlight, step.jobs.size(),
                                         [&](std::size_t i) { return run_job(step, in, context, step.jobs[i]); });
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
  runtime::release_free_memory();  // what the jobs' threads held, before the object index is written
  if (!failure) return manual;
  // A full disk: no part file of the step stays to hold the space; objects already in the store stay.
  if (auto full = context.floor->end_reason()) {
    for (const Job& job : step.jobs) ::unlink(job_part_file(step, in, job).c_str());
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

// A fresh empty temporary (0600, never an existing name) in the folder of the file the target names: its own
// folder, reached from the game folder through the player's linked folders, or where the target leads when it
// is itself a link. Its name is a placement's (files::kPlacementForm, the file's name shortened where the whole
// would not fit), which the placement step recognises as a leftover of an interrupted run (and StagedFile
// renames, should a sweep take it).
Outcome<files::StagedFile> reserve_temporary(const fs::path& game_folder, std::string_view relative) {
  auto entry = files::open_entry_beneath(game_folder, relative, true, files::Links::follow);
  if (!entry) return std::move(entry).take_failure();
  for (int attempt = 0;; ++attempt) {
    const std::string name = files::temporary_name_in(entry->folder.get(), entry->name, files::kPlacementForm);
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
