/*
 * Reads a TOML text with the general reader into typed records and turns every failure into a
 * TomlError carrying a line, column and the line's text. read_document_with refuses text that
 * nests too deep before parsing, reports parse errors, and then hands the root table to the
 * caller's read function through a TomlMapper. The mapper's reads report a wrong kind or a missing
 * key by throwing TomlFailure from fail; read_document_with catches it and returns the error. The
 * text read may be one piece of a larger document: a LineMap turns the text's lines into the
 * document's, and line texts are always cut from the document.
 */
#include "packwiz/toml_record.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace quillon::packwiz {

namespace {

// Carries a reading failure out of the nested reads to read_document_with.
struct TomlFailure {
  TomlError error;
};

// The 1-based line of the document, without its line break (nor a byte order mark before the first).
std::string document_line(std::string_view document, std::size_t line) {
  // A byte order mark belongs to the first line only, so the first line's text starts after it.
  std::size_t start = document.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
  for (std::size_t n = 1; n < line; ++n) {
    const std::size_t next = document.find('\n', start);
    if (next == std::string_view::npos) return {};
    start = next + 1;
  }
  // On the last line find gives npos, and substr then clamps the length to the rest of the
  // document.
  std::string_view text = document.substr(start, document.find('\n', start) - start);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return std::string(text);
}

std::string shortest(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "?";
  std::string text(buffer, end);
  // The ".0" keeps a whole float from reading as an integer: 1.0 prints as "1" and becomes "1.0".
  // NaN, infinity and exponent forms ("1e+20") already hold one of these letters and are kept as
  // printed.
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";  // 1.0 stays a float in the message
  return text;
}

// How a value appears in a wrong-kind message.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string \"" + std::string(node.as_string()->get()) + "\"";
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + shortest(node.as_floating_point()->get()) + "`";
    case toml::node_type::boolean:
      return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "datetime";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

std::tuple<std::uint32_t, std::uint32_t> place(const toml::source_region& region) {
  return {region.begin.line, region.begin.column};
}

}  // namespace

std::size_t document_line_of(const LineMap& lines, std::size_t line) {
  auto piece = std::upper_bound(lines.begin(), lines.end(), line,
                                [](std::size_t wanted, const auto& start) { return wanted < start.first; });
  if (piece == lines.begin()) return line;
  --piece;
  return piece->second + (line - piece->first);
}

std::string TomlError::text() const {
  std::string out = message;
  if (!key_path.empty()) out += " for key `" + key_path + "`";
  if (line != 0) {
    out += " at line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    if (line_text.size() <= kMaxShownLineBytes) {
      out += line_text;
    } else {
      // Cut before a character's continuation bytes, so the text stays UTF-8.
      std::size_t cut = kMaxShownLineBytes;
      while (cut > 0 && (static_cast<unsigned char>(line_text[cut]) & 0xC0) == 0x80) --cut;
      out.append(line_text, 0, cut).append("...");
    }
  }
  return out;
}

TomlError toml_error_at(TomlErrorKind kind, std::string message, std::string key_path, std::string_view text,
                        std::size_t offset, std::string_view document, const LineMap& lines) {
  offset = std::min(offset, text.size());
  std::size_t start = 0;
  if (offset > 0) {
    const std::size_t previous_break = text.rfind('\n', offset - 1);
    if (previous_break != std::string_view::npos) start = previous_break + 1;
  }
  // On the first line a byte order mark is not counted as a column.
  if (start == 0 && text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    start = std::min(offset, kByteOrderMark.size());
  }
  std::size_t column = 1;
  // Columns count characters, not bytes: UTF-8 continuation bytes are skipped. In "é=" the "=" at
  // byte offset 2 is column 2.
  for (std::size_t i = start; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  TomlError error;
  error.kind = kind;
  error.message = std::move(message);
  error.key_path = std::move(key_path);
  const auto breaks = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n');
  // The line is counted in `text` and then mapped, so line_text comes from the document's line
  // rather than from the text's.
  error.line = document_line_of(lines, 1 + static_cast<std::size_t>(breaks));
  error.column = column;
  error.line_text = document_line(document, error.line);
  return error;
}

void TomlMapper::read_value(const toml::node& node, std::string& out) {
  const auto* text = node.as_string();
  // wrong_type never returns because fail always throws, so `text` is never null on the next line.
  if (text == nullptr) wrong_type(node, "a string");
  out = text->get();
}

void TomlMapper::read_value(const toml::node& node, bool& out) {
  const auto* flag = node.as_boolean();
  if (flag == nullptr) wrong_type(node, "a boolean");
  out = flag->get();
}

void TomlMapper::read_value(const toml::node& node, std::map<std::string, std::string>& out) {
  out.clear();
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    // A date or time where a table is expected reads as a table without entries.
    if (node.is_date() || node.is_time() || node.is_date_time()) return;
    wrong_type(node, "a map");
  }
  // Entries are read in the order they appear in the text, so the first failure reported is the
  // first in the document. enter and leave keep the key path naming the entry being read.
  for (const auto& [key, value] : entries(*table)) {
    enter(key);
    read_value(*value, out[std::string(key)]);
    leave();
  }
}

