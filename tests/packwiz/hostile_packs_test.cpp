// Packs made to exhaust the launcher: documents far larger than any real one end at their size limit, and
// documents nested far deeper end at their nesting limit, with nothing of the pack placed; ids too long to be
// ids are dropped, so the cache stays one its reader takes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packwiz/resources.h"
#include "packwiz/toml_record.h"
#include "run_support.h"
#include "support.h"

namespace quillon::packwiz::hostile_packs_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::PackEntry;
using quillon::testing::ScriptedResponse;
using quillon::testing::sha256_of;
using testing::chain_header;
using testing::dotted_key;
using testing::PackwizRunFixture;
using testing::reply_of;
using testing::row_name;
using testing::table_chain;

// A metafile as the pack tool writes one, padded with a comment to `size` bytes when given.
std::string metafile(const std::string& filename, const std::string& url, const std::string& bytes,
                     std::size_t size = 0, const std::string& update = "") {
  std::string text = "name = \"" + filename + "\"\nfilename = \"" + filename + "\"\n\n[download]\nurl = \"" + url +
                     "\"\nhash-format = \"sha256\"\nhash = \"" + sha256_of(bytes) + "\"\n" + update;
  if (size > text.size() + 2) text += "#" + std::string(size - text.size() - 2, 'x') + "\n";
  return text;
}

// Every regular file below the game folder but the cache.
std::vector<std::string> placed(const PackwizRunFixture& f) {
  std::vector<std::string> out;
  if (!fs::exists(f.game())) return out;
  for (const auto& entry : fs::recursive_directory_iterator(f.game())) {
    if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), f.game()).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An answer that announces 48 MiB, sends a little more than a metafile may hold and then nothing: only a
// transfer ended at the limit comes back before the request's time limit.
ScriptedResponse announcing_48_mib(const std::string& start) {
  std::string body = start + "#" + std::string(kMaxMetafileBytes + 4096, 'x');
  const std::size_t sent = body.size();
  return {.headers = {{"Content-Length", std::to_string(48u << 20)}},
          .body = std::move(body),
          .content_type = "",
          .stall_after = sent};
}

// The run's text for `document` nested past the limit at `line` and `column`, showing `shown` of that line.
std::string too_deep_at(const std::string& document, int line, int column, const std::string& shown) {
  return "error parseando " + document +
         ": nested deeper than 64 levels (table headers, keys, arrays and inline tables counted together) at line " +
         std::to_string(line) + ", column " + std::to_string(column) + ": " + shown;
}

// The same for a line that starts with `start` followed by a long dotted key, shown in part.
std::string too_deep(const std::string& document, int line, int column, const std::string& start = "") {
  return too_deep_at(document, line, column,
                     (start + dotted_key(kMaxShownLineBytes)).substr(0, kMaxShownLineBytes) + "...");
}

struct OversizedRow {
  std::string name;
  bool local = false;
  // Publishes the pack (after an ordinary mods/a.jar entry); gives the reply expected, "{http}" and "{dir}"
  // standing for the host's address and folder.
  std::function<std::string(PackwizRunFixture&, std::vector<PackEntry>&)> publish;
};

void PrintTo(const OversizedRow& row, std::ostream* os) { *os << row.name; }

class OversizedDocument : public ::testing::TestWithParam<OversizedRow> {};

