/*
 * Tests for applying a modpack plan: planned files are fetched into an object store, where each
 * object is named by its lower-case SHA-512 digest. Related tests cover progress reports,
 * CurseForge lookups and placing objects into the game folder. ApplyPlanTest builds a fake
 * back-end and an objects folder and a part-file folder under a temporary modpack folder. Its
 * apply() helper packs these, the manifest, client and settings into ApplyPlanInputs, and records
 * every progress event under a mutex. DigestCounter hooks digest computation so tests can prove
 * that stamped objects are not read again. The ReplaceGameFile tests drive replace_game_file
 * directly, using a rename hook, player links and a second file system.
 */
#include "modpack/apply.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/endpoints.h"
#include "download_support.h"
#include "fakes/http_fake.h"
#include "fakes/files.h"
#include "fakes/player_links.h"
#include "fakes/modpack_backend.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "fakes/zip_builder.h"
#include "common/os_error.h"
#include "files/beneath.h"
#include "files/checksum.h"
#include "files/verification_index.h"
#include "modpack/manual.h"
#include "local_state_support.h"
#include "mrpack_support.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"
#include "support.h"

namespace quillon::modpack::apply_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::FakeModpackBackend;
using ::quillon::testing::read_file;
using ::quillon::testing::ScriptedResponse;
using ::quillon::testing::TempDir;
using testing::sha512_of;
using testing::upper;
using testing::verdict;
using testing::write_text;

// Gives each index distinct bytes, and so a distinct digest: content(3) is "object number 3\n",
// stored at objects / sha512_of of that text.
std::string content(int i) { return "object number " + std::to_string(i) + "\n"; }

// Counts the digests of files inside one folder while alive.
class DigestCounter {
 public:
  // Installs the digest hook for the counter's lifetime. Only paths whose direct parent is folder_
  // count, so digests of part files or files in subfolders are ignored. count_ is atomic so the
  // hook may be called from any thread.
  explicit DigestCounter(fs::path folder) : folder_(std::move(folder)) {
    files::detail::set_digest_hook([this](const fs::path& path) {
      if (path.parent_path() == folder_) count_.fetch_add(1);
    });
  }
  // Clearing the hook ends counting. In the 300-file test, the first counter lives in its own
  // block so its destructor runs before the second counter installs its hook.
  ~DigestCounter() { files::detail::set_digest_hook({}); }
  int count() const { return count_.load(); }

 private:
  fs::path folder_;
  std::atomic<int> count_{0};
};

class ApplyPlanTest : public ::testing::Test {
 protected:
  // The objects and partials folders exist before any apply, so tests can write pre-placed objects
  // into the store directly.
  ApplyPlanTest() {
    fs::create_directories(objects);
    fs::create_directories(partials);
    manifest.version = "1.4.0";
  }

  // A file the back-end serves under "/files/{name}", planned with a "url" source.
  PlannedFetch served(const std::string& name, const std::string& bytes) {
    // add_file returns the full address the back-end serves, so the planned file's UrlSource
    // points at the fake and each request shows up in backend.downloads().
    const std::string address = backend.add_file(name, bytes);
    return planned(name, bytes, UrlSource{address});
  }
  // Every planned file is forced, has no side, and takes its size and lower-case digest from
  // `bytes`. entries.add turns the ModpackFile into the PlannedFetch that apply_modpack_plan
  // consumes.
  PlannedFetch planned(const std::string& path, const std::string& bytes, FileSource source) {
    return entries.add(ModpackFile{.path = path, .size = bytes.size(), .sha512 = sha512_of(bytes), .forced = true,
                                   .side = {}, .source = std::move(source)});
  }

  // The fourth input is left empty. The progress callback takes the mutex because events may be
  // reported from more than one thread while a plan runs.
  Checked<std::vector<ManualDownload>> apply(const std::vector<PlannedFetch>& fetch) {
    ApplyPlanInputs inputs{fetch,    manifest, backend.base_url(), std::nullopt, objects, partials, modpack,
                           client,   settings, [this](const ModpackProgress& p) {
                             std::lock_guard lock(mutex);
                             events.push_back(p);
                           }};
    return apply_modpack_plan(inputs);
  }

