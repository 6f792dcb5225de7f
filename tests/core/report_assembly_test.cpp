#include "core/report_assembly.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fakes/fake_clock.h"

namespace quillon::core {
namespace {

class QueriedSystem final : public SystemQueries {
 public:
  QueriedSystem(QueryResult<std::uint64_t> memory, QueryResult<std::uint32_t> cores)
      : memory_(std::move(memory)), cores_(std::move(cores)) {}
  QueryResult<std::uint64_t> total_memory_mb() const override { return memory_; }
  QueryResult<std::uint32_t> logical_processors() const override { return cores_; }

 private:
  QueryResult<std::uint64_t> memory_;
  QueryResult<std::uint32_t> cores_;
};

TEST(ReportAssemblyInputs, MachineFactsComeFromTheSystemQueries) {
  reports::ReportServices known = report_services(QueriedSystem({32768u, {}}, {12u, {}}));
  EXPECT_EQ(known.ram_mb, 32768u);
  EXPECT_EQ(known.logical_processors, 12u);
  EXPECT_EQ(known.launcher_version, "0.1.26");

  // Failed queries: the memory advice's 16384 MiB and no processor count.
  reports::ReportServices unknown = report_services(QueriedSystem({std::nullopt, "sin meminfo"}, {std::nullopt, "x"}));
  EXPECT_EQ(unknown.ram_mb, 16384u);
  EXPECT_EQ(unknown.logical_processors, 0u);
}

TEST(ReportAssemblyInputs, FormIsHandedOverUnchanged) {
  ReportInput input{" desc ", "quillon-rpg", "rpg", "light", "Ana", true};
  reports::ReportForm form = to_report_form(input);
  EXPECT_EQ(form.description, " desc ");
  EXPECT_EQ(form.instance_id, "quillon-rpg");
  EXPECT_EQ(form.server, "rpg");
  EXPECT_EQ(form.edition, "light");
  EXPECT_EQ(form.player_name, "Ana");
  EXPECT_TRUE(form.attach_logs);
}

TEST(PrepareReportDraft, AbnormalWorkerEndAnswersTheGenericTextAndStoresNothing) {
  reports::DraftSlot slot;
  testing::FakeClock clock;
  auto failed = prepare_report_draft(
      []() -> Outcome<reports::FittedPayload> { throw std::runtime_error("disk vanished"); }, slot, clock);
  EXPECT_EQ(failed.error(), "No se pudo preparar el reporte");

  auto refused = prepare_report_draft(
      []() -> Outcome<reports::FittedPayload> { return Failed{"El reporte supera 1 MB"}; }, slot, clock);
  EXPECT_EQ(refused.error(), "El reporte supera 1 MB");
  EXPECT_FALSE(slot.lock()->has_value());

  auto stored = prepare_report_draft(
      [] { return Outcome<reports::FittedPayload>(reports::FittedPayload{{}, "{}"}); }, slot, clock);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_TRUE(stored.value().ends_with(R"(,"payload":{},"bytes":2})"));
  EXPECT_TRUE(slot.lock()->has_value());
}

}  // namespace
}  // namespace quillon::core
