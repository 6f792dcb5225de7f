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

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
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

// The child program, started once; each sync it runs is a fork of it (see update_child.cpp).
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

// The two versions of the update, the same for every lane.
struct Versions {
  Versions() {
    // Version 1.0.0: 35 files. Version 2.0.0: the first 10 unchanged, the next 20 changed, 5 dropped, and 10
    // new ones, two of which share one content: 40 files, 30 to fetch, 5 to delete.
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
  }
  std::map<std::string, std::string> old_files;
  std::map<std::string, std::string> new_files;
  std::set<std::string> removed;
};

enum class StateFile { old, checkpoint, final };

const std::string kNext = "?next";

// One installation updated again and again by its own child program: publishes version 2.0.0 for it, resets
// it to version 1.0.0 before each round, and checks what a kill left and what the next sync made of it. A
// problem is recorded as text (lanes run on threads of their own).
class Lane {
 public:
  Lane(std::string id, const Versions& versions, testing::PackServer& server, const fs::path& data_dir)
      : id_(std::move(id)), v_(versions), server_(server), instance_(data_dir / "instances" / id_) {
    // The killed syncs and the syncs after them see two publications of the same files, the second with
    // addresses ending "?next", so that a request of a killed sync that the server only reads after the kill
    // never counts as one of the next sync.
    std::vector<testing::PackFile> killed;
    std::vector<testing::PackFile> next;
    for (const auto& [path, bytes] : v_.new_files) {
      const std::string sha = sha512_hex(bytes);
      const std::string name = id_ + "-" + std::to_string(killed.size());
      const std::string address = server_.backend.add_file(name, bytes);
      served_name_.emplace(path, "/files/" + name + kNext);
      killed.push_back({path, bytes, {{"type", "url"}, {"url", address}}});
      next.push_back({path, bytes, {{"type", "url"}, {"url", address + kNext}}});
    }
    const std::string killed_text = server_.manifest_text(id_, "2.0.0", 2, killed);
    const std::string next_text = server_.manifest_text(id_, "2.0.0", 2, next);
    killed_digest_ = sha512_hex(killed_text);
    next_digest_ = sha512_hex(next_text);
    auto& http = server_.backend.server();
    http.on("GET", "/v1/instances/" + id_ + "/manifest", [this, killed_text, next_text](const auto&) {
      return ::quillon::testing::ScriptedResponse{.body = following_ ? next_text : killed_text};
    });
    http.on("GET", "/v1/instances/" + id_ + "/version", [this](const auto&) {
      return ::quillon::testing::ScriptedResponse{.body = version_body(following_ ? next_digest_ : killed_digest_)};
    });

    LocalState old_state;
    for (const auto& [path, bytes] : v_.old_files) old_state.files[path] = record_for(bytes);
    old_state.instance_uuid = id_;
    old_state.version = "1.0.0";
    old_state.version_number = 1;
    old_state.manifest_sha512 = sha512_hex("manifest 1.0.0");
    old_state.updated_at = "2025-01-01T00:00:00+00:00";
    old_text_ = serialize_local_state(old_state);

    // The checkpoint, worked out here from the two versions.
    LocalState checkpoint = old_state;
    checkpoint.manifest_sha512.reset();
    for (const auto& [path, bytes] : v_.new_files) {
      if (v_.old_files.contains(path) && v_.old_files.at(path) == bytes) continue;
      const auto before = old_state.files.find(path);
      checkpoint.files[path] = LocalFileRecord{
          before != old_state.files.end() ? before->second.sha512 : sha512_hex(bytes), true, std::nullopt, 0, 0,
          std::nullopt};
    }
    checkpoint_text_ = serialize_local_state(checkpoint);
  }

