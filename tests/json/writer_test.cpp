#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_map>
#include <utility>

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

// A hash map's own order depends on how it was filled, so a map read back could come out in another order
// than it was written in. Every map is written with its keys in ascending byte order instead: written, read
// back and written again, it gives the same text, compact or indented, from text or from a parsed value.
TEST(JsonWriter, MapsInByteOrderOfTheirKeysSoTheyWriteBackTheSame) {
  using Map = std::unordered_map<std::string, std::string>;
  // An object of the keys k{from} to k{to} with empty values, in that order.
  auto keys = [](int from, int to) {
    const int step = from <= to ? 1 : -1;
    std::string text = "{";
    for (int i = from; i != to + step; i += step) {
      if (i != from) text += ',';
      text += "\"k" + std::to_string(i) + "\":\"\"";
    }
    return text + "}";
  };
  const std::pair<std::string, std::string> cases[] = {
      {R"({"d":"","":""})", R"({"":"","d":""})"},
      {R"({"b":"1","a":"2","c":"3"})", R"({"a":"2","b":"1","c":"3"})"},
      {R"({"ab":"1","a":"2","b":"3","":"4"})", R"({"":"4","a":"2","ab":"1","b":"3"})"},
      // Bytes compare unsigned: upper case before lower case before any non-ASCII character.
      {"{\"\xc3\xa9\":\"1\",\"z\":\"2\",\"Z\":\"3\"}", "{\"Z\":\"3\",\"z\":\"2\",\"\xc3\xa9\":\"1\"}"},
      {R"({"k":"1","j":"2","k":"3"})", R"({"j":"2","k":"3"})"},
      {keys(99, 10), keys(10, 99)},  // the table grows several times while it is read
  };
  for (const auto& [text, written] : cases) {
    auto map = json::parse<Map>(text);
    ASSERT_TRUE(map.ok()) << map.message();
    EXPECT_EQ(json::to_compact(*map), written) << text;
    auto back = json::parse<Map>(written);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(json::to_compact(*back), written) << text;
    EXPECT_EQ(json::to_pretty(*back), json::to_pretty(*map)) << text;
    auto from_value = json::from_value<Map>(nlohmann::json::parse(written));
    ASSERT_TRUE(from_value.ok()) << from_value.message();
    EXPECT_EQ(json::to_compact(*from_value), written) << text;
  }

  // The same inside a record, indented: the input on which the fuzz target first stopped.
  auto sample = json::parse<Sample>(R"({"id":"","small":1,"urls":{"d":"","":""}})");
  ASSERT_TRUE(sample.ok()) << sample.message();
  const std::string pretty = json::to_pretty(*sample);
  EXPECT_NE(pretty.find("\"urls\": {\n    \"\": \"\",\n    \"d\": \"\"\n  }"), std::string::npos) << pretty;
  auto again = json::parse<Sample>(pretty);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(json::to_pretty(*again), pretty);
}

}  // namespace
}  // namespace quillon::json_test
