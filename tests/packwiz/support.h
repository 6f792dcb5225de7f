#pragma once

#include <cctype>
#include <cstddef>
#include <string>

#include "common/outcome.h"

namespace quillon::packwiz::testing {

// How a refused path's message starts.
inline const std::string kRefused = "ruta con componentes no permitidos: ";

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

// The header that extends a chain of arrays of tables to `levels` names: "[[a1.a2. ... .aN]]".
inline std::string chain_header(std::size_t levels) {
  std::string path = "a1";
  for (std::size_t i = 2; i <= levels; ++i) path += ".a" + std::to_string(i);
  return "[[" + path + "]]";
}

// `headers` arrays of tables, each in the last element of the one before: "[[a1]]", "[[a1.a2]]", ... one a
// line. The reader's tree is two levels deeper a header (the array and its element).
inline std::string table_chain(std::size_t headers) {
  std::string text;
  for (std::size_t i = 1; i <= headers; ++i) text += chain_header(i) + "\n";
  return text;
}

// "<ok> " + the value, or the failure text.
template <class T>
std::string verdict(const Outcome<T>& result) {
  return result ? "<ok> " + *result : result.error();
}

}  // namespace quillon::packwiz::testing
