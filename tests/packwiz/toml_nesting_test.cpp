// The pass that finds how deep a TOML text nests before the general reader sees it: what counts as a level,
// where each level ends, and that nothing inside strings or comments counts. Small limits keep each row short.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "packwiz/toml_nesting.h"
#include "support.h"

namespace quillon::packwiz {
namespace {

using testing::row_name;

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
}  // namespace quillon::packwiz
