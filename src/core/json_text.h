#pragma once

#include <string>
#include <string_view>

namespace quillon::core {

// `text` as a compact JSON string.
std::string json_quote(std::string_view text);

}  // namespace quillon::core