// The request limit is the real 30 s: a row whose transfer did not end at the size limit would answer with
// a time-out instead of the expected text.
TEST_P(OversizedDocument, EndsAtItsLimitWithNothingPlaced) {
  const OversizedRow& row = GetParam();
  PackwizRunFixture f;
  std::vector<PackEntry> entries;
  f.host().put("mods/a.jar", "a mod");
  entries.push_back({"mods/a.jar", sha256_of("a mod")});
  std::string expected = row.publish(f, entries);
  f.point_at_pack(row.local);

  const std::string reply = reply_of(f.run());
  const std::string http = f.host().server().base_url() + "/pack";
  const std::string dir = fs::path(f.host().file_url("x").substr(7)).parent_path().string();
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"{http}", http}, {"{dir}", dir}}) {
    for (std::size_t at = expected.find(from); at != std::string::npos; at = expected.find(from)) {
      expected.replace(at, from.size(), to);
    }
  }
  EXPECT_EQ(reply, "error: " + expected);
  EXPECT_EQ(f.host().hits("mods/a.jar"), 0u) << "no file is fetched before the top-level metafiles are judged";
  EXPECT_EQ(placed(f), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OversizedDocument,
    ::testing::Values(
        OversizedRow{"top level metafile announcing 48 MiB",
                     false,
                     [](PackwizRunFixture& f, std::vector<PackEntry>& entries) {
                       const std::string start = metafile("big.jar", f.host().put_download("big.jar", "b"), "b");
                       f.host().server().on("GET", "/pack/big.pw.toml", announcing_48_mib(start));
                       entries.push_back({"big.pw.toml", sha256_of(start), true});
                       f.host().publish("Cobble", "1.0.0", entries);
                       return std::string("error leyendo bytes de {http}/big.pw.toml: respuesta demasiado grande "
                                          "(máximo 64 KiB)");
                     }},
        OversizedRow{"many top level metafiles announcing 48 MiB",
                     false,
                     [](PackwizRunFixture& f, std::vector<PackEntry>& entries) {
                       for (int i = 0; i < 24; ++i) {
                         const std::string name = "big-" + std::to_string(i);
                         const std::string start =
                             metafile(name + ".jar", f.host().put_download(name + ".jar", "b"), "b");
                         f.host().server().on("GET", "/pack/" + name + ".pw.toml", announcing_48_mib(start));
                         entries.push_back({name + ".pw.toml", sha256_of(start), true});
                       }
                       f.host().publish("Cobble", "1.0.0", entries);
                       return std::string("error leyendo bytes de {http}/big-0.pw.toml: respuesta demasiado grande "
                                          "(máximo 64 KiB)");
                     }},
        OversizedRow{"top level metafile one byte over the limit",
                     false,
                     [](PackwizRunFixture& f, std::vector<PackEntry>& entries) {
                       const std::string text = metafile("big.jar", f.host().put_download("big.jar", "b"), "b",
                                                         kMaxMetafileBytes + 1);
                       f.host().put("big.pw.toml", text);
                       entries.push_back({"big.pw.toml", sha256_of(text), true});
                       f.host().publish("Cobble", "1.0.0", entries);
                       return std::string("error leyendo bytes de {http}/big.pw.toml: respuesta demasiado grande "
                                          "(máximo 64 KiB)");
                     }},
        OversizedRow{"a mod id of 17 MiB",
                     false,
                     [](PackwizRunFixture& f, std::vector<PackEntry>& entries) {
                       const std::string text =
                           metafile("map.jar", f.host().put_download("map.jar", "m"), "m", 0,
                                    "[update.modrinth]\nmod-id = \"" + std::string(17u << 20, 'i') + "\"\n");
                       f.host().put("map.pw.toml", text);
                       entries.push_back({"map.pw.toml", sha256_of(text), true});
                       f.host().publish("Cobble", "1.0.0", entries);
                       return std::string("error leyendo bytes de {http}/map.pw.toml: respuesta demasiado grande "
                                          "(máximo 64 KiB)");
                     }},
        OversizedRow{"top level metafile of a local pack",
                     true,
                     [](PackwizRunFixture& f, std::vector<PackEntry>& entries) {
                       const std::string text = metafile("big.jar", f.host().file_url("big.jar"), "b", 1u << 20);
                       f.host().put("big.jar", "b");
                       f.host().put("big.pw.toml", text);
                       entries.push_back({"big.pw.toml", sha256_of(text), true});
                       f.host().publish("Cobble", "1.0.0", entries);
                       return std::string("no se pudo leer archivo local {dir}/big.pw.toml: archivo demasiado grande "
                                          "(máximo 64 KiB)");
                     }},
        OversizedRow{"pack toml announcing 48 MiB",
                     false,
                     [](PackwizRunFixture& f, std::vector<PackEntry>& entries) {
                       const std::string start = quillon::testing::pack_documents("Cobble", "1.0.0", entries).pack;
                       f.host().publish("Cobble", "1.0.0", entries);
                       f.host().server().on("GET", "/pack/pack.toml", announcing_48_mib(start));
                       return std::string("No se pudo descargar pack.toml y no hay archivos locales previos "
                                          "instalados: error leyendo bytes de {http}/pack.toml: respuesta demasiado "
                                          "grande (máximo 64 KiB)");
                     }},
        // The general reader goes one call deeper a level: any of these once ran it off the stack.
        OversizedRow{"pack toml ending in a 32000 level dotted key",
                     false,
                     [](PackwizRunFixture& f, std::vector<PackEntry>& entries) {
                       f.host().publish("Cobble", "1.0.0", entries);
                       const std::string pack = quillon::testing::pack_documents("Cobble", "1.0.0", entries).pack +
                                                dotted_key(32000) + " = 1\n";
                       EXPECT_LE(pack.size(), kMaxPackTomlBytes);
                       f.host().put("pack.toml", pack);
                       return too_deep("pack.toml", 12, 127);
                     }},
        OversizedRow{"pack toml ending in a 32000 level header",
                     false,
                     [](PackwizRunFixture& f, std::vector<PackEntry>& entries) {
                       f.host().publish("Cobble", "1.0.0", entries);
                       const std::string pack = quillon::testing::pack_documents("Cobble", "1.0.0", entries).pack +
                                                "[" + dotted_key(32000) + "]\n";
                       EXPECT_LE(pack.size(), kMaxPackTomlBytes);
                       f.host().put("pack.toml", pack);
                       return too_deep("pack.toml", 12, 130, "[");
                     }},
        OversizedRow{"metafile ending in a 32000 level dotted key",
                     true,
                     [](PackwizRunFixture& f, std::vector<PackEntry>& entries) {
                       f.host().put("deep.jar", "d");
                       const std::string text =
                           metafile("deep.jar", f.host().file_url("deep.jar"), "d") + dotted_key(32000) + " = 1\n";
                       EXPECT_LE(text.size(), kMaxMetafileBytes);
                       f.host().put("deep.pw.toml", text);
                       entries.push_back({"deep.pw.toml", sha256_of(text), true});
                       f.host().publish("Cobble", "1.0.0", entries);
                       return too_deep("deep.pw.toml", 8, 127);
                     }},
        // Two levels a header: the 33rd header of the chain passes the limit at its 32nd name.
        OversizedRow{"pack toml ending in a chain of 63 arrays of tables",
                     false,
                     [](PackwizRunFixture& f, std::vector<PackEntry>& entries) {
                       f.host().publish("Cobble", "1.0.0", entries);
                       const std::string pack =
                           quillon::testing::pack_documents("Cobble", "1.0.0", entries).pack + table_chain(63);
                       f.host().put("pack.toml", pack);
                       return too_deep_at("pack.toml", 44, 118, chain_header(33));
                     }},
        OversizedRow{"metafile ending in a chain of 63 arrays of tables",
                     true,
                     [](PackwizRunFixture& f, std::vector<PackEntry>& entries) {
                       f.host().put("deep.jar", "d");
                       const std::string text =
                           metafile("deep.jar", f.host().file_url("deep.jar"), "d") + table_chain(63);
                       f.host().put("deep.pw.toml", text);
                       entries.push_back({"deep.pw.toml", sha256_of(text), true});
                       f.host().publish("Cobble", "1.0.0", entries);
                       return too_deep_at("deep.pw.toml", 40, 118, chain_header(33));
                     }},
        OversizedRow{"index with plain entries and a 35000 level dotted key",
                     false,
                     [](PackwizRunFixture& f, std::vector<PackEntry>& entries) {
                       const std::string index = quillon::testing::pack_documents("Cobble", "1.0.0", entries).index +
                                                 dotted_key(35000) + " = 1\n";
                       quillon::testing::PackOptions options;
                       options.index_hash_override = sha256_of(index);
                       f.host().publish("Cobble", "1.0.0", entries, options);
                       f.host().put("index.toml", index);
                       return too_deep("index.toml", 6, 125);
                     }}),
    [](const auto& info) { return row_name(info.param.name); });

