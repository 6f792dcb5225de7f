/*
 * Exercises LocalDb, which reads, completes and writes the local backend database file inside a
 * data folder, checking both the value each call returns and the exact bytes left on disk. A load
 * that succeeds writes the file back in canonical object form, after adding a default manifest and
 * install state for any instance that lacks them. A save stores a copy with web URLs blanked and
 * packages dropped. load, save, update and write_file_under_db_lock all go through one shared
 * lock; once it is poisoned, each of them refuses and touches no file.
 */
#include "instances/local_db.h"

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "db_fixtures.h"
#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "support.h"

namespace quillon::instances::local_db_test {
namespace {

using quillon::testing::read_file;

using test::without_position;

// Writes the bytes exactly, in binary and truncating, so a test can place a byte-order mark,
// invalid UTF-8 or an empty file with no newline translation or leftover text.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Each test gets its own temporary folder and fake clock; dir and clock must stay declared before
// db, because members are initialised in declaration order and db is built from both.
class LocalDbTest : public ::testing::Test {
 protected:
  quillon::testing::TempDir dir;
  quillon::testing::FakeClock clock;
  LocalDb db{dir.path(), clock};
  // The path the tests expect LocalDb to read and write inside the folder; nothing else in the
  // fixture names it.
  std::filesystem::path file() const { return dir / "local_backend.json"; }
};

// A missing file is not an error: load yields the default database and writes it out as the five
// lists in fixed key order, indented by two spaces, with no trailing newline.
TEST_F(LocalDbTest, MissingFileLoadsEmptyAndLeavesFiveEmptyLists) {
  LoadResult r = db.load();
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(*r.db, LocalBackendDb{});
  EXPECT_EQ(read_file(file()),
            "{\n  \"instances\": [],\n  \"access_codes\": [],\n  \"members\": [],\n  \"manifests\": [],\n"
            "  \"install_states\": []\n}");
}

// kNormal is already canonical, so the rewrite done by load and the later explicit save must both
// reproduce it byte for byte.
TEST_F(LocalDbTest, CompleteDatabaseRoundTripsByteForByte) {
  write_file(file(), fixtures::kNormal);
  LoadResult r = db.load();
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.db->instances.size(), 1u);
  EXPECT_EQ(r.db->access_codes.at(0).claimed_by, std::vector<std::string>{"p1"});
  EXPECT_EQ(r.db->members.at(0).role, "player");
  EXPECT_EQ(r.db->manifests.size(), 1u);
  EXPECT_EQ(r.db->install_states.size(), 1u);
  EXPECT_EQ(read_file(file()), fixtures::kNormal);
  ASSERT_FALSE(db.save(*r.db));
  EXPECT_EQ(read_file(file()), fixtures::kNormal);
}

// The legacy fixture has instances but no manifests or install states, so load derives one of each
// for instance b1 from the instance's own fields.
TEST_F(LocalDbTest, LoadAddsDefaultManifestAndInstallStateForLegacyFile) {
  write_file(file(), fixtures::kLegacy);
  LoadResult r = db.load();
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.db->manifests.size(), 1u);
  const InstanceManifest& m = r.db->manifests[0];
  EXPECT_EQ(m.instance_uuid, "b1");
  EXPECT_EQ(m.minecraft_version, "1.20.1");
  EXPECT_EQ(m.loader, "fabric");
  EXPECT_EQ(m.server_address, "mc.example.org");
  EXPECT_EQ(m.java_version, 21);
  EXPECT_EQ(m.memory_mb, 4096u);
  EXPECT_TRUE(m.resource_policies.empty());
  EXPECT_EQ(m.launch_args.size(), 14u);
  EXPECT_EQ(m.launch_args.back(), "${auth_access_token}");
  EXPECT_EQ(m.directories, (std::vector<ManifestDirectory>{{"mods"}, {"config"}, {"resourcepacks"}}));
  ASSERT_EQ(m.libraries.size(), 1u);
  EXPECT_EQ(m.libraries[0].path, "libraries/net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar");
  EXPECT_TRUE(m.libraries[0].url.ends_with("/v2/versions/loader/1.20.1/0.15.0/profile/json"));
  EXPECT_TRUE(m.libraries[0].url.starts_with("https://"));
  EXPECT_EQ(m.assets.at(0).url, "quillon://instances/b1/thumbnail.png");

  ASSERT_EQ(r.db->install_states.size(), 1u);
  const InstanceInstallState& s = r.db->install_states[0];
  EXPECT_EQ(s.instance_uuid, "b1");
  EXPECT_EQ(s.status, InstallStatus::NotInstalled);
  EXPECT_EQ(s.message, "No instalado");
  EXPECT_EQ(s.updated_at, "2025-03-01T09:05:00+00:00");
  EXPECT_FALSE(s.downloaded);