  // Turns a result into a string so that a failing ASSERT_EQ prints the error text instead of an
  // opaque Checked value.
  std::string result(const Checked<std::vector<ManualDownload>>& r) { return r ? "<ok>" : r.error(); }

  TempDir dir;
  fs::path modpack = dir / "modpack";
  // Objects and part files both live under the modpack folder, beside object-index.json. A part
  // file is found at partials / (digest + ".part").
  fs::path objects = modpack / "descargas" / "objetos";
  fs::path partials = modpack / "descargas" / "partes";
  FakeModpackBackend backend;
  ModpackClient client = testing::loopback_client();
  ModpackNetSettings settings{.use_proxy_env = false};
  ModpackManifest manifest;
  testing::FetchEntries entries;
  // The scope installs a context with an empty stop token and the recording sleeper for apply
  // calls on the test thread. The drop test installs its own context with a real stop token on its
  // worker thread.
  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext scope{runtime::Context{{}, &sleeper}};
  std::mutex mutex;
  std::vector<ModpackProgress> events;
};

// The first apply finds the three objects already in the store, hashes them once and records them
// in the index. The second apply must return no manual downloads, make no request and read no
// object. events stays empty across both runs because neither run downloads anything.
TEST_F(ApplyPlanTest, ObjectsAlreadyStampedCostNoRequestNoEventAndNoRead) {
  std::vector<PlannedFetch> fetch;
  for (int i = 0; i < 3; ++i) {
    fetch.push_back(served("f" + std::to_string(i) + ".jar", content(i)));
    write_text(objects / sha512_of(content(i)), content(i));
  }
  ASSERT_EQ(result(apply(fetch)), "<ok>");  // hashes them once and stamps them
  DigestCounter digests(objects);
  const auto again = apply(fetch);
  ASSERT_EQ(result(again), "<ok>");
  EXPECT_TRUE(again.value().empty());
  EXPECT_TRUE(backend.downloads().empty());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(digests.count(), 0);
}

// i % 60 != 7 leaves out i = 7, 67, 127, 187 and 247: five objects missing, 295 pre-placed. So the
// first run digests 295 objects and downloads 5. The second run reads nothing and the download
// count stays at 5.
TEST_F(ApplyPlanTest, ThreeHundredFilesWith295InTheStoreDownloadFive) {
  std::vector<PlannedFetch> fetch;
  for (int i = 0; i < 300; ++i) {
    fetch.push_back(served("m" + std::to_string(i) + ".jar", content(i)));
    if (i % 60 != 7) write_text(objects / sha512_of(content(i)), content(i));
  }
  {
    DigestCounter digests(objects);
    ASSERT_EQ(result(apply(fetch)), "<ok>");
    EXPECT_EQ(digests.count(), 295);  // no index yet: every present object read once
  }
  EXPECT_EQ(backend.downloads().size(), 5u);
  // The index written by the first run is what lets the second run skip digesting all 300 objects.
  EXPECT_TRUE(fs::exists(modpack / "object-index.json"));
  for (int i = 0; i < 300; ++i) EXPECT_EQ(read_file(objects / sha512_of(content(i))), content(i));

  DigestCounter digests(objects);
  ASSERT_EQ(result(apply(fetch)), "<ok>");
  EXPECT_EQ(digests.count(), 0);
  EXPECT_EQ(backend.downloads().size(), 5u);
}

// The second case spells the same digest in upper case. The two files must share one job, fetched
// from the first file's address; second.jar is never requested.
TEST_F(ApplyPlanTest, OneDigestInTwoCasesIsFetchedOnceFromTheFirstSource) {
  const PlannedFetch first = served("first.jar", testing::kFileA);
  const std::string second_address = backend.add_file("second.jar", testing::kFileA);
  const PlannedFetch second = entries.add(ModpackFile{.path = "mods/copy.jar", .size = testing::kFileA.size(),
                                                      .sha512 = upper(sha512_of(testing::kFileA)), .forced = true,
                                                      .side = {}, .source = UrlSource{second_address}});
  ASSERT_EQ(result(apply({first, second})), "<ok>");
  EXPECT_EQ(backend.downloads(), std::vector<std::string>{"/files/first.jar"});
  EXPECT_EQ(read_file(objects / sha512_of(testing::kFileA)), testing::kFileA);
}

