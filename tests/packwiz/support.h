#pragma once

#include <cctype>
#include <cstddef>
#include <string>

#include "common/outcome.h"

namespace quillon::packwiz::testing {

// A readable test name from a row's name: letters and digits kept, anything else "_".
inline std::string row_name(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// A TOML key of `levels` dotted segments: "y.y. ... .y".
inline std::string dotted_key(std::size_t levels) {
  std::string key = "y";
  for (std::size_t i = 1; i < levels; ++i) key += ".y";
  return key;
}

// "<ok> " + the value, or the failure text.
template <class T>
std::string verdict(const Outcome<T>& result) {
  return result ? "<ok> " + *result : result.error();
}

}  // namespace quillon::packwiz::testing
