#include "modpack/update_steps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/launcher_log.h"
#include "common/log_text.h"
#include "common/os_error.h"
#include "files/beneath.h"
#include "files/temporary_name.h"
#include "instances/backend_requests.h"
#include "modpack/apply.h"
#include "modpack/hash_text.h"
#include "net/session.h"
#include "net/status.h"
#include "net/url.h"

namespace quillon::modpack {

namespace fs = std::filesystem;

// ---- Manifest

Outcome<std::string> fetch_manifest_text(const ModpackClient& client, std::string_view base,
                                         std::string_view installation_id) {
  net::Request request;
  request.url =
      std::string(base) + "/v1/instances/" + net::percent_encode(installation_id) + "/manifest?format=modpack";
  request.timeout = client.timeouts.manifest_request;
  request.max_body_bytes = kMaxJsonReplyBytes;
  net::attach_launcher_session(request, request.url);

  std::optional<net::Response> head;
  net::BodySink sink;
  // A 2xx body is kept in the response; any other is refused at its first piece, unread.
  sink.on_head = [&](const net::Response& h) {
    head = h;
    return !h.success();
  };
  sink.on_chunk = [](std::string_view) { return false; };

  net::SendResult sent = client.http->send(request, &sink);
  if (!head && sent.ok()) head = *sent.response;  // a final reply the sink was not shown
  if (!head) {
    // A reply that announces a body over the cap is refused before the sink sees its head.
    if (sent.error->kind == net::TransportErrorKind::aborted) return Failed{sent.error->message};
    return Failed{std::string(kManifestDownloadFailed) + sent.error->message};
  }
  if (!head->success()) return Failed{"El servidor respondió " + net::status_text(head->status) + " al pedir el modpack"};
  if (!sent.ok()) return Failed{sent.error->message};
  return instances::response_body_text(*sent.response);
}

Check check_manifest_digest(std::string_view text, std::string_view published_sha512) {
  const std::string digest = sha512_hex(text);
  if (digest.size() != published_sha512.size() || ascii_lower(published_sha512) != digest) {
    return std::string(kManifestDigestMismatch);
  }
  return Passed{};
}

// ---- Checkpoint

LocalState checkpoint_state(LocalState stored, std::span<const PlannedFetch> fetch, std::string_view installation_id) {
  for (const PlannedFetch& planned : fetch) {
    const auto [at, fresh] = stored.files.try_emplace(planned.path);
    LocalFileRecord record;
    record.sha512 = fresh ? ascii_lower(planned.file->sha512) : std::move(at->second.sha512);
    record.forced = planned.file->forced;
    at->second = std::move(record);
  }
  stored.instance_uuid = std::string(installation_id);
  stored.manifest_sha512.reset();
  return stored;
}

// ---- Walking below the game folder

namespace {

std::mutex removal_hook_mutex;
std::function<int(std::string_view)>& removal_hook() {
  static std::function<int(std::string_view)> hook;
  return hook;
}

int delete_entry(int folder, const std::string& name, std::string_view listed) {
  {
    std::lock_guard lock(removal_hook_mutex);
    if (removal_hook()) {
      if (const int injected = removal_hook()(listed); injected != 0) return injected;
    }
  }
  return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
}

bool is_ascii_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "." + name + "." + six characters + kGameTempSuffix, as earlier launchers named a placement's temporary: mkstemps
// filled "XXXXXX" with ASCII letters and digits, so nothing else there ever was one (".diary.txt.(2024).quillon-tmp"
// is the player's).
bool is_earlier_placement_temporary(std::string_view name) {
  constexpr std::size_t kFilled = 6;
  if (name.size() < 3 + kFilled + kGameTempSuffix.size() || name.front() != '.' || !name.ends_with(kGameTempSuffix)) {
    return false;
  }
  const std::string_view head = name.substr(0, name.size() - kGameTempSuffix.size());
  const std::string_view filled = head.substr(head.size() - kFilled);
  return head[head.size() - kFilled - 1] == '.' && std::all_of(filled.begin(), filled.end(), is_ascii_letter_or_digit);
}


}  // namespace

bool is_placement_leftover(std::string_view name) {
  return files::is_temporary(name, files::kPlacementForm) || is_earlier_placement_temporary(name);
}

namespace {

// Deletes the leftovers of an interrupted placement in one folder of the game folder (files and links only),
// through the player's linked folders too: only the launcher's own temporaries are taken, never one a writer
// still holds (another instance's sync in a folder they share).
void sweep_placement_leftovers(const fs::path& game_folder, std::string_view folder_relative) {
  files::sweep_beneath(game_folder, folder_relative, is_placement_leftover, files::Links::follow);
}

std::string parent_of(std::string_view normalized) {
  const std::size_t slash = normalized.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(normalized.substr(0, slash));
}

}  // namespace

namespace detail {
void set_removal_hook(std::function<int(std::string_view listed)> hook) {
  std::lock_guard lock(removal_hook_mutex);
  removal_hook() = std::move(hook);
}
}  // namespace detail

// ---- Placement

Checked<PlacedRecords> place_fetched_files(const fs::path& game_folder, const fs::path& objects,
                                           std::span<const PlannedFetch> fetch,
                                           const std::function<void(std::uint64_t step)>& placed,
                                           instances::PlaceRule* rule) {
  // The fetch list's own digests, any case: the manifest they are views of outlives the placement.
  std::unordered_map<std::string_view, std::uint64_t, AsciiCaseHash, AsciiCaseEqual> uses;
  for (const PlannedFetch& planned : fetch) ++uses[planned.file->sha512];

  PlacedRecords records;
  std::set<std::string> swept;
  std::uint64_t step = 0;
  for (const PlannedFetch& planned : fetch) {
    const std::string sha = ascii_lower(planned.file->sha512);
    auto normalized = normalize_relative_path(planned.path);
    if (!normalized.ok()) return normalized.error();
    auto target = game_file_path(game_folder, normalized.value());
    if (!target.ok()) return target.error();
    if (std::string folder = parent_of(normalized.value()); swept.insert(folder).second) {
      sweep_placement_leftovers(game_folder, folder);
    }
    const bool last_use = --uses[planned.file->sha512] == 0;
    if (rule != nullptr && rule->leaves_alone(normalized.value(), instances::Reach::write)) {
      ++step;
      if (placed) placed(step);
      continue;
    }
    if (Check put = replace_game_file(objects / sha, game_folder, planned.path, last_use); !put) return put.error();

    std::optional<FileMetadata> metadata;
    if (auto read = read_file_metadata(target.value()); read.ok()) metadata = read.value();
    records.insert_or_assign(planned.path, make_local_file_record(metadata, sha, planned.file->forced, sha));
    ++step;
    if (placed) placed(step);
  }
  return records;
}

// ---- Removal

std::string removal_error_text(std::string_view listed, int error_number) {
  const std::string head = "No se pudo reemplazar " + std::string(listed);
  if (error_number == EACCES || error_number == EPERM || error_number == EBUSY || error_number == ETXTBSY) {
    return head + std::string(kFileInUseTail);
  }
  return head + ": " + os_error_text(error_number);
}

Checked<ListedRemoval> remove_listed_file(const fs::path& game_folder, std::string_view listed,
                                          std::string_view installation_id) {
  auto normalized = normalize_relative_path(listed);
  if (!normalized.ok()) return normalized.error();
  const files::Removal removal =
      files::remove_beneath(game_folder, normalized.value(), files::Links::follow,
                            [&](int folder, const std::string& name) { return delete_entry(folder, name, listed); });
  switch (removal.status) {
    case files::RemovalStatus::removed:
      return ListedRemoval::removed;
    case files::RemovalStatus::missing:
      return ListedRemoval::missing;
    case files::RemovalStatus::failed:
      // A read-only drive behind a player's link is named by its link.
      if (auto linked = files::linked_write_failure(game_folder, normalized.value(), removal.error)) return *linked;
      return removal_error_text(listed, removal.error);
    case files::RemovalStatus::linked: {
      // A link of the player's on the way leads nowhere, or to no folder: the walk names it.
      auto folder = files::open_folder_beneath(game_folder, parent_of(normalized.value()), false, listed,
                                               files::Links::follow);
      if (!folder.ok() && files::is_link_failure(folder.error())) return folder.error();
      break;  // mended meanwhile: left for the next run, as an unreachable folder is
    }
    case files::RemovalStatus::unreachable:
      break;
  }
  (void)write_log_line(kLogWarn, kLogTargetModpack, "remove_skipped",
                       "instance=" + std::string(installation_id) + " file=" + sanitize_log_text(listed) +
                           " reason=unreachable errno=" + std::to_string(removal.error));
  return ListedRemoval::kept;
}

// ---- Final state

LocalState final_state(PlacedRecords placed, SyncPlan plan, const ModpackManifest& manifest,
                       std::string_view published_sha512, std::string_view installation_id, TimePoint now) {
  LocalState state;
  state.files = std::move(placed);
  for (std::vector<PlannedRecord>* list : {&plan.keep, &plan.preserved_records}) {
    for (PlannedRecord& kept : *list) state.files.insert_or_assign(std::move(kept.path), std::move(kept.record));
    *list = {};  // the list goes once the state holds its records
  }
  state.instance_uuid = std::string(installation_id);
  state.version = manifest.version;
  state.version_number = manifest.version_number;
  state.manifest_sha512 = ascii_lower(published_sha512);
  state.updated_at = format_rfc3339_utc(now);
  return state;
}

}  // namespace quillon::modpack
