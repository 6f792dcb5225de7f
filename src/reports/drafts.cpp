/*
 * Holds the single pending preview. store_report_draft builds the preview answer and then replaces
 * the slot's contents under its lock. find_report_draft checks a given slot value's id and age.
 */
#include "reports/drafts.h"

#include <utility>

#include "common/random.h"
#include "json/writer.h"

namespace quillon::reports {

DraftSlot& report_draft_slot() {
  static DraftSlot slot;
  return slot;
}

Outcome<std::string> store_report_draft(DraftSlot& slot, FittedPayload fitted, const Clock& clock) {
  PendingReportDraft draft{uuid_v4(), std::move(fitted.bytes), clock.now()};
  // The answer is built before locking, so the lock is held only for the move; the payload bytes
  // are already compact JSON and go in unquoted.
  std::string answer = "{\"draft_id\":";
  json::append_quoted(answer, draft.draft_id);
  answer += ",\"payload\":";
  answer += draft.bytes;
  answer += ",\"bytes\":" + std::to_string(draft.bytes.size()) + "}";
  {
    auto held = slot.lock();
    // When the slot is poisoned, any earlier draft stays in place.
    if (held.poisoned()) return Failed{std::string(kCannotStoreDraft)};
    *held = std::move(draft);
  }
  return answer;
}

const PendingReportDraft* find_report_draft(const std::optional<PendingReportDraft>& held,
                                            std::string_view draft_id, TimePoint now) {
  if (!held || held->draft_id != draft_id) return nullptr;
  // A clock that went backwards counts as expired.
  if (now < held->created_at) return nullptr;
  // Truncates to whole seconds, so 899.9 seconds gives 899 and is still valid, while 900 expires.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - held->created_at);
  if (elapsed >= kDraftLifetime) return nullptr;
  return &*held;
}

}  // namespace quillon::reports
