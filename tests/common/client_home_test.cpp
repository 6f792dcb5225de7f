/*
 * Tests how the client home folder is chosen by resolve_client_home, which takes a base variable
 * name and an EnvLookup that table_env builds from a map, so only the UTF-8 check touches the real
 * environment. The cases pin the order of candidates, show that the chosen folder passes a write
 * test that leaves no file behind, that a new folder gets mode 0700, and that shared candidates
 * are skipped when others can enter them or a link stands in their place. ScopedClientEnv supplies
 * the lookup that the client_*_dir functions and apply_client_env use to derive seven subfolders
 * and a child's environment from the two homes.
 */
#include "common/client_home.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fakes/table_env.h"
#include "fakes/temp_dir.h"

namespace quillon::client_home_test {
namespace {

using quillon::testing::table_env;

namespace fs = std::filesystem;

// A path under which no folder can be made, whoever runs the test: its parent is a regular file.
fs::path unusable_path(const testing::TempDir& dir) {
  // The regular file is written first so that "below" has a file as its parent. Creating a folder
  // there then fails with "Not a directory" for every user, root included, which the write-test
  // case checks word for word.
  const fs::path file = dir / "not-a-folder";
  std::ofstream(file) << "x";
  return file / "below";
}

// Only regular files are counted, so the folders a resolve creates do not show up; the tests use
// this to prove the probe file from the write test was removed.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) found.push_back(entry.path().filename());
  }
  return found;
}

TEST(ClientHome, CandidatesAreTriedInOrder) {
  testing::TempDir dir;
  const std::string bad = unusable_path(dir).string();
  const std::string appdata = (dir / "appdata").string();
  const std::string explicit_home = (dir / "explicit").string();
  const std::string xdg_data = (dir / "xdg-data").string();
  const std::string xdg_cache = (dir / "xdg-cache").string();
  const std::string home = (dir / "home").string();
  const std::string tmp = (dir / "tmp").string();

  // The base is "APPDATA" for the roaming home or "LOCALAPPDATA" for the cache home; it also picks
  // which desktop folder serves as the fallback.
  struct Case {
    const char* what;
    std::string base;
    std::map<std::string, std::string> env;
    fs::path expected;
  };
  // Traced from the cases, the order is: the base variable plus the launcher's client subpath;
  // then XDG_DATA_HOME for APPDATA or XDG_CACHE_HOME for LOCALAPPDATA with the same subpath,
  // falling to HOME/.local/share or HOME/.cache when unset or relative; then QUILLON_CLIENT_HOME
  // used unchanged; then PUBLIC, PROGRAMDATA and TMPDIR, each with a fixed folder name appended.
  const std::vector<Case> cases{
      {"base variable wins over the explicit home", "APPDATA",
       {{"APPDATA", appdata}, {"QUILLON_CLIENT_HOME", explicit_home}, {"TMPDIR", tmp}},
       fs::path(appdata) / "quillon-launcher" / "client"},
      {"unusable base falls to the explicit home, unchanged", "APPDATA",
       {{"APPDATA", bad}, {"QUILLON_CLIENT_HOME", explicit_home}, {"TMPDIR", tmp}},
       fs::path(explicit_home)},
      {"without APPDATA the desktop data folder", "APPDATA",
       {{"XDG_DATA_HOME", xdg_data}, {"HOME", home}, {"QUILLON_CLIENT_HOME", explicit_home}},
       fs::path(xdg_data) / "quillon-launcher" / "client"},
      {"without LOCALAPPDATA the desktop cache folder", "LOCALAPPDATA",
       {{"XDG_CACHE_HOME", xdg_cache}, {"XDG_DATA_HOME", xdg_data}, {"HOME", home}},
       fs::path(xdg_cache) / "quillon-launcher" / "client"},
      {"data under HOME when XDG_DATA_HOME is unset", "APPDATA",
       {{"HOME", home}},
       fs::path(home) / ".local" / "share" / "quillon-launcher" / "client"},
      {"cache under HOME when XDG_CACHE_HOME is relative", "LOCALAPPDATA",
       {{"XDG_CACHE_HOME", "relative/cache"}, {"HOME", home}},
       fs::path(home) / ".cache" / "quillon-launcher" / "client"},
      {"last resort: the temporary folder", "APPDATA",
       {{"APPDATA", bad}, {"QUILLON_CLIENT_HOME", bad}, {"TMPDIR", tmp}},
       fs::path(tmp) / "QuillonLauncher"},
      {"PUBLIC before PROGRAMDATA before the temporary folder", "LOCALAPPDATA",
       {{"LOCALAPPDATA", bad}, {"PUBLIC", (dir / "public").string()},
        {"PROGRAMDATA", (dir / "programdata").string()}, {"TMPDIR", tmp}},
       dir / "public" / "QuillonLauncher"},
  };
  // Every case must also leave no regular file in the result, since a candidate is judged usable
  // by writing into it.
  for (const auto& c : cases) {
    DirResult result = resolve_client_home(c.base, table_env(c.env));
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.error;
    EXPECT_EQ(*result.path, c.expected) << c.what;
    EXPECT_TRUE(files_in(*result.path).empty()) << c.what << ": the write test left a file behind";
  }
}

