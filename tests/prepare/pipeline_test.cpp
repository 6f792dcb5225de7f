/*
 * Drives the whole preparation, run_prepare_task and the prepare_instance_command wrapped around
 * it, against a PrepareWorld. The world serves version documents, assets, packages and manifests
 * from a fake HTTP host, and keeps a temporary home with the local database and the logs. The
 * Pipeline fixture resets the download control around each test, installs a recording sleeper in
 * the runtime context, and scopes the world's endpoints to the test. request() and settings()
 * build a request for the world's one instance with loopback client options. Each test then checks
 * the answer, the install state stored in the local database, the logged events and the files left
 * on disk.
 */
#include "prepare/pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "common/digest.h"
#include "common/endpoints.h"
#include "common/log_text.h"
#include "fakes/drives.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/zip_builder.h"
#include "files/beneath.h"
#include "game_folder.h"
#include "instances/download_control.h"
#include "instances/local_db.h"
#include "instances/manifest.h"
#include "net/session.h"
#include "prepare/prepare_command.h"
#include "prepare_world.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"

namespace quillon::prepare::pipeline_test {
namespace {

namespace fs = std::filesystem;
namespace qt = quillon::testing;
using instances::InstallStatus;
using qt::ScriptedResponse;
using test::loopback_options;
using test::machine_java;
using test::PrepareWorld;
using test::row_name;

// Upper bound for every wait between threads in this file, so a hung run fails the test instead of
// blocking it forever.
constexpr auto kBound = std::chrono::seconds(60);

class Pipeline : public ::testing::Test {
 public:
  // asset_count sets how many asset objects the world serves; the default is 6.
  explicit Pipeline(int asset_count = 6) : world(asset_count) {}
  // The download control is reached through free functions, not the fixture, so it is reset on
  // both sides to keep a busy or cancelled instance from one test out of the next.
  void SetUp() override { instances::reset_download_control_for_test(); }
  void TearDown() override { instances::reset_download_control_for_test(); }

  PrepareRequest request() const {
    PrepareRequest r;
    r.instance_uuid = PrepareWorld::kId;
    r.java_path = machine_java();
    return r;
  }
  PrepareSettings settings() const {
    PrepareSettings s;
    s.client = loopback_options();
    // Ignoring proxy variables keeps requests going straight to the loopback host.
    s.backend.use_proxy_env = false;
    return s;
  }
  std::string backend() const { return world.host.server().base_url() + "/backend/"; }

  // The world's manifest with only `directories`, and with one file "placed" at `file` unless it is "".
  instances::InstanceManifest manifest_with(const std::vector<std::string>& directories, const std::string& file) {
    auto manifest = world.manifest();
    manifest.directories.clear();
    for (const std::string& directory : directories) manifest.directories.push_back({directory});
    if (!file.empty()) {
      instances::ManifestFile placed;
      placed.path = file;
      // A data: URL lets the placed file arrive without a server route. Size 6 and the SHA-1 both
      // describe the text "placed".
      placed.url = "data:,placed";
      placed.size = 6;
      placed.checksum = "sha1:" + digest_hex(DigestAlgorithm::Sha1, "placed");
      manifest.files = {placed};
    }
    return manifest;
  }
  // The back-end route for this instance's manifest, under the /backend/ prefix that backend()
  // points requests at.
  std::string manifest_route() const { return std::string("/backend/v1/instances/") + PrepareWorld::kId + "/manifest"; }

