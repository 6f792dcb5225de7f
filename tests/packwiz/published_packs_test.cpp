// Packs written the way their authors publish them: file names with blanks and marks, metafiles for one
// side or optional, configs the player keeps, folders and files the player linked elsewhere, CRLF documents
// with keys in any order and tables the launcher does not use.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "run_support.h"
#include "support.h"

namespace quillon::packwiz::published_packs_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::PackEntry;
using quillon::testing::sha1_of;
using quillon::testing::sha256_of;
using quillon::testing::sha512_of;
using testing::listing_by_path;
using testing::PackwizRunFixture;
using testing::reply_of;
using testing::row_name;

// The relative paths of every file below `folder`.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> out;
  // A folder the run never created gives an empty set, so it compares equal to an expected empty
  // set instead of throwing.
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // generic_string gives '/' separators on every platform, matching the expected strings;
    // directories and links to them are not listed.
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), folder).generic_string());
  }
  return out;
}

// Looks through every request the fake host recorded and compares the raw path, escapes included,
// so a test can see how a name was encoded on the wire.
bool requested(PackwizRunFixture& f, const std::string& raw_path) {
  for (const auto& request : f.host().requests()) {
    if (request.path == raw_path) return true;
  }
  return false;
}

// A metafile as the pack tool writes one for a direct download.
std::string sha512_metafile(const std::string& filename, const std::string& url, const std::string& bytes,
                     const std::string& extra = "") {
  // The `extra` lines go before the [download] header, so plain keys stay top-level and a header
  // in `extra` such as [option] opens its own table. For example sha512_metafile("a.jar", u, "x")
  // gives name and filename "a.jar", then a [download] table with url u and the sha512 of "x",
  // which the downloaded bytes must match.
  return "name = \"" + filename + "\"\nfilename = \"" + filename + "\"\n" + extra + "\n[download]\nurl = \"" + url +
         "\"\nhash-format = \"sha512\"\nhash = \"" + sha512_of(bytes) + "\"\n";
}

TEST(PublishedPacks, NamesWithBlanksMarksAndAccentsInstallUnderTheirWrittenNames) {
  PackwizRunFixture f;
  // Every name holds a character that must be escaped in a request path or taken literally: a
  // blank, '#', '?', '%', '+', or non-ASCII bytes.
  const std::vector<std::string> names = {
      "resourcepacks/Reincarnated Cursors.zip", "config/notes #1.txt", "config/what?.txt", "config/100%.txt",
      // Read raw, "%41" would ask the host for "A.txt".
      "config/%41.txt", "config/a+b.txt", "config/Configuraci\xc3\xb3n/\xc3\xb1" "and\xc3\xba.toml"};
  // Each file's bytes contain its own name, so two files swapped or written under the wrong name
  // fail the comparison.
  std::vector<PackEntry> entries;
  for (const std::string& name : names) {
    f.host().put(name, "bytes of " + name);
    entries.push_back({name, sha256_of("bytes of " + name)});
  }
  // Downloads named by full addresses: one written with a blank and an accent, one already escaped.
  const std::string plain_url = f.host().put_download("Better Foliage \xc3\xa9.jar", "foliage");
  f.host().put_download("sodium-0.5.8+mc1.20.1.jar", "sodium");
  // This address names the jar put just above, with its '+' already written as %2B; the run must
  // send that escape unchanged.
  const std::string escaped_url =
      f.host().server().base_url() + "/downloads/sodium-0.5.8%2Bmc1.20.1.jar";
  const std::string foliage_meta = sha512_metafile("Better Foliage \xc3\xa9.jar", plain_url, "foliage");
  const std::string sodium_meta = sha512_metafile("sodium-0.5.8+mc1.20.1.jar", escaped_url, "sodium");
  f.host().put("mods/better foliage.pw.toml", foliage_meta);
  f.host().put("mods/sodium.pw.toml", sodium_meta);
  entries.push_back({"mods/better foliage.pw.toml", sha256_of(foliage_meta)});
  entries.push_back({"mods/sodium.pw.toml", sha256_of(sodium_meta)});
  // The index holds the seven direct files and the two metafiles.
  f.host().publish("Cobble", "1.0.0", entries);
  f.point_at_pack();

  const auto result = f.run();
  ASSERT_TRUE(result) << result.error();
  for (const std::string& name : names) EXPECT_EQ(f.game_file(name), "bytes of " + name) << name;
  EXPECT_EQ(f.game_file("mods/Better Foliage \xc3\xa9.jar"), "foliage");
  EXPECT_EQ(f.game_file("mods/sodium-0.5.8+mc1.20.1.jar"), "sodium");
  // Downloaded counts the seven direct files plus the two jars, nine in all; the metafiles are not
  // counted.
  EXPECT_EQ(std::get<PackwizUpdated>(*result).downloaded.size(), names.size() + 2);
  // The blank in the written name goes out as %20.
  EXPECT_TRUE(requested(f, "/pack/resourcepacks/Reincarnated%20Cursors.zip"));
  EXPECT_TRUE(requested(f, "/downloads/sodium-0.5.8%2Bmc1.20.1.jar")) << "an escape of the address was rewritten";
  // The cache records the name as written, with the '#', not in escaped form.
  EXPECT_NE(f.cache_text().find("\"config/notes #1.txt\""), std::string::npos) << f.cache_text();

  // A second pass finds every file by its written name.
  f.write_cache("", {});
  const auto again = f.run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::get<PackwizUpdated>(*again).downloaded.empty());
  // All nine files are found on disk by their written names with matching hashes, so nothing is
  // fetched again.
  EXPECT_EQ(std::get<PackwizUpdated>(*again).unchanged, names.size() + 2);
}

TEST(PublishedPacks, ALocalPackReadsItsPathsAsWritten) {
  PackwizRunFixture f;
  f.host().put("resourcepacks/Reincarnated Cursors #2.zip", "cursors");
  f.host().publish("Cobble", "1.0.0", {{"resourcepacks/Reincarnated Cursors #2.zip", sha256_of("cursors")}});
  // The `true` argument points the fixture at the pack in another way; the blank and '#' must
  // still be read as part of the path.
  f.point_at_pack(true);
  const auto result = f.run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(f.game_file("resourcepacks/Reincarnated Cursors #2.zip"), "cursors");
}