  // The file now holds the completed database, with the library's web URL blanked.
  std::string text = read_file(file());
  auto again = read_local_db_text(text);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(again->manifests.at(0).libraries.at(0).url, "");
  EXPECT_EQ(again->manifests.at(0).assets.at(0).url, "quillon://instances/b1/thumbnail.png");
  EXPECT_EQ(again->install_states, r.db->install_states);

  // A second load adds nothing.
  LoadResult second = db.load();
  // The manifest and state added by the first load are now in the file, so completion finds them
  // and adds no duplicates.
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.db->manifests.size(), 1u);
  EXPECT_EQ(second.db->install_states.size(), 1u);
}

// A top-level array is read positionally as the five fields; the rewrite always emits the object
// form.
TEST_F(LocalDbTest, ArrayFormLoadsAndIsWrittenBackAsAnObject) {
  write_file(file(), fixtures::kLegacyArray);
  LoadResult r = db.load();
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.db->instances.at(0).uuid, "c1");
  EXPECT_EQ(r.db->manifests.size(), 1u);
  EXPECT_TRUE(read_file(file()).starts_with("{\n  \"instances\": [\n    {\n      \"uuid\": \"c1\","));
}

// Matching is by exact uuid, so an install state for "d1-light" does not count as one for "d1":
// load appends d1's own manifest and state after the existing entries, giving two of each.
TEST_F(LocalDbTest, ComparisonsAreExact) {
  write_file(file(), fixtures::kLightStateOnly);
  LoadResult r = db.load();
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.db->manifests.size(), 2u);
  EXPECT_EQ(r.db->manifests[1].instance_uuid, "d1");
  ASSERT_EQ(r.db->install_states.size(), 2u);
  EXPECT_EQ(r.db->install_states[0].instance_uuid, "d1-light");
  EXPECT_EQ(r.db->install_states[1].instance_uuid, "d1");
}

// Reading stops after the first complete value, and the rewrite keeps only that value, so the
// appended object and garbage vanish from the file.
TEST_F(LocalDbTest, TrailingTextIsDroppedByTheLenientReading) {
  write_file(file(), std::string(fixtures::kNormal) + "\n{\"instances\": 5} garbage");
  LoadResult r = db.load();
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(read_file(file()), fixtures::kNormal);
}

// Each malformed text must fail with the given message, once without_position strips the location,
// and must leave the file's bytes exactly as written.
TEST_F(LocalDbTest, TextThatIsNoDatabaseFailsAndLeavesTheFileAlone) {
  const std::string normal = fixtures::kNormal;
  // Replaces the first occurrence of from in a copy of kNormal, so one field can be corrupted
  // while the rest stays valid.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = normal;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // The byte-order mark case shows a leading BOM is not skipped, and the max_uses cases bound the
  // field to 0 through 4294967295: both -1 and 2^32 fall outside.
  const std::vector<Case> cases = {
      {"no members", R"({"instances": [], "access_codes": []})", "missing field `members`"},
      {"empty file", "", "EOF while parsing a value"},
      {"blanks only", " \n\t ", "EOF while parsing a value"},
      {"byte-order mark", "\xEF\xBB\xBF" + normal, "expected value"},
      {"instances twice", R"({"instances": [], "instances": [], "access_codes": [], "members": []})",
       "duplicate field `instances`"},
      {"max_uses negative", replace("\"max_uses\": null", "\"max_uses\": -1"), "invalid value: integer `-1`, expected u32"},
      {"max_uses too large", replace("\"max_uses\": null", "\"max_uses\": 4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"truncated", normal.substr(0, normal.find("\"members\"")), "EOF while parsing a value"},
      {"instance not an object", R"({"instances": [5], "access_codes": [], "members": []})",
       "invalid type: integer `5`, expected struct QuillonInstance"},
      {"short array", "[[], []]", "invalid length 2, expected struct LocalBackendDb with 5 elements"},
      {"code array short", R"({"instances": [], "access_codes": [["c", "u", null, []]], "members": []})",
       "invalid length 4, expected struct AccessCode with 6 elements"},
      {"member not object", R"({"instances": [], "access_codes": [], "members": [true]})",
       "invalid type: boolean `true`, expected struct InstanceMember"},
  };
  // Every case reuses the same file; write_file truncates it, so no text from an earlier case
  // remains.
  for (const auto& c : cases) {
    write_file(file(), c.text);
    LoadResult r = db.load();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(without_position(r.error), c.message) << c.name << ": " << r.error;
    EXPECT_EQ(read_file(file()), c.text) << c.name;
  }
}