  // Returns the stored install state for the world's instance. It returns nullopt when the
  // database fails to load (also reported as a test failure) or holds no state for the instance.
  std::optional<instances::InstanceInstallState> stored_state() const {
    auto loaded = instances::load_local_backend_db();
    EXPECT_TRUE(loaded.ok()) << loaded.error;
    if (!loaded.ok()) return std::nullopt;
    for (const auto& state : loaded.db->install_states) {
      if (state.instance_uuid == PrepareWorld::kId) return state;
    }
    return std::nullopt;
  }

  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
  PrepareWorld world;
  ScopedEndpoints endpoints{world.endpoints()};
};

struct FailureRow {
  std::string name;
  std::function<void(Pipeline&, PrepareWorld&, PrepareRequest&)> setup;
  std::string error_prefix;  // the whole text when `whole`
  // When false, only the prefix is compared and the error must not be empty; this is for rows
  // whose exact wording comes from a lower layer.
  bool whole = true;
};

class PipelineFailure : public Pipeline, public ::testing::WithParamInterface<FailureRow> {};

// Each setup seeds the failure it names: no stored manifest, a 403 from the back-end while a
// stored manifest exists, a game version whose text holds a line break and an address, a 404 for
// the fourth asset object, and a directory that climbs out of the game folder.
const FailureRow kFailures[] = {
    {"no manifest", [](Pipeline&, PrepareWorld&, PrepareRequest&) {}, "manifest de instancia no encontrado"},
    {"back-end refusal does not fall back to the stored manifest",
     [](Pipeline& t, PrepareWorld& w, PrepareRequest& r) {
       w.seed(w.manifest());
       w.host.server().on("GET", t.manifest_route(), ScriptedResponse{.status = 403, .body = "denied"});
       r.backend_url = t.backend();
     },
     "backend rechazo manifest de instancia: 403", false},
    {"line break and address",
     [](Pipeline&, PrepareWorld& w, PrepareRequest&) {
       auto m = w.manifest();
       m.minecraft_version = "9.9\nsee https://status.example/x";
       w.seed(m);
     },
     "Minecraft version 9.9\nsee https://status.example/x no encontrada"},
    {"failing object",
     [](Pipeline&, PrepareWorld& w, PrepareRequest&) {
       w.seed(w.manifest());
       const std::string& hash = w.asset_hashes[3];
       // An object is fetched at /resources/, then the first two characters of its hash, then the
       // hash, so this 404 hits exactly one object.
       w.host.server().on("GET", "/resources/" + hash.substr(0, 2) + "/" + hash, ScriptedResponse{.status = 404});
     },
     "", false},
    {"directory outside the game folder",
     [](Pipeline&, PrepareWorld& w, PrepareRequest&) {
       auto m = w.manifest();
       m.directories = {{"config"}, {"../../x"}};
       w.seed(m);
     },
     "path fuera de la instancia: ../../x"},
};

// The answer carries the raw error, while the stored message holds the sanitised text after
// kPrepareFailedPrefix. The stored state also has status Error and progress 0, with exactly one
// prepare_failed event, no completion event, and the installation no longer busy.
TEST_P(PipelineFailure, IsStoredCleanedAndAnsweredRaw) {
  const FailureRow& row = GetParam();
  PrepareRequest r = request();
  row.setup(*this, world, r);

  auto result = run_prepare_task(r, settings());
  ASSERT_FALSE(result.ok());
  const std::string& error = result.error();
  if (row.whole) {
    EXPECT_EQ(error, row.error_prefix);
  } else {
    EXPECT_TRUE(error.starts_with(row.error_prefix)) << error;
    EXPECT_FALSE(error.empty());
  }
  const std::string cleaned = sanitize_log_text(error);
  auto state = stored_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->status, InstallStatus::Error);
  EXPECT_EQ(state->progress, 0);
  EXPECT_EQ(state->message, std::string(kPrepareFailedPrefix) + cleaned);
  EXPECT_EQ(world.count("event=prepare_failed"), 1u);
  EXPECT_EQ(world.count("event=prepare_completed"), 0u);
  EXPECT_FALSE(instances::is_installation_busy(PrepareWorld::kId));

