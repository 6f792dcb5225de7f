#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include <stdexcept>
#include "fakes/files.h"
#include "instances/local_db.h"

namespace quillon::instances::local_db_crash_test {
namespace {

using quillon::testing::read_file;

LocalBackendDb sample_db(const std::string& tag, int instances, int files) {
  LocalBackendDb db;
  for (int i = 0; i < instances; ++i) {
    QuillonInstance inst;
    inst.uuid = tag + "-" + std::to_string(i);
    inst.display_name = "Instancia " + std::to_string(i);
    inst.minecraft_version = "1.21.1";
    inst.loader = "fabric";
    inst.loader_version = "0.16.14";
    db.instances.push_back(inst);
    InstanceManifest m = default_instance_manifest(inst);
    for (int f = 0; f < files; ++f) {
      m.files.push_back(ManifestFile{"mods/" + tag + std::to_string(f) + ".jar", "", 1000u + f, "sha1:" + tag,
                                     std::string("modrinth"), std::nullopt, std::nullopt, std::nullopt});
    }
    db.manifests.push_back(std::move(m));
    db.install_states.push_back(InstanceInstallState{inst.uuid, InstallStatus::Ready, true, 100, "Listo", "t",
                                                     std::nullopt, std::nullopt, std::nullopt});
  }
  return db;
}

// The two databases the child writes in turn; "b" is larger so a partial write of it cannot pass for "a".
LocalBackendDb db_a() { return sample_db("a", 10, 40); }
LocalBackendDb db_b() { return sample_db("b", 15, 60); }

// A private folder on a memory file system when there is one, so that each save takes milliseconds and the
// kills fall at many different points of the write; the rename over the target is what is under test, and it
// behaves alike on every file system.
class CrashFolder {
 public:
  CrashFolder() {
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                          : std::filesystem::temp_directory_path();
    std::string pattern = (base / "quillon-crash-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~CrashFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Starts a child process that saves the two databases in turn until it is killed, writing a byte to `done`
// after each whole save.
pid_t start_writer(const LocalDb& db, const LocalBackendDb& a, const LocalBackendDb& b, int done) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  const char byte = 1;
  for (;;) {
    if (db.save(b)) ::_exit(3);
    if (::write(done, &byte, 1) != 1) ::_exit(4);
    if (db.save(a)) ::_exit(3);
    if (::write(done, &byte, 1) != 1) ::_exit(4);
  }
}

// Waits until the writer has finished its first save (of the new database), so that a loaded machine that
// is slow to schedule the child cannot make every kill land before it did any work.
bool wait_first_save(int done) {
  pollfd wait{done, POLLIN, 0};
  char byte = 0;
  return ::poll(&wait, 1, 60000) == 1 && ::read(done, &byte, 1) == 1;
}

TEST(LocalDbCrash, KilledWriterLeavesTheOldOrTheNewCompleteDatabase) {
  CrashFolder dir;
  const auto file = dir.path() / "local_backend.json";
  const LocalBackendDb a = db_a();
  const LocalBackendDb b = db_b();
  const std::string text_a = local_db_file_text(a);
  const std::string text_b = local_db_file_text(b);
  LocalDb db{dir.path()};

  // Kill points are spread over about three of the child's saves.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(db.save(b));
  ASSERT_FALSE(db.save(a));
  const auto per_save = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0) / 4;

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int64_t> delay_us(0, 3 * per_save.count() + 2000);
  int seen_a = 0;
  int seen_b = 0;
  for (int round = 0; round < 200; ++round) {
    int done[2];
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    pid_t pid = start_writer(db, a, b, done[1]);
    ASSERT_GT(pid, 0);
    ::close(done[1]);
    const bool saved_once = wait_first_save(done[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(done[0]);
    ASSERT_TRUE(saved_once) << "the writer never finished a save (seed " << seed << ")";
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status << " (seed " << seed << ")";

    const std::string now = read_file(file);
    if (now == text_a) ++seen_a;
    else if (now == text_b) ++seen_b;
    else FAIL() << "round " << round << " left " << now.size() << " bytes that are neither database (seed " << seed << ")";
  }
  ::testing::Test::RecordProperty("old_database_seen", seen_a);
  ::testing::Test::RecordProperty("new_database_seen", seen_b);
  // The kills landed at different points of the work: some after a whole save of each database.
  EXPECT_GT(seen_b, 0) << "seed " << seed;
  EXPECT_GT(seen_a, 0) << "seed " << seed;
  // The file still loads.
  LoadResult r = db.load();
  ASSERT_TRUE(r.ok()) << r.error;

  // A kill before the rename leaves a temporary behind; the next save removes whatever the killed writers
  // left, so they never pile up beside the database.
  const auto leftovers = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("local_backend.tmp-")) ++count;
    }
    return count;
  };
  ::testing::Test::RecordProperty("temporaries_left_by_kills", leftovers());
  ASSERT_FALSE(db.save(a));
  EXPECT_EQ(leftovers(), 0);
}

}  // namespace
}  // namespace quillon::instances::local_db_crash_test