TEST(PublishedPacks, OnlyClientFilesAndOptionalFilesThatAreOnByDefaultAreInstalled) {
  PackwizRunFixture f;
  struct Mod {
    std::string name;
    std::string extra;  // what the metafile says beside its name and download
    bool installed;
  };
  // Side "client", "both", missing or empty installs and "server" does not; an optional entry
  // installs only with default = true, an [option] table without default counts as off, and
  // optional = false installs whatever default says.
  const std::vector<Mod> mods = {
      {"client", "side = \"client\"", true},
      {"both", "side = \"both\"", true},
      {"no-side", "", true},
      {"empty-side", "side = \"\"", true},
      {"server", "side = \"server\"", false},
      {"optional-on", "side = \"both\"\n\n[option]\noptional = true\ndefault = true", true},
      {"optional-off", "side = \"client\"\n\n[option]\noptional = true\ndefault = false\ndescription = \"Shaders\"",
       false},
      {"optional-without-default", "[option]\noptional = true", false},
      {"not-optional", "[option]\noptional = false\ndefault = false", true},
      {"turned-server", "side = \"client\"", true},
  };
  // Publishes every row as a metafile with its own download; `turned_side` sets the side of the
  // one row whose side changes between versions.
  auto publish = [&](const std::string& version, const std::string& turned_side) {
    std::vector<PackEntry> entries;
    for (const Mod& mod : mods) {
      const std::string url = f.host().put_download(mod.name + ".jar", mod.name + " mod");
      std::string extra = mod.extra;
      if (mod.name == "turned-server") extra = "side = \"" + turned_side + "\"";
      const std::string meta = sha512_metafile(mod.name + ".jar", url, mod.name + " mod", extra);
      f.host().put("mods/" + mod.name + ".pw.toml", meta);
      entries.push_back({"mods/" + mod.name + ".pw.toml", sha256_of(meta), true});
    }
    // A server-side entry that only names its CurseForge file: left out before its missing address matters.
    const std::string curseforge =
        "name = \"Server Core\"\nfilename = \"server-core.jar\"\nside = \"server\"\n\n[download]\nhash-format = "
        "\"sha1\"\nhash = \"" +
        sha1_of("x") +
        "\"\nmode = \"metadata:curseforge\"\n\n[update]\n[update.curseforge]\nfile-id = 1\nproject-id = 2\n";
    // This entry has no url at all, so the run succeeds only if the server side is checked before
    // the download is resolved.
    f.host().put("mods/server-core.pw.toml", curseforge);
    entries.push_back({"mods/server-core.pw.toml", sha256_of(curseforge), true});
    f.host().publish("Cobble", version, entries);
  };
  publish("1.0.0", "client");
  f.point_at_pack();

  const auto first = f.run();
  ASSERT_TRUE(first) << first.error();
  // The expected listing holds exactly the jars of the rows marked installed.
  std::set<std::string> expected;
  for (const Mod& mod : mods) {
    if (mod.installed) expected.insert(mod.name + ".jar");
  }
  EXPECT_EQ(files_in(f.game() / "mods"), expected);
  for (const Mod& mod : mods) {
    // Each installed jar is fetched once and each left-out jar is never requested.
    EXPECT_EQ(f.host().server().hit_count("GET", "/downloads/" + mod.name + ".jar"), mod.installed ? 1u : 0u)
        << mod.name;
  }
  // The log lines are matched whole, key order and instance name included, so a change to their
  // format fails here.
  EXPECT_NE(f.log_text().find("[INFO] [packwiz] event=server_side_skipped instance=quillon-cobble "
                              "file=mods/server.pw.toml"),
            std::string::npos)
      << f.log_text();
  EXPECT_NE(f.log_text().find("[INFO] [packwiz] event=optional_skipped instance=quillon-cobble "
                              "file=mods/optional-off.pw.toml"),
            std::string::npos);
  // Searching the cache for the jar's name shows a server-side entry is not recorded as managed.
  EXPECT_EQ(f.cache_text().find("\"mods/server.jar\""), std::string::npos) << "a left out file is not managed";

  // The mod becomes server-only: the copy the launcher placed goes like any file that left the pack, and a
  // mod the player put there stays.
  f.write_game_file("mods/players-own.jar", "mine");
  publish("1.1.0", "server");
  const auto second = f.run();
  ASSERT_TRUE(second) << second.error();
  // Only the jar whose side became "server" is removed; the other rows are unchanged between the
  // two versions.
  EXPECT_EQ(std::get<PackwizUpdated>(*second).removed, (std::vector<std::string>{"mods/turned-server.jar"}));
  EXPECT_FALSE(f.game_file("mods/turned-server.jar"));
  EXPECT_EQ(f.game_file("mods/players-own.jar"), "mine");
}