// The raw address holds a space, the two UTF-8 bytes of an accented letter and a literal %2B. The
// request must escape the space as %20 and the bytes as %C3%91, and must leave %2B as it is rather
// than encode its percent sign again.
TEST_F(ApplyPlanTest, AnAddressWrittenWithABlankAndAnAccentIsAskedForAsABrowserWould) {
  backend.server().on("GET", "/files/mods/Mod%20%C3%91%2B.jar",
                      ScriptedResponse{.body = content(1), .content_type = "application/octet-stream"});
  const std::string address = backend.base_url() + "/files/mods/Mod \xc3\x91%2B.jar";
  ASSERT_EQ(result(apply({planned("mods/Mod \xc3\x91+.jar", content(1), UrlSource{address})})), "<ok>");
  EXPECT_EQ(read_file(objects / sha512_of(content(1))), content(1));
}

// Both bundle ids point at one archive whose digest differs only in case. They collapse into one
// job: a single request, with the first progress event counting one job and the archive's size
// once.
TEST_F(ApplyPlanTest, TwoBundleIdsWithOneDigestMakeOneRequest) {
  const std::string archive = ::quillon::testing::zip_bytes(
      {{.name = "config/a.txt", .bytes = testing::kFileA}, {.name = "config/b.txt", .bytes = testing::kFileB}});
  const std::string address = backend.add_file("base.zip", archive);
  manifest.bundles = {{"base", address, sha512_of(archive), archive.size()},
                      {"again", address, upper(sha512_of(archive)), archive.size()}};
  const std::vector<PlannedFetch> fetch{planned("config/a.txt", testing::kFileA, BundleSource{"base"}),
                                        planned("config/b.txt", testing::kFileB, BundleSource{"again"})};
  ASSERT_EQ(result(apply(fetch)), "<ok>");
  EXPECT_EQ(backend.downloads(), std::vector<std::string>{"/files/base.zip"});
  EXPECT_EQ(read_file(objects / sha512_of(testing::kFileA)), testing::kFileA);
  EXPECT_EQ(read_file(objects / sha512_of(testing::kFileB)), testing::kFileB);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().total, 1u);  // one job, its archive counted once
  EXPECT_EQ(events.front().bytes_totales, archive.size());
}

// The package's part file is named by the lower-case digest, so two spellings of it must make one job.
TEST_F(ApplyPlanTest, OnePackageDigestInTwoCasesMakesOneRequest) {
  ::quillon::testing::FakeHttpServer cdn{::quillon::testing::FakeHttpServer::Tls::On};
  // The Modrinth CDN endpoint is redirected to a TLS fake only for this test's scope. ca_file
  // makes the client trust that fake's certificate.
  ScopedEndpoints endpoints{[&] {
    Endpoints e = current_endpoints();
    e.modrinth_cdn = cdn.base_url();
    return e;
  }()};
  settings.ca_file = cdn.ca_file();
  const std::string package = ::quillon::testing::zip_bytes(
      {{.name = "modrinth.index.json", .bytes = "{}"},
       {.name = "overrides/config/a.txt", .bytes = testing::kFileA},
       {.name = "overrides/config/b.txt", .bytes = testing::kFileB}});
  cdn.on("GET", "/data/pack/x.mrpack", ScriptedResponse{.body = package, .content_type = ""});
  const std::string url = cdn.base_url() + "/data/pack/x.mrpack";
  // Both entries come from the same package, whose digest is given once in lower case and once in
  // upper case. The package must be requested exactly once.
  const std::vector<PlannedFetch> fetch{
      planned("config/a.txt", testing::kFileA,
              MrpackEntrySource{url, sha512_of(package), package.size(), "overrides/config/a.txt"}),
      planned("config/b.txt", testing::kFileB,
              MrpackEntrySource{url, upper(sha512_of(package)), package.size(), "overrides/config/b.txt"})};
  ASSERT_EQ(result(apply(fetch)), "<ok>");
  EXPECT_EQ(cdn.hit_count("GET", "/data/pack/x.mrpack"), 1u);
  EXPECT_EQ(read_file(objects / sha512_of(testing::kFileA)), testing::kFileA);
  EXPECT_EQ(read_file(objects / sha512_of(testing::kFileB)), testing::kFileB);
}

