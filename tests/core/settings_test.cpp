#include "core/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/client_home.h"
#include "core/dispatcher.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "json/json.h"

namespace quillon::core::settings_test {
namespace {

using quillon::testing::read_file;

nlohmann::json full_settings() {
  return nlohmann::json::parse(R"({"app_theme":"dark","data_dir":"D:\\juegos","java_path":"","backend_url":"",
    "max_parallel_downloads":4,"memory_mb":6144,"use_server_memory":false,"auto_update":true,
    "close_on_launch":false,"microsoft_client_id":"00000000-0000-0000-0000-000000000000"})");
}

std::string read_error(nlohmann::json value) {
  auto result = quillon::json::from_value<LauncherSettings>(std::move(value));
  return result ? std::string("(read)") : result.message();
}

TEST(LauncherSettingsRecord, RefusesWhatTheRecordDoesNotHold) {
  const struct {
    const char* key;
    const char* value;  // JSON text; null pointer: the key is removed
    const char* error;  // null: read
  } cases[] = {
      {"max_parallel_downloads", "255", nullptr},
      {"max_parallel_downloads", "256", "invalid value: integer `256`, expected u8"},
      {"max_parallel_downloads", "-1", "invalid value: integer `-1`, expected u8"},
      {"max_parallel_downloads", "2.5", "invalid type: floating point `2.5`, expected u8"},
      {"memory_mb", "4294967295", nullptr},
      {"memory_mb", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"memory_mb", "4096.0", "invalid type: floating point `4096.0`, expected u32"},
      {"microsoft_client_id", nullptr, "missing field `microsoft_client_id`"},
      {"microsoft_client_id", "null", "invalid type: null, expected a string"},
      {"auto_update", "1", "invalid type: integer `1`, expected a boolean"},
      {"app_theme", "\"\"", nullptr},
      {"language", "{\"deep\":[1,2,{\"x\":null}]}", nullptr},
  };
  for (const auto& c : cases) {
    nlohmann::json value = full_settings();
    if (c.value == nullptr) {
      value.erase(c.key);
    } else {
      value[c.key] = nlohmann::json::parse(c.value);
    }
    EXPECT_EQ(read_error(value), c.error ? c.error : "(read)") << c.key << " = " << (c.value ? c.value : "absent");
  }
  EXPECT_EQ(read_error("dark"), "invalid type: string \"dark\", expected struct LauncherSettings");
  EXPECT_EQ(read_error(nullptr), "invalid type: null, expected struct LauncherSettings");
}

TEST(LauncherSettingsRecord, ArrayFormInFieldOrder) {
  nlohmann::json array = nlohmann::json::array();
  for (const char* key : {"app_theme", "data_dir", "java_path", "backend_url", "max_parallel_downloads", "memory_mb",
                          "use_server_memory", "auto_update", "close_on_launch", "microsoft_client_id"}) {
    array.push_back(full_settings()[key]);
  }
  auto from_array = quillon::json::from_value<LauncherSettings>(nlohmann::json(array));
  auto from_object = quillon::json::from_value<LauncherSettings>(full_settings());
  ASSERT_TRUE(from_array) << from_array.message();
  ASSERT_TRUE(from_object);
  EXPECT_EQ(*from_array, *from_object);

  nlohmann::json short_array = array;
  short_array.erase(short_array.end() - 1);
  EXPECT_EQ(read_error(short_array), "invalid length 9, expected struct LauncherSettings with 10 elements");
  nlohmann::json long_array = array;
  long_array.push_back("extra");
  EXPECT_EQ(read_error(long_array), "invalid length 11, expected fewer elements in array");
}

TEST(SettingsFile, WritesTheTenKeysIndentedWithoutAFinalLineBreakAndReplacesTheWholeFile) {
  testing::TempDir dir;
  auto first = quillon::json::from_value<LauncherSettings>(full_settings());
  ASSERT_TRUE(first);
  ASSERT_EQ(save_settings_file(dir.path().string(), *first), std::nullopt);
  const std::string expected_first =
      "{\n  \"app_theme\": \"dark\",\n  \"data_dir\": \"D:\\\\juegos\",\n  \"java_path\": \"\",\n"
      "  \"backend_url\": \"\",\n  \"max_parallel_downloads\": 4,\n  \"memory_mb\": 6144,\n"
      "  \"use_server_memory\": false,\n  \"auto_update\": true,\n  \"close_on_launch\": false,\n"
      "  \"microsoft_client_id\": \"00000000-0000-0000-0000-000000000000\"\n}";
  EXPECT_EQ(read_file(dir / "settings.json"), expected_first);

  LauncherSettings second;
  second.app_theme = "light";
  ASSERT_EQ(save_settings_file(dir.path().string(), second), std::nullopt);
  const std::string text = read_file(dir / "settings.json");
  EXPECT_EQ(text.find("dark"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(SettingsFile, AFailedReplacementKeepsWhatWasThereAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  // A folder in the file's place cannot be replaced by a file.
  std::filesystem::create_directories(dir / "settings.json" / "keep");
  const auto failure = save_settings_file(dir.path().string(), LauncherSettings{});
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("(os error "), std::string::npos) << *failure;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.json" / "keep"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

class InlineTasks final : public TaskRunner {
 public:
  void post(std::function<void()> task) override { task(); }
};

TEST(SaveSettingsCommand, WritesIntoTheConfigurationFolderOnlyWhenTheArgumentDecodes) {
  testing::TempDir home;
  ScopedClientEnv env([&](const std::string& name) -> std::optional<std::string> {
    if (name == "APPDATA" || name == "LOCALAPPDATA") return home.path().string();
    return std::nullopt;
  });
  DispatcherOptions options;
  options.tasks = std::make_shared<InlineTasks>();
  Dispatcher dispatcher(nullptr, options);
  const auto file = home / "quillon-launcher" / "client" / "config" / "settings.json";

  auto invoke = [&](const std::string& args) {
    std::pair<bool, std::string> answer{false, "(none)"};
    dispatcher.invoke_handler("save_settings", args, [&](bool ok, std::string json) { answer = {ok, json}; });
    return answer;
  };

  nlohmann::json bad = {{"settings", full_settings()}};
  bad["settings"]["max_parallel_downloads"] = 256;
  EXPECT_EQ(invoke(bad.dump()),
            std::make_pair(false, std::string(R"("invalid args `settings` for command `save_settings`: )"
                                              R"(invalid value: integer `256`, expected u8")")));
  EXPECT_FALSE(std::filesystem::exists(file));

  EXPECT_EQ(invoke(nlohmann::json{{"settings", full_settings()}}.dump()), std::make_pair(true, std::string("null")));
  EXPECT_NE(read_file(file).find("\"memory_mb\": 6144"), std::string::npos);
}

}  // namespace
}  // namespace quillon::core::settings_test
