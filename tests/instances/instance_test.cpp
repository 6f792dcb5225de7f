/*
 * Tests the QuillonInstance reader and writers. parse_quillon_instance reads text in object or
 * array form and appends the line and column where reading stopped;
 * deserialize_quillon_instance_from_value reads an already parsed nlohmann::json value, and its
 * messages carry no position. quillon_instance_to_json, json::to_pretty and
 * serialize_quillon_instance_pretty write records back out. Inputs come from
 * test::instance_required, with per-key overrides or removals applied by object_text, and
 * without_position strips the place suffix so that text messages can be compared. Round trips
 * check that both written forms read back equal and that rewriting produces identical bytes.
 */
#include "instances/instance.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "support.h"

namespace quillon::instances::instance_test {
namespace {

using test::instance_required;
using test::object_text;
using test::without_position;

// Compact output for a record built from the required keys with every default filled in. Keys
// appear in declaration order, and nullable fields are written as null rather than left out.
const char* const kMinimalCompact =
    R"({"uuid":"u1","display_name":"Isla","launcher_label":"","description":"d","thumbnail_uid":"t",)"
    R"("icon_uid":"i","minecraft_version":"1.21.1","loader":"fabric","loader_version":"0.16.14",)"
    R"("fabric_loader_version":"0.16.10","public":true,"premium_only":false,"access_locked":false,)"
    R"("access_lock_reason":null,"online_players":0,"archived":false,"status":"ready","size":42,)"
    R"("created_at":"2025-01-02T03:04:05+00:00","updated_at":"2025-01-02T03:04:06+00:00","tags":[],)"
    R"("progress":null,"release_version":null,"current_release_id":null,"draft_dirty":null,)"
    R"("server_address":null,"available_editions":[],"default_edition":null,"packwiz_urls":{},"bedrock_info":null})";

// Array form up to draft_dirty (25 elements), the shortest that reads.
const char* const kArray25 =
    R"(["u1","Isla","","d","t","i","1.21.1","fabric","0.16.14","0.16.10",true,false,false,null,0,false,)"
    R"("ready",42,"2025-01-02T03:04:05+00:00","2025-01-02T03:04:06+00:00",[],null,null,null,null)";

// A record that pushes each field to an edge: a quote, newline, tab and backslash that need
// escaping, non-ASCII bytes, the largest u32, u64 and u8 values, duplicate tags and editions, an
// empty packwiz key, and set optionals. It is used to prove that both writers round-trip all of
// them.
QuillonInstance full_instance() {
  QuillonInstance i;
  i.uuid = "9b0f\"quoted\"";
  i.display_name = "Isla \xC3\xB1 / 1";
  i.launcher_label = "label\nline";
  i.description = "tab\there \\ back";
  i.thumbnail_uid = "thumb";
  i.icon_uid = "icon";
  i.minecraft_version = "1.21.1";
  i.loader = "quilt";
  i.loader_version = "0.26.0";
  i.fabric_loader_version = "0.16.10";
  i.is_public = false;
  i.premium_only = true;
  i.access_locked = true;
  i.access_lock_reason = "maintenance";
  // This is the u32 maximum; one more is rejected in ErrorsOfTheObjectForm.
  i.online_players = 4294967295u;
  i.archived = true;
  i.status = InstanceStatus::Locked;
  i.size = 18446744073709551615ull;
  i.created_at = "2025-01-02T03:04:05+00:00";
  i.updated_at = "2025-01-02T03:04:06.5+00:00";
  i.tags = {"pvp", "pvp", ""};
  // This is the u8 maximum; 256 is rejected below.
  i.progress = 255;
  i.release_version = 7;
  i.current_release_id = "rel-7";
  i.draft_dirty = false;
  i.server_address = "play.example.org:25565";
  i.available_editions = {InstanceEdition::Light, InstanceEdition::Full, InstanceEdition::Light};
  i.default_edition = InstanceEdition::Full;
  i.packwiz_urls = {{"full", "https://p/full/pack.toml"}, {"light", "https://p/light/pack.toml"}, {"", "x"}};
  i.bedrock_info = BedrockConnectionInfo{"Isla BE", "be.example.org", 19132, std::nullopt};
  return i;
}

TEST(QuillonInstanceText, RequiredKeysOnlyTakeEveryDefaultAndWriteEveryKey) {
  // instance_required supplies only the mandatory keys, so each other field must come out at its
  // default, and the writer must still emit every key.
  auto r = parse_quillon_instance(object_text(instance_required()));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->launcher_label, "");
  EXPECT_EQ(r->loader, "fabric");
  EXPECT_EQ(r->loader_version, "0.16.14");
  EXPECT_FALSE(r->premium_only);
  EXPECT_FALSE(r->access_locked);
  EXPECT_EQ(r->online_players, 0u);
  EXPECT_TRUE(r->available_editions.empty());
  EXPECT_TRUE(r->packwiz_urls.empty());
  // Every optional field is empty when its key is absent.
  EXPECT_FALSE(r->access_lock_reason || r->progress || r->release_version || r->current_release_id ||
               r->draft_dirty || r->server_address || r->default_edition || r->bedrock_info);
  EXPECT_EQ(quillon_instance_to_json(*r), kMinimalCompact);
}

TEST(QuillonInstanceText, ErrorsOfTheObjectForm) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> overrides;
    std::string message;
  };
  // Each case replaces a key's raw JSON, or removes it with std::nullopt. Key names match
  // case-sensitively, the first absent required key in declaration order is the one reported,
  // numbers are range-checked against u8, u32 and u64, a fraction is not accepted as an integer,
  // and sequence and map elements are type-checked one by one.
  const std::vector<Case> cases = {
      {"launcher_label null", {{"launcher_label", "null"}}, "invalid type: null, expected a string"},
      {"loader null", {{"loader", "null"}}, "invalid type: null, expected a string"},
      {"premium_only null", {{"premium_only", "null"}}, "invalid type: null, expected a boolean"},
      {"progress 256", {{"progress", "256"}}, "invalid value: integer `256`, expected u8"},
      {"online_players 2^32", {{"online_players", "4294967296"}}, "invalid value: integer `4294967296`, expected u32"},
      {"size negative", {{"size", "-1"}}, "invalid value: integer `-1`, expected u64"},
      {"online_players fraction", {{"online_players", "1.5"}}, "invalid type: floating point `1.5`, expected u32"},
      {"uuid in capitals only", {{"uuid", std::nullopt}, {"UUID", "\"u1\""}}, "missing field `uuid`"},
      {"first absent required key", {{"uuid", std::nullopt}, {"display_name", std::nullopt}}, "missing field `uuid`"},
      {"tags with null", {{"tags", "[\"a\",null]"}}, "invalid type: null, expected a string"},
      {"tags with number", {{"tags", "[\"a\",1]"}}, "invalid type: integer `1`, expected a string"},
      {"packwiz_urls null member", {{"packwiz_urls", R"({"a":null})"}}, "invalid type: null, expected a string"},
      {"status in capitals", {{"status", "\"Ready\""}},
       "unknown variant `Ready`, expected one of `ready`, `updating`, `downloading`, `running`, `archived`, `locked`"},
      {"edition unknown", {{"available_editions", "[\"full\",\"heavy\"]"}},
       "unknown variant `heavy`, expected `full` or `light`"},
      {"bedrock_info string", {{"bedrock_info", "\"x\""}}, "invalid type: string \"x\", expected struct BedrockConnectionInfo"},
      {"status null", {{"status", "null"}}, "expected value"},
  };
  for (const auto& c : cases) {
    auto r = parse_quillon_instance(object_text(instance_required(), c.overrides));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(without_position(r.error().message), c.message) << c.name;
  }
}

