#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "json/record.h"

// The problem report as it is shown to the player and sent: its record, its compact JSON form and the
// 1 MiB cap. Only the attached logs are ever shortened to meet the cap, each time the longest one to its
// second half, so the bytes that are stored are exactly the payload the player sees.
namespace quillon::reports {

inline constexpr std::size_t kMaxPayloadBytes = 1'048'576;
inline constexpr std::string_view kPayloadTooLarge = "El reporte supera 1 MB";
inline constexpr std::string_view kCannotPrepare = "No se pudo preparar el reporte";

// The attached log tails; a log that was not read is absent (written in the order crash, launch, launcher).
struct ReportLogs {
  std::optional<std::string> crash;
  std::optional<std::string> launch;
  std::optional<std::string> launcher;

  bool operator==(const ReportLogs&) const = default;
};
const json::Record<ReportLogs>& json_record(json::Tag<ReportLogs>);

struct ReportPayload {
  std::string description;
  std::string instance_id;
  std::string server;
  std::string edition;
  std::string player_name;
  bool attach_logs = false;
  std::string launcher_version;
  std::string os;
  std::uint64_t ram_mb = 0;
  std::string cpu;
  ReportLogs logs;

  bool operator==(const ReportPayload&) const = default;
};
const json::Record<ReportPayload>& json_record(json::Tag<ReportPayload>);

// The payload and the compact JSON bytes that are stored and sent.
struct FittedPayload {
  ReportPayload payload;
  std::string bytes;
};

// The tail of the text with at most `limit` bytes, beginning with a whole character (the cut point moves
// forward past continuation bytes).
std::string keep_text_tail(std::string_view text, std::size_t limit);

// Serialises the payload; while it is larger than 1 MiB, halves the longest log (equal lengths: "launcher",
// then "launch", then "crash"). Fails with "El reporte supera 1 MB" when no log is left to shorten, and with
// "No se pudo preparar el reporte" when a text is not valid UTF-8.
Outcome<FittedPayload> fit_report_payload(ReportPayload payload);

}  // namespace quillon::reports
