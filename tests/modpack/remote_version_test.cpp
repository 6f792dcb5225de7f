/*
 * Tests parse_remote_version and serialize_remote_version on JSON text built by the support
 * helpers object_text and outcome. required_keys gives the base object. Each case overrides,
 * removes or adds keys, may append trailing text, and compares either the parsed record or the
 * exact error message. The writer puts out every field in a fixed order, with null for absent
 * optional values. Parsing that output must give an equal record that writes the same text again.
 */
#include "modpack/remote_version.h"

#include <ostream>

#include <gtest/gtest.h>

#include "support.h"

namespace quillon::modpack::remote_version_test {
namespace {

using testing::Members;
using testing::object_text;
using testing::outcome;

// Values are raw JSON fragments, so strings carry their own quotes while version_number is a bare
// number.
Members required_keys() {
  return {{"instance_uuid", "\"inst-1\""}, {"version", "\"1.4.0\""},          {"version_number", "7"},
          {"manifest_sha512", "\"abc\""},  {"minecraft_version", "\"1.20.1\""}, {"loader", "\"forge\""},
          {"loader_version", "\"47.2.0\""}};
}

// Fields missing from the input read as none, 0 or an empty string. The writer still emits every
// key, with null for the two unset optionals.
TEST(RemoteVersion, RequiredKeysOnlyReadWithDefaultsAndWriteBackEveryKey) {
  auto r = parse_remote_version(object_text(required_keys()));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(r->public_files_base_url);
  EXPECT_EQ(r->version_number, 7u);
  EXPECT_EQ(r->manifest_size, 0u);
  EXPECT_EQ(r->files_count, 0u);
  EXPECT_EQ(r->total_size, 0u);
  EXPECT_FALSE(r->published_at);
  EXPECT_EQ(r->notes, "");
  EXPECT_EQ(serialize_remote_version(*r),
            R"({"public_files_base_url":null,"instance_uuid":"inst-1","version":"1.4.0","version_number":7,)"
            R"("manifest_sha512":"abc","manifest_size":0,"minecraft_version":"1.20.1","loader":"forge",)"
            R"("loader_version":"47.2.0","files_count":0,"total_size":0,"published_at":null,"notes":""})");
}

// Extremes are chosen so that both number ranges and string escaping must survive the round trip:
// u32 max for version_number, u64 max for manifest_size, and quotes, tab, newline, backslash and
// non-ASCII text in strings.
TEST(RemoteVersion, FullRecordRoundTripsThroughItsWriter) {
  RemoteVersion v;
  v.public_files_base_url = "https://files.example/p/";
  v.instance_uuid = "inst-1-light";
  v.version = "2.0.0 \"beta\"";
  v.version_number = 4294967295u;
  v.manifest_sha512 = std::string(128, 'F');
  v.manifest_size = 18446744073709551615ull;
  v.minecraft_version = "1.21.1";
  v.loader = "NeoForge";
  v.loader_version = "21.1.5";
  v.files_count = 312;
  v.total_size = 9876543210;
  v.published_at = "2026-12-01T10:00:00Z";
  v.notes = "línea 1\nlínea 2\t\\";
  const std::string text = serialize_remote_version(v);
  EXPECT_EQ(text.find("\"public_files_base_url\""), 1u);  // declaration order, first key first
  auto back = parse_remote_version(text);
  ASSERT_TRUE(back.ok()) << back.message();
  // An equal record plus byte-identical text on a second write shows that the writer and reader
  // agree and that the output is stable.
  EXPECT_EQ(*back, v);
  EXPECT_EQ(serialize_remote_version(*back), text);
}

TEST(RemoteVersion, KeyGivenTwiceIsRefused) {
  std::string text = object_text(required_keys());
  // Inserting at offset 1 puts a second "version" right after the opening brace, ahead of the copy
  // from required_keys.
  text.insert(1, R"("version":"0.9",)");
  EXPECT_EQ(outcome(parse_remote_version(text)), "duplicate field `version`");
}

struct RemoteVersionReadRow {
  std::string name;
  // Each pair replaces that key's raw JSON value, or removes the key when the value is nullopt. A
  // key outside the base set, such as "extra" or "Version", is added.
  std::vector<std::pair<std::string, std::optional<std::string>>> overrides;
  std::string trailer;  // after the object
  // "<read>" when parsing succeeds, otherwise the exact message outcome reports.
  std::string expected;
};
void PrintTo(const RemoteVersionReadRow& row, std::ostream* os) { *os << row.name; }

class RemoteVersionReading : public ::testing::TestWithParam<RemoteVersionReadRow> {};

TEST_P(RemoteVersionReading, GivesTheRecordOrTheMessage) {
  const auto& row = GetParam();
  EXPECT_EQ(outcome(parse_remote_version(object_text(required_keys(), row.overrides) + row.trailer)), row.expected);
}

// Null is accepted only for the two optional fields. Numbers are held to u32/u64 bounds:
// 4294967295 reads but 4294967296 and -1 are refused. Key names match case-sensitively, unknown
// keys are skipped whatever their nested value, and only whitespace may follow the object.
INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteVersionReading,
    ::testing::Values(
        RemoteVersionReadRow{"published_at null is none", {{"published_at", "null"}}, "", "<read>"},
        RemoteVersionReadRow{"public base null is none", {{"public_files_base_url", "null"}}, "", "<read>"},
        RemoteVersionReadRow{"notes null", {{"notes", "null"}}, "", "invalid type: null, expected a string"},
        RemoteVersionReadRow{"manifest_size null", {{"manifest_size", "null"}}, "", "invalid type: null, expected u64"},
        RemoteVersionReadRow{"version_number max", {{"version_number", "4294967295"}}, "", "<read>"},
        RemoteVersionReadRow{"version_number above u32", {{"version_number", "4294967296"}}, "",
                "invalid value: integer `4294967296`, expected u32"},
        RemoteVersionReadRow{"version_number negative", {{"version_number", "-1"}}, "", "invalid value: integer `-1`, expected u32"},
        RemoteVersionReadRow{"version_number fraction", {{"version_number", "1.5"}}, "",
                "invalid type: floating point `1.5`, expected u32"},
        RemoteVersionReadRow{"total_size max u64", {{"total_size", "18446744073709551615"}}, "", "<read>"},
        RemoteVersionReadRow{"files_count as text", {{"files_count", "\"3\""}}, "", "invalid type: string \"3\", expected u64"},
        RemoteVersionReadRow{"unlisted key of any value", {{"extra", R"({"a":[1,{"b":null}]})"}}, "", "<read>"},
        RemoteVersionReadRow{"loader missing", {{"loader", std::nullopt}}, "", "missing field `loader`"},
        RemoteVersionReadRow{"Version capitalised is another key", {{"version", std::nullopt}, {"Version", "\"1\""}}, "",
                "missing field `version`"},
        RemoteVersionReadRow{"blanks and line breaks after", {}, " \n\t\r\n ", "<read>"},
        RemoteVersionReadRow{"second value after", {}, " {}", "trailing characters"}),
    [](const auto& info) { return testing::row_name(info.param.name); });

}  // namespace
}  // namespace quillon::modpack::remote_version_test
