#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::json {

// Streaming JSON writer appending to a string.
//
// Compact: no blank and no line break outside strings. Pretty: each member and each array element on a
// line of its own, indented by two spaces per level, ": " between key and value, "[]" and "{}" for empty
// containers, no line break after the last closing bracket. `depth` is the indentation level of the line
// on which the first value begins; a pretty container written at depth d puts its members at d + 1 and its
// closing bracket at d.
//
// Strings escape only '"', '\\' and U+0000..U+001F (\b \t \n \f \r, else \u00xx in lower-case hex); "/" and
// non-ASCII text are written as they are.
class Writer {
 public:
  enum class Style { Compact, Pretty };

  explicit Writer(std::string& out, Style style = Style::Compact, int depth = 0);

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool value);
  void unsigned_int(std::uint64_t value);
  void unsigned_int128(unsigned __int128 value);
  void signed_int(std::int64_t value);
  // Shortest round-trip form ("1.0", "0.1", "1e300"); null for NaN and the infinities.
  void floating(double value);
  void string(std::string_view value);

  bool pretty() const { return pretty_; }
  std::string& out() { return *out_; }

 private:
  struct Level {
    bool object;
    bool empty;
  };
  void before_value();
  void newline_indent(int depth);

  std::string* out_;
  bool pretty_;
  int depth_;
  bool after_key_ = false;
  std::vector<Level> stack_;
};

// Appends `value` as a JSON string (quotes included) with the escaping described above.
void append_quoted(std::string& out, std::string_view value);

// The members of a map with text keys in ascending byte order of their keys: the order in which every map is
// written. A hash map's own order depends on how it was filled, so the same map read back from its text could
// be written in another order.
template <class Map>
std::vector<const typename Map::value_type*> members_by_key(const Map& map) {
  std::vector<const typename Map::value_type*> members;
  members.reserve(map.size());
  for (const auto& member : map) members.push_back(&member);
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return members;
}

}  // namespace quillon::json
