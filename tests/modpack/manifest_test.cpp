/*
 * Checks the manifest reader against JSON texts built from one valid manifest with a single
 * URL-sourced file. Each row changes, adds or drops a key at the top, in the file or in its
 * source, and expects either a read or the reader's message. The builders nest: with_file and
 * with_source wrap file_text into manifest_text, and object_text applies the overrides, where a
 * value replaces or adds a key and nullopt drops it. Further tests check the defaults of absent
 * keys, every source kind's fields, a write-and-read round trip, an escaped NUL, nesting limits
 * and very large strings.
 */
#include "modpack/manifest.h"

#include <nlohmann/json.hpp>

#include <ostream>

#include <gtest/gtest.h>

#include "support.h"

namespace quillon::modpack::manifest_test {
namespace {

using testing::Members;
using testing::object_text;
using testing::outcome;
using testing::quoted;
using testing::sha;

using Overrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The source every built file gets unless a row supplies its own, so rows that change other keys
// still carry a source that reads.
const std::string kUrlSource = R"({"type":"url","url":"https://files.example/a.jar"})";

// Overrides apply to this record only, so a row can drop path or source to see the reader name the
// missing field, or replace forced, side or size.
std::string file_text(const std::string& source = kUrlSource, const Overrides& overrides = {}) {
  return object_text({{"path", "\"mods/a.jar\""}, {"size", "10"}, {"sha512", quoted(sha())}, {"source", source}},
                     overrides);
}

// The default files is a one-element array holding file_text(); rows testing top-level keys mostly
// pass "[]" so that no fault in a file record can be the one reported.
std::string manifest_text(const std::string& files = "[" + file_text() + "]", const Overrides& overrides = {}) {
  return object_text({{"format", "\"quillon-modpack\""},
                      {"format_version", "1"},
                      {"instance_uuid", "\"inst-1\""},
                      {"version", "\"1.4.0\""},
                      {"version_number", "7"},
                      {"minecraft_version", "\"1.20.1\""},
                      {"loader", "\"forge\""},
                      {"loader_version", "\"47.2.0\""},
                      {"files", files}},
                     overrides);
}

// Both put their single file into an otherwise unchanged manifest, so any message they give comes
// from that file or its source.
std::string with_file(const Overrides& file_overrides) { return manifest_text("[" + file_text(kUrlSource, file_overrides) + "]"); }
std::string with_source(const std::string& source) { return manifest_text("[" + file_text(source) + "]"); }

struct ReadRow {
  std::string name;
  std::string text;
  std::string expected;  // "<read>" or the message without its position
};
void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }

class ManifestReading : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ManifestReading, GivesTheRecordOrTheMessage) {
  EXPECT_EQ(outcome(parse_modpack_manifest(GetParam().text)), GetParam().expected);
}

// Shared by the three instantiations so that each row's name becomes its generated test's name.
const auto kRowName = [](const auto& info) { return testing::row_name(info.param.name); };

// Top-level rows: format_version takes exactly the u32 range (4294967295 reads, one more does
// not), and a number written with a fraction or an exponent is refused as floating point even when
// whole, 1e0 being reported as `1.0`. Unknown keys are ignored at any depth, and blanks after the
// object are allowed but a second value is not.
INSTANTIATE_TEST_SUITE_P(
    Manifest, ManifestReading,
    ::testing::Values(
        ReadRow{"plain", manifest_text(), "<read>"},
        ReadRow{"no files", manifest_text("[]", {{"files", std::nullopt}}), "missing field `files`"},
        ReadRow{"empty files", manifest_text("[]"), "<read>"},
        ReadRow{"bundles null", manifest_text("[]", {{"bundles", "null"}}), "invalid type: null, expected a sequence"},
        ReadRow{"files null", manifest_text("null"), "invalid type: null, expected a sequence"},
        ReadRow{"format_version max", manifest_text("[]", {{"format_version", "4294967295"}}), "<read>"},
        ReadRow{"format_version above u32", manifest_text("[]", {{"format_version", "4294967296"}}),
                "invalid value: integer `4294967296`, expected u32"},
        ReadRow{"format_version negative", manifest_text("[]", {{"format_version", "-1"}}),
                "invalid value: integer `-1`, expected u32"},
        ReadRow{"format_version fraction", manifest_text("[]", {{"format_version", "1.0"}}),
                "invalid type: floating point `1.0`, expected u32"},
        ReadRow{"format_version exponent", manifest_text("[]", {{"format_version", "1e0"}}),
                "invalid type: floating point `1.0`, expected u32"},
        ReadRow{"format missing", manifest_text("[]", {{"format", std::nullopt}}), "missing field `format`"},
        ReadRow{"unknown keys at every depth",
                manifest_text("[" +
                                  file_text(R"({"x":{"y":[1,2]},"type":"url","url":"u","z":null})",
                                            {{"extra", R"([{"deep":{"deeper":[]}}])"}}) +
                                  "]",
                              {{"bundles", R"([{"id":"b","url":"u","sha512":"s","size":1,"note":{"a":1}}])"},
                               {"comment", R"({"any":[true,null,1.5,"x"]})"}}),
                "<read>"},
        ReadRow{"blanks after", manifest_text() + " \r\n\t ", "<read>"},
        ReadRow{"second value after", manifest_text() + " []", "trailing characters"},
        ReadRow{"not an object", "\"quillon-modpack\"", "invalid type: string \"quillon-modpack\", expected struct ModpackManifest"},
        ReadRow{"bundle missing url", manifest_text("[]", {{"bundles", R"([{"id":"b","sha512":"s","size":1}])"}}),
                "missing field `url`"},
        ReadRow{"bundle not a record", manifest_text("[]", {{"bundles", "[true]"}}),
                "invalid type: boolean `true`, expected struct ModpackBundle"},
        ReadRow{"file not a record", manifest_text("[1]"), "invalid type: integer `1`, expected struct ModpackFile"}),
    kRowName);

