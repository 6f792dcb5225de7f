// A sync killed with SIGKILL at random points of an update never leaves a half-written game file or state
// file, and the next sync always brings the folder to the new version, downloading only what the store
// lacks.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/modpack_backend.h"
#include "local_state_support.h"
#include "modpack/apply.h"
#include "modpack/local_state.h"
#include "modpack/progress.h"
#include "modpack/sync.h"
#include "update_support.h"

extern char** environ;

namespace quillon::modpack {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::FakeModpackBackend;
using ::quillon::testing::read_file;
using ::quillon::testing::TempClientHome;
using testing::files_below;
using testing::kStamp;
using testing::record_for;
using testing::set_time;
using testing::write_text;

constexpr const char* kId = "crash";
const std::string kMarker = "quillon-updater/managed-by-launcher";
constexpr int kRounds = 200;

// A file of a few KiB whose every byte says which version of which path it belongs to.
std::string content(const std::string& version, const std::string& path) {
  std::string line = version + " " + path + "\n";
  std::string bytes;
  while (bytes.size() < 3000 + path.size() * 40) bytes += line;
  return bytes;
}

std::string folder_of(int i) { return i % 3 == 0 ? "mods/" : i % 3 == 1 ? "config/deep/" : ""; }

// The installation's private home on a memory file system when there is one, so that each round takes
// milliseconds and the kills fall at many points of the work; renames behave alike on every file system.
class MemoryTmpdir {
 public:
  MemoryTmpdir() {
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  ~MemoryTmpdir() {
    if (previous_) ::setenv("TMPDIR", previous_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> previous_;
};

// The child program, started once; each sync it runs is a fork of it (see crash_child/update_child.cpp).
class SyncForker {
 public:
  SyncForker(const std::string& installation_id, const std::string& base_url) {
    int commands[2];
    int out[2];
    if (::pipe2(commands, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(commands[0]);
      ::close(commands[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, out[1], 4);
    char* const argv[] = {const_cast<char*>(QUILLON_MODPACK_UPDATE_CHILD), const_cast<char*>(installation_id.c_str()),
                          const_cast<char*>(base_url.c_str()), nullptr};
    // Symbols bound once at the start, so that no fork pays for binding them again.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>("LD_BIND_NOW=1"));
    env.push_back(nullptr);
    if (::posix_spawn(&program_, QUILLON_MODPACK_UPDATE_CHILD, &actions, nullptr, argv, env.data()) != 0) program_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(commands[0]);
    ::close(out[1]);
    commands_ = commands[1];
    out_ = out[0];
  }
  ~SyncForker() {
    if (commands_ >= 0) ::close(commands_);  // the program ends at the end of its commands
    if (out_ >= 0) ::close(out_);
    if (program_ > 0) ::waitpid(program_, nullptr, 0);
  }
  SyncForker(const SyncForker&) = delete;
  SyncForker& operator=(const SyncForker&) = delete;

  bool started() const { return program_ > 0; }

  // Starts a sync: its process id, or -1.
  pid_t start_sync() {
    const char go = 'g';
    if (::write(commands_, &go, 1) != 1) return -1;
    std::string head;
    if (!read_bytes(5, head) || head[0] != 'S') return -1;
    std::int32_t pid = 0;
    std::memcpy(&pid, head.data() + 1, sizeof pid);
    return pid;
  }

  // Progress bytes until `wanted` arrived or the sync ended.
  std::string progress(std::size_t wanted) {
    std::string seen;
    while (seen.size() < wanted && (seen.empty() || (seen.back() != 'D' && seen.back() != 'F'))) {
      if (!read_bytes(1, seen)) break;
    }
    return seen;
  }

  // Kills the sync and waits until it has been reaped: its wait status, or -1. Progress bytes that were
  // still on their way are added to `seen`.
  int kill_sync(pid_t pid, std::string& seen) {
    if (::kill(pid, SIGKILL) != 0) return -1;
    for (;;) {
      std::string byte;
      if (!read_bytes(1, byte)) return -1;
      if (byte[0] != 'X') {
        seen += byte;
        continue;
      }
      std::string status;
      if (!read_bytes(4, status)) return -1;
      std::int32_t value = 0;
      std::memcpy(&value, status.data(), sizeof value);
      return value;
    }
  }

 private:
  // Appends `count` bytes, each wait bounded generously.
  bool read_bytes(std::size_t count, std::string& into) {
    while (count > 0) {
      pollfd wait{out_, POLLIN, 0};
      if (::poll(&wait, 1, 60'000) != 1) return false;
      char buffer[8];
      const ssize_t n = ::read(out_, buffer, std::min(count, sizeof buffer));
      if (n <= 0) return false;
      into.append(buffer, static_cast<std::size_t>(n));
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  pid_t program_ = -1;
  int commands_ = -1;
  int out_ = -1;
};

class UpdateCrashTest : public ::testing::Test {
 protected:
  UpdateCrashTest() {
    // Version 1.0.0: 35 files. Version 2.0.0: the first 10 unchanged, the next 20 changed, 5 dropped, and 10
    // new ones, two of which share one content.
    for (int i = 0; i < 35; ++i) {
      const std::string path = folder_of(i) + "p" + std::to_string(i) + ".jar";
      old_files[path] = content("1.0.0", path);
      if (i < 10) new_files[path] = old_files[path];
      else if (i < 30) new_files[path] = content("2.0.0", path);
      else removed.insert(path);
    }
    for (int i = 0; i < 10; ++i) {
      const std::string path = folder_of(i) + "new" + std::to_string(i) + ".txt";
      new_files[path] = i == 9 ? new_files[folder_of(8) + "new8.txt"] : content("2.0.0", path);
    }
    std::vector<testing::PackFile> pack;
    for (const auto& [path, bytes] : new_files) {
      const std::string sha = sha512_hex(bytes);
      std::string name = "f" + std::to_string(pack.size());
      const std::string address = server.backend.add_file(name, bytes);
      served_name.emplace(sha, "/files/" + name);  // the first file of a content is the one fetched
      pack.push_back({path, bytes, {{"type", "url"}, {"url", address}}});
    }
    new_digest = server.publish("2.0.0", 2, pack);

    for (const auto& [path, bytes] : old_files) old_state.files[path] = record_for(bytes);
    old_state.instance_uuid = kId;
    old_state.version = "1.0.0";
    old_state.version_number = 1;
    old_state.manifest_sha512 = sha512_hex("manifest 1.0.0");
    old_state.updated_at = "2025-01-01T00:00:00+00:00";
    old_text = serialize_local_state(old_state);

    // The checkpoint, worked out here from the two versions.
    LocalState checkpoint = old_state;
    checkpoint.manifest_sha512.reset();
    for (const auto& [path, bytes] : new_files) {
      if (old_files.contains(path) && old_files.at(path) == bytes) continue;
      const auto before = old_state.files.find(path);
      checkpoint.files[path] = LocalFileRecord{before != old_state.files.end() ? before->second.sha512 : sha512_hex(bytes),
                                               true, std::nullopt, 0, 0, std::nullopt};
    }
    checkpoint_text = serialize_local_state(checkpoint);
  }

  // The installation as version 1.0.0 left it, nothing downloaded.
  void reset() {
    fs::remove_all(instance);
    for (const auto& [path, bytes] : old_files) {
      write_text(game / path, bytes);
      set_time(game / path, kStamp);
    }
    write_text(game / kMarker, "QUILLON Launcher\n");
    write_text(modpack / "estado.json", old_text);
  }

  enum class StateFile { old, checkpoint, final };

  // What a kill left: estado.json whole in one of its three forms, every game file whole in its old or new
  // form, and nothing else but leftovers of a placement in progress.
  StateFile check_after_kill(const std::string& round) {
    SCOPED_TRACE(round);
    const std::string text = read_file(modpack / "estado.json");
    StateFile state = StateFile::checkpoint;
    if (text == old_text) {
      state = StateFile::old;
    } else if (text != checkpoint_text) {
      state = StateFile::final;
      const LocalState final = parse_local_state(text);
      EXPECT_EQ(final.version, "2.0.0") << text;
      EXPECT_EQ(final.manifest_sha512, new_digest);
      EXPECT_EQ(final.files.size(), new_files.size());
      EXPECT_TRUE(modpack_files_unchanged(game, final));
    }

    auto on_disk = files_below(game);
    on_disk.erase(kMarker);
    for (const auto& [path, bytes] : on_disk) {
      const std::string name = fs::path(path).filename().string();
      if (name.starts_with(".") && name.ends_with(kGameTempSuffix)) {
        EXPECT_EQ(state, StateFile::checkpoint) << "leftover " << path;
        continue;
      }
      const bool is_old = old_files.contains(path) && old_files.at(path) == bytes;
      const bool is_new = new_files.contains(path) && new_files.at(path) == bytes;
      EXPECT_TRUE(is_old || is_new) << path << " holds " << bytes.size() << " bytes of neither version";
    }
    for (const auto& [path, bytes] : new_files) {
      if (!on_disk.contains(path)) {
        EXPECT_FALSE(old_files.contains(path)) << path << " vanished";
      }
    }
    for (const std::string& path : removed) {
      if (!on_disk.contains(path)) {
        EXPECT_NE(state, StateFile::old) << path << " deleted before the checkpoint";
      }
    }
    if (state == StateFile::old) {
      EXPECT_EQ(on_disk, old_files) << "the game folder changed before the checkpoint";
    }
    if (state == StateFile::final) {
      EXPECT_EQ(on_disk, new_files);
    }
    return state;
  }

  // The back-end files the next sync has to download: the contents the game folder still lacks that are
  // neither whole objects in the store nor whole part files (those are checked and moved without a request).
  std::multiset<std::string> downloads_expected() {
    const auto on_disk = files_below(game);
    std::set<std::string> paths;
    for (const auto& [path, bytes] : new_files) {
      const auto found = on_disk.find(path);
      if (found != on_disk.end() && found->second == bytes) continue;
      const std::string sha = sha512_hex(bytes);
      if (object_matches_sha512(modpack / "descargas" / "objetos", sha)) continue;
      const fs::path part = modpack / "descargas" / "partes" / (sha + ".part");
      if (fs::exists(part) && read_file(part) == bytes) continue;
      paths.insert(served_name.at(sha));
    }
    return {paths.begin(), paths.end()};
  }

  std::multiset<std::string> downloads_since(std::size_t first) {
    const auto all = server.backend.downloads();
    return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
  }

  MemoryTmpdir memory_tmpdir;
  testing::PackServer server{kId};
  TempClientHome home;
  fs::path instance = home.data_dir() / "instances" / kId;
  fs::path game = instance / "game";
  fs::path modpack = instance / "modpack";
  std::map<std::string, std::string> old_files;
  std::map<std::string, std::string> new_files;
  std::set<std::string> removed;
  std::map<std::string, std::string> served_name;  // content digest -> the back-end file it is fetched from
  std::string new_digest;
  LocalState old_state;
  std::string old_text;
  std::string checkpoint_text;
};

TEST_F(UpdateCrashTest, KilledSyncLeavesWholeFilesAndTheNextSyncFinishesTheUpdate) {
  SyncForker child(kId, server.base_url());
  ASSERT_TRUE(child.started());

  // One sync to its end tells how many progress bytes a whole run writes.
  reset();
  const pid_t calibration = child.start_sync();
  ASSERT_GT(calibration, 0);
  std::string whole = child.progress(100'000);
  ASSERT_TRUE(WIFSIGNALED(child.kill_sync(calibration, whole)));
  ASSERT_FALSE(whole.empty());
  ASSERT_EQ(whole.back(), 'D') << "the child's sync failed: " << whole;
  ASSERT_EQ(check_after_kill("whole run"), StateFile::final);

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  // A little past the end too, so that some kills find the sync finished.
  std::uniform_int_distribution<std::size_t> kill_after(0, whole.size() + whole.size() / 10);
  std::uniform_int_distribution<int> delay_us(0, 400);
  std::map<StateFile, int> seen;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "round " + std::to_string(round) + " (seed " + std::to_string(seed) + ")";
    reset();
    const pid_t pid = child.start_sync();
    ASSERT_GT(pid, 0) << name;
    std::string progress = child.progress(kill_after(rng));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    const int status = child.kill_sync(pid, progress);
    ASSERT_TRUE(WIFSIGNALED(status)) << name << ": the sync ended by itself, status " << status;
    ASSERT_EQ(progress.find('F'), std::string::npos) << name << ": the child's sync failed";

    const StateFile state = check_after_kill(name);
    ++seen[state];
    if (HasFailure()) FAIL() << name << " after progress \"" << progress << "\"";

    const std::multiset<std::string> expected = downloads_expected();
    const std::size_t before = server.backend.downloads().size();
    const ModpackSyncResult next = run_modpack_sync(kId, server.base_url(), {}, server.settings());
    ASSERT_TRUE(next) << name << ": " << next.error().message;
    const std::string summary = serialize_modpack_sync_summary(*next);
    EXPECT_TRUE(summary.starts_with(R"({"estado":"actualizado")") || summary.starts_with(R"({"estado":"al_dia")"))
        << name << ": " << summary;
    EXPECT_EQ(downloads_since(before), expected) << name;
    auto after = files_below(game);
    after.erase(kMarker);
    EXPECT_EQ(after, new_files) << name;
    const LocalState final = read_modpack_local_state(modpack);
    EXPECT_EQ(final.manifest_sha512, new_digest) << name;
    EXPECT_TRUE(modpack_files_unchanged(game, final)) << name;
    if (HasFailure()) FAIL() << name << " after progress \"" << progress << "\"";
  }
  ::testing::Test::RecordProperty("old_state_seen", seen[StateFile::old]);
  ::testing::Test::RecordProperty("checkpoint_seen", seen[StateFile::checkpoint]);
  ::testing::Test::RecordProperty("final_state_seen", seen[StateFile::final]);
  // The kills landed before, during and after the placement.
  EXPECT_GT(seen[StateFile::old], 0) << "seed " << seed;
  EXPECT_GT(seen[StateFile::checkpoint], 0) << "seed " << seed;
  EXPECT_GT(seen[StateFile::final], 0) << "seed " << seed;
}

}  // namespace
}  // namespace quillon::modpack
