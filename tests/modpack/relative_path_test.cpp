/*
 * Table-driven test of normalize_relative_path: each row gives a raw path and either the exact
 * normalized form or no value when the path must be refused. The single parameterized test calls
 * the function once per row. Accepted rows must match exactly. Refused rows must fail with an
 * error that quotes the input unchanged. Rows cover trimming of ASCII and Unicode blanks, turning
 * backslashes into slashes, and dropping "." and empty segments, while case and dotted names are
 * kept. Other rows cover refusal of absolute, drive, colon, "..", empty, all-dot and
 * control-character paths.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "modpack/file_ops.h"
#include "support.h"

namespace quillon::modpack::relative_path_test {
namespace {

using namespace std::string_literals;

struct PathRow {
  std::string name;
  std::string path;
  std::optional<std::string> normalized;  // none: refused
};
// gtest prints only the row name for a row, so failure output stays readable even when the path
// holds NUL or other control bytes.
void PrintTo(const PathRow& row, std::ostream* os) { *os << row.name; }

class NormalizeRelativePath : public ::testing::TestWithParam<PathRow> {};

TEST_P(NormalizeRelativePath, NormalisesOrRefusesQuotingThePathAsGiven) {
  const PathRow& row = GetParam();
  auto result = normalize_relative_path(row.path);
  if (row.normalized) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), *row.normalized);
  } else {
    // On an unexpected success the produced value is streamed, showing what a path that should be
    // refused was turned into.
    ASSERT_FALSE(result.ok()) << result.value();
    // The message quotes row.path before any trimming, so " /mods/a.jar" is reported with its
    // leading blank.
    EXPECT_EQ(result.error(), "Ruta inválida en el modpack: " + row.path);
  }
}

// Row names become test names through testing::row_name. The NUL row uses the s literal so the
// embedded zero byte stays inside the std::string instead of ending it.
INSTANTIATE_TEST_SUITE_P(
    Rows, NormalizeRelativePath,
    ::testing::Values(PathRow{"plain", "mods/a.jar", "mods/a.jar"},
                      PathRow{"blanks around", "  mods/a.jar \t", "mods/a.jar"},
                      PathRow{"unicode blanks around", "\u3000mods/a.jar\u00a0", "mods/a.jar"},
                      PathRow{"backslashes", "config\\sub\\a.toml", "config/sub/a.toml"},
                      PathRow{"leading dot slash", "./mods/a.jar", "mods/a.jar"},
                      PathRow{"doubled slashes", "mods//a.jar", "mods/a.jar"},
                      PathRow{"trailing slash", "config/", "config"},
                      PathRow{"dot in the middle", "mods/./a.jar", "mods/a.jar"},
                      PathRow{"case kept", "Mods/A.JAR", "Mods/A.JAR"},
                      PathRow{"names with dots", "..hidden/a../...", "..hidden/a../..."},
                      PathRow{"blank inside a name", "saves/My World/level.dat", "saves/My World/level.dat"},
                      PathRow{"leading slash", "/mods/a.jar", std::nullopt},
                      PathRow{"leading backslash", "\\mods\\a.jar", std::nullopt},
                      PathRow{"blank then slash", " /mods/a.jar", std::nullopt},
                      PathRow{"drive colon", "C:/mods/a.jar", std::nullopt},
                      PathRow{"colon later", "mods/a.jar:stream", std::nullopt},
                      PathRow{"dot dot segment", "mods/../a.jar", std::nullopt},
                      PathRow{"dot dot with backslash", "mods\\..\\..\\a.jar", std::nullopt},
                      PathRow{"only dot dot", "..", std::nullopt},
                      PathRow{"empty", "", std::nullopt},
                      PathRow{"all blank", "   ", std::nullopt},
                      PathRow{"only a dot", ".", std::nullopt},
                      PathRow{"dots and slashes", "./././", std::nullopt},
                      PathRow{"NUL inside", "mods/a\0.jar"s, std::nullopt},
                      PathRow{"control character inside", "mods/a\x01.jar", std::nullopt},
                      PathRow{"tab inside", "mods/a\t.jar", std::nullopt},
                      PathRow{"line feed inside", "mods\n/a.jar", std::nullopt}),
    [](const auto& info) { return testing::row_name(info.param.name); });

}  // namespace
}  // namespace quillon::modpack::relative_path_test
