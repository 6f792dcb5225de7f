// The modpack commands end to end: the quillon-invoke tool as a child process, as the interface's bridge runs
// it, in a private client home, against the loopback community back-end and a packwiz pack host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/invoke_child.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/generated_packs.h"
#include "fakes/modpack_backend.h"
#include "fakes/packwiz_host.h"
#include "test_support.h"

namespace quillon::core::modpack_invoke_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillon::testing::GeneratedFile;
using quillon::testing::read_file;
using test::kCobble;

// The outcome of one child run. The status is filled from the child's exit status, and the two
// event lists are filled from the child's error output.
struct InvokeRun {
  int status = -1;
  std::string out;                  // the reply, or the failure text
  std::vector<json> modpack_events;  // payloads of "modpack-progress", in order
  std::vector<json> packwiz_events;  // payloads of "packwiz-progress", in order
};

class ModpackInvoke : public ::testing::Test {
 protected:
  // Clears the proxy variables and both base URL overrides so settings from the machine running
  // the tests do not reach the child; the back-end is then named only by the arguments each test
  // passes.
  ModpackInvoke() {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                             "QUILLON_MODPACKS_BASE_URL", "PACKWIZ_BASE_URL"}) {
      home.unset_env(name);
    }
  }

  // Runs the command as a child with its error output sent to a file in the temporary home, then
  // reads that file line by line. For example, the line "event modpack-progress
  // {"fase":"listo","porcentaje":100}" appends {"fase":"listo","porcentaje":100} to
  // modpack_events. Lines with neither prefix are ignored, and a payload that is not JSON makes
  // json::parse throw, which fails the test.
  InvokeRun invoke(const std::string& command, const json& arguments) {
    const fs::path errors = home.tmp() / "invoke-stderr.txt";
    const auth::test::ChildRun child = auth::test::run_invoke(command, arguments.dump(), errors.string());
    InvokeRun run{child.status, child.out, {}, {}};
    std::ifstream lines(errors);
    for (std::string text; std::getline(lines, text);) {
      for (auto [prefix, list] : {std::pair{std::string("event modpack-progress "), &run.modpack_events},
                                  std::pair{std::string("event packwiz-progress "), &run.packwiz_events}}) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        if (text.rfind(prefix, 0) == 0) list->push_back(json::parse(text.substr(prefix.size())));
      }
    }
    return run;
  }

  // The back-end URL is passed with a trailing slash.
  json modpack_arguments() const { return {{"instanceUuid", kCobble}, {"backendUrl", backend.base_url() + "/"}}; }
  fs::path game() const { return home.data_dir() / "instances" / kCobble / "game"; }

  quillon::testing::TempClientHome home;
  quillon::testing::FakeModpackBackend backend;
  quillon::testing::FakePackwizHost packwiz;
};

// "fase porcentaje" of each event.
std::vector<std::string> phases(const std::vector<json>& events) {
  std::vector<std::string> out;
  // Turns each event into text such as "comprobando 3". get<int> throws if "porcentaje" is not an
  // integer.
  for (const json& e : events) out.push_back(e["fase"].get<std::string>() + " " + std::to_string(e["porcentaje"].get<int>()));
  return out;
}

