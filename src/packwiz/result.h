#pragma once

#include <string>
#include <utility>

#include "common/expected.h"

namespace quillon::packwiz {

// Why an operation of this module gave no value: the text that the sync run passes on unchanged.
struct Refused {
  std::string text;
};

inline Refused refused(std::string text) { return Refused{std::move(text)}; }

// A value, or the failure text.
template <class T>
class [[nodiscard]] PackResult : public Expected<T, Refused> {
 public:
  using Expected<T, Refused>::Expected;
  // The failure text ("" on success).
  const std::string& error() const {
    static const std::string none;
    return this->ok() ? none : this->failure().text;
  }
};

}  // namespace quillon::packwiz