// An access code without max_uses or expires_at loads with neither set, and the rewrite stores
// both as explicit nulls.
TEST_F(LocalDbTest, MaxUsesAbsentOrNullIsNoLimit) {
  write_file(file(), R"({"instances": [], "access_codes": [{"code": "c", "instance_uuid": "u", "claimed_by": [],
      "enabled": false}], "members": []})");
  LoadResult r = db.load();
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.db->access_codes.at(0).max_uses);
  EXPECT_FALSE(r.db->access_codes.at(0).expires_at);
  EXPECT_NE(read_file(file()).find("\"max_uses\": null,\n      \"claimed_by\": [],\n      \"expires_at\": null,"),
            std::string::npos);
}

// A directory where the file should be fails with the path and the system's reason, and load
// leaves the directory in place instead of replacing it with an empty database.
TEST_F(LocalDbTest, UnreadableFileIsAnErrorNotAnEmptyDatabase) {
  std::filesystem::create_directory(file());
  LoadResult r = db.load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "no se pudo leer db local " + file().string() + ": Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(file()));

  std::filesystem::remove(file());
  // The 0xFF byte makes the file invalid UTF-8, which fails during reading, before any parsing of
  // the text.
  write_file(file(), "{\"instances\": \"\xFF\"}");
  r = db.load();
  EXPECT_EQ(r.error, "no se pudo leer db local " + file().string() + ": stream did not contain valid UTF-8");
}

// A symbolic link is refused even though its target holds valid JSON; a FIFO is rejected as not a
// regular file before any read is tried.
TEST_F(LocalDbTest, ALinkOrAFifoInPlaceOfTheFileIsAnErrorAndNeverWaits) {
  write_file(file().string() + ".elsewhere", "{}");
  std::filesystem::create_symlink(file().string() + ".elsewhere", file());
  LoadResult linked = db.load();
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error, "no se pudo leer db local " + file().string() + ": Too many levels of symbolic links");

  std::filesystem::remove(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  LoadResult fifo = db.load();  // would block forever on a FIFO without a writer
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error, "no se pudo leer db local " + file().string() + ": Invalid argument: not a regular file");
}

TEST_F(LocalDbTest, SaveBlanksWebUrlsAndPackagesButNotTheCallersValue) {
  LocalBackendDb value;
  InstanceManifest m;
  m.instance_uuid = "x";
  const std::vector<std::string> urls = {"https://cdn/a", "http://cdn/b", "http://", "HTTPS://cdn/c",
                                         "ftp://cdn/d",   "http:/e",      "",        "data:,f"};
  for (std::size_t i = 0; i < urls.size(); ++i) {
    m.files.push_back(ManifestFile{"f" + std::to_string(i), urls[i], 1, "c", std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt});
  }
  m.libraries.push_back(ManifestLibrary{"l", "p", "https://cdn/l", 1, "c"});
  m.assets.push_back(ManifestAsset{"a", "p", "http://cdn/a", 1, "c"});
  m.packages.push_back(ManifestPackage{"p", "resourcepacks", "n", "https://cdn/p.zip", 1, "c"});
  m.motor_quillon = MotorQuillonManifest{"https://cdn/motor.jar", "s", "1"};
  value.manifests.push_back(m);
  const LocalBackendDb before = value;

  ASSERT_FALSE(db.save(value));
  // save works on its own copy: the caller's value still equals the snapshot taken before the
  // call.
  EXPECT_EQ(value, before);
  auto stored = read_local_db_text(read_file(file()));
  ASSERT_TRUE(stored.ok()) << stored.message();
  const InstanceManifest& s = stored->manifests.at(0);
  const std::vector<std::string> expected = {"", "", "", "HTTPS://cdn/c", "ftp://cdn/d", "http:/e", "", "data:,f"};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(s.files.at(i).url, expected[i]) << urls[i];
  EXPECT_EQ(s.libraries.at(0).url, "");
  EXPECT_EQ(s.assets.at(0).url, "");
  EXPECT_TRUE(s.packages.empty());
  EXPECT_EQ(s.motor_quillon->url, "https://cdn/motor.jar");

  // The load returns what the file held before its own rewrite; the rewrite blanks nothing more.
  LoadResult r = db.load();
  // Loading the stored text gives back the same manifest, so a second pass through the blanking
  // changes nothing.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.db->manifests.at(0), s);
}

// A file with owner-read permission only is still replaced, so save does not need write access to
// the existing file itself.
TEST_F(LocalDbTest, ReadOnlyFileIsReplaced) {
  write_file(file(), fixtures::kNormal);
  std::filesystem::permissions(file(), std::filesystem::perms::owner_read);
  ASSERT_FALSE(db.save(LocalBackendDb{}));
  LoadResult r = db.load();
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.db->instances.empty());
}

