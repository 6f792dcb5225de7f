/*
 * Checks how InstanceInstallState is read from JSON text or from an already parsed value, and how
 * it is written back. Reading goes through json::parse and json::from_value; writing goes through
 * install_state_to_json, and streaming uses the pair visit_install_state_json and
 * serialize_install_state_pretty. A record may arrive as an object keyed by field name or as a
 * nine-element array in field order, with downloaded third. The tests pin the exact error texts,
 * including line and column, and require that written text parses back to an equal record.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "fakes/fake_clock.h"
#include "instances/install_state.h"

namespace quillon::instances {
namespace {

// Holds only the five keys a record must have; the three release fields and downloaded are absent,
// so all four read as empty.
const char* kRequiredOnly =
    R"({"instance_uuid":"u","status":"ready","progress":5,"message":"m","updated_at":"t"})";

// Parses the text and returns the failure message, or a marker string when parsing succeeds, so a
// row that should fail shows plainly in the comparison.
std::string text_error(std::string_view text) {
  auto r = json::parse<InstanceInstallState>(text);
  return r.ok() ? std::string("<no error>") : r.error().message;
}

TEST(InstallState, RequiredKeysOnlyReadAndWriteBackWithNullReleaseAndNoDownloaded) {
  auto r = json::parse<InstanceInstallState>(kRequiredOnly);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(r->downloaded);
  EXPECT_FALSE(r->release_id);
  EXPECT_FALSE(r->release_version);
  EXPECT_FALSE(r->release_checksum);
  // Absent release fields are written back as explicit nulls, while an absent downloaded stays
  // left out entirely.
  EXPECT_EQ(install_state_to_json(*r),
            R"({"instance_uuid":"u","status":"ready","progress":5,"message":"m","updated_at":"t",)"
            R"("release_id":null,"release_version":null,"release_checksum":null})");
}

TEST(InstallState, DownloadedIsLeftOutOnlyWhenAbsent) {
  struct Case {
    const char* downloaded_member;
    std::optional<bool> read;
    const char* written;
  };
  // A missing downloaded and an explicit null both read as empty and are omitted on output; false
  // and true are kept and written in their place right after status.
  const Case cases[] = {
      {"", std::nullopt, ""},
      {R"("downloaded":null,)", std::nullopt, ""},
      {R"("downloaded":false,)", false, R"("downloaded":false,)"},
      {R"("downloaded":true,)", true, R"("downloaded":true,)"},
  };
  for (const auto& c : cases) {
    std::string text = std::string(R"({"instance_uuid":"u","status":"checking",)") + c.downloaded_member +
                       R"("progress":0,"message":"m","updated_at":"t","release_id":"r","release_version":7,)"
                       R"("release_checksum":"c"})";
    auto r = json::parse<InstanceInstallState>(text);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->downloaded, c.read) << text;
    std::string expected = std::string(R"({"instance_uuid":"u","status":"checking",)") + c.written +
                           R"("progress":0,"message":"m","updated_at":"t","release_id":"r","release_version":7,)"
                           R"("release_checksum":"c"})";
    EXPECT_EQ(install_state_to_json(*r), expected);
    // Reading the written text again must give an equal record, so leaving downloaded out loses
    // nothing.
    auto again = json::parse<InstanceInstallState>(expected);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *r);
  }
}

TEST(InstallState, TextErrors) {
  // Columns mark where the reader stood when it failed. For the first row the closing brace is
  // column 51; for progress 256 it is column 52, the value's last digit. An eight-element array
  // fails at its closing bracket, column 38, while a tenth element fails as trailing characters at
  // column 44, where that element starts.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"instance_uuid":"u","progress":5,"updated_at":"t"})", "missing field `status` at line 1 column 51"},
      {R"({"instance_uuid":"u","status":"ready","progress":5,"message":"m"})",
       "missing field `updated_at` at line 1 column 65"},
      {R"({"instance_uuid":"u","instance_uuid":"v"})", "duplicate field `instance_uuid` at line 1 column 36"},
      {R"(["u","ready",null,5,"m","t",null,null])",
       "invalid length 8, expected struct InstanceInstallState with 9 elements at line 1 column 38"},
      {R"(["u","ready"])", "invalid length 3, expected struct InstanceInstallState with 9 elements at line 1 column 13"},
      {R"(["u","ready",null,5,"m","t",null,null,null,1])", "trailing characters at line 1 column 44"},
      {"5", "invalid type: integer `5`, expected struct InstanceInstallState at line 1 column 1"},
      {R"({"instance_uuid":"u","status":"ready","progress":256})",
       "invalid value: integer `256`, expected u8 at line 1 column 52"},
      {R"({"instance_uuid":"u","status":"ready","progress":-1})",
       "invalid value: integer `-1`, expected u8 at line 1 column 51"},
      {R"({"instance_uuid":"u","status":"ready","progress":100.0})",
       "invalid type: floating point `100.0`, expected u8 at line 1 column 54"},
      {R"({"instance_uuid":"u","release_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 49"},
      {R"({"instance_uuid":"u","status":null})", "expected value at line 1 column 31"},
      {R"({"instance_uuid":"u","status":"Ready"})",
       "unknown variant `Ready`, expected one of `not_installed`, `checking`, `downloading`, `ready`, `error` at line "
       "1 column 37"},
      {R"({"instance_uuid":"u","status":"ready","downloaded":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 56"},
      {R"({"instance_uuid":7})", "invalid type: integer `7`, expected a string at line 1 column 18"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(text_error(text), message) << text;
}

TEST(InstallState, AcceptedValues) {
  // In array form downloaded is third and, given as null, stays empty; progress is bounded only by
  // u8, so 150 is accepted.
  auto nine = json::parse<InstanceInstallState>(R"(["u","error",null,150,"m","t",null,null,null])");
  ASSERT_TRUE(nine.ok()) << nine.message();
  EXPECT_EQ(nine->status, InstallStatus::Error);
  EXPECT_EQ(nine->progress, 150);
  EXPECT_FALSE(nine->downloaded);

  // A status given as a single-key object naming the variant is accepted, 255 is the largest
  // progress a u8 allows, and unknown keys such as x are skipped whatever their value.
  auto object_status = json::parse<InstanceInstallState>(
      R"({"instance_uuid":"u","status":{"ready":null},"progress":255,"message":"m","updated_at":"t","x":[{}]})");
  ASSERT_TRUE(object_status.ok()) << object_status.message();
  EXPECT_EQ(object_status->status, InstallStatus::Ready);
  EXPECT_EQ(object_status->progress, 255);
}

TEST(InstallState, FromParsedValue) {
  // from_value works on an already parsed tree, so its errors carry no position and word the
  // extra-element case differently from the text reader.
  auto r = json::from_value<InstanceInstallState>(nlohmann::json::parse(kRequiredOnly));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->status, InstallStatus::Ready);
  EXPECT_EQ(json::from_value<InstanceInstallState>(nlohmann::json::parse(R"(["u","ready",null,5,"m","t",null,null,null,1])"))
                .message(),
            "invalid length 10, expected fewer elements in array");
  EXPECT_EQ(json::from_value<InstanceInstallState>(nlohmann::json::parse(R"({"status":null})")).message(),
            "invalid type: null, expected string or map");
}

TEST(InstallState, FreshStateAndNames) {
  testing::FakeClock clock;
  // The fake clock fixes updated_at, so a fresh state is fully predictable: not_installed,
  // progress 0, the given uuid and null release fields.
  EXPECT_EQ(install_state_to_json(fresh_install_state("abc-light", clock)),
            R"({"instance_uuid":"abc-light","status":"not_installed","progress":0,"message":"No instalado",)"
            R"("updated_at":"2025-03-01T09:05:00+00:00","release_id":null,"release_version":null,)"
            R"("release_checksum":null})");
  EXPECT_EQ(*identify_install_status("downloading"), InstallStatus::Downloading);
  EXPECT_EQ(identify_install_status("Ready").message(),
            "unknown variant `Ready`, expected one of `not_installed`, `checking`, `downloading`, `ready`, `error`");
  // Field lookup is exact and case sensitive; release_checksum is the last of the nine zero-based
  // positions, 8.
  EXPECT_EQ(identify_install_state_field("release_checksum"), 8u);
  EXPECT_EQ(identify_install_state_field("Status"), std::nullopt);
}

TEST(InstallState, IndentedRoundTripIsByteForByte) {
  const char* text = R"([
  {
    "instance_uuid": "u\"1\u0001",
    "status": "downloading",
    "downloaded": true,
    "progress": 40,
    "message": "Descargando archivos…",
    "updated_at": "2025-03-01T09:05:00.123+00:00",
    "release_id": "rel/1",
    "release_version": 4294967295,
    "release_checksum": null
  },
  {
    "instance_uuid": "v",
    "status": "not_installed",
    "progress": 0,
    "message": "No instalado",
    "updated_at": "t",
    "release_id": null,
    "release_version": null,
    "release_checksum": null
  }
])";
  // The reader is driven by hand: begin_seq, then next_element before each record, then end and
  // finish, which checks that nothing follows the array.
  json::TextReader reader(text);
  std::vector<InstanceInstallState> states;
  auto list = reader.begin_seq();
  while (reader.next_element(list)) states.push_back(visit_install_state_json(reader));
  reader.end(list);
  reader.finish();
  ASSERT_EQ(states.size(), 2u);
  // JSON escapes in the text are decoded into the stored uuid.
  EXPECT_EQ(states[0].instance_uuid, "u\"1\x01");

  std::string out;
  // Pretty output must reproduce the input byte for byte. Indentation, member order, the omitted
  // downloaded of the second record and string escapes all have to match, and 4294967295, the
  // largest u32, survives unchanged.
  json::Writer w(out, json::Writer::Style::Pretty);
  w.begin_array();
  for (const auto& s : states) serialize_install_state_pretty(w, s);
  w.end_array();
  EXPECT_EQ(out, text);
}

}  // namespace
}  // namespace quillon::instances
