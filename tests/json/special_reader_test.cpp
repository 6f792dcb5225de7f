/*
 * Tests a custom field codec that accepts any JSON value, attached to one record member through
 * field<AnyText>. AnyText::read takes a whole value with read_any: strings are kept, numbers
 * become text, and everything else becomes none. write emits a string or null, so a number that
 * was read comes back out quoted. The first test runs each case through both the text reader and
 * the value reader. The second checks that read_any still refuses malformed values and that its
 * nested arrays count against the depth limit.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "json/json.h"

namespace quillon::json_test {
namespace {

// A field that accepts any JSON value: strings are kept, numbers become their text, anything else none.
struct AnyText {
  using value_type = std::optional<std::string>;
  // Src is whichever reader is in use; each must offer read_any.
  template <class Src>
  static void read(Src& src, value_type& out) {
    json::AnyValue v = src.read_any();
    switch (v.kind) {
      case json::AnyValue::Kind::String: out = std::move(v.string); break;
      case json::AnyValue::Kind::Unsigned: out = std::to_string(v.unsigned_value); break;
      case json::AnyValue::Kind::Signed: out = std::to_string(v.signed_value); break;
      // Floats are formatted with format_float, so 1e3 becomes "1000.0", not "1000".
      case json::AnyValue::Kind::Float: out = json::format_float(v.float_value); break;
      // Booleans, null, arrays and objects all give none, after read_any has consumed the whole
      // value.
      default: out.reset();
    }
  }
  static void write(json::Writer& w, const value_type& v) {
    if (v) w.string(*v);
    else w.null();
  }
};

struct Entry {
  std::string path;
  std::optional<std::string> project_id;
  bool operator==(const Entry&) const = default;
};

const json::Record<Entry>& json_record(json::Tag<Entry>) {
  static const auto r = json::Record<Entry>("Entry")
                            .field("path", &Entry::path)
                            .field<AnyText>("project_id", &Entry::project_id, json::defaulted);
  return r;
}

TEST(JsonSpecialReader, AnyValueFromTextAndFromValue) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"("abc")", "abc"},
      {"12345", "12345"},
      {"-7", "-7"},
      {"1.5", "1.5"},
      {"1e3", "1000.0"},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {R"([1,{"a":[]}])", std::nullopt},
      {R"({"a":{"b":"c"}})", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    std::string text = std::string(R"({"path":"p","project_id":)") + value + "}";
    auto t = json::parse<Entry>(text);
    ASSERT_TRUE(t.ok()) << text << ": " << t.message();
    EXPECT_EQ(t->project_id, expected) << text;
    auto v = json::from_value<Entry>(nlohmann::json::parse(text));
    ASSERT_TRUE(v.ok()) << text << ": " << v.message();
    EXPECT_EQ(v->project_id, expected) << text;
  }
  // The type changes on the way back: 42 is read as "42" and written as a string.
  EXPECT_EQ(json::to_compact(*json::parse<Entry>(R"({"path":"p","project_id":42})")), R"({"path":"p","project_id":"42"})");
}

TEST(JsonSpecialReader, AnyValueMustBeWellFormedAndTakesBudget) {
  EXPECT_EQ(json::parse<Entry>(R"({"path":"p","project_id":[1,]})").message(), "trailing comma at line 1 column 29");
  EXPECT_EQ(json::parse<Entry>(R"({"path":"p","project_id":tx})").message(), "expected ident at line 1 column 27");
  // Entry takes one level, the array the second: a limit of 2 refuses a third.
  EXPECT_TRUE(json::parse<Entry>(R"({"path":"p","project_id":[]})", 2).ok());
  // The outer [ at column 26 is the second level, so the inner [ at column 27 is the third and is
  // refused.
  EXPECT_EQ(json::parse<Entry>(R"({"path":"p","project_id":[[]]})", 2).message(),
            "recursion limit exceeded at line 1 column 27");
}

}  // namespace
}  // namespace quillon::json_test
