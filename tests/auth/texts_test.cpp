/*
 * Tests the pure text helpers of the sign-in chain without any server: client id cleanup,
 * transient-error detection, whitespace collapsing, the OAuth, Xbox and Minecraft Services refusal
 * texts, Xbox reply decoding, request body layout, profile parsing, JWT expiry reading, form
 * encoding and the secure-address check. Each test is a table of inputs and exact expected
 * outputs, with the input streamed into the failure message so a failing row can be found.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "auth/helpers.h"
#include "auth/minecraft.h"
#include "auth/service_http.h"
#include "auth/session_cache.h"
#include "auth/xbox.h"
#include "common/encoding.h"
#include "fakes/identity_services.h"

namespace quillon::auth {
namespace {

TEST(SignInHelpers, ClientIdAndTransientFailures) {
  // Non-ASCII whitespace counts as blank: a client id of only spaces, ideographic space and tab is
  // refused, and a no-break space around a real id is trimmed.
  EXPECT_EQ(resolve_microsoft_client_id(" \u3000\t").error(), "configura tu Microsoft client id en Settings");
  EXPECT_EQ(resolve_microsoft_client_id("\u00a0 abc-123 \n").value(), "abc-123");

  // The check ignores letter case and matches "503" even inside a longer number such as 5031; a
  // 500 status is not transient, and empty text is not either.
  const std::pair<std::string, bool> transient[] = {
      {"Minecraft Services rechazo XSTS: 429 Too Many Requests. x", true},
      {"tOO mAnY rEqUeStS", true},
      {"code 5031", true},
      {"Service Unavailable", true},
      {"XSTS rechazo el token: 500 Internal Server Error. x", false},
      {"", false},
  };
  for (const auto& [text, expected] : transient) EXPECT_EQ(is_transient_error(text), expected) << text;
}

TEST(SignInHelpers, CollapseAndOauthDetail) {
  std::string hundred;
  // A hundred words separated by tabs, CRLF plus space, or double spaces, rotating by i % 3.
  for (int i = 0; i < 100; ++i) hundred += "w" + std::to_string(i) + (i % 3 == 0 ? "\t" : i % 3 == 1 ? "\r\n " : "  ");
  std::string expected;
  // The expected result is single spaces between w0 and w79 only, so collapse_whitespace also
  // shortens long text; here its output ends after w79.
  for (int i = 0; i < 80; ++i) expected += (i ? " w" : "w") + std::to_string(i);
  EXPECT_EQ(collapse_whitespace(hundred), expected);
  EXPECT_EQ(collapse_whitespace(" \n\r "), "");

  // Blank bodies give the fixed no-detail text; other non-JSON text is collapsed; JSON that is not
  // an object, or lacks a string "error", gives unknown_error, with the description kept when it
  // is a string.
  const std::pair<std::string, std::string> oauth[] = {
      {"", "Microsoft no devolvio detalle del error."},
      {" \n\t", "Microsoft no devolvio detalle del error."},
      {"Bad   gateway\nfrom proxy", "Bad gateway from proxy"},
      {"{}", "unknown_error: sin descripcion"},
      {"[1,2]", "unknown_error: sin descripcion"},
      {R"("text")", "unknown_error: sin descripcion"},
      {R"({"error":"invalid_grant","error_description":"two\n  words"})", "invalid_grant: two words"},
      {R"({"error":5,"error_description":"d"})", "unknown_error: d"},
  };
  for (const auto& [body, text] : oauth) EXPECT_EQ(oauth_error_text(body), text) << body;
}

TEST(XboxTexts, RefusalDetails) {
  const std::string general = "Usa una cuenta Microsoft personal con Xbox y Minecraft Java Edition.";
  // Known XErr codes each select their own explanation, and codes next to them fall back to the
  // general advice; the message may come from "Message" or "message".
  const std::pair<std::string, std::string> cases[] = {
      {"", "Xbox no devolvio detalle del error."},
      {" \r\n ", "Xbox no devolvio detalle del error."},
      {"<html> gateway\n error </html>", "<html> gateway error </html>"},
      {R"({"XErr":2148916233,"Message":""})", "XErr=Some(2148916233); . La cuenta no tiene perfil Xbox."},
      {R"({"XErr":2148916234})", "XErr=Some(2148916234); sin mensaje. " + general},
      {R"({"XErr":2148916235})", "XErr=Some(2148916235); sin mensaje. Xbox Live no esta disponible para la region de la cuenta."},
      {R"({"XErr":2148916236})", "XErr=Some(2148916236); sin mensaje. La cuenta requiere control parental o aprobacion familiar."},
      {R"({"XErr":2148916237})", "XErr=Some(2148916237); sin mensaje. La cuenta requiere control parental o aprobacion familiar."},
      {R"({"XErr":2148916238})", "XErr=Some(2148916238); sin mensaje. La cuenta es infantil y no puede continuar sin configuracion familiar."},
      {R"({"XErr":2148916232})", "XErr=Some(2148916232); sin mensaje. " + general},
      {R"({"XErr":2148916239})", "XErr=Some(2148916239); sin mensaje. " + general},
      {R"({"XErr":-5,"message":"neg"})", "XErr=Some(-5); neg. " + general},
      {R"({"XErr":"2148916233"})", "XErr=None; sin mensaje. " + general},
      {R"({"XErr":2148916233.0})", "XErr=None; sin mensaje. " + general},
      {R"({"XErr":9223372036854775808})", "XErr=None; sin mensaje. " + general},
      {R"({"XErr":null,"xerr":2148916235})", "XErr=None; sin mensaje. " + general},
      {R"({"xerr":2148916235,"Message":"a\n   b  "})", "XErr=Some(2148916235); a b . Xbox Live no esta disponible para la region de la cuenta."},
      {R"({"Message":5,"message":"ignored"})", "XErr=None; sin mensaje. " + general},
      {R"([2148916233])", "XErr=None; sin mensaje. " + general},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(xbox_error_text(body), text) << body;
}

TEST(XboxTexts, SuccessReplies) {
  // Only the first xui entry is used, and unknown fields are ignored.
  auto two = read_xbox_response(R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":"first","x":1},{"uhs":"second"}]},"z":[]})");
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(two->token, "t");
  EXPECT_EQ(two->user_hash, "first");
  // A positional array decodes by field order: token "", then DisplayClaims whose xui holds one
  // entry with an empty user hash.
  auto empty_strings = read_xbox_response(R"(["",[[[""]]]])");
  ASSERT_TRUE(empty_strings.ok()) << empty_strings.error();
  EXPECT_EQ(empty_strings->user_hash, "");

  // An empty xui list has its own message; a missing DisplayClaims, an entry without uhs, a
  // duplicated key or trailing text after the object all fail decoding.
  const std::pair<std::string, std::string> failures[] = {
      {R"({"Token":"t","DisplayClaims":{"xui":[]}})", "Xbox no devolvio user hash"},
      {R"({"Token":"t"})", "error decoding response body"},
      {R"({"Token":"t","DisplayClaims":{"xui":[{}]}})", "error decoding response body"},
      {R"({"Token":"t","Token":"u","DisplayClaims":{"xui":[{"uhs":"h"}]}})", "error decoding response body"},
      {R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":"h"}]}} x)", "error decoding response body"},
      {"not json", "error decoding response body"},
  };
  for (const auto& [body, text] : failures) EXPECT_EQ(read_xbox_response(body).error(), text) << body;
}

TEST(XboxTexts, RequestBodiesKeepKeysSorted) {
  // Keys come out sorted at every level, and the Microsoft token is sent with a "d=" prefix.
  EXPECT_EQ(xbox_user_auth_body("ms", "user.auth.example"),
            R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=ms","SiteName":"user.auth.example"},)"
            R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
  EXPECT_EQ(xsts_body("ut"), R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["ut"]},)"
                             R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
}

TEST(MinecraftTexts, ProfileParsing) {
  struct Case {
    std::string body;
    std::optional<std::string> skin_url;
    std::optional<std::string> variant;
  };
  // The first skin whose state is ACTIVE in any case is chosen; its variant is lower-cased,
  // including non-ASCII letters; a skins value that is not an array, or a url that is not a
  // string, gives no value.
  const Case cases[] = {
      {R"({"id":"i","name":"n","skins":[{"state":"x","url":"u1","variant":"CLASSIC"},{"state":"ACTIVE","url":"u2","variant":"SLIM"}]})",
       "u2", "slim"},
      {R"({"id":"i","name":"n","skins":[{"state":"active","url":"u1"},{"state":"inactive","url":"u2"}]})", "u1", std::nullopt},
      {R"({"id":"i","name":"n","skins":[]})", std::nullopt, std::nullopt},
      {R"({"id":"i","name":"n","skins":{"state":"ACTIVE"}})", std::nullopt, std::nullopt},
      {R"({"id":"i","name":"n","skins":[{"state":"ACTIVE","variant":"ÉSLIM"}]})", std::nullopt, "éslim"},
      {R"({"id":"i","name":"n","skins":[{"state":"ACTIVE","url":5,"variant":null}]})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = parse_minecraft_profile(nlohmann::json::parse(c.body));
    ASSERT_TRUE(p.ok()) << c.body << p.error();
    EXPECT_EQ(p->skin_url, c.skin_url) << c.body;
    EXPECT_EQ(p->skin_variant, c.variant) << c.body;
    EXPECT_EQ(p->auth_provider, "microsoft");
    EXPECT_EQ(p->avatar_url, avatar_url_for("i"));
  }
  // A missing or non-string id is reported before the name is looked at, and a body that is not an
  // object is reported as a missing id.
  EXPECT_EQ(parse_minecraft_profile(nlohmann::json::parse(R"({"id":5})")).error(), "Minecraft profile no devolvio id");
  EXPECT_EQ(parse_minecraft_profile(nlohmann::json::parse(R"({"id":"i","name":null})")).error(),
            "Minecraft profile no devolvio name");
  EXPECT_EQ(parse_minecraft_profile(nlohmann::json::parse("[]")).error(), "Minecraft profile no devolvio id");
}

TEST(MinecraftTexts, RefusalDetails) {
  const std::string hint =
      " Tu Microsoft Application Client ID necesita aprobacion para usar Minecraft Services. Solicita revision en "
      "https://aka.ms/mce-reviewappid.";
  // The label is the "error" string, or the path when "error" is absent, else unknown_error; the
  // message is errorMessage, then message, then details; an invalid app registration appends the
  // approval hint.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Minecraft Services no devolvio detalle del error."},
      {"   ", "Minecraft Services no devolvio detalle del error."},
      {"upstream  timed\nout", "upstream timed out"},
      {R"({"path":"/authentication/login_with_xbox","errorMessage":"bad\n   token  "})",
       "/authentication/login_with_xbox: bad token"},
      {R"({"error":5,"path":"/p","message":"m"})", "unknown_error: m"},
      {R"({"error":"E","errorMessage":null,"message":"m"})", "E: sin mensaje"},
      {R"({"error":"E","details":"d"})", "E: d"},
      {R"({})", "unknown_error: sin mensaje"},
      {R"({"error":"FORBIDDEN","errorMessage":"Invalid App Registration"})", "FORBIDDEN: Invalid App Registration" + hint},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(minecraft_services_error_text(body), text) << body;
}

TEST(CachedSession, TokenExpiry) {
  using testing::make_test_jwt;
  // A payload with no padding, used below as the middle segment of hand-made tokens.
  const std::string payload = base64url_encode(std::string_view(R"({"exp":1700000000})"));
  // Only the middle segment matters: one with no signature or extra segments after it still yields
  // exp; padding, bad base64 characters, a non-integer, negative or non-object payload yield
  // nothing; the largest uint64 is kept.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {make_test_jwt(R"({"exp":1700000000,"sub":"x"})"), 1700000000},
      {"h." + payload, 1700000000},
      {"h." + payload + ".s.more", 1700000000},
      {"nodot", std::nullopt},
      {"h." + payload + "=.s", std::nullopt},
      {make_test_jwt(R"({"exp":1.7e9})"), std::nullopt},
      {make_test_jwt(R"({"exp":"1700000000"})"), std::nullopt},
      {make_test_jwt(R"({"exp":-1})"), std::nullopt},
      {make_test_jwt(R"({"exp":18446744073709551615})"), 18446744073709551615ULL},
      {make_test_jwt(R"([1])"), std::nullopt},
      {"h.@@@.s", std::nullopt},
  };
  for (const auto& [token, exp] : cases) EXPECT_EQ(jwt_expiry(token), exp) << token;
}

TEST(ServiceRequests, FormEncodingAndSecureAddresses) {
  // Spaces become '+', and '+', '/', '=' and '~' are percent-escaped while '*' stays as is.
  EXPECT_EQ(form_urlencode({{"scope", "XboxLive.signin offline_access"}, {"refresh_token", "a+b/c=~*"}}),
            "scope=XboxLive.signin+offline_access&refresh_token=a%2Bb%2Fc%3D%7E*");
  const std::pair<std::string, bool> urls[] = {
      {"https://login.example/x", true},      {"http://127.0.0.1:8080/x", true}, {"http://127.8.9.10/x", true},
      {"http://localhost:1/x", true},         {"http://[::1]:5/x", true},        {"http://login.example/x", false},
      {"http://127.0.0.1.evil.example/", false}, {"ftp://127.0.0.1/", false},   {"not a url", false},
  };
  for (const auto& [url, ok] : urls) EXPECT_EQ(is_secure_or_loopback(url), ok) << url;
}

}  // namespace
}  // namespace quillon::auth
