#pragma once

#include "core/command_context.h"
#include "core/report_input.h"
#include "reports/assembly.h"

// What the dispatcher hands to the report assembly: the form as the interface sent it and the facts of this
// computer (memory as the memory advice reports it, processors available to the process, the processor's
// model name, the launcher's version).
namespace quillon::core {

reports::ReportForm to_report_form(ReportInput input);

// The memory advice's total (16384 MiB when the query fails), the processor count (0 when unknown) and the
// "model name" of /proc/cpuinfo; folder lookups and the clock are left to their real defaults.
reports::ReportServices report_services(const SystemQueries& system);

}  // namespace quillon::core