// File rows: an absent forced takes its default but a null one is refused, whereas side accepts
// null; size takes the whole u64 range and refuses text, negatives, fractions and exponents.
INSTANTIATE_TEST_SUITE_P(
    File, ManifestReading,
    ::testing::Values(
        ReadRow{"forced absent", with_file({{"forced", std::nullopt}}), "<read>"},
        ReadRow{"forced null", with_file({{"forced", "null"}}), "invalid type: null, expected a boolean"},
        ReadRow{"forced as text", with_file({{"forced", "\"true\""}}),
                "invalid type: string \"true\", expected a boolean"},
        ReadRow{"side null", with_file({{"side", "null"}}), "<read>"},
        ReadRow{"side number", with_file({{"side", "1"}}), "invalid type: integer `1`, expected a string"},
        ReadRow{"size max u64", with_file({{"size", "18446744073709551615"}}), "<read>"},
        ReadRow{"size negative", with_file({{"size", "-1"}}), "invalid value: integer `-1`, expected u64"},
        ReadRow{"size fraction", with_file({{"size", "1.5"}}), "invalid type: floating point `1.5`, expected u64"},
        ReadRow{"size exponent", with_file({{"size", "1e3"}}), "invalid type: floating point `1000.0`, expected u64"},
        ReadRow{"size as text", with_file({{"size", "\"10\""}}), "invalid type: string \"10\", expected u64"},
        ReadRow{"path missing", with_file({{"path", std::nullopt}}), "missing field `path`"},
        ReadRow{"source missing", with_file({{"source", std::nullopt}}), "missing field `source`"}),
    kRowName);

// Source rows: the type tag is matched case-sensitively, must appear once and may come after the
// fields, and errors inside a variant gain the variant's name as a suffix. A url source ignores
// keys of other kinds and even a repeated unknown key, yet refuses its own url twice.
INSTANTIATE_TEST_SUITE_P(
    Source, ManifestReading,
    ::testing::Values(
        ReadRow{"tag with capital letter", with_source(R"({"type":"Modrinth","url":"u"})"),
                "unknown variant `Modrinth`, expected one of `modrinth`, `curseforge`, `url`, `bundle`, "
                "`mrpack-entry`, `pendiente_curseforge` in internally tagged enum FileSource"},
        ReadRow{"tag twice", with_source(R"({"type":"url","url":"u","type":"url"})"),
                "duplicate field `type` in internally tagged enum FileSource"},
        ReadRow{"no tag", with_source(R"({"url":"u"})"), "missing field `type` in internally tagged enum FileSource"},
        ReadRow{"tag not a string", with_source(R"({"type":5,"url":"u"})"),
                "invalid type: integer `5`, expected variant identifier"},
        ReadRow{"source not an object", with_source("\"url\""),
                "invalid type: string \"url\", expected internally tagged enum FileSource"},
        ReadRow{"source null", with_source("null"), "invalid type: null, expected internally tagged enum FileSource"},
        ReadRow{"tag after the fields", with_source(R"({"url":"u","type":"url"})"), "<read>"},
        ReadRow{"modrinth url only", with_source(R"({"type":"modrinth","url":"u"})"), "<read>"},
        ReadRow{"modrinth without url", with_source(R"({"type":"modrinth","project_id":"p","version_id":"v"})"),
                "missing field `url` in struct variant FileSource::Modrinth"},
        ReadRow{"curseforge id as text", with_source(R"({"type":"curseforge","project_id":"123","file_id":4})"),
                "invalid type: string \"123\", expected u64 in struct variant FileSource::Curseforge"},
        ReadRow{"curseforge name null", with_source(R"({"type":"curseforge","project_id":1,"file_id":2,"file_name":null})"),
                "<read>"},
        ReadRow{"url twice", with_source(R"({"type":"url","url":"a","url":"b"})"),
                "duplicate field `url` in struct variant FileSource::Url"},
        ReadRow{"url null", with_source(R"({"type":"url","url":null})"),
                "invalid type: null, expected a string in struct variant FileSource::Url"},
        ReadRow{"url with keys of other kinds", with_source(R"({"type":"url","url":"u","bundle":7,"sha512":[],"x":1,"x":2})"),
                "<read>"},
        ReadRow{"bundle without its id", with_source(R"({"type":"bundle","url":"u"})"),
                "missing field `bundle` in struct variant FileSource::Bundle"},
        ReadRow{"mrpack pack_size null", with_source(R"({"type":"mrpack-entry","pack_url":"u","pack_sha512":"s","pack_size":null,"entry":"e"})"),
                "<read>"},
        ReadRow{"mrpack pack_size negative", with_source(R"({"type":"mrpack-entry","pack_url":"u","pack_sha512":"s","pack_size":-1,"entry":"e"})"),
                "invalid value: integer `-1`, expected u64 in struct variant FileSource::MrpackEntry"},
        ReadRow{"mrpack without entry", with_source(R"({"type":"mrpack-entry","pack_url":"u","pack_sha512":"s"})"),
                "missing field `entry` in struct variant FileSource::MrpackEntry"},
        ReadRow{"pending alone", with_source(R"({"type":"pendiente_curseforge"})"), "<read>"},
        ReadRow{"pending name not text", with_source(R"({"type":"pendiente_curseforge","file_name":{}})"),
                "invalid type: map, expected a string in struct variant FileSource::PendienteCurseforge"}),
    kRowName);

