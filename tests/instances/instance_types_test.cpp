/*
 * Tests the JSON forms of InstanceStatus, InstanceEdition, BedrockConnectionInfo and edition
 * lists. Each input is read once as text through json::parse and once as an nlohmann::json value
 * through json::from_value, so the two readers' results and messages can be compared side by side.
 * Text messages end with the line and column where reading stopped, while value messages have no
 * position. The writers are checked in compact and pretty style, including a pretty round trip
 * that must reproduce its bytes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "instances/instance_types.h"

namespace quillon::instances {
namespace {

template <class T>
std::string type_text_error(std::string_view text) {
  // Returns the reader's message, or the marker "<no error>" when reading succeeds, so an input
  // that unexpectedly succeeds still fails with a readable comparison.
  auto r = json::parse<T>(text);
  return r.ok() ? std::string("<no error>") : r.error().message;
}

template <class T>
std::string type_value_error(std::string_view text) {
  auto r = json::from_value<T>(nlohmann::json::parse(text));
  return r.ok() ? std::string("<no error>") : r.error().message;
}

// The variant list that every unknown-status message quotes, kept in one place so each case can
// append it.
const char* kStatusList = "one of `ready`, `updating`, `downloading`, `running`, `archived`, `locked`";

TEST(InstanceValueTypes, EveryNameReadsAndWritesInBothForms) {
  const std::pair<InstanceStatus, const char*> statuses[] = {
      {InstanceStatus::Ready, "ready"},     {InstanceStatus::Updating, "updating"},
      {InstanceStatus::Downloading, "downloading"}, {InstanceStatus::Running, "running"},
      {InstanceStatus::Archived, "archived"}, {InstanceStatus::Locked, "locked"},
  };
  // Each status is written as its quoted name in both styles, and read back from the bare string
  // or from a one-member object with a null value, with blanks around the colon allowed.
  for (const auto& [status, name] : statuses) {
    std::string quoted = std::string("\"") + name + "\"";
    EXPECT_EQ(json::to_compact(status), quoted);
    EXPECT_EQ(json::to_pretty(status), quoted);
    EXPECT_EQ(instance_status_name(status), name);
    EXPECT_EQ(*json::parse<InstanceStatus>(quoted), status);
    EXPECT_EQ(*json::parse<InstanceStatus>(std::string("{\"") + name + "\" : null }"), status);
    EXPECT_EQ(*json::from_value<InstanceStatus>(nlohmann::json(name)), status);
  }
  EXPECT_EQ(json::to_compact(InstanceEdition::Light), "\"light\"");
  EXPECT_EQ(*json::parse<InstanceEdition>(R"({"light":null})"), InstanceEdition::Light);
  EXPECT_EQ(*json::from_value<InstanceEdition>(nlohmann::json::parse(R"({"light":null})")), InstanceEdition::Light);
}

TEST(InstanceValueTypes, EnumerationErrorsFromTextAndFromValue) {
  struct Case {
    const char* input;
    std::string text_message;
    std::string value_message;
  };
  // For a number or an empty object, the text reader gives a bare "expected value" at the failing
  // place, while the value reader names the type it got. Column 7 for "Ready" is its closing
  // quote.
  const Case status_cases[] = {
      {R"("Ready")", std::string("unknown variant `Ready`, expected ") + kStatusList + " at line 1 column 7",
       std::string("unknown variant `Ready`, expected ") + kStatusList},
      {"5", "expected value at line 1 column 1", "invalid type: integer `5`, expected string or map"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : status_cases) {
    EXPECT_EQ(type_text_error<InstanceStatus>(c.input), c.text_message) << c.input;
    EXPECT_EQ(type_value_error<InstanceStatus>(c.input), c.value_message) << c.input;
  }
  // With two members, the text reader stops at column 13, the end of the first member's null,
  // while the value reader rejects the whole map as having more than one key.
  const Case edition_cases[] = {
      {R"("Light")", "unknown variant `Light`, expected `full` or `light` at line 1 column 7",
       "unknown variant `Light`, expected `full` or `light`"},
      {R"({"light":1})", "invalid type: integer `1`, expected unit at line 1 column 10",
       "invalid type: integer `1`, expected unit"},
      {R"({"light":null,"full":null})", "expected value at line 1 column 13",
       "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : edition_cases) {
    EXPECT_EQ(type_text_error<InstanceEdition>(c.input), c.text_message) << c.input;
    EXPECT_EQ(type_value_error<InstanceEdition>(c.input), c.value_message) << c.input;
  }
  // The text reader catches a non-string key at the key itself. There is no value case, because
  // this input is not JSON that nlohmann can parse.
  EXPECT_EQ(type_text_error<InstanceEdition>(R"({5:null})"), "key must be a string at line 1 column 2");
}

TEST(InstanceValueTypes, BedrockReads) {
  // Key order does not matter, undeclared keys are skipped, and protocol_uri may be absent or
  // null. The array form reads with three elements, and the fourth is optional.
  const std::pair<const char*, BedrockConnectionInfo> cases[] = {
      {R"({"server_name":"s","host":"h","port":65535})", {"s", "h", 65535, std::nullopt}},
      {R"({"port":0,"host":"h","server_name":"s","protocol_uri":"bedrock://x","extra":{"a":[[]]}})",
       {"s", "h", 0, "bedrock://x"}},
      {R"({"server_name":"s","host":"h","port":1,"protocol_uri":null})", {"s", "h", 1, std::nullopt}},
      {R"(["s","h",19132])", {"s", "h", 19132, std::nullopt}},
      {R"(["s","h",19132,null])", {"s", "h", 19132, std::nullopt}},
      {R"(["s","h",19132,"u"])", {"s", "h", 19132, "u"}},
  };
  for (const auto& [text, expected] : cases) {
    auto t = json::parse<BedrockConnectionInfo>(text);
    ASSERT_TRUE(t.ok()) << text << ": " << t.message();
    EXPECT_EQ(*t, expected) << text;
    auto v = json::from_value<BedrockConnectionInfo>(nlohmann::json::parse(text));
    ASSERT_TRUE(v.ok()) << text << ": " << v.message();
    EXPECT_EQ(*v, expected) << text;
  }
}

TEST(InstanceValueTypes, BedrockErrors) {
  struct Case {
    const char* input;
    const char* text_message;
    const char* value_message;
  };
  // A fifth element gives trailing characters as text but invalid length 5 as a value. Port is a
  // u16, so 65536, -1, 80.0 and "80" are all rejected.
  const Case cases[] = {
      {R"(["s","h"])", "invalid length 2, expected struct BedrockConnectionInfo with 4 elements at line 1 column 9",
       "invalid length 2, expected struct BedrockConnectionInfo with 4 elements"},
      {R"(["s","h",1,null,5])", "trailing characters at line 1 column 17",
       "invalid length 5, expected fewer elements in array"},
      {R"({"server_name":"s","port":1})", "missing field `host` at line 1 column 28", "missing field `host`"},
      {R"({"server_name":"s","host":"h","port":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 42",
       "invalid value: integer `65536`, expected u16"},
      {R"({"server_name":"s","host":"h","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 39",
       "invalid value: integer `-1`, expected u16"},
      {R"({"server_name":"s","host":"h","port":80.0})",
       "invalid type: floating point `80.0`, expected u16 at line 1 column 41",
       "invalid type: floating point `80.0`, expected u16"},
      {R"({"server_name":"s","host":"h","port":"80"})",
       "invalid type: string \"80\", expected u16 at line 1 column 41", "invalid type: string \"80\", expected u16"},
      {R"({"server_name":"s","host":5,"port":1})", "invalid type: integer `5`, expected a string at line 1 column 27",
       "invalid type: integer `5`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct BedrockConnectionInfo at line 1 column 3",
       "invalid type: string \"x\", expected struct BedrockConnectionInfo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(type_text_error<BedrockConnectionInfo>(c.input), c.text_message) << c.input;
    EXPECT_EQ(type_value_error<BedrockConnectionInfo>(c.input), c.value_message) << c.input;
  }
  // Only the text reader can see a repeated key. Column 32 is the closing quote of the repeated
  // key.
  EXPECT_EQ(type_text_error<BedrockConnectionInfo>(R"({"server_name":"s","server_name":"s"})"),
            "duplicate field `server_name` at line 1 column 32");
}

TEST(InstanceValueTypes, WrittenForms) {
  // protocol_uri is written as null rather than omitted, in both styles.
  const BedrockConnectionInfo info{"Servidor", "play.example.net", 19132, std::nullopt};
  EXPECT_EQ(json::to_compact(info),
            R"({"server_name":"Servidor","host":"play.example.net","port":19132,"protocol_uri":null})");
  const char* pretty = R"({
  "server_name": "Servidor",
  "host": "play.example.net",
  "port": 19132,
  "protocol_uri": null
})";
  EXPECT_EQ(json::to_pretty(info), pretty);
  // Reading the pretty text back and writing it again must give identical bytes.
  EXPECT_EQ(json::to_pretty(*json::parse<BedrockConnectionInfo>(pretty)), pretty);

  const std::vector<InstanceEdition> none;
  EXPECT_EQ(json::to_compact(none), "[]");
  // An empty list stays [] in pretty style too, with no line break inside.
  EXPECT_EQ(json::to_pretty(none), "[]");
  const std::vector<InstanceEdition> both{InstanceEdition::Full, InstanceEdition::Light, InstanceEdition::Full};
  EXPECT_EQ(json::to_compact(both), R"(["full","light","full"])");
  // Duplicate editions are kept in order; nothing is removed or sorted on writing.
  EXPECT_EQ(json::to_pretty(both), "[\n  \"full\",\n  \"light\",\n  \"full\"\n]");
  EXPECT_EQ(*json::parse<std::vector<InstanceEdition>>(json::to_pretty(both)), both);
  // An empty optional edition is written as null.
  EXPECT_EQ(json::to_compact(std::optional<InstanceEdition>()), "null");
}

}  // namespace
}  // namespace quillon::instances