TEST(PublishedPacks, AnUnchangedPackThatAnEarlierLauncherInstalledIsReadAgainOnce) {
  PackwizRunFixture f;
  std::vector<PackEntry> entries;
  // One client-side and one server-side mod, so the earlier install left a file this launcher
  // would have skipped.
  for (const std::string side : {"client", "server"}) {
    const std::string url = f.host().put_download(side + ".jar", side + " mod");
    const std::string meta = sha512_metafile(side + ".jar", url, side + " mod", "side = \"" + side + "\"");
    f.host().put("mods/" + side + ".pw.toml", meta);
    entries.push_back({"mods/" + side + ".pw.toml", sha256_of(meta), true});
  }
  // The returned index hash goes into the hand-written cache, so the index looks unchanged to the
  // run.
  const std::string index_hash = f.host().publish("Cobble", "1.0.0", entries);
  f.point_at_pack();
  // What a launcher that installed every side left: both mods, and a cache of the same index without
  // the key that names how it read the pack.
  f.write_game_file("mods/client.jar", "client mod");
  f.write_game_file("mods/server.jar", "server mod");
  fs::create_directories(f.game() / ".packwiz");
  std::ofstream(packwiz_cache_path(f.game()), std::ios::binary)
      << R"({"pack_name":"Cobble","version":"1.0.0","index_hash":")" + index_hash +
             R"(","managed_files":["mods/client.jar","mods/server.jar"],"updated_at":"2025-01-01T00:00:00+00:00"})";

  const auto first = f.run();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<PackwizUpdated>(*first)) << reply_of(first);
  // Even with the same index hash the run reads the pack again, because the cache lacks that key,
  // and removes the server-side jar.
  EXPECT_EQ(std::get<PackwizUpdated>(*first).removed, (std::vector<std::string>{"mods/server.jar"}));
  EXPECT_EQ(files_in(f.game() / "mods"), (std::set<std::string>{"client.jar"}));
  // The client jar already on disk has the right bytes, so it is kept rather than downloaded.
  EXPECT_EQ(f.host().server().hit_count("GET", "/downloads/client.jar"), 0u) << "the file in place is kept";

  const auto second = f.run();
  ASSERT_TRUE(second) << second.error();
  // The cache written by the first run records how it read the pack, so the second run stops at
  // the unchanged index; the read happens only once.
  EXPECT_TRUE(std::holds_alternative<PackwizUpToDate>(*second)) << reply_of(second);
}

TEST(PublishedPacks, APreservedConfigIsThePlayersOnceItIsThere) {
  PackwizRunFixture f;
  // Writes its own index so that every entry except config/plain.json gets preserve = true;
  // `with_kept` false leaves config/kept.toml out of the pack.
  auto publish = [&](const std::string& version, const std::string& content, bool with_kept) {
    std::vector<PackEntry> entries;
    f.host().put("config/plain.json", "plain " + content);
    entries.push_back({"config/plain.json", sha256_of("plain " + content)});
    for (const std::string name : {"config/kept.toml", "config/missing.toml"}) {
      if (!with_kept && name == std::string("config/kept.toml")) continue;
      f.host().put(name, name + " " + content);
      entries.push_back({name, sha256_of(name + " " + content)});
    }
    // The index hash-format is sha256, matching the hashes in the entries and the index hash in
    // pack.toml.
    std::string index = "hash-format = \"sha256\"\n";
    for (const PackEntry& entry : entries) {
      index += "\n[[files]]\nfile = \"" + entry.file + "\"\nhash = \"" + entry.hash + "\"\n";
      if (entry.file != "config/plain.json") index += "preserve = true\n";
    }
    f.host().put("index.toml", index);
    // pack.toml carries the sha256 of the index text just built, so the run accepts that index.
    f.host().put("pack.toml", "name = \"Cobble\"\nversion = \"" + version +
                                  "\"\n[index]\nfile = \"index.toml\"\nhash-format = \"sha256\"\nhash = \"" +
                                  sha256_of(index) + "\"\n");
  };
  publish("1.0.0", "v1", true);
  f.point_at_pack();
  ASSERT_TRUE(f.run());
  EXPECT_EQ(f.game_file("config/kept.toml"), "config/kept.toml v1");

  // The player changes one config and deletes the other; two syncs of the same pack (the first finds the pack
  // incomplete and installs the missing file again, the second is up to date), then an update.
  f.write_game_file("config/kept.toml", "player's settings");
  fs::remove(f.game() / "config/missing.toml");
  const auto repaired = f.run();
  ASSERT_TRUE(repaired) << repaired.error();
  ASSERT_TRUE(std::holds_alternative<PackwizUpdated>(*repaired)) << reply_of(repaired);
  // Only the deleted preserved file is fetched again; the changed one stays as the player left it.
  EXPECT_EQ(std::get<PackwizUpdated>(*repaired).downloaded, (std::vector<std::string>{"config/missing.toml"}));
  EXPECT_EQ(f.game_file("config/missing.toml"), "config/missing.toml v1") << "a missing preserved file is installed";
  const auto settled = f.run();
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_TRUE(std::holds_alternative<PackwizUpToDate>(*settled)) << reply_of(settled);
  EXPECT_EQ(f.game_file("config/kept.toml"), "player's settings");
  // Version 1.1.0 changes all three files; only the one without preserve is replaced.
  publish("1.1.0", "v2", true);
  const auto update = f.run();
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(f.game_file("config/kept.toml"), "player's settings");
  // The preserved file still holds v1 bytes: once present it is not refreshed, even when the
  // pack's copy changes.
  EXPECT_EQ(f.game_file("config/missing.toml"), "config/missing.toml v1");
  EXPECT_EQ(f.game_file("config/plain.json"), "plain v2");
  EXPECT_EQ(std::get<PackwizUpdated>(*update).downloaded, (std::vector<std::string>{"config/plain.json"}));
  // The single hit is the first install; neither the repair nor the update fetched
  // config/kept.toml again.
  EXPECT_EQ(f.host().hits("config/kept.toml"), 1u) << "a preserved file that is there is not fetched";

  // Still managed: when the pack drops it, what the launcher installed goes.
  publish("1.2.0", "v2", false);
  const auto dropped = f.run();
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(std::get<PackwizUpdated>(*dropped).removed, (std::vector<std::string>{"config/kept.toml"}));
}

// A pack whose index marks its options.txt preserved, as published packs do.
void publish_preserved_options(PackwizRunFixture& f, const std::string& version, const std::string& options) {
  // The index lists options.txt alone, with preserve = true, and pack.toml carries the sha256 of
  // that index.
  f.host().put("options.txt", options);
  const std::string index = "hash-format = \"sha256\"\n\n[[files]]\nfile = \"options.txt\"\nhash = \"" +
                            sha256_of(options) + "\"\npreserve = true\n";
  f.host().put("index.toml", index);
  f.host().put("pack.toml", "name = \"Cobble\"\nversion = \"" + version +
                                "\"\n[index]\nfile = \"index.toml\"\nhash-format = \"sha256\"\nhash = \"" +
                                sha256_of(index) + "\"\n");
}

