/*
 * Adapts `json::append_quoted` to return a fresh string.
 */
#include "core/json_text.h"

#include "json/writer.h"

namespace quillon::core {

std::string json_quote(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

}  // namespace quillon::core