// Three generated files of 4096 bytes make version 1.0.0. The first sync fetches all three, the
// second fetches nothing, and version 1.1.0 changes only the file at index 1.
TEST_F(ModpackInvoke, VersionedSyncInstallsThenFindsItUpToDateThenFetchesOnlyWhatChanged) {
  std::vector<GeneratedFile> files = quillon::testing::generated_files(3, 4096, "v1");
  quillon::testing::publish_versioned_pack(backend, {.installation_id = kCobble, .version = "1.0.0"}, files);

  const InvokeRun first = invoke("modpack_sync", modpack_arguments());
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out, R"({"estado":"actualizado","version":"1.0.0","descargados":3,"borrados":0,"conservados":[]})");
  for (const GeneratedFile& file : files) EXPECT_EQ(read_file(game() / file.path), file.bytes) << file.path;
  // The download reports come as the files arrive: their number depends on timing, their bounds do not.
  std::vector<std::string> seen = phases(first.modpack_events);
  // Keeps only the download report at 8, so the rest of the list is fixed whatever the timing. The
  // expectation below still needs exactly one report at 8.
  std::erase_if(seen, [](const std::string& p) { return p.starts_with("descargando") && p != "descargando 8"; });
  EXPECT_EQ(seen, (std::vector<std::string>{"comprobando 1", "comprobando 3", "comprobando 5", "descargando 8",
                                            "aplicando 99", "listo 100"}));
  // Every event must name the instance, and the percentages must never go down.
  int last = 0;
  for (const json& e : first.modpack_events) {
    EXPECT_EQ(e["instance_uuid"], kCobble);
    EXPECT_GE(e["porcentaje"].get<int>(), last);
    last = e["porcentaje"].get<int>();
  }
  EXPECT_EQ(backend.downloads().size(), 3u);

  const InvokeRun second = invoke("modpack_sync", modpack_arguments());
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out, R"({"estado":"al_dia","version":"1.0.0"})");
  EXPECT_EQ(phases(second.modpack_events), (std::vector<std::string>{"comprobando 1", "listo 100"}));
  // The count is still 3, which shows the up-to-date sync downloaded nothing.
  EXPECT_EQ(backend.downloads().size(), 3u);

  const InvokeRun status = invoke("modpack_status", modpack_arguments());
  ASSERT_EQ(status.status, 0) << status.out;
  const json reply = json::parse(status.out);
  EXPECT_EQ(reply["instalada"], "1.0.0");
  EXPECT_EQ(reply["remota"]["version"], "1.0.0");
  EXPECT_EQ(reply["actualizacion_disponible"], false);
  EXPECT_TRUE(status.modpack_events.empty());

  // A new version changes one file: the status says so, and the sync fetches that file alone.
  files[1] = quillon::testing::generated_files(3, 4096, "v2")[1];
  // Publishing to the same back-end with version_number 2 is what makes the status report an
  // update.
  quillon::testing::publish_versioned_pack(backend, {.installation_id = kCobble, .version = "1.1.0", .version_number = 2},
                                           files);
  EXPECT_EQ(json::parse(invoke("modpack_status", modpack_arguments()).out)["actualizacion_disponible"], true);
  const InvokeRun third = invoke("modpack_sync", modpack_arguments());
  ASSERT_EQ(third.status, 0) << third.out;
  EXPECT_EQ(third.out, R"({"estado":"actualizado","version":"1.1.0","descargados":1,"borrados":0,"conservados":[]})");
  EXPECT_EQ(read_file(game() / files[1].path), files[1].bytes);
  // 4 = the 3 files of the first sync + the 1 changed file.
  EXPECT_EQ(backend.downloads().size(), 4u);
  EXPECT_EQ(json::parse(invoke("modpack_status", modpack_arguments()).out)["actualizacion_disponible"], false);
}

TEST_F(ModpackInvoke, PackwizSyncUpdatesThenIsUpToDate) {
  const std::string config = "option=1\n";
  packwiz.put("config/pack.txt", config);
  packwiz.publish("Cobble", "2.0.0", {{"config/pack.txt", quillon::testing::sha256_of(config)}});
  // The installation names its pack; the light edition has an installation of its own without one.
  fs::create_directories(home.data_dir() / "instances" / kCobble / "metadata");
  // The pack URL file is written with a trailing newline.
  std::ofstream(home.data_dir() / "instances" / kCobble / "metadata" / "packwiz.url") << packwiz.pack_url() << "\n";

  const InvokeRun first = invoke("sync_packwiz_modpack", {{"instanceUuid", kCobble}});
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(json::parse(first.out)["status"], "updated");
  EXPECT_EQ(json::parse(first.out)["downloaded_count"], 1);
  EXPECT_EQ(read_file(game() / "config/pack.txt"), config);
  ASSERT_FALSE(first.packwiz_events.empty());
  EXPECT_EQ(first.packwiz_events.back()["step"], "ready");

  // An explicit null backendUrl still gives the same up-to-date reply.
  const InvokeRun second = invoke("sync_packwiz_modpack", {{"instanceUuid", kCobble}, {"backendUrl", nullptr}});
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out,
            R"({"status":"up_to_date","version":"2.0.0","downloaded_count":0,"removed_count":0,"unchanged_count":1,)"
            R"("message":"Modpack al día"})");
  // One hit in total: the second sync did not fetch the file again.
  EXPECT_EQ(packwiz.hits("config/pack.txt"), 1u);

  // "privada-3" has no packwiz.url, so the light-edition sync reports skipped rather than failing.
  const InvokeRun light = invoke("sync_packwiz_modpack", {{"instanceUuid", "privada-3"}, {"edition", "light"}});
  ASSERT_EQ(light.status, 0) << light.out;
  EXPECT_EQ(json::parse(light.out)["status"], "skipped");
}

}  // namespace
}  // namespace quillon::core::modpack_invoke_test