TEST_F(ApplyPlanTest, StepFailuresBeforeAnyDownload) {
  const PlannedFetch good = served("good.jar", testing::kFileA);
  struct Row {
    std::string name;
    std::vector<PlannedFetch> fetch;
    std::vector<ModpackBundle> bundles;
    std::string expected;
  };
  // The pack address names a real CDN host, but these rows must fail during planning, so no
  // request is ever sent there.
  const std::string pack = "https://cdn.modrinth.com/data/x/pack.mrpack";
  auto entry = [&](const std::string& path, std::optional<std::uint64_t> size) {
    return planned(path, path, MrpackEntrySource{pack, sha512_of("pack"), size, "overrides/" + path});
  };
  // Enough files before the last job that it can start only once one of them has been downloaded.
  std::vector<PlannedFetch> ahead;
  // There are kMaxJobsInFlight served files ahead of the bundle job, so that job could only start
  // after one of them finished. The row expects the refused host to be reported anyway, with no
  // download at all.
  for (std::size_t i = 0; i < kMaxJobsInFlight; ++i) ahead.push_back(served("ahead" + std::to_string(i), content(i)));
  ahead.push_back(planned("c.txt", "c", BundleSource{"far"}));
  const std::vector<Row> rows{
      {"host outside the list", {good, planned("evil.jar", "evil", UrlSource{"https://evil.example/evil.jar"})}, {},
       "Origen de descarga no permitido: evil.example"},
      {"bundle not in the manifest", {good, planned("c.txt", "c", BundleSource{"missing"})}, {},
       "Paquete missing no encontrado"},
      {"pack sizes that differ", {good, entry("a", std::nullopt), entry("b", 1000), entry("c", 2000)}, {},
       std::string(kIncompatiblePackSizes)},
      {"pending curseforge file", {good, planned("p.jar", "p", PendingCurseforgeSource{})}, {},
       "El archivo p.jar no tiene fuente de descarga"},
      // The bundle's job is the last one, made only when it starts: its address is refused before any all the same.
      {"bundle host outside the list, last of many jobs", ahead,
       {{"far", "https://evil.example/far.zip", sha512_of("far"), 3}},
       "Origen de descarga no permitido: evil.example"},
  };
  // Rows share one fixture. manifest.bundles is reset for each row, and because the back-end's
  // download list is never cleared, a download made by any row would also fail every row after it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    manifest.bundles = row.bundles;
    EXPECT_EQ(result(apply(row.fetch)), row.expected);
    EXPECT_TRUE(backend.downloads().empty());
  }
}

// The back-end holds responses until kMaxJobsInFlight requests are open at once. The recorded
// maximum must equal that limit exactly.
TEST_F(ApplyPlanTest, NeverMoreThanTwelveDownloadsInFlight) {
  std::vector<PlannedFetch> fetch;
  for (int i = 0; i < 30; ++i) fetch.push_back(served("f" + std::to_string(i), content(i)));
  backend.hold_until_in_flight(kMaxJobsInFlight);
  ASSERT_EQ(result(apply(fetch)), "<ok>");
  EXPECT_EQ(backend.downloads().size(), 30u);
  EXPECT_EQ(backend.max_in_flight(), kMaxJobsInFlight);
}

