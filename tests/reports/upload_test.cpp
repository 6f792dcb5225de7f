/*
 * Tests the report upload flow against a TLS fake server on localhost. store_report_draft puts one
 * draft in a DraftSlot and returns a JSON preview. send_report checks the address before touching
 * the slot, then looks the draft up by id and age, posts its bytes and checks the receipt code;
 * the slot is emptied only on success. The ReportUpload fixture points the support domain and
 * HTTPS trust at the fake, so backend() passes the URL rule. Parameter tables cover the URL rule,
 * refusal replies and the receipt code rule, and poisoned-slot tests pin which error each stage of
 * send_report reports.
 */
#include "reports/upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/endpoints.h"
#include "common/random.h"
#include "fakes/fake_clock.h"
#include "fakes/http_fake.h"
#include "fakes/loopback_port.h"

namespace quillon::reports::upload_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeHttpServer;
using testing::ScriptedResponse;

// Receipt body the fixture's default route returns; its code passes is_support_code, and a
// successful send answers this exact text.
constexpr const char* kReceipt = R"({"code":"QLN-7F3A-2K9Q"})";

Endpoints with_support_domain(std::string domain) {
  Endpoints endpoints = current_endpoints();
  endpoints.support_domain = std::move(domain);
  return endpoints;
}

