#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "common/time.h"
#include "reports/payload.h"
#include "runtime/poison_mutex.h"

// The one pending report: prepared bytes wait here, for at most 900 seconds, until the player sends them.
// The slot is process-wide and lives in memory only; its lock is held for short sections, never across a
// file read or a network wait.
namespace quillon::reports {

inline constexpr std::string_view kCannotStoreDraft = "No se pudo guardar la vista previa";
inline constexpr std::string_view kCannotReadDraft = "No se pudo leer la vista previa";
inline constexpr std::string_view kDraftExpired = "La vista previa venció. Revisa el reporte de nuevo.";
inline constexpr std::chrono::seconds kDraftLifetime{900};

struct PendingReportDraft {
  std::string draft_id;
  std::string bytes;  // the payload's compact JSON, exactly as shown and sent
  TimePoint created_at;
};

using DraftSlot = runtime::PoisonMutex<std::optional<PendingReportDraft>>;

// The slot of this process.
DraftSlot& report_draft_slot();

// Stores the fitted payload under a new random id (replacing any earlier draft) and answers the
// preview {"draft_id":…,"payload":<the stored bytes>,"bytes":N}; "No se pudo guardar la vista previa"
// when the slot's lock is poisoned.
Outcome<std::string> store_report_draft(DraftSlot& slot, FittedPayload fitted, const Clock& clock);

// The draft held in `held` when its id equals `draft_id` byte for byte and fewer than 900 whole seconds
// passed since it was stored (a creation time after `now` counts as expired); else nothing.
const PendingReportDraft* find_report_draft(const std::optional<PendingReportDraft>& held,
                                            std::string_view draft_id, TimePoint now);

}  // namespace quillon::reports
