#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "json/json.h"
#include "sample_records.h"

namespace quillon::json_test {
namespace {

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
  };
  for (const auto& [value, written] : cases) {
    EXPECT_EQ(json::to_compact(value), written);
    // What is written reads back unchanged.
    EXPECT_EQ(*json::parse<std::string>(written), value);
  }
}

TEST(JsonWriter, FloatsInShortestForm) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},     {-2.5, "-2.5"},      {0.1, "0.1"},      {0.0001, "0.0001"}, {0.00001, "0.00001"},
      {1e-6, "1e-6"},   {1.5e-7, "1.5e-7"},  {1e15, "1000000000000000.0"},        {1e16, "1e16"},
      {1e300, "1e300"}, {123456789012345680000.0, "1.2345678901234568e20"},      {0.0, "0.0"},
      {-0.0, "-0.0"},   {5e-324, "5e-324"},  {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json::format_float(value), text);
    EXPECT_EQ(*json::parse<double>(text), value) << text;
  }
}

Sample full_sample() {
  Sample s;
  s.id = "i";
  s.label = "";
  s.small = 1;
  s.big = 18446744073709551615u;
  s.offset = -3;
  s.ratio = 0.5;
  s.tags = {"a", "b"};
  s.urls = {{"k", "v"}};
  s.color = Color::Blue;
  s.endpoint = Endpoint{"h", 80, std::nullopt};
  return s;
}

TEST(JsonWriter, CompactWritesEveryKeyInDeclarationOrder) {
  EXPECT_EQ(json::to_compact(full_sample()),
            R"({"id":"i","label":"","flag":false,"small":1,"medium":0,"big":18446744073709551615,"offset":-3,)"
            R"("ratio":0.5,"reason":null,"tags":["a","b"],"urls":{"k":"v"},"color":"blue","side":null,)"
            R"("endpoint":{"name":"h","port":80,"note":null}})");
}

TEST(JsonWriter, PrettyLayout) {
  Sample s = full_sample();
  s.tags.clear();
  s.urls.clear();
  const char* expected = R"({
  "id": "i",
  "label": "",
  "flag": false,
  "small": 1,
  "medium": 0,
  "big": 18446744073709551615,
  "offset": -3,
  "ratio": 0.5,
  "reason": null,
  "tags": [],
  "urls": {},
  "color": "blue",
  "side": null,
  "endpoint": {
    "name": "h",
    "port": 80,
    "note": null
  }
})";
  EXPECT_EQ(json::to_pretty(s), expected);
  // Round trip: the indented text reads back and is written again byte for byte.
  auto back = json::parse<Sample>(expected);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(json::to_pretty(*back), expected);

  EXPECT_EQ(json::to_pretty(std::vector<std::string>{"a", "b"}), "[\n  \"a\",\n  \"b\"\n]");
}

TEST(JsonWriter, PrettyAtADepthAndInsideALargerDocument) {
  EXPECT_EQ(json::to_pretty(Endpoint{"h", 1, "n"}, 1), "{\n    \"name\": \"h\",\n    \"port\": 1,\n    \"note\": \"n\"\n  }");

  std::string out;
  json::Writer w(out, json::Writer::Style::Pretty);
  w.begin_object();
  w.key("list");
  w.begin_array();
  json::write(w, Endpoint{"a", 2, std::nullopt});
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, R"({
  "list": [
    {
      "name": "a",
      "port": 2,
      "note": null
    }
  ],
  "empty": []
})");
}

TEST(JsonWriter, ParsedValuesInKeyOrderAndAnyDepth) {
  auto value = nlohmann::json::parse(R"({"b":[1,-2,1.5,1e300,"x\u0001/\u00e9",true,null,{}],"a":{}})");
  std::string compact;
  json::Writer c(compact);
  json::write_value(c, value);
  EXPECT_EQ(compact, "{\"a\":{},\"b\":[1,-2,1.5,1e300,\"x\\u0001/\xc3\xa9\",true,null,{}]}");

  std::string pretty;
  json::Writer p(pretty, json::Writer::Style::Pretty);
  json::write_value(p, nlohmann::json::parse(R"({"k":[{"x":1}],"e":[]})"));
  EXPECT_EQ(pretty, "{\n  \"e\": [],\n  \"k\": [\n    {\n      \"x\": 1\n    }\n  ]\n}");

  const std::size_t deep = 100000;
  auto nested = nlohmann::json::parse(std::string(deep, '[') + std::string(deep, ']'));
  std::string out;
  json::Writer d(out);
  json::write_value(d, nested);
  EXPECT_EQ(out, std::string(deep, '[') + std::string(deep, ']'));
}

}  // namespace
}  // namespace quillon::json_test
