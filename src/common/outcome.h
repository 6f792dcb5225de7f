#pragma once

#include <string>
#include <utility>

#include "common/expected.h"

// The answer of an operation whose failure is a text that travels unchanged to the interface: its value,
// or the failure text. Operations without a value answer std::optional<std::string> (nothing on success).
namespace quillon {

struct Failed {
  std::string text;
};

template <class T>
class [[nodiscard]] Outcome : public Expected<T, Failed> {
 public:
  using Expected<T, Failed>::Expected;

  // The failure text ("" on success).
  const std::string& error() const {
    static const std::string none;
    return this->ok() ? none : this->failure().text;
  }
  Failed take_failure() && { return std::move(*this).take(); }
};

}  // namespace quillon
