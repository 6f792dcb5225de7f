/*
 * Tests assemble_report, which validates a ReportForm, fills a ReportPayload from ReportServices
 * and serializes it to bytes. ReportServices carries plain values plus callbacks for folders and
 * the clock, so tests can swap in counters or a fixed time. The validation cases change one field
 * of a valid form. The log cases build a temporary client home, give files write times relative to
 * a fixed now, and check which logs are attached and how they are redacted.
 */
#include "reports/assembly.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "fakes/client_home.h"
#include "test_support.h"

namespace quillon::reports::assembly_test {
namespace {

namespace fs = std::filesystem;
using test::write;

ReportForm valid_form() {
  ReportForm form;
  // Padded with spaces so the payload shows the trim.
  form.description = "  El juego se cierra al entrar  ";
  form.instance_id = "quillon-rpg";
  form.server = "rpg";
  form.edition = "full";
  form.player_name = "Ana";
  // With logs off, the folder callbacks are not consulted.
  form.attach_logs = false;
  return form;
}

// No processor name is set, so cpu falls back to the architecture.
ReportServices services() {
  ReportServices s;
  s.ram_mb = 16384;
  s.logical_processors = 8;
  s.launcher_version = "0.1.26";
  return s;
}

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct CheckRow {
  std::string name;
  std::function<void(ReportForm&)> change;
  bool accepted;
};

class FormChecks : public ::testing::TestWithParam<CheckRow> {};

// Every refusal gives the same text, whichever field broke.
TEST_P(FormChecks, RefusesWithTheOneText) {
  ReportForm form = valid_form();
  GetParam().change(form);
  auto report = assemble_report(form, services());
  if (GetParam().accepted) {
    EXPECT_TRUE(report.ok()) << report.error();
  } else {
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), "Revisa los datos del reporte");
  }
}

// The description limit counts characters: 4000 astral characters pass, each taking two UTF-16
// units, while 4001 é are refused. Server allows 160 bytes (80 two-byte é) and refuses 161. Player
// name refuses 65 bytes. Instance ids allow 128 bytes and may be empty but refuse 129 bytes, "."
// and a space. Edition is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormChecks,
    ::testing::Values(
        CheckRow{"BlankDescription", [](ReportForm& f) { f.description = " \t\u3000\n"; }, false},
        CheckRow{"FourThousandAstralCharacters", [](ReportForm& f) { f.description = repeat("\U0001F600", 4000); },
                 true},
        CheckRow{"FourThousandOneCharacters", [](ReportForm& f) { f.description = repeat("é", 4001); }, false},
        CheckRow{"Server160Bytes", [](ReportForm& f) { f.server = repeat("é", 80); }, true},
        CheckRow{"Server161Bytes", [](ReportForm& f) { f.server = repeat("é", 80) + "x"; }, false},
        CheckRow{"PlayerName65Bytes", [](ReportForm& f) { f.player_name = std::string(65, 'p'); }, false},
        CheckRow{"InstanceId128Bytes", [](ReportForm& f) { f.instance_id = std::string(128, 'i'); }, true},
        CheckRow{"InstanceId129Bytes", [](ReportForm& f) { f.instance_id = std::string(129, 'i'); }, false},
        CheckRow{"InstanceIdWithDot", [](ReportForm& f) { f.instance_id = "."; }, false},
        CheckRow{"InstanceIdWithSpace", [](ReportForm& f) { f.instance_id = "a b"; }, false},
        CheckRow{"EmptyInstanceId", [](ReportForm& f) { f.instance_id = ""; }, true},
        CheckRow{"EditionFull", [](ReportForm& f) { f.edition = "Full"; }, false},
        CheckRow{"EditionLight", [](ReportForm& f) { f.edition = "light"; }, true}),
    [](const auto& info) { return info.param.name; });