// Arrays of tables nested well within the limit (40 levels of the reader's tree) read in every document: pack.toml,
// the index (after its entries, so read whole) and a metafile each end in a chain of 20, and the pack installs.
TEST(ArraysOfTables, AChainOf20InEveryDocumentInstalls) {
  PackwizRunFixture f;
  const std::string text = metafile("deep.jar", f.host().put_download("deep.jar", "d"), "d") + table_chain(20);
  f.host().put("mods/deep.pw.toml", text);
  f.host().put("config/a.txt", "a");
  const std::vector<PackEntry> entries{{"mods/deep.pw.toml", sha256_of(text), true}, {"config/a.txt", sha256_of("a")}};
  const std::string index = quillon::testing::pack_documents("Cobble", "1.0.0", entries).index + table_chain(20);
  quillon::testing::PackOptions options;
  options.index_hash_override = sha256_of(index);
  f.host().publish("Cobble", "1.0.0", entries, options);
  f.host().put("index.toml", index);
  f.host().put("pack.toml",
                quillon::testing::pack_documents("Cobble", "1.0.0", entries, options).pack + table_chain(20));
  f.point_at_pack();

  const auto result = f.run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(f.game_file("mods/deep.jar"), "d");
  EXPECT_EQ(f.game_file("config/a.txt"), "a");
}