TEST_F(LocalDbTest, DataFolderFailurePassesItsTextOn) {
  // LocalDb also accepts a function that prepares the data folder; when it fails, its text is
  // returned unchanged by both load and save.
  LocalDb broken([] { return DataDirResult{std::nullopt, "no se pudo preparar la carpeta"}; }, clock);
  EXPECT_EQ(broken.load().error, "no se pudo preparar la carpeta");
  EXPECT_EQ(broken.save(LocalBackendDb{}), "no se pudo preparar la carpeta");
}

TEST(LocalDbClientHome, FileLiesInTheDataFolderOfTheClientHome) {
  quillon::testing::TempClientHome home;
  // The free functions locate the file through the client home, so update creates it under the
  // roaming data folder.
  ASSERT_FALSE(update_local_backend_db([](LocalBackendDb& d) -> std::optional<std::string> {
    d.members.push_back(InstanceMember{"u", "p", "n", "player", "t"});
    return std::nullopt;
  }));
  const auto file = home.roaming_client_home() / "data" / "local_backend.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  LoadResult r = load_local_backend_db();
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.db->members.size(), 1u);
  ASSERT_FALSE(save_local_backend_db(LocalBackendDb{}));
  EXPECT_TRUE(load_local_backend_db().db->members.empty());
}

TEST_F(LocalDbTest, PoisonedLockRefusesEveryUse) {
  write_file(file(), fixtures::kNormal);
  // The poisoned state outlives this test, so the test clears it itself before it ends; otherwise
  // later tests in the same process would be refused as well.
  poison_local_db_lock_for_test();
  EXPECT_EQ(db.load().error, "local db lock poisoned");
  EXPECT_EQ(db.save(LocalBackendDb{}), "local db lock poisoned");
  EXPECT_EQ(write_file_under_db_lock(dir / "install_state.json", "{}"), "local db lock poisoned");
  EXPECT_TRUE(local_db_lock_poisoned());
  clear_local_db_lock_poison_for_test();
  EXPECT_FALSE(std::filesystem::exists(dir / "install_state.json"));
  EXPECT_EQ(read_file(file()), fixtures::kNormal);
}

TEST_F(LocalDbTest, UpdateSavesTheChangeOrNothing) {
  write_file(file(), fixtures::kNormal);
  // The lambda clears the members and then returns an error, so update must discard that change
  // and leave the file's bytes untouched.
  EXPECT_EQ(db.update([](LocalBackendDb& d) -> std::optional<std::string> {
    d.members.clear();
    return "instancia no encontrada";
  }),
            "instancia no encontrada");
  EXPECT_EQ(read_file(file()), fixtures::kNormal);

  ASSERT_FALSE(db.update([](LocalBackendDb& d) -> std::optional<std::string> {
    d.members.at(0).role = "owner";
    return std::nullopt;
  }));
  LoadResult r = db.load();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.db->members.at(0).role, "owner");
}

// Eight updates each add one instance; all eight survive only if update holds the lock across its
// whole load, change and save.
TEST_F(LocalDbTest, ConcurrentUpdatesKeepEveryChange) {
  ASSERT_TRUE(db.load().ok());
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<std::optional<std::string>> results(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      results[t] = db.update([t](LocalBackendDb& d) -> std::optional<std::string> {
        QuillonInstance inst;
        inst.uuid = "thread-" + std::to_string(t);
        d.instances.push_back(inst);
        // Widen the window between load and save so unserialised updates would overlap.
        std::this_thread::yield();
        return std::nullopt;
      });
      // A plain load in between must not undo anyone's update either.
      (void)db.load();
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_FALSE(r) << *r;
  LoadResult r = db.load();
  ASSERT_TRUE(r.ok());
  std::set<std::string> uuids;
  for (const auto& i : r.db->instances) uuids.insert(i.uuid);
  EXPECT_EQ(uuids.size(), static_cast<std::size_t>(kThreads));
  // The final load completes each of the eight instances, so manifests and install states each
  // number eight as well.
  EXPECT_EQ(r.db->install_states.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(r.db->manifests.size(), static_cast<std::size_t>(kThreads));
}

TEST_F(LocalDbTest, WritesThroughTheLockReplaceOtherFiles) {
  // The sub folder does not exist yet, so write_file_under_db_lock must create it; a second write
  // replaces the first content and leaves no temporary file beside the target.
  const auto target = dir / "sub" / "install_state.json";
  ASSERT_FALSE(write_file_under_db_lock(target, "one"));
  ASSERT_FALSE(write_file_under_db_lock(target, "two"));
  EXPECT_EQ(read_file(target), "two");
  // Nothing but the target is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 1);
}

}  // namespace
}  // namespace quillon::instances::local_db_test