TEST(PublishedPacks, APreservedOptionsFileTakesThePlaceOfTheLaunchersStubOnly) {
  // These options differ from each row's `before`, so a written file can be told apart from a kept
  // one.
  const std::string pack_options = "lang:es_es\nfov:90\nrenderDistance:12\n";
  struct Row {
    std::string name;
    std::optional<std::string> before;  // none: nothing there
    bool link = false;                  // options.txt is a link to a file holding `before`, outside the game
    bool written;
  };
  // Only content equal to "lang:es_es" apart from line endings and blank lines counts as the stub
  // and is replaced, as is a missing file; other content, an empty file included, stays, and a
  // link is never written through even when it leads to a stub.
  const std::vector<Row> rows = {
      {"the launcher's stub", "lang:es_es\n", false, true},
      {"a stub with blank lines", "\r\nlang:es_es\r\n\r\n", false, true},
      {"nothing there", std::nullopt, false, true},
      {"the player's options", "lang:es_es\nfov:70\n", false, false},
      {"an empty file", "", false, false},
      {"a link to a stub elsewhere", "lang:es_es\n", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PackwizRunFixture f;
    publish_preserved_options(f, "1.0.0", pack_options);
    f.point_at_pack();
    // The link target lies outside the game folder, under the fixture's data folder.
    const fs::path outside = f.home().data_dir() / "elsewhere-options.txt";
    if (row.before && row.link) {
      std::ofstream(outside, std::ios::binary) << *row.before;
      fs::create_directories(f.game());
      // The game folder is created first, since the link is placed inside it before any run has
      // made it.
      fs::create_symlink(outside, f.game() / "options.txt");
    } else if (row.before) {
      f.write_game_file("options.txt", *row.before);
    }

    const auto result = f.run();
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(std::holds_alternative<PackwizUpdated>(*result)) << reply_of(result);
    const auto& updated = std::get<PackwizUpdated>(*result);
    // A written file counts as downloaded and not unchanged; a kept one counts as unchanged, one
    // entry in either case.
    EXPECT_EQ(updated.downloaded, row.written ? std::vector<std::string>{"options.txt"} : std::vector<std::string>{});
    EXPECT_EQ(updated.unchanged, row.written ? 0u : 1u);
    if (row.link) {
      EXPECT_TRUE(fs::is_symlink(f.game() / "options.txt"));
      // Through a link, the file it leads to keeps its earlier bytes and options.txt stays a link.
      EXPECT_EQ(quillon::testing::read_file(outside), *row.before);
    } else {
      // A missing `before` compares as no file only in rows that expect the pack's options to be
      // written.
      EXPECT_EQ(f.game_file("options.txt"), row.written ? pack_options : row.before);
    }
  }

  // Once the pack's options are there they are the player's: a new version of them is not fetched.
  PackwizRunFixture f;
  publish_preserved_options(f, "1.0.0", pack_options);
  f.point_at_pack();
  // The stub is replaced by the pack's options on the first run, which makes them the player's
  // file.
  f.write_game_file("options.txt", "lang:es_es\n");
  ASSERT_TRUE(f.run());
  publish_preserved_options(f, "1.1.0", pack_options + "maxFps:60\n");
  ASSERT_TRUE(f.run());
  EXPECT_EQ(f.game_file("options.txt"), pack_options);
  // The one hit is the first run; version 1.1.0 with added maxFps is never fetched, so the file
  // keeps version 1.0.0.
  EXPECT_EQ(f.host().hits("options.txt"), 1u);
}

TEST(PublishedPacks, AnOptionalModAnEarlierRunPlacedStaysAsThePlayersChoice) {
  PackwizRunFixture f;
  // minimap and zoom: optional with no default; shaders: optional and never placed; server: server side.
  struct Mod {
    std::string metafile;  // below mods/, without ".pw.toml"
    std::string file;
    std::string bytes;
  };
  auto publish = [&](const std::string& version, const std::vector<Mod>& mods) {
    std::vector<PackEntry> entries;
    for (const Mod& mod : mods) {
      // The metafile named "server" is server-side; every other mod is client-side and optional
      // with no default, so this launcher alone would not place it.
      const std::string extra =
          mod.metafile == "server" ? "side = \"server\"" : "side = \"client\"\n\n[option]\noptional = true";
      const std::string meta = sha512_metafile(mod.file, f.host().put_download(mod.file, mod.bytes), mod.bytes, extra);
      f.host().put("mods/" + mod.metafile + ".pw.toml", meta);
      entries.push_back({"mods/" + mod.metafile + ".pw.toml", sha256_of(meta), true});
    }
    f.host().publish("Cobble", version, entries);
  };
  publish("1.0.0", {{"minimap", "minimap.jar", "map v1"},
                    {"zoom", "zoom.jar", "zoom v1"},
                    {"shaders", "shaders.jar", "shaders v1"},
                    {"server", "server.jar", "server v1"}});
  f.point_at_pack();
  // What an earlier launcher left: the optional and server files placed (shaders was not there then), in a
  // cache that names no reading.
  f.write_game_file("mods/minimap.jar", "map v1");
  f.write_game_file("mods/zoom.jar", "zoom v1");
  f.write_game_file("mods/server.jar", "server v1");
  fs::create_directories(f.game() / ".packwiz");
  // The index hash "old" differs from what the host publishes, so the run reads the index again.
  std::ofstream(packwiz_cache_path(f.game()), std::ios::binary)
      << R"({"pack_name":"Cobble","version":"1.0.0","index_hash":"old","managed_files":["mods/minimap.jar",)"
         R"("mods/zoom.jar","mods/server.jar"],"updated_at":"2025-01-01T00:00:00+00:00"})";

  const auto first = f.run();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<PackwizUpdated>(*first)) << reply_of(first);
  // The server-side jar the earlier launcher placed is removed; the optional jars it placed are
  // kept as the player's choice.
  EXPECT_EQ(std::get<PackwizUpdated>(*first).removed, (std::vector<std::string>{"mods/server.jar"}));
  // Nothing is downloaded: shaders.jar was not on disk, so it stays left out.
  EXPECT_EQ(std::get<PackwizUpdated>(*first).downloaded, (std::vector<std::string>{}));
  EXPECT_EQ(files_in(f.game() / "mods"), (std::set<std::string>{"minimap.jar", "zoom.jar"}));
  EXPECT_EQ(f.host().server().hit_count("GET", "/downloads/shaders.jar"), 0u) << "never placed, still left out";

  // The pack publishes a new minimap and the player has turned zoom off by deleting it.
  fs::remove(f.game() / "mods/zoom.jar");
  publish("1.1.0", {{"minimap", "minimap.jar", "map v2"}, {"zoom", "zoom.jar", "zoom v2"}, {"shaders", "shaders.jar", "s"}});
  const auto second = f.run();
  ASSERT_TRUE(second) << second.error();
  // Only minimap.jar, still on disk, is updated to its new bytes; zoom.jar is not fetched again
  // since the player removed it.
  EXPECT_EQ(std::get<PackwizUpdated>(*second).downloaded, (std::vector<std::string>{"mods/minimap.jar"}));
  EXPECT_EQ(f.game_file("mods/minimap.jar"), "map v2");
  EXPECT_EQ(files_in(f.game() / "mods"), (std::set<std::string>{"minimap.jar"}));

  // A new version under another name replaces it; then the pack drops it.
  publish("1.2.0", {{"minimap", "minimap-1.2.jar", "map v3"}});
  const auto renamed = f.run();
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(std::get<PackwizUpdated>(*renamed).downloaded, (std::vector<std::string>{"mods/minimap-1.2.jar"}));
  EXPECT_EQ(std::get<PackwizUpdated>(*renamed).removed, (std::vector<std::string>{"mods/minimap.jar"}));
  EXPECT_EQ(files_in(f.game() / "mods"), (std::set<std::string>{"minimap-1.2.jar"}));
  // Version 1.3.0 keeps only shaders, which is still not placed, and drops minimap.
  publish("1.3.0", {{"shaders", "shaders.jar", "s"}});
  const auto dropped = f.run();
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(std::get<PackwizUpdated>(*dropped).removed, (std::vector<std::string>{"mods/minimap-1.2.jar"}));
  EXPECT_EQ(files_in(f.game() / "mods"), (std::set<std::string>{}));
}

