/*
 * Tests the update steps against fakes: fetching a version's manifest text from a loopback
 * back-end and checking it against its published digest, building the checkpoint and final
 * local-state records, moving fetched objects from an objects folder into the game folder, and
 * deleting files a manifest lists for removal. Placement and removal tests work in a fresh
 * TempDir, and removal tests can swap in a removal hook that the fixture's destructor clears. Each
 * result is turned into one comparable string, either an error text or a bracketed marker.
 */
#include "modpack/update_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "download_support.h"
#include "common/fd_io.h"
#include "common/os_error.h"
#include "fakes/files.h"
#include "fakes/modpack_backend.h"
#include "fakes/temp_dir.h"
#include "files/beneath.h"
#include "local_state_support.h"
#include "mrpack_support.h"
#include "support.h"

namespace quillon::modpack::update_steps_test {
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

// Turns a removal result into one string: the error text as is, or a bracketed marker per enum
// value, so error and success rows of one table compare with a single EXPECT_EQ. "?" comes back
// only for a value outside the three cases.
std::string verdict(const Checked<ListedRemoval>& removal) {
  if (!removal) return removal.error();
  switch (removal.value()) {
    case ListedRemoval::removed:
      return "<removed>";
    case ListedRemoval::missing:
      return "<missing>";
    case ListedRemoval::kept:
      return "<kept>";
  }
  return "?";
}

// ---- Manifest request and digest

class ManifestRequestTest : public ::testing::Test {
 protected:
  // The id "inst é" percent-encoded in the path: the space as %20 and é as its two UTF-8 bytes.
  static constexpr const char* kPath = "/v1/instances/inst%20%C3%A9/manifest";
  FakeModpackBackend backend;
  ModpackClient client = testing::loopback_client();

  // Success is prefixed with "<text>" so a body can never be mistaken for an error message.
  std::string fetch() {
    auto text = fetch_manifest_text(client, backend.base_url(), "inst é");
    return text.ok() ? "<text>" + text.value() : text.error();
  }
};

TEST_F(ManifestRequestTest, AsksForTheModpackFormatAndGivesTheBodyText) {
  backend.serve_manifest(kPath, "{\"x\":\"é\"}");
  EXPECT_EQ(fetch(), "<text>{\"x\":\"é\"}");
  ASSERT_EQ(backend.server().requests().size(), 1u);
  EXPECT_EQ(backend.server().requests()[0].target, std::string(kPath) + "?format=modpack");
  EXPECT_EQ(backend.server().requests()[0].header("authorization"), "");
}

TEST_F(ManifestRequestTest, DeclaredCharsetIsDecoded) {
  // The single byte 0xE9 is é in ISO-8859-1; the declared charset must turn it into the same UTF-8
  // text as the previous test.
  backend.server().on("GET", kPath,
                      ScriptedResponse{.body = "{\"x\":\"\xE9\"}", .content_type = "application/json; charset=ISO-8859-1"});
  EXPECT_EQ(fetch(), "<text>{\"x\":\"é\"}");
}

TEST_F(ManifestRequestTest, ErrorStatusNamesItWithoutTheBody) {
  // The message gives status code and reason phrase but never the body; the second `on` call makes
  // the next fetch see a 404.
  backend.server().on("GET", kPath, ScriptedResponse{.status = 500, .body = "secret detail"});
  EXPECT_EQ(fetch(), "El servidor respondió 500 Internal Server Error al pedir el modpack");
  backend.server().on("GET", kPath, ScriptedResponse{.status = 404, .body = "not here"});
  EXPECT_EQ(fetch(), "El servidor respondió 404 Not Found al pedir el modpack");
}

TEST(ManifestRequest, NoReplyGivesTheDownloadText) {
  std::string base;
  {
    // The back-end lives only inside this block, so `base` names an address where nothing answers
    // any more.
    FakeModpackBackend gone;
    base = gone.base_url();
  }
  auto text = fetch_manifest_text(testing::loopback_client(), base, "i");
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().starts_with(kManifestDownloadFailed)) << text.error();
  // The failure text must add some detail after the fixed prefix, not just repeat it.
  EXPECT_GT(text.error().size(), kManifestDownloadFailed.size());
}