  // Runs `rounds` kills with points drawn from `seed`; the problems found, "" when none.
  std::string run(int rounds, unsigned seed) {
    SyncForker child(id_, server_.base_url());
    if (!child.started()) return "the child program did not start";

    // One sync to its end tells how many progress bytes a whole run writes.
    reset();
    const pid_t calibration = child.start_sync();
    if (calibration <= 0) return "no sync started";
    std::string whole = child.progress(100'000);
    child.kill_sync(calibration, whole);
    if (whole.empty() || whole.back() != 'D') return "the child's sync failed: " + whole;
    if (check_after_kill() != StateFile::final) return "whole run: " + problems_;

    std::mt19937 rng(seed);
    // A little past the end too, so that some kills find the sync finished.
    std::uniform_int_distribution<std::size_t> kill_after(0, whole.size() + whole.size() / 10);
    std::uniform_int_distribution<int> delay_us(0, 400);
    for (int round = 0; round < rounds; ++round) {
      const std::string name = id_ + " round " + std::to_string(round) + " (seed " + std::to_string(seed) + ")";
      reset();
      const pid_t pid = child.start_sync();
      if (pid <= 0) return name + ": no sync started";
      std::string progress = child.progress(kill_after(rng));
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
      const int status = child.kill_sync(pid, progress);
      if (status == -1 || !WIFSIGNALED(status)) return name + ": the sync ended by itself, status " + std::to_string(status);
      if (progress.find('F') != std::string::npos) return name + ": the child's sync failed";

      ++seen[check_after_kill()];
      if (!problems_.empty()) return name + " after progress \"" + progress + "\": " + problems_;
      check_next_sync();
      if (!problems_.empty()) return name + " after progress \"" + progress + "\": " + problems_;
    }
    return "";
  }

  std::map<StateFile, int> seen;

 private:
  fs::path game() const { return instance_ / "game"; }
  fs::path modpack() const { return instance_ / "modpack"; }

  void problem(const std::string& text) { problems_ += text + "; "; }

  // The installation as version 1.0.0 left it, nothing downloaded.
  void reset() {
    fs::remove_all(instance_);
    for (const auto& [path, bytes] : v_.old_files) {
      write_text(game() / path, bytes);
      set_time(game() / path, kStamp);
    }
    write_text(game() / kMarker, "QUILLON Launcher\n");
    write_text(modpack() / "estado.json", old_text_);
  }

  std::map<std::string, std::string> game_files() const {
    auto files = files_below(game());
    files.erase(kMarker);
    return files;
  }

  // What a kill left: estado.json whole in one of its three forms, every game file whole in its old or new
  // form, and nothing else but leftovers of a placement in progress.
  StateFile check_after_kill() {
    const std::string text = read_file(modpack() / "estado.json");
    StateFile state = StateFile::checkpoint;
    if (text == old_text_) {
      state = StateFile::old;
    } else if (text != checkpoint_text_) {
      state = StateFile::final;
      const LocalState final = parse_local_state(text);
      if (final.version != "2.0.0" || final.manifest_sha512 != killed_digest_ || final.files.size() != v_.new_files.size() ||
          !modpack_files_unchanged(game(), final)) {
        problem("estado.json is neither the old, the checkpoint nor a final state: " + text);
      }
    }

    const auto on_disk = game_files();
    for (const auto& [path, bytes] : on_disk) {
      const std::string name = fs::path(path).filename().string();
      if (name.starts_with(".") && name.ends_with(kGameTempSuffix)) {
        if (state != StateFile::checkpoint) problem("leftover " + path + " outside the placement");
        continue;
      }
      const bool is_old = v_.old_files.contains(path) && v_.old_files.at(path) == bytes;
      const bool is_new = v_.new_files.contains(path) && v_.new_files.at(path) == bytes;
      if (!is_old && !is_new) problem(path + " holds " + std::to_string(bytes.size()) + " bytes of neither version");
    }
    for (const auto& [path, bytes] : v_.old_files) {
      if (!on_disk.contains(path) && (v_.new_files.contains(path) || state == StateFile::old)) {
        problem(path + " vanished");
      }
    }
    if (state == StateFile::old && on_disk != v_.old_files) problem("the game folder changed before the checkpoint");
    if (state == StateFile::final && on_disk != v_.new_files) problem("the final state does not describe the folder");
    return state;
  }

  // The back-end files the next sync has to download: the contents the game folder still lacks that are
  // neither whole objects in the store nor whole part files (those are checked and moved without a request),
  // each from the first file in the manifest's order that still lacks it.
  std::multiset<std::string> downloads_expected() const {
    const auto on_disk = game_files();
    std::set<std::string> contents;
    std::multiset<std::string> addresses;
    for (const auto& [path, bytes] : v_.new_files) {
      const auto found = on_disk.find(path);
      if (found != on_disk.end() && found->second == bytes) continue;
      const std::string sha = sha512_hex(bytes);
      if (!contents.insert(sha).second) continue;
      if (object_matches_sha512(modpack() / "descargas" / "objetos", sha)) continue;
      const fs::path part = modpack() / "descargas" / "partes" / (sha + ".part");
      if (fs::exists(part) && read_file(part) == bytes) continue;
      addresses.insert(served_name_.at(path));
    }
    return addresses;
  }

  // Downloads of the syncs after the kills.
  std::multiset<std::string> own_downloads() const {
    std::multiset<std::string> mine;
    for (const auto& request : server_.backend.server().requests()) {
      if (request.target.starts_with("/files/" + id_ + "-") && request.target.ends_with(kNext)) {
        mine.insert(request.target);
      }
    }
    return mine;
  }

  std::string version_body(const std::string& digest) const {
    return nlohmann::json{{"instance_uuid", id_},          {"version", "2.0.0"},          {"version_number", 2},
                          {"manifest_sha512", digest},     {"minecraft_version", "1.20.1"}, {"loader", "fabric"},
                          {"loader_version", "0.16.5"}}
        .dump();
  }

  // The next sync ends the update, downloading exactly what the store lacks.
  void check_next_sync() {
    const std::multiset<std::string> expected = downloads_expected();
    const std::multiset<std::string> before = own_downloads();
    following_ = true;
    const ModpackSyncResult next = run_modpack_sync(id_, server_.base_url(), {}, server_.settings());
    following_ = false;
    if (!next) return problem("the next sync failed: " + next.error().message);
    const std::string summary = serialize_modpack_sync_summary(*next);
    if (!summary.starts_with(R"({"estado":"actualizado")") && !summary.starts_with(R"({"estado":"al_dia")")) {
      problem("the next sync answered " + summary);
    }
    std::multiset<std::string> fetched = own_downloads();
    for (const std::string& path : before) fetched.erase(fetched.find(path));
    if (fetched != expected) {
      std::string text = "downloads expected";
      for (const auto& path : expected) text += " " + path;
      text += ", made";
      for (const auto& path : fetched) text += " " + path;
      problem(text);
    }
    if (game_files() != v_.new_files) problem("the game folder is not version 2.0.0 after the next sync");
    const LocalState final = read_modpack_local_state(modpack());
    if (final.manifest_sha512 != next_digest_ || !modpack_files_unchanged(game(), final)) {
      problem("estado.json is not the final state after the next sync");
    }
  }

  std::string id_;
  const Versions& v_;
  testing::PackServer& server_;
  fs::path instance_;
  std::map<std::string, std::string> served_name_;  // path -> the address the next sync fetches it from
  std::string killed_digest_;
  std::string next_digest_;
  std::atomic<bool> following_{false};
  std::string old_text_;
  std::string checkpoint_text_;
  std::string problems_;
};

// Lanes of independent installations run side by side, each with its own child program.
constexpr int kLanes = 4;

TEST(UpdateCrash, KilledSyncLeavesWholeFilesAndTheNextSyncFinishesTheUpdate) {
  MemoryTmpdir memory_tmpdir;
  testing::PackServer server{"crash-0"};
  TempClientHome home;
  const Versions versions;
  std::vector<std::unique_ptr<Lane>> lanes;
  for (int i = 0; i < kLanes; ++i) {
    lanes.push_back(std::make_unique<Lane>("crash-" + std::to_string(i), versions, server, home.data_dir()));
  }

  const unsigned seed = std::random_device{}();
  std::vector<std::string> problems(kLanes);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kLanes; ++i) {
      threads.emplace_back([&, i] { problems[i] = lanes[i]->run(kRounds / kLanes, seed + static_cast<unsigned>(i)); });
    }
  }
  std::map<StateFile, int> seen;
  for (int i = 0; i < kLanes; ++i) {
    EXPECT_EQ(problems[i], "");
    for (const auto& [state, count] : lanes[i]->seen) seen[state] += count;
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
