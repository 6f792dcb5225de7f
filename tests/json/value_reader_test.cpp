#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "json/json.h"
#include "sample_records.h"

namespace quillon::json_test {
namespace {

// nlohmann::json::parse throws on bad text here, so every case must be valid JSON.
std::string value_error(std::string_view text) {
  auto r = json::from_value<Sample>(nlohmann::json::parse(text));
  return r.ok() ? std::string("<no error>") : r.error().message;
}

TEST(JsonValueReader, DescribesTheValueFound) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"1.5", "floating point `1.5`"},
      {"3.0", "floating point `3.0`"},
      {"1e300", "floating point `1e300`"},
      {R"("a\"b\\c\nd\u0001")", R"(string "a\"b\\c\nd\u{1}")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, found] : cases) {
    auto r = json::from_value<bool>(nlohmann::json::parse(text));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message, std::string("invalid type: ") + found + ", expected a boolean") << text;
    EXPECT_EQ(r.error().line, 0);
  }
  EXPECT_EQ(json::from_value<std::string>(nlohmann::json(true)).message(),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(json::from_value<std::string>(nlohmann::json(false)).message(),
            "invalid type: boolean `false`, expected a string");
}

TEST(JsonValueReader, ScalarWidthsAndKinds) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("x")", "invalid type: string \"x\", expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"3.0", "invalid type: floating point `3.0`, expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"{}", "invalid type: map, expected u32"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(json::from_value<std::uint32_t>(nlohmann::json::parse(text)).message(), message) << text;
  // The top of the u32 range is accepted.
  EXPECT_EQ(*json::from_value<std::uint32_t>(nlohmann::json::parse("4294967295")), 4294967295u);
  EXPECT_EQ(*json::from_value<std::uint32_t>(nlohmann::json(7)), 7u);  // built as a signed number
  EXPECT_EQ(*json::from_value<std::int64_t>(nlohmann::json::parse("-9223372036854775808")), INT64_MIN);
}

TEST(JsonValueReader, RecordErrors) {
  // Where the text reader reports "trailing characters" for 15 elements, this reader reports the
  // length found. An endpoint array longer than three elements is refused the same way. A bare 5
  // or null for an enumeration is described as "expected string or map".
  const std::pair<const char*, const char*> cases[] = {
      {"5", "invalid type: integer `5`, expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample"},
      {"{}", "missing field `id`"},
      {R"({"small":1,"ID":"a"})", "missing field `id`"},
      // Members are visited in ascending key order: "id" before "small".
      {R"({"small":"x","id":5})", "invalid type: integer `5`, expected a string"},
      // Wrong kinds are reported before absent keys.
      {R"({"small":"x"})", "invalid type: string \"x\", expected u8"},
      {R"({"id":"a","small":1,"label":null})", "invalid type: null, expected a string"},
      {R"({"id":"a","small":1,"tags":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"id":"a","small":1,"urls":[]})", "invalid type: sequence, expected a map"},
      {R"({"id":"a","small":1,"endpoint":"x"})", "invalid type: string \"x\", expected struct Endpoint"},
      {R"({"id":"a","small":1,"endpoint":{"name":"n","port":70000}})", "invalid value: integer `70000`, expected u16"},
      {R"(["a"])", "invalid length 3, expected struct Sample with 14 elements"},
      {R"(["a","l",true,1])", "invalid length 8, expected struct Sample with 14 elements"},
      {R"(["a","l",true,1,2,3,4,0.5,null,[],{},"red",null,null,1])",
       "invalid length 15, expected fewer elements in array"},
      {R"({"id":"a","small":1,"endpoint":["n",1,null,4,5]})", "invalid length 5, expected fewer elements in array"},
      // Enumerations.
      {R"({"id":"a","small":1,"color":"Red"})", "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
      {R"({"id":"a","small":1,"side":"Left"})", "unknown variant `Left`, expected `left` or `right`"},
      {R"({"id":"a","small":1,"color":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"id":"a","small":1,"color":null})", "invalid type: null, expected string or map"},
      {R"({"id":"a","small":1,"color":{}})", "invalid value: map, expected map with a single key"},
      {R"({"id":"a","small":1,"color":{"red":null,"blue":null}})", "invalid value: map, expected map with a single key"},
      {R"({"id":"a","small":1,"color":{"red":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"id":"a","small":1,"color":{"Red":null}})", "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
  };
  // value_error returns the message without position, or "<no error>".
  for (const auto& [text, message] : cases) EXPECT_EQ(value_error(text), message) << text;
}

TEST(JsonValueReader, RepeatedKeyKeepsTheLastValueWhereTextFails) {
  const char* text = R"({"id":"a","small":1,"id":"b"})";
  // nlohmann keeps only the last "id", so from_value sees "b" and never meets a duplicate.
  auto v = json::from_value<Sample>(nlohmann::json::parse(text));
  ASSERT_TRUE(v.ok()) << v.message();
  EXPECT_EQ(v->id, "b");
  EXPECT_EQ(json::parse<Sample>(text).error().message, "duplicate field `id` at line 1 column 24");
}

TEST(JsonValueReader, SameRecordAsTheTextReader) {
  // Mixes an undeclared "zz", a null reason, an integer ratio and a two-element endpoint array, so
  // both readers meet the same conversions.
  const char* text =
      R"({"id":"x","small":3,"zz":[[{"deep":1}]],"tags":["b","a"],"color":{"green":null},"side":"left",
          "endpoint":["h",8080],"urls":{"k":"v"},"reason":null,"ratio":7})";
  auto from_text = json::parse<Sample>(text);
  auto from_value = json::from_value<Sample>(nlohmann::json::parse(text));
  ASSERT_TRUE(from_text.ok()) << from_text.message();
  ASSERT_TRUE(from_value.ok()) << from_value.message();
  EXPECT_EQ(*from_text, *from_value);
  EXPECT_EQ(from_value->label, "none");
  // The integer 7 is accepted for the double field and read as 7.0.
  EXPECT_EQ(from_value->ratio, 7.0);
  EXPECT_EQ(from_value->endpoint, (Endpoint{"h", 8080, std::nullopt}));
}

TEST(JsonValueReader, ListFailsWholeOnTheFirstBadElement) {
  auto ok = json::from_value<std::vector<Sample>>(nlohmann::json::parse(R"([{"id":"a","small":1}])"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 1u);
  auto bad = json::from_value<std::vector<Sample>>(
      nlohmann::json::parse(R"([{"id":"a","small":1},{"id":"b","small":2},{"small":3}])"));
  // The third element's own message is returned, with no index. No partial list is returned with
  // it.
  EXPECT_EQ(bad.message(), "missing field `id`");
  EXPECT_EQ(json::from_value<std::vector<Sample>>(nlohmann::json::parse("{}")).message(),
            "invalid type: map, expected a sequence");
  EXPECT_TRUE(json::from_value<std::vector<Sample>>(nlohmann::json::parse("[]"))->empty());
}

}  // namespace
}  // namespace quillon::json_test