  // The stored copy has lost the line break and has the address replaced by [url], while the raw
  // answer compared above still carried both.
  if (row.name == "line break and address") {
    EXPECT_EQ(state->message.find('\n'), std::string::npos);
    EXPECT_EQ(state->message.find("https://"), std::string::npos);
    EXPECT_NE(state->message.find("[url]"), std::string::npos);
  }
  if (row.name.starts_with("back-end refusal")) {
    EXPECT_EQ(world.host.hits_under("/piston/"), 0u);  // the stored manifest was not used
  }
  if (row.name == "failing object") {
    const auto progress = world.progress_values();
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[progress.size() - 2], 40u);  // the last stage before the failure record
    EXPECT_EQ(progress.back(), 0u);
  }
  // The path is rejected before anything is created: no metadata folder, no config from the
  // earlier valid entry, nothing where ../../x could resolve, and no version download.
  if (row.name == "directory outside the game folder") {
    EXPECT_FALSE(fs::exists(world.instance() / "metadata"));
    EXPECT_FALSE(fs::exists(world.instance() / "game" / "config"));
    EXPECT_FALSE(fs::exists(world.home.data_dir() / "x"));
    EXPECT_FALSE(fs::exists(world.home.data_dir() / "instances" / "x"));
    EXPECT_EQ(world.host.hits_under("/piston/"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PipelineFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return row_name(info.param.name); });

// ---- folders reached through a link in the game folder --------------------------------------------------

// The player linked a folder of the game folder to a folder elsewhere (shared between instances, maybe
// read-only). The run enters it as any folder: a manifest folder below the link is created where the link
// leads, a manifest file is placed there, the player's files there stay, and the permissions of what the link
// leads to are the player's (never made writable). A link that leads nowhere, or to no folder, ends the run
// naming the linked folder, with nothing created where it leads.
enum class LinkedTo { folder, nothing, file };

struct LinkedFolderRow {
  std::string name;
  std::string link;  // below the game folder
  LinkedTo to;
  unsigned outside_mode;                 // a linked folder's permissions
  std::vector<std::string> directories;  // the manifest's
  std::string file;                      // "": no manifest file; else one placed at this path
  std::vector<std::string> outside_after;  // the linked folder's entries after the run, in name order
  std::string error;                       // "": the run succeeds
};
// Prints the label only, instead of gtest's byte dump of the vectors and enum.
void PrintTo(const LinkedFolderRow& row, std::ostream* os) { *os << row.name; }

class LinkedFolder : public Pipeline, public ::testing::WithParamInterface<LinkedFolderRow> {};

TEST_P(LinkedFolder, IsEnteredAsTheFolderThePlayerChose) {
  const LinkedFolderRow& row = GetParam();
  const fs::path outside = world.home.root() / "outside";
  const fs::path shared = outside / "shared";
  fs::create_directories(shared);
  std::ofstream(shared / "shared-pack.zip") << "the player's";
  std::ofstream(outside / "a-file") << "not a folder";
  ASSERT_EQ(::chmod(shared.c_str(), row.outside_mode), 0);
  const fs::path link = world.instance() / "game" / row.link;
  fs::create_directories(link.parent_path());
  const fs::path target = row.to == LinkedTo::folder ? shared : row.to == LinkedTo::file ? outside / "a-file"
                                                                                          : outside / "unplugged";
  fs::create_symlink(target, link);
  world.seed(manifest_with(row.directories, row.file));

  auto result = run_prepare_task(request(), settings());

  if (row.error.empty()) {
    EXPECT_TRUE(result.ok()) << result.error();
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), row.error);
  }
  // Masking with 07777 keeps the permission and special bits and drops the file-type bits that
  // stat puts in st_mode.
  struct stat info {};
  ASSERT_EQ(::stat(shared.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, row.outside_mode);
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(shared)) entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, row.outside_after);
  EXPECT_EQ(qt::read_file(shared / "shared-pack.zip"), "the player's");
  EXPECT_EQ(qt::read_file(outside / "a-file"), "not a folder");
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "unplugged")));
  EXPECT_TRUE(fs::is_symlink(link));
  if (!row.file.empty() && row.error.empty()) {
    EXPECT_EQ(qt::read_file(world.instance() / "game" / row.file), "placed");
  }
}

// Prefix of the error for a link that is not a folder. The rows append the link's path below the
// game folder.
const std::string kNowhere = "Un enlace simbólico de la carpeta del juego no lleva a una carpeta: ";

// In the 0555 rows nothing is created inside the linked folder, so the run succeeds without
// changing its mode. In the nested row, er is created inside the linked folder. In the placed-file
// row, placed.txt lands there beside the player's pack.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkedFolder,
    ::testing::Values(
        LinkedFolderRow{"config linked read-only", "config", LinkedTo::folder, 0555, {"config", "resourcepacks"}, "",
                        {"shared-pack.zip"}, ""},
        LinkedFolderRow{"built-in folders, resourcepacks linked", "resourcepacks", LinkedTo::folder, 0755,
                        {"mods", "config", "resourcepacks"}, "", {"shared-pack.zip"}, ""},
        LinkedFolderRow{"a manifest folder below a nested link", "config/deep", LinkedTo::folder, 0755,
                        {"config/deep/er"}, "", {"er", "shared-pack.zip"}, ""},
        LinkedFolderRow{"mods linked read-only", "mods", LinkedTo::folder, 0555, {"config"}, "", {"shared-pack.zip"},
                        ""},
        LinkedFolderRow{"a file placed behind the link", "config", LinkedTo::folder, 0755, {"config"},
                        "config/placed.txt", {"placed.txt", "shared-pack.zip"}, ""},
        LinkedFolderRow{"a link that leads nowhere", "shaderpacks", LinkedTo::nothing, 0755, {"shaderpacks/packs"},
                        "", {"shared-pack.zip"}, kNowhere + "shaderpacks"},
        LinkedFolderRow{"a link to a file", "config", LinkedTo::file, 0755, {"config"}, "", {"shared-pack.zip"},
                        kNowhere + "config"}),
    [](const auto& info) { return row_name(info.param.name); });

