/*
 * Converts the interface's report form and this computer's facts into the report builder's inputs.
 * It also runs the assembly on the blocking pool and hands the fitted payload, with the clock, to
 * the draft store for the given slot.
 */
#include "core/report_assembly.h"

#include <utility>

#include "common/product.h"
#include "core/memory_advice.h"
#include "runtime/cancel.h"
#include "runtime/pool.h"

namespace quillon::core {

reports::ReportForm to_report_form(ReportInput input) {
  reports::ReportForm form;
  form.description = std::move(input.description);
  form.instance_id = std::move(input.instance_id);
  form.server = std::move(input.server);
  form.edition = std::move(input.edition);
  form.player_name = std::move(input.player_name);
  form.attach_logs = input.attach_logs;
  return form;
}

reports::ReportServices report_services(const SystemQueries& system) {
  reports::ReportServices services;
  services.ram_mb = recommended_memory(system).total_mb;
  services.logical_processors = system.logical_processors().value.value_or(0);
  services.processor_name = reports::read_processor_name();
  services.launcher_version = kVersion;
  return services;
}

Outcome<std::string> prepare_report_draft(std::function<Outcome<reports::FittedPayload>()> assemble,
                                          reports::DraftSlot& slot, const Clock& clock) {
  Outcome<reports::FittedPayload> fitted{Failed{std::string(reports::kCannotPrepare)}};
  try {
    fitted = runtime::run_blocking(std::move(assemble));
  } catch (const runtime::OperationDiscarded&) {
    throw;
  } catch (...) {
    return Failed{std::string(reports::kCannotPrepare)};
  }
  // A failed assembly passes its own text through unchanged, and nothing is stored in the slot.
  if (!fitted.ok()) return std::move(fitted).take_failure();
  return reports::store_report_draft(slot, std::move(fitted.value()), clock);
}

}  // namespace quillon::core
