/*
 * Reads a value that nlohmann::json has already parsed, through the same calls as TextReader. cur_
 * points at the node to read next; begin_seq, begin_map and begin_enum take one level of
 * remaining_depth_, and end and end_enum give it back, while next_key and next_element move cur_
 * onto each member or element in turn. Strings are moved out of the tree, so each node can be read
 * as a string only once. Errors carry no position. describe and write_value serve any code holding
 * such a tree: the first names a node the way the text reader names what it finds, the second
 * writes a tree of any depth to a Writer with no recursion.
 */
#include "json/value_reader.h"

#include <nlohmann/json.hpp>

#include "json/writer.h"

namespace quillon::json {

namespace {

// `what` supplies the prefix with its trailing blank, such as "invalid type: ".
std::string invalid(std::string_view what, const std::string& found, std::string_view expected) {
  std::string m(what);
  m += found;
  m += ", expected ";
  m.append(expected);
  return m;
}

}  // namespace

std::string describe(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    // Discarded values are described as null, and binary values as sequences.
    case T::discarded: return "null";
    case T::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_unsigned: return describe_unsigned(value.get<std::uint64_t>());
    case T::number_integer: return describe_signed(value.get<std::int64_t>());
    case T::number_float: return describe_float(value.get<double>());
    case T::string: return describe_string(value.get_ref<const std::string&>());
    case T::array:
    case T::binary: return "sequence";
    case T::object: return "map";
  }
  // Reached only for a type outside the enumerators handled above.
  return "null";
}

void write_value(Writer& w, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  // Each frame holds a container and the iterator of the next child to write, so nesting depth
  // never grows the call stack.
  struct Frame {
    const nlohmann::json* node;
    nlohmann::json::const_iterator it;
  };
  std::vector<Frame> stack;
  const nlohmann::json* next = &value;
  for (;;) {
    if (next) {
      const nlohmann::json& v = *next;
      next = nullptr;
      switch (v.type()) {
        case T::null:
        case T::discarded: w.null(); break;
        case T::boolean: w.boolean(v.get<bool>()); break;
        case T::number_unsigned: w.unsigned_int(v.get<std::uint64_t>()); break;
        case T::number_integer: w.signed_int(v.get<std::int64_t>()); break;
        case T::number_float: w.floating(v.get<double>()); break;
        case T::string: w.string(v.get_ref<const std::string&>()); break;
        case T::binary:
          w.begin_array();
          // A binary value is written as an array of its byte values.
          for (auto byte : v.get_binary()) w.unsigned_int(byte);
          w.end_array();
          break;
        case T::array:
          w.begin_array();
          stack.push_back(Frame{&v, v.cbegin()});
          break;
        case T::object:
          w.begin_object();
          stack.push_back(Frame{&v, v.cbegin()});
          break;
      }
    }
    // Empty after a scalar root, or after the root container has been closed.
    if (stack.empty()) return;
    // Taken again on every pass, since push_back may move the frames.
    Frame& top = stack.back();
    // An exhausted container is closed and popped; no child is written on that pass.
    if (top.it == top.node->cend()) {
      if (top.node->is_object()) w.end_object();
      else w.end_array();
      stack.pop_back();
      continue;
    }
    if (top.node->is_object()) w.key(top.it.key());
    // The iterator moves on before the child is written, so a child container's frame is pushed
    // above a frame that is already positioned.
    next = &*top.it;
    ++top.it;
  }
}

ValueReader::ValueReader(nlohmann::json& root, int depth_limit) : cur_(&root), remaining_depth_(depth_limit) {}

void ValueReader::enter() {
  if (remaining_depth_ <= 0) fail("recursion limit exceeded");
  --remaining_depth_;
}

// Line and column are 0, and the message gets no position suffix.
void ValueReader::fail(const std::string& message) const { throw Failure(Error{message, 0, 0}); }

void ValueReader::fail_invalid_type(std::string_view expected) const {
  fail(invalid("invalid type: ", describe(*cur_), expected));
}

void ValueReader::read_string(std::string& out, std::string_view expected) {
  if (!cur_->is_string()) fail_invalid_type(expected);
  // Moves the text out, leaving the node's string in a moved-from state.
  out = std::move(cur_->get_ref<std::string&>());
}

bool ValueReader::read_bool(std::string_view expected) {
  if (!cur_->is_boolean()) fail_invalid_type(expected);
  return cur_->get<bool>();
}

std::uint64_t ValueReader::read_unsigned(std::uint64_t max, std::string_view expected) {
  const auto& v = *cur_;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > max) fail(invalid("invalid value: ", describe_unsigned(u), expected));
    return u;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // A negative value, or one above `max`, is a wrong value, not a wrong type.
    if (i < 0 || static_cast<std::uint64_t>(i) > max) fail(invalid("invalid value: ", describe(v), expected));
    return static_cast<std::uint64_t>(i);
  }
  // Floats, strings, booleans, null and containers are all type errors.
  fail_invalid_type(expected);
}

