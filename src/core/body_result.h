#pragma once

#include <string>

namespace quillon::core {

// What a command body gives back: its reply value as compact JSON text, or its failure text (unchanged,
// unquoted; the dispatcher turns it into a JSON string).
struct BodyResult {
  bool ok = false;
  std::string text;

  static BodyResult value(std::string json) { return {true, std::move(json)}; }
  static BodyResult null() { return {true, "null"}; }
  static BodyResult failure(std::string message) { return {false, std::move(message)}; }
};

}  // namespace quillon::core
