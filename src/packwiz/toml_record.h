#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "common/expected.h"
#include "packwiz/toml_nesting.h"

// Records of the packwiz documents, declared once as a list of fields and read from a parsed TOML document
// by one set of rules:
//   - the whole text is parsed first; a syntax error (a key or table defined twice included) fails;
//   - a record is read from a table, inline table or dotted keys, keys matched exactly, undeclared keys
//     skipped at any depth;
//   - the keys of a table are read in document order (TOML tables keep their keys sorted, so the entries
//     are put back in the order of their places in the text) and each value is checked at once, so the
//     first value of a wrong kind in the document is the error; absent required fields are then named in
//     field order;
//   - text only from TOML strings, booleans only from true and false;
//   - a record may also be given as an array, read by position; a date or time where a record is expected
//     reads like a table with none of the record's keys.
// Every failure names its problem, the key path where it lies and, for a place in the document, its line
// and column with that line's text. Before the general reader sees a text, one pass over it refuses one that
// nests deeper than kMaxTomlNesting levels (toml_nesting.h), so no text from outside runs the reader off the
// thread's stack.
namespace quillon::packwiz {

template <class T>
struct Tag {};

enum class TomlErrorKind : std::uint8_t {
  Syntax,         // the text is not a TOML document
  WrongType,      // a value of the wrong kind
  MissingField,   // a required key is absent
  InvalidLength,  // a record given as an array is too short
  TooLarge,       // more text in a form that is read whole than such a reading may hold (index.toml)
  TooDeep,        // keys, headers, arrays and inline tables nested deeper than kMaxTomlNesting
};

struct TomlError {
  TomlErrorKind kind = TomlErrorKind::Syntax;
  std::string message;   // "invalid type: integer `2`, expected a string", "missing field `version`"
  std::string key_path;  // "index.hash", "files[2].metafile"; "" for a syntax error
  std::size_t line = 0;  // 1-based; 0 when the problem has no place in the document
  std::size_t column = 0;
  std::string line_text;  // the document's line `line`, without its line break

  // "{message} for key `{key_path}` at line {line}, column {column}: {line_text}", the parts that apply; a
  // line longer than kMaxShownLineBytes is cut there and ends in "...".
  std::string text() const;
};

template <class T>
class [[nodiscard]] TomlRead : public Expected<T, TomlError> {
 public:
  using Expected<T, TomlError>::Expected;
  const TomlError& error() const { return this->failure(); }
};

// How a field may be absent.
enum class Presence : std::uint8_t {
  Required,  // absent key or missing array position: error
  Optional,  // absent key: none; the array form still needs the position
  LeaveOff,  // absent key or missing array position: none
  KeyOnly,   // absent key: none; read only by its key, never a position of the array form
};

class TomlMapper;

// Where the lines of a text read in place of a document lie in that document: pairs (first line of a piece in
// the text read, the same line in the document), in order. Empty: the text read is the document.
using LineMap = std::vector<std::pair<std::size_t, std::size_t>>;
std::size_t document_line_of(const LineMap& lines, std::size_t line);

// The most of a document's line that a failure's text shows (a line of a hostile document may be the whole
// document).
inline constexpr std::size_t kMaxShownLineBytes = 160;

// A failure at the byte `offset` of `text`, read in place of `document` (its lines placed by `lines`): the line
// and the column there, counted in characters after a leading byte order mark as the general reader counts
// them, and that line of the document.
TomlError toml_error_at(TomlErrorKind kind, std::string message, std::string key_path, std::string_view text,
                        std::size_t offset, std::string_view document, const LineMap& lines);

template <class T>
struct TomlField {
  std::string_view key;
  Presence presence;
  std::function<void(TomlMapper&, const toml::node&, T&)> read;
};

// A record: its name in messages ("struct X") and its fields in declaration order (the positions of the
// array form). Declare `const TomlRecord<T>& toml_record(Tag<T>)` beside the struct.
template <class T>
struct TomlRecord {
  std::string name;
  std::vector<TomlField<T>> fields;

  std::string expecting() const { return "struct " + name; }
  // The fields that have a position in the array form, in declaration order.
  std::vector<const TomlField<T>*> positional() const {
    std::vector<const TomlField<T>*> out;
    for (const TomlField<T>& f : fields) {
      if (f.presence != Presence::KeyOnly) out.push_back(&f);
    }
    return out;
  }
  std::string array_expecting() const {
    const std::size_t count = positional().size();
    return expecting() + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
  }
};

template <class T>
concept TomlRecordType = requires { toml_record(Tag<T>{}); };

// The kinds a field may hold: text, booleans, tables of text, records, optional values and lists of records.
template <class T, class M>
TomlField<T> field(std::string_view key, M T::*member, Presence presence = Presence::Required);

// Reads values of a parsed document into records. Every failure leaves by an exception of its own that
// read_document turns into the TomlError.
class TomlMapper {
 public:
  // `lines` maps the places of a text read in place of `document` to the document's own (LineMap).
  TomlMapper(std::string_view document, const toml::table& root, const LineMap* lines = nullptr)
      : document_(document), root_(&root), lines_(lines) {}

