/*
 * Checks the instance manifest readers and writers against exact messages and exact bytes. Most
 * cases are read twice. One read goes from text through json::parse, whose messages carry a
 * position that without_position strips. The other goes from an already parsed nlohmann value
 * through json::from_value. This lets both paths be held to one wording, and it pins their
 * differences: duplicate keys, surplus array items and a malformed single-key map. Manifests are
 * built from manifest_required with object_text overrides. Writers are checked by round trips and
 * by literal expected output.
 */
#include "instances/manifest.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "support.h"

namespace quillon::instances::manifest_test {
namespace {

using test::manifest_required;
using test::object_text;
using test::without_position;

// Returns the text reader's error with its position removed, or the marker <read> on success. A
// case that unexpectedly reads then shows up as a plain mismatch against the expected message, not
// a failure on r.error().
template <class T>
std::string text_error(const std::string& text) {
  auto r = json::parse<T>(text);
  return r.ok() ? std::string("<read>") : without_position(r.error().message);
}

// Same contract for the value reader. The text is first parsed by nlohmann, which throws on
// malformed JSON, so only well-formed text may be passed here. The message is compared as it
// stands.
template <class T>
std::string value_error(const std::string& text) {
  auto r = json::from_value<T>(nlohmann::json::parse(text));
  return r.ok() ? std::string("<read>") : r.error().message;
}

// Exact compact output for a manifest read from the required keys only. Every optional field is
// written as null rather than left out, and keys keep declaration order with no whitespace.
// resource_policies holds the four default entries in key order, all merge.
const char* const kMinimalManifestCompact =
    R"({"instance_uuid":"u1","edition":null,"motor_quillon_enabled":false,"motor_quillon":null,"release_id":null,)"
    R"("release_version":null,"release_checksum":null,"minecraft_version":"1.21.1","loader":"fabric",)"
    R"("loader_version":"0.16.14","fabric_loader_version":"0.16.10","java_version":21,"memory_mb":4096,)"
    R"("min_ram_mb":null,"server_address":null,"packwiz_base_url":null,)"
    R"("resource_policies":{"config":"merge","mods":"merge","resourcepacks":"merge","shaderpacks":"merge"},)"
    R"("launch_args":[],"directories":[],"files":[],"packages":[],"libraries":[],"assets":[]})";

// Sets every optional field, with values at the edges of their types. release_version 4294967295
// is the u32 maximum, java_version 255 the u8 maximum, and the third file's size
// 18446744073709551615 the u64 maximum. The files cover hashes present, present but empty, and
// absent, which must come back as a map, {} and null. launch_args keeps a repeated entry and a
// placeholder verbatim.
InstanceManifest full_manifest() {
  InstanceManifest m;
  m.instance_uuid = "u1";
  m.edition = InstanceEdition::Light;
  m.motor_quillon_enabled = true;
  m.motor_quillon = MotorQuillonManifest{"https://cdn/motor.jar", "sha256:" + std::string(64, 'a'), "1.2.3"};
  m.release_id = "rel";
  m.release_version = 4294967295u;
  m.release_checksum = "sum";
  m.minecraft_version = "1.21.1";
  m.loader = "fabric";
  m.loader_version = "0.16.14";
  m.fabric_loader_version = "0.16.10";
  m.java_version = 255;
  m.memory_mb = 6144;
  m.min_ram_mb = 2048;
  m.server_address = "play.example.org";
  m.packwiz_base_url = "https://packs/x/";
  // Only three policies, given out of key order; the indented layout test expects them written
  // sorted as config, mods, shaderpacks.
  m.resource_policies = {{"mods", ResourcePolicyMode::Strict}, {"config", ResourcePolicyMode::Ignore},
                         {"shaderpacks", ResourcePolicyMode::Merge}};
  m.launch_args = {"--a", "${b}", "--a"};
  m.directories = {{"mods"}, {"config\\sub"}};
  m.files = {
      {"mods/a.jar", "https://cdn/a.jar", 10, "sha1:aa", "modrinth", "AABB", "12345",
       std::unordered_map<std::string, std::string>{{"sha1", "aa"}, {"sha512", "bb"}, {"md5", "cc"}}},
      {"config/b.toml", "", 0, "", std::nullopt, std::nullopt, std::nullopt, std::unordered_map<std::string, std::string>{}},
      {"c", "data:,x", 18446744073709551615ull, "sha256:x", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  m.packages = {{"p1", "resourcepacks", "pack.zip", "https://cdn/pack.zip", 99, std::string(64, 'f')}};
  m.libraries = {{"lib", "libraries/l.jar", "https://cdn/l.jar", 5, "sha1:11"}};
  m.assets = {{"asset", "assets/x.png", "quillon://x", 6, "sha1:22"}};
  return m;
}

TEST(InstanceManifestText, RequiredKeysOnlyTakeTheDefaults) {
  auto r = parse_instance_manifest(object_text(manifest_required()));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(r->edition || r->motor_quillon || r->release_id || r->release_version || r->release_checksum ||
               r->min_ram_mb || r->server_address || r->packwiz_base_url);
  EXPECT_FALSE(r->motor_quillon_enabled);
  EXPECT_EQ(r->loader, "fabric");
  EXPECT_EQ(r->loader_version, "0.16.14");
  // A missing resource_policies key is filled with the four defaults, unlike the explicit {} in
  // the next test.
  EXPECT_EQ(r->resource_policies, default_resource_policies());
  EXPECT_EQ(r->resource_policies.size(), 4u);
  EXPECT_TRUE(r->packages.empty());
  EXPECT_EQ(instance_manifest_to_json(*r), kMinimalManifestCompact);
}

TEST(InstanceManifestText, ResourcePolicies) {
  // An explicit empty object stays empty instead of being replaced by the defaults, and it is
  // written back as {}.
  auto empty = parse_instance_manifest(object_text(manifest_required(), {{"resource_policies", "{}"}}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->resource_policies.empty());
  EXPECT_NE(instance_manifest_to_json(*empty).find(R"("resource_policies":{},)"), std::string::npos);

  // mods appears twice and the later merge wins. config uses the single-key map form
  // {"ignore":null}, which is accepted as Ignore.
  auto some = parse_instance_manifest(object_text(
      manifest_required(), {{"resource_policies", R"({"mods":"strict","config":{"ignore":null},"mods":"merge"})"}}));
  ASSERT_TRUE(some.ok()) << some.message();
  EXPECT_EQ(some->resource_policies,
            (ResourcePolicies{{"mods", ResourcePolicyMode::Merge}, {"config", ResourcePolicyMode::Ignore}}));
}

// One malformed-manifest case. Each override either removes a key (nullopt) or sets it to the
// given raw JSON text, adding it if absent.
struct ErrorCase {
  const char* name;
  std::vector<std::pair<std::string, std::optional<std::string>>> overrides;
  std::string text_message;
  std::string value_message;  // empty: the same as the text reader's message
};

TEST(InstanceManifestText, ErrorsFromTextAndFromValue) {
  // These cases show that key matching is case-sensitive. Of several missing fields, the first in
  // declaration order is reported: minecraft_version ahead of assets. Integer fields refuse floats
  // even when whole (21.0), and refuse digit strings. Range follows the field's width: 256 and -1
  // fail u8, while -1 and 4294967296 fail u32. The one split between readers is the two-key
  // edition map, which text rejects as a bad value while the value reader names the map shape.
  const std::vector<ErrorCase> cases = {
      {"no instance_uuid", {{"instance_uuid", std::nullopt}}, "missing field `instance_uuid`", ""},
      {"uuid in other case", {{"instance_uuid", std::nullopt}, {"Instance_uuid", "\"u1\""}},
       "missing field `instance_uuid`", ""},
      {"first missing in order", {{"assets", std::nullopt}, {"minecraft_version", std::nullopt}},
       "missing field `minecraft_version`", ""},
      {"loader null", {{"loader", "null"}}, "invalid type: null, expected a string", ""},
      {"enabled null", {{"motor_quillon_enabled", "null"}}, "invalid type: null, expected a boolean", ""},
      {"packages null", {{"packages", "null"}}, "invalid type: null, expected a sequence", ""},
      {"policies null", {{"resource_policies", "null"}}, "invalid type: null, expected a map", ""},
      {"policy unknown", {{"resource_policies", R"({"mods":"Merge"})"}},
       "unknown variant `Merge`, expected one of `strict`, `merge`, `ignore`", ""},
      {"java 256", {{"java_version", "256"}}, "invalid value: integer `256`, expected u8", ""},
      {"java -1", {{"java_version", "-1"}}, "invalid value: integer `-1`, expected u8", ""},
      {"java 17.5", {{"java_version", "17.5"}}, "invalid type: floating point `17.5`, expected u8", ""},
      {"java 21.0", {{"java_version", "21.0"}}, "invalid type: floating point `21.0`, expected u8", ""},
      {"java string", {{"java_version", "\"17\""}}, "invalid type: string \"17\", expected u8", ""},
      {"memory -1", {{"memory_mb", "-1"}}, "invalid value: integer `-1`, expected u32", ""},
      {"memory 2^32", {{"memory_mb", "4294967296"}}, "invalid value: integer `4294967296`, expected u32", ""},
      {"edition capital", {{"edition", "\"Full\""}}, "unknown variant `Full`, expected `full` or `light`", ""},
      {"edition two keys", {{"edition", R"({"full":null,"light":null})"}}, "expected value",
       "invalid value: map, expected map with a single key"},
      {"motor empty", {{"motor_quillon", "{}"}}, "missing field `url`", ""},
      {"launch arg number", {{"launch_args", "[\"a\",1]"}}, "invalid type: integer `1`, expected a string", ""},
      {"file url number", {{"files", R"([{"path":"p","url":1,"size":1,"checksum":"c"}])"}},
       "invalid type: integer `1`, expected a string", ""},
  };
  // The same overridden text feeds both readers, so any drift between them shows against one
  // expected message.
  for (const auto& c : cases) {
    std::string text = object_text(manifest_required(), c.overrides);
    EXPECT_EQ(text_error<InstanceManifest>(text), c.text_message) << c.name;
    EXPECT_EQ(value_error<InstanceManifest>(text), c.value_message.empty() ? c.text_message : c.value_message)
        << c.name;
  }
}

TEST(InstanceManifestText, AcceptedValuesAndNulls) {
  // The u32 upper bound is accepted for memory_mb, and edition reads from its single-key map form.
  // An explicit null for an optional field reads the same as leaving the key out.
  auto r = parse_instance_manifest(object_text(
      manifest_required(), {{"memory_mb", "4294967295"}, {"java_version", "17"}, {"edition", R"({"light":null})"},
                            {"release_id", "null"}, {"motor_quillon", "null"}, {"min_ram_mb", "null"}}));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->memory_mb, 4294967295u);
  EXPECT_EQ(r->java_version, 17);
  EXPECT_EQ(r->edition, InstanceEdition::Light);
  EXPECT_FALSE(r->release_id || r->motor_quillon || r->min_ram_mb);
}

TEST(InstanceManifestText, RepeatedLoaderFailsInTextAndKeepsTheLastFromAValue) {
  std::string text = object_text(manifest_required(), {{"loader", "\"quilt\""}});
  // Inserting before the last character appends a second loader key just inside the closing brace.
  text.insert(text.size() - 1, R"(,"loader":"quilt")");
  // The text reader refuses a repeated field even when both values agree. The nlohmann value keeps
  // only the last occurrence, so the value reader sees forge.
  EXPECT_EQ(text_error<InstanceManifest>(text), "duplicate field `loader`");
  std::string last = object_text(manifest_required(), {{"loader", "\"quilt\""}});
  last.insert(last.size() - 1, R"(,"loader":"forge")");
  auto v = instance_manifest_from_json_value(nlohmann::json::parse(last));
  ASSERT_TRUE(v.ok()) << v.message();
  EXPECT_EQ(v->loader, "forge");
}

TEST(InstanceManifestText, UndeclaredDeepValueUsesNoNestingBudget) {
  // 500 nested arrays sit under a key the manifest does not declare. The read must still succeed,
  // so skipping an unknown value does not trip a depth limit at this nesting.
  std::string deep = std::string(500, '[') + std::string(500, ']');
  auto r = parse_instance_manifest(object_text(manifest_required(), {{"extra", deep}}));
  EXPECT_TRUE(r.ok()) << r.message();
}

TEST(InstanceManifestText, TopLevelKinds) {
  // Scalars and null at the top level are rejected by both readers, with the same wording once the
  // text position is removed.
  for (const char* text : {"\"x\"", "1", "true", "null"}) {
    auto r = instance_manifest_from_json_value(nlohmann::json::parse(text));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message.ends_with(", expected struct InstanceManifest")) << r.error().message;
    EXPECT_EQ(without_position(parse_instance_manifest(text).message()), r.error().message);
  }
  EXPECT_EQ(value_error<InstanceManifest>("\"x\""), "invalid type: string \"x\", expected struct InstanceManifest");
  EXPECT_EQ(value_error<InstanceManifest>("null"), "invalid type: null, expected struct InstanceManifest");
}

TEST(InstanceManifestText, ArrayForm) {
  // Besides an object, a manifest reads from a positional array of its 23 fields in declaration
  // order. A length error reports the index of the first field that could not be filled.
  EXPECT_EQ(text_error<InstanceManifest>("[]"), "invalid length 0, expected struct InstanceManifest with 23 elements");
  EXPECT_EQ(value_error<InstanceManifest>("[]"), "invalid length 0, expected struct InstanceManifest with 23 elements");
  // Sixteen values, instance_uuid through packwiz_base_url. Ending there still reports 17, because
  // resource_policies at index 16 falls back to its default when the array ends. The first field
  // that is truly needed is launch_args at index 17, the same one that fails when {} is supplied.
  const std::string first16 =
      R"(["u1",null,false,null,null,null,null,"1.21.1","fabric","0.16.14","0.16.10",21,4096,null,null,null)";
  for (const std::string& text : {first16 + "]", first16 + ",{}]"}) {
    EXPECT_EQ(text_error<InstanceManifest>(text), "invalid length 17, expected struct InstanceManifest with 23 elements");
    EXPECT_EQ(value_error<InstanceManifest>(text), "invalid length 17, expected struct InstanceManifest with 23 elements");
  }
  // Release fields have no default in the array form.
  EXPECT_EQ(text_error<InstanceManifest>(R"(["u1",null,false,null])"),
            "invalid length 4, expected struct InstanceManifest with 23 elements");
  // All 23 positions. The {} at index 16 yields an empty policy map, not the defaults.
  const std::string all = first16 + R"(,{},[],[],[],[],[],[])";
  auto r = parse_instance_manifest(all + "]");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(r->resource_policies.empty());
  // A 24th element: the text reader stops after the struct and reports the leftover as trailing
  // characters, whereas the value reader counts the whole array.
  EXPECT_EQ(text_error<InstanceManifest>(all + ",1]"), "trailing characters");
  EXPECT_EQ(value_error<InstanceManifest>(all + ",1]"), "invalid length 24, expected fewer elements in array");
  std::string no_assets = first16 + R"(,{},[],[],[],[],[]])";
  EXPECT_EQ(text_error<InstanceManifest>(no_assets), "invalid length 22, expected struct InstanceManifest with 23 elements");
}

TEST(InstanceManifestWriters, RoundTripAndStableIndentedBytes) {
  const InstanceManifest original = full_manifest();
  std::string compact = instance_manifest_to_json(original);
  // None of the manifest's strings contain a space or newline, so any found would come from the
  // writer.
  EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
  auto from_compact = parse_instance_manifest(compact);
  ASSERT_TRUE(from_compact.ok()) << from_compact.message();
  EXPECT_EQ(*from_compact, original);

  std::string pretty = json::to_pretty(original);
  auto from_pretty = parse_instance_manifest(pretty);
  ASSERT_TRUE(from_pretty.ok()) << from_pretty.message();
  EXPECT_EQ(*from_pretty, original);
  // Writing the re-read manifest again must give identical bytes, which needs a stable key order
  // for the policy and hash maps.
  EXPECT_EQ(json::to_pretty(*from_pretty), pretty);

  auto from_value = instance_manifest_from_json_value(nlohmann::json::parse(compact));
  ASSERT_TRUE(from_value.ok()) << from_value.message();
  EXPECT_EQ(*from_value, original);
}

TEST(InstanceManifestWriters, IndentedLayout) {
  InstanceManifest m = full_manifest();
  // Keeping two files makes the last one written config/b.toml with its empty hashes map. Clearing
  // libraries shows an empty array written inline.
  m.files.resize(2);
  m.libraries.clear();
  std::string out;
  // With a starting depth of 1, members are indented four spaces and the closing brace two, while
  // the opening brace gets no indent.
  json::Writer w(out, json::Writer::Style::Pretty, 1);
  serialize_instance_manifest_pretty(w, m);
  EXPECT_TRUE(out.starts_with("{\n    \"instance_uuid\": \"u1\",\n    \"edition\": \"light\",\n")) << out;
  EXPECT_NE(out.find("\n    \"motor_quillon\": {\n      \"url\": \"https://cdn/motor.jar\",\n"), std::string::npos);
  EXPECT_NE(out.find("\n    \"resource_policies\": {\n      \"config\": \"ignore\",\n      \"mods\": \"strict\",\n"
                     "      \"shaderpacks\": \"merge\"\n    },\n"),
            std::string::npos)
      << out;
  // The last file's empty hashes map is written as {} on one line, followed by the closing of the
  // files array.
  EXPECT_NE(out.find("\n        \"file_id\": null,\n        \"hashes\": {}\n      }\n    ],\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n    \"libraries\": [],\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\n      }\n    ]\n  }")) << out;
}

// --- Entry records.

TEST(ManifestEntries, DirectoryForms) {
  // ManifestDirectory has a single field. A two-element array therefore fails: as trailing
  // characters in text and as a length error from a value. Key matching stays case-sensitive.
  EXPECT_EQ(json::parse<ManifestDirectory>(R"({"path":"mods"})")->path, "mods");
  EXPECT_EQ(text_error<ManifestDirectory>("{}"), "missing field `path`");
  EXPECT_EQ(text_error<ManifestDirectory>("[]"), "invalid length 0, expected struct ManifestDirectory with 1 element");
  EXPECT_EQ(text_error<ManifestDirectory>(R"(["a","b"])"), "trailing characters");
  EXPECT_EQ(value_error<ManifestDirectory>(R"(["a","b"])"), "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(text_error<ManifestDirectory>(R"({"Path":"a"})"), "missing field `path`");
}

TEST(ManifestEntries, FileWithOnlyRequiredKeysWritesTheOptionalOnesAsNull) {
  // Only the four required keys are given, yet the writer still emits the four optional ones as
  // null.
  auto r = json::parse<ManifestFile>(R"({"path":"mods/a.jar","url":"","size":1,"checksum":"sha1:ab"})");
  ASSERT_TRUE(r.ok()) << r.message();
  std::string out;
  serialize_manifest_file(out, *r);
  EXPECT_EQ(out,
            R"({"path":"mods/a.jar","url":"","size":1,"checksum":"sha1:ab","source":null,"project_id":null,"file_id":null,"hashes":null})");
}

TEST(ManifestEntries, ProjectAndFileIdsAcceptAnyValue) {
  struct Case {
    const char* raw;
    std::optional<std::string> expected;
  };
  // Ids are read from any JSON value. Numbers become their text (1e3 becomes 1000.0). Strings are
  // trimmed of whitespace, including the no-break space and newline. Blank strings, null,
  // booleans, arrays and objects all read as no id.
  const std::vector<Case> cases = {
      {"12345", "12345"}, {"-7", "-7"},     {"1.5", "1.5"},         {"1e3", "1000.0"},
      {"\" 42 \"", "42"}, {"\"\"", std::nullopt}, {"\"  \\t \"", std::nullopt}, {"\"\\u00a0 id\\n\"", "id"},
      {"null", std::nullopt}, {"true", std::nullopt}, {"[1,[2]]", std::nullopt}, {"{\"a\":{}}", std::nullopt},
  };
  for (const auto& c : cases) {
    for (const char* key : {"project_id", "file_id"}) {
      // The raw value is spliced into an otherwise valid file record under each id key in turn,
      // and both readers must agree.
      std::string text = std::string(R"({"path":"p","url":"u","size":1,"checksum":"c",")") + key + "\":" + c.raw + "}";
      auto t = json::parse<ManifestFile>(text);
      ASSERT_TRUE(t.ok()) << c.raw << ": " << t.message();
      auto v = json::from_value<ManifestFile>(nlohmann::json::parse(text));
      ASSERT_TRUE(v.ok()) << c.raw << ": " << v.message();
      const auto& got_t = std::string(key) == "project_id" ? t->project_id : t->file_id;
      const auto& got_v = std::string(key) == "project_id" ? v->project_id : v->file_id;
      EXPECT_EQ(got_t, c.expected) << key << " " << c.raw;
      EXPECT_EQ(got_v, c.expected) << key << " " << c.raw;
    }
  }
  auto numeric = json::parse<ManifestFile>(R"({"path":"p","url":"u","size":1,"checksum":"c","project_id":12345})");
  ASSERT_TRUE(numeric.ok());
  // A numeric id is written back as a JSON string.
  EXPECT_NE(json::to_compact(*numeric).find(R"("project_id":"12345")"), std::string::npos);
}

TEST(ManifestEntries, FileErrors) {
  // Common prefix without size; each case closes the object with its own size and extra key.
  const std::string head = R"({"path":"p","url":"u","checksum":"c",)";
  struct Case {
    std::string text;
    std::string message;
  };
  // Both readers must give every message word for word. One past the u64 maximum is no longer read
  // as an integer and is reported as the floating value 1.8446744073709552e19.
  const std::vector<Case> cases = {
      {head + R"("size":1,"source":5})", "invalid type: integer `5`, expected a string"},
      {head + R"("size":1,"hashes":[]})", "invalid type: sequence, expected a map"},
      {head + R"("size":1,"hashes":{"sha1":1}})", "invalid type: integer `1`, expected a string"},
      {head + R"("size":-1})", "invalid value: integer `-1`, expected u64"},
      {head + R"("size":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {head + R"("size":"12"})", "invalid type: string \"12\", expected u64"},
      {head + R"("size":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"(["p","u",1])", "invalid length 3, expected struct ManifestFile with 8 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<ManifestFile>(c.text), c.message) << c.text;
    EXPECT_EQ(value_error<ManifestFile>(c.text), c.message) << c.text;
  }
  // Nine positions for an eight-field record: text stops after eight, the value reader counts all
  // nine.
  EXPECT_EQ(text_error<ManifestFile>(R"(["p","u",1,"c",null,null,null,null,null])"), "trailing characters");
  EXPECT_EQ(value_error<ManifestFile>(R"(["p","u",1,"c",null,null,null,null,null])"),
            "invalid length 9, expected fewer elements in array");
}

TEST(ManifestEntries, FileValuesAccepted) {
  // Unlike the ids, source keeps its leading blank. A repeated key inside hashes is allowed and
  // the later value wins, although the text reader refuses a repeated struct field.
  auto r = json::parse<ManifestFile>(
      R"({"path":"p","url":"u","checksum":"c","size":18446744073709551615,"source":" modrinth","hashes":{"a":"1","a":"2"}})");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->size, 18446744073709551615ull);
  EXPECT_EQ(r->source, " modrinth");
  EXPECT_EQ(r->hashes->at("a"), "2");
  // A four-element array supplies only the required fields, and the four optional ones are left
  // empty.
  auto four = json::parse<ManifestFile>(R"(["p","u",1,"c"])");
  ASSERT_TRUE(four.ok());
  EXPECT_FALSE(four->source || four->project_id || four->file_id || four->hashes);
  // An empty hashes map stays present and is written as {}, while null reads as absent.
  auto empty_hashes = json::parse<ManifestFile>(R"({"path":"p","url":"u","checksum":"c","size":1,"hashes":{}})");
  ASSERT_TRUE(empty_hashes.ok());
  EXPECT_TRUE(empty_hashes->hashes && empty_hashes->hashes->empty());
  EXPECT_NE(json::to_compact(*empty_hashes).find(R"("hashes":{})"), std::string::npos);
  auto null_hashes = json::parse<ManifestFile>(R"({"path":"p","url":"u","checksum":"c","size":1,"hashes":null})");
  ASSERT_TRUE(null_hashes.ok());
  EXPECT_FALSE(null_hashes->hashes);
}

// Each record type names itself in length and type errors with its own field count: 5 for library
// and asset, 6 for package, 3 for the motor record.
TEST(ManifestEntries, OtherRecordsNameThemselvesInErrors) {
  EXPECT_EQ(text_error<ManifestLibrary>(R"({"id":"i","path":"p","url":"u","size":1})"), "missing field `checksum`");
  EXPECT_EQ(value_error<ManifestAsset>("\"x\""), "invalid type: string \"x\", expected struct ManifestAsset");
  EXPECT_EQ(value_error<ManifestLibrary>("\"x\""), "invalid type: string \"x\", expected struct ManifestLibrary");
  EXPECT_EQ(text_error<ManifestLibrary>(R"(["i","p","u",1])"), "invalid length 4, expected struct ManifestLibrary with 5 elements");
  EXPECT_EQ(text_error<ManifestAsset>(R"(["i","p","u",1])"), "invalid length 4, expected struct ManifestAsset with 5 elements");
  EXPECT_EQ(text_error<ManifestPackage>(R"(["i","f","n","u",1])"),
            "invalid length 5, expected struct ManifestPackage with 6 elements");
  EXPECT_EQ(text_error<MotorQuillonManifest>(R"(["u","s"])"),
            "invalid length 2, expected struct MotorQuillonManifest with 3 elements");
  EXPECT_EQ(value_error<MotorQuillonManifest>("5"), "invalid type: integer `5`, expected struct MotorQuillonManifest");
  EXPECT_EQ(value_error<ManifestPackage>("[]"), "invalid length 0, expected struct ManifestPackage with 6 elements");
}

TEST(ManifestEntries, PackageExtraKeyIsDropped) {
  // An undeclared key, even one holding nested values, is skipped on reading and does not appear
  // in the rewritten object.
  auto r = json::parse<ManifestPackage>(
      R"({"id":"i","folder":"f","name":"n","url":"u","size":1,"checksum":"c","extra":{"x":[1]}})");
  ASSERT_TRUE(r.ok()) << r.message();
  std::string out;
  serialize_manifest_package(out, *r);
  EXPECT_EQ(out, R"({"id":"i","folder":"f","name":"n","url":"u","size":1,"checksum":"c"})");
}

TEST(ManifestEntries, MotorRepeatedVersionAndLiteralNull) {
  const std::string text = R"({"url":"u","sha256":"s","version":"1","version":"2"})";
  EXPECT_EQ(text_error<MotorQuillonManifest>(text), "duplicate field `version`");
  // The value form keeps the last version, as the manifest value reader does with a repeated
  // loader.
  auto v = deserialize_motor_manifest_from_value(nlohmann::json::parse(text));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->version, "2");