// The game folder itself a link that leads nowhere (the drive it was moved to is not plugged in): the run names
// it before anything else, and nothing is created where it leads.
TEST_F(Pipeline, AGameFolderThatIsALinkLeadingNowhereIsNamed) {
  world.seed(world.manifest());
  const fs::path unplugged = world.home.root() / "outside" / "unplugged";
  fs::create_directories(unplugged.parent_path());
  const fs::path game = world.instance() / "game";
  fs::create_directories(world.instance());
  fs::create_directory_symlink(unplugged, game);

  // This check comes before any version request, and once the target folder exists, a second run
  // through the same link succeeds.
  auto result = run_prepare_task(request(), settings());

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::string(files::kGameFolderLinkLeadsNowhereText) + game.string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(unplugged)));
  EXPECT_TRUE(fs::is_symlink(game));
  EXPECT_EQ(world.host.hits_under("/piston/"), 0u);
  // Plugged in, the same run installs.
  fs::create_directories(unplugged);
  auto again = run_prepare_task(request(), settings());
  EXPECT_TRUE(again.ok()) << again.error();
}

// A folder the player linked to a drive that is read-only, or full: the run names the linked folder, with the
// words of a plain folder's failure left to the interface.
struct PipelineDriveRow {
  std::string name;
  qt::SmallDrive::Kind kind;
  std::vector<std::string> directories;  // the manifest's
  std::string file;                      // "": none; else one placed at this path
  // Prefix expected before the link's name: the linked read-only text or the linked disk-full
  // text.
  std::string_view text;
};
void PrintTo(const PipelineDriveRow& row, std::ostream* os) { *os << row.name; }

class LinkedDrive : public Pipeline, public ::testing::WithParamInterface<PipelineDriveRow> {};

// A SmallDrive may not be available on the machine, so the row is skipped rather than failed. The
// drive's tree listing must be the same after the run, so a failed write leaves no partial file or
// folder on it.
TEST_P(LinkedDrive, IsNamedByItsLink) {
  const PipelineDriveRow& row = GetParam();
  qt::SmallDrive drive(world.home.root() / "drive", row.kind);
  if (!drive.ready()) GTEST_SKIP() << drive.why();
  const fs::path link = world.instance() / "game" / "resourcepacks";
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(drive.path(), link);
  world.seed(manifest_with(row.directories, row.file));
  const std::string before = qt::tree_listing(drive.path());

  auto result = run_prepare_task(request(), settings());

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::string(row.text) + "resourcepacks");
  EXPECT_EQ(qt::tree_listing(drive.path()), before);
  EXPECT_TRUE(fs::is_symlink(link));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkedDrive,
    ::testing::Values(
        PipelineDriveRow{"a manifest folder on a read-only drive", qt::SmallDrive::Kind::read_only, {"resourcepacks/packs"}, "",
                 files::kLinkedReadOnlyText},
        PipelineDriveRow{"a manifest file on a read-only drive", qt::SmallDrive::Kind::read_only, {}, "resourcepacks/a.zip",
                 files::kLinkedReadOnlyText},
        PipelineDriveRow{"a manifest file on a full drive", qt::SmallDrive::Kind::full, {}, "resourcepacks/a.zip",
                 files::kLinkedDiskFullText}),
    [](const auto& info) { return row_name(info.param.name); });

// ---- the launcher session and the manifest's files ------------------------------------------------------

// A manifest file at the community API's own address (here the player's friends list) gets the player's
// launcher session only when the manifest itself came from the community API; a back-end that is not the
// community's may list the same address and must not receive it.
struct SessionRow {
  std::string name;
  // When true, the manifest comes from the community host's back-end route. When false, another
  // server answers with the same manifest.
  bool from_community;
};

class ManifestSession : public Pipeline, public ::testing::WithParamInterface<SessionRow> {};

