// The pass that finds how deep a TOML text nests before the general reader sees it: what counts as a level,
// where each level ends, and that nothing inside strings or comments counts. Small limits keep each row short.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "packwiz/toml_nesting.h"
#include "support.h"

namespace quillon::packwiz::toml_nesting_test {
namespace {

using testing::row_name;
using testing::table_chain;

struct ScanRow {
  std::string name;
  std::size_t limit;
  std::string text;
  // The text from the place where the limit is passed to its end; none: the text stays within the limit.
  std::optional<std::string> from;
};

void PrintTo(const ScanRow& row, std::ostream* os) { *os << row.name; }

class NestingScan : public ::testing::TestWithParam<ScanRow> {};

TEST_P(NestingScan, FindsTheFirstPlacePastTheLimit) {
  const ScanRow& row = GetParam();
  std::optional<std::size_t> expected;
  if (row.from) {
    ASSERT_TRUE(row.text.ends_with(*row.from)) << "the row's place is not in its text";
    expected = row.text.size() - row.from->size();
  }
  EXPECT_EQ(find_too_deep(row.text, row.limit), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, NestingScan,
    ::testing::Values(
        ScanRow{"dotted key at the limit", 3, "a.b.c = 1\n", std::nullopt},
        ScanRow{"dotted key past the limit", 3, "a.b.c.d = 1\n", "d = 1\n"},
        ScanRow{"blanks around the dots", 3, "a . b\t. c . d = 1", "d = 1"},
        ScanRow{"dots inside quoted segments", 2, "\"a.b.c\".'d.e.f' = 1\n", std::nullopt},
        ScanRow{"a key under a header", 3, "[a.b]\nc = 1\n[a.b.c]\nd = 1\n", "d = 1\n"},
        ScanRow{"a header alone", 2, "[a . \"b\" . c]\n", "c]\n"},
        ScanRow{"an array of tables counts its array", 3, "[[a.b]]\nc = 1\n", "c = 1\n"},
        ScanRow{"every line starts again at its header", 4, "[a.b]\nc = [1]\nd = [1]\n", std::nullopt},
        ScanRow{"nested arrays", 3, "a = [[1]]\nb = [[[1]]]\n", "[1]]]\n"},
        ScanRow{"an array closed returns to its key", 3, "a = [[1], [[2]]]", "[2]]]"},
        ScanRow{"inline tables and their keys", 3, "a = { b = { c = 1 } }", "{ c = 1 } }"},
        ScanRow{"keys after a comma start again at their table", 4, "a = { b.c = 1, d.e.f = 2 }", "f = 2 }"},
        ScanRow{"inline table keys on later lines", 3, "a = {\n  b.c.d = 1 }", "c.d = 1 }"},
        ScanRow{"arrays over lines with comments", 3, "a = [ # [[[[\n  [1], # a.b.c\n  [[2]],\n]\n", "[2]],\n]\n"},
        ScanRow{"dots of values do not count", 1, "a = 1.5\nb = 1979-05-27T07:32:00.999\nc = 'x.y'\n", std::nullopt},
        ScanRow{"windows line breaks", 2, "[a]\r\nb = 1\r\nc.d.e = 2\r\n", "d.e = 2\r\n"},
        ScanRow{"a byte order mark first", 3, "\xEF\xBB\xBF[a.b]\nc.d = 1\n", "d = 1\n"},
        ScanRow{"a one-line string not closed ends at its line", 3, "a = \"x\nb.c.d.e = 1\n", "e = 1\n"}),
    [](const auto& info) { return row_name(info.param.name); });

// A header segment naming an array of tables an earlier header made stands for two levels of the reader's tree:
// the array and its last element. Each row's limit is the depth of the tree the reader builds of it, or below
// it where the row is refused: the count is that depth wherever the array is named again, never less.
INSTANTIATE_TEST_SUITE_P(
    ArraysOfTables, NestingScan,
    ::testing::Values(
        ScanRow{"index entries as published", 3,
                "hash-format = 'sha256'\n[[files]]\nfile = 'a'\n[[files]]\nfile = 'b'\n", std::nullopt},
        ScanRow{"a chain of three at its depth", 6, table_chain(3), std::nullopt},
        ScanRow{"a chain of three one level past the limit", 5, table_chain(3), "a3]]\n"},
        ScanRow{"a chain of 32 at the limit", 64, table_chain(32), std::nullopt},
        ScanRow{"a chain of 33 past it", 64, table_chain(33), "a32.a33]]\n"},
        ScanRow{"a chain of 63 past it at its 33rd header", 64, table_chain(63),
                "a32.a33]]\n" + table_chain(63).substr(table_chain(33).size())},
        ScanRow{"a key at the limit in the last of 31", 64, table_chain(31) + "k.l = 1\n", std::nullopt},
        ScanRow{"a key past it in the last of 32", 64, table_chain(32) + "k = 1\n", "k = 1\n"},
        ScanRow{"a table under an element", 2, "[[a]]\n[a.b]\n", "b]\n"},
        ScanRow{"a dotted key in a table under an element", 4, "[[a]]\n[a.b]\na.x = 1\n", "x = 1\n"},
        ScanRow{"an inline table in an element of an element", 5, "[[a]]\n[[a.b]]\nc = { d = 1 }\n", "{ d = 1 }\n"},
        ScanRow{"the array named after other tables", 2, "[[a]]\n[x.y]\n[[z]]\n[a.b]\n", "b]\n"},
        ScanRow{"an array below other tables", 4, "[x.y]\n[[x.y.a]]\n[q]\n[x.y.a.b]\n", "b]\n"},
        ScanRow{"the array named in other spellings", 4, "[[a]]\n[[ \"a\" . b ]]\n['a'.\"\\u0062\".c]\n", "c]\n"},
        ScanRow{"a later element holds nothing of an earlier one", 4, "[[a]]\n[[a.b]]\n[[a]]\n[a.b.c]\n", std::nullopt},
        ScanRow{"an array in a later element", 4, "[[a]]\n[[a]]\n[[a.b]]\n[a.b.c]\n", "c]\n"},
        ScanRow{"a quoted name with dots is one name", 3, "[[a]]\n[['a.b']]\n[a.b]\n", std::nullopt}),
    [](const auto& info) { return row_name(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    StringsAndComments, NestingScan,
    ::testing::Values(
        ScanRow{"brackets in a basic string", 1, "a = \"[[[[{{{{a.b.c\"\n", std::nullopt},
        ScanRow{"brackets in a literal string", 1, "a = '[[[[{{{{'\n", std::nullopt},
        ScanRow{"brackets in multi-line strings", 1, "a = \"\"\"\n[[[[\n\"\"\"\nb = '''\n{{{{\n'''\n", std::nullopt},
        ScanRow{"brackets in a comment", 1, "a = 1 # [[[[ a.b.c.d\n# [x.y.z]\n", std::nullopt},
        ScanRow{"an escaped quote does not end a basic string", 2, "a = [\"\\\"[[[[\"]", std::nullopt},
        ScanRow{"an escaped backslash does", 3, "a = [\"x\\\\\", [[1]]]", "[1]]]"},
        ScanRow{"a literal string has no escapes", 3, "a = ['x\\', [[1]]]", "[1]]]"},
        ScanRow{"a multi-line basic string with an escaped quote", 3, "a = [\"\"\"x\\\"\"\"\", [[1]]]", "[1]]]"},
        ScanRow{"a multi-line basic string ending in two more quotes", 3, "a = [\"\"\"x\"\"\"\"\", [[1]]]", "[1]]]"},
        ScanRow{"a multi-line literal string ending in two more quotes", 3, "a = ['''x''''', [[1]]]", "[1]]]"},
        ScanRow{"a multi-line string over lines with brackets", 3,
                "a = \"\"\"\n]]]] \\\"\"\" {{\n\"\"\"\nb.c.d.e = 1\n", "e = 1\n"}),
    [](const auto& info) { return row_name(info.param.name); });

}  // namespace
}  // namespace quillon::packwiz::toml_nesting_test
