#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/client_home.h"
#include "common/time.h"
#include "instances/install_state.h"
#include "instances/instance.h"
#include "instances/manifest.h"
#include "json/record.h"

// The local instance database, "local_backend.json" in the data folder: the instances managed on this
// computer, their access codes, members and manifests, and the install state of every installation.
//
// Nothing keeps the database in memory: each user loads it, changes its copy and saves it. Two locks guard
// it, both process-wide:
//   - the file lock, held only for file-system work (the read of a load, every write through
//     write_file_under_db_lock, which other modules use for their own small state files too). A holder
//     that leaves by an exception poisons it; from then on every use fails with "local db lock poisoned".
//   - the transaction lock, held across a whole load (read, normalise, rewrite) or save, and across the
//     load-change-save of update(), so that two updates never lose each other's change. It is re-entrant:
//     load() and save() may be called inside update()'s change function.
namespace quillon::instances {

inline constexpr std::string_view kLocalDbFileName = "local_backend.json";
inline constexpr std::string_view kLocalDbLockPoisoned = "local db lock poisoned";

struct AccessCode {
  std::string code;
  std::string instance_uuid;
  std::optional<std::uint32_t> max_uses;
  std::vector<std::string> claimed_by;
  std::optional<std::string> expires_at;
  bool enabled = false;

  bool operator==(const AccessCode&) const = default;
};

struct InstanceMember {
  std::string instance_uuid;
  std::string profile_id;
  std::string profile_name;
  std::string role;
  std::string joined_at;

  bool operator==(const InstanceMember&) const = default;
};

struct LocalBackendDb {
  std::vector<QuillonInstance> instances;
  std::vector<AccessCode> access_codes;
  std::vector<InstanceMember> members;
  std::vector<InstanceManifest> manifests;
  std::vector<InstanceInstallState> install_states;

  bool operator==(const LocalBackendDb&) const = default;
};

const json::Record<AccessCode>& json_record(json::Tag<AccessCode>);
const json::Record<InstanceMember>& json_record(json::Tag<InstanceMember>);
const json::Record<LocalBackendDb>& json_record(json::Tag<LocalBackendDb>);

// --- Normalisation (every load runs both, in this order).

// The manifest a local instance gets when it has none: its uuid, game and loader versions and server
// address, Java 21, 4096 MB, an empty policy map, the fourteen launch arguments with placeholders, the
// folders mods, config and resourcepacks, one Fabric loader library and one thumbnail asset.
InstanceManifest default_instance_manifest(const QuillonInstance& instance);
// Appends a default manifest for every instance whose uuid no manifest carries (exact comparison); the
// instances are chosen before anything is appended.
void build_private_instance_manifest(LocalBackendDb& db);
// Appends a fresh install state for every instance whose uuid no install state carries; all appended states
// share one time.
void ensure_install_state_entries(LocalBackendDb& db, const Clock& clock);
// Appends a fresh install state for `installation_id` unless one carries it already.
void find_or_insert_install_state(LocalBackendDb& db, std::string_view installation_id, const Clock& clock);

// --- Text forms.

// The file form: indented by two spaces, no line break after the final brace. Manifest URLs of files,
// libraries and assets that begin with "http://" or "https://" are written empty and every manifest's
// packages as "[]"; `db` itself is not changed.
std::string local_db_file_text(const LocalBackendDb& db);
// Strict reading of the whole text, then, when that fails, the first value alone (anything after it
// ignored). Blank text or a failure of both gives the strict reading's error.
json::Result<LocalBackendDb> read_local_db_text(std::string_view text);

// --- The file.

// The data folder, resolved on every use, or the text of why it could not be had.
using DataDirResult = DirResult;
using DataDirSource = std::function<DataDirResult()>;

// A loaded database, or the error text.
struct LoadResult {
  std::optional<LocalBackendDb> db;
  std::string error;
  bool ok() const { return db.has_value(); }
};

// How a save reaches the disk. Both flush the new file before it is renamed into place, so the file is
// never left empty or cut; durable (the default) also flushes the folder, progress_only does not (a record
// the next save replaces anyway, whose rename a machine that stops at once may lose; see
// FileReplaceOptions::durable).
enum class SaveMode { durable, progress_only };

class LocalDb {
 public:
  // The database of the client home: "local_backend.json" in client_data_dir(), resolved at every use.
  LocalDb();
  explicit LocalDb(DataDirSource data_dir, const Clock& clock = system_clock());
  // A database in a fixed folder.
  explicit LocalDb(std::filesystem::path data_dir, const Clock& clock = system_clock());

  // The database file's path, or the data folder's error.
  DataDirResult file_path() const;

  // Reads the file (a missing file is an empty database; any other failure to read it is an error and the
  // file is left alone), normalises it, saves it unless the file already holds exactly that text, and returns
  // it as read (URLs and packages unblanked).
  LoadResult load() const;
  // Writes `db` in the file form through write_file_under_db_lock.
  std::optional<std::string> save(const LocalBackendDb& db, SaveMode mode = SaveMode::durable) const;
  // Load, change, save as one transaction. When `change` returns an error text nothing more is saved and
  // the text is the result; otherwise the changed database is saved. The file is written once: the load's
  // own save is folded into the final one (on a refused change the load is saved as load() would).
  std::optional<std::string> update(const std::function<std::optional<std::string>(LocalBackendDb&)>& change,
                                    SaveMode mode = SaveMode::durable) const;

 private:
  // load() without its save; the file's text in `read_text` when asked (empty for a missing file).
  LoadResult read_normalised(std::string* read_text = nullptr) const;

  DataDirSource data_dir_;
  const Clock* clock_;
};

// The operations on the client home's database (LocalDb()).
LoadResult load_local_backend_db();
std::optional<std::string> save_local_backend_db(const LocalBackendDb& db);
std::optional<std::string> update_local_backend_db(
    const std::function<std::optional<std::string>(LocalBackendDb&)>& change);

// Replaces `target` with `bytes` atomically (write_file_atomically) while holding the file lock.
std::optional<std::string> write_file_under_db_lock(const std::filesystem::path& target, std::string_view bytes,
                                                    SaveMode mode = SaveMode::durable);

// Test hooks for the poisoned state of the file lock.
bool local_db_lock_poisoned();
void poison_local_db_lock_for_test();
void clear_local_db_lock_poison_for_test();

}  // namespace quillon::instances