// Where the player put a link in the game folder, and what lies behind it.
enum class LinkAt { Folder, File };
// What the first run does with the file behind the link: finds it in place, writes the pack's bytes through the
// link, or keeps it as the player's (a preserved entry that is there).
enum class Verdict { InPlace, Written, Kept };

struct LinkedRow {
  std::string name;
  bool metafile;                      // the entry: mods/map.pw.toml (map.jar), else config/own/f.txt
  LinkAt link;                        // the entry's folder ("mods" or "config") or the file itself is the link
  std::optional<std::string> behind;  // what the file behind the link holds; none: nothing there
  // Marks the entry preserve = true in the index.
  bool preserve = false;
  Verdict verdict = Verdict::InPlace;
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const LinkedRow& row, std::ostream* os) { *os << row.name; }

// A row whose `behind` equals this already holds the pack's file, so its verdict stays InPlace.
const std::string kRight = "what the pack publishes";

class LinkedByThePlayer : public ::testing::TestWithParam<LinkedRow> {};

// The link is the place the player chose: the pack's file is found, written and removed where it leads, the
// link stays a link, and nothing else there changes.
TEST_P(LinkedByThePlayer, ThePacksFileIsKeptWhereTheLinkLeads) {
  const LinkedRow& row = GetParam();
  PackwizRunFixture f;
  const std::string& pack_bytes = kRight;
  // The path the entry installs: the jar a metafile names, or the direct file.
  const std::string target = row.metafile ? "mods/map.jar" : "config/own/f.txt";
  auto publish = [&](const std::string& version, bool with_entry) {
    std::vector<PackEntry> entries;
    f.host().put("kubejs/startup.js", "startup");
    entries.push_back({"kubejs/startup.js", sha256_of("startup")});
    if (with_entry && row.metafile) {
      const std::string meta = sha512_metafile("map.jar", f.host().put_download("map.jar", pack_bytes), pack_bytes);
      f.host().put("mods/map.pw.toml", meta);
      entries.push_back({"mods/map.pw.toml", sha256_of(meta), true});
    } else if (with_entry) {
      f.host().put(target, pack_bytes);
      entries.push_back({target, sha256_of(pack_bytes)});
    }
    // Without preserve, or when the entry is left out, the host builds the documents; otherwise
    // the index is built by hand to add preserve.
    if (!(row.preserve && with_entry)) {
      f.host().publish("Cobble", version, entries);
      return;
    }
    // The target entry is pushed last, so appending "preserve = true" to the generated index text
    // adds it to that entry alone.
    const std::string index = quillon::testing::pack_documents("Cobble", version, entries).index + "preserve = true\n";
    f.host().put("index.toml", index);
    f.host().put("pack.toml", "name = \"Cobble\"\nversion = \"" + version +
                                  "\"\n[index]\nfile = \"index.toml\"\nhash-format = \"sha256\"\nhash = \"" +
                                  sha256_of(index) + "\"\n");
  };
  publish("1.0.0", true);
  f.point_at_pack();

  // The player's folder outside the instance, with the file the entry names (or without it) and one of the
  // player's own.
  const fs::path outside = f.home().data_dir() / "shared-folder";
  const std::string name_behind = row.metafile ? "map.jar" : "own/f.txt";
  fs::create_directories(outside / "own");
  std::ofstream(outside / "own" / "mine.txt", std::ios::binary) << "the player's own";
  if (row.behind) std::ofstream(outside / name_behind, std::ios::binary) << *row.behind;
  fs::permissions(outside / "own", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // The link replaces either the whole entry folder ("mods" or "config") or just the target file.
  const fs::path link = row.link == LinkAt::Folder ? f.game() / (row.metafile ? "mods" : "config") : f.game() / target;
  fs::create_directories(link.parent_path());
  if (row.link == LinkAt::Folder) fs::create_directory_symlink(outside, link);
  else fs::create_symlink(outside / name_behind, link);
  // A listing of everything behind the link except the target, used to show that the run changes
  // nothing else there.
  std::map<std::string, std::string> others = listing_by_path(outside);
  others.erase(name_behind);

  const auto first = f.run();
  ASSERT_TRUE(first) << first.error();
  const auto& updated = std::get<PackwizUpdated>(*first);
  const bool written = row.verdict == Verdict::Written;
  // For InPlace and Kept the file behind the link still holds its earlier bytes.
  EXPECT_EQ(quillon::testing::read_file(outside / name_behind), written ? pack_bytes : *row.behind);
  EXPECT_TRUE(fs::is_symlink(link));
  std::map<std::string, std::string> after = listing_by_path(outside);
  after.erase(name_behind);
  EXPECT_EQ(after, others) << "nothing else behind the link changes, no temporary is left";
  // kubejs/startup.js is always downloaded on the first run; the target is added only when its
  // bytes are written.
  const std::vector<std::string> downloaded =
      written ? std::vector<std::string>{"kubejs/startup.js", target} : std::vector<std::string>{"kubejs/startup.js"};
  EXPECT_EQ(updated.downloaded, downloaded);
  EXPECT_EQ(updated.unchanged, written ? 0u : 1u);
  if (!written) {
    // A file that is not written is not requested at all, neither as a direct file nor as the jar
    // download.
    EXPECT_EQ(f.host().hits(target) + f.host().server().hit_count("GET", "/downloads/map.jar"), 0u);
  }
  EXPECT_NE(f.cache_text().find("\"" + target + "\""), std::string::npos) << "managed like any file";
  // A second run over the same pack must also succeed with the link in place.
  ASSERT_TRUE(f.run());

  // The pack drops it: removed through a linked folder; a file that is itself a link goes as the link, and
  // the file it leads to stays. A preserved file the player changed is not the file the launcher placed: behind
  // the link it stays, with a WARN line.
  publish("1.1.0", false);
  const auto dropped = f.run();
  ASSERT_TRUE(dropped) << dropped.error();
  // A preserved file whose bytes differ from the pack's stays behind the link when the pack drops
  // it, and a WARN line names it.
  if (row.verdict == Verdict::Kept) {
    EXPECT_EQ(std::get<PackwizUpdated>(*dropped).removed, std::vector<std::string>{});
    EXPECT_EQ(quillon::testing::read_file(outside / name_behind), *row.behind);
    EXPECT_NE(f.log_text().find("[WARN] [packwiz] event=linked_file_kept instance=quillon-cobble file=" + target +
                                " reason=changed\n"),
              std::string::npos)
        << f.log_text();
    return;
  }
  EXPECT_EQ(std::get<PackwizUpdated>(*dropped).removed, (std::vector<std::string>{target}));
  // Through a linked folder the file goes but the folder link stays, and the player's other files
  // are untouched.
  if (row.link == LinkAt::Folder) {
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(listing_by_path(outside), others);
  } else {
    // symlink_status shows that the link itself is gone, while the file it led to keeps its bytes.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(quillon::testing::read_file(outside / name_behind), written ? pack_bytes : *row.behind);
  }
}

// Rows that leave out the last two fields already hold the pack's bytes and expect InPlace without
// preserve.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkedByThePlayer,
    ::testing::Values(LinkedRow{"config folder linked with the right file", false, LinkAt::Folder, kRight},
                      LinkedRow{"mods folder linked with the right jar", true, LinkAt::Folder, kRight},
                      LinkedRow{"config folder linked with another file", false, LinkAt::Folder, "the player's",
                                false, Verdict::Written},
                      LinkedRow{"mods folder linked with another jar", true, LinkAt::Folder, "an older jar", false,
                                Verdict::Written},
                      LinkedRow{"config folder linked without the file", false, LinkAt::Folder, std::nullopt, false,
                                Verdict::Written},
                      LinkedRow{"config folder linked with a preserved file changed", false, LinkAt::Folder,
                                "the player's", true, Verdict::Kept},
                      LinkedRow{"config folder linked without a preserved file", false, LinkAt::Folder, std::nullopt,
                                true, Verdict::Written},
                      LinkedRow{"the file a link to the right file", false, LinkAt::File, kRight},
                      LinkedRow{"the jar a link to another jar", true, LinkAt::File, "an older jar", false,
                                Verdict::Written}),
    [](const auto& info) { return row_name(info.param.name); });

