/*
 * Gives ReportInput its JSON record: six fields in struct order, which fixes both the keys read
 * from an object and the positions read from an array.
 */
#include "core/report_input.h"

namespace quillon::core {

const json::Record<ReportInput>& json_record(json::Tag<ReportInput>) {
  // Built once, on first use, and shared by every later call.
  static const auto record = json::Record<ReportInput>("ReportInput")
                                 .field("description", &ReportInput::description)
                                 .field("instance_id", &ReportInput::instance_id)
                                 .field("server", &ReportInput::server)
                                 .field("edition", &ReportInput::edition)
                                 .field("player_name", &ReportInput::player_name)
                                 .field("attach_logs", &ReportInput::attach_logs);
  return record;
}

}  // namespace quillon::core
