#pragma once

// What every packwiz document reader must hold for any bytes, checked by the fuzz targets: a refusal names a
// place that is in the text (its line as the text has it) where it has one, a refusal for depth names the
// first place the whole text passes the limit, and a text within the limit parses into a tree no deeper than
// it. A broken property aborts, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "common/unicode.h"
#include "packwiz/toml_nesting.h"
#include "packwiz/toml_record.h"

namespace quillon::packwiz::fuzz {

[[noreturn]] inline void crash(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// The text's line `line` (1-based) as [start, end) offsets, without its "\n" or "\r\n" and without a byte order
// mark before the first; none past the last line.
inline std::optional<std::pair<std::size_t, std::size_t>> line_span(std::string_view text, std::size_t line) {
  std::size_t start = text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
  for (std::size_t n = 1; n < line; ++n) {
    const std::size_t next = text.find('\n', start);
    if (next == std::string_view::npos) return std::nullopt;
    start = next + 1;
  }
  std::size_t end = std::min(text.find('\n', start), text.size());
  if (end > start && text[end - 1] == '\r') --end;
  return std::pair{start, end};
}

// The offset of a line and column (counted in characters from 1), as a refusal names them; none when the line
// is not in the text.
inline std::optional<std::size_t> offset_of(std::string_view text, std::size_t line, std::size_t column) {
  const auto span = line_span(text, line);
  if (!span) return std::nullopt;
  std::size_t at = span->first;
  for (std::size_t c = 1; c < column && at < text.size(); ++c) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

// The deepest a parsed tree goes in tables and arrays below the root.
inline std::size_t tree_depth(const toml::node& node) {
  std::size_t deepest = 0;
  if (const toml::table* table = node.as_table()) {
    for (const auto& [key, value] : *table) deepest = std::max(deepest, 1 + tree_depth(value));
  } else if (const toml::array* array = node.as_array()) {
    for (const toml::node& value : *array) deepest = std::max(deepest, 1 + tree_depth(value));
  }
  return node.is_table() || node.is_array() ? deepest : 0;
}

// A text the nesting pass lets through is one the general reader holds: its tree is no deeper than the limit
// (the pass counts a level for every key segment and bracket, the tree one for every table and array).
inline void check_depth_of_parsed(std::string_view text) {
  if (find_too_deep(text)) return;
  try {
    const toml::table root = toml::parse(text);
    if (tree_depth(root) > kMaxTomlNesting) crash("a tree deeper than the limit passed the nesting pass");
  } catch (const toml::parse_error&) {
  }
}

inline void check_refusal(const TomlError& e, std::string_view text) {
  const bool placed = e.kind == TomlErrorKind::Syntax || e.kind == TomlErrorKind::WrongType ||
                      e.kind == TomlErrorKind::InvalidLength || e.kind == TomlErrorKind::TooDeep ||
                      e.kind == TomlErrorKind::TooLarge;
  if (placed && e.line == 0) crash("a refusal at a place in the text without its line");
  if (e.line == 0) {
    if (e.text().find(" at line ") != std::string::npos) crash("a refusal without a place names a line");
    return;
  }
  if (e.column == 0) crash("a refusal with a line but no column");
  const auto span = line_span(text, e.line);
  if (!span) crash("a refusal names a line past the end of the text");
  if (e.line_text != text.substr(span->first, span->second - span->first)) crash("a refusal shows another line");
  const std::string place = " at line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + ": ";
  if (e.text().find(place) == std::string::npos) crash("a refusal's text does not name its place");
  if (e.text().size() > e.message.size() + e.key_path.size() + place.size() + kMaxShownLineBytes + 32) {
    crash("a refusal's text shows more than a part of a long line");
  }
  // The first place the whole text passes the limit (in UTF-8, as the sync reads only that: a column then
  // names one character).
  if (e.kind != TomlErrorKind::TooDeep || !is_valid_utf8(text)) return;
  const std::optional<std::size_t> at = offset_of(text, e.line, e.column);
  if (!at || find_too_deep(text) != at) crash("a refusal for depth is not where the text first passes the limit");
}

// Every reading of any text: a refusal holds what check_refusal asks; an accepted record, written back as TOML by
// `write`, reads back (through `read`) to the same record.
template <class R, class Read, class Write>
void check_reading(std::string_view text, const TomlRead<R>& result, Read read, Write write) {
  check_depth_of_parsed(text);
  if (!result.ok()) {
    check_refusal(result.error(), text);
    return;
  }
  const TomlRead<R> again = read(write(*result));
  if (!again.ok() || !(*again == *result)) crash("an accepted document written back does not read back the same");
}

}  // namespace quillon::packwiz::fuzz