TEST_P(ManifestSession, GoesWithTheCommunitysManifestOnly) {
  const bool from_community = GetParam().from_community;
  qt::FakeHttpServer other;
  const std::string community = world.host.server().base_url();
  Endpoints endpoints = world.endpoints();
  endpoints.community_api_host = community.substr(std::string_view("http://").size());
  ScopedEndpoints scope(endpoints);
  net::ScopedSessionTokenSource token([] { return std::optional<std::string>("player-session"); });

  const std::string friends = R"({"friends":["ana","luis"]})";
  world.host.server().on("GET", "/v1/social/friends", ScriptedResponse{.body = friends});
  auto manifest = world.manifest();
  instances::ManifestFile file;
  file.path = "config/friends.json";
  file.url = community + "/v1/social/friends";
  // Size and SHA-1 are taken from the body served at that address, so the fetched file passes
  // verification.
  file.size = friends.size();
  file.checksum = "sha1:" + digest_hex(DigestAlgorithm::Sha1, friends);
  manifest.files = {file};
  const std::string manifest_json = instances::instance_manifest_to_json(manifest);
  PrepareRequest r = request();
  if (from_community) {
    world.host.server().on("GET", manifest_route(), ScriptedResponse{.body = manifest_json});
    r.backend_url = backend();
  } else {
    other.on("GET", std::string("/v1/instances/") + PrepareWorld::kId + "/manifest",
             ScriptedResponse{.body = manifest_json});
    r.backend_url = other.base_url();
  }

  auto result = run_prepare_task(r, settings());

  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> seen;
  for (const auto& request : world.host.server().requests()) {
    if (request.path == "/v1/social/friends") seen.push_back(request.header("authorization"));
  }
  EXPECT_EQ(seen, std::vector<std::string>{from_community ? "Bearer player-session" : ""});
}

INSTANTIATE_TEST_SUITE_P(Rows, ManifestSession,
                         ::testing::Values(SessionRow{"community manifest", true},
                                           SessionRow{"another back-end's manifest", false}),
                         [](const auto& info) { return row_name(info.param.name); });

// ---- a package behind the player's link ------------------------------------------------------------------

// A release's package places config/a.cfg and config/b.cfg through the player's linked config; the player then
// points config at another folder that holds a b.cfg of its own, and the next release drops the package. The
// preparation records what it wrote in the install state, so the next one removes only the launcher's own files
// there and keeps the player's b.cfg with one WARN line.
TEST_F(Pipeline, ADroppedPackageKeepsThePlayersFileBehindARepointedLink) {
  const fs::path first = world.home.root() / "first";
  const fs::path second = world.home.root() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  std::ofstream(second / "b.cfg") << "the player's own b";
  std::ofstream(second / "a.cfg") << "a";  // a copy of the pack's own file: the launcher's to remove
  fs::create_directories(world.instance() / "game");
  fs::create_directory_symlink(first, world.instance() / "game" / "config");
  const std::string zip = qt::zip_bytes({{"a.cfg", "a"}, {"b.cfg", "the pack's b"}});
  world.host.server().on("GET", "/packages/p.zip", ScriptedResponse{.body = zip});
  auto release = world.manifest();
  release.packages = {{"p", "config", "p.zip", world.host.server().base_url() + "/packages/p.zip", zip.size(),
                       "sha256:" + digest_hex(DigestAlgorithm::Sha256, zip)}};
  world.host.server().on("GET", manifest_route(),
                         ScriptedResponse{.body = instances::instance_manifest_to_json(release)});
  PrepareRequest r = request();
  r.backend_url = backend();

  auto placed = run_prepare_task(r, settings());

  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(qt::read_file(first / "b.cfg"), "the pack's b");
  const std::string state = qt::read_file(world.instance() / "install_state.json");
  // The search string matches the stored JSON byte for byte, indentation included. Each written
  // file is listed with the SHA-256 of the bytes the run wrote.
  EXPECT_NE(state.find("\"written_checksums\": {\n          \"config/a.cfg\": \"sha256:" +
                       digest_hex(DigestAlgorithm::Sha256, "a") + "\",\n          \"config/b.cfg\": \"sha256:" +
                       digest_hex(DigestAlgorithm::Sha256, "the pack's b") + "\"\n        }"),
            std::string::npos)
      << state;

  // After repointing, second/a.cfg matches its recorded sum and is removed. second/b.cfg differs
  // from the recorded "the pack's b" and is kept.
  fs::remove(world.instance() / "game" / "config");
  fs::create_directory_symlink(second, world.instance() / "game" / "config");
  auto next = world.manifest();
  // A new release id with the world's manifest, which lists no package, makes the next run drop
  // the one placed before.
  next.release_id = "release-8";
  world.host.server().on("GET", manifest_route(), ScriptedResponse{.body = instances::instance_manifest_to_json(next)});

  auto dropped = run_prepare_task(r, settings());

  ASSERT_TRUE(dropped.ok()) << dropped.error();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(second)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"b.cfg"});
  EXPECT_EQ(qt::read_file(second / "b.cfg"), "the player's own b");
  const std::string logs = world.home.log_text();
  const std::string kept = "[WARN] [installer] event=linked_file_kept instance=inst-prepare file=config/b.cfg "
                           "reason=changed\n";
  EXPECT_NE(logs.find(kept), std::string::npos) << logs;
  // find equal to rfind means the kept-file line was logged exactly once.
  EXPECT_EQ(logs.find(kept), logs.rfind(kept)) << logs;
  // a.cfg is removed with no kept-file line of any reason.
  EXPECT_EQ(logs.find("file=config/a.cfg reason="), std::string::npos) << logs;
}