TEST(QuillonInstanceText, MessagesCarryThePlaceWhereReadingStopped) {
  EXPECT_EQ(parse_quillon_instance("{}").message(), "missing field `uuid` at line 1 column 2");
  EXPECT_EQ(parse_quillon_instance("5").message(), "invalid type: integer `5`, expected struct QuillonInstance at line 1 column 1");
  EXPECT_EQ(parse_quillon_instance(" \n ").message(), "EOF while parsing a value at line 2 column 1");
  auto dup = parse_quillon_instance("{\"display_name\":\"a\",\n\"display_name\":\"a\"}");
  EXPECT_EQ(without_position(dup.message()), "duplicate field `display_name`");
  EXPECT_NE(dup.message().find(" at line 2 column "), std::string::npos);
}

TEST(QuillonInstanceText, UndeclaredKeysAreSkippedWhateverTheyHold) {
  // An undeclared key holding 300 nested arrays, and another holding a string with an escaped
  // quote and a brace, are skipped without error.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  auto r = parse_quillon_instance(
      object_text(instance_required(), {{"extra", R"({"a":[1,{"b":[null,true]}],"c":"\"}"})"}, {"deep", deep}}));
  ASSERT_TRUE(r.ok()) << r.message();
  // The same undeclared key twice is no error.
  std::string twice = object_text(instance_required());
  // Inserting right after the opening brace adds an undeclared key twice; the duplicate check that
  // rejects repeated declared keys does not reject it.
  twice.insert(1, R"("x":1,"x":[2],)");
  EXPECT_TRUE(parse_quillon_instance(twice).ok());
}

TEST(QuillonInstanceText, PackwizKeyRepeatedKeepsTheLaterValue) {
  // Inside packwiz_urls a repeated map key is not an error, and the later value overwrites the
  // earlier one.
  auto r = parse_quillon_instance(object_text(instance_required(), {{"packwiz_urls", R"({"a":"1","a":"2"})"}}));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->packwiz_urls.at("a"), "2");
}

