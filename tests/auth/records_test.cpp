/*
 * Checks the text writers and readers for the sign-in records: Minecraft profiles, auth state
 * replies, cached sessions, token responses, and the Discord session and profile records. Writers
 * are compared with exact strings and then read back, so each writer and its reader must agree
 * field for field. A refusal is judged only by how its message starts, using rfind(prefix, 0) ==
 * 0, so the position suffix can vary. Readers accept a keyed object, where unknown keys are
 * ignored, and a positional array in field order.
 */
#include <gtest/gtest.h>

#include <string>

#include "auth/account.h"
#include "auth/discord_records.h"
#include "auth/session_cache.h"

namespace quillon::auth {
namespace {

// Sets all six fields so the round trip covers every one. The avatar URL holds ? and &, so both
// writers must emit them in a form the reader turns back into the same text.
MinecraftProfile full_profile() {
  return {"abc", "Steve", "microsoft", "https://a.example/avatars/abc?size=96&overlay", "https://t.example/s",
          "slim"};
}

TEST(AccountRecords, ProfileWritersCompactAndIndented) {
  // Absent optionals are written as null, but skin_url holds an empty string and is written as "".
  // This keeps empty and absent distinct in the text.
  MinecraftProfile p{"abc", "Steve", std::nullopt, std::nullopt, "", std::nullopt};
  EXPECT_EQ(serialize_minecraft_profile(p),
            R"({"id":"abc","name":"Steve","auth_provider":null,"avatar_url":null,"skin_url":"","skin_variant":null})");
  EXPECT_EQ(serialize_minecraft_profile_pretty(p),
            "{\n  \"id\": \"abc\",\n  \"name\": \"Steve\",\n  \"auth_provider\": null,\n  \"avatar_url\": null,\n"
            "  \"skin_url\": \"\",\n  \"skin_variant\": null\n}");
  // Both the compact and the indented text must read back equal to the source, so the reader has
  // to accept the whitespace the pretty writer adds.
  for (const std::string& text : {serialize_minecraft_profile(full_profile()),
                                  serialize_minecraft_profile_pretty(full_profile())}) {
    auto back = parse_minecraft_profile_text(text);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(back.value(), full_profile());
  }
}

TEST(AccountRecords, ProfileReaderAcceptsTheseForms) {
  struct Case {
    std::string text;
    MinecraftProfile expected;
  };
  // A missing optional and an explicit null both read as empty, while an empty string stays a
  // present value. Keys match case-sensitively, so "ID" is skipped as unknown along with any
  // nested value. A six-element array fills the fields in declaration order.
  const Case cases[] = {
      {R"({"id":"a","name":"b"})", {"a", "b", {}, {}, {}, {}}},
      {R"({"id":"a","name":"b","skin_url":null})", {"a", "b", {}, {}, {}, {}}},
      {R"({"id":"","name":"","skin_variant":""})", {"", "", {}, {}, {}, ""}},
      {R"({"ID":"x","id":"a","extra":{"deep":[1,2]},"name":"b"})", {"a", "b", {}, {}, {}, {}}},
      {R"(["a","b",null,null,null,null])", {"a", "b", {}, {}, {}, {}}},
      {" {\"id\":\"a\",\"name\":\"b\",\"auth_provider\":\"discord\"} \n", {"a", "b", "discord", {}, {}, {}}},
  };
  for (const auto& c : cases) {
    auto r = parse_minecraft_profile_text(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.message();
    EXPECT_EQ(r.value(), c.expected) << c.text;
  }
}

TEST(AccountRecords, ProfileReaderRefusals) {
  struct Case {
    std::string text;
    std::string prefix;  // the message begins with it and carries a position
  };
  // "Id" leaves id missing because keys are case-sensitive. A null for a required string is a type
  // error, not a missing field. A seven-element array fails on the extra element as trailing
  // characters, and a non-UTF-8 byte inside a string is refused.
  const Case cases[] = {
      {R"({"name":"b"})", "missing field `id`"},
      {R"({})", "missing field `id`"},
      {R"({"id":"a"})", "missing field `name`"},
      {R"({"Id":"a","name":"b"})", "missing field `id`"},
      {R"({"id":null,"name":"b"})", "invalid type: null, expected a string"},
      {R"({"id":5,"name":"b"})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","name":"b","skin_variant":3})", "invalid type: integer `3`, expected a string"},
      {R"({"id":"a","name":"b","name":"b"})", "duplicate field `name`"},
      {R"(["a","b"])", "invalid length 3, expected struct MinecraftProfile with 6 elements"},
      {R"([])", "invalid length 0, expected struct MinecraftProfile with 6 elements"},
      {R"(["a","b",null,null,null,null,null])", "trailing characters"},
      {R"(null)", "invalid type: null, expected struct MinecraftProfile"},
      {R"({"id":"a","name":"b"} x)", "trailing characters"},
      {"{\"id\":\"a\xff\",\"name\":\"b\"}", "invalid unicode code point"},
  };
  for (const auto& c : cases) {
    auto r = parse_minecraft_profile_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message().rfind(c.prefix, 0), 0u) << c.text << " -> " << r.message();
    EXPECT_NE(r.message().find(" at line 1 column "), std::string::npos) << r.message();
  }
}

// The status enum writes as a bare JSON string. An auth state always writes all five keys in a
// fixed order, with null for each absent one.
TEST(AccountRecords, AuthStateReplies) {
  EXPECT_EQ(serialize_auth_status(AuthStatus::waiting_redirect), R"("waiting_redirect")");
  AuthState loaded = profile_loaded_state({"a", "b", "microsoft", {}, {}, {}}, kProfileLoadedMessage);
  EXPECT_EQ(serialize_auth_state(loaded),
            R"({"status":"profile_loaded","profile":{"id":"a","name":"b","auth_provider":"microsoft",)"
            R"("avatar_url":null,"skin_url":null,"skin_variant":null},"message":"Perfil cargado",)"
            R"("device_code":null,"verification_uri":null})");
  AuthState device{AuthStatus::device_code, std::nullopt, "m", "ABCD", "https://v.example"};
  EXPECT_EQ(serialize_auth_state(device),
            R"({"status":"device_code","profile":null,"message":"m","device_code":"ABCD",)"
            R"("verification_uri":"https://v.example"})");
}

// The cache text indents two spaces per level, nests the whole profile object and writes
// expires_at as a plain integer. Reading it back must give an equal session.
TEST(AccountRecords, CachedSessionTextAndReading) {
  CachedMinecraftSession s{"tok", {"a", "b", {}, {}, {}, {}}, 1700000000};
  const std::string text = cached_session_text(s);
  EXPECT_EQ(text,
            "{\n  \"access_token\": \"tok\",\n  \"profile\": {\n    \"id\": \"a\",\n    \"name\": \"b\",\n"
            "    \"auth_provider\": null,\n    \"avatar_url\": null,\n    \"skin_url\": null,\n"
            "    \"skin_variant\": null\n  },\n  \"expires_at\": 1700000000\n}");
  auto back = parse_cached_session(text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(back.value(), s);

  // expires_at may be left out of the object and then reads as empty. The array form still needs
  // all three elements, even when the last is null.
  auto no_expiry = parse_cached_session(R"({"access_token":"t","profile":{"id":"a","name":"b"}})");
  ASSERT_TRUE(no_expiry.ok());
  EXPECT_FALSE(no_expiry->expires_at.has_value());
  auto array = parse_cached_session(R"(["t",["a","b",null,null,null,null],null])");
  ASSERT_TRUE(array.ok()) << array.message();
  EXPECT_EQ(parse_cached_session(R"(["t",["a","b",null,null,null,null]])").message().rfind(
                "invalid length 2, expected struct CachedMinecraftSession with 3 elements", 0),
            0u);
  EXPECT_EQ(parse_cached_session(R"({"profile":{"id":"a","name":"b"}})").message().rfind("missing field `access_token`", 0),
            0u);
}

// The access token is required and the refresh token is optional. expires_in must be a
// non-negative integer, so 3600.0 and -1 are refused, as are a repeated key and a second value
// after the object.
TEST(AccountRecords, TokenResponseDecoding) {
  struct Case {
    std::string body;
    bool ok;
    std::optional<std::string> refresh;
  };
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600,"scope":"x"})", true, "r"},
      {R"({"access_token":"a"})", true, std::nullopt},
      {R"({"access_token":"a","refresh_token":null,"expires_in":null})", true, std::nullopt},
      {R"(["a","r",1])", true, "r"},
      {R"(["a","r"])", false, {}},
      {R"({"refresh_token":"r"})", false, {}},
      {R"({"access_token":"a","expires_in":3600.0})", false, {}},
      {R"({"access_token":"a","expires_in":-1})", false, {}},
      {R"({"access_token":"a","access_token":"b"})", false, {}},
      {R"({"access_token":"a"} {})", false, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_token_response(c.body);
    EXPECT_EQ(r.ok(), c.ok) << c.body << " " << r.message();
    if (r.ok()) {
      EXPECT_EQ(r->refresh_token, c.refresh) << c.body;
    }
  }
}

TEST(DiscordRecords, ReadersFollowTheProfileRules) {
  // Unknown keys such as x are ignored, and an absent auth_provider stays empty, as in the profile
  // reader.
  auto session = parse_discord_session(R"({"x":1,"session_token":"s","profile":{"id":"a","name":"b"}})");
  ASSERT_TRUE(session.ok()) << session.message();
  EXPECT_EQ(session->session_token, "s");
  EXPECT_FALSE(session->profile.auth_provider.has_value());

  struct Case {
    std::string body;
    std::string prefix;
  };
  // The nested profile keeps its own required fields, so a missing name fails the whole session.
  const Case session_failures[] = {
      {R"({})", "missing field `session_token`"},
      {R"({"session_token":"s","profile":{"id":"a"}})", "missing field `name`"},
      {R"(["s"])", "invalid length 1, expected struct Session with 2 elements"},
  };
  for (const auto& c : session_failures) {
    EXPECT_EQ(parse_discord_session(c.body).message().rfind(c.prefix, 0), 0u) << c.body;
  }
  EXPECT_EQ(parse_profile_response(R"({"profile":null})").message().rfind(
                "invalid type: null, expected struct MinecraftProfile", 0),
            0u);
  EXPECT_EQ(parse_profile_response(R"([])").message().rfind(
                "invalid length 0, expected struct ProfileResponse with 1 element", 0),
            0u);

  // The stored Discord profile writes only id and name, compactly, and its reader skips extra keys
  // such as more.
  StoredDiscordProfile stored{"id1", "Alex"};
  EXPECT_EQ(serialize_stored_discord_profile(stored), R"({"id":"id1","name":"Alex"})");
  auto back = parse_stored_discord_profile(R"({"id":"id1","name":"Alex","more":true})");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), stored);
  EXPECT_EQ(parse_stored_discord_profile(R"(["id1"])").message().rfind(
                "invalid length 1, expected struct StoredDiscordProfile with 2 elements", 0),
            0u);
}

}  // namespace
}  // namespace quillon::auth
