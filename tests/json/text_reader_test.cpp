/*
 * Pins the text reader's exact error messages and positions for Sample and for top-level scalars,
 * plus the values it builds on success. Every message ends with " at line L column C". Lines count
 * from 1, and the column is the number of bytes of that line read when the error is raised, so 0
 * means none yet. The remaining tests cover defaults, null handling, every field kind, skipping
 * undeclared keys, the array form, strict parsing against parse_lenient, and scalars at top level.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "sample_records.h"

namespace quillon::json_test {
namespace {

// One input and the complete message it must produce.
struct ErrorCase {
  const char* text;
  const char* message;
};

// Returns "<no error>" on success, so a wrong acceptance shows up as a readable mismatch instead
// of a crash.
std::string text_error(std::string_view text) {
  auto r = json::parse<Sample>(text);
  return r.ok() ? std::string("<no error>") : r.error().message;
}

TEST(JsonTextReader, RecordErrorsCarryExactTextAndPosition) {
  // Worked positions. In {"id":"a","small":256} the number ends at byte 21, so the column is 21.
  // For -1 the column is 20, the last digit. A missing field is raised at the closing brace,
  // column 11 in {"small":1}. The number -0, 1e2, and integers past u64 are read as floating
  // point, so they fail as a wrong type, not a wrong value. An enumeration given 5, null or {}
  // fails as "expected value" at that byte.
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"id":"a","small":1} x)", "trailing characters at line 1 column 22"},
      {R"({"id":"a","small":1}{})", "trailing characters at line 1 column 21"},
      {R"({"id":"a","small":1,})", "trailing comma at line 1 column 21"},
      {R"({"id":"a" "small":1})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id":"a",5:1})", "key must be a string at line 1 column 11"},
      {R"({5:1})", "key must be a string at line 1 column 2"},
      {R"({"id" "a"})", "expected `:` at line 1 column 7"},
      {R"({"id":})", "expected value at line 1 column 7"},
      {R"({"id":"a)", "EOF while parsing a string at line 1 column 8"},
      {R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
      {R"({"id":tru})", "expected ident at line 1 column 10"},
      {R"({"id":"\x"})", "invalid escape at line 1 column 9"},
      {"{\"id\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"id\":\"\xff\"}", "invalid unicode code point at line 1 column 9"},
      {R"({"id":"a","small":01})", "invalid number at line 1 column 20"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      // The value of the record itself.
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      // Keys: duplicate before its value is read, missing after the closing brace.
      {R"({"id":"a","small":1,"id":)", "duplicate field `id` at line 1 column 24"},
      {R"({"id":"a","id":"a","small":1})", "duplicate field `id` at line 1 column 14"},
      {R"({"small":1})", "missing field `id` at line 1 column 11"},
      {R"({ })", "missing field `id` at line 1 column 3"},
      {R"({"id":"a"})", "missing field `small` at line 1 column 10"},
      {R"({"ID":"a","small":1})", "missing field `id` at line 1 column 20"},
      // Kinds of values.
      {R"({"id":null,"small":1})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","small":"x"})", "invalid type: string \"x\", expected u8 at line 1 column 21"},
      {R"({"id":"a","small":256})", "invalid value: integer `256`, expected u8 at line 1 column 21"},
      {R"({"id":"a","small":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 20"},
      {R"({"id":"a","small":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 21"},
      {R"({"id":"a","small":1e2})", "invalid type: floating point `100.0`, expected u8 at line 1 column 21"},
      {R"({"id":"a","small":null})", "invalid type: null, expected u8 at line 1 column 22"},
      {R"({"id":"a","small":[1]})", "invalid type: sequence, expected u8 at line 1 column 18"},
      {R"({"id":"a","small":1,"medium":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 39"},
      {R"({"id":"a","small":1,"big":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 46"},
      {R"({"id":"a","small":1,"big":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 28"},
      {R"({"id":"a","small":1,"offset":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 48"},
      {R"({"id":"a","small":1,"ratio":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 31"},
      {R"({"id":"a","small":1,"flag":null})", "invalid type: null, expected a boolean at line 1 column 31"},
      {R"({"id":"a","small":1,"label":null})", "invalid type: null, expected a string at line 1 column 32"},
      {R"({"id":"a","small":1,"tags":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 30"},
      {R"({"id":"a","small":1,"tags":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 33"},
      {R"({"id":"a","small":1,"tags":null})", "invalid type: null, expected a sequence at line 1 column 31"},
      {R"({"id":"a","small":1,"urls":[]})", "invalid type: sequence, expected a map at line 1 column 27"},
      {R"({"id":"a","small":1,"urls":{"k":null}})", "invalid type: null, expected a string at line 1 column 36"},
      {R"({"id":"a","small":1,"endpoint":"x"})",
       "invalid type: string \"x\", expected struct Endpoint at line 1 column 34"},
      {R"({"id":"a","small":1,"endpoint":{"name":"n"}})", "missing field `port` at line 1 column 43"},
      {R"({"id":"a","small":1,"endpoint":{"name":"n","port":65536}})",
       "invalid value: integer `65536`, expected u16 at line 1 column 55"},
      // Enumerations.
      {R"({"id":"a","small":1,"color":"Red"})",
       "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 33"},
      {R"({"id":"a","small":1,"side":"Left"})", "unknown variant `Left`, expected `left` or `right` at line 1 column 33"},
      {R"({"id":"a","small":1,"color":{"Red":null}})",
       "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 34"},
      {R"({"id":"a","small":1,"color":5})", "expected value at line 1 column 29"},
      {R"({"id":"a","small":1,"color":null})", "expected value at line 1 column 29"},
      {R"({"id":"a","small":1,"color":{}})", "expected value at line 1 column 30"},
      {R"({"id":"a","small":1,"color":{1:null}})", "key must be a string at line 1 column 30"},
      {R"({"id":"a","small":1,"color":{"red":1}})", "invalid type: integer `1`, expected unit at line 1 column 36"},
      {R"({"id":"a","small":1,"color":{"red":null,"blue":null}})", "expected value at line 1 column 39"},
      // Array form: the number is the first missing position without a default.
      {R"(["a"])", "invalid length 3, expected struct Sample with 14 elements at line 1 column 5"},
      {R"(["a","l",true,1])", "invalid length 8, expected struct Sample with 14 elements at line 1 column 16"},
      {R"(["a","l",true,1,2,3,4,0.5,null,[],{},"red",null,null,1])", "trailing characters at line 1 column 54"},
      {R"(["a","l",true,1,2,3,4,0.5,null,[],{},"red",null,null,])", "trailing comma at line 1 column 54"},
  };
  // Each case parses on its own, and the input is printed on mismatch so the failing case is
  // named.
  for (const auto& c : cases) EXPECT_EQ(text_error(c.text), c.message) << c.text;
}

TEST(JsonTextReader, PositionCountsLinesAndBytes) {
  EXPECT_EQ(text_error("{\n  \"id\": 5\n}"), "invalid type: integer `5`, expected a string at line 2 column 9");
  EXPECT_EQ(text_error("{\r\n\"small\":1\r\n}"), "missing field `id` at line 3 column 1");
  // Line and column are also available as numbers. The third line, `  {"id": true`, has 13 bytes,
  // and the error is raised after all of them are read.
  auto r = json::parse<Sample>("\n\n  {\"id\": true");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().line, 3);
  EXPECT_EQ(r.error().column, 13);
}

TEST(JsonTextReader, RequiredOnlyObjectTakesDefaults) {
  // Keys may come in any order. Only the two fields without a default are given.
  auto r = json::parse<Sample>(R"({"small":7,"id":"x"})");
  ASSERT_TRUE(r.ok()) << r.message();
  Sample expected;
  expected.id = "x";
  expected.small = 7;
  // label defaults to "none", not to empty. Every other field keeps its member initializer.
  expected.label = "none";
  EXPECT_EQ(*r, expected);
}

TEST(JsonTextReader, NullGivesNoneOnlyWhereAllowed) {
  // reason, side and endpoint accept null as none. The error cases show null refused for label,
  // flag, small and tags.
  auto r = json::parse<Sample>(R"({"id":"x","small":1,"reason":null,"side":null,"endpoint":null})");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(r->reason);
  EXPECT_FALSE(r->side);
  EXPECT_FALSE(r->endpoint);
}

TEST(JsonTextReader, ReadsEveryKindOfField) {
  auto r = json::parse<Sample>(R"( {
    "id": "x\u00e9\ud83d\ude00\n\"/",
    "label": "",
    "flag": true,
    "small": 255,
    "medium": 4294967295,
    "big": 18446744073709551615,
    "offset": -9223372036854775808,
    "ratio": 2.5e-3,
    "reason": "r",
    "tags": ["b", "a", "b"],
    "urls": {"k": "1", "k": "2", "j": "3"},
    "color": {"blue": null},
    "side": "right",
    "endpoint": ["n", 0]
  } )");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->id, "x\xc3\xa9\xf0\x9f\x98\x80\n\"/");
  EXPECT_EQ(r->label, "");
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->small, 255);
  EXPECT_EQ(r->medium, 4294967295u);
  EXPECT_EQ(r->big, 18446744073709551615u);
  EXPECT_EQ(r->offset, INT64_MIN);
  EXPECT_DOUBLE_EQ(r->ratio, 0.0025);
  EXPECT_EQ(r->reason, "r");
  // A list keeps order and duplicates as given.
  EXPECT_EQ(r->tags, (std::vector<std::string>{"b", "a", "b"}));
  // Repeated keys inside a map value are allowed, unlike repeated record fields, and the later "k"
  // wins.
  EXPECT_EQ(r->urls, (std::unordered_map<std::string, std::string>{{"k", "2"}, {"j", "3"}}));
  EXPECT_EQ(r->color, Color::Blue);
  EXPECT_EQ(r->side, Side::Right);
  EXPECT_EQ(r->endpoint, (Endpoint{"n", 0, std::nullopt}));
}

TEST(JsonTextReader, UndeclaredKeysAreSkippedWithAnyValueAndMayRepeat) {
  auto r = json::parse<Sample>(
      R"({"x":{"a":[1,-2.5e3,{"b":null}],"c":"\"}"},"id":"i","x":[true,false],"Id":5,"small":1,"x":"\ud800"})");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->id, "i");
  // A skipped value must still be well-formed.
  EXPECT_EQ(text_error(R"({"x":[1,],"id":"i","small":1})"), "expected value at line 1 column 9");
  EXPECT_EQ(text_error(R"({"x":{"a" 1},"id":"i","small":1})"), "expected `:` at line 1 column 11");
  EXPECT_EQ(text_error(R"({"x":[1 2],"id":"i","small":1})"), "expected `,` or `]` at line 1 column 9");
}

TEST(JsonTextReader, ArrayFormShortestAndLongest) {
  // Nine elements is the shortest array form, because position 8 (reason) has no default. The five
  // positions after it take their defaults.
  auto shortest = json::parse<Sample>(R"(["a","l",true,1,2,3,-4,0.5,null])");
  ASSERT_TRUE(shortest.ok()) << shortest.message();
  EXPECT_EQ(shortest->offset, -4);
  EXPECT_EQ(shortest->color, Color::Red);
  EXPECT_TRUE(shortest->tags.empty());

  // All 14 elements, with endpoint given in its own three-element array form.
  auto longest = json::parse<Sample>(R"(["a","l",true,1,2,3,4,0.5,"r",["t"],{"k":"v"},"green","left",["n",1,"z"]])");
  ASSERT_TRUE(longest.ok()) << longest.message();
  EXPECT_EQ(longest->endpoint, (Endpoint{"n", 1, "z"}));
  EXPECT_EQ(longest->side, Side::Left);
}

TEST(JsonTextReader, StrictAndLenientTopLevel) {
  const char* text = R"({"id":"a","small":1} {"id":"b")";
  // A strict parse allows only whitespace after the value. The { of the second record at column 22
  // is refused.
  EXPECT_EQ(json::parse<Sample>(text).error().message, "trailing characters at line 1 column 22");
  // The lenient parse ignores what follows the first value, so the unfinished second record causes
  // no error.
  auto lenient = json::parse_lenient<Sample>(text);
  ASSERT_TRUE(lenient.ok()) << lenient.message();
  ASSERT_TRUE(lenient->has_value());
  EXPECT_EQ((*lenient)->id, "a");

  // Input that is only whitespace gives success with an empty optional, not an error.
  auto blank = json::parse_lenient<Sample>(" \n\t\r ");
  ASSERT_TRUE(blank.ok());
  EXPECT_FALSE(blank->has_value());
  // Any other byte must still start a valid value.
  EXPECT_EQ(json::parse_lenient<Sample>(" x").error().message,
            "expected value at line 1 column 2");
}

TEST(JsonTextReader, ScalarsAtTopLevel) {
  // Top-level scalars use the same messages, naming the type as u32.
  EXPECT_EQ(json::parse<std::uint32_t>("\"x\"").error().message,
            "invalid type: string \"x\", expected u32 at line 1 column 3");
  EXPECT_EQ(json::parse<std::uint32_t>("-1").error().message,
            "invalid value: integer `-1`, expected u32 at line 1 column 2");
  EXPECT_EQ(*json::parse<std::uint32_t>(" 4294967295 "), 4294967295u);
  EXPECT_EQ(*json::parse<std::vector<std::string>>("[]"), std::vector<std::string>{});
  EXPECT_EQ(json::parse<std::vector<std::string>>("[\"a\",]").error().message, "trailing comma at line 1 column 6");
  // 1e400 overflows a double and is refused. 1e-400 underflows and reads as 0.0.
  EXPECT_EQ(json::parse<double>("1e400").error().message, "number out of range at line 1 column 5");
  EXPECT_EQ(*json::parse<double>("1e-400"), 0.0);
}

}  // namespace
}  // namespace quillon::json_test
