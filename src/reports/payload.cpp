/*
 * Defines the report's JSON layout and fits it under the cap. fit_report_payload first checks that
 * every text is valid UTF-8. It then serialises compactly and, while the result is too large,
 * halves the longest log and tries again.
 */
#include "reports/payload.h"

#include <array>

#include "common/unicode.h"

namespace quillon::reports {

// Absent logs are left out entirely instead of being written as null.
const json::Record<ReportLogs>& json_record(json::Tag<ReportLogs>) {
  static const auto record = json::Record<ReportLogs>("ReportLogs")
                                 .field("crash", &ReportLogs::crash, json::omit_when_none)
                                 .field("launch", &ReportLogs::launch, json::omit_when_none)
                                 .field("launcher", &ReportLogs::launcher, json::omit_when_none);
  return record;
}

// The logs object is always written, even when all three logs are absent.
const json::Record<ReportPayload>& json_record(json::Tag<ReportPayload>) {
  static const auto record = json::Record<ReportPayload>("ReportPayload")
                                 .field("description", &ReportPayload::description)
                                 .field("instance_id", &ReportPayload::instance_id)
                                 .field("server", &ReportPayload::server)
                                 .field("edition", &ReportPayload::edition)
                                 .field("player_name", &ReportPayload::player_name)
                                 .field("attach_logs", &ReportPayload::attach_logs)
                                 .field("launcher_version", &ReportPayload::launcher_version)
                                 .field("os", &ReportPayload::os)
                                 .field("ram_mb", &ReportPayload::ram_mb)
                                 .field("cpu", &ReportPayload::cpu)
                                 .field("logs", &ReportPayload::logs);
  return record;
}

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text from `start`, moved forward to the first character boundary.
std::string tail_from(std::string_view text, std::size_t start) {
  while (start < text.size() && is_continuation(text[start])) ++start;
  // Skipping continuation bytes can make the tail shorter than requested, but it always starts on
  // a whole character.
  return std::string(text.substr(start));
}

// Checked once before any serialising, because halving keeps valid text valid.
bool all_text_valid(const ReportPayload& p) {
  for (std::string_view s : {std::string_view(p.description), std::string_view(p.instance_id),
                             std::string_view(p.server), std::string_view(p.edition),
                             std::string_view(p.player_name), std::string_view(p.launcher_version),
                             std::string_view(p.os), std::string_view(p.cpu)})
    if (!is_valid_utf8(s)) return false;
  for (const auto* log : {&p.logs.crash, &p.logs.launch, &p.logs.launcher})
    if (*log && !is_valid_utf8(**log)) return false;
  return true;
}

// The log to halve: the longest, equal lengths going to the key that sorts last.
std::optional<std::string>* longest_log(ReportLogs& logs) {
  // With the strict comparison, the first in this order wins a tie, so launcher goes before launch
  // and launch before crash.
  std::array<std::optional<std::string>*, 3> by_key_descending{&logs.launcher, &logs.launch, &logs.crash};
  std::optional<std::string>* chosen = nullptr;
  for (auto* log : by_key_descending)
    if (*log && (chosen == nullptr || (*log)->size() > (*chosen)->size())) chosen = log;
  return chosen;
}

}  // namespace

std::string keep_text_tail(std::string_view text, std::size_t limit) {
  // Example: limit 4 on "abcdef" starts the tail at byte 2 and gives "cdef".
  if (text.size() <= limit) return std::string(text);
  return tail_from(text, text.size() - limit);
}

Outcome<FittedPayload> fit_report_payload(ReportPayload payload) {
  if (!all_text_valid(payload)) return Failed{std::string(kCannotPrepare)};
  for (;;) {
    std::string bytes = json::to_compact(payload);
    // Accepts at most exactly 1,048,576 bytes.
    if (bytes.size() < kMaxPayloadBytes + 1) return FittedPayload{std::move(payload), std::move(bytes)};
    std::optional<std::string>* log = longest_log(payload.logs);
    // There is nothing left to shorten when no log is present or the longest present log is
    // already empty.
    if (log == nullptr || (*log)->empty()) return Failed{std::string(kPayloadTooLarge)};
    std::string& text = **log;
    // Keeps at most the last floor(n/2) bytes: 7 bytes keep 3, and 1 byte keeps none, so the loop
    // always ends.
    text = tail_from(text, text.size() - text.size() / 2);
  }
}

}  // namespace quillon::reports