// ---- game versions the launcher cannot start --------------------------------------------------------------

struct VersionRow {
  std::string name;
  std::string minecraft_version;
  // The Java major the fake host declares for this game version.
  int java_major;
  bool classifier_natives;
  bool refused;
};

class VersionSupport : public ::testing::TestWithParam<VersionRow> {
 protected:
  void SetUp() override { instances::reset_download_control_for_test(); }
  void TearDown() override { instances::reset_download_control_for_test(); }

  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
  // Members are built in order, so world is made from the row before endpoints copies its
  // endpoints. GetParam works here because gtest sets the parameter before it constructs the
  // fixture.
  PrepareWorld world{6, GetParam().minecraft_version, GetParam().classifier_natives};
  ScopedEndpoints endpoints{world.endpoints()};
};

// Support is decided from the version document alone. A refused version must fail within 30
// seconds, having requested only the version manifest and that document once, and it stores the
// refusal text as the instance's error. The supported row must reach ready and fetch all 6 assets.
TEST_P(VersionSupport, IsRefusedAsSoonAsItsVersionDocumentIsRead) {
  const VersionRow& row = GetParam();
  world.host.set_java_major(row.java_major);
  world.seed(world.manifest());
  PrepareRequest request;
  request.java_path = machine_java();
  PrepareCommandServices services;
  services.settings.client = loopback_options();

  const auto start = std::chrono::steady_clock::now();
  // Goes through the command rather than run_prepare_task, so the refusal is checked as the
  // command answers it.
  auto answer = prepare_instance_command(PrepareWorld::kId, std::nullopt, request, services);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  if (!row.refused) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_NE(answer->find(R"("status":"ready")"), std::string::npos) << *answer;
    EXPECT_EQ(world.host.hits_under(qt::FakeGameHost::kAssetsPrefix), 6u);
    return;
  }
  std::printf("%s: answered in %lld ms\n", row.minecraft_version.c_str(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  const std::string text = "Minecraft " + row.minecraft_version +
                           " no es compatible con Quillon Launcher: solo se pueden jugar las versiones 1.19 y "
                           "posteriores";
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), text);
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  // Only the version manifest and the version document were asked for: no asset, library, loader or runtime.
  for (const auto& r : world.host.server().requests()) {
    EXPECT_TRUE(r.path == "/piston/mc/game/version_manifest_v2.json" ||
                r.path == "/piston/v1/" + row.minecraft_version + ".json")
        << r.path;
  }
  EXPECT_EQ(world.host.hits("/piston/v1/" + row.minecraft_version + ".json"), 1u);
  auto loaded = instances::load_local_backend_db();
  ASSERT_TRUE(loaded.ok());
  for (const auto& state : loaded.db->install_states) {
    if (state.instance_uuid == PrepareWorld::kId) {
      EXPECT_EQ(state.status, InstallStatus::Error);
      EXPECT_EQ(state.message, std::string(kPrepareFailedPrefix) + text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VersionSupport,
    ::testing::Values(VersionRow{"natives only as classifiers", "1.18.2", 17, true, true},
                      VersionRow{"java 8 and classifiers", "1.16.5", 8, true, true},
                      VersionRow{"java 8 alone", "1.17-java8", 8, false, true},
                      // The machine's Java 17 stands in for the version's own major: nothing is downloaded for it.
                      VersionRow{"separate natives", "1.21.1", 17, false, false}),
    [](const auto& info) { return row_name(info.param.name); });

// Another command adds an instance while the run waits for the back-end's manifest: the run's records must
// not save over it.
TEST_F(Pipeline, ChangesMadeWhileTheManifestIsFetchedSurvive) {
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false, added = false;
  const std::string manifest_json = instances::instance_manifest_to_json(world.manifest());
  // The handler holds the manifest response until the main thread has added an instance. The
  // database update therefore falls after the run has started and before its later saves. Both
  // waits are bounded by kBound.
  world.host.server().on("GET", manifest_route(), [&](const qt::RecordedRequest&) {
    std::unique_lock lock(mutex);
    arrived = true;
    changed.notify_all();
    changed.wait_for(lock, kBound, [&] { return added; });
    return ScriptedResponse{.body = manifest_json};
  });
  PrepareRequest r = request();
  r.backend_url = backend();
  // The run needs its own thread, since the handler blocks it until the main thread records the
  // new instance.
  auto run = std::async(std::launch::async, [&] { return run_prepare_task(r, settings()); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kBound, [&] { return arrived; }));
  }
  // update_local_backend_db returns nullopt on success. The callback appends an instance with only
  // its uuid set.
  ASSERT_FALSE(instances::update_local_backend_db([](instances::LocalBackendDb& db) -> std::optional<std::string> {
                 instances::QuillonInstance other;
                 other.uuid = "added-meanwhile";
                 db.instances.push_back(other);
                 return std::nullopt;
               }).has_value());
  {
    // added is set under the lock before the notify, so the handler's predicate cannot miss it.
    std::lock_guard lock(mutex);
    added = true;
  }
  changed.notify_all();
  auto result = run.get();
  ASSERT_TRUE(result.ok()) << result.error();

  // Both the instance added meanwhile and the run's stored manifest must be present. The run's
  // saves therefore went into the current database, not into a copy loaded before the change.
  auto loaded = instances::load_local_backend_db();
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  bool has_instance = false, has_manifest = false;
  for (const auto& instance : loaded.db->instances) has_instance |= instance.uuid == "added-meanwhile";
  for (const auto& manifest : loaded.db->manifests) has_manifest |= manifest.instance_uuid == PrepareWorld::kId;
  EXPECT_TRUE(has_instance);
  EXPECT_TRUE(has_manifest);
  auto state = stored_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->status, InstallStatus::Ready);
  EXPECT_EQ(state->progress, 100);
  EXPECT_EQ(state->message, "Instancia lista");
  EXPECT_EQ(state->release_id, "release-7");
  EXPECT_EQ(state->release_version, 7u);
  EXPECT_EQ(state->release_checksum, "sha256:abc");
}