// A mod an earlier run placed, followed through a new version that makes it optional and off by default
// under other names.
struct RenameRow {
  std::string name;
  std::string v1_update;    // the `[update]` tables of v1's metafile
  std::string v2_metafile;  // below mods/, without ".pw.toml"
  std::string v2_update;
  // Whether version 1.1.0's file is placed, carrying over the earlier run's placement of the mod.
  bool kept;
};

void PrintTo(const RenameRow& row, std::ostream* os) { *os << row.name; }

class OptionalAcrossRenames : public ::testing::TestWithParam<RenameRow> {};

TEST_P(OptionalAcrossRenames, TheFileAnEarlierRunPlacedFollowsItsModOnly) {
  const RenameRow& row = GetParam();
  PackwizRunFixture f;
  // sodium: a plain mod in every version; minimap: the mod followed.
  auto publish = [&](const std::string& version, const std::optional<std::string>& minimap_meta,
                     const std::string& file, const std::string& option, const std::string& update) {
    std::vector<PackEntry> entries;
    const std::string sodium = sha512_metafile("sodium.jar", f.host().put_download("sodium.jar", "sodium"), "sodium");
    f.host().put("mods/sodium.pw.toml", sodium);
    entries.push_back({"mods/sodium.pw.toml", sha256_of(sodium), true});
    if (minimap_meta) {
      const std::string bytes = "minimap as " + file;
      const std::string meta = sha512_metafile(file, f.host().put_download(file, bytes), bytes,
                                        "side = \"client\"\n\n[option]\noptional = true\n" + option + "\n" + update);
      f.host().put("mods/" + *minimap_meta + ".pw.toml", meta);
      entries.push_back({"mods/" + *minimap_meta + ".pw.toml", sha256_of(meta), true});
    }
    f.host().publish("Cobble", version, entries);
  };
  // Version 1.0.0 has default = true, so the first run places minimap-1.0.jar.
  publish("1.0.0", "minimap", "minimap-1.0.jar", "default = true", row.v1_update);
  f.point_at_pack();
  ASSERT_TRUE(f.run());
  ASSERT_EQ(files_in(f.game() / "mods"), (std::set<std::string>{"sodium.jar", "minimap-1.0.jar"}));

  // Version 1.1.0 turns default off and renames the jar, and for some rows the metafile, to the
  // rows' values.
  publish("1.1.0", row.v2_metafile, "minimap-1.1.jar", "default = false", row.v2_update);
  const auto second = f.run();
  ASSERT_TRUE(second) << second.error();
  const auto& updated = std::get<PackwizUpdated>(*second);
  // The old jar goes in every row, because the pack no longer names it.
  EXPECT_EQ(updated.removed, (std::vector<std::string>{"mods/minimap-1.0.jar"}));
  // When the new entry is not taken as the same mod, it counts as optional and off, so nothing is
  // placed.
  if (!row.kept) {
    EXPECT_TRUE(updated.downloaded.empty());
    EXPECT_EQ(files_in(f.game() / "mods"), (std::set<std::string>{"sodium.jar"}));
    return;
  }
  // When it is taken as the same mod, the new jar is downloaded as the player's carried-over
  // choice.
  EXPECT_EQ(updated.downloaded, (std::vector<std::string>{"mods/minimap-1.1.jar"}));
  EXPECT_EQ(f.game_file("mods/minimap-1.1.jar"), "minimap as minimap-1.1.jar");
  EXPECT_EQ(files_in(f.game() / "mods"), (std::set<std::string>{"sodium.jar", "minimap-1.1.jar"}));
  // The new jar is recorded as managed, so dropping the mod later can remove it.
  EXPECT_NE(f.cache_text().find("\"mods/minimap-1.1.jar\""), std::string::npos) << "managed";

  // A later version under yet another name, then the pack drops the mod.
  publish("1.2.0", row.v2_metafile, "minimap-1.2.jar", "default = false", row.v2_update);
  const auto third = f.run();
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(files_in(f.game() / "mods"), (std::set<std::string>{"sodium.jar", "minimap-1.2.jar"}));
  publish("1.3.0", std::nullopt, "", "", "");
  const auto dropped = f.run();
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(std::get<PackwizUpdated>(*dropped).removed, (std::vector<std::string>{"mods/minimap-1.2.jar"}));
  EXPECT_EQ(files_in(f.game() / "mods"), (std::set<std::string>{"sodium.jar"}));
}