TEST_F(ApplyPlanTest, ADropDuringDownloadsKeepsObjectsPartFilesAndTheIndexForTheNextRun) {
  std::vector<PlannedFetch> fetch;
  for (int i = 0; i < 3; ++i) fetch.push_back(served("quick" + std::to_string(i), content(i)));
  // 64 KiB served with stall_after 20'000, so the download stalls partway and leaves a part file.
  // honour_range lets the second run resume from it.
  const std::string slow(64 * 1024, 's');
  backend.server().on("GET", "/files/slow",
                      ScriptedResponse{.body = slow, .content_type = "", .stall_after = 20'000, .honour_range = true});
  fetch.push_back(planned("slow", slow, UrlSource{backend.base_url() + "/files/slow"}));
  const fs::path part = partials / (sha512_of(slow) + ".part");

  std::stop_source stop;
  std::atomic<bool> discarded{false};
  // The apply runs on its own thread with a context carrying the stop token. A discarded run
  // throws OperationDiscarded, which is recorded instead of escaping the thread.
  std::thread run([&] {
    runtime::ScopedContext inner(runtime::Context{stop.get_token(), &sleeper});
    try {
      (void)apply(fetch);
    } catch (const runtime::OperationDiscarded&) {
      discarded = true;
    }
  });
  // Waits until the three quick objects are in the store and the slow part file has bytes. Stop is
  // requested and the thread joined before ASSERT_TRUE(ready), so a failed wait never leaves the
  // worker running.
  const bool ready = ::quillon::testing::wait_until([&] {
    std::error_code ec;
    for (int i = 0; i < 3; ++i) {
      if (!fs::exists(objects / sha512_of(content(i)))) return false;
    }
    return fs::file_size(part, ec) > 0 && !ec;
  });
  stop.request_stop();
  run.join();
  ASSERT_TRUE(ready);
  EXPECT_TRUE(discarded.load());
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  // The index written before the drop must already list the three quick objects, so the next run
  // does not digest them again.
  const auto index = files::load_verification_index(modpack / "object-index.json")->snapshot().value();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(index.contains(files::index_key(objects / sha512_of(content(i)))));

  // The route is served again without the stall, and earlier requests are cleared, so downloads()
  // shows only what the second run asks for.
  backend.server().on("GET", "/files/slow",
                      ScriptedResponse{.body = slow, .content_type = "", .honour_range = true});
  backend.server().clear_requests();
  ASSERT_EQ(result(apply(fetch)), "<ok>");
  EXPECT_EQ(backend.downloads(), std::vector<std::string>{"/files/slow"});
  // The resume starts where the part file ended: if 20000 bytes were kept, the header is
  // "bytes=20000-".
  EXPECT_EQ(backend.server().requests().back().header("range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(read_file(objects / sha512_of(slow)), slow);
}

// Download progress spans 8 to 90 percent: the first event reports 0 of 2 jobs and the last
// reports 2 of 2 with both files' bytes.
TEST_F(ApplyPlanTest, ProgressStartsAtEightAndEndsAtNinety) {
  const std::vector<PlannedFetch> fetch{served("a", testing::kFileA), served("b", testing::kFileB)};
  ASSERT_EQ(result(apply(fetch)), "<ok>");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().porcentaje, 8u);
  EXPECT_EQ(events.front().actual, 0u);
  EXPECT_EQ(events.back().porcentaje, 90u);
  EXPECT_EQ(events.back().actual, 2u);
  EXPECT_EQ(events.back().total, 2u);
  EXPECT_EQ(events.back().bytes_descargados, testing::kFileA.size() + testing::kFileB.size());
}

TEST(DownloadProgress, PercentAndMessage) {
  // The arguments are the version, finished jobs, total jobs, bytes downloaded and total bytes.
  // Percentages are rounded down and megabytes are 10^6 bytes, so 12'500'000 prints as 12.5 MB.
  const ModpackProgress bytes = download_progress("1.4.0", 1, 4, 12'500'000, 80'000'000);
  EXPECT_EQ(bytes.mensaje, "Descargando modpack 1.4.0: 12.5 MB / 80.0 MB");
  EXPECT_EQ(bytes.porcentaje, 20u);  // 8 + 82 x 0.15625 = 20.8
  EXPECT_EQ(bytes.fase, "descargando");
  // With no byte total, progress goes by jobs: 1 of 4 is 0.25 x 82 = 20.5, and 8 + 20.5 = 28.5 is
  // shown as 28.
  EXPECT_EQ(download_progress("1.4.0", 1, 4, 0, 0).porcentaje, 28u);               // by jobs: 8 + 20.5
  // 90 MB downloaded against an 80 MB total is clamped, so both the percentage and
  // bytes_descargados stop at the total.
  EXPECT_EQ(download_progress("1.4.0", 0, 4, 90'000'000, 80'000'000).porcentaje, 90u);  // capped at the total
  EXPECT_EQ(download_progress("1.4.0", 0, 4, 90'000'000, 80'000'000).bytes_descargados, 80'000'000u);
}

// ---- CurseForge lookups

struct LookupRow {
  std::string name;
  ScriptedResponse reply;
  // For download rows, the reply body holds "@" where the back-end's base address goes. The test
  // substitutes it before serving the reply.
  std::optional<std::string> download;  // the object job's address (path on the back-end), or none
  std::string page;                     // the manual page when there is no download
  // The lookup's time limit: generous where the back-end answers, so that a slow machine never turns an
  // answer into a timeout; short only for the row about the limit itself, whose back-end stays silent.
  std::chrono::milliseconds limit = std::chrono::seconds(60);
};
// gtest prints a parameter through this, so failures name the row instead of dumping its bytes.
void PrintTo(const LookupRow& row, std::ostream* os) { *os << row.name; }

const std::string kReplyPage = "https://www.curseforge.com/minecraft/mc-mods/thing/files/22";
// Project 11 and file 22 are the ids the planned CurseforgeSource uses, so this is the page built
// from the ids alone.
const std::string kDefaultPage = "https://www.curseforge.com/projects/11?fileId=22";

// Reuses ApplyPlanTest's back-end, client and folders for each reply row.
class CurseforgeLookupTest : public ApplyPlanTest, public ::testing::WithParamInterface<LookupRow> {};

TEST_P(CurseforgeLookupTest, DecidesBetweenDownloadAndManualPage) {
  LookupRow row = GetParam();
  const std::string jar = "curse jar bytes";
  backend.add_file("cf.jar", jar);
  if (row.download) {
    row.reply.body.replace(row.reply.body.find("@"), 1, backend.base_url());
  }
  backend.serve_curseforge(11, 22, row.reply);
  // Each row's limit replaces the client's CurseForge lookup timeout before apply runs.
  client.timeouts.curseforge_lookup = row.limit;
  const auto r =
      apply({planned("mods/thing.jar", jar, CurseforgeSource{11, 22, {}, {}})});
  ASSERT_EQ(result(r), "<ok>");
  if (row.download) {
    EXPECT_TRUE(r.value().empty());
    EXPECT_EQ(backend.downloads(), std::vector<std::string>{*row.download});
    return;
  }
  EXPECT_TRUE(backend.downloads().empty());
  // When there is no download, apply must return one manual entry carrying the game path, file
  // name, chosen page, both ids and the expected size.
  const ManualDownload expected{"mods/thing.jar", "thing.jar", row.page, 11, 22, jar.size()};
  ASSERT_EQ(r.value().size(), 1u);
  EXPECT_EQ(r.value()[0], expected);
}

// A download_url is followed even when distribution is refused. A reply page is used only with a
// code and when it is on CurseForge; any error status, non-JSON body or lookup past its limit
// falls back to the page built from the ids.
INSTANTIATE_TEST_SUITE_P(
    Replies, CurseforgeLookupTest,
    ::testing::Values(
        LookupRow{"download_url_even_when_distribution_is_refused",
                  {.body = R"({"download_url":"@/files/cf.jar","allow_distribution":false})"}, "/files/cf.jar", ""},
        LookupRow{"refused_without_code_gets_the_default_page",
                  {.body = R"({"allow_distribution":false,"page_url":")" + kReplyPage + R"("})"}, std::nullopt,
                  kDefaultPage},
        LookupRow{"refused_with_code_gets_the_reply_page",
                  {.body = R"({"allow_distribution":false,"code":"x","page_url":")" + kReplyPage + R"("})"},
                  std::nullopt, kReplyPage},
        LookupRow{"foreign_page_gets_the_default_page",
                  {.body = R"({"allow_distribution":true,"page_url":"https://evil.example/"})"}, std::nullopt,
                  kDefaultPage},
        LookupRow{"error_status_with_a_message", {.status = 500, .body = R"({"message":"boom"})"}, std::nullopt,
                  kDefaultPage},
        LookupRow{"body_that_is_no_json", {.body = "<html>", .content_type = "text/html"}, std::nullopt,
                  kDefaultPage},
        LookupRow{"silent_lookup_past_its_limit",
                  {.body = R"({"download_url":"https://evil.example/"})", .delay = std::chrono::seconds(30)},
                  std::nullopt, kDefaultPage, std::chrono::milliseconds(300)}),
    [](const ::testing::TestParamInfo<LookupRow>& info) { return info.param.name; });

TEST(CurseforgePage, OnlyTheSiteItselfOverHttps) {
  struct Row {
    std::string address;
    bool page;
  };
  const std::vector<Row> rows{
      {"https://www.curseforge.com/minecraft/mc-mods/x", true},
      {"https://curseforge.com/x", true},
      {"http://www.curseforge.com/x", false},
      {"https://www.curseforge.com.evil.example/", false},
      {"https://www.curseforge.com@evil.example/", false},
      {"https://user@www.curseforge.com/", false},
      {"https://www.curseforge.com:8443/", false},
      {"https://evilcurseforge.com/", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_curseforge_page(row.address), row.page) << row.address;
}

// ---- Placing objects

class ReplaceGameFileTest : public ::testing::Test {
 protected:
  // The rename hook persists after a test, so the destructor clears it to keep a failing hook from
  // reaching later tests.
  ~ReplaceGameFileTest() override { detail::set_final_rename_hook({}); }

  // Sorted so comparisons do not depend on directory iteration order; leftover temporaries would
  // show up in the list.
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  fs::path game = dir / "game";
  fs::path object = dir / "objetos" / "abc";
};

// The first call is not the last use, so the object is copied and stays. The second is the last
// use, so the object is moved, creating mods/deep on the way. mods must end with only a.jar and
// deep.
TEST_F(ReplaceGameFileTest, LastUseMovesTheObjectOtherwiseItStays) {
  write_text(object, "new");
  write_text(game / "mods" / "a.jar", "old");
  ASSERT_EQ(verdict(replace_game_file(object, game, "mods/a.jar", false)), "<ok>");
  EXPECT_EQ(read_file(game / "mods" / "a.jar"), "new");
  EXPECT_TRUE(fs::exists(object));
  ASSERT_EQ(verdict(replace_game_file(object, game, "mods/deep/b.jar", true)), "<ok>");
  EXPECT_EQ(read_file(game / "mods" / "deep" / "b.jar"), "new");
  EXPECT_FALSE(fs::exists(object));
  EXPECT_EQ(names_in(game / "mods"), (std::vector<std::string>{"a.jar", "deep"}));
}

// The hook makes the final rename fail with each error. EBUSY and EACCES both become the "in use"
// message, while any other error carries the system's text.
TEST_F(ReplaceGameFileTest, FailuresOfTheFinalRenameAndTheFolder) {
  write_text(object, "new");
  write_text(game / "mods" / "a.jar", "old");
  struct Row {
    int error;
    std::string expected;
  };
  const std::vector<Row> rows{
      {EBUSY, "No se pudo reemplazar mods/a.jar: el archivo está en uso. Cierra Minecraft y vuelve a intentarlo."},
      {EACCES, "No se pudo reemplazar mods/a.jar: el archivo está en uso. Cierra Minecraft y vuelve a intentarlo."},
      {EROFS, "No se pudo reemplazar mods/a.jar: " + os_error_text(EROFS)},
  };
  for (const Row& row : rows) {
    write_text(object, "new");
    detail::set_final_rename_hook([&](const fs::path&, const fs::path&) { return row.error; });
    EXPECT_EQ(verdict(replace_game_file(object, game, "mods/a.jar", true)), row.expected);
    // A failed final rename must leave the old file in place and no temporary beside it.
    EXPECT_EQ(names_in(game / "mods"), std::vector<std::string>{"a.jar"});
    EXPECT_EQ(read_file(game / "mods" / "a.jar"), "old");
    EXPECT_FALSE(fs::exists(object));  // spent on its last use: the next run fetches it again
  }
  write_text(object, "new");
  detail::set_final_rename_hook({});
  write_text(game / "blocked", "a file where a folder should be");
  // A file standing where a folder is needed, a path climbing out with "..", and a missing object
  // each fail with their own message.
  EXPECT_EQ(verdict(replace_game_file(object, game, "blocked/x.jar", false)), os_error_text(ENOTDIR));
  EXPECT_EQ(verdict(replace_game_file(object, game, "../x.jar", false)), "Ruta inválida en el modpack: ../x.jar");
  EXPECT_EQ(verdict(replace_game_file(dir / "objetos" / "gone", game, "mods/a.jar", false)), os_error_text(ENOENT));
}

class ReplaceGameFileThroughLinks : public ::testing::TestWithParam<::quillon::testing::PlayerLinkRow> {
 protected:
  TempDir dir;
};

TEST_P(ReplaceGameFileThroughLinks, PlacesWhereThePlayersLinkLeads) {
  ::quillon::testing::PlayerLinkScene scene(dir.path(), GetParam().link);
  const fs::path object = dir / "objetos" / "abc";
  // Each link scene is tried both copying and moving, and both must give the scene's expected
  // answer and listing.
  for (const bool last_use : {false, true}) {
    SCOPED_TRACE(last_use ? "last use" : "copied");
    write_text(object, "new");
    const std::string answer = verdict(replace_game_file(object, scene.game(), "mods/x.jar", last_use));
    EXPECT_EQ(answer, scene.expected_answer());
    EXPECT_EQ(scene.listing(), scene.expected_listing("new"));
  }
}

// A shared folder on another drive: the object cannot be renamed there, so it is copied into a temporary beside
// the target and renamed over it; nothing else is left there.
TEST(ReplaceGameFileAcrossFileSystems, CopiesIntoALinkedFolderOnAnotherFileSystem) {
  TempDir dir;
  // mkdtemp fills in the X's in place, so `pattern` becomes the created folder's path.
  char pattern[] = "/dev/shm/quillon-modpack-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm to stand for another drive";
  const fs::path shared = pattern;
  // Removes the /dev/shm folder on every exit, including failed assertions and skips after
  // creation.
  struct RemoveAfterwards {
    fs::path folder;
    ~RemoveAfterwards() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } remove_afterwards{shared};
  // Differing st_dev values show the two folders are on different file systems; otherwise the test
  // has nothing to prove and skips.
  struct stat here {}, there {};
  ASSERT_EQ(::stat(dir.path().c_str(), &here), 0);
  ASSERT_EQ(::stat(shared.c_str(), &there), 0);
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system here";

  const fs::path game = dir / "game";
  const fs::path object = dir / "objetos" / "abc";
  write_text(object, "new");
  // Both files get mode 0644 so the listing can check that the placed a.jar ends up with the same
  // mode.
  fs::permissions(object, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  write_text(shared / "mine.jar", "the player's");
  fs::permissions(shared / "mine.jar", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read);
  fs::create_directories(game);
  // mods is the player's link into the shared folder. After placement the link must still point
  // there, and the shared folder must hold only a.jar and the player's own file.
  fs::create_directory_symlink(shared, game / "mods");
  EXPECT_EQ(verdict(replace_game_file(object, game, "mods/a.jar", true)), "<ok>");
  EXPECT_EQ(::quillon::testing::tree_listing(shared), "a.jar 0644 file=new\nmine.jar 0644 file=the player's\n");
  EXPECT_EQ(fs::read_symlink(game / "mods"), shared);
}

// Each player-link row becomes one instance, named by the row's name.
INSTANTIATE_TEST_SUITE_P(Rows, ReplaceGameFileThroughLinks, ::testing::ValuesIn(::quillon::testing::player_link_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon::modpack::apply_test