std::int64_t ValueReader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
  const auto& v = *cur_;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) fail(invalid("invalid value: ", describe_unsigned(u), expected));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < min || i > max) fail(invalid("invalid value: ", describe(v), expected));
    return i;
  }
  fail_invalid_type(expected);
}

double ValueReader::read_float(std::string_view expected) {
  if (!cur_->is_number()) fail_invalid_type(expected);
  return cur_->get<double>();
}

// Consumes nothing; a null node is reported but never skipped.
bool ValueReader::read_null() { return cur_->is_null(); }

AnyValue ValueReader::read_any() {
  AnyValue a;
  auto& v = *cur_;
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: a.kind = AnyValue::Kind::Null; break;
    case T::boolean:
      a.kind = AnyValue::Kind::Bool;
      a.boolean = v.get<bool>();
      break;
    case T::number_unsigned:
      a.kind = AnyValue::Kind::Unsigned;
      a.unsigned_value = v.get<std::uint64_t>();
      break;
    case T::number_integer: {
      auto i = v.get<std::int64_t>();
      // A non-negative integer is reported as Unsigned, as the text reader classes it.
      if (i >= 0) {
        a.kind = AnyValue::Kind::Unsigned;
        a.unsigned_value = static_cast<std::uint64_t>(i);
      } else {
        a.kind = AnyValue::Kind::Signed;
        a.signed_value = i;
      }
      break;
    }
    case T::number_float:
      a.kind = AnyValue::Kind::Float;
      a.float_value = v.get<double>();
      break;
    case T::string:
      a.kind = AnyValue::Kind::String;
      a.string = std::move(v.get_ref<std::string&>());
      break;
    case T::array:
    // Only `kind` is recorded: children are not visited and no budget is taken.
    case T::binary: a.kind = AnyValue::Kind::Array; break;
    case T::object: a.kind = AnyValue::Kind::Object; break;
  }
  return a;
}

ValueReader::Container ValueReader::begin_record(std::string_view expected) {
  if (cur_->is_object()) return begin_map(expected);
  if (cur_->is_array()) return begin_seq(expected);
  fail_invalid_type(expected);
}

ValueReader::Container ValueReader::begin_seq(std::string_view expected) {
  if (!cur_->is_array()) fail_invalid_type(expected);
  enter();
  Container c;
  c.object = false;
  c.node = cur_;
  c.size = cur_->size();
  return c;
}

ValueReader::Container ValueReader::begin_map(std::string_view expected) {
  if (!cur_->is_object()) fail_invalid_type(expected);
  enter();
  Container c;
  c.object = true;
  c.node = cur_;
  c.size = cur_->size();
  // A snapshot of (key, value pointer) pairs in the tree's own iteration order; the keys handed
  // out by next_key point into it.
  c.members.reserve(c.size);
  for (auto it = cur_->begin(); it != cur_->end(); ++it) c.members.emplace_back(it.key(), &it.value());
  return c;
}

bool ValueReader::next_key(Container& c, std::string_view& key) {
  if (c.index >= c.members.size()) return false;
  key = c.members[c.index].first;
  cur_ = c.members[c.index].second;
  ++c.index;
  return true;
}

// Puts cur_ back on the value of the key that next_key returned last.
void ValueReader::begin_member_value(Container& c) { cur_ = c.members[c.index - 1].second; }

bool ValueReader::next_element(Container& c) {
  if (c.index >= c.size) return false;
  cur_ = &(*c.node)[c.index];
  ++c.index;
  return true;
}

void ValueReader::end(Container& c) {
  // Only an array may be closed early, as a record in array form with elements left over; members
  // left unread in an object are ignored.
  if (!c.object && c.index < c.size)
    fail("invalid length " + std::to_string(c.size) + ", expected fewer elements in array");
  ++remaining_depth_;
}

// The tree has no position, so nothing is consumed first.
void ValueReader::record_error(Container&, const std::string& message) { fail(message); }

ValueReader::EnumToken ValueReader::begin_enum() {
  if (cur_->is_string()) return EnumToken{cur_->get_ref<const std::string&>(), false, nullptr};
  if (cur_->is_object()) {
    // Empty objects and those with two or more members are both refused.
    if (cur_->size() != 1) fail("invalid value: map, expected map with a single key");
    enter();
    auto it = cur_->begin();
    // The member's value is kept so that end_enum can check that it is null; cur_ is not moved.
    return EnumToken{it.key(), true, &it.value()};
  }
  fail_invalid_type("string or map");
}

void ValueReader::end_enum(const EnumToken& token) {
  if (!token.object) return;
  if (!token.member_value->is_null()) fail(invalid("invalid type: ", describe(*token.member_value), "unit"));
  // Only the object form took a level, so only it gives one back.
  ++remaining_depth_;
}

}  // namespace quillon::json
