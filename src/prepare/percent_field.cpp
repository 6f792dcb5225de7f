/*
 * Writes a progress percentage, capped at 100, under the "percent" key of a JSON object.
 */
#include "prepare/percent_field.h"

#include <algorithm>

namespace quillon::prepare {

void serialize_percent_field(json::Writer& writer, std::uint8_t percent) {
  writer.key("percent");
  // Values above 100 are written as 100; for example, 150 becomes 100.
  writer.unsigned_int(std::min<std::uint8_t>(percent, 100));
}

}  // namespace quillon::prepare