TEST(ManifestDigest, CaseIgnoredButEveryByteCounts) {
  const std::string body = R"({"format":"quillon-modpack"})";
  std::string changed = body;
  // Index 3 of `{"format"` is the 'o', so exactly one byte changes while the length stays the
  // same.
  changed[3] = 'F';
  struct Row {
    const char* name;
    std::string text;
    std::string published;
    std::string expected;
  };
  // A SHA-512 hex digest is 128 characters: capitals still match, but 127 characters or an empty
  // string must both give the mismatch text.
  const std::vector<Row> rows{
      {"same digest", body, sha512_of(body), "<ok>"},
      {"published in capitals", body, upper(sha512_of(body)), "<ok>"},
      {"one byte changed", changed, sha512_of(body), std::string(kManifestDigestMismatch)},
      {"published digest cut short", body, sha512_of(body).substr(0, 127), std::string(kManifestDigestMismatch)},
      {"nothing published", body, "", std::string(kManifestDigestMismatch)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(verdict(check_manifest_digest(row.text, row.published)), row.expected);
  }
}

// ---- Checkpoint and final state

PlannedFetch fetched(testing::FetchEntries& entries, const std::string& path, const std::string& bytes,
                     bool forced = true) {
  // A planned fetch whose manifest digest is the uppercase SHA-512 of `bytes` and whose size is
  // their length; the source URL is a placeholder.
  return entries.add(ModpackFile{.path = path, .size = bytes.size(), .sha512 = upper(sha512_of(bytes)),
                                 .forced = forced, .side = {}, .source = UrlSource{"x"}});
}

TEST(Checkpoint, FetchedPathsKeepWhatTheLauncherPlacedBefore) {
  LocalState stored;
  stored.instance_uuid = "other";
  stored.version = "1.0";
  stored.version_number = 3;
  stored.manifest_sha512 = sha512_of("old manifest");
  stored.updated_at = "2025-01-01T00:00:00+00:00";
  stored.files["mods/a.jar"] = testing::record_for("old a");
  stored.files["config/kept.txt"] = testing::record_for("kept");

  testing::FetchEntries entries;
  const std::vector<PlannedFetch> fetch{fetched(entries, "mods/a.jar", "new a", false),
                                        fetched(entries, "mods/b.jar", "new b")};
  // The checkpoint takes the new instance id and clears the manifest digest, while version, number
  // and update time stay those of the stored state.
  const LocalState checkpoint = checkpoint_state(stored, fetch, "inst");

  EXPECT_EQ(checkpoint.instance_uuid, "inst");
  EXPECT_EQ(checkpoint.manifest_sha512, std::nullopt);
  EXPECT_EQ(checkpoint.version, stored.version);
  EXPECT_EQ(checkpoint.version_number, stored.version_number);
  EXPECT_EQ(checkpoint.updated_at, stored.updated_at);
  ASSERT_EQ(checkpoint.files.size(), 3u);
  EXPECT_EQ(checkpoint.files.at("config/kept.txt"), stored.files.at("config/kept.txt"));
  // The old file's hash, so a run stopped before replacing it still sees the launcher's own copy.
  EXPECT_EQ(checkpoint.files.at("mods/a.jar"),
            (LocalFileRecord{sha512_of("old a"), false, std::nullopt, 0, 0, std::nullopt}));
  // A path new to this run is recorded with its new content's digest in lowercase, even though the
  // planned digest was uppercase, and with the plan's forced flag.
  EXPECT_EQ(checkpoint.files.at("mods/b.jar"),
            (LocalFileRecord{sha512_of("new b"), true, std::nullopt, 0, 0, std::nullopt}));
}

TEST(FinalState, PlacedThenKeptThenPreservedRecords) {
  // "same.txt" appears in all three layers; the expected record shows that kept records override
  // placed ones and preserved records override both.
  PlacedRecords placed{{"mods/a.jar", testing::record_for("a")}, {"same.txt", testing::record_for("placed")}};
  SyncPlan plan;
  plan.keep = {{"mods/k.jar", testing::record_for("k")}, {"same.txt", testing::record_for("kept")}};
  plan.preserved_records = {{"same.txt", testing::record_for("player's")}};
  ModpackManifest manifest;
  manifest.version = "2.0";
  manifest.version_number = 7;
  // 1,700,000,000 s plus 250 ms after the epoch is 2023-11-14T22:13:20.250 UTC, written with
  // milliseconds and a +00:00 offset.
  const TimePoint now = TimePoint{} + std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(250);

  const LocalState state = final_state(placed, plan, manifest, upper(sha512_of("m")), "inst", now);
  EXPECT_EQ(state.instance_uuid, "inst");
  EXPECT_EQ(state.version, "2.0");
  EXPECT_EQ(state.version_number, 7u);
  // The digest is passed in capitals and stored in lowercase.
  EXPECT_EQ(state.manifest_sha512, sha512_of("m"));
  EXPECT_EQ(state.updated_at, "2023-11-14T22:13:20.250+00:00");
  ASSERT_EQ(state.files.size(), 3u);
  EXPECT_EQ(state.files.at("same.txt"), testing::record_for("player's"));
  EXPECT_EQ(state.files.at("mods/k.jar"), testing::record_for("k"));
}

// ---- Placement

class PlacementTest : public ::testing::Test {
 protected:
  // The objects folder must exist before `store` writes into it; each object is named by the
  // lowercase digest of its content.
  PlacementTest() { fs::create_directories(objects); }
  void store(const std::string& bytes) { write_text(objects / sha512_of(bytes), bytes); }

  TempDir dir;
  fs::path game = dir / "game";
  fs::path objects = dir / "objetos";
  std::vector<std::uint64_t> steps;
  // Collects the step numbers that placement reports, one per placed file.
  std::function<void(std::uint64_t)> on_step = [this](std::uint64_t s) { steps.push_back(s); };
  testing::FetchEntries entries;
};

// The uses of one object are counted across the cases its digest is written in, so that only the very last one
// hands it over.
TEST_F(PlacementTest, OneContentWrittenInTwoCasesIsHandedOverAtItsLastUseOnly) {
  store("shared");
  const std::vector<PlannedFetch> fetch{
      fetched(entries, "mods/a.jar", "shared"),
      entries.add(ModpackFile{.path = "mods/b.jar", .size = 6, .sha512 = sha512_of("shared"), .forced = true,
                              .side = {}, .source = UrlSource{"x"}})};
  auto placed = place_fetched_files(game, objects, fetch, on_step);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(read_file(game / "mods/a.jar"), "shared");
  EXPECT_EQ(read_file(game / "mods/b.jar"), "shared");
  EXPECT_FALSE(fs::exists(objects / sha512_of("shared")));
}

TEST_F(PlacementTest, SharedObjectIsCopiedUntilItsLastUseAndRecordsDescribeTheFiles) {
  store("shared");
  store("single");
  write_text(game / "mods/a.jar", "old a");
  const std::vector<PlannedFetch> fetch{fetched(entries, "mods/a.jar", "shared", false),
                                        fetched(entries, "config/one.txt", "single"),
                                        fetched(entries, "mods/b.jar", "shared")};
  bool object_there_after_first = false;
  std::function<void(std::uint64_t)> watch = [&](std::uint64_t s) {
    steps.push_back(s);
    // Only after step 1 is the shared object checked: a.jar is the first of its two uses, so it
    // must still be there.
    if (s == 1) object_there_after_first = fs::exists(objects / sha512_of("shared"));
  };
  auto placed = place_fetched_files(game, objects, fetch, watch);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_TRUE(object_there_after_first);  // the first of two uses copies
  EXPECT_FALSE(fs::exists(objects / sha512_of("shared")));  // the last one hands it over
  EXPECT_FALSE(fs::exists(objects / sha512_of("single")));
  EXPECT_EQ(read_file(game / "mods/a.jar"), "shared");
  EXPECT_EQ(read_file(game / "mods/b.jar"), "shared");
  EXPECT_EQ(read_file(game / "config/one.txt"), "single");
  // One step per file, numbered in plan order.
  EXPECT_EQ(steps, (std::vector<std::uint64_t>{1, 2, 3}));

  ASSERT_EQ(placed.value().size(), 3u);
  const LocalFileRecord& a = placed.value().at("mods/a.jar");
  EXPECT_EQ(a.sha512, sha512_of("shared"));
  EXPECT_EQ(a.local_sha512, sha512_of("shared"));
  EXPECT_FALSE(a.forced);
  EXPECT_EQ(a.size, 6u);
  auto metadata = read_file_metadata(game / "mods/a.jar");
  ASSERT_TRUE(metadata.ok());
  EXPECT_EQ(a.mtime_ns, modified_time_ns(metadata.value().modified));
  LocalState placed_state;
  placed_state.files = placed.value();
  EXPECT_TRUE(modpack_files_unchanged(game, placed_state));
}

TEST_F(PlacementTest, LeftoversOfAnInterruptedPlacementGoButPlayerFilesStay) {
  store("new");
  // Dot-prefixed names ending in a six-character tag and ".quillon-tmp" are the launcher's own
  // leftovers and go, whichever file they belonged to.
  write_text(game / "mods/.a.jar.Xy12Zq.quillon-tmp", "half");
  write_text(game / "mods/.other.jar.abcdef.quillon-tmp", "half of another");
  // A ".bak" file and a ".quillon-tmp" name without the leading dot and tag are not in that form
  // and stay.
  write_text(game / "mods/.a.jar.bak", "player's");
  write_text(game / "mods/a.quillon-tmp", "player's too");
  // A leftover in a folder that receives no file in this run is left alone.
  write_text(game / "config/.c.txt.abcdef.quillon-tmp", "a folder that receives nothing");
  auto placed =
      place_fetched_files(game, objects, std::vector<PlannedFetch>{fetched(entries, "mods/a.jar", "new")}, on_step);
  ASSERT_TRUE(placed.ok()) << placed.error();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(game / "mods")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".a.jar.bak", "a.jar", "a.quillon-tmp"}));
  EXPECT_TRUE(fs::exists(game / "config/.c.txt.abcdef.quillon-tmp"));
}

