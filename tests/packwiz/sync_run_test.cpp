/*
 * Drives whole sync runs through PackwizRunFixture and checks the progress events, the final reply
 * and the files left in the game folder. Most cases are RunRow entries: setup publishes a pack on
 * the fixture's fake host and prepares the disk and cache, events and reply give the expected
 * texts, and more adds row-specific checks after the run. The helpers build the event and reply
 * texts that many rows share, so a change to a message or a percentage shows up in one place.
 * Standalone tests cover what a row cannot: two runs in a row, write faults, removal of obsolete
 * files, a run with no emitter and a local pack.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "fakes/write_fault.h"
#include "packwiz/progress.h"
#include "run_support.h"
#include "support.h"

namespace quillon::packwiz::sync_run_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::PackEntry;
using quillon::testing::PackOptions;
using quillon::testing::sha1_of;
using quillon::testing::sha256_of;
using quillon::testing::sha512_of;
using testing::event;
using testing::PackwizRunFixture;
using testing::reply_of;
using testing::row_name;

// Rows use this to give the same digest in upper case, showing which comparisons ignore letter
// case and which do not.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

const std::string kId = "quillon-cobble";
// Every row that reaches the pack starts with this event at 5 percent; the skipped row emits
// nothing.
const std::string kChecking = event(kId, "checking", 0, 1, 5, "Buscando actualizaciones del modpack...");
std::string new_version(const std::string& version) {
  // The second event of a full pass, at 15 percent, naming the published version.
  return event(kId, "checking", 1, 10, 15, "Nueva versión detectada (v" + version + "). Obteniendo índice...");
}

// The reply of a completed full pass.
std::string updated_reply(const std::string& version, int downloaded, int removed, int unchanged) {
  // The message counts downloaded and removed files only; the unchanged count appears just in its
  // own field.
  const std::string d = std::to_string(downloaded);
  const std::string r = std::to_string(removed);
  return R"({"status":"updated","version":")" + version + R"(","downloaded_count":)" + d + R"(,"removed_count":)" + r +
         R"(,"unchanged_count":)" + std::to_string(unchanged) + R"(,"message":"Actualización completada: )" + d +
         " descargados, " + r + R"( eliminados"})";
}

// The last event of a completed full pass over n entries.
std::string updated_event(const std::string& version, int n, int downloaded, int removed) {
  // n is the number of index entries and serves as both step and total, so a pass that downloads
  // nothing still ends at n of n.
  return event(kId, "ready", n, n, 100,
               "Modpack actualizado a v" + version + " (" + std::to_string(downloaded) + " descargados, " +
                   std::to_string(removed) + " eliminados)");
}

// Four plain files, none on disk yet.
void four_files(PackwizRunFixture& f) {
  // Each file's bytes are "<name> bytes" and the index digest is taken from the same text, so
  // every download verifies unless a test replaces the served bytes.
  std::vector<PackEntry> entries;
  for (const std::string name : {"a", "b", "c", "d"}) {
    f.host().put("mods/" + name + ".jar", name + " bytes");
    entries.push_back({"mods/" + name + ".jar", sha256_of(name + " bytes")});
  }
  f.host().publish("Cobble", "1.1.0", entries);
  f.point_at_pack();
}

struct RunRow {
  std::string name;
  std::function<void(PackwizRunFixture&)> setup;
  // Each expectation is a function of the fixture because the texts embed the fake host's
  // addresses, which are known only once the host exists.
  std::function<std::vector<std::string>(PackwizRunFixture&)> events;
  std::function<std::string(PackwizRunFixture&)> reply;
  // Left as is by rows with nothing to check beyond the reply and the events.
  std::function<void(PackwizRunFixture&)> more = [](PackwizRunFixture&) {};
  // Only the skipped row overrides this, so that the instance name shows in its message.
  std::string id = kId;
};

void PrintTo(const RunRow& row, std::ostream* os) { *os << row.name; }

class PackwizRunTable : public ::testing::TestWithParam<RunRow> {};

TEST_P(PackwizRunTable, EventsAndResult) {
  const RunRow& row = GetParam();
  PackwizRunFixture f(row.id);
  row.setup(f);
  const auto result = f.run();
  EXPECT_EQ(reply_of(result), row.reply(f));
  EXPECT_EQ(f.events(), row.events(f));
  // more runs after both comparisons, so its disk and log checks see the state the run left
  // behind.
  row.more(f);
}

const std::vector<RunRow> kRunRows = {
    {"skipped without a pack address",
     [](PackwizRunFixture& f) { fs::create_directories(f.instance()); },
     [](PackwizRunFixture&) { return std::vector<std::string>{}; },
     [](PackwizRunFixture&) {
       // Without a pack address the run returns skipped and emits no events; the check below shows
       // that it does not even create the game folder.
       return std::string(
           R"({"status":"skipped","version":null,"downloaded_count":0,"removed_count":0,"unchanged_count":0,)"
           R"("message":"instancia private-abc no tiene modpack packwiz configurado"})");
     },
     [](PackwizRunFixture& f) { EXPECT_FALSE(fs::exists(f.game())); },
     "private-abc"},

    {"404 with a mods folder goes offline",
     [](PackwizRunFixture& f) {
       // A 404 on pack.toml with a mods folder on disk counts as having local files, so the run
       // goes offline instead of failing.
       f.host().fail("pack.toml", 404);
       f.point_at_pack();
       fs::create_directories(f.game() / "mods");
     },
     [](PackwizRunFixture& f) {
       return std::vector<std::string>{
           kChecking, event(kId, "offline", 1, 1, 100,
                            "Sin conexión al servidor de modpacks (HTTP 404 Not Found descargando " +
                                f.host().pack_url() + "). Continuando en modo offline con archivos locales.")};
     },
     [](PackwizRunFixture& f) {
       return R"({"status":"offline","version":null,"downloaded_count":0,"removed_count":0,"unchanged_count":0,)"
              R"("message":"Sin conexión al servidor de modpacks (HTTP 404 Not Found descargando )" +
              f.host().pack_url() + R"(). Continuando en modo offline con archivos locales."})";
     },
     [](PackwizRunFixture& f) {
       // The log line carries [url] where the event carries the pack address, and an offline run
       // creates no .packwiz folder.
       EXPECT_NE(f.log_text().find("[WARN] [packwiz] event=offline_mode instance=quillon-cobble error=HTTP 404 "
                                   "Not Found descargando [url]"),
                 std::string::npos)
           << f.log_text();
       EXPECT_FALSE(fs::exists(f.game() / ".packwiz"));
     }},

    {"404 without mods or cache fails",
     [](PackwizRunFixture& f) {
       // With neither a mods folder nor a cache, the same 404 is a failure, reached after only the
       // first event.
       f.host().fail("pack.toml", 404);
       f.point_at_pack();
     },
     [](PackwizRunFixture&) { return std::vector<std::string>{kChecking}; },
     [](PackwizRunFixture& f) {
       return "error: No se pudo descargar pack.toml y no hay archivos locales previos instalados: HTTP 404 Not "
              "Found descargando " +
              f.host().pack_url();
     }},

    {"an invalid cache file is enough to go offline",
     [](PackwizRunFixture& f) {
       f.host().fail("pack.toml", 503);
       f.point_at_pack();
       // The cache file cannot be parsed, yet its presence alone counts as local files and turns
       // the 503 into offline.
       f.write_game_file(".packwiz/cache.json", "not json");
     },
     [](PackwizRunFixture& f) {
       return std::vector<std::string>{
           kChecking, event(kId, "offline", 1, 1, 100,
                            "Sin conexión al servidor de modpacks (HTTP 503 Service Unavailable descargando " +
                                f.host().pack_url() + "). Continuando en modo offline con archivos locales.")};
     },
     [](PackwizRunFixture& f) {
       return R"({"status":"offline","version":null,"downloaded_count":0,"removed_count":0,"unchanged_count":0,)"
              R"("message":"Sin conexión al servidor de modpacks (HTTP 503 Service Unavailable descargando )" +
              f.host().pack_url() + R"(). Continuando en modo offline con archivos locales."})";
     }},

    {"up to date: two events and no index request",
     [](PackwizRunFixture& f) {
       const std::string hash = f.host().publish("Cobble", "1.0.0", {{"mods/a.jar", sha256_of("a")}});
       f.point_at_pack();
       // The cache holds the published index hash, so the run stops after the first event.
       // index.toml is never fetched, the wrong mods/a.jar is never read, unchanged_count is the
       // two cached paths, and the cache keeps the stamp write_cache gave it.
       f.write_cache(hash, {"mods/a.jar", "config/b.cfg"});
       f.write_game_file("mods/a.jar", "not what the index says");
       f.write_game_file("config/b.cfg", "b");
     },
     [](PackwizRunFixture&) {
       return std::vector<std::string>{kChecking, event(kId, "ready", 1, 1, 100, "Modpack [Cobble] al día en v1.0.0")};
     },
     [](PackwizRunFixture&) {
       return std::string(R"({"status":"up_to_date","version":"1.0.0","downloaded_count":0,"removed_count":0,)"
                          R"("unchanged_count":2,"message":"Modpack al día"})");
     },
     [](PackwizRunFixture& f) {
       EXPECT_EQ(f.host().hits("index.toml"), 0u);
       EXPECT_NE(f.cache_text().find("2025-01-01T00:00:00+00:00"), std::string::npos) << "cache rewritten";
       EXPECT_EQ(f.game_file("mods/a.jar"), "not what the index says") << "files in place are not read";
     }},

    {"an unchanged index with a cached file missing: the whole index once",
     [](PackwizRunFixture& f) {
       // The hash is the same, but mods/a.jar is not on disk. The run logs the missing file,
       // fetches the index once and goes through it, with its own "Faltan archivos" message in
       // place of the new-version one.
       f.host().put("mods/a.jar", "a");
       const std::string hash = f.host().publish("Cobble", "1.0.0", {{"mods/a.jar", sha256_of("a")}});
       f.point_at_pack();
       f.write_cache(hash, {"mods/a.jar"});
     },
     [](PackwizRunFixture&) {
       return std::vector<std::string>{
           kChecking, event(kId, "checking", 1, 10, 15, "Faltan archivos del modpack (v1.0.0). Obteniendo índice..."),
           event(kId, "downloading", 1, 1, 90, "Descargando: a.jar", "a.jar"),
           event(kId, "ready", 1, 1, 100, "Modpack actualizado a v1.0.0 (1 descargados, 0 eliminados)")};
     },
     [](PackwizRunFixture&) {
       return std::string(R"({"status":"updated","version":"1.0.0","downloaded_count":1,"removed_count":0,)"
                          R"("unchanged_count":0,"message":"Actualización completada: 1 descargados, 0 eliminados"})");
     },
     [](PackwizRunFixture& f) {
       EXPECT_EQ(f.game_file("mods/a.jar"), "a");
       EXPECT_NE(f.log_text().find("[INFO] [packwiz] event=pack_file_missing instance=quillon-cobble file=mods/a.jar\n"),
                 std::string::npos)
           << f.log_text();
     }},

    {"a new version with the same index hash is still up to date",
     [](PackwizRunFixture& f) {
       // The index hash decides, not the version: the pack now says 2.0.0, but its hash is the
       // cached one, so the run reports up to date in that version.
       const std::string hash = f.host().publish("Cobble", "2.0.0", {});
       f.point_at_pack();
       f.write_cache(hash, {"x.txt"});
       f.write_game_file("x.txt", "x");
     },
     [](PackwizRunFixture&) {
       return std::vector<std::string>{kChecking, event(kId, "ready", 1, 1, 100, "Modpack [Cobble] al día en v2.0.0")};
     },
     [](PackwizRunFixture&) {
       return std::string(R"({"status":"up_to_date","version":"2.0.0","downloaded_count":0,"removed_count":0,)"
                          R"("unchanged_count":1,"message":"Modpack al día"})");
     }},

    {"an index hash differing in letter case is a new version",
     [](PackwizRunFixture& f) {
       // The second publish declares the first index hash in upper case, while the cache keeps the
       // lower-case one. The comparison is exact, so a full pass follows.
       const std::string hash = f.host().publish("Cobble", "1.0.0", {}, PackOptions{});
       f.host().publish("Cobble", "1.0.0", {}, PackOptions{"sha256", upper(hash)});
       f.point_at_pack();
       f.write_cache(hash, {});
     },
     [](PackwizRunFixture&) {
       return std::vector<std::string>{
           kChecking, new_version("1.0.0"),
           updated_event("1.0.0", 0, 0, 0)};
     },
     [](PackwizRunFixture&) { return updated_reply("1.0.0", 0, 0, 0); }},

    {"an empty index hash always does the full pass",
     [](PackwizRunFixture& f) {
       f.host().put("mods/a.jar", "a");
       // Pack and cache both hold an empty index hash, and still the index is fetched and every
       // entry is checked; the matching mods/a.jar counts as unchanged.
       f.host().publish("Cobble", "1.0.0", {{"mods/a.jar", sha256_of("a")}}, PackOptions{"sha256", ""});
       f.point_at_pack();
       f.write_cache("", {"mods/a.jar"});
       f.write_game_file("mods/a.jar", "a");
     },
     [](PackwizRunFixture&) {
       return std::vector<std::string>{
           kChecking, new_version("1.0.0"),
           updated_event("1.0.0", 1, 0, 0)};
     },
     [](PackwizRunFixture&) { return updated_reply("1.0.0", 0, 0, 1); },
     [](PackwizRunFixture& f) { EXPECT_EQ(f.host().hits("index.toml"), 1u); }},

    {"upper-case digests match files already present",
     [](PackwizRunFixture& f) {
       f.host().put("mods/a.jar", "a");
       // File digests compare without regard to case: the upper-case digest matches the file on
       // disk, so mods/a.jar is never requested.
       f.host().publish("Cobble", "1.0.0", {{"mods/a.jar", upper(sha256_of("a"))}});
       f.point_at_pack();
       f.write_game_file("mods/a.jar", "a");
     },
     [](PackwizRunFixture&) {
       return std::vector<std::string>{
           kChecking, new_version("1.0.0"),
           updated_event("1.0.0", 1, 0, 0)};
     },
     [](PackwizRunFixture&) { return updated_reply("1.0.0", 0, 0, 1); },
     [](PackwizRunFixture& f) { EXPECT_EQ(f.host().hits("mods/a.jar"), 0u); }},

    {"4 downloads report 33 52 71 90",
     four_files,
     [](PackwizRunFixture&) {
       // The expected percents fit 15 + 75 × i / n rounded down: with n = 4, i = 1 gives 33.75 →
       // 33, i = 2 gives 52.5 → 52, i = 3 gives 71.25 → 71 and i = 4 gives 90.
       return std::vector<std::string>{
           kChecking,
           new_version("1.1.0"),
           event(kId, "downloading", 1, 4, 33, "Descargando: a.jar", "a.jar"),
           event(kId, "downloading", 2, 4, 52, "Descargando: b.jar", "b.jar"),
           event(kId, "downloading", 3, 4, 71, "Descargando: c.jar", "c.jar"),
           event(kId, "downloading", 4, 4, 90, "Descargando: d.jar", "d.jar"),
           updated_event("1.1.0", 4, 4, 0)};
     },
     [](PackwizRunFixture&) { return updated_reply("1.1.0", 4, 0, 0); },
     [](PackwizRunFixture& f) {
       EXPECT_EQ(f.game_file("mods/c.jar"), "c bytes");
       // The new cache lists the four paths in index order.
       auto cache = load_packwiz_cache(f.game());
       ASSERT_TRUE(cache);
       EXPECT_EQ(cache->managed_files, (std::vector<std::string>{"mods/a.jar", "mods/b.jar", "mods/c.jar", "mods/d.jar"}));
       EXPECT_EQ(cache->updated_at, "2025-03-01T09:05:00+00:00");
     }},

    {"3 entries with one download",
     [](PackwizRunFixture& f) {
       // a.txt and b.txt already match, while config/c.txt holds old bytes. So only the third
       // entry downloads, and its event keeps its position: 3 of 3, at 90 percent.
       for (const std::string name : {"a", "b", "c"}) f.host().put(name + ".txt", name);
       f.host().publish("Cobble", "1.0.0",
                        {{"a.txt", sha256_of("a")}, {"b.txt", sha256_of("b")}, {"config/c.txt", sha256_of("c")}});
       f.host().put("config/c.txt", "c");
       f.point_at_pack();
       f.write_game_file("a.txt", "a");
       f.write_game_file("b.txt", "b");
       f.write_game_file("config/c.txt", "old c");
     },
     [](PackwizRunFixture&) {
       return std::vector<std::string>{
           kChecking, new_version("1.0.0"), event(kId, "downloading", 3, 3, 90, "Descargando: c.txt", "c.txt"),
           updated_event("1.0.0", 3, 1, 0)};
     },
     [](PackwizRunFixture&) { return updated_reply("1.0.0", 1, 0, 2); },
     [](PackwizRunFixture& f) { EXPECT_EQ(f.game_file("config/c.txt"), "c"); }},

    {"metafiles with sha512 and sha1 downloads are installed",
     [](PackwizRunFixture& f) {
       // A metafile entry is fetched from the pack and then its download.url. The file lands in
       // the metafile's folder under its filename, the metafile itself is not written to disk, and
       // the event says "Descargando mod:" instead of "Descargando:". b's sha1 is given in upper
       // case.
       const std::string a_url = f.host().put_download("a-1.0.jar", "mod a");
       const std::string b_url = f.host().put_download("b-1.0.jar", "mod b");
       const std::string a_meta = "name = \"A\"\nfilename = \"a-1.0.jar\"\nside = \"client\"\n[download]\nurl = \"" +
                                  a_url + "\"\nhash-format = \"sha512\"\nhash = \"" + sha512_of("mod a") + "\"\n";
       const std::string b_meta = "name = \"B\"\nfilename = \"b-1.0.jar\"\n[download]\nurl = \"" + b_url +
                                  "\"\nhash-format = \"sha1\"\nhash = \"" + upper(sha1_of("mod b")) + "\"\n";
       f.host().put("mods/a.pw.toml", a_meta);
       f.host().put("mods/b.pw.toml", b_meta);
       f.host().publish("Cobble", "1.0.0",
                        {{"mods/a.pw.toml", sha256_of(a_meta), true}, {"mods/b.pw.toml", sha256_of(b_meta)}});
       f.point_at_pack();
     },
     [](PackwizRunFixture&) {
       return std::vector<std::string>{
           kChecking, new_version("1.0.0"),
           event(kId, "downloading", 1, 2, 52, "Descargando mod: a-1.0.jar", "a-1.0.jar"),
           event(kId, "downloading", 2, 2, 90, "Descargando mod: b-1.0.jar", "b-1.0.jar"),
           updated_event("1.0.0", 2, 2, 0)};
     },
     [](PackwizRunFixture&) { return updated_reply("1.0.0", 2, 0, 0); },
     [](PackwizRunFixture& f) {
       EXPECT_EQ(f.game_file("mods/a-1.0.jar"), "mod a");
       EXPECT_EQ(f.game_file("mods/b-1.0.jar"), "mod b");
       EXPECT_FALSE(f.game_file("mods/a.pw.toml"));
     }},

    {"an unknown hash-format fails like a mismatch",
     [](PackwizRunFixture& f) {
       // murmur2 is not a known format. The error reports the declared value against the file's
       // sha256, the same text a sha256 mismatch would give.
       const std::string url = f.host().put_download("a.jar", "mod a");
       const std::string meta = "filename = \"a.jar\"\n[download]\nurl = \"" + url +
                                "\"\nhash-format = \"murmur2\"\nhash = \"12345\"\n";
       f.host().put("mods/a.pw.toml", meta);
       f.host().publish("Cobble", "1.0.0", {{"mods/a.pw.toml", sha256_of(meta)}});
       f.point_at_pack();
     },
     [](PackwizRunFixture&) {
       return std::vector<std::string>{kChecking, new_version("1.0.0"),
                                       event(kId, "downloading", 1, 1, 90, "Descargando mod: a.jar", "a.jar")};
     },
     [](PackwizRunFixture&) {
       return "error: hash corrupto para a.jar: esperado 12345, obtenido " + sha256_of("mod a");
     },
     [](PackwizRunFixture& f) {
       EXPECT_FALSE(f.game_file("mods/a.jar"));
       // The downloaded bytes went to a temporary file in mods, and that file is gone after the
       // mismatch, leaving the folder empty.
       EXPECT_TRUE(fs::is_empty(f.game() / "mods")) << "temporary file left";
     }},

    {"a plain file whose bytes differ from its digest",
     [](PackwizRunFixture& f) {
       // The host serves bytes that do not match the index digest, and the old file on disk must
       // survive the failed download.
       f.host().put("mods/a.jar", "tampered");
       f.host().publish("Cobble", "1.0.0", {{"mods/a.jar", sha256_of("a")}});
       f.point_at_pack();
       f.write_game_file("mods/a.jar", "old");
     },
     [](PackwizRunFixture&) {
       return std::vector<std::string>{kChecking, new_version("1.0.0"),
                                       event(kId, "downloading", 1, 1, 90, "Descargando: a.jar", "a.jar")};
     },
     [](PackwizRunFixture&) {
       return "error: hash corrupto para mods/a.jar: esperado " + sha256_of("a") + ", obtenido " +
              sha256_of("tampered");
     },
     [](PackwizRunFixture& f) { EXPECT_EQ(f.game_file("mods/a.jar"), "old") << "target replaced by bad bytes"; }},

    {"an index whose digest differs",
     [](PackwizRunFixture& f) {
       // pack.toml declares, as the index digest, a digest of other data. The obtained value is
       // the sha256 of the published index, which with no entries is just its hash-format line.
       f.host().publish("Cobble", "1.0.0", {}, PackOptions{"sha256", sha512_of("x")});
       f.point_at_pack();
     },
     [](PackwizRunFixture&) { return std::vector<std::string>{kChecking, new_version("1.0.0")}; },
     [](PackwizRunFixture&) {
       return "error: hash inválido para index.toml: esperado " + sha512_of("x") + ", obtenido " +
              sha256_of("hash-format = \"sha256\"\n");
     }},

    {"a remote pack may not name a local download",
     [](PackwizRunFixture& f) {
       // file_url gives a local address. A pack fetched over the network may not point downloads
       // at it, so the request is refused for its scheme and nothing is installed.
       f.host().put("secret.bin", "local bytes");
       const std::string meta = "filename = \"s.jar\"\n[download]\nurl = \"" + f.host().file_url("secret.bin") +
                                "\"\nhash-format = \"sha256\"\nhash = \"" + sha256_of("local bytes") + "\"\n";
       f.host().put("mods/s.pw.toml", meta);
       f.host().publish("Cobble", "1.0.0", {{"mods/s.pw.toml", sha256_of(meta)}});
       f.point_at_pack();
     },
     [](PackwizRunFixture&) {
       return std::vector<std::string>{kChecking, new_version("1.0.0"),
                                       event(kId, "downloading", 1, 1, 90, "Descargando mod: s.jar", "s.jar")};
     },
     [](PackwizRunFixture& f) {
       return "error: error de red descargando " + f.host().file_url("secret.bin") + ": esquema no permitido";
     },
     [](PackwizRunFixture& f) { EXPECT_FALSE(f.game_file("mods/s.jar")); }},

    {"a metafile without a download address",
     [](PackwizRunFixture& f) {
       // The metafile has a filename but no [download] table. Its listed digest "ab" does not
       // match its text, yet the reported failure is the missing download.url.
       f.host().put("mods/x.pw.toml", "filename = \"x.jar\"\n");
       f.host().publish("Cobble", "1.0.0", {{"mods/x.pw.toml", "ab"}});
       f.point_at_pack();
     },
     [](PackwizRunFixture&) {
       return std::vector<std::string>{kChecking, new_version("1.0.0"),
                                       event(kId, "downloading", 1, 1, 90, "Descargando mod: x.jar", "x.jar")};
     },
     [](PackwizRunFixture&) { return std::string("error: no hay download.url en mods/x.pw.toml"); }},
};

INSTANTIATE_TEST_SUITE_P(Rows, PackwizRunTable, ::testing::ValuesIn(kRunRows),
                         [](const auto& info) { return row_name(info.param.name); });

// c.jar is served with wrong bytes. a and b stay installed, c is absent, the obsolete old.jar is
// kept, and the cache text is unchanged byte for byte.
TEST(PackwizRun, FailureOnTheThirdEntryKeepsTwoFilesAndTheOldCache) {
  PackwizRunFixture f;
  four_files(f);
  f.host().put("mods/c.jar", "not c");
  f.write_cache("old-index", {"mods/old.jar"});
  f.write_game_file("mods/old.jar", "old");
  const std::string cache_before = f.cache_text();

  const auto result = f.run();
  EXPECT_EQ(reply_of(result), "error: hash corrupto para mods/c.jar: esperado " + sha256_of("c bytes") +
                                  ", obtenido " + sha256_of("not c"));
  EXPECT_EQ(f.game_file("mods/a.jar"), "a bytes");
  EXPECT_EQ(f.game_file("mods/b.jar"), "b bytes");
  EXPECT_FALSE(f.game_file("mods/c.jar"));
  EXPECT_EQ(f.game_file("mods/old.jar"), "old") << "nothing is removed by a failed run";
  EXPECT_EQ(f.cache_text(), cache_before);

  // The next run compares against the old cache again and processes every entry.
  f.host().put("mods/c.jar", "c bytes");
  // The cache still names old-index, so the second run is a full pass: a and b match and count as
  // unchanged, c and d download, and old.jar is finally removed.
  const auto again = f.run();
  ASSERT_TRUE(again) << again.error();
  const auto& updated = std::get<PackwizUpdated>(*again);
  EXPECT_EQ(updated.downloaded, (std::vector<std::string>{"mods/c.jar", "mods/d.jar"}));
  EXPECT_EQ(updated.removed, (std::vector<std::string>{"mods/old.jar"}));
  EXPECT_EQ(updated.unchanged, 2u);
}

// The disk fills while the third file is written: the run ends at once with the full disk's sentence, the
// file asked for once and its temporary gone; the files already placed stay.
TEST(PackwizRun, AFullDiskEndsTheRunWithItsOwnTextAndNoTemporary) {
  // Quota errors and no-space errors must give the same message, naming the folder the file was
  // being written to.
  for (const int error : {ENOSPC, EDQUOT}) {
    PackwizRunFixture f;
    four_files(f);
    // The fault strikes only files whose names start with ".c.jar.", which the run's temporaries
    // for mods/c.jar do; every other write passes.
    const quillon::testing::ScopedWriteFault fault(
        [error](const fs::path& path) { return path.filename().string().starts_with(".c.jar.") ? error : 0; });

    EXPECT_EQ(reply_of(f.run()), "error: No hay espacio suficiente en el disco: " + (f.game() / "mods").string());
    // A single request for c.jar shows there is no retry after a full disk, and no request for
    // d.jar shows the run stopped there.
    EXPECT_EQ(f.host().hits("mods/c.jar"), 1u);
    EXPECT_EQ(f.host().hits("mods/d.jar"), 0u);
    EXPECT_EQ(f.game_file("mods/a.jar"), "a bytes");
    EXPECT_EQ(f.game_file("mods/b.jar"), "b bytes");
    std::vector<std::string> names;
    // Only the two finished files remain; any temporary left behind would show up in this list.
    for (const auto& entry : fs::directory_iterator(f.game() / "mods")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.jar", "b.jar"}));
  }
}

TEST(PackwizRun, ObsoleteFilesGoButTheKeepListAndStillListedPathsStay) {
  PackwizRunFixture f;
  f.host().put("mods/keep.jar", "keep");
  f.host().publish("Cobble", "2.0.0", {{"mods/keep.jar", sha256_of("keep")}});
  f.point_at_pack();
  // Besides an obsolete jar, the cache lists player files, a missing file, a double-slash spelling
  // of a still-listed path and a folder. Of all these, only mods/old.jar may be removed.
  f.write_cache("old", {"mods/keep.jar", "mods/old.jar", "options.txt", "logs/latest.log", "config/x.log",
                        "saves/w/level.dat", "mods/missing.jar", "mods//keep.jar", "config"});
  for (const std::string path : {"mods/keep.jar", "mods/old.jar", "options.txt", "logs/latest.log", "config/x.log",
                                 "saves/w/level.dat"}) {
    f.write_game_file(path, "player " + path);
  }
  f.write_game_file("mods/player-added.jar", "mine");

  const auto result = f.run();
  ASSERT_TRUE(result) << result.error();
  const auto& updated = std::get<PackwizUpdated>(*result);
  // keep.jar is downloaded because the player's bytes differ from the index digest. Paths the
  // cache does not list, such as player-added.jar, are never touched.
  EXPECT_EQ(updated.removed, (std::vector<std::string>{"mods/old.jar"}));
  EXPECT_EQ(updated.downloaded, (std::vector<std::string>{"mods/keep.jar"}));
  EXPECT_EQ(f.game_file("mods/keep.jar"), "keep");
  EXPECT_FALSE(f.game_file("mods/old.jar"));
  for (const std::string path : {"options.txt", "logs/latest.log", "config/x.log", "saves/w/level.dat"}) {
    EXPECT_EQ(f.game_file(path), "player " + path) << path;
  }
  EXPECT_EQ(f.game_file("mods/player-added.jar"), "mine");
  // The cached entry config names a folder, and it must survive as a folder.
  EXPECT_TRUE(fs::is_directory(f.game() / "config"));
  EXPECT_NE(f.log_text().find("[INFO] [packwiz] event=removed_obsolete_mod instance=quillon-cobble file=mods/old.jar"),
            std::string::npos)
      << f.log_text();
}

TEST(PackwizRun, WithoutAnEmitterTheOutcomeIsTheSame) {
  PackwizRunFixture f;
  four_files(f);
  // With std::nullopt in place of an emitter, the reply is the same one four_files gives when
  // events are emitted.
  const auto result = run_packwiz_sync({}, f.id(), std::nullopt, f.settings());
  EXPECT_EQ(reply_of(result), updated_reply("1.1.0", 4, 0, 0));
}

TEST(PackwizRun, LocalPackWithLocalDownloads) {
  PackwizRunFixture f;
  // A local pack may use local download addresses and "./"-prefixed paths; the prefix is dropped
  // both in the result and on disk.
  f.host().put("jars/a.jar", "local a");
  const std::string meta = "filename = \"a.jar\"\n[download]\nurl = \"" + f.host().file_url("jars/a.jar") +
                           "\"\nhash-format = \"sha256\"\nhash = \"" + sha256_of("local a") + "\"\n";
  f.host().put("mods/a.pw.toml", meta);
  f.host().put("./config/b.txt", "b");
  f.host().publish("Cobble", "1.0.0", {{"mods/a.pw.toml", sha256_of(meta)}, {"./config/b.txt", sha256_of("b")}});
  f.point_at_pack(true);

  const auto result = f.run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(std::get<PackwizUpdated>(*result).downloaded, (std::vector<std::string>{"mods/a.jar", "config/b.txt"}));
  EXPECT_EQ(f.game_file("mods/a.jar"), "local a");
  EXPECT_EQ(f.game_file("config/b.txt"), "b");
  // The fake host records no requests for a local pack.
  EXPECT_TRUE(f.host().requests().empty());
}

}  // namespace
}  // namespace quillon::packwiz::sync_run_test