TEST(QuillonInstanceText, NullableFieldsGivenAsNullHoldNone) {
  // Explicit nulls read the same as absent keys, so the output equals the required-keys output.
  auto r = parse_quillon_instance(object_text(
      instance_required(), {{"progress", "null"}, {"release_version", "null"}, {"current_release_id", "null"},
                            {"draft_dirty", "null"}, {"server_address", "null"}, {"default_edition", "null"},
                            {"access_lock_reason", "null"}, {"bedrock_info", "null"}}));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(quillon_instance_to_json(*r), kMinimalCompact);
}

TEST(QuillonInstanceText, ArrayForm) {
  // 25 elements, ending at draft_dirty, is the shortest array accepted, and the last five fields
  // take their defaults.
  auto shortest = parse_quillon_instance(std::string(kArray25) + "]");
  ASSERT_TRUE(shortest.ok()) << shortest.message();
  EXPECT_EQ(quillon_instance_to_json(*shortest), kMinimalCompact);

  std::string a24 = kArray25;
  // Cutting at the last comma drops one element, leaving 24; the message still cites 30, the full
  // field count.
  a24 = a24.substr(0, a24.rfind(',')) + "]";
  EXPECT_EQ(without_position(parse_quillon_instance(a24).message()),
            "invalid length 24, expected struct QuillonInstance with 30 elements");

  // Adding server_address, available_editions, default_edition, packwiz_urls and bedrock_info
  // fills all 30 positions.
  std::string a30 = std::string(kArray25) +
                    R"(,"s",["light"],"full",{"k":"v"},{"server_name":"n","host":"h","port":1,"protocol_uri":null}])";
  auto full = parse_quillon_instance(a30);
  ASSERT_TRUE(full.ok()) << full.message();
  EXPECT_EQ(full->bedrock_info->port, 1);
  EXPECT_EQ(full->default_edition, InstanceEdition::Full);

  // A 31st element: the text reader reports trailing characters, whereas the value reader in
  // ArrayForm below reports invalid length 31.
  std::string a31 = a30.substr(0, a30.size() - 1) + ",1]";
  EXPECT_EQ(without_position(parse_quillon_instance(a31).message()), "trailing characters");
}

TEST(QuillonInstanceText, NestingBudgetIsEnforced) {
  // bedrock_info adds one object level inside the record. A budget of 2 parses and a budget of 1
  // fails, so the outer object itself uses one level.
  std::string text = object_text(instance_required(), {{"bedrock_info", R"({"server_name":"n","host":"h","port":1})"}});
  EXPECT_TRUE(json::parse<QuillonInstance>(text, 2).ok());
  EXPECT_EQ(without_position(json::parse<QuillonInstance>(text, 1).message()), "recursion limit exceeded");
}

TEST(QuillonInstanceWriters, RoundTripBothFormsAndIndentedBytesAreStable) {
  const QuillonInstance original = full_instance();
  // The compact writer keeps everything on one line, escapes the newline, and leaves "/" and UTF-8
  // bytes unescaped.
  std::string compact = quillon_instance_to_json(original);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_NE(compact.find("\"label\\nline\""), std::string::npos);
  EXPECT_NE(compact.find("Isla \xC3\xB1 / 1"), std::string::npos);  // "/" and non-ASCII written as they are
  auto from_compact = parse_quillon_instance(compact);
  ASSERT_TRUE(from_compact.ok()) << from_compact.message();
  EXPECT_EQ(*from_compact, original);

  // Pretty output must read back equal, and rewriting it in either style must reproduce the
  // earlier bytes exactly.
  std::string pretty = json::to_pretty(original);
  auto from_pretty = parse_quillon_instance(pretty);
  ASSERT_TRUE(from_pretty.ok()) << from_pretty.message();
  EXPECT_EQ(*from_pretty, original);
  EXPECT_EQ(json::to_pretty(*from_pretty), pretty);
  EXPECT_EQ(quillon_instance_to_json(*from_pretty), compact);
}

