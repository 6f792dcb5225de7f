/*
 * Runs read_pack_toml, read_index_toml and read_pw_mod_toml through one parameterized table. Each
 * row gives a document kind, its text, and either the expected record or a Failure describing the
 * first error: kind, key path, document line, part of the message, and optionally the column. read
 * wraps the three readers into one variant, so the test body compares whole records with == or
 * compares error fields one at a time. The rows cover the accepted shapes of each field, the order
 * in which errors are found, the 64-level nesting limit, and how TomlError::text() lays out and
 * shortens an error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "packwiz/documents.h"
#include "support.h"

namespace quillon::packwiz::documents_test {
namespace {

using testing::dotted_key;
using testing::row_name;
using testing::table_chain;

// Chooses which of the three readers a row is sent to.
enum class Doc { Pack, Index, Mod };

using Record = std::variant<PackToml, IndexToml, PwModToml>;

struct Failure {
  TomlErrorKind kind;
  std::string key_path;
  std::size_t line;         // 0: no place in the document
  std::string message_has;  // a part of the message
  std::optional<std::size_t> column = std::nullopt;
};

struct ReadRow {
  std::string name;
  Doc doc;
  std::string text;
  std::variant<Record, Failure> expected;
};

void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }

// Returns the parsed record on success, otherwise the reader's TomlError. The final return is
// reached only for a Doc value outside the three enumerators.
std::variant<Record, TomlError> read(Doc doc, const std::string& text) {
  switch (doc) {
    case Doc::Pack:
      if (auto r = read_pack_toml(text)) return Record(*r);
      else return r.error();
    case Doc::Index:
      if (auto r = read_index_toml(text)) return Record(*r);
      else return r.error();
    case Doc::Mod:
      if (auto r = read_pw_mod_toml(text)) return Record(*r);
      else return r.error();
  }
  return TomlError{};
}

// Kinds are compared as words, so a mismatch prints readably.
std::string kind_name(TomlErrorKind kind) {
  switch (kind) {
    case TomlErrorKind::Syntax:
      return "syntax";
    case TomlErrorKind::WrongType:
      return "wrong type";
    case TomlErrorKind::MissingField:
      return "missing field";
    case TomlErrorKind::InvalidLength:
      return "invalid length";
    case TomlErrorKind::TooLarge:
      return "too large";
    case TomlErrorKind::TooDeep:
      return "too deep";
  }
  return "?";
}

class ReadingTable : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ReadingTable, GivesTheRecordOrTheFirstError) {
  const ReadRow& row = GetParam();
  const auto result = read(row.doc, row.text);
  if (const auto* record = std::get_if<Record>(&row.expected)) {
    // On an unexpected failure the error text is printed to show why.
    ASSERT_TRUE(std::holds_alternative<Record>(result)) << std::get<TomlError>(result).text();
    EXPECT_TRUE(std::get<Record>(result) == *record);
    return;
  }
  const auto& failure = std::get<Failure>(row.expected);
  ASSERT_TRUE(std::holds_alternative<TomlError>(result)) << "the document was read";
  const TomlError& error = std::get<TomlError>(result);
  EXPECT_EQ(kind_name(error.kind), kind_name(failure.kind)) << error.text();
  EXPECT_EQ(error.key_path, failure.key_path) << error.text();
  EXPECT_EQ(error.line, failure.line) << error.text();
  // message_has is matched as a substring, so the empty string in the syntax rows accepts any
  // message.
  EXPECT_NE(error.message.find(failure.message_has), std::string::npos) << error.text();
  if (failure.column) {
    EXPECT_EQ(error.column, *failure.column) << error.text();
  }
}

// The [index] table every valid pack needs. kMinimalPack puts name and version ahead of it.
const std::string kIndexTable = "[index]\nfile = \"index.toml\"\nhash-format = \"sha256\"\nhash = \"abc\"\n";
const std::string kMinimalPack = "name = \"Cobble\"\nversion = \"1.0.0\"\n" + kIndexTable;

PackToml minimal_pack() {
  PackToml pack;
  pack.name = "Cobble";
  pack.version = "1.0.0";
  pack.index = PackIndexRef{"index.toml", "sha256", "abc"};
  return pack;
}

// Starts from minimal_pack and applies the change, so a row spells out only the fields that
// differ.
template <class F>
PackToml pack_with(F change) {
  PackToml pack = minimal_pack();
  change(pack);
  return pack;
}

// Every index row uses "sha256" as the document's hash format.
IndexToml index_of(std::vector<IndexFileEntry> files) { return IndexToml{"sha256", std::move(files)}; }

PwModToml mod_with(std::string filename, std::optional<PwDownload> download) {
  PwModToml mod;
  mod.filename = std::move(filename);
  mod.download = std::move(download);
  return mod;
}

// Filename "a" with no download, only sources, to match rows that vary the [update] tables.
PwModToml mod_from_sources(std::vector<std::string> sources) {
  PwModToml mod;
  mod.filename = "a";
  mod.sources = std::move(sources);
  return mod;
}

// Fields in order: url, hash format, hash, mode. Any not given stays nullopt.
PwDownload download_of(std::optional<std::string> url, std::optional<std::string> format = std::nullopt,
                       std::optional<std::string> hash = std::nullopt, std::optional<std::string> mode = std::nullopt) {
  return PwDownload{std::move(url), std::move(format), std::move(hash), std::move(mode)};
}

using K = TomlErrorKind;

// A wrong type is reported at its first occurrence in document order, before any missing field. A
// missing field is reported only after the whole document is read, and when several are missing it
// is the first declared one (name, not version). index may be a table, an inline table, dotted
// keys, or an array read by position as file, hash format, hash, where elements past the third are
// ignored and two elements give InvalidLength. A date for index fails on its first required field.
// Undeclared keys and tables of any type are skipped, and a key set twice is a syntax error.
INSTANTIATE_TEST_SUITE_P(
    PackToml, ReadingTable,
    ::testing::Values(
        ReadRow{"minimal pack with defaults", Doc::Pack, kMinimalPack, Record(minimal_pack())},
        ReadRow{"every field", Doc::Pack,
                "name = \"Cobble\"\nauthor = \"Team\"\nversion = \"2\"\npack-format = \"packwiz:1.1.0\"\n" + kIndexTable +
                    "[versions]\nminecraft = \"1.20.1\"\nfabric = \"0.15.0\"\n",
                Record(pack_with([](PackToml& p) {
                  // author, pack-format and versions are optional and are set only when the
                  // document gives them.
                  p.author = "Team";
                  p.version = "2";
                  p.pack_format = "packwiz:1.1.0";
                  p.versions = {{"minecraft", "1.20.1"}, {"fabric", "0.15.0"}};
                }))},
        ReadRow{"without version", Doc::Pack, "name = \"Cobble\"\n" + kIndexTable,
                Failure{K::MissingField, "version", 0, "missing field `version`"}},
        ReadRow{"without name and version names name", Doc::Pack, kIndexTable,
                Failure{K::MissingField, "name", 0, "missing field `name`"}},
        ReadRow{"float version before the missing name", Doc::Pack, "version = 1.2\n" + kIndexTable,
                Failure{K::WrongType, "version", 1, "invalid type: floating point `1.2`, expected a string"}},
        ReadRow{"integer version", Doc::Pack, "name = \"Cobble\"\nversion = 2\n" + kIndexTable,
                Failure{K::WrongType, "version", 2, "integer `2`, expected a string"}},
        ReadRow{"first wrong kind in document order, not key order", Doc::Pack,
                "version = 1\nauthor = 2\nname = true\n" + kIndexTable,
                Failure{K::WrongType, "version", 1, "integer `1`"}},
        ReadRow{"wrong kind inside index comes before the missing name", Doc::Pack,
                "version = \"1\"\n[index]\nfile = \"i.toml\"\nhash-format = \"sha256\"\nhash = 5\n",
                Failure{K::WrongType, "index.hash", 5, "integer `5`, expected a string"}},
        ReadRow{"inline index read in document order", Doc::Pack,
                "name = \"C\"\nversion = \"1\"\nindex = { hash = 1, file = 2 }\n",
                Failure{K::WrongType, "index.hash", 3, "integer `1`"}},
        ReadRow{"index as a string", Doc::Pack, "name = \"C\"\nversion = \"1\"\nindex = \"index.toml\"\n",
                Failure{K::WrongType, "index", 3, "expected struct PackIndexRef"}},
        ReadRow{"index as an inline table", Doc::Pack,
                "name = \"Cobble\"\nversion = \"1.0.0\"\nindex = { file = \"index.toml\", hash-format = \"sha256\", "
                "hash = \"abc\" }\n",
                Record(minimal_pack())},
        ReadRow{"index as dotted keys", Doc::Pack,
                "name = \"Cobble\"\nversion = \"1.0.0\"\nindex.file = \"index.toml\"\nindex.hash-format = "
                "\"sha256\"\nindex.hash = \"abc\"\n",
                Record(minimal_pack())},
        ReadRow{"index as an array of three strings", Doc::Pack,
                "name = \"Cobble\"\nversion = \"1.0.0\"\nindex = [\"index.toml\", \"sha256\", \"abc\", 7]\n",
                Record(minimal_pack())},
        ReadRow{"index as an array of two strings", Doc::Pack,
                "name = \"C\"\nversion = \"1\"\nindex = [\"index.toml\", \"sha256\"]\n",
                Failure{K::InvalidLength, "index", 3, "invalid length 2, expected struct PackIndexRef with 3 elements"}},
        ReadRow{"index array with a wrong element", Doc::Pack,
                "name = \"C\"\nversion = \"1\"\nindex = [\"index.toml\", 256, \"abc\"]\n",
                Failure{K::WrongType, "index[1]", 3, "integer `256`, expected a string"}},
        ReadRow{"index as a date fails on its first required field", Doc::Pack,
                "name = \"C\"\nversion = \"1\"\nindex = 1979-05-27\n",
                Failure{K::MissingField, "index.file", 3, "missing field `file`"}},
        ReadRow{"index without hash", Doc::Pack, "name = \"C\"\nversion = \"1\"\n\n[index]\nfile = \"i\"\nhash-format = \"x\"\n",
                Failure{K::MissingField, "index.hash", 4, "missing field `hash`"}},
        ReadRow{"undeclared keys and tables skipped", Doc::Pack,
                "name = \"Cobble\"\nversion = \"1.0.0\"\nextra = 1979-05-27T07:32:00Z\n[index]\nfile = "
                "\"index.toml\"\nhash-format = \"sha256\"\nhash = \"abc\"\nsize = 12\n[index.deep]\nx = [1, {y = 2}]\n"
                "[options]\nacceptable-game-versions = [\"1.20\"]\n",
                Record(minimal_pack())},
        ReadRow{"versions value that is a number", Doc::Pack, kMinimalPack + "[versions]\nminecraft = \"1.20\"\nfabric = 15\n",
                Failure{K::WrongType, "versions.fabric", 9, "integer `15`, expected a string"}},
        ReadRow{"versions value that is a date", Doc::Pack, kMinimalPack + "[versions]\nminecraft = 2023-06-12\n",
                Failure{K::WrongType, "versions.minecraft", 8, "datetime, expected a string"}},
        ReadRow{"versions as an array", Doc::Pack, "versions = [\"1.20\"]\n" + kMinimalPack,
                Failure{K::WrongType, "versions", 1, "sequence, expected a map"}},
        ReadRow{"empty hash", Doc::Pack, "name = \"Cobble\"\nversion = \"1.0.0\"\nindex = [\"index.toml\", \"sha256\", \"\"]\n",
                Record(pack_with([](PackToml& p) { p.index.hash = ""; }))},
        ReadRow{"another hash format", Doc::Pack,
                "name = \"Cobble\"\nversion = \"1.0.0\"\nindex = [\"index.toml\", \"sha512\", \"abc\"]\n",
                Record(pack_with([](PackToml& p) { p.index.hash_format = "sha512"; }))},
        ReadRow{"texts taken as written", Doc::Pack,
                "name = ' Cobble\\n '\nversion = \"\"\"\nv\\u00e9\"\"\"\n" + kIndexTable,
                Record(pack_with([](PackToml& p) {
                  p.name = " Cobble\\n ";
                  p.version = "v\xc3\xa9";
                }))},
        ReadRow{"syntax error", Doc::Pack, "name = \"Cobble\"\nversion = \n" + kIndexTable,
                Failure{K::Syntax, "", 2, ""}},
        ReadRow{"same key twice", Doc::Pack, kMinimalPack + "[index]\nfile = \"again\"\n",
                Failure{K::Syntax, "", 7, ""}},
        ReadRow{"same key twice in one table", Doc::Pack, "name = \"a\"\nname = \"b\"\n", Failure{K::Syntax, "", 2, ""}}),
    [](const auto& info) { return row_name(info.param.name); });

// Without files, or with files = [], the index has no entries. [[files]] entries keep document
// order, and their metafile, preserve and hash-format are optional. An entry written as an array
// of two strings reads file and hash and leaves the rest unset, while one string gives
// InvalidLength. The "\\" escape leaves one backslash in the path, not converted. A time value as
// an entry fails on its missing file, a plain string or a table for files is WrongType, and every
// entry error names its files[n] index.
INSTANTIATE_TEST_SUITE_P(
    IndexToml, ReadingTable,
    ::testing::Values(
        ReadRow{"without files", Doc::Index, "hash-format = \"sha256\"\n", Record(index_of({}))},
        ReadRow{"empty files", Doc::Index, "hash-format = \"sha256\"\nfiles = []\n", Record(index_of({}))},
        ReadRow{"without hash format", Doc::Index, "files = []\n",
                Failure{K::MissingField, "hash-format", 0, "missing field `hash-format`"}},
        ReadRow{"array of tables in document order", Doc::Index,
                "hash-format = \"sha256\"\n[[files]]\nfile = \"mods/b.pw.toml\"\nhash = \"2\"\nmetafile = true\n"
                "hash-format = \"sha1\"\n[[files]]\nfile = \"config/a.txt\"\nhash = \"1\"\npreserve = false\n",
                Record(index_of({IndexFileEntry{"mods/b.pw.toml", "2", true, std::nullopt, "sha1"},
                                 IndexFileEntry{"config/a.txt", "1", std::nullopt, false, std::nullopt}}))},
        ReadRow{"entry hash format as an integer", Doc::Index,
                "hash-format = \"sha256\"\n[[files]]\nfile = \"a\"\nhash = \"1\"\nhash-format = 1\n",
                Failure{K::WrongType, "files[0].hash-format", 5, "integer `1`, expected a string"}},
        ReadRow{"entry as an array of two strings", Doc::Index,
                "hash-format = \"sha256\"\nfiles = [[\"mods\\\\b.jar\", \"ff\"]]\n",
                Record(index_of({IndexFileEntry{"mods\\b.jar", "ff", std::nullopt, std::nullopt, std::nullopt}}))},
        ReadRow{"entry as an array of one string", Doc::Index, "hash-format = \"sha256\"\nfiles = [[\"a.jar\"]]\n",
                Failure{K::InvalidLength, "files[0]", 2, "invalid length 1, expected struct IndexFileEntry with 4 elements"}},
        ReadRow{"metafile as the string true", Doc::Index,
                "hash-format = \"sha256\"\n[[files]]\nfile = \"a\"\nhash = \"1\"\n[[files]]\nfile = \"b.pw.toml\"\n"
                "hash = \"2\"\nmetafile = \"true\"\n",
                Failure{K::WrongType, "files[1].metafile", 8, "string \"true\", expected a boolean"}},
        ReadRow{"entry without hash", Doc::Index, "hash-format = \"sha256\"\nfiles = [{ file = \"a\" }]\n",
                Failure{K::MissingField, "files[0].hash", 2, "missing field `hash`"}},
        ReadRow{"entry as a date", Doc::Index, "hash-format = \"sha256\"\nfiles = [07:32:00]\n",
                Failure{K::MissingField, "files[0].file", 2, "missing field `file`"}},
        ReadRow{"entry as a string", Doc::Index, "hash-format = \"sha256\"\nfiles = [\"a.jar\"]\n",
                Failure{K::WrongType, "files[0]", 2, "expected struct IndexFileEntry"}},
        ReadRow{"files as a table", Doc::Index, "hash-format = \"sha256\"\n[files]\nfile = \"a\"\n",
                Failure{K::WrongType, "files", 2, "map, expected a sequence"}},
        ReadRow{"hash format as an integer", Doc::Index, "hash-format = 256\n",
                Failure{K::WrongType, "hash-format", 1, "integer `256`, expected a string"}}),
    [](const auto& info) { return row_name(info.param.name); });

// [update] becomes sources: the modrinth mod-id becomes "modrinth:" plus the id, and the
// curseforge project-id becomes "curseforge:" plus the number. modrinth comes first whatever the
// table order. An id longer than 128 characters is dropped, while the largest 64-bit integer is
// kept. Values of other types, empty strings, other services, and non-table forms are ignored, not
// reported. download may be a table, an inline table, or an array of at least four elements (a
// fifth is ignored). A date or a table without the known keys gives a download with every field
// unset. A string download is WrongType.
INSTANTIATE_TEST_SUITE_P(
    PwModToml, ReadingTable,
    ::testing::Values(
        ReadRow{"filename and download url", Doc::Mod,
                "filename = \"a.jar\"\n[download]\nurl = \"https://cdn.example/a.jar\"\n",
                Record(mod_with("a.jar", download_of("https://cdn.example/a.jar")))},
        ReadRow{"every field and undeclared tables", Doc::Mod,
                "name = \"A\"\nfilename = \"a.jar\"\nside = \"server\"\nx-extra = 1979-05-27\n[download]\nurl = "
                "\"u\"\nhash-format = \"sha1\"\nhash = \"ABC\"\nmode = \"metadata:curseforge\"\n[update.modrinth]\n"
                "mod-id = \"x\"\nversion = 3\n",
                Record(PwModToml{"A", "a.jar", "server", download_of("u", "sha1", "ABC", "metadata:curseforge"),
                                 std::nullopt, {"modrinth:x"}})},
        ReadRow{"update ids of both services", Doc::Mod,
                "filename = \"a\"\n[update]\n[update.curseforge]\nfile-id = 4604305\nproject-id = 238222\n"
                "[update.modrinth]\nmod-id = \"AANobbMI\"\nversion = \"b4hTi3mo\"\n",
                Record(mod_from_sources({"modrinth:AANobbMI", "curseforge:238222"}))},
        ReadRow{"update ids no longer than any id", Doc::Mod,
                "filename = \"a\"\n[update.modrinth]\nmod-id = \"" + std::string(128, 'm') +
                    "\"\n[update.curseforge]\nproject-id = 9223372036854775807\n",
                Record(mod_from_sources({"modrinth:" + std::string(128, 'm'), "curseforge:9223372036854775807"}))},
        ReadRow{"update id too long to be one", Doc::Mod,
                "filename = \"a\"\n[update.modrinth]\nmod-id = \"" + std::string(129, 'm') +
                    "\"\n[update.curseforge]\nproject-id = 238222\n",
                Record(mod_from_sources({"curseforge:238222"}))},
        ReadRow{"update as a string", Doc::Mod, "filename = \"a\"\nupdate = \"modrinth\"\n",
                Record(mod_from_sources({}))},
        ReadRow{"update ids of other kinds and services", Doc::Mod,
                "filename = \"a\"\n[update.modrinth]\nmod-id = 1.5\n[update.curseforge]\nproject-id = \"\"\n"
                "[update.github]\nslug = \"a/b\"\n",
                Record(mod_from_sources({}))},
        ReadRow{"update services as arrays", Doc::Mod, "filename = \"a\"\nupdate = { modrinth = [\"x\"] }\n",
                Record(mod_from_sources({}))},
        ReadRow{"without filename", Doc::Mod, "name = \"A\"\n[download]\nurl = \"u\"\n",
                Failure{K::MissingField, "filename", 0, "missing field `filename`"}},
        ReadRow{"integer filename", Doc::Mod, "filename = 7\n",
                Failure{K::WrongType, "filename", 1, "integer `7`, expected a string"}},
        ReadRow{"download as a string", Doc::Mod, "filename = \"a.jar\"\ndownload = \"https://x\"\n",
                Failure{K::WrongType, "download", 2, "expected struct PwDownload"}},
        ReadRow{"download as a date", Doc::Mod, "filename = \"a.jar\"\ndownload = 2024-01-02T03:04:05\n",
                Record(mod_with("a.jar", download_of(std::nullopt)))},
        ReadRow{"download without keys", Doc::Mod, "filename = \"a.jar\"\n[download]\nother = 1\n",
                Record(mod_with("a.jar", download_of(std::nullopt)))},
        ReadRow{"download as an inline table", Doc::Mod, "filename = \"\"\ndownload = { hash = \"h\", url = \"u\" }\n",
                Record(mod_with("", download_of("u", std::nullopt, "h")))},
        ReadRow{"download as an array of three strings", Doc::Mod, "filename = \"a\"\ndownload = [\"u\", \"sha1\", \"h\"]\n",
                Failure{K::InvalidLength, "download", 2, "invalid length 3, expected struct PwDownload with 4 elements"}},
        ReadRow{"download as an array of five", Doc::Mod, "filename = \"a\"\ndownload = [\"u\", \"f\", \"h\", \"m\", 5]\n",
                Record(mod_with("a", download_of("u", "f", "h", "m")))},
        ReadRow{"url as an integer", Doc::Mod, "filename = \"a\"\n[download]\nurl = 1\n",
                Failure{K::WrongType, "download.url", 3, "integer `1`, expected a string"}},
        ReadRow{"side as a boolean", Doc::Mod, "filename = \"a\"\nside = true\n",
                Failure{K::WrongType, "side", 2, "boolean `true`, expected a string"}},
        ReadRow{"option table", Doc::Mod,
                "filename = \"a\"\n[option]\ndescription = \"Shaders\"\noptional = true\ndefault = false\nother = 2\n",
                Record(PwModToml{std::nullopt, "a", std::nullopt, std::nullopt, PwOption{true, false, "Shaders"}})},
        ReadRow{"option flag as a string", Doc::Mod, "filename = \"a\"\noption = { optional = \"true\" }\n",
                Failure{K::WrongType, "option.optional", 2, "string \"true\", expected a boolean"}}),
    [](const auto& info) { return row_name(info.param.name); });

const std::string kNameAndVersion = "name = \"Cobble\"\nversion = \"1.0.0\"\n";
// The message part every too-deep row must contain.
const std::string kTooDeep = "nested deeper than 64 levels";
// A metafile head and download table that are valid on their own, so the only failure left is the
// deep part appended after them.
const std::string kMetafileHead = "name = \"Deep\"\nfilename = \"deep.jar\"\n";
const std::string kMetafileDownload = "[download]\nurl = \"https://cdn.example/deep.jar\"\nhash-format = \"sha256\"\n";

// Documents under their size caps that nest tens of thousands of levels fail at the place they pass the
// limit (64 levels: a dotted key's 65th segment is at column 129, its 64th under a header), before the general
// reader recurses into them; the same depths inside strings and comments are no levels at all. A chain of
// arrays of tables, each header two levels deeper than the one before, reads to 32 headers and passes the limit
// at the 32nd name of its 33rd (column 118).
INSTANTIATE_TEST_SUITE_P(
    Nesting, ReadingTable,
    ::testing::Values(
        ReadRow{"pack ending in a 32000 level dotted key", Doc::Pack, kMinimalPack + dotted_key(32000) + " = 1\n",
                Failure{K::TooDeep, "", 7, kTooDeep, 127}},
        ReadRow{"pack ending in a 32000 level header", Doc::Pack, kMinimalPack + "[" + dotted_key(32000) + "]\n",
                Failure{K::TooDeep, "", 7, kTooDeep, 130}},
        ReadRow{"pack with a key at the limit", Doc::Pack, kNameAndVersion + dotted_key(64) + " = 1\n" + kIndexTable,
                Record(minimal_pack())},
        ReadRow{"pack with a key one level past it", Doc::Pack, kNameAndVersion + dotted_key(65) + " = 1\n" + kIndexTable,
                Failure{K::TooDeep, "", 3, kTooDeep, 129}},
        ReadRow{"a key under a header at the limit", Doc::Pack, kMinimalPack + dotted_key(63) + " = 1\n",
                Record(minimal_pack())},
        ReadRow{"pack with a chain of 32 arrays of tables", Doc::Pack, kMinimalPack + table_chain(32),
                Record(minimal_pack())},
        ReadRow{"pack with a chain of 33 arrays of tables", Doc::Pack, kMinimalPack + table_chain(33),
                Failure{K::TooDeep, "", 39, kTooDeep, 118}},
        ReadRow{"pack with a chain of 63 arrays of tables", Doc::Pack, kMinimalPack + table_chain(63),
                Failure{K::TooDeep, "", 39, kTooDeep, 118}},
        ReadRow{"metafile with a chain of 63 arrays of tables", Doc::Mod,
                kMetafileHead + kMetafileDownload + "hash = \"00\"\n" + table_chain(63),
                Failure{K::TooDeep, "", 39, kTooDeep, 118}},
        ReadRow{"index whose entries are followed by a chain of 63 arrays of tables", Doc::Index,
                "hash-format = \"sha256\"\n[[files]]\nfile = \"a.txt\"\nhash = \"aa\"\n" + table_chain(63),
                Failure{K::TooDeep, "", 37, kTooDeep, 118}},
        ReadRow{"pack with a deep array", Doc::Pack, kNameAndVersion + "x = " + std::string(32000, '[') + "\n",
                Failure{K::TooDeep, "", 3, kTooDeep, 68}},
        ReadRow{"pack with deep inline tables", Doc::Pack,
                [] {
                  // "x" counts as one level and each "{a=" adds two, the table and its key, so the
                  // key of the 32nd piece is level 65. It sits at column 99: four columns for "x =
                  // ", 31 whole pieces of three, then its brace.
                  std::string text = kNameAndVersion + "x = ";
                  for (int i = 0; i < 16000; ++i) text += "{a=";
                  return text + "\n";
                }(),
                Failure{K::TooDeep, "", 3, kTooDeep, 99}},
        ReadRow{"metafile ending in a 32000 level dotted key", Doc::Mod,
                kMetafileHead + kMetafileDownload + "hash = \"00\"\n" + dotted_key(32000) + " = 1\n",
                Failure{K::TooDeep, "", 7, kTooDeep, 127}},
        ReadRow{"index whose plain entries are followed by a 35000 level dotted key", Doc::Index,
                "hash-format = \"sha256\"\n\n[[files]]\nfile = \"a.txt\"\nhash = \"aa\"\n\n[[files]]\nfile = \"b.txt\"\n"
                "hash = \"bb\"\n" +
                    dotted_key(35000) + " = 1\n",
                Failure{K::TooDeep, "", 10, kTooDeep, 125}},
        ReadRow{"index in another form with a deep header", Doc::Index,
                "hash-format = \"sha256\"\n[" + dotted_key(32000) + "]\n", Failure{K::TooDeep, "", 2, kTooDeep, 130}},
        ReadRow{"deep brackets in every kind of string and in a comment", Doc::Pack,
                kNameAndVersion + "a = \"" + std::string(32000, '[') + "\"\nb = '" + std::string(32000, '{') +
                    "'\nc = \"\"\"\n" + dotted_key(3000) + "\n\"\"\"\nd = " + std::string(3, '\'') +
                    std::string(3000, '[') + std::string(3, '\'') + "\n# " + std::string(3000, '[') + "\n" +
                    kIndexTable,
                Record(minimal_pack())},
        ReadRow{"an index in another form with deep brackets in a string", Doc::Index,
                "hash-format = \"sha256\"\nnotes = \"\"\"\n" + std::string(32000, '[') +
                    "\n\"\"\"\n[[files]]\nfile = \"a\"\nhash = \"1\"\n",
                Record(index_of({IndexFileEntry{"a", "1", std::nullopt, std::nullopt, std::nullopt}}))},
        ReadRow{"a metafile with a deep comment", Doc::Mod,
                kMetafileHead + "# " + std::string(60000, '{') + "\n" + kMetafileDownload,
                Record([] {
                  // The comment holds 60000 braces but still reads. Only name, filename, and the
                  // download's url and hash format are set.
                  PwModToml mod = mod_with("deep.jar", download_of("https://cdn.example/deep.jar", "sha256"));
                  mod.name = "Deep";
                  return mod;
                }())}),
    [](const auto& info) { return row_name(info.param.name); });

TEST(TomlErrorText, NamesKeyPlaceAndLine) {
  auto read = read_pack_toml("name = \"Cobble\"\nversion = 1.2\n" + kIndexTable);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(),
            "invalid type: floating point `1.2`, expected a string for key `version` at line 2, column 11: "
            "version = 1.2");
}

TEST(TomlErrorText, SyntaxErrorShowsItsLine) {
  // A CRLF document with an unclosed array still gets a line, and the stored line_text drops the
  // '\r' that ends it.
  auto read = read_index_toml("hash-format = \"sha256\"\r\nfiles = [\r\n");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, TomlErrorKind::Syntax);
  EXPECT_GT(read.error().line, 0u);
  EXPECT_NE(read.error().text().find(" at line "), std::string::npos) << read.error().text();
  EXPECT_EQ(read.error().line_text.find('\r'), std::string::npos);
}

TEST(TomlErrorText, MissingRootFieldHasNoPlace) {
  // An empty metafile fails on its one required field. With no place to show, the text stops after
  // the key part, without " at line".
  auto read = read_pw_mod_toml("");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "missing field `filename` for key `filename`");
}

// A line as long as a hostile document is shown in part: the text names the place, not the whole line, and
// is cut before a character, not inside one.
TEST(TomlErrorText, ALongLineIsCutBeforeACharacter) {
  // "version = [\"" is 12 bytes and the two-byte character adds 2, so with kMaxShownLineBytes - 15
  // letters the prefix is the limit minus 1. The next character is two bytes and would cross the
  // limit, so the shown text stops before it.
  const std::string shown = "version = [\"\xc3\xa9" + std::string(kMaxShownLineBytes - 15, 'a');
  ASSERT_EQ(shown.size(), kMaxShownLineBytes - 1);
  // The 70000 'b's make the line far longer than the shown part.
  const std::string line = shown + "\xc3\xa9" + std::string(70000, 'b') + "\"]";
  auto read = read_pack_toml("name = \"Cobble\"\n" + line + "\n" + kIndexTable);
  ASSERT_FALSE(read);
  // line_text keeps the whole line; only text() shortens it.
  EXPECT_EQ(read.error().line_text, line) << "the error keeps the whole line";
  // The cut line ends in "...", and the message reports the array as a sequence where a string was
  // expected.
  EXPECT_EQ(read.error().text(),
            "invalid type: sequence, expected a string for key `version` at line 2, column 11: " + shown + "...");
}

}  // namespace
}  // namespace quillon::packwiz::documents_test
