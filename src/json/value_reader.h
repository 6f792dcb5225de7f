#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/any_value.h"
#include "json/result.h"

namespace quillon::json {

// Reader over a parsed value (nlohmann::json), with the same method set as TextReader so that one record
// description serves both. Objects are visited in ascending byte order of their keys (the order of the
// parsed tree; a key repeated in the parsed text holds its last value). Errors carry no position. Strings
// are moved out of the tree: the value is consumed. Records, lists, maps and enumeration objects take one
// level of a nesting budget (128 by default, as for text), so a deep value fails with "recursion limit
// exceeded" instead of exhausting the stack.
//
// Every method throws Failure on error.
class ValueReader {
 public:
  static constexpr int kDefaultDepthLimit = 128;

  explicit ValueReader(nlohmann::json& root, int depth_limit = kDefaultDepthLimit);

  void read_string(std::string& out, std::string_view expected = "a string");
  bool read_bool(std::string_view expected = "a boolean");
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);
  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  double read_float(std::string_view expected = "f64");
  bool read_null();
  AnyValue read_any();
  void skip_value() {}

  struct Container {
    bool object = false;
    nlohmann::json* node = nullptr;
    std::size_t index = 0;
    std::size_t size = 0;
    std::vector<std::pair<std::string_view, nlohmann::json*>> members;
  };
  Container begin_record(std::string_view expected);
  Container begin_seq(std::string_view expected = "a sequence");
  Container begin_map(std::string_view expected = "a map");
  bool next_key(Container& c, std::string_view& key);
  void begin_member_value(Container& c);
  void skip_member_value(Container& c) { (void)c; }
  bool next_element(Container& c);
  // For an array: fails with "invalid length {}, expected fewer elements in array" when elements are left.
  void end(Container& c);
  [[noreturn]] void record_error(Container& c, const std::string& message);

  struct EnumToken {
    std::string_view name;
    bool object = false;
    nlohmann::json* member_value = nullptr;
  };
  EnumToken begin_enum();
  void end_enum(const EnumToken& token);

  [[noreturn]] void fail(const std::string& message) const;

  // The value the next read applies to.
  nlohmann::json& current() { return *cur_; }

 private:
  [[noreturn]] void fail_invalid_type(std::string_view expected) const;
  void enter();
  nlohmann::json* cur_;
  int remaining_depth_;
};

class Writer;

// Writes a parsed value with the writer's layout and escaping: members in the value's own order (ascending
// byte order for nlohmann::json), integers in decimal, floats in shortest form. Any depth, without recursion.
void write_value(Writer& writer, const nlohmann::json& value);

// The description of a parsed value in messages ("null", "boolean `true`", "integer `5`", ...).
std::string describe(const nlohmann::json& value);

}  // namespace quillon::json
