/*
 * Declares the small records and enumerations the JSON tests share, and registers each with the
 * record layer through json_enum and json_record overloads picked by a Tag argument. Each
 * registration is a function-local static built on first call. Fields are listed in declaration
 * order, and that order is also the element order of the array form. The option given per field
 * (none, defaulted, default_to, absent_none) decides what a missing key or missing trailing
 * element does. Node nests through its kids list, which makes Node and Top the shapes the nesting
 * tests use to count depth.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/json.h"

// Small records that exercise every kind of field the record layer offers.
namespace quillon::json_test {

// Text forms are the lowercase names registered below. A value may be given as a string such as
// "red" or as a one-key map such as {"blue":null}.
enum class Color { Red, Green, Blue };
enum class Side { Left, Right };

// In array form this is [name, port] or [name, port, note]. The note may be left off because it is
// defaulted.
struct Endpoint {
  std::string name;
  // Read as u16, so 65536 is refused as out of range rather than wrapped.
  std::uint16_t port = 0;
  std::optional<std::string> note;  // absent or missing element: none

  bool operator==(const Endpoint&) const = default;
};

struct Sample {
  std::string id;                                     // required
  std::string label;                                  // default "none"
  bool flag = false;                                  // default false
  // Read as u8. Only id and small have no option, so {"id":…,"small":…} is the smallest object
  // accepted.
  std::uint8_t small = 0;                             // required
  std::uint32_t medium = 0;                           // default 0
  std::uint64_t big = 0;                              // default 0
  std::int64_t offset = 0;                            // default 0
  double ratio = 0.0;                                 // default 0
  // In an object a missing key gives none. In array form position 8 must still be present, and
  // null there gives none.
  std::optional<std::string> reason;                  // none when absent from an object; positional in arrays
  std::vector<std::string> tags;                      // default empty
  std::unordered_map<std::string, std::string> urls;  // default empty
  Color color = Color::Red;                           // default red
  std::optional<Side> side;                           // default none
  std::optional<Endpoint> endpoint;                   // default none

  bool operator==(const Sample&) const = default;
};

// A chain of nodes for nesting tests: a node in array form is [kids, color].
struct Node {
  // In array form, the node's own bracket and its kids list's bracket each use one level of the
  // reader's depth budget.
  std::vector<Node> kids;
  std::optional<Color> color;

  bool operator==(const Node&) const = default;
};

// Top wraps a single node, so its array form [node] adds one level above the node.
struct Top {
  Node node;
  bool operator==(const Top&) const = default;
};

// This list order is the order shown in "expected one of" error messages.
inline const json::EnumInfo<Color>& json_enum(json::Tag<Color>) {
  static const json::EnumInfo<Color> info{{Color::Red, "red"}, {Color::Green, "green"}, {Color::Blue, "blue"}};
  return info;
}

// With only two variants, errors read "expected `left` or `right`" instead of a "one of" list.
inline const json::EnumInfo<Side>& json_enum(json::Tag<Side>) {
  static const json::EnumInfo<Side> info{{Side::Left, "left"}, {Side::Right, "right"}};
  return info;
}

inline const json::Record<Endpoint>& json_record(json::Tag<Endpoint>) {
  static const auto r = json::Record<Endpoint>("Endpoint")
                            .field("name", &Endpoint::name)
                            .field("port", &Endpoint::port)
                            .field("note", &Endpoint::note, json::defaulted);
  return r;
}

inline const json::Record<Sample>& json_record(json::Tag<Sample>) {
  // There are 14 fields, and array positions follow this order. A short array's error names the
  // first missing index without a default. ["a"] reports 3 (small), and ["a","l",true,1] reports 8
  // (reason). So the shortest accepted array has nine elements.
  static const auto r = json::Record<Sample>("Sample")
                            .field("id", &Sample::id)
                            .field("label", &Sample::label, json::default_to(std::string("none")))
                            .field("flag", &Sample::flag, json::defaulted)
                            .field("small", &Sample::small)
                            .field("medium", &Sample::medium, json::defaulted)
                            .field("big", &Sample::big, json::defaulted)
                            .field("offset", &Sample::offset, json::defaulted)
                            .field("ratio", &Sample::ratio, json::defaulted)
                            .field("reason", &Sample::reason, json::absent_none)
                            .field("tags", &Sample::tags, json::defaulted)
                            .field("urls", &Sample::urls, json::defaulted)
                            .field("color", &Sample::color, json::default_to(Color::Red))
                            .field("side", &Sample::side, json::defaulted)
                            .field("endpoint", &Sample::endpoint, json::defaulted);
  return r;
}

inline const json::Record<Node>& json_record(json::Tag<Node>) {
  // Both fields are defaulted, so {} and [] are both complete nodes.
  static const auto r = json::Record<Node>("Node")
                            .field("kids", &Node::kids, json::defaulted)
                            .field("color", &Node::color, json::defaulted);
  return r;
}

inline const json::Record<Top>& json_record(json::Tag<Top>) {
  // node has no option, so a Top without it is refused.
  static const auto r = json::Record<Top>("Top").field("node", &Top::node);
  return r;
}

}  // namespace quillon::json_test
