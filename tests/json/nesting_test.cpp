#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "json/json.h"
#include "sample_records.h"

namespace quillon::json_test {
namespace {

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(JsonNesting, HundredTwentyEightLevelsReadAndOneMoreFails) {
  // A node in array form is [kids]; its kids list is another level: every bracket is one level.
  auto ok = json::parse<Node>(repeat('[', 128) + repeat(']', 128));
  EXPECT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(json::parse<Node>(repeat('[', 129) + repeat(']', 129)).message(),
            "recursion limit exceeded at line 1 column 129");
  // Far too deep declared values end in the same error, not in a crash.
  EXPECT_EQ(json::parse<Node>(repeat('[', 200000)).message(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonNesting, TheNestingCheckPlacesItsFailureAsTheReaderDoesAndStepsOverStrings) {
  const auto check = [](const std::string& text) { return json::nesting_failure(text).value_or(""); };
  EXPECT_EQ(check(repeat('[', 128) + repeat(']', 128)), "");
  EXPECT_EQ(check(repeat('[', 129) + repeat(']', 129)), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(check("{\"a\":\n" + repeat('[', 300)), "recursion limit exceeded at line 2 column 128");
  // Brackets in strings, escaped quotes among them, and closed levels count for nothing.
  EXPECT_EQ(check(R"(["[[[\"[[", {"{{": [1]}, "\\"])" + repeat('[', 127)), "");
  EXPECT_EQ(check(repeat('[', 100) + repeat(']', 100) + repeat('{', 100)), "");
}

TEST(JsonNesting, AnEnumerationObjectTakesALevel) {
  // Top [ at level 1, then node and kids lists alternate up to level 127; the innermost node is level 128.
  const std::string open = repeat('[', 127);
  const std::string close = repeat(']', 127);
  auto as_string = json::parse<Top>(open + R"({"color":"red"})" + close);
  EXPECT_TRUE(as_string.ok()) << as_string.message();
  EXPECT_EQ(json::parse<Top>(open + R"({"color":{"red":null}})" + close).message(),
            "recursion limit exceeded at line 1 column 137");
}

TEST(JsonNesting, SkippedValuesTakeNoBudgetAndDoNotRecurse) {
  const std::size_t deep = 100000;
  auto r = json::parse<Sample>(R"({"zz":)" + repeat('[', deep) + repeat(']', deep) + R"(,"id":"a","small":1})");
  ASSERT_TRUE(r.ok()) << r.message();

  std::string objects;
  for (std::size_t i = 0; i < deep; ++i) objects += R"({"a":)";
  objects += "1";
  objects += repeat('}', deep);
  EXPECT_TRUE(json::parse<Sample>(R"({"zz":)" + objects + R"(,"id":"a","small":1})").ok());

  // Unclosed: an error, not a crash.
  EXPECT_EQ(json::parse<Sample>(R"({"zz":)" + repeat('[', deep)).message(),
            "EOF while parsing a list at line 1 column " + std::to_string(6 + deep));

  // An undeclared deep value inside a declared value 127 levels down.
  std::string text = repeat('[', 127) + R"({"skip":)" + repeat('[', 500) + repeat(']', 500) + "}" + repeat(']', 127);
  auto nested = json::parse<Top>(text);
  EXPECT_TRUE(nested.ok()) << nested.message();
}

TEST(JsonNesting, ParsedValuesHaveTheSameBudget) {
  auto parse = [](std::size_t depth) { return nlohmann::json::parse(repeat('[', depth) + repeat(']', depth)); };
  EXPECT_TRUE(json::from_value<Node>(parse(128)).ok());
  EXPECT_EQ(json::from_value<Node>(parse(129)).message(), "recursion limit exceeded");
  EXPECT_EQ(json::from_value<Node>(parse(100000)).message(), "recursion limit exceeded");
  const std::string open = repeat('[', 127);
  const std::string close = repeat(']', 127);
  EXPECT_TRUE(json::from_value<Top>(nlohmann::json::parse(open + R"({"color":"red"})" + close)).ok());
  EXPECT_EQ(json::from_value<Top>(nlohmann::json::parse(open + R"({"color":{"red":null}})" + close)).message(),
            "recursion limit exceeded");
  // Undeclared members are not read at all, whatever their depth.
  EXPECT_TRUE(json::from_value<Top>(nlohmann::json::parse(R"([{"skip":)" + repeat('[', 100000) + repeat(']', 100000) + "}]")).ok());
}

TEST(JsonNesting, DepthLimitCanBeChosen) {
  EXPECT_TRUE(json::parse<Node>("[[]]", 2).ok());
  EXPECT_EQ(json::parse<Node>("[[[]]]", 2).message(), "recursion limit exceeded at line 1 column 3");
}

}  // namespace
}  // namespace quillon::json_test
