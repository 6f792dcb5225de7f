/*
 * Tests for the modpack progress and summary text. Table-driven suites check that each sync
 * summary variant is written as exact JSON and as debug text, and that the download and placement
 * formulas give the expected percentages and messages. Plain tests cover the progress and status
 * JSON at their defaults and extremes, the manifest digest comparison, the mapping from phase to
 * install status, and how a reporter and its copies feed the interface and the install database.
 * Each table names its cases through row_name and a PrintTo overload, so failures show the row's
 * name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/temp_dir.h"
#include "instances/local_db.h"
#include "modpack/apply.h"
#include "modpack/progress.h"
#include "support.h"

namespace quillon::modpack::progress_test {
namespace {

using testing::row_name;
using Summary = ModpackSyncSummary;

// Every call gives the same path, page, project 7, file 9 and size 1234, and only the file name
// varies. Rows can then show a present name and a missing one (null in JSON, None in the debug
// text) side by side.
ManualDownload manual(std::optional<std::string> file_name) {
  return ManualDownload{"mods/b.jar", std::move(file_name), "https://www.curseforge.com/projects/7?fileId=9", 7, 9,
                        1234};
}

// ---- summaries: JSON and log text -----------------------------------------------------------------------

struct SummaryRow {
  // Turned into the test case name by row_name and printed alone by PrintTo.
  std::string name;
  Summary summary;
  std::string json;
  std::string debug;
};

// gtest finds this overload by argument-dependent lookup. A failing row then prints its name
// instead of a dump of its bytes.
void PrintTo(const SummaryRow& row, std::ostream* os) { *os << row.name; }

class SummaryText : public ::testing::TestWithParam<SummaryRow> {};

// Each row is written two ways: the JSON sent out and a debug text that shows optionals as
// Some(...) or None.
TEST_P(SummaryText, IsWrittenExactly) {
  EXPECT_EQ(serialize_modpack_sync_summary(GetParam().summary), GetParam().json);
  EXPECT_EQ(debug_modpack_sync_summary(GetParam().summary), GetParam().debug);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SummaryText,
    ::testing::Values(
        SummaryRow{"sin modpack", Summary{Summary::SinModpack{}}, R"({"estado":"sin_modpack"})", "SinModpack"},
        SummaryRow{"al dia", Summary{Summary::AlDia{"1.4.0"}}, R"({"estado":"al_dia","version":"1.4.0"})",
                   R"(AlDia { version: "1.4.0" })"},
        SummaryRow{"actualizado", Summary{Summary::Actualizado{"2.0", 3, 1, {"options.txt", "config/a b.toml"}}},
                   R"({"estado":"actualizado","version":"2.0","descargados":3,"borrados":1,)"
                   R"("conservados":["options.txt","config/a b.toml"]})",
                   R"(Actualizado { version: "2.0", descargados: 3, borrados: 1, )"
                   R"(conservados: ["options.txt", "config/a b.toml"] })"},
        SummaryRow{"actualizado with nothing kept", Summary{Summary::Actualizado{"2.0", 0, 0, {}}},
                   R"({"estado":"actualizado","version":"2.0","descargados":0,"borrados":0,"conservados":[]})",
                   R"(Actualizado { version: "2.0", descargados: 0, borrados: 0, conservados: [] })"},
        SummaryRow{"sin conexion with escapes",
                   Summary{Summary::SinConexion{"el servidor dijo \"no\"\\\n\x01", std::string("1.4.0")}},
                   R"({"estado":"sin_conexion","mensaje":"el servidor dijo \"no\"\\\n\u0001","version_local":"1.4.0"})",
                   R"(SinConexion { mensaje: "el servidor dijo \"no\"\\\n\u{1}", version_local: Some("1.4.0") })"},
        SummaryRow{"sin conexion without version", Summary{Summary::SinConexion{"sin red", std::nullopt}},
                   R"({"estado":"sin_conexion","mensaje":"sin red","version_local":null})",
                   R"(SinConexion { mensaje: "sin red", version_local: None })"},
        SummaryRow{"descarga manual",
                   Summary{Summary::DescargaManual{"1.5", {manual(std::string("b.jar")), manual(std::nullopt)}}},
                   R"({"estado":"descarga_manual","version":"1.5","archivos":[)"
                   R"({"path":"mods/b.jar","file_name":"b.jar","page_url":"https://www.curseforge.com/projects/7?fileId=9",)"
                   R"("project_id":7,"file_id":9,"size":1234},)"
                   R"({"path":"mods/b.jar","file_name":null,"page_url":"https://www.curseforge.com/projects/7?fileId=9",)"
                   R"("project_id":7,"file_id":9,"size":1234}]})",
                   R"(DescargaManual { version: "1.5", archivos: [)"
                   R"(ManualDownload { path: "mods/b.jar", file_name: Some("b.jar"), )"
                   R"(page_url: "https://www.curseforge.com/projects/7?fileId=9", project_id: 7, file_id: 9, size: 1234 }, )"
                   R"(ManualDownload { path: "mods/b.jar", file_name: None, )"
                   R"(page_url: "https://www.curseforge.com/projects/7?fileId=9", project_id: 7, file_id: 9, size: 1234 }] })"},
        SummaryRow{"descarga manual empty", Summary{Summary::DescargaManual{"1.5", {}}},
                   R"({"estado":"descarga_manual","version":"1.5","archivos":[]})",
                   R"(DescargaManual { version: "1.5", archivos: [] })"}),
    [](const auto& info) { return row_name(info.param.name); });

// ---- progress records and status ------------------------------------------------------------------------

TEST(ModpackProgressText, WritesAllTenKeysInOrder) {
  // Only four fields are set. The expected text shows the rest written as defaults (counters 0,
  // version null, manuales empty), with all ten keys always present and in a fixed order.
  ModpackProgress bare;
  bare.instance_uuid = "inst";
  bare.fase = "comprobando";
  bare.mensaje = "Buscando actualizaciones del modpack";
  bare.porcentaje = 1;
  EXPECT_EQ(serialize_modpack_progress(bare),
            R"({"instance_uuid":"inst","fase":"comprobando","mensaje":"Buscando actualizaciones del modpack",)"
            R"("porcentaje":1,"actual":0,"total":0,"bytes_descargados":0,"bytes_totales":0,"version":null,)"
            R"("manuales":[]})");

  ModpackProgress full = bare;
  full.fase = "descarga_manual";
  // A porcentaje of 255 and bytes_descargados at the top of the unsigned 64-bit range check that
  // large values are written in full as plain integers.
  full.porcentaje = 255;
  full.actual = 0;
  full.total = 1;
  full.bytes_descargados = 18446744073709551615u;
  full.bytes_totales = 5;
  full.version = "1.5";
  full.manuales = {manual(std::nullopt)};
  EXPECT_EQ(serialize_modpack_progress(full),
            R"({"instance_uuid":"inst","fase":"descarga_manual","mensaje":"Buscando actualizaciones del modpack",)"
            R"("porcentaje":255,"actual":0,"total":1,"bytes_descargados":18446744073709551615,"bytes_totales":5,)"
            R"("version":"1.5","manuales":[{"path":"mods/b.jar","file_name":null,)"
            R"("page_url":"https://www.curseforge.com/projects/7?fileId=9","project_id":7,"file_id":9,"size":1234}]})");
}

TEST(ModpackStatusText, WritesNullsAndTheWholePublishedVersion) {
  // A default status writes both versions as null and the flag as false.
  EXPECT_EQ(serialize_modpack_status(ModpackStatus{}),
            R"({"instalada":null,"remota":null,"actualizacion_disponible":false})");
  RemoteVersion remote;
  remote.instance_uuid = "inst";
  remote.version = "1.4.0";
  remote.version_number = 7;
  remote.manifest_sha512 = "ab";
  remote.minecraft_version = "1.20.1";
  remote.loader = "fabric";
  remote.loader_version = "0.16.5";
  // The remote version is written with every field, including the unset ones: manifest_size 0,
  // files_count 0, published_at null and empty notes.
  EXPECT_EQ(serialize_modpack_status(ModpackStatus{std::string("1.3.0"), remote, true}),
            R"({"instalada":"1.3.0","remota":{"public_files_base_url":null,"instance_uuid":"inst","version":"1.4.0",)"
            R"("version_number":7,"manifest_sha512":"ab","manifest_size":0,"minecraft_version":"1.20.1",)"
            R"("loader":"fabric","loader_version":"0.16.5","files_count":0,"total_size":0,"published_at":null,)"
            R"("notes":""},"actualizacion_disponible":true})");
}

// Only letter case is ignored. A missing digest, a length difference, a trailing space, or an
// empty digest against a non-empty one all compare unequal.
TEST(ManifestDigest, ComparesIgnoringLetterCaseOnly) {
  EXPECT_TRUE(same_manifest_digest(std::string("ABCdef"), "abcDEF"));
  EXPECT_FALSE(same_manifest_digest(std::nullopt, "abc"));
  EXPECT_FALSE(same_manifest_digest(std::string("abc"), "abcd"));
  EXPECT_FALSE(same_manifest_digest(std::string("abc "), "abc"));
  EXPECT_FALSE(same_manifest_digest(std::string(""), "a"));
}

// Every report reaches the interface; the install state takes the first of a burst at once and the last when
// the run's reporter (every copy of it) is dropped.
TEST(ModpackProgressRecord, EveryReportIsSentAndTheDatabaseGetsTheFirstAndTheLast) {
  quillon::testing::TempClientHome home;
  quillon::testing::TempDir data;
  quillon::testing::FakeClock clock;
  const instances::LocalDb db(data.path(), clock);
  // Reads back the first stored install state as "progress message". It gives an empty string when
  // the load fails or no state exists yet.
  const auto stored = [&]() -> std::string {
    auto loaded = db.load();
    if (!loaded.ok() || loaded.db->install_states.empty()) return "";
    const auto& state = loaded.db->install_states.front();
    return std::to_string(state.progress) + " " + state.message;
  };
  std::vector<std::string> sent;
  {
    // The callback collects every payload. The recorder is held through a shared pointer, so the
    // copy below writes to the same recorder.
    ModpackProgressReporter reporter{[&](const std::string&, const std::string& payload) { sent.push_back(payload); },
                                     "quillon-cobble",
                                     std::make_shared<instances::InstallProgressRecorder>(db, clock)};
    const ModpackProgressReporter copy = reporter;
    // Five reports, at 11 to 15, arrive while the fake clock never moves. The callback receives
    // all five, but the database keeps only the first, "11 parte 1".
    for (int i = 1; i <= 5; ++i) report_modpack_progress(copy, kFaseDescargando, 10 + i, "parte " + std::to_string(i), "1.0");
    EXPECT_EQ(sent.size(), 5u);
    EXPECT_EQ(stored(), "11 parte 1");
  }
  // Leaving the scope drops both the reporter and its copy. Only then does the last report, "15
  // parte 5", reach the database.
  EXPECT_EQ(stored(), "15 parte 5");
}

struct PhaseRow {
  std::string fase;
  instances::InstallStatus status;
};

// "descarga_manual" counts as an error status. Matching is case-sensitive, so "Listo" maps to
// Downloading, as "aplicando" does, and not to Ready.
TEST(ModpackProgressPhase, MapsToTheInstallStatus) {
  using instances::InstallStatus;
  for (const PhaseRow& row : {PhaseRow{"comprobando", InstallStatus::Checking}, PhaseRow{"listo", InstallStatus::Ready},
                              PhaseRow{"error", InstallStatus::Error}, PhaseRow{"descarga_manual", InstallStatus::Error},
                              PhaseRow{"descargando", InstallStatus::Downloading},
                              PhaseRow{"aplicando", InstallStatus::Downloading},
                              PhaseRow{"Listo", InstallStatus::Downloading}}) {
    EXPECT_EQ(install_status_for_phase(row.fase), row.status) << row.fase;
  }
}

// ---- the download and placement formulas ----------------------------------------------------------------

struct DownloadRow {
  std::string name;
  std::uint64_t completed, jobs, downloaded, total;
  unsigned porcentaje;
  std::string mensaje;
  std::uint64_t bytes_descargados;
};

void PrintTo(const DownloadRow& row, std::ostream* os) { *os << row.name; }

class DownloadFormula : public ::testing::TestWithParam<DownloadRow> {};

TEST_P(DownloadFormula, GivesPercentAndMegabytes) {
  const DownloadRow& row = GetParam();
  // The arguments are the version, completed jobs, the job count, bytes downloaded and the
  // announced byte total.
  const ModpackProgress p = download_progress("1.4.0", row.completed, row.jobs, row.downloaded, row.total);
  EXPECT_EQ(p.fase, "descargando");
  EXPECT_EQ(unsigned{p.porcentaje}, row.porcentaje);
  EXPECT_EQ(p.mensaje, row.mensaje);
  EXPECT_EQ(p.bytes_descargados, row.bytes_descargados);
  EXPECT_EQ(p.bytes_totales, row.total);
  EXPECT_EQ(p.actual, row.completed);
  EXPECT_EQ(p.total, row.jobs);
  EXPECT_EQ(p.version, std::optional<std::string>("1.4.0"));
}

// In these rows percentages run from 8 (nothing yet) to 90 (all done). For example, 12,345,678 of
// 250,000,000 bytes gives 12, and with no byte total, 1 of 4 jobs gives 28. Bytes beyond the total
// are capped to it in both the count and the message. Megabytes show one decimal rounded down, so
// 12,345,678 bytes reads 12.3 and 49,999 bytes reads 0.0.
INSTANTIATE_TEST_SUITE_P(
    Rows, DownloadFormula,
    ::testing::Values(
        DownloadRow{"twelve of two hundred fifty MB", 1, 9, 12'345'678, 250'000'000, 12,
                    "Descargando modpack 1.4.0: 12.3 MB / 250.0 MB", 12'345'678},
        DownloadRow{"nothing yet", 0, 3, 0, 1'000'000, 8, "Descargando modpack 1.4.0: 0.0 MB / 1.0 MB", 0},
        DownloadRow{"all bytes", 3, 3, 1'000'000, 1'000'000, 90, "Descargando modpack 1.4.0: 1.0 MB / 1.0 MB",
                    1'000'000},
        DownloadRow{"more bytes than announced are capped", 2, 3, 5'000'000, 1'000'000, 90,
                    "Descargando modpack 1.4.0: 1.0 MB / 1.0 MB", 1'000'000},
        DownloadRow{"no byte total counts jobs", 1, 4, 0, 0, 28, "Descargando modpack 1.4.0: 0.0 MB / 0.0 MB", 0},
        DownloadRow{"no bytes and no jobs", 0, 0, 0, 0, 8, "Descargando modpack 1.4.0: 0.0 MB / 0.0 MB", 0},
        DownloadRow{"decimal rounds down at 49999", 0, 1, 49'999, 100'000'000, 8,
                    "Descargando modpack 1.4.0: 0.0 MB / 100.0 MB", 49'999}),
    [](const auto& info) { return row_name(info.param.name); });

struct PlacementRow {
  std::string name;
  // fetch is the number of files placed. remove is the number of deletions, which count toward the
  // step total but are not walked here.
  std::uint64_t fetch, remove;
  // step -> porcentaje of every report due while the fetched files are placed
  std::vector<std::pair<std::uint64_t, unsigned>> reports;
};

void PrintTo(const PlacementRow& row, std::ostream* os) { *os << row.name; }

class PlacementFormula : public ::testing::TestWithParam<PlacementRow> {};

TEST_P(PlacementFormula, ReportsOnlyTheDueSteps) {
  const PlacementRow& row = GetParam();
  // Steps run over the fetched files only, yet each message reads step/total with removals
  // included. For example, 25 fetched and 5 removed gives "Instalando archivos 10/30".
  const std::uint64_t total = row.fetch + row.remove;
  std::vector<std::pair<std::uint64_t, unsigned>> seen;
  for (std::uint64_t step = 1; step <= row.fetch; ++step) {
    // A report comes back only when one is due and is empty otherwise. The test records the step
    // and percentage of each one that appears.
    if (auto p = placement_progress("1.4.0", step, total)) {
      seen.emplace_back(step, p->porcentaje);
      EXPECT_EQ(p->fase, "aplicando");
      EXPECT_EQ(p->mensaje, "Instalando archivos " + std::to_string(step) + "/" + std::to_string(total));
      EXPECT_EQ(p->version, std::optional<std::string>("1.4.0"));
      // Placement reports leave the job and byte counters at zero. Checking their sum tests all
      // four at once.
      EXPECT_EQ(p->actual + p->total + p->bytes_descargados + p->bytes_totales, 0u);
    }
  }
  EXPECT_EQ(seen, row.reports);
}

// The rows show reports due on every tenth step and on a last step that equals the total. With 25
// fetched and 5 removed, step 25 gives nothing, because the total is 30. With 3 fetched and 1
// removed there is no report at all. Percentages climb into the nineties, reaching 99 when the
// last step equals the total.
INSTANTIATE_TEST_SUITE_P(
    Rows, PlacementFormula,
    ::testing::Values(PlacementRow{"25 fetched and 5 removed", 25, 5, {{10, 94}, {20, 96}}},
                      PlacementRow{"7 fetched", 7, 0, {{7, 99}}},
                      PlacementRow{"20 fetched", 20, 0, {{10, 95}, {20, 99}}},
                      PlacementRow{"3 fetched and 1 removed", 3, 1, {}},
                      PlacementRow{"nothing fetched", 0, 4, {}}),
    [](const auto& info) { return row_name(info.param.name); });

}  // namespace
}  // namespace quillon::modpack::progress_test