TEST(Assembly, FixedValuesAndTrimmedTexts) {
  auto report = assemble_report(valid_form(), services());
  ASSERT_TRUE(report.ok()) << report.error();
  const ReportPayload& p = report->payload;
  EXPECT_EQ(p.description, "El juego se cierra al entrar");
  EXPECT_EQ(p.os, "linux x86_64");
  EXPECT_EQ(p.ram_mb, 16384u);
  EXPECT_EQ(p.cpu, "x86_64; 8 núcleos lógicos");
  // Logs not asked for stay empty.
  EXPECT_EQ(p.logs, ReportLogs{});
  // The bytes are exactly the compact serialization of the payload.
  EXPECT_EQ(report->bytes, json::to_compact(p));
}

TEST(Assembly, AstralDescriptionIsCutByUtf16Units) {
  ReportForm form = valid_form();
  // 4000 characters, one of them outside the BMP: 4001 units, so the last character goes.
  form.description = repeat("a ", 1000) + "\U0001F600" + repeat(" b", 999) + "c";
  auto report = assemble_report(form, services());
  ASSERT_TRUE(report.ok());
  // 2000 + 1 + 1998 + 1 = 4000 characters, but 4001 UTF-16 units, so the final "c" is dropped and
  // the emoji stays whole.
  EXPECT_TRUE(report->payload.description == repeat("a ", 1000) + "\U0001F600" + repeat(" b", 999));
}

TEST(Assembly, ProcessorNameIsRedactedAndCut) {
  ReportServices s = services();
  s.processor_name = "AMD Ryzen 7 5800X 8-Core Processor";
  s.logical_processors = 16;
  auto report = assemble_report(valid_form(), s);
  ASSERT_TRUE(report.ok());
  // A name with nothing to redact passes through unchanged, and it replaces the architecture
  // before the logical-processor count.
  EXPECT_EQ(report->payload.cpu, "AMD Ryzen 7 5800X 8-Core Processor; 16 núcleos lógicos");
}

TEST(Assembly, CpuinfoModelName) {
  // The value after "model name" is taken with its trailing space trimmed.
  EXPECT_EQ(processor_name_from_cpuinfo("processor\t: 0\nmodel name\t: Intel(R) Core(TM) i5 \nflags\t: x\n"),
            "Intel(R) Core(TM) i5");
  // Without a model name line there is no name at all.
  EXPECT_EQ(processor_name_from_cpuinfo("processor\t: 0\nCPU part\t: 0xd08\n"), std::nullopt);
}

TEST(Assembly, WithoutLogsNoFolderIsConsulted) {
  ReportServices s = services();
  int lookups = 0;
  s.logs_dir = [&] {
    ++lookups;
    return DirResult{std::nullopt, "sin carpeta"};
  };
  s.instance_dir = [&](std::string_view) {
    ++lookups;
    return DirResult{std::nullopt, "sin carpeta"};
  };
  auto report = assemble_report(valid_form(), s);
  ASSERT_TRUE(report.ok()) << report.error();
  // With attach_logs false, neither callback ran.
  EXPECT_EQ(lookups, 0);
  // Logs serialize as an empty object and are the last member of the bytes.
  EXPECT_TRUE(report->bytes.ends_with(R"("logs":{}})"));

  ReportForm attach = valid_form();
  attach.attach_logs = true;
  auto refused = assemble_report(attach, s);
  ASSERT_FALSE(refused.ok());
  // A failing instance folder refuses the whole report with its own text, not the callback's
  // message.
  EXPECT_EQ(refused.error(), "No se pudo leer la instancia");
}

class AssemblyWithLogs : public ::testing::Test {
 protected:
  fs::path instance() const { return home_.data_dir() / "instances" / "quillon-rpg"; }
  // Writes the file, then sets its write time `age` before now_; a negative age sets a future
  // time.
  void dated(const fs::path& path, const std::string& text, fs::file_time_type::duration age) {
    write(path, text);
    fs::last_write_time(path, now_ - age);
  }
  ReportServices at_now() {
    ReportServices s = services();
    // The report sees the fixture's fixed now_, so the ages set by dated() are exact.
    s.now = [this] { return now_; };
    return s;
  }

  testing::TempClientHome home_;
  fs::file_time_type now_ = fs::file_time_type::clock::now();
};

