/*
 * Drives the modpack step through a table of rows. The step syncs, may heal an instance mismatch
 * with one preparation, then syncs again. Each row scripts the sync answers in order and the
 * preparation's outcome. It then states the step's answer, the base handed to every sync and how
 * many preparations ran. Scripted answers are taken from a queue, so if the step asks for more
 * syncs than a row lists, the test fails.
 */
#include "modpack/modpack_step.h"

#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace quillon::modpack::modpack_step_test {
namespace {

using Summary = ModpackSyncSummary;
using testing::row_name;

// Builds the only error kind the rows heal by preparing the instance; every other failing sync
// comes from failed().
ModpackSyncResult mismatch(std::string message) {
  return ModpackSyncError{ModpackSyncErrorKind::InstanceMismatch, std::move(message)};
}
ModpackSyncResult failed(std::string message) { return sync_failure(std::move(message)); }
// The count only sizes a vector of default ManualDownload entries; the step's message reports that
// count, as kManualThree does for three.
ModpackSyncResult manual(std::size_t count) {
  return Summary{Summary::DescargaManual{"2.0.0", std::vector<ManualDownload>(count)}};
}
ModpackSyncResult up_to_date() { return Summary{Summary::AlDia{"2.0.0"}}; }

// Expected answer for three manual downloads, shared by the row with healing and the row without
// it.
const std::string kManualThree =
    "[modpack-manual] Faltan 3 mod(s) que hay que descargar a mano desde CurseForge. Pulsa «Abrir páginas», "
    "descárgalos y vuelve a pulsar Jugar.";

// One scenario per row; prepare_on_mismatch allows the healing preparation, and prepares is how
// many times it must have run, 0 or 1 in every row.
struct StepRow {
  std::string name;
  std::optional<std::string> backend_url;
  bool prepare_on_mismatch;
  std::vector<ModpackSyncResult> syncs;       // the answers of the sync, in order
  std::optional<std::string> prepare_failure;  // the healing preparation's answer; nothing: it succeeds
  std::optional<std::string> expected;         // the step's answer
  std::vector<std::string> bases_synced;       // the base of every sync call, in order
  int prepares;
};

// Lets gtest name a failing row by its name instead of dumping its bytes.
void PrintTo(const StepRow& row, std::ostream* out) { *out << row.name; }

class ModpackStepTable : public ::testing::TestWithParam<StepRow> {};

TEST_P(ModpackStepTable, SyncsPreparesAndAnswersAsTheRowSays) {
  const StepRow& row = GetParam();
  // Copying the script into a deque lets the fake sync hand out answers front first, one per call.
  std::deque<ModpackSyncResult> answers(row.syncs.begin(), row.syncs.end());
  std::vector<std::string> bases;
  std::vector<prepare::PrepareRequest> prepared;
  ModpackStepServices services;
  services.sync = [&](std::string_view id, std::string_view base) -> ModpackSyncResult {
    EXPECT_EQ(id, "quillon-cobble-light");
    bases.emplace_back(base);
    // A sync beyond the script fails the test but still returns a failure, so the step can finish
    // and the other checks still run.
    if (answers.empty()) {
      ADD_FAILURE() << "one sync too many";
      return failed("sin guion");
    }
    ModpackSyncResult next = std::move(answers.front());
    answers.pop_front();
    return next;
  };
  // Records every request so the test can check what reached the preparation and how often.
  services.prepare = [&](const prepare::PrepareRequest& request) -> Outcome<instances::InstanceInstallState> {
    prepared.push_back(request);
    if (row.prepare_failure) return Failed{*row.prepare_failure};
    // Whatever status the preparation ends with, the second sync follows.
    instances::InstanceInstallState state;
    state.status = instances::InstallStatus::Error;
    return state;
  };

  // Profile, player name and Java path are fixed; only the back-end address and the healing flag
  // vary per row.
  const prepare::ModpackStepRequest request{row.backend_url, "perfil-1", "Alex", "/opt/java/bin/java",
                                            "quillon-cobble-light", row.prepare_on_mismatch};
  EXPECT_EQ(sync_modpack_then_prepare(request, services), row.expected);
  EXPECT_EQ(bases, row.bases_synced);
  // ASSERT stops the test before prepared[0] is read when the count is wrong.
  ASSERT_EQ(static_cast<int>(prepared.size()), row.prepares);
  if (row.prepares == 1) {
    // The preparation gets the address untrimmed and every other input as received.
    EXPECT_EQ(prepared[0].instance_uuid, "quillon-cobble-light");
    EXPECT_EQ(prepared[0].backend_url, row.backend_url);
    EXPECT_EQ(prepared[0].profile_id, "perfil-1");
    EXPECT_EQ(prepared[0].profile_name, "Alex");
    EXPECT_EQ(prepared[0].java_path, "/opt/java/bin/java");
  }
}

// The sync is faked, so this address is only compared and never contacted.
const std::string kBase = "http://127.0.0.1:9";

INSTANTIATE_TEST_SUITE_P(
    Rows, ModpackStepTable,
    ::testing::Values(
        StepRow{"no_backend_skips", std::nullopt, true, {}, {}, std::nullopt, {}, 0},
        StepRow{"empty_backend_skips", "", true, {}, {}, std::nullopt, {}, 0},
        StepRow{"blank_backend_skips", " \t\u3000 ", true, {}, {}, std::nullopt, {}, 0},
        StepRow{"slashes_only_skip", " /// ", true, {}, {}, std::nullopt, {}, 0},
        StepRow{"blanks_and_trailing_slashes_removed", "  " + kBase + "/api/// \n", false, {up_to_date()}, {},
                std::nullopt, {kBase + "/api"}, 0},
        StepRow{"offline_with_installed_version_succeeds", kBase, true,
                {Summary{Summary::SinConexion{"sin red", "1.0.0"}}}, {}, std::nullopt, {kBase}, 0},
        StepRow{"updated_succeeds", kBase, true, {Summary{Summary::Actualizado{"2.0.0", 4, 1, {}}}}, {},
                std::nullopt, {kBase}, 0},
        StepRow{"nothing_published_succeeds", kBase, true, {Summary{Summary::SinModpack{}}}, {}, std::nullopt,
                {kBase}, 0},
        StepRow{"general_failure_is_prefixed_and_not_healed", kBase, true, {failed("el servidor respondió 403")}, {},
                "[modpack] el servidor respondió 403", {kBase}, 0},
        StepRow{"mismatch_without_healing_is_prefixed", kBase, false, {mismatch("El modpack 2.0.0 necesita ...")}, {},
                "[modpack] El modpack 2.0.0 necesita ...", {kBase}, 0},
        StepRow{"mismatch_healed_prepares_once_and_syncs_twice", kBase + "/", true,
                {mismatch("otra versión"), up_to_date()}, {}, std::nullopt, {kBase, kBase}, 1},
        StepRow{"failed_healing_answers_the_preparation_text_without_prefix", kBase, true, {mismatch("otra versión")},
                "Java no encontrado", "Java no encontrado", {kBase}, 1},
        StepRow{"second_mismatch_is_not_healed_again", kBase, true,
                {mismatch("primera"), mismatch("segunda")}, {}, "[modpack] segunda", {kBase, kBase}, 1},
        StepRow{"second_failure_of_another_kind_is_prefixed", kBase, true, {mismatch("primera"), failed("segunda")},
                {}, "[modpack] segunda", {kBase, kBase}, 1},
        StepRow{"manual_downloads_count_the_files", kBase, false, {manual(3)}, {}, kManualThree, {kBase}, 0},
        StepRow{"manual_downloads_after_healing", kBase, true, {mismatch("primera"), manual(3)}, {}, kManualThree,
                {kBase, kBase}, 1}),
    [](const ::testing::TestParamInfo<StepRow>& info) { return row_name(info.param.name); });

}  // namespace
}  // namespace quillon::modpack::modpack_step_test
