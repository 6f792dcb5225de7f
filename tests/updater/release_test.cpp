/*
 * Tests parsing and ordering of semantic versions, parsing and text form of release dates, reading
 * of release descriptions, building of the update endpoint, and the error text shown to the user.
 * Each test runs a table of cases, streaming the input with every expectation so that a failing
 * row can be found. Parsers return an empty optional on refusal; parse_release_description also
 * fills in a reason for it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "updater/errors.h"
#include "updater/release.h"
#include "updater/semver.h"
#include "updater/updater.h"

namespace quillon::updater {
namespace {

// Reduces compare_semver to -1, 0 or 1 so that cases can state the expected sign; 99 matches no
// expected value, so a version that fails to parse also fails its case.
int order(const char* a, const char* b) {
  auto x = parse_semver(a);
  auto y = parse_semver(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  if (!x || !y) return 99;
  auto c = compare_semver(*x, *y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Precedence compares numbers as numbers and prerelease identifiers field by field, and treats
// build metadata as equal. The last row is the largest value a 64-bit unsigned number holds.
TEST(SemVer, PrecedenceOrder) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"0.1.27", "0.1.26", 1},
      {"0.1.26", "0.1.26", 0},
      {"0.2.0", "0.1.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.1.10", "0.1.9", 1},  // numeric, not text
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0+build.1", "1.0.0+build.2", 0},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// Refused: missing or extra parts, a prefix, leading zeros in a number or a numeric prerelease
// identifier, empty identifiers, an empty build part, an underscore, leading space, and one more
// than the 64-bit maximum.
TEST(SemVer, RefusesWhatIsNoSemanticVersion) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                           "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

// The text form writes the hour without a leading zero, drops trailing zeros from the fraction but
// keeps at least one digit, and gives the offset with seconds. Lower-case t and z are read, and
// -00:00 comes out as +00:00:00.
TEST(ReleaseDate, TextForm) {
  struct Case {
    const char* rfc3339;
    const char* text;
  } cases[] = {
      {"2025-03-01T09:05:00Z", "2025-03-01 9:05:00.0 +00:00:00"},
      {"2025-03-01T21:40:15.25+02:00", "2025-03-01 21:40:15.25 +02:00:00"},
      {"2025-03-01T00:00:00.000000001-05:30", "2025-03-01 0:00:00.000000001 -05:30:00"},
      {"2024-02-29t23:59:59.100z", "2024-02-29 23:59:59.1 +00:00:00"},
      {"0099-12-31T10:00:00-00:00", "0099-12-31 10:00:00.0 +00:00:00"},
  };
  for (const Case& c : cases) {
    auto date = parse_release_date(c.rfc3339);
    ASSERT_TRUE(date) << c.rfc3339;
    EXPECT_EQ(format_release_date(*date), c.text) << c.rfc3339;
  }
}

// Refused: a missing time or offset, 29 February in 2025, month 13, hour 24, second 60, an empty
// fraction, ten fraction digits, an offset without a colon, a space instead of T, and text after
// the offset.
TEST(ReleaseDate, RefusesMalformedDates) {
  for (const char* text : {"2025-03-01", "2025-03-01T09:05:00", "2025-02-29T09:05:00Z", "2025-13-01T09:05:00Z",
                           "2025-03-01T24:00:00Z", "2025-03-01T23:59:60Z", "2025-03-01T09:05:00.Z",
                           "2025-03-01T09:05:00.1234567891Z", "2025-03-01T09:05:00+0200", "2025-03-01 09:05:00Z",
                           "2025-03-01T09:05:00Zjunk"}) {
    EXPECT_FALSE(parse_release_date(text)) << text;
  }
}

TEST(ReleaseDescription, ReadsPlatformsAndTheSinglePlatformForm) {
  std::string why;
  auto full = parse_release_description(
      R"({"version":"0.1.27","notes":null,"platforms":{"linux-x86_64":{"url":"https://h/a","signature":"s"},)"
      R"("darwin-aarch64":{"url":42}}})",
      &why);
  ASSERT_TRUE(full) << why;
  EXPECT_FALSE(full->notes);
  EXPECT_FALSE(full->pub_date);
  // The darwin entry has a number as its url, so it is dropped while the rest of the description
  // is still read.
  ASSERT_EQ(full->platforms.size(), 1u);  // the malformed entry of another platform is left out
  EXPECT_EQ(full->platforms.at("linux-x86_64").url, "https://h/a");

  auto single = parse_release_description(R"({"version":"1.0.0","url":"https://h/b","signature":"t"})", &why);
  ASSERT_TRUE(single) << why;
  // A description with url and signature at the top level has one platform, stored under the empty
  // name.
  EXPECT_EQ(single->platforms.at("").signature, "t");
}

// Each refused text has to come with a reason that is not empty, including a url without a
// signature and a version with no platforms at all.
TEST(ReleaseDescription, RefusesOtherForms) {
  for (const char* text : {"", "[]", "{}", R"({"version":1})", R"({"version":"0.1"})",
                           R"({"version":"1.0.0","platforms":[]})", R"({"version":"1.0.0","notes":3,"platforms":{}})",
                           R"({"version":"1.0.0","pub_date":"yesterday","platforms":{}})",
                           R"({"version":"1.0.0","url":"https://h/b"})", R"({"version":"1.0.0"})"}) {
    std::string why;
    EXPECT_FALSE(parse_release_description(text, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

// The input is trimmed of whitespace, including non-breaking and ideographic spaces, then of
// trailing slashes. An empty result gives no endpoint. For " / / ": trimming gives "/ /", removing
// the last slash gives "/ ", and then the path is appended.
TEST(UpdateEndpoint, TrimsAndAppendsThePathOnce) {
  const std::string path = "/v1/launcher-updates/{{target}}/{{arch}}/{{current_version}}";
  struct Case {
    std::optional<std::string> input;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"///", std::nullopt},
      {" / / ", "/ " + path},  // only the slashes at the very end go; the parser judges the rest
      {"https://api.example", "https://api.example" + path},
      {"  https://api.example/api///  ", "https://api.example/api" + path},
      {"\u00a0https://api.example/a//b/\u3000", "https://api.example/a//b" + path},
  };
  for (const Case& c : cases) {
    auto got = update_endpoint_for(c.input);
    EXPECT_EQ(got, c.expected) << (c.input ? *c.input : "<none>");
  }
}

TEST(UpdateErrorText, FillsActionKindAndDescription) {
  struct Case {
    UpdaterErrorKind kind;
    const char* text;
  } cases[] = {
      {UpdaterErrorKind::io, "no se pudo escribir o ejecutar el instalador en este equipo"},
      {UpdaterErrorKind::release_not_found, "no se encontro informacion de la version nueva"},
      {UpdaterErrorKind::network, "no hay conexion con el servidor de actualizaciones"},
      {UpdaterErrorKind::target_not_found, "la version nueva no tiene instalador para este sistema"},
      {UpdaterErrorKind::signature, "la firma del instalador no es valida (descarga rechazada por seguridad)"},
      {UpdaterErrorKind::permission_cancelled, "se cancelo el permiso de administrador"},
      {UpdaterErrorKind::insecure_transport, "la direccion de actualizaciones no usa https"},
      {UpdaterErrorKind::other, "error inesperado"},
  };
  // Every kind fills the same frame: the action, the text of the kind, and the description in
  // parentheses.
  for (const Case& c : cases) {
    EXPECT_EQ(update_error_text("instalar", {c.kind, "detail"}),
              std::string("No se pudo instalar la actualizacion: ") + c.text + ". (detail)");
  }
  // An outside description stays on one line.
  EXPECT_EQ(update_error_text("buscar", {UpdaterErrorKind::other, "a\r\nb"}),
            "No se pudo buscar la actualizacion: error inesperado. (a  b)");
}

}  // namespace
}  // namespace quillon::updater