// These three blocks share one table shape; the first and third differ only in mod-id, so those
// rows turn on the ids alone.
const std::string kModrinthMap = "[update]\n[update.modrinth]\nmod-id = \"MiNiMaP1\"\nversion = \"a1\"\n";
const std::string kCurseForgeMap = "[update]\n[update.curseforge]\nfile-id = 4604305\nproject-id = 263420\n";
const std::string kOtherModrinth = "[update]\n[update.modrinth]\nmod-id = \"0tHeRm0d\"\nversion = \"a1\"\n";

// A renamed metafile is taken as the same mod only when its source ids match; an unchanged
// metafile name is enough without ids, but not when its ids name another mod.
INSTANTIATE_TEST_SUITE_P(
    Rows, OptionalAcrossRenames,
    ::testing::Values(
        RenameRow{"default turned off under a new file name", kModrinthMap, "minimap", kModrinthMap, true},
        RenameRow{"default turned off without source ids", "", "minimap", "", true},
        RenameRow{"metafile and jar renamed together", kModrinthMap, "minimap-fabric", kModrinthMap, true},
        RenameRow{"metafile and jar renamed with a CurseForge project", kCurseForgeMap, "xaeros-minimap",
                  kCurseForgeMap, true},
        RenameRow{"metafile renamed without source ids", "", "minimap-fabric", "", false},
        RenameRow{"metafile renamed to another mod", kModrinthMap, "minimap-fabric", kOtherModrinth, false},
        RenameRow{"another mod under the same metafile", kModrinthMap, "minimap", kOtherModrinth, false}),
    [](const auto& info) { return row_name(info.param.name); });

TEST(PublishedPacks, AnOptionalFileOfAModStillInThePackIsNotTakenForItsRename) {
  PackwizRunFixture f;
  // v2 keeps the metafile of v1 and adds an optional extra of the same project: the extra was never placed.
  auto publish = [&](const std::string& version, bool with_extra) {
    std::vector<PackEntry> entries;
    // Both metafiles carry this same update table, so the extra shares the placed mod's source
    // ids.
    const std::string update = "\n[update]\n[update.modrinth]\nmod-id = \"MiNiMaP1\"\nversion = \"a1\"\n";
    const std::string map = sha512_metafile("minimap.jar", f.host().put_download("minimap.jar", "map"), "map", update);
    f.host().put("mods/minimap.pw.toml", map);
    entries.push_back({"mods/minimap.pw.toml", sha256_of(map), true});
    if (with_extra) {
      // The extra is optional with no default, so it is off unless it is taken for a rename of a
      // placed mod.
      const std::string extra = sha512_metafile("minimap-extra.jar", f.host().put_download("minimap-extra.jar", "extra"),
                                         "extra", "[option]\noptional = true\n" + update);
      f.host().put("mods/minimap-extra.pw.toml", extra);
      entries.push_back({"mods/minimap-extra.pw.toml", sha256_of(extra), true});
    }
    f.host().publish("Cobble", version, entries);
  };
  publish("1.0.0", false);
  f.point_at_pack();
  ASSERT_TRUE(f.run());
  publish("1.1.0", true);
  const auto second = f.run();
  ASSERT_TRUE(second) << second.error();
  // The extra is not placed: minimap.pw.toml is still in the pack, so the shared ids do not make
  // the extra its rename.
  EXPECT_EQ(files_in(f.game() / "mods"), (std::set<std::string>{"minimap.jar"}));
  EXPECT_EQ(f.host().server().hit_count("GET", "/downloads/minimap-extra.jar"), 0u);
}