TEST(ClientHome, ANewClientHomeIsTheUsersAlone) {
  testing::TempDir dir;
  // A umask of 022 would leave an ordinary new folder at 0755, so expecting 0700 shows the
  // resolver sets the mode itself. The umask is process-wide, so it is restored right after the
  // one call.
  const mode_t previous = ::umask(022);
  const DirResult made = resolve_client_home("APPDATA", table_env({{"APPDATA", (dir / "appdata").string()}}));
  ::umask(previous);
  ASSERT_TRUE(made.ok()) << made.error;
  struct stat info {};
  ASSERT_EQ(::stat(made.path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ClientHome, SharedCandidatesMustBelongToTheUserAlone) {
  testing::TempDir dir;
  const std::string bad = unusable_path(dir).string();
  // A shared folder that others may enter is skipped, and so is a link planted where the folder should be.
  fs::create_directories(dir / "public" / "QuillonLauncher");
  ::chmod((dir / "public" / "QuillonLauncher").c_str(), 0755);
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "programdata");
  // The link points at a real, empty folder, so PROGRAMDATA is passed over only because the
  // candidate is a link, not because its target is missing.
  fs::create_directory_symlink(dir / "elsewhere", dir / "programdata" / "QuillonLauncher");

  DirResult result = resolve_client_home(
      "APPDATA", table_env({{"APPDATA", bad},
                            {"PUBLIC", (dir / "public").string()},
                            {"PROGRAMDATA", (dir / "programdata").string()},
                            {"TMPDIR", (dir / "tmp").string()}}));
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(*result.path, dir / "tmp" / "QuillonLauncher");
  struct stat info {};
  // lstat looks at the temporary candidate itself rather than a link's target, and the 0700 mode
  // shows it was made for the user alone.
  ASSERT_EQ(::lstat(result.path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ClientHome, NoUsableCandidateGivesTheSpanishMessage) {
  testing::TempDir dir;
  const std::string bad = unusable_path(dir).string();
  // Every candidate that is set is unusable and neither the desktop variables nor HOME exist, so
  // the resolver returns no path and its fixed Spanish message.
  DirResult result = resolve_client_home(
      "LOCALAPPDATA", table_env({{"LOCALAPPDATA", bad}, {"QUILLON_CLIENT_HOME", bad}, {"TMPDIR", bad}}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error, "no se pudo preparar una ruta limpia para Quillon Launcher");
}

TEST(ClientHome, ValueThatIsNotUtf8CountsAsUnset) {
  ::setenv("QUILLON_TEST_BAD_UTF8", "caf\xe9", 1);
  ::setenv("QUILLON_TEST_GOOD_UTF8", "caf\xc3\xa9", 1);
  // process_env_value reads the real process environment, which is why these values are set with
  // setenv and removed afterwards; the first value is not valid UTF-8, the second is, and a name
  // that was never set also gives nullopt.
  EXPECT_EQ(process_env_value("QUILLON_TEST_BAD_UTF8"), std::nullopt);
  EXPECT_EQ(process_env_value("QUILLON_TEST_GOOD_UTF8"), std::optional<std::string>("caf\xc3\xa9"));
  EXPECT_EQ(process_env_value("QUILLON_TEST_NEVER_SET"), std::nullopt);
  ::unsetenv("QUILLON_TEST_BAD_UTF8");
  ::unsetenv("QUILLON_TEST_GOOD_UTF8");
}

TEST(ClientHome, WriteTestReportsTheSystemErrorAndLeavesNothing) {
  testing::TempDir dir;
  // ensure_writable_dir creates missing parents, here both "a" and "b", returns nullopt on success
  // and leaves no probe file behind.
  EXPECT_EQ(ensure_writable_dir(dir / "a" / "b"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  EXPECT_TRUE(files_in(dir / "a" / "b").empty());

  auto error = ensure_writable_dir(unusable_path(dir));
  ASSERT_TRUE(error.has_value());
  // A failure returns the system message followed by the errno in parentheses.
  EXPECT_EQ(*error, "Not a directory (os error 20)");
}

TEST(ClientHome, SevenFoldersSitWhereTheyBelong) {
  testing::TempDir dir;
  const std::string bad = unusable_path(dir).string();
  // APPDATA is unusable, so configuration and data move to the explicit home while the cache stays
  // under LOCALAPPDATA.
  ScopedClientEnv env(table_env({{"APPDATA", bad},
                                 {"LOCALAPPDATA", (dir / "local").string()},
                                 {"QUILLON_CLIENT_HOME", (dir / "explicit").string()},
                                 {"TMPDIR", (dir / "tmp").string()}}));
  // With APPDATA unusable, the config, data and logs folders sit under the explicit home, while
  // cache, tmp, runtimes and state sit under the cache folder of the LOCALAPPDATA home.
  const fs::path cache = dir / "local" / "quillon-launcher" / "client" / "cache";
  const std::vector<std::pair<DirResult, fs::path>> folders{
      {client_config_dir(), dir / "explicit" / "config"},
      {client_data_dir(), dir / "explicit" / "data"},
      {client_logs_dir(), dir / "explicit" / "data" / "logs"},
      {client_cache_dir(), cache},
      {client_tmp_dir(), cache / "tmp"},
      {client_runtimes_dir(), cache / "runtimes"},
      {client_state_dir(), cache / "state"},
  };
  // Each function both returns its path and creates the folder, so every expected path must exist
  // afterwards.
  for (const auto& [result, expected] : folders) {
    ASSERT_TRUE(result.ok()) << expected << ": " << result.error;
    EXPECT_EQ(*result.path, expected);
    EXPECT_TRUE(fs::is_directory(expected)) << expected;
  }
  EXPECT_TRUE(files_in(dir / "explicit").empty());
  EXPECT_TRUE(files_in(dir / "local" / "quillon-launcher" / "client").empty());
}

TEST(ClientHome, FolderThatCannotBeCreatedGivesTheSystemError) {
  testing::TempDir dir;
  ScopedClientEnv env(table_env({{"APPDATA", (dir / "roaming").string()}, {"TMPDIR", (dir / "tmp").string()}}));
  const fs::path home = dir / "roaming" / "quillon-launcher" / "client";
  fs::create_directories(home);
  // A regular file named "data" stands where the data folder belongs, so the home resolves but
  // creating data/logs fails; the error carries the system's "(os error" text rather than the
  // generic message.
  std::ofstream(home / "data") << "a file where the data folder belongs";
  DirResult logs = client_logs_dir();
  ASSERT_FALSE(logs.ok());
  EXPECT_NE(logs.error.find("(os error"), std::string::npos) << logs.error;
}

TEST(ClientHome, EightThreadsResolvingAtOnceNeverFail) {
  testing::TempDir dir;
  const EnvLookup env = table_env({{"APPDATA", (dir / "roaming").string()}, {"TMPDIR", (dir / "tmp").string()}});
  const fs::path expected = dir / "roaming" / "quillon-launcher" / "client";
  std::atomic<int> wrong{0};
  // All eight threads spin on this flag so that they start together and race to create and probe
  // the same home, 300 times each; any failure or different path is counted in wrong.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 300; ++i) {
        DirResult result = resolve_client_home("APPDATA", env);
        if (!result.ok() || *result.path != expected) ++wrong;
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(files_in(expected).empty());
  // No thread may be pushed to the temporary fallback by another thread's probe, so its folder
  // must never appear.
  EXPECT_FALSE(fs::exists(dir / "tmp" / "QuillonLauncher"));
}

TEST(ClientHome, ChildEnvironmentPointsIntoTheLauncherFolders) {
  testing::TempDir dir;
  ScopedClientEnv env(table_env({{"APPDATA", (dir / "roaming").string()},
                                 {"LOCALAPPDATA", (dir / "local").string()},
                                 {"TMPDIR", (dir / "tmp").string()}}));
  const fs::path data = dir / "roaming" / "quillon-launcher" / "client" / "data";
  const fs::path cache = dir / "local" / "quillon-launcher" / "client" / "cache";
  std::vector<std::string> environment{"PATH=/usr/bin", "TMP=/somewhere/else", "HOME=/home/player",
                                       "TMP=/a/duplicate"};
  // The first TMP entry is rewritten in place and the later duplicate is dropped, unrelated
  // entries keep their order, and APPDATA (the data folder), LOCALAPPDATA (the cache folder), TEMP
  // and TMPDIR (both cache/tmp) are appended in that order.
  apply_client_env(environment);
  const std::vector<std::string> expected{
      "PATH=/usr/bin",
      "TMP=" + (cache / "tmp").string(),
      "HOME=/home/player",
      "APPDATA=" + data.string(),
      "LOCALAPPDATA=" + cache.string(),
      "TEMP=" + (cache / "tmp").string(),
      "TMPDIR=" + (cache / "tmp").string(),
  };
  EXPECT_EQ(environment, expected);
}

TEST(ClientHome, ChildEnvironmentLeavesOutWhatCannotBeHad) {
  testing::TempDir dir;
  const std::string bad = unusable_path(dir).string();
  ScopedClientEnv env(table_env({{"APPDATA", (dir / "roaming").string()}, {"LOCALAPPDATA", bad}, {"TMPDIR", bad}}));
  std::vector<std::string> environment{"TMP=/inherited"};
  // LOCALAPPDATA and TMPDIR are unusable and no other cache candidate is set, so no cache folder
  // exists: the inherited TMP stays untouched, and only APPDATA, pointing at the data folder, is
  // appended.
  apply_client_env(environment);
  const std::vector<std::string> expected{
      "TMP=/inherited", "APPDATA=" + (dir / "roaming" / "quillon-launcher" / "client" / "data").string()};
  EXPECT_EQ(environment, expected);
}

}  // namespace
}  // namespace quillon::client_home_test
