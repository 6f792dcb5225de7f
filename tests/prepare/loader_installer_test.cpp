/*
 * Tests for installing Forge and NeoForge through their installer jars, run against a fake HTTP
 * host and a scripted installer jar built from QUILLON_FAKE_INSTALLER_JAR. Each fixture test
 * serves an installer and its ".sha256" companion, writes a JSON plan into the game folder that
 * tells the scripted installer what to print, how to exit and which profile to leave, and then
 * calls install_loader_with_installer. Results are checked through the returned profile, the
 * requests the host saw, the installer's runs.txt, the sleeper's recorded waits and the launcher's
 * status log lines. Free tests cover the helpers: transient-error matching, target preparation,
 * profile validation and the NeoForge library merge.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/client_home.h"
#include "common/endpoints.h"
#include "common/random.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/game_host.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "fakes/zip_builder.h"
#include "files/checksum.h"
#include "files/zip_reading.h"
#include "game_folder.h"
#include "net/http_client.h"
#include "prepare/game_files.h"
#include "prepare/loader_installer.h"
#include "runtime/cancel.h"
#include "runtime/pool.h"
#include "runtime/sleep.h"

namespace quillon::prepare::loader_installer_test {
namespace {

namespace fs = std::filesystem;
namespace qt = quillon::testing;
using qt::FakeGameHost;
using qt::ScriptedResponse;
using test::loopback_options;
using test::row_name;
using test::upper;
using test::write_text;
using namespace std::chrono_literals;

// Splits on '\n' and keeps only lines that end in one, so text after the last newline is dropped;
// empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each pass takes the text between `start` and the next newline, then moves `start` just past
  // that newline.
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The entries of a ZIP archive on disk, to be written again with more.
std::vector<qt::ZipEntry> zip_entries(const fs::path& path) {
  // Reads every entry back in full so that installer_with_profile can re-zip the base jar with one
  // more entry.
  std::vector<qt::ZipEntry> entries;
  auto archive = files::open_zip_for_reading(path);
  // An archive that cannot be opened yields no entries, so the result is a zip holding only what
  // the caller adds.
  if (!archive.ok()) return entries;
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(archive->get(), static_cast<zip_uint64_t>(i), 0, &stat);
    files::ZipEntryFile file(zip_fopen_index(archive->get(), static_cast<zip_uint64_t>(i), 0));
    // The buffer is sized from the entry's uncompressed size, and a zero-length entry skips the
    // read.
    std::string bytes(stat.size, '\0');
    if (stat.size > 0) zip_fread(file.get(), bytes.data(), stat.size);
    entries.push_back({stat.name, bytes});
  }
  return entries;
}

// A NeoForge-like installer: `base` (a jar on disk, or nothing) with an "install_profile.json" of that text.
std::string installer_with_profile(const std::optional<fs::path>& base, const std::string& install_profile) {
  // With no base jar the archive holds only install_profile.json; with one, the profile entry is
  // added after all of the base entries.
  std::vector<qt::ZipEntry> entries = base ? zip_entries(*base) : std::vector<qt::ZipEntry>{};
  entries.push_back({"install_profile.json", install_profile});
  return qt::zip_bytes(entries);
}

// Serializes the JSON with dump() and delegates, for callers that build the install profile as an
// object.
std::string installer_with_profile(const std::optional<fs::path>& base, const nlohmann::json& install_profile) {
  return installer_with_profile(base, install_profile.dump());
}

// The messages of the launcher's "status" lines so far, in order.
std::vector<std::string> status_messages() {
  // Returns nothing when the logs directory cannot be resolved or does not exist yet, as happens
  // before any status line is written.
  std::vector<std::string> messages;
  const auto logs = client_logs_dir();
  if (!logs.ok() || !fs::exists(*logs.path)) return messages;
  for (const auto& entry : fs::directory_iterator(*logs.path)) {
    for (const std::string& line : lines_of(qt::read_file(entry.path()))) {
      // A line counts only if it contains "status" and one of these prefixes. The message is cut
      // from the first matching prefix onward, and `break` keeps it to one message per line.
      for (const std::string prefix : {"ejecutando installer", "installer ", "perfil "}) {
        const std::size_t at = line.find(prefix);
        if (line.find("status") != std::string::npos && at != std::string::npos) {
          messages.push_back(line.substr(at));
          break;
        }
      }
    }
  }
  return messages;
}

class Installer : public ::testing::Test {
 protected:
  // Every test in this fixture needs the scripted installer jar, so without the build macro each
  // test is skipped before its body runs.
  void SetUp() override {
#ifndef QUILLON_FAKE_INSTALLER_JAR
    GTEST_SKIP() << "no Java development kit: the stand-in installer was not built";
#endif
  }

  static std::string fake_jar_path() {
#ifdef QUILLON_FAKE_INSTALLER_JAR
    return QUILLON_FAKE_INSTALLER_JAR;
#else
    return "";
#endif
  }
  // Falls back to "java" found through PATH when the build gives no Java path.
  static std::string java() {
#ifdef QUILLON_TEST_JAVA
    return QUILLON_TEST_JAVA;
#else
    return "java";
#endif
  }

  // Serves `jar` at `path` with its ".sha256" companion ("<digits>  <file name>").
  void serve_installer(const std::string& path, const std::string& jar) {
    host.server().on("GET", path, ScriptedResponse{.body = jar, .content_type = "application/java-archive"});
    host.server().on("GET", path + ".sha256",
                     ScriptedResponse{.body = files::sha256_hex(jar) + "  " + fs::path(path).filename().string() + "\n",
                                      .content_type = "text/plain"});
  }

  // The plan the stand-in installer follows; on success it leaves a profile with `id`.
  void plan(const std::string& id, const std::string& mc, int exit = 0, const std::string& out = "",
            const std::string& err = "", int sleep_ms = 0) {
    // The profile inherits from `mc` and lists one library, "org:lib:1", which the "libraries"
    // path in the plan provides on disk, so a successful run leaves a profile that passes
    // validation.
    const nlohmann::json profile = {{"id", id}, {"inheritsFrom", mc}, {"libraries", {{{"name", "org:lib:1"}}}}};
    // exit and sleep_ms are written as strings, the form the scripted installer's plan file uses.
    const nlohmann::json plan = {{"profile_id", id},          {"profile", profile.dump()}, {"stdout", out},
                                 {"stderr", err},             {"exit", std::to_string(exit)},
                                 {"sleep_ms", std::to_string(sleep_ms)}, {"libraries", "org/lib/1/lib-1.jar"}};
    // The plan lives in the game folder, where the scripted installer reads it; each call
    // overwrites the previous plan.
    write_text(game / "fake-installer.json", plan.dump());
  }

  // The plan of a run that ends well and leaves `profile_text`, as it stands, as the profile `id`.
  void plan_profile_text(const std::string& id, const std::string& profile_text) {
    // Gives only the profile text and the library path, with no exit, output or sleep fields, so
    // the profile text is left byte for byte as given, including broken or deeply nested JSON.
    write_text(game / "fake-installer.json",
               nlohmann::json{{"profile_id", id}, {"profile", profile_text}, {"libraries", "org/lib/1/lib-1.jar"}}.dump());
  }

  Outcome<std::string> install(const std::string& mc, const std::string& loader, const std::string& loader_version) {
    // Passes {"id":mc} as the base game profile; RequestRunAndProfile expects exactly this text at
    // versions/<mc>/<mc>.json.
    return install_loader_with_installer(client, mc, loader, loader_version, R"({"id":")" + mc + R"("})", cache, java());
  }

  // The scripted installer appends one line per run, "<switch> <game dir> cwd=<log dir>", so the
  // line count is the number of attempts.
  std::vector<std::string> runs() const { return lines_of(qt::read_file(game / "installer-logs" / "runs.txt")); }
  std::vector<std::string> request_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : host.server().requests()) paths.push_back(request.path);
    return paths;
  }

  // Records requested waits instead of sleeping, so retry backoff can be checked without slowing
  // the test.
  runtime::RecordingSleeper sleeper;
  // Installs the recording sleeper for the code under test while the fixture lives; it must be
  // built before any install call.
  runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
  qt::TempClientHome home;
  FakeGameHost host;
  ScopedEndpoints endpoints{host.endpoints()};
  net::HttpClient client{loopback_options()};
  // Declared after `home` because members are initialized in declaration order, and `cache` and
  // `game` are derived from home.root().
  const fs::path cache = home.root() / "cache";
  const fs::path game = cache / "minecraft";
};

// One row per loader and version: the installer URL path the host must see, the profile id
// expected, the command-line switch, and the jar path relative to the game folder.
struct PlanRow {
  std::string name;
  std::string loader, mc, loader_version;
  std::string request_path, expected_id, installer_switch, jar;
};

// Runs the RequestRunAndProfile test once for each PlanRow in the Rows instantiation.
class InstallerPlans : public Installer, public ::testing::WithParamInterface<PlanRow> {};

TEST_P(InstallerPlans, RequestRunAndProfile) {
  const PlanRow& row = GetParam();
  const std::string fake = qt::read_file(fake_jar_path());
  // Forge's jar is served as built. NeoForge's jar gets an install_profile.json with an empty
  // libraries array, because the NeoForge merge refuses an install profile without one.
  serve_installer(row.request_path,
                  row.loader == "forge" ? fake : installer_with_profile(fake_jar_path(), {{"libraries", nlohmann::json::array()}}));
  plan(row.expected_id, row.mc);

  // Checks the pure plan computation first, then runs the full install so the same values can be
  // compared against what actually happened.
  const InstallerPlan computed = installer_plan(row.mc, row.loader, row.loader_version, game);
  EXPECT_EQ(computed.expected_id, row.expected_id);
  EXPECT_EQ(computed.installer_switch, row.installer_switch);
  EXPECT_EQ(computed.jar, game / row.jar);

  auto profile = install(row.mc, row.loader, row.loader_version);
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(nlohmann::json::parse(*profile)["id"], row.expected_id);
  // The checksum is fetched before the jar, and each is fetched once.
  EXPECT_EQ(request_paths(), (std::vector<std::string>{row.request_path + ".sha256", row.request_path}));
  // One run, with the installer's switch, the game folder as target and the log folder as working
  // directory.
  EXPECT_EQ(runs(), (std::vector<std::string>{row.installer_switch + " " + game.string() +
                                              " cwd=" + (game / "installer-logs").string()}));
  EXPECT_TRUE(fs::is_regular_file(game / row.jar));
  // What the installer expects beside its target.
  EXPECT_EQ(qt::read_file(game / "versions" / row.mc / (row.mc + ".json")), R"({"id":")" + row.mc + R"("})");
  EXPECT_TRUE(fs::is_regular_file(game / "launcher_profiles.json"));
  // Only these two status lines appear on a first install; the cached-profile message appears in
  // EarlierProfile.
  EXPECT_EQ(status_messages(), (std::vector<std::string>{"ejecutando installer " + row.loader + " " + row.loader_version,
                                                         "installer " + row.loader + " completado"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InstallerPlans,
    ::testing::Values(
        PlanRow{"forge", "forge", "1.20.1", "47.3.0",
                "/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar", "1.20.1-forge-47.3.0",
                "--installClient", "loaders/forge/47.3.0/forge-47.3.0-installer.jar"},
        PlanRow{"forge with the game version in front", "forge", "1.20.1", "1.20.1-47.3.0",
                "/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar", "1.20.1-forge-47.3.0",
                "--installClient", "loaders/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar"},
        PlanRow{"neoforge", "neoforge", "1.21.1", "21.1.77",
                "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar", "neoforge-21.1.77",
                "--install-client", "loaders/neoforge/21.1.77/neoforge-21.1.77-installer.jar"},
        PlanRow{"neoforge of the 1.20.1 line", "neoforge", "1.20.1", "1.20.1-47.1.106",
                "/releases/net/neoforged/forge/1.20.1-47.1.106/forge-1.20.1-47.1.106-installer.jar",
                "1.20.1-forge-47.1.106", "--installClient",
                "loaders/neoforge/1.20.1-47.1.106/neoforge-1.20.1-47.1.106-installer.jar"},
        PlanRow{"neoforge of the 1.20.1 line on another game", "neoforge", "1.20.2", "1.20.1-47.1.106",
                "/releases/net/neoforged/forge/1.20.1-47.1.106/forge-1.20.1-47.1.106-installer.jar",
                "neoforge-1.20.1-47.1.106", "--installClient",
                "loaders/neoforge/1.20.1-47.1.106/neoforge-1.20.1-47.1.106-installer.jar"},
        PlanRow{"neoforge shorter than seven characters", "neoforge", "1.21.1", "21.1.7",
                "/releases/net/neoforged/neoforge/21.1.7/neoforge-21.1.7-installer.jar", "neoforge-21.1.7",
                "--install-client", "loaders/neoforge/21.1.7/neoforge-21.1.7-installer.jar"}),
    [](const auto& info) { return row_name(info.param.name); });

constexpr const char* kForgePath = "/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar";

// An installer that ends well but leaves its profile cut in half: a Spanish text naming the loader, the
// parser's own words only in the log.
TEST_F(Installer, AProfileCutShortIsNamedAndLogged) {
  // `shown` is the loader name as the user-facing error spells it.
  struct Row {
    std::string loader, mc, loader_version, path, id, shown;
  };
  // Each row lays out its own installer and plan in the same game folder; the plan file is
  // overwritten, so rows do not carry a profile over.
  for (const Row& row : {Row{"forge", "1.20.1", "47.3.0", kForgePath, "1.20.1-forge-47.3.0", "Forge"},
                         Row{"neoforge", "1.21.1", "21.1.77",
                             "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar",
                             "neoforge-21.1.77", "NeoForge"}}) {
    SCOPED_TRACE(row.loader);
    serve_installer(row.path, row.loader == "forge" ? qt::read_file(fake_jar_path())
                                                    : installer_with_profile(fake_jar_path(), {{"libraries", {}}}));
    const std::string whole =
        nlohmann::json{{"id", row.id}, {"inheritsFrom", row.mc}, {"libraries", {{{"name", "org:lib:1"}}}}}.dump();
    // For example, a 100-character profile is cut to its first 50 characters, which cannot parse
    // as JSON while the installer still exits 0.
    nlohmann::json cut = {{"profile_id", row.id},
                          {"profile", whole.substr(0, whole.size() / 2)},
                          {"stdout", ""},
                          {"stderr", ""},
                          {"exit", "0"},
                          {"sleep_ms", "0"},
                          {"libraries", "org/lib/1/lib-1.jar"}};
    write_text(game / "fake-installer.json", cut.dump());

    auto profile = install(row.mc, row.loader, row.loader_version);
    ASSERT_FALSE(profile.ok());
    // The user sees only the Spanish text naming the loader, while the log carries the event name
    // and the parser's "parse_error" wording.
    EXPECT_EQ(profile.error(),
              "El instalador de " + row.shown + " dejó un perfil incompleto; prepara la instancia otra vez");
    std::string log;
    for (const auto& entry : fs::directory_iterator(home.logs_dir())) log += qt::read_file(entry.path());
    EXPECT_NE(log.find("[ERROR] [installer] event=loader_profile_unreadable loader=" + row.loader), std::string::npos)
        << log;
    EXPECT_NE(log.find("parse_error"), std::string::npos) << log;
  }
}

// A NeoForge installer whose documents nest 100,000 levels deep: a library of its install_profile.json is copied
// into the profile, and the profile it leaves is written out again, each a call deeper per level. Either is
// refused with a text naming the document before anything recurses into it; documents as deep as the budget
// allows are merged.
TEST_F(Installer, NeoForgeDocumentsNestedPastTheBudgetAreRefused) {
  const std::string path = "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
  const std::string id = "neoforge-21.1.77";
  // nest(2) gives "[[]]": `levels` opening brackets followed by as many closing ones.
  const auto nest = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // At the point where "extra" starts, only the outer object is open, because the libraries array
  // has already closed, so this head counts 1 level.
  const std::string profile_head = R"({"id":"neoforge-21.1.77","inheritsFrom":"1.21.1","libraries":[{"name":"org:lib:1"}],"extra":)";
  // At "extra" this head has three levels open: the object, the libraries array and the library
  // object.
  const std::string library_head = R"({"libraries":[{"name":"net.neoforged:neoforge:21.1.77:universal","extra":)";
  // Where the 129th level opens, after the head's own `open` levels.
  const auto column = [](const std::string& head, std::size_t open) { return std::to_string(head.size() + 129 - open); };
  struct Row {
    std::string name, install_profile, profile, error;
  };
  // Nesting deeper than allowed fails at level 129: the install profile row gives 3+100000 levels
  // and the profile row 1+100000.
  const std::vector<Row> rows = {
      {"install profile", library_head + nest(100000) + "}]}", profile_head + "null}",
       "install_profile neoforge anida demasiados niveles: recursion limit exceeded at line 1 column " +
           column(library_head, 3)},
      {"profile", R"({"libraries":[]})", profile_head + nest(100000) + "}",
       "perfil neoforge anida demasiados niveles: recursion limit exceeded at line 1 column " + column(profile_head, 1)},
      {"both at the budget", library_head + nest(125) + "}]}", profile_head + nest(127) + "}", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty game folder so no jar or profile from a previous row is
    // reused.
    fs::remove_all(game);
    serve_installer(path, installer_with_profile(fake_jar_path(), row.install_profile));
    plan_profile_text(id, row.profile);
    auto profile = install("1.21.1", "neoforge", "21.1.77");
    if (!row.error.empty()) {
      ASSERT_FALSE(profile.ok());
      EXPECT_EQ(profile.error(), row.error);
      continue;
    }
    ASSERT_TRUE(profile.ok()) << profile.error();
    const nlohmann::json merged = nlohmann::json::parse(*profile);
    // The merged profile keeps its own "org:lib:1" and gains the universal library from the
    // install profile, appended after it.
    EXPECT_EQ(merged["libraries"].size(), 2u);
    EXPECT_EQ(merged["libraries"][1]["name"], "net.neoforged:neoforge:21.1.77:universal");
  }
}

TEST_F(Installer, TransientFailureRunsThreeTimesWithGrowingWaits) {
  serve_installer(kForgePath, qt::read_file(fake_jar_path()));
  // Exit 1 with stdout text that counts as transient, so every attempt fails the same way.
  plan("1.20.1-forge-47.3.0", "1.20.1", 1, "Connection Reset by peer\n");
  auto profile = install("1.20.1", "forge", "47.3.0");
  // After three attempts the error carries the installer's stdout line, without its trailing
  // newline.
  EXPECT_EQ(profile.error(), "installer forge fallo: Connection Reset by peer");
  EXPECT_EQ(runs().size(), 3u);
  // Two waits between three runs, the second twice the first.
  EXPECT_EQ(sleeper.waits(), (std::vector<runtime::Duration>{900ms, 1800ms}));
}

TEST_F(Installer, OtherFailureRunsOnceAndShowsTheErrorStream) {
  serve_installer(kForgePath, qt::read_file(fake_jar_path()));
  // Exit 2 with "boom" on stderr, which is not transient text, so no retry happens.
  plan("1.20.1-forge-47.3.0", "1.20.1", 2, "", "boom\n");
  auto profile = install("1.20.1", "forge", "47.3.0");
  // The error shows the stderr content behind a "| " marker.
  EXPECT_EQ(profile.error(), "installer forge fallo: | boom");
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_TRUE(sleeper.waits().empty());
}

TEST_F(Installer, MissingJavaIsReportedWithoutARetry) {
  serve_installer(kForgePath, qt::read_file(fake_jar_path()));
  // Points the Java path at a file that does not exist, so the installer cannot be started at all.
  auto profile = install_loader_with_installer(client, "1.20.1", "forge", "47.3.0", "{}", cache,
                                               (home.root() / "no-java").string());
  EXPECT_TRUE(profile.error().starts_with("no se pudo ejecutar installer forge: ")) << profile.error();
  // A launch failure is not retried, so no wait is recorded.
  EXPECT_TRUE(sleeper.waits().empty());
}

TEST(TransientErrorText, MatchedInLowerCaseAsSubstrings) {
  struct Row {
    std::string text;
    bool transient;
  };
  // Matching is case-insensitive and by substring: "status 4290" matches because it contains
  // "429". Spanish wording and an empty text do not match.
  for (const Row& row : std::vector<Row>{{"Connection Reset by peer", true},
                                         {"read TIMED OUT after 30s", true},
                                         {"status 4290", true},
                                         {"HTTP 503 from maven", true},
                                         {"Resource Temporarily Unavailable", true},
                                         {"CONNECTION REFUSED", true},
                                         {"conexión rechazada", false},
                                         {"java.lang.NullPointerException", false},
                                         {"", false}}) {
    EXPECT_EQ(is_transient_error_text(row.text), row.transient) << row.text;
  }
}

// An earlier profile at versions/E/E.json, and the installer jar on disk (or not).
class EarlierProfile : public Installer {
 protected:
  // Lays out a complete earlier install: the served installer, a pretty-printed profile at the
  // expected id, optionally the jar already in the loader folder, and a plan in case the installer
  // must run.
  void lay_out(const nlohmann::json& profile, bool with_jar) {
    jar_bytes = qt::read_file(fake_jar_path());
    serve_installer(kForgePath, jar_bytes);
    // Kept so tests can compare the returned profile byte for byte with the file on disk.
    earlier_text = profile.dump(2);
    write_text(game / "versions" / "1.20.1-forge-47.3.0" / "1.20.1-forge-47.3.0.json", earlier_text);
    if (with_jar) write_text(game / "loaders/forge/47.3.0/forge-47.3.0-installer.jar", jar_bytes);
    plan("1.20.1-forge-47.3.0", "1.20.1");
  }
  std::string jar_bytes;
  std::string earlier_text;
};

TEST_F(EarlierProfile, TrustedForgeProfileIsReusedWithoutARun) {
  // The earlier profile has the right id, inherits from 1.20.1, lists a library, and the jar is on
  // disk.
  lay_out({{"id", "1.20.1-forge-47.3.0"}, {"inheritsFrom", "1.20.1"}, {"libraries", {{{"name", "a:b:1"}}}}}, true);
  auto profile = install("1.20.1", "forge", "47.3.0");
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(*profile, earlier_text);
  // Only the checksum is fetched, to verify the jar on disk; the jar itself is not downloaded and
  // the installer never runs.
  EXPECT_EQ(request_paths(), (std::vector<std::string>{std::string(kForgePath) + ".sha256"}));
  EXPECT_FALSE(fs::exists(game / "installer-logs" / "runs.txt"));
  EXPECT_EQ(status_messages(), (std::vector<std::string>{"perfil forge cacheado verificado encontrado"}));
}

TEST_F(EarlierProfile, UntrustedProfileIsDeletedAndTheInstallerRuns) {
  struct Row {
    std::string name;
    nlohmann::json profile;
    bool with_jar;
  };
  const nlohmann::json libraries = {{{"name", "a:b:1"}}};
  // Each row breaks one condition for reuse: the wrong inheritsFrom, an empty libraries list, or a
  // missing installer jar.
  const std::vector<Row> rows = {
      {"another game version", {{"id", "1.20.1-forge-47.3.0"}, {"inheritsFrom", "1.20.2"}, {"libraries", libraries}}, true},
      {"no libraries",
       {{"id", "1.20.1-forge-47.3.0"}, {"inheritsFrom", "1.20.1"}, {"libraries", nlohmann::json::array()}},
       true},
      {"installer jar missing", {{"id", "1.20.1-forge-47.3.0"}, {"inheritsFrom", "1.20.1"}, {"libraries", libraries}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(game);
    // Clears requests so the hit count below reflects only this row.
    host.server().clear_requests();
    lay_out(row.profile, row.with_jar);
    auto profile = install("1.20.1", "forge", "47.3.0");
    ASSERT_TRUE(profile.ok()) << profile.error();
    // The installer's own profile, not the earlier one.
    EXPECT_NE(*profile, earlier_text);
    EXPECT_EQ(nlohmann::json::parse(*profile)["inheritsFrom"], "1.20.1");
    EXPECT_EQ(runs().size(), 1u);
    // The jar is downloaded only when it is not already on disk.
    EXPECT_EQ(host.hits(kForgePath), row.with_jar ? 0u : 1u);
  }
}

// `body` turns the correct hex digest of the jar into the checksum body that the host serves.
struct ChecksumRow {
  std::string name;
  std::function<std::string(const std::string& digits)> body;
  std::string error;  // "" when accepted
};

class InstallerChecksum : public EarlierProfile, public ::testing::WithParamInterface<ChecksumRow> {};

// Uses an earlier profile that can be reused, so an accepted checksum returns it unchanged and a
// rejected one stops the install.
TEST_P(InstallerChecksum, BodyIsReadAsItsFirstWord) {
  lay_out({{"id", "1.20.1-forge-47.3.0"}, {"inheritsFrom", "1.20.1"}, {"libraries", {{{"name", "a:b:1"}}}}}, true);
  host.server().on("GET", std::string(kForgePath) + ".sha256",
                   ScriptedResponse{.body = GetParam().body(files::sha256_hex(jar_bytes)), .content_type = "text/plain"});
  auto profile = install("1.20.1", "forge", "47.3.0");
  if (GetParam().error.empty()) {
    ASSERT_TRUE(profile.ok()) << profile.error();
    EXPECT_EQ(*profile, earlier_text);
  } else {
    EXPECT_EQ(profile.error(), GetParam().error);
    // A rejected checksum ends the install before the jar is requested.
    EXPECT_EQ(host.hits(kForgePath), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InstallerChecksum,
    ::testing::Values(
        ChecksumRow{"digits and a file name", [](const std::string& d) { return d + "  forge-installer.jar\n"; }, ""},
        ChecksumRow{"prefix in capitals", [](const std::string& d) { return "SHA256:" + upper(d); }, ""},
        ChecksumRow{"63 digits", [](const std::string& d) { return d.substr(1); },
                    "checksum SHA-256 del installer ausente o invalido"},
        ChecksumRow{"a character that is no digit", [](const std::string& d) { return "g" + d.substr(1); },
                    "checksum SHA-256 del installer ausente o invalido"},
        ChecksumRow{"empty body", [](const std::string&) { return std::string(); },
                    "checksum SHA-256 del installer ausente o invalido"}),
    [](const auto& info) { return row_name(info.param.name); });

TEST_F(Installer, ChecksumFileMissingNamesTheStatus) {
  // A 404 on the checksum is reported with its status line and no jar request.
  host.server().on("GET", std::string(kForgePath) + ".sha256", ScriptedResponse{.status = 404});
  EXPECT_EQ(install("1.20.1", "forge", "47.3.0").error(), "checksum SHA-256 del installer no disponible: 404 Not Found");
}

TEST_F(Installer, InstallerWithAnotherDigestIsNeverRun) {
  serve_installer(kForgePath, qt::read_file(fake_jar_path()));
  // Registers the jar path again with other bytes, so the downloaded jar no longer matches the
  // digest the host serves.
  host.server().on("GET", kForgePath, ScriptedResponse{.body = "tampered", .content_type = "application/java-archive"});
  plan("1.20.1-forge-47.3.0", "1.20.1");
  auto profile = install("1.20.1", "forge", "47.3.0");
  EXPECT_TRUE(profile.error().starts_with("checksum invalido de descarga para ")) << profile.error();
  // A digest mismatch stops before the installer is started, so no run is recorded.
  EXPECT_FALSE(fs::exists(game / "installer-logs" / "runs.txt"));
}

TEST_F(Installer, VersionsThatCouldLeaveTheirFolderAreRefusedBeforeAnyRequest) {
  struct Row {
    std::string mc, loader_version, shown;
  };
  // Each row is a version that is empty, is "." or "..", contains a path separator or a NUL, or a
  // game version that climbs out of its folder; `shown` is the text quoted in the error.
  for (const Row& row : std::vector<Row>{{"1.20.1", "", ""},
                                         {"1.20.1", ".", "."},
                                         {"1.20.1", "..", ".."},
                                         {"1.20.1", "47/../../x", "47/../../x"},
                                         {"1.20.1", "47\\x", "47\\x"},
                                         {"1.20.1", std::string("47\0x", 4), std::string("47\0x", 4)},
                                         {"../1.20.1", "47.3.0", "../1.20.1"}}) {
    for (const std::string loader : {"forge", "neoforge"}) {
      EXPECT_EQ(install(row.mc, loader, row.loader_version).error(), "version de loader invalida: " + row.shown)
          << loader << " " << row.mc << " " << row.loader_version;
    }
  }
  // Validation happens before any network request and before the game folder is created.
  EXPECT_TRUE(host.server().requests().empty());
  EXPECT_FALSE(fs::exists(game));
}

TEST_F(Installer, DroppedPreparationKillsAndReapsTheInstaller) {
  serve_installer(kForgePath, qt::read_file(fake_jar_path()));
  // A 600,000 ms sleep keeps the installer's process alive long enough to cancel the preparation
  // while it runs.
  plan("1.20.1-forge-47.3.0", "1.20.1", 0, "", "", 600'000);
  const fs::path pid_file = game / "installer-logs" / "pid.txt";
  // Runs the install on the task pool so this thread can wait for the installer to start and then
  // cancel it.
  auto task = runtime::spawn(runtime::task_pool(), [this] { return install("1.20.1", "forge", "47.3.0"); });
  // The scripted installer writes its process id to pid.txt once it is running; the wait allows up
  // to 120 s for the JVM to start.
  ASSERT_TRUE(qt::wait_until([&] { return !qt::read_file(pid_file).empty(); }, 120s));
  const pid_t pid = std::stoi(qt::read_file(pid_file));
  // kill with signal 0 only checks that the process exists.
  ASSERT_EQ(::kill(pid, 0), 0);  // the installer's JVM runs
  task.cancel();
  // Cancelling makes get() throw OperationDiscarded once the install has unwound.
  EXPECT_THROW(task.get(), runtime::OperationDiscarded);
  // Killed and reaped by the time the dropped preparation has unwound: no process, no zombie.
  errno = 0;
  // A zombie still answers kill(pid, 0), so ESRCH here shows the process was both killed and
  // reaped.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(PrepareInstallerTarget, WritesOnlyWhatIsMissing) {
  qt::TempDir dir;
  // std::nullopt means success. The first call writes the game profile text as given and creates a
  // launcher_profiles.json stub.
  ASSERT_EQ(prepare_installer_target(dir.path(), "1.20.1", R"({"id":"1.20.1"})"), std::nullopt);
  EXPECT_EQ(qt::read_file(dir / "versions/1.20.1/1.20.1.json"), R"({"id":"1.20.1"})");
  const std::string stub = qt::read_file(dir / "launcher_profiles.json");
  const auto parsed = nlohmann::json::parse(stub);
  const std::string token = parsed["clientToken"];
  EXPECT_TRUE(is_uuid_text(token)) << token;
  // Index 14 of a UUID string is its version digit, so the token must be a version 4 UUID.
  EXPECT_EQ(token[14], '4');
  // The stub has two-space indentation and its keys in byte order, with empty profiles and an
  // empty selectedProfile.
  EXPECT_EQ(stub, "{\n  \"authenticationDatabase\": {},\n  \"clientToken\": \"" + token +
                      "\",\n  \"profiles\": {},\n  \"selectedProfile\": \"\"\n}");

  write_text(dir / "launcher_profiles.json", "not even json");
  write_text(dir / "versions/1.20.1/1.20.1.json", "kept");
  // Existing files are left untouched, even one that is not JSON, and the new game profile text is
  // ignored.
  ASSERT_EQ(prepare_installer_target(dir.path(), "1.20.1", "new"), std::nullopt);
  EXPECT_EQ(qt::read_file(dir / "launcher_profiles.json"), "not even json");
  EXPECT_EQ(qt::read_file(dir / "versions/1.20.1/1.20.1.json"), "kept");
}

TEST(ValidLoaderProfile, NeedsIdInheritanceAndLibraries) {
  const std::string e = "1.20.1-forge-47.3.0";
  // The id may extend the expected id, as with the "-x" suffix, but "1.20.1-forge-47.3" is too
  // short to match. The profile also needs inheritsFrom equal to the game version and a non-empty
  // libraries array.
  EXPECT_TRUE(is_valid_loader_profile(R"({"id":"1.20.1-forge-47.3.0-x","inheritsFrom":"1.20.1","libraries":[{}]})", e,
                                      "1.20.1"));
  EXPECT_FALSE(is_valid_loader_profile(R"({"id":"1.20.1-forge-47.3","inheritsFrom":"1.20.1","libraries":[{}]})", e,
                                       "1.20.1"));
  EXPECT_FALSE(is_valid_loader_profile(R"({"id":"1.20.1-forge-47.3.0","libraries":[{}]})", e, "1.20.1"));
  EXPECT_FALSE(is_valid_loader_profile(R"({"id":"1.20.1-forge-47.3.0","inheritsFrom":"1.20.1","libraries":{}})", e,
                                       "1.20.1"));
  EXPECT_FALSE(is_valid_loader_profile("{", e, "1.20.1"));
}

// The NeoForge merge on installers built by the test.
class NeoForgeMerge : public ::testing::Test {
 protected:
  // Numbers each jar so every call writes a fresh file in the temporary folder.
  fs::path installer(const nlohmann::json& install_profile) {
    const fs::path path = dir / ("installer-" + std::to_string(++count) + ".jar");
    std::ofstream(path, std::ios::binary) << installer_with_profile(std::nullopt, install_profile);
    return path;
  }
  qt::TempDir dir;
  int count = 0;
};

TEST_F(NeoForgeMerge, AddsWhatTheProfileLacksOnce) {
  // The install profile lists universal, which has downloads, fancymodloader, which has none, and
  // installertools, which the profile already has. PATCHED names a client artifact in brackets.
  const nlohmann::json install_profile = {
      {"data", {{"PATCHED", {{"client", "[net.neoforged:neoforge:21.1.77:client]"}, {"server", "[x:y:1]"}}}}},
      {"libraries",
       {{{"name", "net.neoforged:neoforge:21.1.77:universal"}, {"downloads", {{"artifact", {{"path", "u.jar"}}}}}},
        {{"name", "net.neoforged:fancymodloader:1.0"}},
        {{"name", "net.neoforged:neoforge:21.1.77:installertools"}, {"note", "already listed"}}}}};
  const nlohmann::json profile = {{"zeta", 1},
                                  {"id", "neoforge-21.1.77"},
                                  {"libraries", {{{"name", "net.neoforged:neoforge:21.1.77:installertools"}}}}};
  const fs::path jar = installer(install_profile);
  auto merged = merge_neoforge_installer_libraries(jar, profile.dump());
  ASSERT_TRUE(merged.ok()) << merged.error();
  // The existing installertools entry stays first and unchanged, universal is appended,
  // fancymodloader is not among them, and the PATCHED client coordinate becomes a library whose
  // Maven path is group/artifact/version/artifact-version-classifier.jar. The server entry is not
  // added.
  const nlohmann::json expected_libraries = {
      {{"name", "net.neoforged:neoforge:21.1.77:installertools"}},
      {{"name", "net.neoforged:neoforge:21.1.77:universal"}, {"downloads", {{"artifact", {{"path", "u.jar"}}}}}},
      {{"name", "net.neoforged:neoforge:21.1.77:client"},
       {"downloads", {{"artifact", {{"path", "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar"}}}}}}};
  nlohmann::json expected = profile;
  expected["libraries"] = expected_libraries;
  EXPECT_EQ(*merged, expected.dump(2));
  EXPECT_TRUE(merged->starts_with("{\n  \"id\": "));  // keys in byte order, two-space indentation

  // Merging an already merged profile changes nothing, so nothing is added twice.
  auto again = merge_neoforge_installer_libraries(jar, *merged);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *merged);
}

TEST_F(NeoForgeMerge, RefusalsNameWhatIsWrong) {
  const std::string profile = R"({"libraries":[]})";
  struct Row {
    std::string name;
    fs::path jar;
    std::string profile;
    std::string error_prefix;
  };
  write_text(dir / "not-a-zip.jar", "plain text");
  const fs::path without = dir / "without.jar";
  std::ofstream(without, std::ios::binary) << qt::zip_bytes({{"other.json", "{}"}});
  const fs::path huge = dir / "huge.jar";
  // The padding alone is kMaxInstallProfileBytes long, so the entry exceeds the limit with its
  // surrounding JSON.
  std::ofstream(huge, std::ios::binary) << qt::zip_bytes(
      {{"install_profile.json", "{\"libraries\":[], \"pad\":\"" + std::string(kMaxInstallProfileBytes, 'a') + "\"}"}});
  // Each row breaks one input: no jar file, a jar that is not a zip, no install_profile.json
  // entry, an oversized entry, or libraries missing from the install profile or from the profile.
  const std::vector<Row> rows = {
      {"missing installer", dir / "absent.jar", profile, "no se pudo abrir installer neoforge: "},
      {"not an archive", dir / "not-a-zip.jar", profile, "installer neoforge invalido: "},
      {"no install profile", without, profile, "install_profile neoforge ausente: "},
      {"install profile over 16 MiB", huge, profile, "installer neoforge invalido: "},
      {"install profile without libraries", installer({{"data", {}}}), profile, "install_profile neoforge sin libraries"},
      {"profile without libraries", installer({{"libraries", nlohmann::json::array()}}), R"({"id":"x"})",
       "perfil neoforge sin libraries"},
  };
  for (const Row& row : rows) {
    auto merged = merge_neoforge_installer_libraries(row.jar, row.profile);
    ASSERT_FALSE(merged.ok()) << row.name;
    EXPECT_TRUE(merged.error().starts_with(row.error_prefix)) << row.name << ": " << merged.error();
  }
}

}  // namespace
}  // namespace quillon::prepare::loader_installer_test