// The player shares the mods folder: the file lands where the link leads and its record describes it there;
// the leftover sweep reaches behind the link for the launcher's own temporaries only (of either form), and
// never one that another instance's placement still holds.
TEST_F(PlacementTest, PlacesThroughALinkedFolderAndSweepsOnlyUnheldLeftoversBehindIt) {
  store("new");
  const fs::path shared = dir / "shared";
  write_text(shared / "mine.jar", "the player's");
  write_text(shared / ".a.jar.Xy12Zq.quillon-tmp", "an earlier launcher's leftover");
  // The other leftover form, with a UUID in place of the short tag.
  write_text(shared / ".b.jar.0b5a6c8e-2f4d-4c1a-9e3b-7d2f1a6c5e40.quillon-tmp", "a leftover");
  write_text(shared / ".mine.jar.bak", "the player's too");
  fs::create_directories(game);
  fs::create_directory_symlink(shared, game / "mods");
  // Another instance sharing the folder is writing its own temporary now.
  auto held_entry = files::open_entry_beneath(game, "mods/c.jar", false, files::Links::follow);
  ASSERT_TRUE(held_entry.ok()) << held_entry.error();
  auto held = files::StagedFile::create(std::move(held_entry).value(),
                                        ".c.jar.3d9c1e2a-8b7f-4e6d-a5c4-1f2e3d4c5b6a.quillon-tmp");
  ASSERT_TRUE(held.ok()) << held.error();
  auto placed =
      place_fetched_files(game, objects, std::vector<PlannedFetch>{fetched(entries, "mods/a.jar", "new")}, on_step);
  ASSERT_TRUE(placed.ok()) << placed.error();
  // Both unheld leftovers are gone; the held one survives, still empty, beside the player's files
  // and the newly placed a.jar.
  EXPECT_EQ(::quillon::testing::tree_listing(shared),
            ".c.jar.3d9c1e2a-8b7f-4e6d-a5c4-1f2e3d4c5b6a.quillon-tmp 0644 file=\n.mine.jar.bak 0644 file=the player's too\n"
            "a.jar 0644 file=new\nmine.jar 0644 file=the player's\n");
  // The held temporary still works after the sweep: writing and committing it yields c.jar.
  ASSERT_TRUE(write_all(held->fd(), "c"));
  EXPECT_EQ(held->commit(), 0);
  EXPECT_EQ(read_file(shared / "c.jar"), "c");
  // Placement writes through the link and leaves the link itself unchanged.
  EXPECT_EQ(fs::read_symlink(game / "mods"), shared);
  LocalState placed_state;
  placed_state.files = placed.value();
  EXPECT_TRUE(modpack_files_unchanged(game, placed_state));
}