std::vector<std::pair<std::string_view, const toml::node*>> TomlMapper::entries(const toml::table& table) {
  struct Placed {
    std::tuple<std::uint32_t, std::uint32_t> value_place;
    std::tuple<std::uint32_t, std::uint32_t> key_place;
    std::string_view key;
    const toml::node* node;
  };
  std::vector<Placed> placed;
  placed.reserve(table.size());
  for (const auto& [key, value] : table) {
    placed.push_back(Placed{place(value.source()), place(key.source()), key.str(), &value});
  }
  // Values are ordered by position first, with the key's position breaking ties. The stable sort
  // keeps the table's own order where both positions are equal.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return std::tie(a.value_place, a.key_place) < std::tie(b.value_place, b.key_place);
  });
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  out.reserve(placed.size());
  for (const Placed& p : placed) out.emplace_back(p.key, p.node);
  return out;
}

void TomlMapper::fail(TomlErrorKind kind, std::string message, const toml::node& at) const {
  TomlError error;
  error.kind = kind;
  error.message = std::move(message);
  // Index segments are appended without a dot, giving paths such as "files[2].hash".
  for (const Segment& segment : path_) {
    if (segment.index) {
      error.key_path.append("[").append(std::to_string(*segment.index)).append("]");
    } else {
      if (!error.key_path.empty()) error.key_path += '.';
      error.key_path += segment.key;
    }
  }
  // The root table has no place of its own: a key missing there is named without a line.
  const bool is_root = at.is_table() && &at == root_;
  // A source line of 0 means the node has no place, so the error carries no line.
  if (!is_root && at.source().begin.line != 0) {
    error.line = lines_ != nullptr ? document_line_of(*lines_, at.source().begin.line) : at.source().begin.line;
    error.column = at.source().begin.column;
    error.line_text = document_line(document_, error.line);
  }
  throw TomlFailure{std::move(error)};
}

void TomlMapper::wrong_type(const toml::node& node, std::string_view expected) const {
  fail(TomlErrorKind::WrongType, "invalid type: " + describe(node) + ", expected " + std::string(expected), node);
}

void TomlMapper::missing(std::string_view key, const toml::node& table) {
  // The missing key is entered so that the path names it. There is no leave because fail throws.
  enter(key);
  fail(TomlErrorKind::MissingField, "missing field `" + std::string(key) + "`", table);
}

std::optional<TomlError> read_document_with(std::string_view text, const TomlReadFunction& read) {
  // The text is its own document, and with an empty map its lines stay as they are.
  return read_document_with(text, text, {}, read);
}

std::optional<TomlError> read_document_with(std::string_view text, std::string_view document, const LineMap& lines,
                                            const TomlReadFunction& read) {
  // The depth check comes first: a text that is too deep is never given to toml::parse, whose
  // recursion it could exhaust.
  if (const std::optional<std::size_t> place = find_too_deep(text)) {
    return toml_error_at(TomlErrorKind::TooDeep,
                         "nested deeper than " + std::to_string(kMaxTomlNesting) +
                             " levels (table headers, keys, arrays and inline tables counted together)",
                         "", text, *place, document, lines);
  }
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    TomlError error;
    error.kind = TomlErrorKind::Syntax;
    error.message = std::string(e.description());
    error.line = e.source().begin.line == 0 ? 0 : document_line_of(lines, e.source().begin.line);
    error.column = e.source().begin.column;
    if (error.line != 0) error.line_text = document_line(document, error.line);
    return error;
  }
  // Only TomlFailure is caught here, so any other exception thrown by `read` reaches the caller.
  try {
    TomlMapper mapper(document, root, &lines);
    read(mapper, root);
  } catch (TomlFailure& failure) {
    return std::move(failure.error);
  }
  return std::nullopt;
}

}  // namespace quillon::packwiz
