/*
 * Tests the steps that fetch and store game files against a `FakeGameHost` served on loopback: the
 * version manifest and document, the Java version, loader profiles, the client jar, the asset
 * index and objects, and vanilla and loader libraries. The `GameFiles` fixture installs a runtime
 * context with a recording sleeper, a temporary client home, the host's endpoints and an HTTP
 * client. Each test then calls a preparation step and checks the files it wrote, the records it
 * returned, how often the host was asked, and its error text. Asset progress is read back from the
 * launcher logs. The last test checks that hostile documents are refused before any request or
 * write.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/client_home.h"
#include "common/digest.h"
#include "common/endpoints.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/game_host.h"
#include "files/checksum.h"
#include "game_folder.h"
#include "net/http_client.h"
#include "prepare/game_files.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"

namespace quillon::prepare::game_files_test {
namespace {

namespace fs = std::filesystem;
namespace qt = quillon::testing;
using qt::FakeGameHost;
using qt::ScriptedResponse;
using test::loopback_options;
using test::row_name;
using test::write_text;

// This name is used both for the metadata folder path and as the installation passed to
// `download_asset_objects`.
constexpr std::string_view kInstallation = "inst";

// Returns the bare hex digest, without the `sha1:` prefix used in manifests.
std::string sha1_of(const std::string& bytes) { return digest_hex(DigestAlgorithm::Sha1, bytes); }

// "progress message" of every asset progress line in the launcher logs, in order.
std::vector<std::string> asset_progress_lines() {
  // All log files are concatenated, and each ` progress=` marker yields the text up to the end of
  // its line. Only lines whose message is the asset download message are kept.
  std::vector<std::string> lines;
  const auto logs = client_logs_dir();
  // When there is no logs folder, the result is simply empty, which the empty-index test relies
  // on.
  if (!logs.ok() || !fs::exists(*logs.path)) return lines;
  std::string all;
  for (const auto& entry : fs::directory_iterator(*logs.path)) all += qt::read_file(entry.path());
  const std::string marker = " progress=";
  for (std::size_t at = all.find(marker); at != std::string::npos; at = all.find(marker, at + 1)) {
    const std::size_t end = all.find('\n', at);
    // On a final line without a newline, `end` is npos, and `substr` clamps the length to the rest
    // of the text.
    std::string line = all.substr(at + marker.size(), end - at - marker.size());
    if (line.find("message=Descargando assets") == std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

// Every file below `root`.
std::set<std::string> files_below(const fs::path& root) {
  // Directories are skipped, so comparing two snapshots shows whether any file was added or
  // removed.
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(entry.path().string());
  }
  return files;
}

class GameFiles : public ::testing::Test {
 protected:
  // Fetches the index from the fake version document and then its objects. An index failure is
  // passed through unchanged.
  Outcome<AssetsSummary> assets() {
    auto index = download_asset_index(client, host.version_document_text(), game);
    if (!index.ok()) return std::move(index).take_failure();
    return download_asset_objects(client, *index, game, kInstallation);
  }

  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
  qt::TempClientHome home;
  FakeGameHost host;
  // Members are built in declaration order, so `host` exists before its endpoints are read here
  // and before the client is made.
  ScopedEndpoints endpoints{host.endpoints()};
  net::HttpClient client{loopback_options()};
  // Deep inside the temporary root, so that a path that escaped the game folder would still land (and be
  // seen) inside it.
  const fs::path game = home.root() / "cache" / "deep" / "minecraft";
  // This lies under the instance folder, apart from the game folder above.
  const fs::path metadata = home.root() / "instances" / std::string(kInstallation) / "metadata";
};

TEST_F(GameFiles, VersionManifestAndDocumentGoToTheMetadataFolder) {
  // The manifest text is saved unchanged, and its recorded digest is the SHA-256 of that text.
  auto manifest = fetch_version_manifest(client, metadata);
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(qt::read_file(metadata / "version_manifest_v2.json"), host.version_manifest_text());
  EXPECT_EQ(manifest->sha256, files::sha256_hex(host.version_manifest_text()));

  auto url = version_json_path(manifest->text, "1.20.1");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(*url, host.server().base_url() + "/piston/v1/1.20.1.json");
  // Both an unknown id and an entry whose url is not a string give the same "no encontrada" text.
  // Text that is not JSON gives some other error.
  EXPECT_EQ(version_json_path(manifest->text, "1.20").error(), "Minecraft version 1.20 no encontrada");
  EXPECT_EQ(version_json_path(R"({"versions":[{"id":"1.20.1","url":5}]})", "1.20.1").error(),
            "Minecraft version 1.20.1 no encontrada");
  EXPECT_FALSE(version_json_path("{", "1.20.1").ok());

  auto document = fetch_version_document(client, *url, metadata, "1.20.1");
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ(qt::read_file(metadata / "minecraft-1.20.1.json"), host.version_document_text());
  EXPECT_EQ(document->sha256, files::sha256_hex(document->text));
}

// 17 is the fallback both when `javaVersion` is absent and when the text does not parse.
TEST(JavaMajorVersion, SeventeenUnlessTheDocumentNamesAnother) {
  EXPECT_EQ(java_major_version(R"({"javaVersion":{"majorVersion":21}})"), 21u);
  EXPECT_EQ(java_major_version(R"({"id":"1.16.5"})"), 17u);
  EXPECT_EQ(java_major_version("not json"), 17u);
}

struct ProfileRow {
  std::string name;
  std::string loader;
  std::string expected;  // the profile served, or the error text
};

class LoaderProfileService : public GameFiles, public ::testing::WithParamInterface<ProfileRow> {};

// The host serves profiles only for Fabric and Quilt. The loader name is trimmed and lower-cased,
// and an unknown loader falls back to Fabric.
TEST_P(LoaderProfileService, ComesFromItsService) {
  host.set_loader_profile("fabric", "0.16.14", R"({"id":"fabric"})");
  host.set_loader_profile("quilt", "0.16.14", R"({"id":"quilt"})");
  // The version document `{}`, the home root and the Java path matter only to the installer path
  // that the Forge rows take.
  auto profile = fetch_loader_profile(client, GetParam().loader, "1.20.1", "0.16.14", "{}", home.root(), "/usr/bin/java");
  EXPECT_EQ(profile.ok() ? *profile : profile.error(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, LoaderProfileService,
                         ::testing::Values(ProfileRow{"fabric", "fabric", R"({"id":"fabric"})"},
                                           ProfileRow{"fabric with blanks and capitals", " Fabric ", R"({"id":"fabric"})"},
                                           ProfileRow{"unknown loader is fabric", "liteloader", R"({"id":"fabric"})"},
                                           ProfileRow{"quilt", "quilt", R"({"id":"quilt"})"},
                                           // Handed to the installer, which first asks for the published digest.
                                           ProfileRow{"forge", "Forge",
                                                      "checksum SHA-256 del installer no disponible: 404 Not Found"},
                                           ProfileRow{"neoforge", "neoforge",
                                                      "checksum SHA-256 del installer no disponible: 404 Not Found"}),
                         [](const auto& info) { return row_name(info.param.name); });

TEST_F(GameFiles, LoaderProfileIsSavedUnderItsName) {
  // The file name joins the loader, the Minecraft version and the loader version, and the returned
  // digest is that of the saved text.
  auto saved = save_loader_profile(metadata, "fabric", "1.20.1", "0.16.14", R"({"id":"p"})");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(qt::read_file(metadata / "loader-fabric-1.20.1-0.16.14.json"), R"({"id":"p"})");
  EXPECT_EQ(saved->sha256, files::sha256_hex(R"({"id":"p"})"));
}

TEST_F(GameFiles, ClientJarAndAssetIndexAreRecordedAsDeclared) {
  // The jar goes to `versions/<version>/<version>.jar`, and its record carries the size and SHA-1
  // that the fake document declares.
  auto jar = download_client_jar(client, host.version_document_text(), game, "1.20.1");
  ASSERT_TRUE(jar.ok()) << jar.error();
  const fs::path jar_path = game / "versions" / "1.20.1" / "1.20.1.jar";
  EXPECT_EQ(*jar, (net::DownloadedFileEntry{"1.20.1", jar_path.string(), host.client_jar().size(),
                                            sha1_of(host.client_jar())}));
  EXPECT_EQ(qt::read_file(jar_path), host.client_jar());

  // The index is stored as `assets/indexes/<id>.json`, using the id the fake document declares.
  auto index = download_asset_index(client, host.version_document_text(), game);
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_EQ(index->id, "5");
  EXPECT_EQ(index->path, (game / "assets" / "indexes" / "5.json").string());
  EXPECT_EQ(qt::read_file(index->path), host.asset_index_text());

  // A client without a declared checksum or size: null and 0.
  auto bare = download_client_jar(
      client, R"({"downloads":{"client":{"url":")" + host.server().base_url() + R"(/piston/client/1.20.1.jar"}}})", game,
      "1.20.1");
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->sha1, std::nullopt);
  EXPECT_EQ(bare->size, 0u);

  // A document without the needed section fails with a text that names that section.
  EXPECT_EQ(download_client_jar(client, "{}", game, "1.20.1").error(), "version json sin downloads.client");
  EXPECT_EQ(download_asset_index(client, "{}", game).error(), "version json sin assetIndex");
}

// Each object has distinct bytes, so each gets its own hash, and `size` adds up the bytes the
// summary must report.
TEST_F(GameFiles, HundredTwentyObjectsReportProgressAtFiftyHundredAndTheLast) {
  std::uint64_t size = 0;
  for (int i = 0; i < 120; ++i) {
    const std::string bytes = "object " + std::to_string(i);
    host.add_asset("minecraft/o" + std::to_string(i), bytes);
    size += bytes.size();
  }
  auto summary = assets();
  ASSERT_TRUE(summary.ok()) << summary.error();
  // On the first run all 120 objects are fetched and none are skipped.
  EXPECT_EQ(*summary, (AssetsSummary{true, 120, 120, size, 0}));
  // The first report is written at once, the last one always; the one between only when 250 ms had passed.
  const std::vector<std::string> due = {"60 message=Descargando assets 50/120",
                                        "80 message=Descargando assets 100/120",
                                        "88 message=Descargando assets 120/120"};
  const std::vector<std::string> lines = asset_progress_lines();
  // Whether the middle report is written depends on elapsed time, so both sequences are accepted.
  const std::vector<std::string> coalesced = {due[0], due[2]};
  EXPECT_TRUE(lines == due || lines == coalesced) << ::testing::PrintToString(lines);
  // Each object was requested exactly once.
  EXPECT_EQ(host.hits_under(FakeGameHost::kAssetsPrefix), 120u);

  // Everything is in place: verified only, nothing fetched again, every object counted as skipped.
  auto again = assets();
  ASSERT_TRUE(again.ok()) << again.error();
  // The second run fetches nothing and reports all 120 as skipped, with the same total size.
  EXPECT_EQ(*again, (AssetsSummary{true, 0, 120, size, 120}));
  EXPECT_EQ(host.hits_under(FakeGameHost::kAssetsPrefix), 120u);
}

// No assets were added, so the served index lists no objects.
TEST_F(GameFiles, EmptyIndexGivesTheZeroSummaryAndNoRecord) {
  auto summary = assets();
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(*summary, (AssetsSummary{true, 0, 0, 0, 0}));
  EXPECT_TRUE(asset_progress_lines().empty());
}

TEST_F(GameFiles, FailingObjectEndsTheStepWithItsText) {
  for (int i = 0; i < 10; ++i) host.add_asset("o" + std::to_string(i), "object " + std::to_string(i));
  // `add_asset` returns the hash, and objects live under `objects/<first two hex digits>/<hash>`.
  const std::string bad = host.add_asset("zzz", "served wrongly");
  // Overrides the route for that object, so the served bytes no longer match the hash in the
  // index.
  host.server().on("GET", std::string(FakeGameHost::kAssetsPrefix) + bad.substr(0, 2) + "/" + bad,
                   ScriptedResponse{.body = "other bytes", .content_type = "application/octet-stream"});
  auto summary = assets();
  ASSERT_FALSE(summary.ok());
  EXPECT_TRUE(summary.error().starts_with("checksum invalido de descarga para ")) << summary.error();
  // The mismatching download is not left in the objects folder.
  EXPECT_FALSE(fs::exists(game / "assets" / "objects" / bad.substr(0, 2) / bad));
}

TEST_F(GameFiles, OneFailingLibraryLetsTheOtherNineteenFinish) {
  for (int i = 0; i < 20; ++i) {
    // Twenty distinct libraries are registered, each with its own Maven path and bytes.
    host.add_library("org.example:lib" + std::to_string(i) + ":1",
                     "org/example/lib" + std::to_string(i) + "/1/lib-1.jar", "library " + std::to_string(i));
  }
  // Only lib7 gets a 404 response.
  host.server().on("GET", "/libraries/org/example/lib7/1/lib-1.jar", ScriptedResponse{.status = 404});
  auto libraries = download_libraries(client, host.version_document_text(), game);
  ASSERT_FALSE(libraries.ok());
  EXPECT_TRUE(libraries.error().find("404") != std::string::npos) << libraries.error();
  // Every library except lib7 is on disk, so one failure does not cancel the other downloads.
  for (int i = 0; i < 20; ++i) {
    const fs::path file = game / "libraries" / "org" / "example" / ("lib" + std::to_string(i)) / "1" / "lib-1.jar";
    EXPECT_EQ(fs::exists(file), i != 7) << file;
  }
  // Each library was requested once, with no retries counted against the host.
  EXPECT_EQ(host.hits_under(FakeGameHost::kLibrariesPrefix), 20u);
}

TEST_F(GameFiles, LibrariesFollowTheRulesAndAreNotFetchedTwice) {
  host.add_library("org.example:a:1", "org/example/a/1/a-1.jar", "library a");
  host.add_library("org.example:b:1", "org/example/b/1/b-1.jar", "library b");
  // A library for another system and one without an artifact are left out.
  nlohmann::json document = nlohmann::json::parse(host.version_document_text());
  // The macOS entry reuses the first library's downloads, so only its rules keep it out.
  document["libraries"].push_back({{"name", "org.example:mac:1"},
                                   {"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}},
                                   {"downloads", document["libraries"][0]["downloads"]}});
  document["libraries"].push_back({{"name", "org.example:natives:1"}});
  // The result holds one record per library kept, in no order that the test relies on, hence the
  // set.
  auto first = download_libraries(client, document.dump(), game);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->size(), 2u);
  std::set<std::string> ids;
  for (const auto& entry : *first) ids.insert(entry.id);
  EXPECT_EQ(ids, (std::set<std::string>{"org.example:a:1", "org.example:b:1"}));
  EXPECT_EQ(host.hits_under(FakeGameHost::kLibrariesPrefix), 2u);

  // The second call still returns both records but makes no new library requests.
  auto second = download_libraries(client, document.dump(), game);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->size(), 2u);
  EXPECT_EQ(host.hits_under(FakeGameHost::kLibrariesPrefix), 2u);
  EXPECT_EQ(download_libraries(client, "{}", game).error(), "version json sin libraries");
}

// The loader's file is served from the host's default Maven repository. The asm library is served
// only from a separate route.
TEST_F(GameFiles, LoaderLibrariesComeFromTheirMavenPaths) {
  const std::string loader_bytes = "fabric loader";
  const std::string asm_bytes = "asm";
  host.add_maven_file("net/fabricmc/fabric-loader/0.16.14/fabric-loader-0.16.14.jar", loader_bytes);
  host.server().on("GET", "/other-maven/org/ow2/asm/asm/9.6/asm-9.6.jar",
                   ScriptedResponse{.body = asm_bytes, .content_type = "application/octet-stream"});
  nlohmann::json profile = {
      {"libraries",
       {// No "url": the Fabric Maven repository.
        {{"name", "net.fabricmc:fabric-loader:0.16.14"}, {"sha1", sha1_of(loader_bytes)}},
        // Its own repository, with trailing slashes.
        {{"name", "org.ow2.asm:asm:9.6"}, {"url", host.server().base_url() + "/other-maven//"}}}}};
  // Each coordinate is turned into a Maven path under `libraries/`, both for the download and for
  // the record.
  auto libraries = download_loader_libraries(client, profile.dump(), game);
  ASSERT_TRUE(libraries.ok()) << libraries.error();
  ASSERT_EQ(libraries->size(), 2u);
  const fs::path loader_path = game / "libraries" / "net/fabricmc/fabric-loader/0.16.14/fabric-loader-0.16.14.jar";
  const fs::path asm_path = game / "libraries" / "org/ow2/asm/asm/9.6/asm-9.6.jar";
  std::set<std::pair<std::string, std::string>> records;
  for (const auto& entry : *libraries) records.insert(std::pair{entry.id, entry.path});
  EXPECT_EQ(records, (std::set<std::pair<std::string, std::string>>{
                         {"net.fabricmc:fabric-loader:0.16.14", loader_path.string()},
                         {"org.ow2.asm:asm:9.6", asm_path.string()}}));
  EXPECT_EQ(qt::read_file(loader_path), loader_bytes);
  EXPECT_EQ(qt::read_file(asm_path), asm_bytes);

  // Present files are not fetched again.
  const std::size_t requests = host.server().requests().size();
  ASSERT_TRUE(download_loader_libraries(client, profile.dump(), game).ok());
  EXPECT_EQ(host.server().requests().size(), requests);
  // A profile without `libraries` fails with a text that names that section.
  EXPECT_EQ(download_loader_libraries(client, "{}", game).error(), "perfil de loader sin libraries");
}

TEST_F(GameFiles, BothClassifiersOfALibraryAreDownloadedAndRecorded) {
  // The coordinate ends in a colon, and the two classifiers are appended to it below.
  const std::string name = "io.netty:netty-transport-native-epoll:4.1.82.Final:";
  const std::string path =
      "io/netty/netty-transport-native-epoll/4.1.82.Final/netty-transport-native-epoll-4.1.82.Final-";
  host.add_library(name + "linux-x86_64", path + "linux-x86_64.jar", "x86_64 build");
  host.add_library(name + "linux-aarch_64", path + "linux-aarch_64.jar", "aarch_64 build");
  // Both classifier builds must be kept as separate records, each pointing at its own bytes.
  auto libraries = download_libraries(client, host.version_document_text(), game);
  ASSERT_TRUE(libraries.ok()) << libraries.error();
  std::set<std::pair<std::string, std::string>> records;
  for (const auto& entry : *libraries) records.insert({entry.id, qt::read_file(entry.path)});
  EXPECT_EQ(records, (std::set<std::pair<std::string, std::string>>{{name + "linux-x86_64", "x86_64 build"},
                                                                     {name + "linux-aarch_64", "aarch_64 build"}}));
}

TEST_F(GameFiles, AMavenPathIsAskedForEncodedAndTheFileKeepsItsName) {
  // The Fabric profile's mixin library carries a "+" in its version; the repository is asked for "%2B".
  host.add_maven_file("net/fabricmc/sponge-mixin/0.15.3%2Bmixin.0.8.7/sponge-mixin-0.15.3%2Bmixin.0.8.7.jar", "mixin");
  const nlohmann::json profile = {{"libraries", {{{"name", "net.fabricmc:sponge-mixin:0.15.3+mixin.0.8.7"}}}}};
  auto libraries = download_loader_libraries(client, profile.dump(), game);
  ASSERT_TRUE(libraries.ok()) << libraries.error();
  // On disk the version keeps its literal `+`.
  EXPECT_EQ(qt::read_file(game / "libraries/net/fabricmc/sponge-mixin/0.15.3+mixin.0.8.7/"
                                 "sponge-mixin-0.15.3+mixin.0.8.7.jar"),
            "mixin");
}

// The file on disk has the right path but different bytes. Because the profile names a SHA-1, the
// step checks the file and downloads it again.
TEST_F(GameFiles, LoaderLibraryWithItsOwnSha1IsVerifiedEvenWhenPresent) {
  const std::string good = "fabric loader";
  host.add_maven_file("net/fabricmc/fabric-loader/0.16.14/fabric-loader-0.16.14.jar", good);
  const fs::path path = game / "libraries" / "net/fabricmc/fabric-loader/0.16.14/fabric-loader-0.16.14.jar";
  write_text(path, "tampered");
  nlohmann::json profile = {{"libraries", {{{"name", "net.fabricmc:fabric-loader:0.16.14"}, {"sha1", sha1_of(good)}}}}};
  auto libraries = download_loader_libraries(client, profile.dump(), game);
  ASSERT_TRUE(libraries.ok()) << libraries.error();
  EXPECT_EQ(qt::read_file(path), good);
  // The record carries the SHA-1 the profile declared.
  EXPECT_EQ((*libraries)[0].sha1, sha1_of(good));

  // A repository that serves other bytes than the profile names fails; the file is not replaced by them.
  profile["libraries"][0]["sha1"] = sha1_of("what the profile expects");
  auto refused = download_loader_libraries(client, profile.dump(), game);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("checksum invalido de descarga para ")) << refused.error();
  EXPECT_EQ(qt::read_file(path), good);
}

// Hostile documents: each step refuses before anything is requested or written.
TEST_F(GameFiles, HostileInputsAreRefusedBeforeAnythingIsWritten) {
  const std::string url = host.server().base_url() + "/x";
  const fs::path index = game / "assets" / "indexes" / "5.json";
  // Writes an index with one object under the given hash during preparation, before the snapshot
  // is taken, so only files the step itself writes are counted.
  const auto objects_with_hash = [&](const std::string& hash) -> std::function<std::string()> {
    write_text(index, R"({"objects":{"a":{"hash":")" + hash + R"(","size":1}}})");
    return [this, index] {
      return download_asset_objects(client, {"5", index.string(), 0, std::nullopt}, game, kInstallation).error();
    };
  };
  // Builds a library document whose only artifact has the given path and a URL on the fake host.
  const auto library_at = [&](const std::string& path) {
    nlohmann::json artifact = {{"path", path}, {"url", url}};
    nlohmann::json library = {{"name", "org:x:1"}, {"downloads", {{"artifact", artifact}}}};
    return nlohmann::json{{"libraries", nlohmann::json::array({library})}}.dump();
  };
  using Step = std::function<std::string()>;
  struct Row {
    std::string name;
    std::function<Step()> prepare;  // lays out the input, gives the step
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"asset hash with parent folders", [&] { return objects_with_hash("../../x"); }, "asset hash invalido: ../../x"},
      {"asset hash of 39 digits", [&] { return objects_with_hash(std::string(39, 'a')); },
       "asset hash invalido: " + std::string(39, 'a')},
      {"asset hash with a non-hex digit", [&] { return objects_with_hash(std::string(39, 'a') + "g"); },
       "asset hash invalido: " + std::string(39, 'a') + "g"},
      {"asset index id leaving its folder",
       [&]() -> Step {
         // The asset index id is used in the stored file name, so `../evil` would leave the
         // `indexes` folder.
         return [&] {
           const std::string document = R"({"assetIndex":{"id":"../evil","url":")" + url + R"("}})";
           return download_asset_index(client, document, game).error();
         };
       },
       "path fuera de la instancia: assets/indexes/../evil.json"},
      {"library artifact at an absolute path",
       [&]() -> Step { return [&] { return download_libraries(client, library_at("/etc/x"), game).error(); }; },
       "path fuera de la instancia: /etc/x"},
      {"loader library artifact leaving its folder",
       [&]() -> Step { return [&] { return download_loader_libraries(client, library_at("a/../../x"), game).error(); }; },
       "path fuera de la instancia: a/../../x"},
      {"loader library coordinate leaving its folder",
       [&]() -> Step {
         return [&] { return download_loader_libraries(client, R"({"libraries":[{"name":"..:x:1"}]})", game).error(); };
       },
       "coordenada maven invalida: ..:x:1"},
      {"game version leaving the versions folder",
       [&]() -> Step {
         // The version is used twice in the jar path, giving `versions/../x/../x.jar`, which is
         // refused.
         return [&] { return download_client_jar(client, host.version_document_text(), game, "../x").error(); };
       },
       "path fuera de la instancia: versions/../x/../x.jar"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Preparation runs before the snapshot, so the index file that preparation writes is not
    // counted as a change made by the step.
    const Step step = row.prepare();
    const auto before = files_below(home.root());
    EXPECT_EQ(step(), row.expected);
    // The set of files below the home root is the same after the refusal as before it.
    EXPECT_EQ(files_below(home.root()), before);
  }
  // Across all rows, not one request reached the host.
  EXPECT_TRUE(host.server().requests().empty());
}

}  // namespace
}  // namespace quillon::prepare::game_files_test
