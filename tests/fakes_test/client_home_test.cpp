#include "fakes/client_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace quillon::testing {
namespace {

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
    ASSERT_EQ(env(c.name), c.expected.string());
    EXPECT_EQ(c.expected.parent_path(), home.root());
    // The client home override is left for the resolution to create.
    EXPECT_EQ(std::filesystem::is_directory(c.expected), c.expected != home.client_home_override());
  }
  EXPECT_EQ(env("PUBLIC"), std::nullopt);
  EXPECT_EQ(env("PROGRAMDATA"), std::nullopt);
  EXPECT_EQ(std::filesystem::temp_directory_path(), home.tmp());

  EXPECT_EQ(home.config_dir(), home.appdata() / "quillon-launcher" / "client" / "config");
  EXPECT_EQ(home.logs_dir(), home.appdata() / "quillon-launcher" / "client" / "data" / "logs");
  EXPECT_EQ(home.state_dir(),
            home.localappdata() / "quillon-launcher" / "client" / "cache" / "state");
}

void put_back(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(TempClientHome, RestoresTheEnvironmentAndRemovesTheFolder) {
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
