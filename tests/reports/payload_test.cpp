#include "reports/payload.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::reports {
namespace {

ReportPayload small_payload() {
  ReportPayload p;
  p.description = "se cierra";
  p.instance_id = "quillon-rpg";
  p.server = "rpg";
  p.edition = "full";
  p.player_name = "Ana";
  p.attach_logs = true;
  p.launcher_version = "0.1.26";
  p.os = "linux x86_64";
  p.ram_mb = 16384;
  p.cpu = "x86_64; 8 núcleos lógicos";
  return p;
}

TEST(PayloadJson, MemberOrderAndEscapingAreFixed) {
  ReportPayload p = small_payload();
  p.description = std::string("a\b\t\n\f\r") + '\x01' + '\x1f' + "/é\"\\";
  p.logs.launcher = "L";
  p.logs.crash = "C";
  auto fitted = fit_report_payload(p);
  ASSERT_TRUE(fitted.ok()) << fitted.error();
  EXPECT_EQ(fitted->bytes,
            R"({"description":"a\b\t\n\f\r\u0001\u001f/é\"\\","instance_id":"quillon-rpg","server":"rpg",)"
            R"("edition":"full","player_name":"Ana","attach_logs":true,"launcher_version":"0.1.26",)"
            R"("os":"linux x86_64","ram_mb":16384,"cpu":"x86_64; 8 núcleos lógicos",)"
            R"("logs":{"crash":"C","launcher":"L"}})");
  EXPECT_EQ(fitted->payload, p);
}

TEST(PayloadJson, NoLogsIsAnEmptyObject) {
  auto fitted = fit_report_payload(small_payload());
  ASSERT_TRUE(fitted.ok());
  EXPECT_TRUE(fitted->bytes.ends_with(R"("logs":{}})"));
}

// A payload whose launcher log makes its JSON exactly `total` bytes long.
ReportPayload payload_of_size(std::size_t total) {
  ReportPayload p = small_payload();
  p.logs.launcher = "";
  std::size_t base = json::to_compact(p).size();
  p.logs.launcher = std::string(total - base, 'x');
  return p;
}

TEST(PayloadCap, ExactlyOneMebibyteIsKept) {
  ReportPayload p = payload_of_size(kMaxPayloadBytes);
  auto fitted = fit_report_payload(p);
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->bytes.size(), kMaxPayloadBytes);
  EXPECT_EQ(fitted->payload.logs.launcher->size(), p.logs.launcher->size());
}

TEST(PayloadCap, OneByteOverHalvesTheLog) {
  ReportPayload p = payload_of_size(kMaxPayloadBytes + 1);
  std::size_t n = p.logs.launcher->size();
  auto fitted = fit_report_payload(p);
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->payload.logs.launcher->size(), n / 2);
  EXPECT_EQ(fitted->bytes, json::to_compact(fitted->payload));
  EXPECT_LT(fitted->bytes.size(), kMaxPayloadBytes);
}

TEST(PayloadCap, HalvingMovesToACharacterBoundary) {
  ReportPayload p = small_payload();
  // 700,001 two-byte characters: n is odd, n - n/2 lands inside a character.
  std::string log;
  for (int i = 0; i < 700'001; ++i) log += "é";
  p.logs.launch = log;
  auto fitted = fit_report_payload(p);
  ASSERT_TRUE(fitted.ok());
  const std::string& kept = *fitted->payload.logs.launch;
  std::size_t n = log.size();
  std::size_t start = n - n / 2;
  if (start % 2 == 1) ++start;  // past the continuation byte
  EXPECT_EQ(kept.size(), n - start);
  EXPECT_TRUE(kept.starts_with("é"));
}

struct TieRow {
  std::string name;
  bool crash, launch, launcher;
  std::string halved;  // key of the log expected to be shortened
};

class PayloadTies : public ::testing::TestWithParam<TieRow> {};

TEST_P(PayloadTies, EqualLengthsGoToTheKeySortingLast) {
  const TieRow& row = GetParam();
  ReportPayload p = small_payload();
  const std::string big(600'000, 'y');
  if (row.crash) p.logs.crash = big;
  if (row.launch) p.logs.launch = big;
  if (row.launcher) p.logs.launcher = big;
  auto fitted = fit_report_payload(p);
  ASSERT_TRUE(fitted.ok());
  const ReportLogs& logs = fitted->payload.logs;
  EXPECT_EQ(logs.crash && logs.crash->size() < big.size(), row.halved == "crash");
  EXPECT_EQ(logs.launch && logs.launch->size() < big.size(), row.halved == "launch");
  EXPECT_EQ(logs.launcher && logs.launcher->size() < big.size(), row.halved == "launcher");
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadTies,
                         ::testing::Values(TieRow{"LauncherBeforeLaunch", false, true, true, "launcher"},
                                           TieRow{"LaunchBeforeCrash", true, true, false, "launch"},
                                           TieRow{"LauncherBeforeCrash", true, false, true, "launcher"}),
                         [](const auto& info) { return info.param.name; });

TEST(PayloadCap, ControlCharactersCountAsSixBytes) {
  ReportPayload p = small_payload();
  p.logs.crash = "";
  std::size_t base = json::to_compact(p).size();
  // 174,763 escapes of six bytes push the JSON over the cap although the text is only 170 KiB.
  p.logs.crash = std::string(174'763, '\x01');
  EXPECT_GT(base + 6 * 174'763, kMaxPayloadBytes);
  auto fitted = fit_report_payload(p);
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->payload.logs.crash->size(), 174'763u / 2);
  EXPECT_EQ(fitted->bytes.size(), base + 6 * (174'763u / 2));
}

TEST(PayloadCap, NoLogToShortenFails) {
  ReportPayload p = small_payload();
  p.description = std::string(kMaxPayloadBytes, 'd');
  auto without_logs = fit_report_payload(p);
  ASSERT_FALSE(without_logs.ok());
  EXPECT_EQ(without_logs.error(), kPayloadTooLarge);

  p.logs.crash = "";
  p.logs.launch = "abc";
  auto all_emptied = fit_report_payload(p);
  ASSERT_FALSE(all_emptied.ok());
  EXPECT_EQ(all_emptied.error(), "El reporte supera 1 MB");
}

TEST(PayloadCap, InvalidUtf8CannotBePrepared) {
  ReportPayload p = small_payload();
  p.logs.launch = std::string("ok \xff");
  auto fitted = fit_report_payload(p);
  ASSERT_FALSE(fitted.ok());
  EXPECT_EQ(fitted.error(), "No se pudo preparar el reporte");
}

TEST(KeepTextTail, ShortTextIsKeptAndACutStartsOnACharacter) {
  EXPECT_EQ(keep_text_tail("abc", 3), "abc");
  EXPECT_EQ(keep_text_tail("abcd", 3), "bcd");
  // "xéz" is 4 bytes; a limit of 2 would begin inside "é", so the tail is one byte shorter.
  EXPECT_EQ(keep_text_tail("xéz", 2), "z");
  EXPECT_EQ(keep_text_tail("xéz", 3), "éz");
}

}  // namespace
}  // namespace quillon::reports
