/*
 * Tests the packwiz cache file against a temporary game folder: the exact indented JSON that
 * store_packwiz_cache writes, how many fraction digits updated_at gets from a FakeClock, and that
 * a failed or oversized write keeps the earlier cache unchanged. It also checks which raw texts
 * load_packwiz_cache accepts, and that a link at the cache folder or the cache file is never
 * followed. Each test makes its own TempDir and clock, stores through the cache API, then reads
 * the file back either raw or through load. read_placed_digest, placed_digest and
 * serialize_packwiz_cache are checked where their output shows up in the file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fakes/drives.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "files/beneath.h"
#include "packwiz/cache.h"
#include "support.h"

namespace quillon::packwiz::cache_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::FakeClock;
using quillon::testing::TempDir;
using testing::row_name;

// Builds a pack whose name holds double quotes, so the written pack_name shows JSON escaping. Only
// the index hash varies between calls, and it is what gets written as index_hash.
PackToml pack(std::string hash) {
  PackToml p;
  p.name = "Cobble \"Plus\"";
  p.version = "1.2.0";
  p.index = {"index.toml", "sha256", std::move(hash)};
  return p;
}

TEST(PackwizCacheFile, WrittenIndentedWithoutFinalLineBreak) {
  TempDir game;
  FakeClock clock;
  // The clock moves 120 ms past its fixed start, so the written updated_at carries ".120" after
  // the seconds.
  clock.advance(std::chrono::milliseconds(120));
  // The first entry has two sources and the second has none, so the output shows a filled sources
  // array and an empty one written as [].
  const std::vector<ModFile> mods = {{"mods/map.pw.toml", "mods/map.jar", {"modrinth:AANobbMI", "curseforge:238222"}},
                                     {"mods/a.pw.toml", "mods/a.jar"}};
  // placed_digest joins format and hex with a colon and keeps their letter case; "SHA512:FFee" is
  // written unchanged, not lowered.
  const std::vector<std::string> placed = {placed_digest("sha256", "0a1b"), placed_digest("SHA512", "FFee"),
                                           placed_digest("sha1", "c0de")};
  // Managed files keep the order given and are not sorted: "mods/a.jar" stays ahead of "config/b
  // c/d.txt". The path with a space is also passed as the one preserved file.
  ASSERT_EQ(store_packwiz_cache(game.path(), pack("ABcd"), {"mods/a.jar", "config/b c/d.txt", "mods/map.jar"}, clock,
                                mods, placed, {"config/b c/d.txt"}),
            std::nullopt);
  // Two-space indent, one key per line, keys in a fixed order, and no line break after the closing
  // brace. Lists of strings put each entry on its own line, with commas on all but the last.
  EXPECT_EQ(quillon::testing::read_file(game / ".packwiz/cache.json"),
            "{\n"
            "  \"pack_name\": \"Cobble \\\"Plus\\\"\",\n"
            "  \"version\": \"1.2.0\",\n"
            "  \"index_hash\": \"ABcd\",\n"
            "  \"managed_files\": [\n"
            "    \"mods/a.jar\",\n"
            "    \"config/b c/d.txt\",\n"
            "    \"mods/map.jar\"\n"
            "  ],\n"
            "  \"updated_at\": \"2025-03-01T09:05:00.120+00:00\",\n"
            "  \"reading\": 5,\n"
            "  \"mod_files\": [\n"
            "    {\n"
            "      \"metafile\": \"mods/map.pw.toml\",\n"
            "      \"file\": \"mods/map.jar\",\n"
            "      \"sources\": [\n"
            "        \"modrinth:AANobbMI\",\n"
            "        \"curseforge:238222\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"metafile\": \"mods/a.pw.toml\",\n"
            "      \"file\": \"mods/a.jar\",\n"
            "      \"sources\": []\n"
            "    }\n"
            "  ],\n"
            "  \"placed_digests\": [\n"
            "    \"sha256:0a1b\",\n"
            "    \"SHA512:FFee\",\n"
            "    \"sha1:c0de\"\n"
            "  ],\n"
            "  \"preserved_files\": [\n"
            "    \"config/b c/d.txt\"\n"
            "  ]\n"
            "}");
  // Loading the file just written must give back the same lists that were stored.
  const auto loaded = load_packwiz_cache(game.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->mod_files, mods);
  EXPECT_EQ(loaded->placed_digests, placed);
  EXPECT_EQ(loaded->preserved_files, std::vector<std::string>{"config/b c/d.txt"});
  // read_placed_digest splits a stored entry at its colon into format and hex, with case kept. A
  // text without a colon gives nullopt.
  EXPECT_EQ(read_placed_digest(loaded->placed_digests[1]), std::make_pair(std::string("SHA512"), std::string("FFee")));
  EXPECT_EQ(read_placed_digest("no format"), std::nullopt);
  // This store never writes a chosen_files key, so the loaded cache has none.
  EXPECT_FALSE(loaded->chosen_files);

  // The short overload stores no mod files, placed digests or preserved files. An empty list is
  // written as [] on its key's own line: followed by a comma when more keys follow, and by a line
  // break when it is the last key.
  ASSERT_EQ(store_packwiz_cache(game.path(), pack(""), {}, clock), std::nullopt);
  const std::string text = quillon::testing::read_file(game / ".packwiz/cache.json");
  EXPECT_NE(text.find("\"managed_files\": [],"), std::string::npos) << text;
  EXPECT_NE(text.find("\"preserved_files\": []\n"), std::string::npos) << text;
  // Replaced through a temporary file: nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(game / ".packwiz"), fs::directory_iterator()), 1);
}

TEST(PackwizCacheFile, UpdatedAtShowsOnlyTheFractionDigitsNeeded) {
  // Every row starts from the same clock start, and trailing zeros are dropped in groups of three
  // digits. An offset of 0 shows no fraction, 5 ms shows three digits (".005"), 5 µs shows six,
  // and 5 ns shows nine.
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> rows = {
      {std::chrono::nanoseconds(0), "2025-03-01T09:05:00+00:00"},
      {std::chrono::milliseconds(5), "2025-03-01T09:05:00.005+00:00"},
      {std::chrono::microseconds(5), "2025-03-01T09:05:00.000005+00:00"},
      {std::chrono::nanoseconds(5), "2025-03-01T09:05:00.000000005+00:00"},
  };
  for (const auto& [offset, expected] : rows) {
    // A fresh folder and clock for each row, so each store sees exactly that row's offset.
    TempDir game;
    FakeClock clock;
    clock.advance(offset);
    ASSERT_EQ(store_packwiz_cache(game.path(), pack("h"), {}, clock), std::nullopt);
    const auto cache = load_packwiz_cache(game.path());
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->updated_at, expected);
  }
}

TEST(PackwizCacheFile, AFailedWriteKeepsThePreviousCache) {
  TempDir game;
  FakeClock clock;
  ASSERT_EQ(store_packwiz_cache(game.path(), pack("one"), {"a"}, clock), std::nullopt);
  const std::string before = quillon::testing::read_file(game / ".packwiz/cache.json");
  std::optional<std::string> failure;
  std::string refusal;
  {
    // ReadOnlyFolder makes .packwiz unwritable for as long as it is in scope. When it cannot do
    // that, the test is skipped with the reason it reports.
    quillon::testing::ReadOnlyFolder cache_folder(game / ".packwiz");
    if (!cache_folder.ready()) GTEST_SKIP() << cache_folder.why();
    // refusal is the error text the folder predicts, and the failed store must return exactly that
    // text.
    refusal = cache_folder.refusal();
    // The store runs inside the scope while the folder is read-only. Leaving the scope lifts that,
    // so the read below can reach the file.
    failure = store_packwiz_cache(game.path(), pack("two"), {"b"}, clock);
  }
  EXPECT_EQ(failure, refusal);
  // The file still holds the first store's text, byte for byte.
  EXPECT_EQ(quillon::testing::read_file(game / ".packwiz/cache.json"), before);
}

// The writer never leaves a cache its reader refuses: one of exactly the reader's size limit is written and
// read back, one byte more fails the store with its own text and keeps the previous cache.
TEST(PackwizCacheFile, OnlyACacheItsReaderTakesIsWritten) {
  TempDir game;
  FakeClock clock;
  // A small first cache, whose text the failing store at the end must leave in place.
  ASSERT_EQ(store_packwiz_cache(game.path(), pack("before"), {"mods/a.jar"}, clock), std::nullopt);
  const std::string before = quillon::testing::read_file(game / ".packwiz/cache.json");

  // Paths of a deep pack, then the last one grown until the text is exactly at the limit.
  std::vector<std::string> managed(4096, "config/" + std::string(4000, 'p') + ".txt");
  // updated_at here has no fraction, as a store with an unadvanced clock writes it. That makes
  // this serialization the same length as what store_packwiz_cache produces below.
  PackwizCache cache{pack("h").name, "1.2.0", "h", managed, "2025-03-01T09:05:00+00:00", kPackReading};
  const std::size_t size = serialize_packwiz_cache(cache).size();
  // The base text must stay under the limit so that the padding count below is not negative.
  ASSERT_LT(size, kMaxCacheBytes);
  // Plain letters add one byte of JSON for each byte of path. If the text were limit minus 10
  // bytes, ten 'q's bring it to the limit exactly.
  managed.back() += std::string(kMaxCacheBytes - size, 'q');
  cache.managed_files = managed;
  ASSERT_EQ(serialize_packwiz_cache(cache).size(), kMaxCacheBytes);

  // The same pack and clock start serialize to that same text, so the store writes a cache of
  // exactly kMaxCacheBytes and load accepts it.
  ASSERT_EQ(store_packwiz_cache(game.path(), pack("h"), managed, clock), std::nullopt);
  const auto loaded = load_packwiz_cache(game.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->managed_files, managed);

  // Put the small cache back, so the refused store below has a distinct previous file to keep.
  ASSERT_EQ(store_packwiz_cache(game.path(), pack("before"), {"mods/a.jar"}, clock), std::nullopt);
  // One more byte makes the text limit plus one. The store refuses with kCacheTooLargeText, the
  // actual size and the maximum, and writes nothing.
  managed.back() += "r";
  EXPECT_EQ(store_packwiz_cache(game.path(), pack("h"), managed, clock),
            std::string(kCacheTooLargeText) + std::to_string(kMaxCacheBytes + 1) + " bytes, máximo " +
                std::to_string(kMaxCacheBytes));
  EXPECT_EQ(quillon::testing::read_file(game / ".packwiz/cache.json"), before);
}

// A raw cache text written as is, and whether load must accept it.
struct LoadRow {
  std::string name;
  std::string text;
  bool loads;
};

// Prints only the row's name, so a failure does not dump the whole text.
void PrintTo(const LoadRow& row, std::ostream* os) { *os << row.name; }

class PackwizCacheLoad : public ::testing::TestWithParam<LoadRow> {};

TEST_P(PackwizCacheLoad, ValidOrNothing) {
  TempDir game;
  fs::create_directories(game / ".packwiz");
  // Binary mode, so the "\r\n" row reaches the loader unchanged.
  std::ofstream(game / ".packwiz/cache.json", std::ios::binary) << GetParam().text;
  const auto cache = load_packwiz_cache(game.path());
  EXPECT_EQ(cache.has_value(), GetParam().loads);
  if (cache) {
    // Every accepted row lists "mods/a.jar" as its only managed file, which shows the value was
    // really read from the text.
    EXPECT_EQ(cache->managed_files, std::vector<std::string>{"mods/a.jar"});
  }
}

// The five keys every row needs. reading, mod_files, placed_digests and preserved_files are absent
// here, and the compact row still loads.
const std::string kFields =
    R"("pack_name":"P","version":"1","index_hash":"h","managed_files":["mods/a.jar"],"updated_at":"t")";

// Unknown keys are skipped even when they hold nested values, and only white space may follow the
// object. A missing updated_at, a key given twice (even with a value of the right type), a number
// where a path belongs, or an empty file each make the load give nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, PackwizCacheLoad,
    ::testing::Values(LoadRow{"compact", "{" + kFields + "}", true},
                      LoadRow{"extra keys", "{\"extra\":{\"x\":[1]}," + kFields + "}", true},
                      LoadRow{"trailing white space", "{" + kFields + "}\r\n\t ", true},
                      LoadRow{"trailing text", "{" + kFields + "} x", false},
                      LoadRow{"missing updated_at",
                              R"({"pack_name":"P","version":"1","index_hash":"h","managed_files":["mods/a.jar"]})",
                              false},
                      LoadRow{"a key twice", "{\"version\":\"0\"," + kFields + "}", false},
                      LoadRow{"a number for a path",
                              R"({"pack_name":"P","version":"1","index_hash":"h","managed_files":[1],"updated_at":"t"})",
                              false},
                      LoadRow{"empty", "", false}),
    [](const auto& info) { return row_name(info.param.name); });

// A cache of reading 2 keeps its entries under chosen_files and has no mod_files. Load reads them
// into chosen_files and leaves mod_files empty.
TEST(PackwizCacheLoad, AnEarlierReadingsKeptOptionalFilesAreRead) {
  TempDir game;
  fs::create_directories(game / ".packwiz");
  std::ofstream(game / ".packwiz/cache.json", std::ios::binary)
      << "{" + kFields + R"(,"reading":2,"chosen_files":[{"metafile":"mods/map.pw.toml","file":"mods/map.jar"}]})";
  const auto cache = load_packwiz_cache(game.path());
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->reading, 2u);
  EXPECT_TRUE(cache->mod_files.empty());
  EXPECT_EQ(cache->chosen_files, (std::vector<ModFile>{{"mods/map.pw.toml", "mods/map.jar"}}));
}

// Neither a missing file nor a directory named cache.json is a cache. Both load as nothing, not as
// an error.
TEST(PackwizCacheLoadPlace, AFolderOrNothingIsNoCache) {
  TempDir game;
  EXPECT_FALSE(load_packwiz_cache(game.path()));
  fs::create_directories(game / ".packwiz/cache.json");
  EXPECT_FALSE(load_packwiz_cache(game.path()));
}

// The cache is the launcher's own: a cache folder or a cache file that is a link is never followed, so what it
// leads to is neither read nor written.
TEST(PackwizCacheFile, NeverReadNorWrittenThroughALink) {
  TempDir dir;
  FakeClock clock;
  const fs::path elsewhere = dir / "elsewhere";
  // A real cache in "elsewhere" that the linked cases below must neither read nor change.
  ASSERT_EQ(store_packwiz_cache(elsewhere, pack("theirs"), {"mods/theirs.jar"}, clock), std::nullopt);
  const std::string theirs = quillon::testing::read_file(elsewhere / ".packwiz/cache.json");

  const fs::path linked_folder = dir / "linked-folder";
  fs::create_directories(linked_folder);
  // Here the .packwiz folder itself is a link into elsewhere.
  fs::create_directory_symlink(elsewhere / ".packwiz", linked_folder / ".packwiz");
  EXPECT_FALSE(load_packwiz_cache(linked_folder));
  EXPECT_FALSE(packwiz_cache_present(linked_folder));
  // cache_folder_link_failure and store give the same text: kLinkInTheWayText followed by the
  // folder's name.
  EXPECT_EQ(cache_folder_link_failure(linked_folder), std::string(files::kLinkInTheWayText) + ".packwiz");
  EXPECT_EQ(store_packwiz_cache(linked_folder, pack("ours"), {"mods/a.jar"}, clock),
            std::string(files::kLinkInTheWayText) + ".packwiz");

  // A cache file that is a link is no cache; the next write puts the launcher's own file at its name.
  const fs::path linked_file = dir / "linked-file";
  fs::create_directories(linked_file / ".packwiz");
  // Only the cache file is a link and its folder is real, so no folder failure is reported.
  fs::create_symlink(elsewhere / ".packwiz/cache.json", linked_file / ".packwiz/cache.json");
  EXPECT_FALSE(load_packwiz_cache(linked_file));
  EXPECT_EQ(cache_folder_link_failure(linked_file), std::nullopt);
  // The store replaces the link with a regular file instead of writing through it.
  ASSERT_EQ(store_packwiz_cache(linked_file, pack("ours"), {"mods/a.jar"}, clock), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(linked_file / ".packwiz/cache.json"));
  ASSERT_TRUE(load_packwiz_cache(linked_file));
  EXPECT_EQ(load_packwiz_cache(linked_file)->managed_files, std::vector<std::string>{"mods/a.jar"});

  // elsewhere keeps its text and still holds a single entry, so nothing was written there, not
  // even a temporary file.
  EXPECT_EQ(quillon::testing::read_file(elsewhere / ".packwiz/cache.json"), theirs);
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere / ".packwiz"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quillon::packwiz::cache_test