  void read_value(const toml::node& node, std::string& out);
  void read_value(const toml::node& node, bool& out);
  void read_value(const toml::node& node, std::map<std::string, std::string>& out);
  template <class V>
  void read_value(const toml::node& node, std::optional<V>& out) {
    out.emplace();
    read_value(node, *out);
  }
  // A list of records: each element appended to `out`, named by its position after what `out` already holds.
  template <class List>
    requires TomlRecordType<typename List::value_type> &&
             requires(List& list, typename List::value_type element) { list.push_back(std::move(element)); }
  void read_value(const toml::node& node, List& out);
  template <TomlRecordType R>
  void read_value(const toml::node& node, R& out) {
    read_record(node, toml_record(Tag<R>{}), out);
  }
  template <class R>
  void read_record(const toml::node& node, const TomlRecord<R>& record, R& out);

 private:
  struct Segment {
    std::string key;
    std::optional<std::size_t> index;
  };

  void enter(std::string_view key) { path_.push_back(Segment{std::string(key), std::nullopt}); }
  void enter(std::size_t index) { path_.push_back(Segment{{}, index}); }
  void leave() { path_.pop_back(); }
  // The table's entries in the order of their places in the document.
  static std::vector<std::pair<std::string_view, const toml::node*>> entries(const toml::table& table);
  [[noreturn]] void fail(TomlErrorKind kind, std::string message, const toml::node& at) const;
  [[noreturn]] void wrong_type(const toml::node& node, std::string_view expected) const;
  [[noreturn]] void missing(std::string_view key, const toml::node& table);

  std::string_view document_;
  const toml::table* root_;
  const LineMap* lines_;
  std::vector<Segment> path_;
};

using TomlReadFunction = std::function<void(TomlMapper&, const toml::table&)>;

// Runs `read` on the root table of the parsed text; the failure, if any. A text nested too deep fails as
// TomlErrorKind::TooDeep at the place it passes the limit, before it is parsed.
std::optional<TomlError> read_document_with(std::string_view text, const TomlReadFunction& read);
// The same for a text read in place of `document` (a part of it, its lines placed by `lines`): every failure
// names the document's line and shows that line.
std::optional<TomlError> read_document_with(std::string_view text, std::string_view document, const LineMap& lines,
                                            const TomlReadFunction& read);

// Parses the text and reads its root table as the record.
template <TomlRecordType R>
TomlRead<R> read_document(std::string_view text) {
  R out{};
  auto failure = read_document_with(text, [&](TomlMapper& mapper, const toml::table& root) {
    mapper.read_record(root, toml_record(Tag<R>{}), out);
  });
  if (failure) return std::move(*failure);
  return out;
}

template <class T, class M>
TomlField<T> field(std::string_view key, M T::*member, Presence presence) {
  return TomlField<T>{key, presence, [member](TomlMapper& mapper, const toml::node& node, T& out) {
                        mapper.read_value(node, out.*member);
                      }};
}

template <class List>
  requires TomlRecordType<typename List::value_type> &&
           requires(List& list, typename List::value_type element) { list.push_back(std::move(element)); }
void TomlMapper::read_value(const toml::node& node, List& out) {
  const toml::array* array = node.as_array();
  if (array == nullptr) wrong_type(node, "a sequence");
  const std::size_t first = out.size();
  for (std::size_t i = 0; i < array->size(); ++i) {
    enter(first + i);
    typename List::value_type element{};
    read_value(*array->get(i), element);
    out.push_back(std::move(element));
    leave();
  }
}

template <class R>
void TomlMapper::read_record(const toml::node& node, const TomlRecord<R>& record, R& out) {
  const auto& fields = record.fields;
  auto find = [&](std::string_view key) -> int {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].key == key) return static_cast<int>(i);
    return -1;
  };

  if (const toml::array* array = node.as_array()) {
    const std::vector<const TomlField<R>*> positions = record.positional();
    for (std::size_t i = 0; i < positions.size(); ++i) {
      if (i < array->size()) {
        enter(i);
        positions[i]->read(*this, *array->get(i), out);
        leave();
      } else if (positions[i]->presence != Presence::LeaveOff) {
        fail(TomlErrorKind::InvalidLength,
             "invalid length " + std::to_string(array->size()) + ", expected " + record.array_expecting(), node);
      }
    }
    return;
  }

  std::vector<bool> seen(fields.size(), false);
  if (const toml::table* table = node.as_table()) {
    for (const auto& [key, value] : entries(*table)) {
      const int index = find(key);
      if (index < 0) continue;
      enter(key);
      fields[static_cast<std::size_t>(index)].read(*this, *value, out);
      leave();
      seen[static_cast<std::size_t>(index)] = true;
    }
  } else if (!node.is_date() && !node.is_time() && !node.is_date_time()) {
    wrong_type(node, record.expecting());
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].presence == Presence::Required) missing(fields[i].key, node);
  }
}

}  // namespace quillon::packwiz