  // A literal null in the stream gives an empty result rather than an error, while an object gives
  // a record.
  json::TextReader null_reader("null");
  EXPECT_FALSE(deserialize_motor_manifest_json(null_reader).has_value());
  json::TextReader obj_reader(R"({"url":"u","sha256":"s","version":"1"})");
  auto motor = deserialize_motor_manifest_json(obj_reader);
  ASSERT_TRUE(motor.has_value());
  EXPECT_EQ(motor->version, "1");
}

TEST(ManifestEntries, LibraryAndAssetShareTheirWriters) {
  // Library and asset have the same five fields in the same order. serialize_manifest_asset
  // accepts a library too, giving byte-identical output.
  ManifestLibrary lib{"i", "p", "u", 3, "c"};
  ManifestAsset asset{"i", "p", "u", 3, "c"};
  std::string a, b;
  serialize_manifest_asset(a, lib);
  serialize_manifest_asset(b, asset);
  EXPECT_EQ(a, R"({"id":"i","path":"p","url":"u","size":3,"checksum":"c"})");
  EXPECT_EQ(a, b);
  std::string pretty;
  // At depth 0 the object starts at column zero and members are indented two spaces.
  json::Writer w(pretty, json::Writer::Style::Pretty, 0);
  serialize_manifest_asset_pretty(w, lib);
  EXPECT_EQ(pretty, "{\n  \"id\": \"i\",\n  \"path\": \"p\",\n  \"url\": \"u\",\n  \"size\": 3,\n  \"checksum\": \"c\"\n}");
}

TEST(ManifestFields, KeyLookup) {
  // Lookups return the zero-based position in declaration order: 22 is assets, the last of the
  // manifest's 23 fields, and 7 is hashes, the last of the file record's 8. A case change or a
  // prefix gives no index.
  EXPECT_EQ(identify_instance_manifest_field("instance_uuid"), 0u);
  EXPECT_EQ(identify_instance_manifest_field("assets"), 22u);
  EXPECT_FALSE(identify_instance_manifest_field("Assets"));
  EXPECT_EQ(identify_manifest_file_field("hashes"), 7u);
  EXPECT_FALSE(identify_manifest_file_field("hash"));
}

}  // namespace
}  // namespace quillon::instances::manifest_test