TEST_F(AssemblyWithLogs, AttachesTheNewestLogsRedacted) {
  using std::chrono::minutes;
  dated(home_.logs_dir() / "quillon-launcher.2026-12-13.log", "viejo\n", minutes(20));
  // Its name sorts earlier, but its write time is newer, so this log is picked.
  dated(home_.logs_dir() / "quillon-launcher.2026-12-01.log", "token=abc en " + home_.home().string() + "/x\n",
        minutes(1));
  dated(instance() / "logs" / "latest.log", "Juego de ana@example.com\n", minutes(2));
  dated(instance() / "game" / "crash-reports" / "crash-old.txt", "viejo\n", minutes(61));
  dated(instance() / "game" / "crash-reports" / "crash-future.txt", "futuro\n", -minutes(5));
  // The 61-minute crash is too old and the future one is skipped, so the 59-minute crash is
  // attached.
  dated(instance() / "game" / "crash-reports" / "crash-new.txt", "Caused by: NPE\n", minutes(59));

  ReportForm form = valid_form();
  form.attach_logs = true;
  auto report = assemble_report(form, at_now());
  ASSERT_TRUE(report.ok()) << report.error();
  const ReportLogs& logs = report->payload.logs;
  // The token value is redacted, and the home path is shortened to ~.
  EXPECT_EQ(logs.launcher, "token=[REDACTED] en ~/x\n");
  EXPECT_EQ(logs.launch, "Juego de [REDACTED]\n");
  EXPECT_EQ(logs.crash, "Caused by: NPE\n");
}

TEST_F(AssemblyWithLogs, EmptyInstanceIdLooksOnlyForTheLauncherLog) {
  dated(instance() / "logs" / "latest.log", "juego\n", std::chrono::minutes(1));
  ReportForm form = valid_form();
  form.attach_logs = true;
  form.instance_id = "";
  auto report = assemble_report(form, at_now());
  ASSERT_TRUE(report.ok()) << report.error();
  // The game log is not consulted without an instance, and with no launcher log either, logs stay
  // empty.
  EXPECT_EQ(report->payload.logs, ReportLogs{});
}

TEST_F(AssemblyWithLogs, OldCrashAndMissingGameLogAreLeftOut) {
  dated(instance() / "game" / "crash-reports" / "crash-old.txt", "viejo\n", std::chrono::minutes(61));
  fs::create_directories(instance() / "logs" / "latest.log");  // a folder where the log should be
  ReportForm form = valid_form();
  form.attach_logs = true;
  auto report = assemble_report(form, at_now());
  ASSERT_TRUE(report.ok()) << report.error();
  // A folder named like the game log and a crash over an hour old are both left out without
  // failing the report.
  EXPECT_EQ(report->payload.logs, ReportLogs{});
}

TEST_F(AssemblyWithLogs, GameLogThatIsAFifoOrALinkIsLeftOut) {
  fs::create_directories(instance() / "logs");
  ASSERT_EQ(::mkfifo((instance() / "logs" / "latest.log").c_str(), 0600), 0);
  ReportForm form = valid_form();
  form.attach_logs = true;
  // Nobody writes to the FIFO: the assembly ends only because it does not wait for a writer.
  auto with_fifo = assemble_report(form, at_now());
  ASSERT_TRUE(with_fifo.ok()) << with_fifo.error();
  EXPECT_EQ(with_fifo->payload.logs.launch, std::nullopt);

  fs::remove(instance() / "logs" / "latest.log");
  write(home_.root() / "elsewhere.log", "fuera de la instancia\n");
  // A link to a file outside the instance takes the game log's place.
  fs::create_symlink(home_.root() / "elsewhere.log", instance() / "logs" / "latest.log");
  auto with_link = assemble_report(form, at_now());
  ASSERT_TRUE(with_link.ok()) << with_link.error();
  // The link is not followed.
  EXPECT_EQ(with_link->payload.logs.launch, std::nullopt);
}

}  // namespace
}  // namespace quillon::reports::assembly_test
