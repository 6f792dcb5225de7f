#pragma once

#include "core/command_context.h"
#include "core/report_input.h"
#include <functional>
#include <string>

#include "common/outcome.h"
#include "common/time.h"
#include "reports/assembly.h"
#include "reports/drafts.h"

// What the dispatcher hands to the report assembly: the form as the interface sent it and the facts of this
// computer (memory as the memory advice reports it, processors available to the process, the processor's
// model name, the launcher's version).
namespace quillon::core {

reports::ReportForm to_report_form(ReportInput input);

// The memory advice's total (16384 MiB when the query fails), the processor count (0 when unknown) and the
// "model name" of /proc/cpuinfo; folder lookups and the clock are left to their real defaults.
reports::ReportServices report_services(const SystemQueries& system);

// Runs `assemble` on the blocking pool and stores its bytes as the pending draft in `slot`; answers the
// preview or the failure text. A worker that ends by an exception other than a discard answers
// "No se pudo preparar el reporte".
Outcome<std::string> prepare_report_draft(std::function<Outcome<reports::FittedPayload>()> assemble,
                                          reports::DraftSlot& slot, const Clock& clock);

}  // namespace quillon::core