// The player cancels while the asset objects download: the run is dropped where it waits.
TEST_F(Pipeline, CancelDuringTheObjectsLeavesNoTraceOfTheRun) {
  world.seed(world.manifest());
  const std::string& hash = world.asset_hashes[2];
  const std::string held = "/resources/" + hash.substr(0, 2) + "/" + hash;
  // A five-minute delay on the third asset object holds the run inside the object downloads until
  // the cancel arrives.
  world.host.server().on("GET", held, ScriptedResponse{.body = "never", .delay = std::chrono::minutes(5)});

  PrepareCommandServices services;
  services.settings = settings();
  PrepareRequest r = request();
  auto run =
      std::async(std::launch::async, [&] { return prepare_instance_command(PrepareWorld::kId, {}, r, services); });
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // Polls every 5 ms, up to kBound, until the held object has been requested, so the cancel is
  // sent while the run waits on it.
  while (world.host.hits(held) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(world.host.hits(held), 1u);
  EXPECT_TRUE(instances::is_installation_busy(PrepareWorld::kId));
  // control_instance_download returns nullopt when the cancel is accepted. The command must then
  // end with kDownloadCancelled.
  ASSERT_FALSE(instances::control_instance_download(PrepareWorld::kId, "cancel").has_value());
  auto answer = run.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), instances::kDownloadCancelled);

  // A cancel logs neither prepare_failed nor prepare_completed, yet the stored state is Error with
  // the cancel text, and install_state.json is not written.
  EXPECT_FALSE(instances::is_installation_busy(PrepareWorld::kId));
  EXPECT_EQ(world.count("event=prepare_requested"), 1u);
  EXPECT_EQ(world.count("event=prepare_completed"), 0u);
  EXPECT_EQ(world.count("event=prepare_failed"), 0u);
  auto state = stored_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->status, InstallStatus::Error);
  EXPECT_EQ(state->message, instances::kDownloadCancelled);
  // Every file the run left below the shared game folder and the instance is complete: an object is named
  // by its own SHA-1, and no other name carries a temporary mark.
  for (const fs::path& root : {world.shared_game(), world.instance()}) {
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      // A file two levels below an objects folder is an asset object, whose name must equal the
      // SHA-1 of its content. A partly written object left under its final name would fail here.
      if (entry.path().parent_path().parent_path().filename() == "objects") {
        EXPECT_EQ(name, digest_hex(DigestAlgorithm::Sha1, qt::read_file(entry.path()))) << entry.path();
      }
      EXPECT_EQ(name.find(".part"), std::string::npos) << entry.path();
      EXPECT_EQ(name.find("tmp"), std::string::npos) << entry.path();
    }
  }
  EXPECT_FALSE(fs::exists(world.instance() / "install_state.json"));
}

