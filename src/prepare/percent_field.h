#pragma once

#include <cstdint>

#include "json/writer.h"

// The progress percentage shared by the progress events of the instance operations.
namespace quillon::prepare {

// Writes the key "percent" and the percentage (0 to 100; a larger value is written as 100) as a JSON number
// into the object being written.
void serialize_percent_field(json::Writer& writer, std::uint8_t percent);

}  // namespace quillon::prepare
