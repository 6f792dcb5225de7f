#include "modpack/update_run.h"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "common/launcher_log.h"
#include "common/log_text.h"
#include "common/os_error.h"
#include "files/verification_index.h"
#include "instances/linked_places.h"
#include "modpack/apply.h"
#include "modpack/manifest.h"
#include "modpack/plan.h"
#include "modpack/update_steps.h"
#include "modpack/validate.h"
#include "runtime/cancel.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

namespace quillon::modpack {

namespace fs = std::filesystem;

namespace {

inline constexpr std::string_view kDownloadsFolder = "descargas";
inline constexpr std::string_view kObjectsFolder = "objetos";
inline constexpr std::string_view kPartialsFolder = "partes";

// What the plan job gives back: the plan, and the stored state it was made against.
struct Planned {
  Outcome<SyncPlan> plan;
  LocalState stored;
};

// The plan on the blocking pool; a job that ends by an exception gives its text. The job holds the stored state
// while it runs and gives it back with the plan, and shares the manifest, which the plan's fetch list points
// into: a dropped run leaves both to the job until it ends.
Planned plan_on_blocking_pool(const fs::path& game_folder, std::shared_ptr<const ModpackManifest> manifest,
                              LocalState stored, std::shared_ptr<instances::PlaceRule> rule) {
  try {
    return runtime::run_blocking([game_folder, manifest = std::move(manifest), stored = std::move(stored),
                                  rule = std::move(rule)]() mutable {
      Outcome<SyncPlan> plan = plan_modpack_sync(game_folder, *manifest, stored, rule.get());
      return Planned{std::move(plan), std::move(stored)};
    });
  } catch (const runtime::OperationDiscarded&) {
    throw;
  } catch (const std::exception& e) {
    return Planned{Failed{e.what()}, {}};
  }
}

std::string plan_log_message(std::string_view installation_id, std::string_view version, const SyncPlan& plan) {
  return "instance=" + std::string(installation_id) + " version=" + std::string(version) +
         " keep=" + std::to_string(plan.keep.size()) + " fetch=" + std::to_string(plan.fetch.size()) +
         " remove=" + std::to_string(plan.remove.size()) + " preserved=" + std::to_string(plan.preserved.size()) +
         " protected_skipped=" + std::to_string(plan.skipped_user_paths.size());
}

// One WARN line for each file the plan leaves alone that its place rule has not named yet (before anything is
// downloaded): the player's files the version lists (their settings, worlds and logs), the launcher's own files
// (an author who exported their own instance's game folder ships them; the rest of the version installs), and
// the files of the previous version behind a player's link that are not what the launcher placed there.
void log_left_alone(instances::PlaceRule& rule, std::string_view installation_id, const SyncPlan& plan) {
  for (const std::string& path : plan.skipped_user_paths) rule.leaves_alone_as(instances::KeptApart::player_data, path);
  for (const std::string& path : plan.skipped_launcher_paths) {
    rule.leaves_alone_as(instances::KeptApart::launcher_file, path);
  }
  for (const std::string& path : plan.kept_behind_links) {
    (void)write_log_line(kLogWarn, kLogTargetModpack, "linked_file_kept",
                         "instance=" + std::string(installation_id) + " file=" + sanitize_log_text(path) +
                             " reason=changed");
  }
}

// The name the player knows a manual file by: its file name, else the last part of its path.
std::string manual_name(const ManualDownload& manual) {
  if (manual.file_name) return *manual.file_name;
  const std::size_t slash = manual.path.rfind('/');
  return slash == std::string::npos ? manual.path : manual.path.substr(slash + 1);
}

// Writes "manuales.json", sends the "descarga_manual" report and gives the summary.
ModpackSyncResult stop_for_manual_files(const UpdateRunInputs& in, const ModpackProgressReporter& reporter,
                                        const std::string& version, std::vector<ManualDownload> manual) {
  if (auto failure = write_file_atomically(in.modpack_folder / kManualListFile, json::to_pretty(manual))) {
    return sync_failure(std::move(*failure));
  }
  std::string names;
  for (const ManualDownload& entry : manual) {
    if (!names.empty()) names += ", ";
    names += manual_name(entry);
  }
  ModpackProgress progress;
  progress.fase = std::string(kFaseDescargaManual);
  progress.porcentaje = 90;
  progress.mensaje = "Faltan " + std::to_string(manual.size()) +
                     " mod(s) que CurseForge no permite descargar automáticamente (" + names +
                     "). Pulsa «Abrir páginas», descárgalos (déjalos en Descargas) y vuelve a pulsar Jugar.";
  progress.total = manual.size();
  progress.version = version;
  progress.manuales = manual;
  emit_modpack_progress(reporter, std::move(progress));
  return ModpackSyncSummary{ModpackSyncSummary::DescargaManual{version, std::move(manual)}};
}

// Steps from the checkpoint to the end: plain file-system calls only, so that nothing can stop the run between
// the checkpoint and the final state but the end of the process. What the run holds goes once used: the stored
// state becomes the checkpoint, the plan's records the final state's, and the manifest goes before the final
// state is written.
ModpackSyncResult finish_update(const UpdateRunInputs& in, const ModpackProgressReporter& reporter,
                                std::shared_ptr<const ModpackManifest> manifest, SyncPlan plan, LocalState stored,
                                const fs::path& objects) {
  const std::string version = manifest->version;
  LocalState checkpoint = checkpoint_state(std::move(stored), plan.fetch, in.installation_id);
  if (auto failure = write_modpack_local_state(in.modpack_folder, checkpoint)) return sync_failure(std::move(*failure));

  // The plan judged every path where the player's links led it then; the writers judge it again where they lead
  // now (a link the player made while the files were downloading), with a rule of their own.
  instances::PlaceRule writers(in.game_folder, kLogTargetModpack, in.installation_id);
  const std::uint64_t total = plan.fetch.size() + plan.remove.size();
  auto placed = place_fetched_files(
      in.game_folder, objects, plan.fetch,
      [&](std::uint64_t step) {
        if (auto progress = placement_progress(version, step, total)) {
          emit_modpack_progress(reporter, std::move(*progress));
        }
      },
      &writers);
  if (!placed) return sync_failure(placed.error());
  const std::uint64_t placed_count = placed.value().size();

  // A path that is gone afterwards is counted and forgotten, whether this run deleted it (behind a link of the
  // player's too) or it was already gone; a file left where it is (behind a folder that cannot be opened) is
  // not counted and keeps its stored record, which the checkpoint still holds: no path to remove is fetched.
  std::uint64_t removed_count = 0;
  PlacedRecords records = std::move(placed).value();
  for (const std::string& path : plan.remove) {
    if (auto normalized = normalize_relative_path(path);
        normalized.ok() && writers.leaves_alone(normalized.value(), instances::Reach::remove)) {
      continue;  // not removed, and forgotten, as the plan forgets what it leaves alone
    }
    auto removed = remove_listed_file(in.game_folder, path, in.installation_id);
    if (!removed) return sync_failure(removed.error());
    if (removed.value() != ListedRemoval::kept) {
      ++removed_count;
      continue;
    }
    if (const auto kept = checkpoint.files.find(path); kept != checkpoint.files.end()) {
      records.insert_or_assign(path, kept->second);
    }
  }
  checkpoint = {};

  const bool verified = plan.fetch.empty() && plan.remove.empty();
  std::vector<std::string> preserved = std::move(plan.preserved);
  plan.fetch = {};  // it points into the manifest
  const Clock& clock = in.clock != nullptr ? *in.clock : system_clock();
  LocalState final = final_state(std::move(records), std::move(plan), *manifest, in.published.manifest_sha512,
                                 in.installation_id, clock.now());
  manifest.reset();
  runtime::release_free_memory();  // the manifest's and the checkpoint's pages, before the final text is made
  if (auto failure = write_modpack_local_state(in.modpack_folder, final)) return sync_failure(std::move(*failure));
  final = {};

  std::error_code ignored;
  fs::remove_all(in.modpack_folder / kDownloadsFolder, ignored);
  // The object index names only objects of the store, which went with it: the next run starts from an empty
  // index rather than reading every entry back only to forget it.
  if (fs::symlink_status(in.modpack_folder / kDownloadsFolder, ignored).type() == fs::file_type::not_found) {
    files::VerificationIndex none;
    (void)files::write_json_atomically(none, in.modpack_folder / kObjectIndexFile);
  }

  const std::string done = verified ? "Modpack " + version + " verificado"
                                    : "Modpack " + version + " instalado: " + std::to_string(placed_count) +
                                          " archivo(s) nuevo(s) o actualizado(s), " + std::to_string(removed_count) +
                                          " eliminado(s)";
  report_modpack_progress(reporter, kFaseListo, 100, done, version);
  return ModpackSyncSummary{
      ModpackSyncSummary::Actualizado{version, placed_count, removed_count, std::move(preserved)}};
}

}  // namespace

ModpackSyncResult run_modpack_update(UpdateRunInputs in, const ModpackProgressReporter& reporter) {
  const RemoteVersion& published = in.published;
  report_modpack_progress(reporter, kFaseComprobando, 3,
                          "Descargando la lista de archivos del modpack " + published.version, published.version);

  // The text goes once it is read: the run keeps only the records.
  std::shared_ptr<const ModpackManifest> read;
  {
    Outcome<std::string> text = fetch_manifest_text(in.client, in.base_url, in.installation_id);
    if (!text) return sync_failure(text.error());
    if (Check digest = check_manifest_digest(text.value(), published.manifest_sha512); !digest) {
      return sync_failure(digest.error());
    }
    json::Result<ModpackManifest> parsed = parse_modpack_manifest(text.value());
    if (!parsed.ok()) return sync_failure(std::string(kInvalidManifest) + parsed.error().message);
    read = std::make_shared<const ModpackManifest>(std::move(parsed).value());
  }
  runtime::release_free_memory();  // the text's pages and what reading it left
  if (Check valid = validate_modpack_manifest(*read, in.installation_id, published); !valid) {
    return sync_failure(valid.error());
  }
  const std::string version = read->version;
  report_modpack_progress(reporter, kFaseComprobando, 5, "Comparando archivos instalados", version);

  // One rule over where the player's links lead for the whole run, so that each path it leaves alone is named
  // once.
  auto rule = std::make_shared<instances::PlaceRule>(in.game_folder, kLogTargetModpack, in.installation_id);
  Planned planned = plan_on_blocking_pool(in.game_folder, read, std::move(in.state), rule);
  Outcome<SyncPlan>& plan = planned.plan;
  runtime::release_free_memory();  // what the plan's workers held
  if (!plan) return sync_failure(plan.error());
  (void)write_log_line("INFO", kLogTargetModpack, "plan", plan_log_message(in.installation_id, version, plan.value()));
  log_left_alone(*rule, in.installation_id, plan.value());

  const fs::path downloads = in.modpack_folder / kDownloadsFolder;
  const fs::path objects = downloads / kObjectsFolder;
  const fs::path partials = downloads / kPartialsFolder;
  std::error_code ec;
  fs::create_directories(objects, ec);
  if (ec) return sync_failure(os_error_text(ec));
  fs::create_directories(partials, ec);
  if (ec) return sync_failure(os_error_text(ec));

  Checked<std::vector<ManualDownload>> manual =
      apply_modpack_plan({plan.value().fetch, *read, in.base_url, published.public_files_base_url, objects, partials,
                          in.modpack_folder, in.client, in.settings,
                          [&reporter](const ModpackProgress& p) { emit_modpack_progress(reporter, p); }});
  runtime::release_free_memory();  // what the download jobs held, the object index among it
  if (!manual) return sync_failure(manual.error());
  if (!manual.value().empty()) return stop_for_manual_files(in, reporter, version, std::move(manual).value());

  std::error_code ignored;
  fs::remove(in.modpack_folder / kManualListFile, ignored);
  return finish_update(in, reporter, std::move(read), std::move(plan).value(), std::move(planned.stored), objects);
}

}  // namespace quillon::modpack