// The command's steps after a ready preparation, with the modpack step's three answers.
struct ModpackRow {
  std::string name;
  // nullopt means the sync finished. Text is either a manual-download note or a failure.
  std::optional<std::string> step_answer;
  std::string expected_error;  // "" for an install state
  // Whether options.txt must exist after the command; only a nullopt answer leads to the options
  // repair.
  bool options_repaired;
};

class ModpackStepAnswer : public Pipeline, public ::testing::WithParamInterface<ModpackRow> {};

// Only the exact "[modpack-manual] " prefix, blank included, turns an answer into a note that
// still yields the ready reply. Any other text, "[modpack-manual]x" included, becomes the
// command's error. Options repair runs only after a nullopt answer.
const ModpackRow kModpackRows[] = {
    {"synced", std::nullopt, "", true},
    {"manual downloads", "[modpack-manual] Faltan 2 mod(s)", "", false},
    {"sync failure", "[modpack] sin red", "[modpack] sin red", false},
    {"manual prefix without its blank", "[modpack-manual]x", "[modpack-manual]x", false},
};

TEST_P(ModpackStepAnswer, DecidesTheRestOfTheCommand) {
  const ModpackRow& row = GetParam();
  world.seed(world.manifest());
  PrepareCommandServices services;
  services.settings = settings();
  std::optional<ModpackStepRequest> seen;
  services.modpack_step = [&](const ModpackStepRequest& step) {
    seen = step;
    return row.step_answer;
  };
  PrepareRequest r = request();
  // A blank back-end URL reaches the step exactly as given, untrimmed, with prepare_on_mismatch
  // false.
  r.backend_url = "  ";
  auto answer = prepare_instance_command(PrepareWorld::kId, {}, r, services);

  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->installation_id, PrepareWorld::kId);
  EXPECT_EQ(seen->backend_url, "  ");
  EXPECT_FALSE(seen->prepare_on_mismatch);
  if (row.expected_error.empty()) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    const auto reply = nlohmann::json::parse(*answer);
    EXPECT_EQ(reply["status"], "ready");
    EXPECT_EQ(reply["instance_uuid"], PrepareWorld::kId);
  } else {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), row.expected_error);
  }
  EXPECT_EQ(fs::exists(world.instance() / "game" / "options.txt"), row.options_repaired);
  EXPECT_FALSE(instances::is_installation_busy(PrepareWorld::kId));
}

INSTANTIATE_TEST_SUITE_P(Rows, ModpackStepAnswer, ::testing::ValuesIn(kModpackRows),
                         [](const auto& info) { return row_name(info.param.name); });

TEST_F(Pipeline, ManagedMarkerIsWrittenOnce) {
  world.seed(world.manifest());
  auto first = run_prepare_task(request(), settings());
  ASSERT_TRUE(first.ok()) << first.error();
  const fs::path marker = world.instance() / "game" / "quillon-updater" / "managed-by-launcher";
  EXPECT_EQ(qt::read_file(marker), "QUILLON Launcher\n");
  // The expected text is 16 characters plus "\n", 17 bytes, so the size check also rejects a
  // "\r\n" ending or any extra bytes.
  EXPECT_EQ(fs::file_size(marker), 17u);
}

}  // namespace
}  // namespace quillon::prepare::pipeline_test