TEST_F(PlacementTest, MissingObjectOrRefusedPathStopsAtThatFile) {
  store("one");
  auto missing = place_fetched_files(
      game, objects,
      std::vector<PlannedFetch>{fetched(entries, "a.txt", "one"), fetched(entries, "b.txt", "absent")}, on_step);
  ASSERT_FALSE(missing.ok());
  // The first file is placed and reported; the missing object stops the run before b.txt is
  // created or step 2 is reported.
  EXPECT_EQ(steps, std::vector<std::uint64_t>{1});
  EXPECT_EQ(read_file(game / "a.txt"), "one");
  EXPECT_FALSE(fs::exists(game / "b.txt"));

  auto refused =
      place_fetched_files(game, objects, std::vector<PlannedFetch>{fetched(entries, "../b.txt", "one")}, on_step);
  ASSERT_FALSE(refused.ok());
  // A path climbing out of the game folder is refused with the path quoted as listed.
  EXPECT_EQ(refused.error(), "Ruta inválida en el modpack: ../b.txt");
}

// ---- Removal

class RemovalTest : public ::testing::Test {
 protected:
  RemovalTest() {
    write_text(outside / "victim.jar", "outside");
    fs::create_directories(game);
  }
  // Clears any hook a test installed, so a forced error cannot leak into later tests.
  ~RemovalTest() override { detail::set_removal_hook({}); }

