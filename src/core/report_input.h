#pragma once

#include <string>

#include "json/record.h"

namespace quillon::core {

// The problem-report form as the interface sends it (the `input` argument of `prepare_report`). The
// dispatcher reads only the JSON types; the report builder checks the contents.
struct ReportInput {
  std::string description;
  std::string instance_id;
  std::string server;
  std::string edition;
  std::string player_name;
  bool attach_logs = false;

  bool operator==(const ReportInput&) const = default;
};

// Six required fields in this order, from an object by key (other keys skipped) or an array of six values.
const json::Record<ReportInput>& json_record(json::Tag<ReportInput>);

}  // namespace quillon::core
