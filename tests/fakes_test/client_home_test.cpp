/*
 * Tests the TempClientHome fixture against the real client folder resolution. Its environment
 * variables should point at folders directly inside its root, and each client_*_dir function and
 * the fallback should land there. On destruction it should put back every variable it touched and
 * remove its folder.
 */
#include "fakes/client_home.h"

#include "common/client_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

namespace quillon::testing {
namespace {

// Tells an unset variable (nullopt) apart from one set to the empty string.
std::optional<std::string> env(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TempClientHome, PointsTheVariablesInsideItsFolder) {
  TempClientHome home;
  const struct {
    const char* name;
    std::filesystem::path expected;
  } cases[] = {
      {"APPDATA", home.appdata()},
      {"LOCALAPPDATA", home.localappdata()},
      {"QUILLON_CLIENT_HOME", home.client_home_override()},
      {"XDG_DATA_HOME", home.xdg_data()},
      {"XDG_CACHE_HOME", home.xdg_cache()},
      {"HOME", home.home()},
      {"TMPDIR", home.tmp()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT ends the case here when the variable is wrong, since the folder checks that follow
    // would then mean nothing.
    ASSERT_EQ(env(c.name), c.expected.string());
    EXPECT_EQ(c.expected.parent_path(), home.root());
    // The client home override is left for the resolution to create.
    EXPECT_EQ(std::filesystem::is_directory(c.expected), c.expected != home.client_home_override());
  }
  // Variables the fixture does not point inside itself are unset while it lives.
  EXPECT_EQ(env("PUBLIC"), std::nullopt);
  EXPECT_EQ(env("PROGRAMDATA"), std::nullopt);
  // The TMPDIR the fixture sets is what the standard library reports as the temporary folder.
  EXPECT_EQ(std::filesystem::temp_directory_path(), home.tmp());

  EXPECT_EQ(home.config_dir(), home.appdata() / "quillon-launcher" / "client" / "config");
  EXPECT_EQ(home.logs_dir(), home.appdata() / "quillon-launcher" / "client" / "data" / "logs");
  EXPECT_EQ(home.state_dir(),
            home.localappdata() / "quillon-launcher" / "client" / "cache" / "state");
}

TEST(TempClientHome, TheClientFolderResolutionLandsInsideIt) {
  TempClientHome home;
  const struct {
    const char* name;
    quillon::DirResult (*resolve)();
    std::filesystem::path expected;
  } cases[] = {
      {"config", quillon::client_config_dir, home.config_dir()},
      {"data", quillon::client_data_dir, home.data_dir()},
      {"logs", quillon::client_logs_dir, home.logs_dir()},
      {"cache", quillon::client_cache_dir, home.cache_dir()},
      {"tmp", quillon::client_tmp_dir, home.tmp_dir()},
      {"runtimes", quillon::client_runtimes_dir, home.runtimes_dir()},
      {"state", quillon::client_state_dir, home.state_dir()},
  };
  // Each resolver is called through its function pointer; it must return the fixture's path and
  // leave that folder created.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const quillon::DirResult result = c.resolve();
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(*result.path, c.expected);
    EXPECT_TRUE(std::filesystem::is_directory(c.expected));
  }

  // When the first candidate cannot be used, the override inside the fixture is next.
  home.set_env("APPDATA", (home.root() / "not-a-folder").string());
  { std::ofstream(home.root() / "not-a-folder") << "x"; }
  // A regular file where APPDATA points makes that candidate unusable. The braces close the
  // stream, so the file exists before resolution runs.
  const quillon::DirResult fallback = quillon::resolve_client_home("APPDATA");
  ASSERT_TRUE(fallback.ok()) << fallback.error;
  EXPECT_EQ(*fallback.path, home.client_home_override());
}

// Sets the variable back to its outside value, or unsets it when it had none, so the test leaves
// the process environment as it found it.
void put_back(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(TempClientHome, RestoresTheEnvironmentAndRemovesTheFolder) {
  // Outside values are saved first, then known ones are set. APPDATA and PUBLIC get values, while
  // XDG_CACHE_HOME and the extra variable are unset, so restoration is checked against both a
  // value and an absence.
  const auto appdata_outside = env("APPDATA");
  const auto xdg_cache_outside = env("XDG_CACHE_HOME");
  const auto public_outside = env("PUBLIC");
  ::setenv("APPDATA", "/before/appdata", 1);
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("PUBLIC", "/before/public", 1);
  ::unsetenv("QUILLON_TEST_EXTRA");
  const auto home_before = env("HOME");
  std::filesystem::path root;
  {
    TempClientHome home;
    root = home.root();
    home.set_env("APPDATA", "/changed/twice");  // the first value seen is the one restored
    home.set_env("QUILLON_TEST_EXTRA", "1");
    home.unset_env("LOCALAPPDATA");
    EXPECT_EQ(env("APPDATA"), "/changed/twice");
    EXPECT_EQ(env("LOCALAPPDATA"), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(root));
  }
  // After the scope, variables that had a value get it back, those that were unset are unset
  // again, HOME is unchanged and the folder is gone.
  EXPECT_EQ(env("APPDATA"), "/before/appdata");
  EXPECT_EQ(env("XDG_CACHE_HOME"), std::nullopt);
  EXPECT_EQ(env("PUBLIC"), "/before/public");
  EXPECT_EQ(env("QUILLON_TEST_EXTRA"), std::nullopt);
  EXPECT_EQ(env("HOME"), home_before);
  EXPECT_FALSE(std::filesystem::exists(root));
  put_back("APPDATA", appdata_outside);
  put_back("XDG_CACHE_HOME", xdg_cache_outside);
  put_back("PUBLIC", public_outside);
}

}  // namespace
}  // namespace quillon::testing