TEST(QuillonInstanceWriters, IndentedFormInsideAnArray) {
  auto r = parse_quillon_instance(object_text(instance_required(), {{"tags", R"(["a"])"}}));
  ASSERT_TRUE(r.ok());
  std::string out;
  // Opening an array before the record puts the record one level deep, so its keys are indented
  // four spaces and nested array items six.
  json::Writer w(out, json::Writer::Style::Pretty, 0);
  w.begin_array();
  serialize_quillon_instance_pretty(w, *r);
  w.end_array();
  EXPECT_TRUE(out.starts_with("[\n  {\n    \"uuid\": \"u1\",\n    \"display_name\": \"Isla\",\n")) << out;
  EXPECT_NE(out.find("\n    \"tags\": [\n      \"a\"\n    ],\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n    \"available_editions\": [],\n    \"default_edition\": null,\n    \"packwiz_urls\": {},\n"),
            std::string::npos);
  // The last key carries no trailing comma, and the closing brace and bracket each fall back one
  // indentation level.
  EXPECT_TRUE(out.ends_with("\n    \"bedrock_info\": null\n  }\n]")) << out;
}

TEST(QuillonInstanceWriters, PackwizOrderDoesNotMakeRecordsDiffer) {
  // The order of keys in packwiz_urls input does not matter: the records compare equal and write
  // identically.
  auto a = parse_quillon_instance(object_text(instance_required(), {{"packwiz_urls", R"({"a":"1","b":"2"})"}}));
  auto b = parse_quillon_instance(object_text(instance_required(), {{"packwiz_urls", R"({"b":"2","a":"1"})"}}));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(quillon_instance_to_json(*a), quillon_instance_to_json(*b));
}

// --- Reading from parsed values.

json::Result<QuillonInstance> from_text_value(const std::string& text) {
  // nlohmann parses the text first, so only the value reader's own checks and messages are
  // exercised here.
  return deserialize_quillon_instance_from_value(nlohmann::json::parse(text));
}

TEST(QuillonInstanceValue, RequiredKeysOnlyGiveWhatTheTextReaderGives) {
  std::string text = object_text(instance_required());
  // Both readers must produce equal records from the required keys alone.
  auto v = from_text_value(text);
  ASSERT_TRUE(v.ok()) << v.message();
  EXPECT_EQ(*v, *parse_quillon_instance(text));
}

TEST(QuillonInstanceValue, Errors) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> overrides;
    std::string message;
  };
  // Value-reader messages carry no position and are compared exactly as returned. Status as a map
  // must have exactly one member, and that member must be null. A quoted number is not accepted
  // for an integer field, and a bedrock port above 65535 fails the u16 check.
  const std::vector<Case> cases = {
      // Members are read in ascending key order, so "archived" fails before "size" whatever the text order.
      {"archived and size strings", {{"size", "\"big\""}, {"archived", "\"no\""}},
       "invalid type: string \"no\", expected a boolean"},
      {"wrong public before missing uuid", {{"uuid", std::nullopt}, {"public", "\"yes\""}},
       "invalid type: string \"yes\", expected a boolean"},
      {"first missing key", {{"uuid", std::nullopt}, {"display_name", std::nullopt}}, "missing field `uuid`"},
      {"loader null", {{"loader", "null"}}, "invalid type: null, expected a string"},
      {"online_players -1", {{"online_players", "-1"}}, "invalid value: integer `-1`, expected u32"},
      {"online_players 2^32", {{"online_players", "4294967296"}}, "invalid value: integer `4294967296`, expected u32"},
      {"online_players 3.0", {{"online_players", "3.0"}}, "invalid type: floating point `3.0`, expected u32"},
      {"online_players string", {{"online_players", "\"3\""}}, "invalid type: string \"3\", expected u32"},
      {"status member not null", {{"status", R"({"ready":1})"}}, "invalid type: integer `1`, expected unit"},
      {"status empty object", {{"status", "{}"}}, "invalid value: map, expected map with a single key"},
      {"status two members", {{"status", R"({"ready":null,"locked":null})"}},
       "invalid value: map, expected map with a single key"},
      {"status capital", {{"status", "\"Ready\""}},
       "unknown variant `Ready`, expected one of `ready`, `updating`, `downloading`, `running`, `archived`, `locked`"},
      {"status number", {{"status", "3"}}, "invalid type: integer `3`, expected string or map"},
      {"tags number element", {{"tags", R"(["a",2])"}}, "invalid type: integer `2`, expected a string"},
      {"tags string", {{"tags", "\"a\""}}, "invalid type: string \"a\", expected a sequence"},
      {"packwiz member number", {{"packwiz_urls", R"({"a":1})"}}, "invalid type: integer `1`, expected a string"},
      {"packwiz array", {{"packwiz_urls", "[]"}}, "invalid type: sequence, expected a map"},
      {"bedrock string", {{"bedrock_info", "\"x\""}}, "invalid type: string \"x\", expected struct BedrockConnectionInfo"},
      {"bedrock port", {{"bedrock_info", R"({"server_name":"n","host":"h","port":70000})"}},
       "invalid value: integer `70000`, expected u16"},
  };
  for (const auto& c : cases) {
    auto r = from_text_value(object_text(instance_required(), c.overrides));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

TEST(QuillonInstanceValue, RepeatedKeyKeepsTheLastValueWhileTextFails) {
  std::string text = object_text(instance_required(), {{"launcher_label", "\"first\""}});
  // Inserting before the final brace repeats launcher_label. The value nlohmann builds holds
  // "last", while the text reader sees both keys and fails.
  text.insert(text.size() - 1, R"(,"launcher_label":"last")");
  auto v = from_text_value(text);
  ASSERT_TRUE(v.ok()) << v.message();
  EXPECT_EQ(v->launcher_label, "last");
  EXPECT_EQ(without_position(parse_quillon_instance(text).message()), "duplicate field `launcher_label`");
}

TEST(QuillonInstanceValue, StatusAsSingleMemberObject) {
  // The value reader accepts status as a one-member object naming the variant. The extra "UUID"
  // key is ignored because key lookup is exact.
  auto r = from_text_value(object_text(instance_required(), {{"status", R"({"locked":null})"}, {"UUID", "1"}}));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->status, InstanceStatus::Locked);
}

