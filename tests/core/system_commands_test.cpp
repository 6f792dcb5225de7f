/*
 * Tests the system commands against fakes that stand in for the platform's opener, the folder
 * lookup and the logger, so each test checks both the reply (ok flag plus text) and exactly what
 * would have been opened or logged. URL tests run one table of accepted and refused inputs, list
 * tests compare the fixed JSON records at chosen instants, and the logs-folder and tunnel tests
 * drive each failing step in turn. A successful command answers the JSON text null, and a failed
 * step's text is returned unchanged.
 */
#include "core/system_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"

namespace quillon::core {
namespace {

// Records every target it is asked to open and answers with `failure`: nullopt means the open
// succeeded, and a set string makes it fail with that text.
struct RecordingOpener {
  std::vector<std::string> opened;
  std::optional<std::string> failure;
  Opener get() {
    // The lambda captures `this`, so the RecordingOpener must outlive every call made through the
    // returned Opener; each test keeps it on its own stack for that reason.
    return [this](const std::string& target) -> std::optional<std::string> {
      opened.push_back(target);
      return failure;
    };
  }
};

// One refusal text serves every rejected URL, whatever the reason, and the test compares it
// exactly.
constexpr const char* kRefused = "URL invalida: solo se admiten http, https y servidores Bedrock";

TEST(OpenExternalUrl, AcceptsOnlyWebAndServerLinksAndOpensTheTrimmedText) {
  const struct {
    const char* url;
    const char* opened;  // null: refused
  } cases[] = {
      {"https://example.com/a?b=c", "https://example.com/a?b=c"},
      {"  https://example.com \t\n", "https://example.com"},
      {"\u00a0\u3000http://example.com\u2028", "http://example.com"},
      {"http://", "http://"},
      {"minecraft://?addExternalServer=Quillon|play.example.com:25565",
       "minecraft://?addExternalServer=Quillon|play.example.com:25565"},
      {"HTTPS://example.com", nullptr},
      {"Http://example.com", nullptr},
      {"ftp://example.com", nullptr},
      {"mailto:someone@example.com", nullptr},
      {"minecraft://connect/play.example.com", nullptr},
      {"minecraft://?addexternalserver=x", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"x https://example.com", nullptr},
      {"https://example.com/\n--new-window", nullptr},
      {"https://example.com/\x7f", nullptr},
  };
  // A fresh opener per case, so a refused case proves that nothing at all was opened.
  for (const auto& c : cases) {
    RecordingOpener opener;
    const BodyResult result = open_external_url(c.url, opener.get());
    if (c.opened == nullptr) {
      EXPECT_FALSE(result.ok) << c.url;
      EXPECT_EQ(result.text, kRefused) << c.url;
      // Refusal must happen before the opener is ever called.
      EXPECT_TRUE(opener.opened.empty()) << c.url;
    } else {
      EXPECT_TRUE(result.ok) << c.url;
      EXPECT_EQ(result.text, "null");
      EXPECT_EQ(opener.opened, std::vector<std::string>{c.opened});
    }
  }
}

// The opener's error text becomes the reply text as it stands, with ok false.
TEST(OpenExternalUrl, RepliesTheOpenersFailureUnchanged) {
  RecordingOpener opener;
  opener.failure = "Operation not supported";
  const BodyResult result = open_external_url("https://example.com", opener.get());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "Operation not supported");
}

// Both lists are fixed single records in which only updated_at follows the given time, written
// with a +00:00 offset: a whole second has no fraction, and 250 ms is written as ".250".
TEST(FixedLists, LibraryAndDirectoryRecordsWithEveryKeyAndTheCurrentTime) {
  using namespace std::chrono;
  const TimePoint whole = sys_days{year{2025} / 3 / 1} + hours{9} + minutes{5};
  EXPECT_EQ(library_list_json(whole),
            R"([{"uuid":"lib-core","display_name":"Quillon Launcher Core Mods",)"
            R"("description":"Mods base compartidos para eventos Fabric.","size":312475648,)"
            R"("checksum":"sha256:pending","attached_instances":[],"updated_at":"2025-03-01T09:05:00+00:00",)"
            R"("tags":["fabric","core"]}])");
  EXPECT_EQ(directory_list_json(whole + milliseconds{250}),
            R"([{"uuid":"dir-root","directory_uuid":null,"parent_uuid":null,"display_name":"mods",)"
            R"("kind":"directory","size":0,"checksum":null,"updated_at":"2025-03-01T09:05:00.250+00:00"}])");
  // A second later only the time changes.
  std::string later = library_list_json(whole + seconds{1});
  EXPECT_NE(later, library_list_json(whole));
  // Putting the one changed time back gives the earlier text exactly, so no other field depends on
  // the time.
  EXPECT_EQ(later.replace(later.find("09:05:01"), 8, "09:05:00"), library_list_json(whole));
}

// The injected lookup returns a three-level path that does not exist yet; the command must create
// it with its parents, then open it as the path's string form.
TEST(OpenLogsFolder, CreatesTheMissingFolderThenOpensIt) {
  testing::TempDir temp;
  const auto logs = temp.path() / "client" / "data" / "logs";
  RecordingOpener opener;
  const BodyResult result = open_logs_folder([&] { return DirResult{logs, {}}; }, opener.get());
  EXPECT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "null");
  EXPECT_TRUE(std::filesystem::is_directory(logs));
  EXPECT_EQ(opener.opened, std::vector<std::string>{logs.string()});
}

// A lookup failure returns its text without calling the opener; once the lookup succeeds, the
// folder is created before the opener runs, so an opener failure still leaves the folder behind.
TEST(OpenLogsFolder, TheFirstFailingStepDecidesTheText) {
  RecordingOpener opener;
  const BodyResult no_home =
      open_logs_folder([] { return DirResult{std::nullopt, std::string(kClientHomeFailure)}; }, opener.get());
  EXPECT_FALSE(no_home.ok);
  EXPECT_EQ(no_home.text, kClientHomeFailure);
  EXPECT_TRUE(opener.opened.empty());

  testing::TempDir temp;
  opener.failure = "No application is registered as handling this file";
  const BodyResult not_opened = open_logs_folder([&] { return DirResult{temp / "logs", {}}; }, opener.get());
  EXPECT_FALSE(not_opened.ok);
  EXPECT_EQ(not_opened.text, "No application is registered as handling this file");
  EXPECT_TRUE(std::filesystem::is_directory(temp / "logs"));  // created even though opening failed
}

// The logger returns nullopt on success. The command writes exactly one line and answers a JSON
// string placeholder, and a logger error becomes the reply text with ok false.
TEST(LaunchTunnelports, LogsOneStatusLineAndAnswersThePlaceholder) {
  std::vector<std::string> lines;
  const BodyResult result = launch_tunnelports([&](std::string_view message) -> std::optional<std::string> {
    lines.emplace_back(message);
    return std::nullopt;
  });
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.text, R"("cloudflared pendiente de configurar")");
  EXPECT_EQ(lines, std::vector<std::string>{"launch_tunnelports solicitado"});

  const BodyResult failed =
      launch_tunnelports([](std::string_view) -> std::optional<std::string> { return "No space left on device"; });
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "No space left on device");
}

}  // namespace
}  // namespace quillon::core