  TempDir dir;
  fs::path game = dir / "game";
  fs::path outside = dir / "outside";
};

TEST_F(RemovalTest, DeletesTheListedFileOnlyThroughThePlayersLinks) {
  write_text(game / "mods/old.jar", "old");
  write_text(game / "mods/keep.jar", "keep");
  write_text(outside / "dropped.jar", "the pack's, in the shared folder");
  write_text(outside / "mine.jar", "the player's");
  fs::create_symlink(outside / "victim.jar", game / "mods/link.jar");
  fs::create_symlink(outside, game / "linked");
  fs::create_symlink(dir / "unplugged", game / "dangling");
  fs::create_symlink(outside / "mine.jar", game / "to-a-file");
  fs::create_directories(game / "config/folder.jar");
  struct Row {
    const char* name;
    std::string listed;
    std::string expected;
  };
  // The rows run in order on one folder: "mods/keep.jar/x" must be checked while keep.jar still
  // exists as a file, before the backslash row deletes it.
  const std::vector<Row> rows{
      {"a file", "mods/old.jar", "<removed>"},
      {"a file where a folder is expected", "mods/keep.jar/x", "<missing>"},
      {"listed with a backslash", "mods\\keep.jar", "<removed>"},
      {"a link is removed as a link", "mods/link.jar", "<removed>"},
      {"through a linked folder", "linked/dropped.jar", "<removed>"},
      {"nothing there, behind a linked folder", "linked/gone.jar", "<missing>"},
      {"a linked folder leading nowhere", "dangling/x.jar", std::string(files::kLinkLeadsNowhereText) + "dangling"},
      {"a linked folder leading to a file", "to-a-file/x.jar", std::string(files::kLinkLeadsNowhereText) + "to-a-file"},
      {"nothing there", "mods/gone.jar", "<missing>"},
      {"climbing out", "../outside/victim.jar", "Ruta inválida en el modpack: ../outside/victim.jar"},
      {"a folder is deleted as a file", "config/folder.jar",
       "No se pudo reemplazar config/folder.jar: " + os_error_text(EISDIR)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(verdict(remove_listed_file(game, row.listed, "inst")), row.expected);
  }
  EXPECT_FALSE(fs::exists(game / "mods/old.jar"));
  EXPECT_FALSE(fs::exists(game / "mods/keep.jar"));
  EXPECT_FALSE(fs::is_symlink(game / "mods/link.jar"));
  EXPECT_TRUE(fs::is_directory(game / "config/folder.jar"));
  // Behind the links: the listed file gone, the rest as it was, the links still links, nothing created.
  EXPECT_EQ(::quillon::testing::tree_listing(outside),
            "mine.jar 0644 file=the player's\nvictim.jar 0644 file=outside\n");
  EXPECT_EQ(fs::read_symlink(game / "linked"), outside);
  EXPECT_EQ(fs::read_symlink(game / "dangling"), dir / "unplugged");
  // Following a dangling link must not create the folder it points to.
  EXPECT_FALSE(fs::exists(dir / "unplugged"));
}

TEST_F(RemovalTest, RefusedDeletionNamesThePathAsListed) {
  write_text(game / "mods/held.jar", "held");
  struct Row {
    int error;
    std::string expected;
  };
  // Access, permission, busy and text-busy errors all give the in-use text; any other errno gives
  // its system text. Either way the path keeps its backslash as listed.
  const std::string in_use =
      "No se pudo reemplazar mods\\held.jar: el archivo está en uso. Cierra Minecraft y vuelve a intentarlo.";
  for (const Row& row : std::vector<Row>{{EACCES, in_use}, {EPERM, in_use}, {EBUSY, in_use}, {ETXTBSY, in_use},
                                         {EIO, "No se pudo reemplazar mods\\held.jar: " + os_error_text(EIO)}}) {
    SCOPED_TRACE(row.error);
    detail::set_removal_hook([&](std::string_view) { return row.error; });
    EXPECT_EQ(verdict(remove_listed_file(game, "mods\\held.jar", "inst")), row.expected);
  }
  EXPECT_EQ(read_file(game / "mods/held.jar"), "held");
}

}  // namespace
}  // namespace quillon::modpack::update_steps_test