// Many top-level metafiles as large as a metafile may be: each is judged before the first file and fetched
// again in its turn, and all of them install.
TEST(LargeMetafiles, ManyAtTheLimitInstall) {
  PackwizRunFixture f;
  std::vector<PackEntry> entries;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "extra-" + std::to_string(i) + ".txt";
    const std::string text =
        metafile(name, f.host().put_download(name, "bytes of " + name), "bytes of " + name, kMaxMetafileBytes);
    ASSERT_EQ(text.size(), kMaxMetafileBytes);
    f.host().put("extra-" + std::to_string(i) + ".pw.toml", text);
    entries.push_back({"extra-" + std::to_string(i) + ".pw.toml", sha256_of(text), true});
    expected.push_back(name);
  }
  f.host().publish("Cobble", "1.0.0", entries);
  f.point_at_pack();

  const auto result = f.run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(std::get<PackwizUpdated>(*result).downloaded.size(), 40u);
  expected.push_back(".packwiz/cache.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(placed(f), expected);
  for (int i = 0; i < 40; ++i) {
    const std::string name = "extra-" + std::to_string(i) + ".txt";
    EXPECT_EQ(f.game_file(name), "bytes of " + name);
  }
}

// An id longer than any id is not kept: the mod's other ids are, the cache reads back, and the next run of the
// same pack is up to date (a cache its reader refused made every run a full pass that never removed a file).
TEST(OverlongSourceId, IsNotKeptAndTheCacheReadsBack) {
  PackwizRunFixture f;
  const std::string update = "[update.modrinth]\nmod-id = \"" + std::string(32 * 1024, 'i') +
                             "\"\n[update.curseforge]\nproject-id = 238222\n";
  const std::string text = metafile("map.jar", f.host().put_download("map.jar", "m"), "m", 0, update);
  f.host().put("mods/map.pw.toml", text);
  f.host().publish("Cobble", "1.0.0", {{"mods/map.pw.toml", sha256_of(text), true}});
  f.point_at_pack();

  const auto first = f.run();
  ASSERT_TRUE(first) << first.error();
  const std::optional<PackwizCache> cache = load_packwiz_cache(f.game());
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->mod_files, (std::vector<ModFile>{{"mods/map.pw.toml", "mods/map.jar", {"curseforge:238222"}}}));
  EXPECT_LT(f.cache_text().size(), 1024u);

  const auto second = f.run();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<PackwizUpToDate>(*second)) << reply_of(second);
}

}  // namespace
}  // namespace quillon::packwiz::hostile_packs_test
