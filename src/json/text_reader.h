#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/any_value.h"
#include "json/result.h"

namespace quillon::json {

// Pull reader over JSON text, used by the record readers of record.h. It tracks the position (line and
// column are computed from the offset when an error is made), the nesting budget (128 levels by default:
// every record, list, map and enumeration object that is read takes one level while it runs), and fails
// with the conventional message texts followed by " at line {} column {}". Skipping a value that nobody
// declared takes no budget and does not recurse.
//
// Every method throws Failure on error. The text is not copied; it must outlive the reader.
class TextReader {
 public:
  static constexpr int kDefaultDepthLimit = 128;

  explicit TextReader(std::string_view text, int depth_limit = kDefaultDepthLimit);

  // --- Scalars. `expected` is the expectation named in "invalid type: {found}, expected {expected}".
  void read_string(std::string& out, std::string_view expected = "a string");
  bool read_bool(std::string_view expected = "a boolean");
  // An integer from 0 to `max`; a larger or negative one fails with "invalid value: integer `{}`, expected
  // {expected}", a floating-point number with "invalid type: floating point `{}`, expected {expected}".
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);
  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  // An integer from 0 to 2^128 - 1, exact to the last digit (the number text is read as it stands, never
  // through a double). A larger one fails with "number out of range", a negative one with "invalid value:
  // integer `{}`, expected {expected}", a floating-point number with "invalid type: floating point `{}`,
  // expected {expected}".
  unsigned __int128 read_unsigned128(std::string_view expected = "u128");
  // Any number, as a double.
  double read_float(std::string_view expected = "f64");
  // Consumes a null when one comes next and says so; otherwise consumes nothing.
  bool read_null();
  // Reads one whole value of any kind (containers take budget as they nest).
  AnyValue read_any();
  // Skips one well-formed value of any kind and depth, without budget.
  void skip_value();
  // Fails with "recursion limit exceeded", placed as read_any would place it, when the rest of the text opens
  // more arrays and objects at once than the budget holds; strings are stepped over and nothing else is
  // checked or consumed. One pass without recursion: a parser that builds its own tree may then be given the
  // text, knowing that nothing which copies or writes that tree will run off the stack.
  void check_nesting() const;

  // --- Containers. A Container is the state of one array or object being read.
  struct Container {
    bool object = false;
    bool first = true;
  };
  // '{' or '[' (a record in object or array form); any other value fails with "invalid type: {}, expected
  // {expected}".
  Container begin_record(std::string_view expected);
  // '[' only, else "invalid type: {}, expected {expected}".
  Container begin_seq(std::string_view expected = "a sequence");
  // '{' only, else "invalid type: {}, expected {expected}".
  Container begin_map(std::string_view expected = "a map");
  // Next member of an object: false at '}'. `key` stays valid until the next read.
  bool next_key(Container& c, std::string_view& key);
  // After next_key: reads the ':' so that the member's value can be read.
  void begin_member_value(Container& c);
  // After next_key: skips ':' and the member's value.
  void skip_member_value(Container& c);
  // Next element of an array: false at ']'.
  bool next_element(Container& c);
  // Closes the container (after next_key/next_element said false, or after the last field of a record in
  // array form, where a further element fails with "trailing characters").
  void end(Container& c);
  // Fails the record being read in `c` with `message`, placing the position where the reader would stop
  // (after the closing brace or bracket when it comes next).
  [[noreturn]] void record_error(Container& c, const std::string& message);

  // --- Enumerations: a string naming the value, or an object of one member whose key names it and whose
  // value is null.
  struct EnumToken {
    std::string_view name;  // valid until the next read
    bool object = false;
  };
  EnumToken begin_enum();
  // Finishes the object form (the ':', the null, the closing brace); nothing for the string form.
  void end_enum(const EnumToken& token);

  // --- Whole text.
  // Only blanks may follow; otherwise "trailing characters".
  void finish();
  // Skips blanks; true when nothing else is left.
  bool at_end();

  // Fails at the current position with `message`.
  [[noreturn]] void fail(const std::string& message) const;

  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

 private:
  struct Number;
  int peek_blank();
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  [[noreturn]] void fail_at(const std::string& message, std::size_t index) const;
  [[noreturn]] void fail_peek(const std::string& message) const;
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  void enter();
  void leave() { ++remaining_depth_; }
  void parse_ident(std::string_view rest);
  Number parse_number();
  void parse_string(std::string& out);
  void skip_string();
  void parse_escape(std::string& out);
  unsigned decode_hex4();
  void skip_number();
  void parse_colon();

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_;
  std::string scratch_;
};

// TextReader(text, depth_limit).check_nesting() as a value: the failure's message, or nothing when the text stays
// within the budget. For code that hands text from outside to a parser building its own tree.
std::optional<std::string> nesting_failure(std::string_view text, int depth_limit = TextReader::kDefaultDepthLimit);

}  // namespace quillon::json