TEST(QuillonInstanceValue, ArrayForm) {
  auto ok = from_text_value(std::string(kArray25) + "]");
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(quillon_instance_to_json(*ok), kMinimalCompact);
  std::string a24 = kArray25;
  a24 = a24.substr(0, a24.rfind(',')) + "]";
  EXPECT_EQ(from_text_value(a24).message(), "invalid length 24, expected struct QuillonInstance with 30 elements");
  // Six extra elements make 31; the value reader reports the length itself rather than trailing
  // characters.
  std::string a31 = std::string(kArray25) + ",null,[],null,{},null,0]";
  EXPECT_EQ(from_text_value(a31).message(), "invalid length 31, expected fewer elements in array");
}

TEST(QuillonInstanceValue, TheInstanceList) {
  EXPECT_EQ(deserialize_quillon_instance_from_value(nlohmann::json(5)).message(),
            "invalid type: integer `5`, expected struct QuillonInstance");
  EXPECT_EQ(deserialize_quillon_instance_from_value(nlohmann::json()).message(),
            "invalid type: null, expected struct QuillonInstance");
  // An object is rejected where a list is expected, and the message calls it a map.
  EXPECT_EQ(deserialize_quillon_instance_list_from_value(nlohmann::json::object()).message(),
            "invalid type: map, expected a sequence");

  auto empty = deserialize_quillon_instance_list_from_value(nlohmann::json::array());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  std::string good = object_text(instance_required());
  std::string bad = object_text(instance_required(), {{"uuid", std::nullopt}});
  // A list with a bad third element fails as a whole, with that element's message.
  auto three = deserialize_quillon_instance_list_from_value(nlohmann::json::parse("[" + good + "," + good + "," + bad + "]"));
  EXPECT_EQ(three.message(), "missing field `uuid`");
  auto two = deserialize_quillon_instance_list_from_value(nlohmann::json::parse("[" + good + "," + good + "]"));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->size(), 2u);
}

TEST(QuillonInstanceFields, KeyLookupIsExact) {
  // The index follows the declaration order also used by the array form: uuid is 0, public is 10
  // (the eleventh array element), and bedrock_info is 29, the last of 30. Lookup is sensitive to
  // case and trailing blanks.
  EXPECT_EQ(identify_quillon_instance_field("uuid"), 0u);
  EXPECT_EQ(identify_quillon_instance_field("public"), 10u);
  EXPECT_EQ(identify_quillon_instance_field("bedrock_info"), 29u);
  EXPECT_FALSE(identify_quillon_instance_field("Uuid"));
  EXPECT_FALSE(identify_quillon_instance_field("uuid "));
}

}  // namespace
}  // namespace quillon::instances::instance_test