TEST(PublishedPacks, CrlfDocumentsKeysInAnyOrderAndUnusedTablesAreRead) {
  PackwizRunFixture f;
  const std::string base = f.host().server().base_url();
  // Turns every "\n" into "\r\n", so each document below is served with Windows line endings.
  auto crlf = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  f.host().put_download("sodium-fabric-0.5.8+mc1.20.1.jar", "sodium jar");
  // The [download] keys come in an unusual order, the url escapes its '+', and the [update] table
  // is not used by the install.
  const std::string sodium = crlf("name = \"Sodium\"\nfilename = \"sodium-fabric-0.5.8+mc1.20.1.jar\"\nside = "
                                  "\"client\"\n\n[download]\nhash-format = \"sha512\"\nhash = \"" +
                                  sha512_of("sodium jar") + "\"\nurl = \"" + base +
                                  "/downloads/sodium-fabric-0.5.8%2Bmc1.20.1.jar\"\n\n[update]\n[update.modrinth]\n"
                                  "mod-id = \"AANobbMI\"\nversion = \"b4hTi3mo\"\n");
  f.host().put_download("lithium.jar", "lithium jar");
  // filename comes before name, and download is an inline table with a sha1 hash.
  const std::string lithium = crlf("filename = \"lithium.jar\"\nname = \"Lithium\"\ndownload = { url = \"" + base +
                                   "/downloads/lithium.jar\", hash-format = \"sha1\", hash = \"" +
                                   sha1_of("lithium jar") + "\" }\n");
  f.host().put("mods/sodium.pw.toml", sodium);
  // A metafile in a nested folder places its jar in that same folder, here mods/perf.
  f.host().put("mods/perf/lithium.pw.toml", lithium);
  f.host().put("config/sodium-options.json", "{}");
  f.host().put("shaderpacks/Complementary r5.2.zip", "shader");
  // The lithium entry puts its keys in another order, and the shader entry sets its own sha1
  // hash-format and an alias key the launcher does not use.
  const std::string index =
      crlf("hash-format = \"sha256\"\n\n[[files]]\nfile = \"config/sodium-options.json\"\nhash = \"" + sha256_of("{}") +
           "\"\n\n[[files]]\nfile = \"mods/sodium.pw.toml\"\nhash = \"" + sha256_of(sodium) +
           "\"\nmetafile = true\n\n[[files]]\nmetafile = true\nhash = \"" + sha256_of(lithium) +
           "\"\nfile = \"mods/perf/lithium.pw.toml\"\n\n[[files]]\nfile = \"shaderpacks/Complementary r5.2.zip\"\n"
           "hash-format = \"sha1\"\nhash = \"" +
           sha1_of("shader") + "\"\nalias = \"complementary\"\n");
  f.host().put("index.toml", index);
  // The [versions] and [options] tables and the extra top-level keys are unused by the sync and
  // must be read without error.
  f.host().put("pack.toml", crlf("name = \"Cobble Reborn\"\nauthor = \"Equipo\"\nversion = \"2.4.1\"\npack-format = "
                                 "\"packwiz:1.1.0\"\n\n[index]\nhash = \"" +
                                 sha256_of(index) +
                                 "\"\nfile = \"index.toml\"\nhash-format = \"sha256\"\n\n[versions]\nfabric = "
                                 "\"0.15.11\"\nminecraft = \"1.20.1\"\n\n[options]\nacceptable-game-versions = "
                                 "[\"1.20\", \"1.20.1\"]\n"));
  f.point_at_pack();

  const auto result = f.run();
  ASSERT_TRUE(result) << result.error();
  // The game folder holds exactly the cache and the four installed files; no metafile is written
  // to disk.
  EXPECT_EQ(files_in(f.game()),
            (std::set<std::string>{".packwiz/cache.json", "config/sodium-options.json", "mods/perf/lithium.jar",
                                   "mods/sodium-fabric-0.5.8+mc1.20.1.jar", "shaderpacks/Complementary r5.2.zip"}));
  EXPECT_EQ(f.game_file("mods/perf/lithium.jar"), "lithium jar");
  const auto again = f.run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<PackwizUpToDate>(*again));
}

// An index saved by a Windows editor starts with a byte order mark; one over the size the launcher reads whole
// (here long notes in comments) installs like the same text without the mark.
TEST(PublishedPacks, AnIndexSavedWithAByteOrderMarkInstalls) {
  PackwizRunFixture f;
  std::vector<PackEntry> entries;
  for (const std::string name : {"config/a.cfg", "mods/b.jar"}) {
    f.host().put(name, "bytes of " + name);
    entries.push_back({name, sha256_of("bytes of " + name)});
  }
  // The mark is put before the generated index text, so the first bytes the run reads are not
  // TOML.
  std::string index = "\xef\xbb\xbf" + quillon::testing::pack_documents("Cobble", "1.0.0", entries).index;
  while (index.size() < 1700 * 1000) index += "# " + std::string(98, '-') + "\r\n";
  quillon::testing::PackOptions options;
  // pack.toml must carry the hash of the padded text with its mark, not of the generated index.
  options.index_hash_override = sha256_of(index);
  f.host().publish("Cobble", "1.0.0", entries, options);
  // Put after publish, so the padded text is what the host serves as index.toml.
  f.host().put("index.toml", index);
  f.point_at_pack();

  const auto result = f.run();
  ASSERT_TRUE(result) << result.error();
  // Both listed files are downloaded, as if the mark and padding were not there.
  EXPECT_EQ(std::get<PackwizUpdated>(*result).downloaded.size(), 2u);
  EXPECT_EQ(f.game_file("config/a.cfg"), "bytes of config/a.cfg");
  EXPECT_EQ(f.game_file("mods/b.jar"), "bytes of mods/b.jar");
}

}  // namespace
}  // namespace quillon::packwiz::published_packs_test