// Leaves the slot as a holder that failed while holding it would.
void poison_by_throwing_holder(DraftSlot& slot) {
  // The guard is still alive when the throw unwinds this scope; catching right away means only the
  // slot's state carries the failure and the caller goes on normally.
  try {
    auto held = slot.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// Takes the id out of a preview shaped like {"draft_id":"<id>",...}: the prefix is 13 bytes, so
// the id is the 36 bytes after it, the length of UUID text. Any other start, or a preview too
// short to hold 36 bytes there, gives an empty string.
std::string draft_id_of(const std::string& preview) {
  const std::string prefix = "{\"draft_id\":\"";
  if (preview.rfind(prefix, 0) != 0 || preview.size() < prefix.size() + 36) return {};
  return preview.substr(prefix.size(), 36);
}

// One clock, one slot and one fake server per test, with the support domain set to localhost and
// HTTPS trust pointed at the fake's CA file so uploads can reach it.
class ReportUpload : public ::testing::Test {
 protected:
  // Members are built in declaration order, not in this list's order: server_ is declared before
  // settings_, so server_.ca_file() is ready when settings_ is built.
  ReportUpload()
      : server_(FakeHttpServer::Tls::On),
        endpoints_(with_support_domain("localhost")),
        settings_(SupportHttpSettings{.ca_file = server_.ca_file(), .use_proxy_env = false}) {
    // Default route: each POST to /v1/reports answers kReceipt; tests that need another reply
    // register or enqueue their own.
    server_.on("POST", "/v1/reports", ScriptedResponse{.body = kReceipt});
  }

  // The fake's port is known only at run time, so the base URL is built on demand; it has no path,
  // so reports go to /v1/reports.
  std::string backend() const { return "https://localhost:" + std::to_string(server_.port()); }

  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void;
  // on failure an empty id is returned.
  std::string prepare(std::string bytes = R"({"description":"se cierra"})") {
    auto preview = store_report_draft(slot_, FittedPayload{{}, std::move(bytes)}, clock_);
    EXPECT_TRUE(preview.ok()) << preview.error();
    return preview.ok() ? draft_id_of(preview.value()) : std::string();
  }

  // Sends through the fixture's own slot and clock, so time advanced on clock_ decides whether the
  // draft has expired.
  Outcome<std::string> send(const std::string& id) { return send_report(slot_, clock_, id, backend()); }

  // The guard dereferences to the optional draft: true only when a draft is held and its id is
  // byte-equal to id.
  bool holds(const std::string& id) {
    auto held = slot_.lock();
    return *held && (*held)->draft_id == id;
  }

  FakeClock clock_;
  DraftSlot slot_;
  FakeHttpServer server_;
  ScopedEndpoints endpoints_;
  ScopedSupportHttpSettings settings_;
};

// The id is lowercase version-4 UUID text (index 14 is the version digit), the payload is embedded
// unescaped, and bytes counts UTF-8 bytes, so the two-byte ñ and ú each count twice.
TEST_F(ReportUpload, PreviewCarriesTheStoredBytesVerbatim) {
  const std::string bytes = R"({"description":"ñandú","logs":{}})";
  auto preview = store_report_draft(slot_, FittedPayload{{}, bytes}, clock_);
  ASSERT_TRUE(preview.ok());
  const std::string id = draft_id_of(preview.value());
  EXPECT_TRUE(is_uuid_text(id));
  EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(preview.value(), "{\"draft_id\":\"" + id + "\",\"payload\":" + bytes + ",\"bytes\":" +
                                 std::to_string(bytes.size()) + "}");
  auto held = slot_.lock();
  ASSERT_TRUE(held->has_value());
  EXPECT_EQ((*held)->bytes, bytes);
  // created_at is the clock reading at store time, the point expiry is measured from.
  EXPECT_EQ((*held)->created_at, clock_.now());
}

TEST_F(ReportUpload, UploadPostsTheStoredBytesAndEmptiesTheSlot) {
  const std::string bytes = R"({"description":"se cierra al entrar"})";
  const std::string id = prepare(bytes);
  auto receipt = send(id);
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  EXPECT_EQ(receipt.value(), R"({"code":"QLN-7F3A-2K9Q"})");

  // The stored bytes go out unchanged in one POST, with a single JSON content type and no
  // authorization header.
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/reports");
  EXPECT_EQ(requests[0].body, bytes);
  EXPECT_EQ(requests[0].headers.count("content-type"), 1u);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "");
  // A successful upload clears the draft.
  EXPECT_FALSE(holds(id));

  // The same draft cannot be sent twice, and the second attempt reaches nobody.
  auto again = send(id);
  EXPECT_EQ(again.error(), kDraftExpired);
  EXPECT_EQ(server_.requests().size(), 1u);
}

// Clock steps add up. The first draft is 899.999 s old and still sent. The second is stored at
// that moment and sent exactly 900 s later, too late. For the third the clock goes back 1 s, and a
// draft dated in the future is also expired. Only the first reaches the server.
TEST_F(ReportUpload, DraftLivesUnder900WholeSeconds) {
  const std::string id = prepare();
  clock_.advance(899s + 999ms);
  EXPECT_TRUE(send(id).ok());

  const std::string late = prepare();
  clock_.advance(900s);
  EXPECT_EQ(send(late).error(), kDraftExpired);

  const std::string future = prepare();
  clock_.advance(-1s);
  EXPECT_EQ(send(future).error(), kDraftExpired);
  EXPECT_EQ(server_.requests().size(), 1u);
}

// Lookup is by exact bytes: an upper-case copy of the same UUID or a trailing blank finds nothing,
// and an empty optional gives nullptr.
TEST(ReportDraftLookup, IdMustMatchByteForByte) {
  PendingReportDraft draft{"0f3c2a4e-1b2c-4d5e-8f90-a1b2c3d4e5f6", "{}", TimePoint{} + 1000s};
  std::optional<PendingReportDraft> held = draft;
  EXPECT_NE(find_report_draft(held, draft.draft_id, draft.created_at), nullptr);
  EXPECT_EQ(find_report_draft(held, "0F3C2A4E-1B2C-4D5E-8F90-A1B2C3D4E5F6", draft.created_at), nullptr);
  EXPECT_EQ(find_report_draft(held, draft.draft_id + " ", draft.created_at), nullptr);
  EXPECT_EQ(find_report_draft(std::nullopt, draft.draft_id, draft.created_at), nullptr);
}

// The slot holds one draft, so storing a second drops the first, whose id then answers
// kDraftExpired.
TEST_F(ReportUpload, SecondPreparationReplacesTheFirst) {
  const std::string first = prepare();
  const std::string second = prepare();
  ASSERT_NE(first, second);
  EXPECT_EQ(send(first).error(), kDraftExpired);
  EXPECT_TRUE(send(second).ok());
}

// name becomes the gtest case name, so it may hold only letters, digits and underscores.
struct UrlCase {
  const char* name;
  std::string url;
  bool accepted;
};

class SupportUrl : public ::testing::TestWithParam<UrlCase> {};

// Accepted: https on the support domain or a subdomain, any host case, port, path, query or
// fragment. Refused: other schemes or domains, look-alike hosts, user information, a backslash,
// surrounding whitespace, a missing scheme and empty text.
TEST_P(SupportUrl, OnlyHttpsOnTheSupportDomain) {
  EXPECT_EQ(is_support_url(GetParam().url, "ferncastwood.com"), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SupportUrl,
    ::testing::Values(UrlCase{"Domain", "https://ferncastwood.com", true},
                      UrlCase{"Subdomain", "https://api.ferncastwood.com/support", true},
                      UrlCase{"UpperCaseHost", "https://API.Ferncastwood.COM", true},
                      UrlCase{"PortAndPath", "https://ferncastwood.com:8443/a/b", true},
                      UrlCase{"Query", "https://ferncastwood.com/?x=1", true},
                      UrlCase{"Fragment", "https://ferncastwood.com/#top", true},
                      UrlCase{"Http", "http://ferncastwood.com", false},
                      UrlCase{"OtherDomain", "https://example.org", false},
                      UrlCase{"SuffixWithoutDot", "https://evilferncastwood.com", false},
                      UrlCase{"DomainAsSubdomainElsewhere", "https://ferncastwood.com.evil.org", false},
                      UrlCase{"UserName", "https://ana@ferncastwood.com", false},
                      UrlCase{"Password", "https://:secret@ferncastwood.com", false},
                      UrlCase{"Backslash", "https://ferncastwood.com\\@evil.org/", false},
                      UrlCase{"LeadingBlank", " https://ferncastwood.com", false},
                      UrlCase{"TrailingBlank", "https://ferncastwood.com ", false},
                      UrlCase{"TrailingNewline", "https://ferncastwood.com\n", false},
                      UrlCase{"NotAUrl", "ferncastwood.com", false},
                      UrlCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

// The slot is poisoned first, so reading it would answer kCannotReadDraft; getting
// kInvalidSupportApi for plain http, user information and a leading blank shows the address is
// checked first, and nothing is posted.
TEST_F(ReportUpload, RefusedAddressIsAnsweredBeforeTheSlotIsRead) {
  const std::string id = prepare();
  poison_by_throwing_holder(slot_);
  for (const std::string& url : {"http://localhost:" + std::to_string(server_.port()),
                                 "https://user@localhost:" + std::to_string(server_.port()),
                                 " " + backend()}) {
    EXPECT_EQ(send_report(slot_, clock_, id, url).error(), kInvalidSupportApi) << url;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ReportUpload, TrailingSlashesAreDroppedBeforeTheReportsPath) {
  // Route for the expected target only; a request to any other path would not get this receipt.
  server_.on("POST", "/base/v1/reports", ScriptedResponse{.body = kReceipt});
  const std::string id = prepare();
  // backend()/base/// has its trailing slashes cut to /base before /v1/reports is added, so no
  // /base///v1/reports path is requested.
  auto receipt = send_report(slot_, clock_, id, backend() + "/base///");
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/base/v1/reports");
}

// reply is the scripted answer to the first upload; text is the error send must then answer.
struct StatusCase {
  const char* name;
  ScriptedResponse reply;
  std::string_view text;
};

// Runs each row with the full ReportUpload setup.
class UploadRefusal : public ReportUpload, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(UploadRefusal, AnswersItsTextAndKeepsTheDraft) {
  // A receipt waits at the redirect target, so a followed 301 would succeed; the zero hit count
  // shows the redirect is not followed.
  server_.on("POST", "/elsewhere", ScriptedResponse{.body = kReceipt});
  // The queued reply answers the first POST; the retry succeeds, so the fixture's kReceipt route
  // answers it.
  server_.enqueue("POST", "/v1/reports", GetParam().reply);
  const std::string id = prepare();
  EXPECT_EQ(send(id).error(), GetParam().text);
  EXPECT_EQ(server_.hit_count("POST", "/elsewhere"), 0u);
  EXPECT_TRUE(holds(id));
  // The kept draft can be sent again.
  EXPECT_TRUE(send(id).ok());
}

// A 429 answers kReportRateLimited even though its body carries a code; other non-success statuses
// share kUploadRefused. A body without a string code that passes the code rule, or a receipt cut
// after 5 bytes, answers kInvalidSupportReply. Every row keeps the draft.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadRefusal,
    ::testing::Values(
        StatusCase{"Redirect", {.status = 301, .headers = {{"Location", "/elsewhere"}}}, kUploadRefused},
        StatusCase{"TooManyReports", {.status = 429, .body = R"({"code":"QLN-IGNORED"})"}, kReportRateLimited},
        StatusCase{"ServerError", {.status = 500, .body = "boom"}, kUploadRefused},
        StatusCase{"CodeWithoutPrefix", {.body = R"({"code":"ABC-123"})"}, kInvalidSupportReply},
        StatusCase{"CodeOf33Bytes", {.body = R"({"code":"QLN-12345678901234567890123456789"})"},
                   kInvalidSupportReply},
        StatusCase{"CodeWithBlank", {.body = R"({"code":"QLN-12 34"})"}, kInvalidSupportReply},
        StatusCase{"CodeNotText", {.body = R"({"code":12})"}, kInvalidSupportReply},
        StatusCase{"NoCode", {.body = R"({"id":"QLN-1"})"}, kInvalidSupportReply},
        StatusCase{"NotJson", {.body = "QLN-1234"}, kInvalidSupportReply},
        StatusCase{"BodyCutShort", {.body = kReceipt, .drop_after = 5}, kInvalidSupportReply}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// One row for is_support_code.
struct CodeCase {
  const char* name;
  std::string code;
  bool accepted;
};

class SupportCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SupportCode, FollowsTheCodeRule) { EXPECT_EQ(is_support_code(GetParam().code), GetParam().accepted); }

// The 4-byte QLN- prefix plus 28 bytes is 32 and passes; plus 29 is 33 and fails. The bare prefix
// passes; a lowercase prefix, an underscore or a non-ASCII byte fails.
INSTANTIATE_TEST_SUITE_P(Table, SupportCode,
                         ::testing::Values(CodeCase{"PrefixAlone", "QLN-", true},
                                           CodeCase{"Longest", "QLN-" + std::string(28, 'a'), true},
                                           CodeCase{"TooLong", "QLN-" + std::string(29, 'a'), false},
                                           CodeCase{"LowerPrefix", "qln-1234", false},
                                           CodeCase{"Underscore", "QLN-12_34", false},
                                           CodeCase{"NonAscii", "QLN-ñ", false},
                                           CodeCase{"Short", "QLN", false}),
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ReportUpload, ExtraReceiptMembersAreIgnored) {
  server_.on("POST", "/v1/reports", ScriptedResponse{.body = R"({"status":"ok","code":"QLN-","n":1})"});
  auto receipt = send(prepare());
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  // The extra status and n members are dropped and the answer is rebuilt as the code member alone;
  // the bare prefix is a valid code.
  EXPECT_EQ(receipt.value(), R"({"code":"QLN-"})");
}

TEST_F(ReportUpload, RefusedConnectionIsATransportFailure) {
  // Gives a loopback port with no listener, so the connection fails; that is a transport failure
  // and the draft stays.
  const ::quillon::testing::ReservedLoopbackPort nothing_listens;
  const int closed_port = nothing_listens.port();
  const std::string id = prepare();
  auto sent = send_report(slot_, clock_, id, "https://localhost:" + std::to_string(closed_port));
  EXPECT_EQ(sent.error(), kUploadTransportFailed);
  EXPECT_TRUE(holds(id));
}

TEST_F(ReportUpload, StalledBackEndEndsAtTheOverallLimit) {
  // Replaces the fixture's settings within this test, with a 300 ms overall limit.
  ScopedSupportHttpSettings shortened(
      SupportHttpSettings{.ca_file = server_.ca_file(), .use_proxy_env = false, .timeout = 300ms});
  // The reply is held back 120 s, so the call must end on the 300 ms limit, report a transport
  // failure and keep the draft.
  server_.on("POST", "/v1/reports", ScriptedResponse{.body = kReceipt, .delay = 120s});
  const std::string id = prepare();
  EXPECT_EQ(send(id).error(), kUploadTransportFailed);
  EXPECT_TRUE(holds(id));
}

TEST_F(ReportUpload, UntrustedCertificateIsATransportFailure) {
  // An empty ca_file drops the fake's CA, so its certificate is not trusted; the TLS handshake
  // fails before any HTTP request is recorded.
  ScopedSupportHttpSettings system_store(SupportHttpSettings{.ca_file = "", .use_proxy_env = false});
  EXPECT_EQ(send(prepare()).error(), kUploadTransportFailed);
  EXPECT_TRUE(server_.requests().empty());
}

// A poisoned slot gives its own error at each stage: kCannotStoreDraft when storing, and
// kCannotReadDraft with nothing sent when looking up.
TEST_F(ReportUpload, PoisonedSlotWhileStoring) {
  poison_by_throwing_holder(slot_);
  auto preview = store_report_draft(slot_, FittedPayload{{}, "{}"}, clock_);
  EXPECT_EQ(preview.error(), kCannotStoreDraft);
}

TEST_F(ReportUpload, PoisonedSlotWhileLookingUp) {
  const std::string id = prepare();
  poison_by_throwing_holder(slot_);
  EXPECT_EQ(send(id).error(), kCannotReadDraft);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ReportUpload, PoisonedSlotWhileClosing) {
  // Poisoning inside the handler happens after the request went out, so only the final clearing of
  // the slot fails: kCannotCloseReport with exactly one request.
  server_.on("POST", "/v1/reports", [this](const testing::RecordedRequest&) {
    poison_by_throwing_holder(slot_);
    return ScriptedResponse{.body = kReceipt};
  });
  EXPECT_EQ(send(prepare()).error(), kCannotCloseReport);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ReportUpload, DraftStoredDuringTheUploadStays) {
  std::string newer;
  // After success the newer draft is still held, so closing clears the slot only while it still
  // holds the sent id, and the posted body is the first draft's.
  server_.on("POST", "/v1/reports", [this, &newer](const testing::RecordedRequest&) {
    // The slot is free while the request is in flight.
    newer = prepare(R"({"description":"otro"})");
    return ScriptedResponse{.body = kReceipt};
  });
  const std::string id = prepare();
  ASSERT_TRUE(send(id).ok());
  ASSERT_FALSE(newer.empty());
  EXPECT_TRUE(holds(newer));
  EXPECT_EQ(server_.requests()[0].body, R"({"description":"se cierra"})");
}

}  // namespace
}  // namespace quillon::reports::upload_test
