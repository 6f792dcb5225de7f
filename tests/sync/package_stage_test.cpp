/*
 * Tests of sync_external_packages, the stage that downloads each ZIP package named in an instance
 * manifest into the client cache, checks its size and SHA-256, extracts it into the game folder
 * and writes a record per package. The PackageStage fixture owns a temporary client home, a fake
 * HTTP server serving generated ZIPs, a loopback client and the managed set the stage adds
 * extracted paths to; run() builds the placement rule from an ignore set and calls the stage once.
 * Most tests run the stage, change the cache, the record or the game files, run it again and check
 * the action named per package, the requests, the bytes hashed and the progress in the logs and
 * local database. Failure tests check the exact error text and that no part file or record is left
 * that claims the package.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/client_home.h"
#include "common/launcher_log.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/temp_dir.h"
#include "fakes/zip_builder.h"
#include "fakes/write_fault.h"
#include "files/checksum.h"
#include "instances/linked_places.h"
#include "instances/local_db.h"
#include "net/http_client.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"
#include "sync/packages.h"
#include "sync/sync_kit.h"

namespace quillon::sync::package_stage_test {
namespace {

namespace fs = std::filesystem;
using kit::loopback_options;
using kit::write_text;
using testing::FakeHttpServer;
using testing::ScriptedResponse;

using kit::kInstallation;

// Joins every file in the client log folder; an unresolved folder gives an empty text, so searches
// then fail with the log shown.
std::string logs_text() {
  const auto logs = client_logs_dir();
  std::string all;
  if (!logs.ok()) return all;
  for (const auto& entry : fs::directory_iterator(*logs.path)) all += testing::read_file(entry.path());
  return all;
}

// Turns each entry's action into its name, so a whole run compares as one vector.
std::vector<std::string> action_names(const std::vector<PackageEntry>& entries) {
  std::vector<std::string> names;
  for (const PackageEntry& entry : entries) names.emplace_back(package_action_name(entry.action));
  return names;
}

class PackageStage : public ::testing::Test {
 protected:
  // A package served by the fake at /<id>.zip, with the ZIP holding `files` (names inside the archive).
  instances::ManifestPackage serve(const std::string& id, const std::string& folder,
                                   const std::vector<testing::ZipEntry>& files) {
    // The returned package has the name "<id> pack.zip" and the exact size and SHA-256 of these
    // bytes, so the stage's checks pass unless a test changes the route afterwards; tests that
    // register the same path again rely on the later reply being served.
    const std::string bytes = testing::zip_bytes(files);
    server.on("GET", "/" + id + ".zip", ScriptedResponse{.body = bytes, .content_type = "application/zip"});
    return {id, folder, id + " pack.zip", server.base_url() + "/" + id + ".zip", bytes.size(),
            "sha256:" + files::sha256_hex(bytes)};
  }

  // A new placement rule per call; managed is the fixture's set and keeps its contents across runs
  // unless a test clears it.
  Outcome<std::vector<PackageEntry>> run(const std::vector<instances::ManifestPackage>& packages,
                                         const std::set<std::string>& ignore = {}) {
    instances::PlaceRule rule(game, kLogTargetInstaller, std::string(kInstallation), ignore);
    return sync_external_packages(client, packages, rule, installation, game, kInstallation, managed);
  }

  // Records a test failure and returns an empty path when the package has no valid cache name.
  fs::path cache_of(const instances::ManifestPackage& package) {
    auto path = package_cache_path(package);
    EXPECT_TRUE(path.ok()) << path.error();
    return path.ok() ? path.value() : fs::path();
  }

  fs::path record_of(const instances::ManifestPackage& package) { return package_record_path(installation, package.id); }

  // The context installed for the fixture's lifetime hands the stage the recording sleeper, so
  // waits between attempts go through it.
  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
  testing::TempClientHome home;
  FakeHttpServer server;
  net::HttpClient client{loopback_options()};
  const fs::path installation = home.root() / "instances" / std::string(kInstallation);
  const fs::path game = installation / "game";
  // Starts with a path from the manifest, to show the stage adds to the set rather than replacing
  // it.
  std::set<std::string> managed{"mods/from-the-manifest.jar"};
};

TEST_F(PackageStage, FreshPackagesAreDownloadedExtractedAndRecordedWithProgress) {
  const std::vector<instances::ManifestPackage> packages = {
      serve("one", "mods", {{"a.jar", "a"}}),
      serve("two", "resourcepacks", {{"resourcepacks/r.zip", "r"}, {"sub\\t.txt", "t"}}),
      serve("three", "config/x", {{"c.toml", "c"}}),
  };

  auto entries = run(packages);

  ASSERT_TRUE(entries.ok()) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ(action_names(entries.value()), (std::vector<std::string>{"downloaded", "downloaded", "downloaded"}));
  // Archive names are placed under the package folder with backslashes turned into slashes:
  // "sub\\t.txt" becomes resourcepacks/sub/t.txt, while "resourcepacks/r.zip", already under the
  // folder, is not prefixed twice.
  EXPECT_EQ(entries.value()[1].files, (std::vector<std::string>{"resourcepacks/r.zip", "resourcepacks/sub/t.txt"}));
  EXPECT_EQ(entries.value()[2].cache_path, cache_of(packages[2]).string());
  EXPECT_EQ(entries.value()[2].size, packages[2].size);
  // Every extracted path joins the set beside the path it started with.
  EXPECT_EQ(managed, (std::set<std::string>{"config/x/c.toml", "mods/a.jar", "mods/from-the-manifest.jar",
                                            "resourcepacks/r.zip", "resourcepacks/sub/t.txt"}));
  EXPECT_EQ(testing::read_file(game / "resourcepacks" / "sub" / "t.txt"), "t");
  EXPECT_EQ(server.requests().size(), 3u);
  for (const auto& package : packages) {
    EXPECT_TRUE(fs::exists(record_of(package))) << package.id;
    // The download goes to the cache path with a .part extension, which must be gone once the
    // package is in place.
    EXPECT_FALSE(fs::exists(fs::path(cache_of(package)).replace_extension("part"))) << package.id;
  }

  // One progress record per package, in order, before its transfer.
  const std::string log = logs_text();
  // In these runs earlier packages log 98 and the last logs 99: 98, 98, 99 for three packages, and
  // 99 at once for one.
  const std::string prefix = "event=progress instance=quillon-rpg-light status=downloading progress=";
  const auto first = log.find(prefix + "98 message=Sincronizando ZIP externo 1/3\n");
  const auto second = log.find(prefix + "98 message=Sincronizando ZIP externo 2/3\n");
  const auto third = log.find(prefix + "99 message=Sincronizando ZIP externo 3/3\n");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  ASSERT_NE(third, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // The local database holds one install state for the instance, with the last progress record
  // written.
  auto db = instances::load_local_backend_db();
  ASSERT_TRUE(db.ok()) << db.error;
  ASSERT_EQ(db.db->install_states.size(), 1u);
  EXPECT_EQ(db.db->install_states[0].progress, 99);
  EXPECT_EQ(db.db->install_states[0].message, "Sincronizando ZIP externo 3/3");
}

TEST_F(PackageStage, OnePackageRecordsNinetyNine) {
  auto entries = run({serve("one", "mods", {{"a.jar", "a"}})});
  ASSERT_TRUE(entries.ok()) << entries.error();
  EXPECT_NE(logs_text().find("progress=99 message=Sincronizando ZIP externo 1/1\n"), std::string::npos) << logs_text();
}

// The ignore set names top-level folders: "config" leaves out a package in config/x, while "Mods"
// does not match "mods".
TEST_F(PackageStage, PackagesInIgnoreFoldersAreLeftOut) {
  const auto ignored = serve("ignored", "config/x", {{"c.toml", "c"}});
  const auto kept = serve("kept", "mods", {{"a.jar", "a"}});

  auto none = run({ignored}, {"config"});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(server.requests().size(), 0u);
  // A left-out package is neither requested nor counted: with two packages and one kept, progress
  // reads 1/1.
  EXPECT_EQ(logs_text().find("Sincronizando ZIP externo"), std::string::npos);

  auto one = run({ignored, kept}, {"config", "Mods"});  // folder names compare exactly
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one.value()[0].id, "kept");
  EXPECT_NE(logs_text().find("progress=99 message=Sincronizando ZIP externo 1/1\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(game / "config"));
}

// An unchanged package is trusted from its record and cached ZIP; it is neither downloaded nor
// extracted.
TEST_F(PackageStage, AnUnchangedInstanceSendsNoRequestAndRewritesNoRecord) {
  const std::vector<instances::ManifestPackage> packages = {serve("one", "mods", {{"a.jar", "a"}}),
                                                            serve("two", "shaderpacks", {{"s.zip", "s"}})};
  ASSERT_TRUE(run(packages).ok());
  server.clear_requests();
  std::vector<std::string> records;
  for (const auto& package : packages) records.push_back(testing::read_file(record_of(package)));
  // Marks the records: any rewrite would change them.
  for (std::size_t i = 0; i < packages.size(); ++i) {
    // A trailing blank keeps the record valid JSON, so it is still read, while any rewrite would
    // drop it.
    write_text(record_of(packages[i]), records[i] + " ");
  }
  // Emptied so the second run must add the unchanged packages' files again.
  managed.clear();

  auto again = run(packages);

  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(action_names(again.value()), (std::vector<std::string>{"unchanged", "unchanged"}));
  EXPECT_EQ(again.value()[0].files, std::vector<std::string>{"mods/a.jar"});
  EXPECT_EQ(managed, (std::set<std::string>{"mods/a.jar", "shaderpacks/s.zip"}));
  for (std::size_t i = 0; i < packages.size(); ++i) {
    EXPECT_EQ(testing::read_file(record_of(packages[i])), records[i] + " ");
  }
}

// A change to the cached ZIP or its record between two syncs, and what the second sync must then do.
struct CachedZipScene {
  fs::path cache;
  fs::path record;
  instances::ManifestPackage package;
  std::string other;  // other bytes of the ZIP's size
};

struct CachedZipCase {
  const char* name;
  // Applied between the first and second sync.
  void (*change)(const CachedZipScene& scene);
  const char* action;
  std::size_t requests;
  std::uint64_t passes;  // checksum passes over a ZIP of the package's size
};

void PrintTo(const CachedZipCase& c, std::ostream* out) { *out << c.name; }

// A second later than it is, so that the change shows in the stamp however coarse the file system's clock.
void one_second_later(const fs::path& path) {
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
}

// A record written without a stamp, or a ZIP whose modification time moved, costs one checksum
// pass and stays unchanged; other bytes of the same size fail that pass, so the package is
// downloaded and its download checked in a second pass: 2 × size bytes hashed and one request.
const CachedZipCase kCachedZipCases[] = {
    {"Untouched", [](const CachedZipScene&) {}, "unchanged", 0, 0},
    {"RecordWithoutStamp",  // as written before records kept one
     [](const CachedZipScene& s) { ASSERT_EQ(write_package_record(s.record, s.package, {"mods/a.jar"}), std::nullopt); },
     "unchanged", 0, 1},
    {"TouchedWithTheSameBytes", [](const CachedZipScene& s) { one_second_later(s.cache); }, "unchanged", 0, 1},
    {"SameSizeOtherBytes",  // the changed ZIP fails its checksum pass, the download gets its own
     [](const CachedZipScene& s) {
       write_text(s.cache, s.other);
       one_second_later(s.cache);
     },
     "downloaded", 1, 2},
};

// Parameterized over the cases above while keeping the fixture's server, home and helpers.
class CachedZip : public PackageStage, public ::testing::WithParamInterface<CachedZipCase> {};

TEST_P(CachedZip, IsTrustedWithoutReadingOnlyUnderItsRecordedStamp) {
  const CachedZipCase& c = GetParam();
  const auto package = serve("one", "mods", {{"a.jar", "a"}});
  const std::string other = testing::zip_bytes({{"a.jar", "b"}});
  // The same size, so only the checksum pass can tell the bytes apart.
  ASSERT_EQ(other.size(), package.size);
  ASSERT_TRUE(run({package}).ok());
  server.clear_requests();
  c.change({cache_of(package), record_of(package), package, other});

  // bytes_hashed counts bytes read by checksum passes; the difference around one run isolates that
  // run's reading.
  const std::uint64_t hashed_before = files::bytes_hashed();
  auto again = run({package});

  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(files::bytes_hashed() - hashed_before, c.passes * package.size);
  EXPECT_EQ(action_names(again.value()), std::vector<std::string>{c.action});
  EXPECT_EQ(server.requests().size(), c.requests);
  // Whatever the change, the cache ends up holding the package's own bytes.
  EXPECT_EQ("sha256:" + files::sha256_hex(testing::read_file(cache_of(package))), package.checksum);
  EXPECT_EQ(testing::read_file(game / "mods" / "a.jar"), "a");

  // What the second sync verified, the third trusts as it lies.
  const std::uint64_t third_before = files::bytes_hashed();
  // The second run recorded the cache's current stamp, so the third hashes nothing and sends no
  // further request.
  auto third = run({package});
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(files::bytes_hashed() - third_before, 0u);
  EXPECT_EQ(action_names(third.value()), std::vector<std::string>{"unchanged"});
  EXPECT_EQ(server.requests().size(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Changes, CachedZip, ::testing::ValuesIn(kCachedZipCases),
                         [](const ::testing::TestParamInfo<CachedZipCase>& info) { return info.param.name; });

// A file missing from the game folder is restored from the cached ZIP without a request, and the
// record is rewritten.
TEST_F(PackageStage, ADeletedFileIsExtractedAgainFromTheCache) {
  const auto package = serve("one", "mods", {{"a.jar", "a"}, {"b.jar", "b"}});
  ASSERT_TRUE(run({package}).ok());
  server.clear_requests();
  write_text(record_of(package), testing::read_file(record_of(package)) + " ");
  fs::remove(game / "mods" / "b.jar");

  auto again = run({package});

  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(action_names(again.value()), std::vector<std::string>{"extracted"});
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(testing::read_file(game / "mods" / "b.jar"), "b");
  EXPECT_FALSE(testing::read_file(record_of(package)).ends_with(" "));  // rewritten
}

// A record written before the checksums of the files were kept gains them from the cached ZIP the files came from:
// what was written there, not what a file holds now.
TEST_F(PackageStage, AnOlderRecordGainsTheChecksumsOfWhatTheArchiveWrote) {
  // The record is overwritten without checksums, then b.jar is changed to show which bytes the
  // checksums come from.
  const auto package = serve("one", "mods", {{"a.jar", "a"}, {"b.jar", "b"}});
  ASSERT_TRUE(run({package}).ok());
  ASSERT_EQ(write_package_record(record_of(package), package, {"mods/a.jar", "mods/b.jar"}), std::nullopt);
  write_text(game / "mods" / "b.jar", "the player's b");

  auto again = run({package});

  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(action_names(again.value()), std::vector<std::string>{"unchanged"});
  // SHA-256 of "a" and "b", the bytes inside the archive, not of b.jar's current text.
  const WrittenChecksums expected{{"mods/a.jar", "sha256:" + files::sha256_hex("a")},
                                  {"mods/b.jar", "sha256:" + files::sha256_hex("b")}};
  EXPECT_EQ(again.value()[0].written_checksums, expected);
  EXPECT_EQ(testing::read_file(game / "mods" / "b.jar"), "the player's b");  // nothing extracted
  const std::string record = testing::read_file(record_of(package));
  EXPECT_NE(record.find("\"written_checksums\": {\n    \"mods/a.jar\": \"" + expected.at("mods/a.jar") +
                        "\",\n    \"mods/b.jar\": \"" + expected.at("mods/b.jar") + "\"\n  }\n}"),
            std::string::npos)
      << record;

  // Recorded once: the next sync rewrites nothing.
  write_text(record_of(package), record + " ");
  auto third = run({package});
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(third.value()[0].written_checksums, expected);
  EXPECT_EQ(testing::read_file(record_of(package)), record + " ");
}

// A listed file the archive does not contain makes the record untrusted; extraction rewrites only
// a.jar and leaves extra.jar as the player wrote it.
TEST_F(PackageStage, AnOlderRecordListingAFileTheArchiveDoesNotGiveIsExtractedAgain) {
  const auto package = serve("one", "mods", {{"a.jar", "a"}});
  ASSERT_TRUE(run({package}).ok());
  write_text(game / "mods" / "extra.jar", "the player's");
  ASSERT_EQ(write_package_record(record_of(package), package, {"mods/a.jar", "mods/extra.jar"}), std::nullopt);

  auto again = run({package});

  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(action_names(again.value()), std::vector<std::string>{"extracted"});
  EXPECT_EQ(again.value()[0].files, std::vector<std::string>{"mods/a.jar"});
  EXPECT_EQ(again.value()[0].written_checksums,
            (WrittenChecksums{{"mods/a.jar", "sha256:" + files::sha256_hex("a")}}));
  EXPECT_EQ(testing::read_file(game / "mods" / "extra.jar"), "the player's");
}

// A missing cached ZIP is fetched again with one request, even though the record and extracted
// files are in place.
TEST_F(PackageStage, AMissingCachedZipIsDownloadedAgain) {
  const auto package = serve("one", "mods", {{"a.jar", "a"}});
  ASSERT_TRUE(run({package}).ok());
  server.clear_requests();
  fs::remove(cache_of(package));

  auto again = run({package});

  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(action_names(again.value()), std::vector<std::string>{"downloaded"});
  EXPECT_EQ(server.hit_count("GET", "/one.zip"), 1u);
  EXPECT_TRUE(fs::exists(cache_of(package)));
}

// Each case writes a record by hand and runs the stage once; "extracted" means the record was not
// trusted. The checksum compares without regard to case, the id must match, files must be a
// non-empty array of paths inside the game folder, and non-string elements are skipped, so
// [1,"mods/a.jar",null] counts as mods/a.jar.
TEST_F(PackageStage, TheRecordDecidesWhichFilesAreInPlace) {
  const auto package = serve("one", "mods", {{"a.jar", "a"}});
  ASSERT_TRUE(run({package}).ok());
  const std::string written = testing::read_file(record_of(package));
  struct Case {
    const char* name;
    std::string record;
    std::string action;
  };
  std::string upper_checksum = package.checksum;
  // Upper-cases the whole checksum, the "sha256:" prefix as well as the digits.
  for (char& c : upper_checksum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string upper = written;
  upper.replace(upper.find(package.checksum), package.checksum.size(), upper_checksum);
  std::string other_id = written;
  // 11 is the length of "id": "one" with its quotes, the text being replaced.
  other_id.replace(other_id.find("\"id\": \"one\""), 11, "\"id\": \"One\"");
  const std::vector<Case> cases = {
      {"checksum in another letter case", upper, "unchanged"},
      {"record of another id", other_id, "extracted"},
      {"files not an array", R"({"checksum":")" + package.checksum + R"(","id":"one","files":"mods/a.jar"})", "extracted"},
      {"no file listed", R"({"checksum":")" + package.checksum + R"(","id":"one","files":[]})", "extracted"},
      {"a listed file outside the game folder", R"({"checksum":")" + package.checksum +
                                                  R"(","id":"one","files":["mods/a.jar","../x"]})",
       "extracted"},
      {"only string elements count", R"({"checksum":")" + package.checksum + R"(","id":"one","files":[1,"mods/a.jar",null]})",
       "unchanged"},
      {"not an object", "[1,2]", "extracted"},
  };
  for (const Case& c : cases) {
    write_text(record_of(package), c.record);
    auto again = run({package});
    ASSERT_TRUE(again.ok()) << c.name << ": " << again.error();
    EXPECT_EQ(action_names(again.value()), std::vector<std::string>{c.action}) << c.name;
  }
  // None of the cases leads to a download: the only request is the first run's.
  EXPECT_EQ(server.hit_count("GET", "/one.zip"), 1u);
}

// A record that cannot be parsed ends the stage instead of being treated as missing.
TEST_F(PackageStage, ARecordThatIsNotJsonEndsTheStageWithTheReadersText) {
  const auto package = serve("one", "mods", {{"a.jar", "a"}});
  ASSERT_TRUE(run({package}).ok());
  write_text(record_of(package), "{\"id\": ");

  auto again = run({package});

  ASSERT_FALSE(again.ok());
  // The parser's own text: `{"id": ` runs out after its seventh character.
  EXPECT_EQ(again.error(), "EOF while parsing a value at line 1 column 7");
}

TEST_F(PackageStage, AFailedExtractionLeavesNoRecordThatClaimsTheFiles) {
  const auto package = serve("one", "mods", {{"a.jar", "a"}, {"b.jar", "b"}});
  ASSERT_TRUE(run({package}).ok());
  fs::remove(game / "mods" / "a.jar");
  fs::remove(game / "mods" / "b.jar");
  // A folder at b.jar's path makes its write fail after a.jar has been written.
  fs::create_directory(game / "mods" / "b.jar");  // the second entry cannot be written

  auto failed = run({package});
  ASSERT_FALSE(failed.ok());
  // A prefix test, since the text goes on to name the file.
  EXPECT_EQ(failed.error().rfind("no se pudo escribir archivo extraido ", 0), 0u) << failed.error();
  EXPECT_FALSE(fs::exists(record_of(package)));

  // The obstacle gone, a file the failed run did write is no reason to think the package is in place.
  fs::remove(game / "mods" / "b.jar");
  write_text(game / "mods" / "b.jar", "b");
  // With no record, the package is extracted again even though both files now hold the right
  // bytes.
  auto again = run({package});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(action_names(again.value()), std::vector<std::string>{"extracted"});
  EXPECT_TRUE(fs::exists(record_of(package)));
}

// The error body is cleaned: the newline becomes a blank and the URL is replaced by [url], after
// the status code and its reason phrase.
TEST_F(PackageStage, AnErrorAnswerEndsTheStageWithItsCleanedBody) {
  server.on("GET", "/gone.zip", ScriptedResponse{.status = 404, .body = "no existe\nver https://example.invalid/x"});
  instances::ManifestPackage package{"gone", "mods", "Gone", server.base_url() + "/gone.zip", 10,
                                     "sha256:" + files::sha256_hex("x")};

  auto result = run({package});

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "descarga fallo 404 Not Found: no existe ver [url]");
  EXPECT_FALSE(fs::exists(cache_of(package)));
}

TEST_F(PackageStage, AnErrorBodyIsReadUpToItsLimit) {
  // 200 KiB of body, of which the error keeps only the first kErrorBodyLimit characters.
  server.on("GET", "/big.zip", ScriptedResponse{.status = 410, .body = std::string(200 * 1024, 'x')});
  instances::ManifestPackage package{"big", "mods", "Big", server.base_url() + "/big.zip", 10,
                                     "sha256:" + files::sha256_hex("x")};

  auto result = run({package});

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "descarga fallo 410 Gone: " + std::string(kErrorBodyLimit, 'x'));
}

TEST_F(PackageStage, AShortZipFailsTheSizeCheckAndStaysCached) {
  auto package = serve("one", "mods", {{"a.jar", "a"}});
  const std::string bytes = testing::zip_bytes({{"a.jar", "a"}});
  // The same route now serves the ZIP one byte short.
  server.on("GET", "/one.zip", ScriptedResponse{.body = bytes.substr(0, bytes.size() - 1)});

  auto result = run({package});

  ASSERT_FALSE(result.ok());
  // The error gives the received size first: for an N-byte ZIP it reads "N-1 != N".
  EXPECT_EQ(result.error(), "tamano invalido para ZIP externo one pack.zip: " + std::to_string(bytes.size() - 1) +
                                " != " + std::to_string(bytes.size()));
  EXPECT_EQ(testing::read_file(cache_of(package)), bytes.substr(0, bytes.size() - 1));
  EXPECT_FALSE(fs::exists(record_of(package)));

  // The next sync does not trust it.
  server.on("GET", "/one.zip", ScriptedResponse{.body = bytes});
  auto again = run({package});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(action_names(again.value()), std::vector<std::string>{"downloaded"});
}

// Same size, other bytes: the checksum check fails after the size check passes.
TEST_F(PackageStage, AZipOfTheRightSizeButAnotherChecksumFails) {
  const auto package = serve("one", "mods", {{"a.jar", "a"}});
  const std::string other = testing::zip_bytes({{"a.jar", "b"}});
  ASSERT_EQ(other.size(), package.size);
  server.on("GET", "/one.zip", ScriptedResponse{.body = other});

  auto result = run({package});

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "checksum invalido para ZIP externo one pack.zip");
}

TEST_F(PackageStage, ALeftoverPartFileIsDeletedBeforeTheDownload) {
  const auto package = serve("one", "mods", {{"a.jar", "a"}});
  const fs::path part = fs::path(cache_of(package)).replace_extension("part");
  const fs::path outside = home.root() / "outside.txt";
  write_text(outside, "player data");
  fs::create_directories(part.parent_path());
  // The leftover is a symbolic link to a file outside the cache.
  fs::create_symlink(outside, part);  // a link left in its place is removed, never written through

  auto result = run({package});

  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(testing::read_file(outside), "player data");
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  EXPECT_EQ(server.hit_count("GET", "/one.zip"), 1u);

  // A plain leftover, read-only, goes the same way.
  write_text(part, "half a download");
  fs::permissions(part, fs::perms::owner_read);
  // The cache is removed so the next run downloads again and meets the read-only leftover.
  fs::remove(cache_of(package));
  auto again = run({package});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(fs::exists(part));
}

// A failed rename into the cache path keeps what was there and still removes the part file.
TEST_F(PackageStage, AFailedRenameLeavesWhatIsAtTheCachePath) {
  const auto package = serve("one", "mods", {{"a.jar", "a"}});
  const fs::path cache = cache_of(package);
  write_text(cache / "kept.txt", "k");  // a folder where the ZIP belongs cannot be replaced by a file

  auto result = run({package});

  ASSERT_FALSE(result.ok());
  // The error carries the operating system's text and code for the rename, here 21, "Is a
  // directory".
  EXPECT_EQ(result.error(), "no se pudo reemplazar ZIP cacheado " + cache.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(testing::read_file(cache / "kept.txt"), "k");
  EXPECT_FALSE(fs::exists(fs::path(cache).replace_extension("part")));
}

TEST_F(PackageStage, ABrokenTransferLeavesNoPartFile) {
  const std::string bytes(100000, 'z');
  // The fake drops the connection after 5,000 of the 100,000 bytes.
  server.on("GET", "/one.zip", ScriptedResponse{.body = bytes, .drop_after = 5000});
  const instances::ManifestPackage package{"one", "mods", "one pack.zip", server.base_url() + "/one.zip",
                                           bytes.size(), "sha256:" + files::sha256_hex(bytes)};

  auto result = run({package});

  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("ZIP externo fallo: ")) << result.error();
  // Three requests: the stage tries the transfer three times before giving up, and keeps neither a
  // part file nor a cache file.
  EXPECT_EQ(server.hit_count("GET", "/one.zip"), 3u);
  EXPECT_FALSE(fs::exists(fs::path(cache_of(package)).replace_extension("part")));
  EXPECT_FALSE(fs::exists(cache_of(package)));
}

// A full disk ends the stage at the first refused write with its own text: asked once, no part file left.
TEST_F(PackageStage, AFullDiskEndsTheStageAtOnceAndLeavesNoPartFile) {
  const auto package = serve("one", "mods", {{"mods/a.jar", std::string(100000, 'a')}});
  // Writes to any path with a .part extension fail with EDQUOT, a quota error, while other writes
  // go through.
  const testing::ScopedWriteFault fault([](const fs::path& path) { return path.extension() == ".part" ? EDQUOT : 0; });

  auto result = run({package});

  ASSERT_FALSE(result.ok());
  // The error names the cache folder, the parent of the cache path, and one request shows the
  // stage does not retry.
  EXPECT_EQ(result.error(), "No hay espacio suficiente en el disco: " + cache_of(package).parent_path().string());
  EXPECT_EQ(server.hit_count("GET", "/one.zip"), 1u);
  EXPECT_FALSE(fs::exists(fs::path(cache_of(package)).replace_extension("part")));
  EXPECT_FALSE(fs::exists(cache_of(package)));
}

TEST_F(PackageStage, AnInvalidChecksumEndsTheStageBeforeAnyRequest) {
  auto package = serve("one", "mods", {{"a.jar", "a"}});
  package.checksum = "sha1:" + std::string(40, 'a');

  auto result = run({package});

  ASSERT_FALSE(result.ok());
  // The same text package_cache_path gives for an invalid checksum, with no request sent.
  EXPECT_EQ(result.error(), "checksum invalido para paquete one pack.zip");
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace quillon::sync::package_stage_test