// An absent forced reads as true and side as empty, and a manifest with no bundles key gives an
// empty list.
TEST(ModpackManifestRead, AbsentKeysTakeTheirDefaults) {
  auto m = parse_modpack_manifest(with_file({{"forced", std::nullopt}}));
  ASSERT_TRUE(m.ok()) << m.message();
  EXPECT_TRUE(m->bundles.empty());
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_TRUE(m->files[0].forced);
  EXPECT_FALSE(m->files[0].side);
  EXPECT_EQ(m->files[0].source, FileSource(UrlSource{"https://files.example/a.jar"}));
}

// One file per source shape, including a tag written last, absent and null optionals and a
// project_id at the u64 maximum, compared in order against the expected variants.
TEST(ModpackManifestRead, EveryKindOfSourceReadsItsFields) {
  const std::string files = "[" +
      file_text(R"({"url":"https://m/a.jar","type":"modrinth"})") + "," +
      file_text(R"({"type":"modrinth","project_id":"P","version_id":null,"url":"https://m/b.jar"})") + "," +
      file_text(R"({"type":"curseforge","project_id":18446744073709551615,"file_id":2,"file_name":null})") + "," +
      file_text(R"({"type":"curseforge","project_id":1,"file_id":2,"file_name":"x.jar","page_url":"https://cf/p"})") + "," +
      file_text(R"({"type":"url","url":"https://u/c.jar","bundle":"b1","sha512":"zz"})") + "," +
      file_text(R"({"bundle":"b1","type":"bundle"})") + "," +
      file_text(R"({"type":"mrpack-entry","pack_url":"https://p/x.mrpack","pack_sha512":"S","entry":"overrides/a"})") + "," +
      file_text(R"({"type":"mrpack-entry","pack_url":"p","pack_sha512":"S","pack_size":5,"entry":"e"})") + "," +
      file_text(R"({"type":"pendiente_curseforge"})") + "]";
  auto m = parse_modpack_manifest(manifest_text(files, {{"bundles", R"([{"id":"b1","url":"https://b/1.zip","sha512":"B","size":3}])"}}));
  ASSERT_TRUE(m.ok()) << m.message();
  // The url source written with bundle and sha512 keys is expected as a plain UrlSource holding
  // only its url, so those keys are not kept.
  const std::vector<FileSource> expected{
      ModrinthSource{std::nullopt, std::nullopt, "https://m/a.jar"},
      ModrinthSource{"P", std::nullopt, "https://m/b.jar"},
      CurseforgeSource{18446744073709551615ull, 2, std::nullopt, std::nullopt},
      CurseforgeSource{1, 2, "x.jar", "https://cf/p"},
      UrlSource{"https://u/c.jar"},
      BundleSource{"b1"},
      MrpackEntrySource{"https://p/x.mrpack", "S", std::nullopt, "overrides/a"},
      MrpackEntrySource{"p", "S", 5, "e"},
      PendingCurseforgeSource{std::nullopt},
  };
  ASSERT_EQ(m->files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(m->files[i].source, expected[i]) << "file " << i;
  EXPECT_EQ(m->bundles, (std::vector<ModpackBundle>{{"b1", "https://b/1.zip", "B", 3}}));
  // Index 6 is the first mrpack-entry file, and its tag comes back in the hyphenated form the
  // manifest uses.
  EXPECT_EQ(file_source_tag(m->files[6].source), "mrpack-entry");

  // The same description serves parsed values, and what its writer gives reads back unchanged.
  auto from_value = json::from_value<ModpackManifest>(nlohmann::json::parse(json::to_compact(*m)));
  ASSERT_TRUE(from_value.ok()) << from_value.message();
  EXPECT_EQ(*from_value, *m);
  // The text reader is checked as well, so both readers agree on what the writer produces.
  EXPECT_EQ(*parse_modpack_manifest(json::to_compact(*m)), *m);
}

// The value path refuses a tagless source with the same message as the text path, even though its
// url and bundle keys fit more than one kind.
TEST(ModpackManifestRead, ParsedValueSourceWithoutTagIsRefused) {
  auto r = json::from_value<ModpackFile>(nlohmann::json::parse(file_text(R"({"url":"u","bundle":"b"})")));
  EXPECT_EQ(r.message(), "missing field `type` in internally tagged enum FileSource");
}

TEST(ModpackManifestRead, ServerSideIsKeptAsWritten) {
  auto m = parse_modpack_manifest(with_file({{"side", "\"SERVER\""}}));
  ASSERT_TRUE(m.ok()) << m.message();
  EXPECT_EQ(m->files[0].side, "SERVER");
}

// A NUL written as \u0000 stays in the text read, so the path and entry checks downstream see it instead of
// a name cut short at the NUL.
TEST(ModpackManifestRead, EscapedNulIsKeptInPathsAndEntries) {
  auto m = parse_modpack_manifest(manifest_text(
      "[" + file_text(R"({"type":"mrpack-entry","pack_url":"p","pack_sha512":"S","entry":"overrides/a\u0000.jar"})",
                      {{"path", R"("mods/a\u0000.jar")"}}) + "]"));
  ASSERT_TRUE(m.ok()) << m.message();
  // The length is given so the string keeps its NUL: 11 bytes for mods/a, the NUL and .jar; the
  // entry below is 16.
  EXPECT_EQ(m->files[0].path, std::string("mods/a\0.jar", 11));
  EXPECT_EQ(std::get<MrpackEntrySource>(m->files[0].source).entry, std::string("overrides/a\0.jar", 16));
}

// 200 levels of arrays, and then 200 of objects placed between the tag and url, under the unknown
// key x inside a source are refused at the nesting limit rather than skipped.
TEST(ModpackManifestHostile, DeepNestingInsideASourceHitsTheNestingLimit) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(outcome(parse_modpack_manifest(with_source(R"({"type":"url","url":"u","x":)" + deep + "}"))),
            "recursion limit exceeded");
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += R"({"a":)";
  objects += "1" + std::string(200, '}');
  EXPECT_EQ(outcome(parse_modpack_manifest(with_source(R"({"type":"url","x":)" + objects + R"(,"url":"u"})"))),
            "recursion limit exceeded");
}

// At the top level, an undeclared key whose value is 100000 nested arrays is passed over and the
// manifest reads, unlike the 200 levels inside a source above.
TEST(ModpackManifestHostile, DeepValueUnderAnUndeclaredKeyIsSkipped) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(outcome(parse_modpack_manifest(manifest_text("[]", {{"ignored", deep}}))), "<read>");
}

// 20u << 20 is 20971520 bytes of x.
TEST(ModpackManifestHostile, TwentyMegabyteStringsAreRefusedByTheReader) {
  const std::string big(20u << 20, 'x');
  // Given as a string where format_version expects a u32, it is refused by type; only the
  // message's start is checked, since it quotes the string, and its end must carry the same column
  // the error reports.
  auto as_number = parse_modpack_manifest(manifest_text("[]", {{"format_version", quoted(big)}}));
  ASSERT_FALSE(as_number.ok());
  EXPECT_TRUE(as_number.error().message.starts_with("invalid type: string \"xxx")) << as_number.error().message.substr(0, 80);
  EXPECT_TRUE(as_number.error().message.ends_with("expected u32 at line 1 column " +
                                                  std::to_string(as_number.error().column)));
  // The same string left unterminated ends the text inside it, which gives the end-of-input
  // message once its position is removed.
  auto unterminated = parse_modpack_manifest(R"({"format":")" + big);
  ASSERT_FALSE(unterminated.ok());
  EXPECT_EQ(testing::without_position(unterminated.error().message), "EOF while parsing a string");
}

}  // namespace
}  // namespace quillon::modpack::manifest_test
