/*
 * Tests endpoint settings: load_endpoints fills each entry of endpoint_table through a getter that
 * returns a C string or null, current_endpoints gives the set in force, and ScopedEndpoints
 * replaces it for one scope.
 */
#include "common/endpoints.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quillon {
namespace {

TEST(Endpoints, DefaultsAreHttpsExceptTheHostNames) {
  // A getter that returns null for every name leaves each field at its default.
  const Endpoints defaults = load_endpoints([](const char*) { return nullptr; });
  for (const auto& entry : endpoint_table()) {
    // entry.field is a pointer to a member of Endpoints, so each table entry reads its own field.
    const std::string& value = defaults.*entry.field;
    EXPECT_EQ(value, entry.default_value) << entry.name;
    if (std::string(entry.name) == "COMMUNITY_API_HOST" || std::string(entry.name) == "SUPPORT_DOMAIN") {
      EXPECT_EQ(value.find("://"), std::string::npos);
    } else {
      EXPECT_EQ(value.rfind("https://", 0), 0u) << entry.name;
    }
  }
}

TEST(Endpoints, OverridesReplaceDefaultsAndLoseTrailingSlashes) {
  // Every trailing slash is removed, "//" included, and an empty value leaves the default in
  // place.
  const std::map<std::string, std::string> env{
      {"QUILLON_ENDPOINT_MODRINTH_API", "http://127.0.0.1:4000/"},
      {"QUILLON_ENDPOINT_XBOX_XSTS", "http://127.0.0.1:4001/base//"},
      {"QUILLON_ENDPOINT_ASSETS", ""},  // empty means unset
  };
  const Endpoints loaded = load_endpoints([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  EXPECT_EQ(loaded.modrinth_api, "http://127.0.0.1:4000");
  EXPECT_EQ(loaded.xbox_xsts, "http://127.0.0.1:4001/base");
  EXPECT_EQ(loaded.assets, "https://resources.download.minecraft.net");
}

TEST(Endpoints, ScopedReplacementIsUndoneAtScopeEnd) {
  const std::string before = current_endpoints().minecraft_services;
  {
    Endpoints fake = current_endpoints();
    fake.minecraft_services = "http://127.0.0.1:9";
    ScopedEndpoints scope(fake);
    EXPECT_EQ(current_endpoints().minecraft_services, "http://127.0.0.1:9");
  }
  // Leaving the scope puts back the set that was in force before.
  EXPECT_EQ(current_endpoints().minecraft_services, before);
}

}  // namespace
}  // namespace quillon
