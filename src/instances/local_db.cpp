/*
 * Keeps the local instance database as one pretty JSON file under the client data directory. Reads
 * take the whole file under a process-wide file lock, parse it strictly and then leniently, and
 * normalise it by adding missing manifests and install states. load() also rewrites the file when
 * its text differs from the normalised form. Writes go through write_file_atomically under the
 * same lock. A recursive transaction lock keeps each load, save and update whole against the
 * others in the process. An exception inside the file lock poisons it, and from then on every read
 * and write fails with kLocalDbLockPoisoned.
 */
#include "instances/local_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "common/atomic_file.h"
#include "common/endpoints.h"
#include "common/unicode.h"

namespace quillon::instances {

// max_uses and expires_at read as none when their keys are absent.
const json::Record<AccessCode>& json_record(json::Tag<AccessCode>) {
  using R = AccessCode;
  static const auto record = json::Record<R>("AccessCode")
                                 .field("code", &R::code)
                                 .field("instance_uuid", &R::instance_uuid)
                                 .field("max_uses", &R::max_uses, json::absent_none)
                                 .field("claimed_by", &R::claimed_by)
                                 .field("expires_at", &R::expires_at, json::absent_none)
                                 .field("enabled", &R::enabled);
  return record;
}

const json::Record<InstanceMember>& json_record(json::Tag<InstanceMember>) {
  using R = InstanceMember;
  static const auto record = json::Record<R>("InstanceMember")
                                 .field("instance_uuid", &R::instance_uuid)
                                 .field("profile_id", &R::profile_id)
                                 .field("profile_name", &R::profile_name)
                                 .field("role", &R::role)
                                 .field("joined_at", &R::joined_at);
  return record;
}

// manifests and install_states may be missing from a file. The first three lists are read as the
// record requires.
const json::Record<LocalBackendDb>& json_record(json::Tag<LocalBackendDb>) {
  using R = LocalBackendDb;
  static const auto record = json::Record<R>("LocalBackendDb")
                                 .field("instances", &R::instances)
                                 .field("access_codes", &R::access_codes)
                                 .field("members", &R::members)
                                 .field("manifests", &R::manifests, json::defaulted)
                                 .field("install_states", &R::install_states, json::defaulted);
  return record;
}

// ---------------------------------------------------------------------------------------------------------
// Normalisation.

InstanceManifest default_instance_manifest(const QuillonInstance& instance) {
  // The manifest takes the version fields from the instance. Example: with 1.21.5 and Fabric
  // 0.16.14 the library path is
  // "libraries/net/fabricmc/fabric-loader/0.16.14/fabric-loader-0.16.14.jar" and its URL ends
  // "/v2/versions/loader/1.21.5/0.16.14/profile/json".
  InstanceManifest m;
  m.instance_uuid = instance.uuid;
  m.minecraft_version = instance.minecraft_version;
  m.loader = instance.loader;
  m.loader_version = instance.loader_version;
  m.fabric_loader_version = instance.fabric_loader_version;
  m.java_version = 21;
  m.memory_mb = 4096;
  m.server_address = instance.server_address;
  // The ${...} names are stored unexpanded.
  m.launch_args = {"--username",     "${auth_player_name}",  "--version",    "${version_name}",
                   "--gameDir",      "${game_directory}",    "--assetsDir",  "${assets_root}",
                   "--assetIndex",   "${assets_index_name}", "--uuid",       "${auth_uuid}",
                   "--accessToken",  "${auth_access_token}"};
  m.directories = {{"mods"}, {"config"}, {"resourcepacks"}};
  const std::string& flv = instance.fabric_loader_version;
  m.libraries.push_back(ManifestLibrary{
      "fabric-loader",
      "libraries/net/fabricmc/fabric-loader/" + flv + "/fabric-loader-" + flv + ".jar",
      current_endpoints().fabric_meta + "/v2/versions/loader/" + instance.minecraft_version + "/" + flv +
          "/profile/json",
      1048576,
      "sha256:dev-placeholder-fabric",
  });
  m.assets.push_back(ManifestAsset{
      "instance-thumbnail",
      "assets/instances/" + instance.uuid + "/thumbnail.png",
      "quillon://instances/" + instance.uuid + "/thumbnail.png",
      262144,
      "sha256:dev-placeholder-thumbnail",
  });
  return m;
}

namespace {
// A linear search comparing each entry's instance_uuid exactly.
template <class List>
bool carries(const List& list, std::string_view uuid) {
  for (const auto& e : list)
    if (e.instance_uuid == uuid) return true;
  return false;
}
}  // namespace

// Existing manifests are left as they are. Missing ones are appended in instance order. The search
// runs against the list as it was before any append.
void build_private_instance_manifest(LocalBackendDb& db) {
  std::vector<const QuillonInstance*> chosen;
  for (const auto& inst : db.instances)
    if (!carries(db.manifests, inst.uuid)) chosen.push_back(&inst);
  for (const QuillonInstance* inst : chosen) db.manifests.push_back(default_instance_manifest(*inst));
}

// The fresh state is made at most once and only when some instance lacks one, so all entries added
// in one pass share one clock reading.
void ensure_install_state_entries(LocalBackendDb& db, const Clock& clock) {
  std::optional<InstanceInstallState> fresh;
  for (const auto& inst : db.instances) {
    if (carries(db.install_states, inst.uuid)) continue;
    if (!fresh) fresh = fresh_install_state(std::string(), clock);  // one time for all of them
    InstanceInstallState state = *fresh;
    state.instance_uuid = inst.uuid;
    db.install_states.push_back(std::move(state));
  }
}

// installation_id is matched against the entries' instance_uuid field.
void find_or_insert_install_state(LocalBackendDb& db, std::string_view installation_id, const Clock& clock) {
  if (carries(db.install_states, installation_id)) return;
  db.install_states.push_back(fresh_install_state(std::string(installation_id), clock));
}

// ---------------------------------------------------------------------------------------------------------
// Text forms.

namespace {

// A case-sensitive prefix test.
bool is_web_url(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

// The file form of one manifest: web URLs of files, libraries and assets blanked, no packages. Written
// field by field through the manifest's own record so that nothing has to be copied.
struct FileFormManifest {
  using value_type = InstanceManifest;
  // Keys follow the manifest record's order. Only the four list keys are written specially, and
  // every other field uses the record's own writer.
  static void write(json::Writer& w, const InstanceManifest& m) {
    const auto& rec = json_record(json::Tag<InstanceManifest>{});
    w.begin_object();
    for (const auto& f : rec.fields()) {
      w.key(f->key());
      if (f->key() == "files") write_entries(w, m.files);
      else if (f->key() == "libraries") write_entries(w, m.libraries);
      else if (f->key() == "assets") write_entries(w, m.assets);
      else if (f->key() == "packages") {
        w.begin_array();
        w.end_array();
      } else {
        f->write(w, m);
      }
    }
    w.end_object();
  }
  template <class E>
  static void write_entries(json::Writer& w, const std::vector<E>& entries) {
    const auto& fields = json_record(json::Tag<E>{}).fields();
    w.begin_array();
    for (const E& e : entries) {
      w.begin_object();
      for (const auto& f : fields) {
        w.key(f->key());
        if (f->key() == "url" && is_web_url(e.url)) w.string("");
        else f->write(w, e);
      }
      w.end_object();
    }
    w.end_array();
  }
};

}  // namespace

std::string local_db_file_text(const LocalBackendDb& db) {
  std::string out;
  // A rough size of the file form, so that the text grows in few steps.
  std::size_t estimate = 1024 + db.instances.size() * 1536 + db.install_states.size() * 320;
  for (const auto& m : db.manifests)
    estimate += 2048 + (m.files.size() + m.libraries.size() + m.assets.size() + m.directories.size()) * 640;
  out.reserve(estimate);
  // The key order is fixed, so the same database always yields the same text, which load()
  // compares byte for byte.
  json::Writer w(out, json::Writer::Style::Pretty, 0);
  w.begin_object();
  w.key("instances");
  json::write(w, db.instances);
  w.key("access_codes");
  json::write(w, db.access_codes);
  w.key("members");
  json::write(w, db.members);
  w.key("manifests");
  // Manifests go through FileFormManifest rather than their default record.
  json::write<std::vector<InstanceManifest>, json::List<FileFormManifest>>(w, db.manifests);
  w.key("install_states");
  json::write(w, db.install_states);
  w.end_object();
  return out;
}

// The lenient reader runs only after the strict one fails. When it also yields nothing, the strict
// parser's error is the one returned.
json::Result<LocalBackendDb> read_local_db_text(std::string_view text) {
  auto strict = json::parse<LocalBackendDb>(text);
  if (strict.ok()) return strict;
  auto lenient = json::parse_lenient<LocalBackendDb>(text);
  if (lenient.ok() && lenient->has_value()) return std::move(**lenient);
  return strict;
}

// ---------------------------------------------------------------------------------------------------------
// Locks.

namespace {

// One mutex guards every read and write of the file, and the flag records that a body under it
// threw.
struct FileLock {
  std::mutex mutex;
  std::atomic<bool> poisoned{false};
};

FileLock& file_lock() {
  static FileLock lock;
  return lock;
}

// It is recursive because update() calls load() while already holding it.
std::recursive_mutex& transaction_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// Runs `body` under the file lock. Returns false (and runs nothing) when the lock is poisoned; an exception
// leaving `body` poisons it.
template <class F>
bool with_file_lock(F&& body) {
  // The mutex is held for the whole body, including the poison check.
  FileLock& lock = file_lock();
  std::lock_guard<std::mutex> guard(lock.mutex);
  if (lock.poisoned.load()) return false;
  try {
    body();
  } catch (...) {
    lock.poisoned.store(true);
    // The exception is rethrown after poisoning, so the caller still sees it.
    throw;
  }
  return true;
}

std::string errno_text(int err) { return std::generic_category().message(err); }

// Reads the whole file. Nothing when it does not exist; throws nothing.
struct FileRead {
  bool missing = false;
  std::string text;
  std::string error;
};

FileRead read_whole_file(const std::filesystem::path& path) {
  FileRead r;
  // Never through a symbolic link, never blocking on a FIFO, and only a regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // A missing file is not an error; every other open failure is kept as its text.
    int err = errno;
    if (err == ENOENT) r.missing = true;
    else r.error = errno_text(err);
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // When fstat fails, `st` stays zeroed, so the error reads as EINVAL rather than EISDIR.
    r.error = S_ISDIR(st.st_mode) ? errno_text(EISDIR) : errno_text(EINVAL) + ": not a regular file";
    ::close(fd);
    return r;
  }
  // The reserve covers the reported size plus 64 KiB, so a file that does not grow while it is
  // read fits in one allocation.
  r.text.reserve(static_cast<std::size_t>(st.st_size) + (1 << 16));
  std::size_t used = 0;
  for (;;) {
    // At least 64 KiB stays free for each read. The string grows to its full capacity so the
    // reserved space is used.
    if (r.text.size() - used < (1 << 16)) r.text.resize(std::max(r.text.capacity(), used + (1 << 16)));
    ssize_t n = ::read(fd, r.text.data() + used, r.text.size() - used);
    if (n < 0) {
      // An interrupted read is retried. Any other error ends the loop, and the caller sees the
      // error before the partial text.
      if (errno == EINTR) continue;
      r.error = errno_text(errno);
      break;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  r.text.resize(used);
  ::close(fd);
  // UTF-8 is checked only when the read itself succeeded.
  if (r.error.empty() && !is_valid_utf8(r.text)) r.error = "stream did not contain valid UTF-8";
  return r;
}

}  // namespace

// Under a poisoned lock nothing is written and kLocalDbLockPoisoned is returned. Otherwise the
// writer's own error, or nothing, is passed on.
std::optional<std::string> write_file_under_db_lock(const std::filesystem::path& target, std::string_view bytes,
                                                    SaveMode mode) {
  std::optional<std::string> result;
  const bool durable = mode == SaveMode::durable;
  if (!with_file_lock([&] { result = write_file_atomically(target, bytes, durable); }))
    return std::string(kLocalDbLockPoisoned);
  return result;
}

// Reads the flag without taking the mutex.
bool local_db_lock_poisoned() { return file_lock().poisoned.load(); }
// These two only set or clear the flag; they never touch the mutex.
void poison_local_db_lock_for_test() { file_lock().poisoned.store(true); }
void clear_local_db_lock_poison_for_test() { file_lock().poisoned.store(false); }

// ---------------------------------------------------------------------------------------------------------
// The database.

LocalDb::LocalDb() : LocalDb(DataDirSource(&client_data_dir)) {}

// Copies the clock's address, so the clock must outlive the database.
LocalDb::LocalDb(DataDirSource data_dir, const Clock& clock) : data_dir_(std::move(data_dir)), clock_(&clock) {}

// A fixed directory is wrapped in a source that never fails.
LocalDb::LocalDb(std::filesystem::path data_dir, const Clock& clock)
    : data_dir_([dir = std::move(data_dir)] { return DataDirResult{dir, {}}; }), clock_(&clock) {}

// Each free function builds a default LocalDb for a single call.
LoadResult load_local_backend_db() { return LocalDb().load(); }

std::optional<std::string> save_local_backend_db(const LocalBackendDb& db) { return LocalDb().save(db); }

std::optional<std::string> update_local_backend_db(
    const std::function<std::optional<std::string>(LocalBackendDb&)>& change) {
  return LocalDb().update(change);
}

// The file name is appended only when the directory resolved. Otherwise its error is passed
// through.
DataDirResult LocalDb::file_path() const {
  DataDirResult dir = data_dir_();
  if (dir.path) *dir.path /= std::string(kLocalDbFileName);
  return dir;
}

// When the file is missing, read_text stays empty, so the normalised text differs and the file is
// created. A failed rewrite fails the load even though reading succeeded.
LoadResult LocalDb::load() const {
  std::lock_guard<std::recursive_mutex> transaction(transaction_lock());
  std::string read_text;
  LoadResult loaded = read_normalised(&read_text);
  if (!loaded.ok()) return loaded;
  // A file that already holds exactly the normalised text is left as it is.
  DataDirResult path = file_path();
  if (!path.path) return LoadResult{std::nullopt, path.error};
  const std::string text = local_db_file_text(*loaded.db);
  if (text == read_text) return loaded;
  if (auto err = write_file_under_db_lock(*path.path, text)) return LoadResult{std::nullopt, std::move(*err)};
  return loaded;
}

// A missing file yields an empty database that is then normalised. read_text is filled only when a
// file was read.
LoadResult LocalDb::read_normalised(std::string* read_text) const {
  DataDirResult path = file_path();
  if (!path.path) return LoadResult{std::nullopt, path.error};

  FileRead file;
  if (!with_file_lock([&] { file = read_whole_file(*path.path); }))
    return LoadResult{std::nullopt, std::string(kLocalDbLockPoisoned)};
  if (!file.error.empty())
    return LoadResult{std::nullopt, "no se pudo leer db local " + path.path->string() + ": " + file.error};

  LocalBackendDb db;
  if (!file.missing) {
    auto read = read_local_db_text(file.text);
    if (!read.ok()) return LoadResult{std::nullopt, read.error().message};
    db = std::move(read).value();
    if (read_text) *read_text = std::move(file.text);
  }
  build_private_instance_manifest(db);
  ensure_install_state_entries(db, *clock_);
  return LoadResult{std::move(db), {}};
}

// Writes without reading first, replacing whatever the file holds.
std::optional<std::string> LocalDb::save(const LocalBackendDb& db, SaveMode mode) const {
  std::lock_guard<std::recursive_mutex> transaction(transaction_lock());
  DataDirResult path = file_path();
  if (!path.path) return path.error;
  return write_file_under_db_lock(*path.path, local_db_file_text(db), mode);
}

// read_normalised is used instead of load so the file is not written twice. The recursive
// transaction lock lets the failure path call load() while update already holds it. Only a
// successful change is saved, with the given mode.
std::optional<std::string> LocalDb::update(const std::function<std::optional<std::string>(LocalBackendDb&)>& change,
                                           SaveMode mode) const {
  std::lock_guard<std::recursive_mutex> transaction(transaction_lock());
  LoadResult loaded = read_normalised();
  if (!loaded.ok()) return loaded.error;
  if (auto err = change(*loaded.db)) {
    // The file ends as load() leaves it (or as `change` itself saved it).
    if (LoadResult reloaded = load(); !reloaded.ok()) return reloaded.error;
    return err;
  }
  return save(*loaded.db, mode);
}

}  // namespace quillon::instances
