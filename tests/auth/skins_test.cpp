/*
 * Tests the skin upload and skin-variant flows against the loopback identity services of a
 * SignInWorld. The fixture signs in, then replaces the skins endpoint with a handler that records
 * each upload, checks its bearer token and rebuilds the exact multipart body it expects. Tests
 * drive apply_skin and apply_current_skin_variant with a FakeClock, then inspect the recorded
 * uploads, the stored profile file, the cached session and the status lines in the launcher log.
 * Failure cases check that nothing is uploaded or stored when the session, the image or the
 * services refuse.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth/minecraft.h"
#include "auth/session_cache.h"
#include "auth/skins.h"
#include "auth/usable_session.h"
#include "fakes/fake_clock.h"
#include "sign_in_world.h"

namespace quillon::auth::skins_test {
namespace {

using quillon::testing::FakeIdentityServices;
using quillon::testing::RecordedRequest;
using quillon::testing::ScriptedResponse;

constexpr const char* kSkinsPath = "/minecraft/profile/skins";

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The exact multipart body an upload must carry for `boundary`.
std::string expected_body(const std::string& boundary, const std::string& model, const std::string& image) {
  // Two parts in order, variant then file, each opened by "--boundary" and CRLF, with the closing
  // "--boundary--" line last; the file part always carries the same file name and image/png type.
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"variant\"\r\n\r\n" + model + "\r\n--" +
         boundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"quillon-skin.png\"\r\n"
         "Content-Type: image/png\r\n\r\n" +
         image + "\r\n--" + boundary + "--\r\n";
}

class Skins : public ::testing::Test {
 protected:
  Skins() {
    // Signing in first lets each test get a game token through the normal refresh chain before the
    // handler below compares it.
    w.sign_in_with("rt-skins");
    // The skins endpoint checks the bearer token and the multipart body, then answers the changed profile.
    w.services.server().on("POST", kSkinsPath, quillon::testing::Handler([this](const RecordedRequest& r) {
      uploads.push_back(r);
      const std::string type = r.header("content-type");
      const std::string mark = "multipart/form-data; boundary=";
      // The token must match the game token the services issued last, and rfind at position 0
      // checks only that the content type starts with the multipart prefix; either failure answers
      // 401 so the test sees a refusal rather than a stored profile.
      if (r.header("authorization") != "Bearer " + w.services.last_game_token() || type.rfind(mark, 0) != 0) {
        return ScriptedResponse{.status = 401, .body = R"({"errorMessage":"bad upload"})"};
      }
      // The boundary is whatever follows the prefix, so the handler accepts any boundary the
      // client picks and rebuilds the body with it.
      const std::string boundary = type.substr(mark.size());
      // The variant is read back from the body itself; any body without a part value of exactly
      // "slim" is checked as classic, so a wrong variant fails the byte comparison below.
      const std::string model = r.body.find("\r\n\r\nslim\r\n") != std::string::npos ? "slim" : "classic";
      if (r.body != expected_body(boundary, model, image)) {
        return ScriptedResponse{.status = 400, .body = R"({"errorMessage":"malformed multipart"})"};
      }
      return ScriptedResponse{.body = nlohmann::json{{"id", FakeIdentityServices::kProfileId},
                                                     {"name", FakeIdentityServices::kProfileName},
                                                     {"skins", {{{"id", "s2"},
                                                                 {"state", "ACTIVE"},
                                                                 {"url", "https://textures.example/skin/new"},
                                                                 {"variant", model == "slim" ? "SLIM" : "CLASSIC"}}}}}
                                          .dump()};
    }));
  }

  // Whole seconds of the fake clock, which is the value apply_skin appends as "&t=" to the avatar
  // address.
  std::uint64_t clock_seconds() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
  }

  test::SignInWorld w;
  quillon::testing::FakeClock clock{std::chrono::system_clock::now()};
  // Built with explicit lengths so the zero byte inside is kept; the handler compares the uploaded
  // body with it byte for byte.
  std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\r\n--x\xff", 7) + "rest";
  std::vector<RecordedRequest> uploads;
};

// Only "slim" in any letter case maps to slim; surrounding spaces are not trimmed, so " slim" and
// "slim " fall back to classic, as do empty and unknown text.
TEST(SkinModel, OnlySlimInAnyCaseIsSlim) {
  struct Case {
    const char* requested;
    const char* model;
  } cases[] = {{"slim", "slim"}, {"SLIM", "slim"}, {"sLiM", "slim"}, {" slim", "classic"},
               {"slim ", "classic"}, {"", "classic"}, {"classic", "classic"}, {"wide", "classic"}};
  for (const Case& c : cases) EXPECT_EQ(skin_model(c.requested), c.model) << c.requested;
}

TEST_F(Skins, ApplySkinUploadsTheBytesAndStoresTheNewProfile) {
  // "Slim" is requested with a capital letter, and the stored variant below comes out lower-case.
  auto profile = apply_skin("client-1", bytes_of(image), "Slim", clock);
  ASSERT_TRUE(profile.ok()) << profile.error();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("accept"), "application/json");
  EXPECT_EQ(uploads[0].header("user-agent"), "QuillonLauncher/0.1.1");

  EXPECT_EQ(profile->skin_url, "https://textures.example/skin/new");
  EXPECT_EQ(profile->skin_variant, "slim");
  EXPECT_EQ(profile->avatar_url,
            avatar_url_for(FakeIdentityServices::kProfileId) + "&t=" + std::to_string(clock_seconds()));

  // The profile file and the session hold the new profile with the same token; the next caller gets it
  // without asking the services.
  EXPECT_EQ(w.auth_profile_file(), serialize_minecraft_profile_pretty(profile.value()));
  // Counting requests before and after proves valid_minecraft_session answers from the stored
  // session without calling the services.
  const auto requests_before = w.services.server().requests().size();
  auto session = valid_minecraft_session("client-1", clock);
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(session->profile, profile.value());
  EXPECT_EQ(session->access_token, w.services.last_game_token());
  EXPECT_EQ(w.services.server().requests().size(), requests_before);

  const auto messages = w.status_messages();
  ASSERT_GE(messages.size(), 2u);
  // The last two status lines are the upload start and its success, in that order.
  EXPECT_EQ(messages[messages.size() - 2], "subiendo skin a Minecraft Services");
  EXPECT_EQ(messages.back(), "skin actualizada");
}

TEST_F(Skins, EmptyImageAndRefusals) {
  // The session is obtained (here renewed) before the image is looked at.
  EXPECT_EQ(apply_skin("client-1", {}, "slim", clock).error(), kEmptySkinText);
  // One grant shows the session was renewed before the empty image was refused, and no upload
  // reached the handler.
  EXPECT_EQ(w.services.grants(), 1u);
  EXPECT_TRUE(uploads.empty());

  const std::string refusal = R"({"errorMessage":"Invalid skin","path":"/minecraft/profile/skins"})";
  // Both a JSON refusal and an empty body are tried; the error joins the HTTP status line with the
  // detail text minecraft_services_error_text derives from the same body.
  for (const std::string& body : {refusal, std::string()}) {
    w.services.server().enqueue("POST", kSkinsPath, ScriptedResponse{.status = 400, .body = body});
    EXPECT_EQ(apply_skin("client-1", bytes_of("not a png"), "slim", clock).error(),
              "Minecraft Services rechazo la skin: 400 Bad Request. " + minecraft_services_error_text(body));
  }
  // Nothing was stored by the refused uploads: the profile file is the chain's.
  auto cached = load_cached_profile();
  ASSERT_TRUE(cached.ok());
  ASSERT_TRUE(cached.value().has_value());
  // The stored profile still holds the skin address from the sign-in, so refused uploads leave no
  // trace.
  EXPECT_EQ(cached.value()->profile->skin_url, "https://textures.example/skin/abc");
}

TEST_F(Skins, CurrentVariantDownloadsTheSkinAndUploadsItAgain) {
  w.services.server().on("GET", "/textures/current.png", ScriptedResponse{.body = image, .content_type = "image/png"});
  auto profile_with = [&](const std::string& url) {
    return nlohmann::json{{"id", FakeIdentityServices::kProfileId},
                          {"name", FakeIdentityServices::kProfileName},
                          {"skins", {{{"id", "s1"}, {"state", "ACTIVE"}, {"url", url}, {"variant", "SLIM"}}}}}
        .dump();
  };
  // The profile points its active skin at the fake server, so the current skin is downloaded from
  // there.
  w.services.set_profile_body(profile_with(w.services.server().base_url() + "/textures/current.png"));

  auto profile = apply_current_skin_variant("client-1", "classic", clock);
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(profile->skin_variant, "classic");
  ASSERT_EQ(uploads.size(), 1u);
  for (const auto& r : w.services.server().requests()) {
    if (r.path == "/textures/current.png") {
      EXPECT_EQ(r.header("user-agent"), "QuillonLauncher/0.1.1");
      // Only the texture request is checked here; it carries the launcher user agent but no
      // authorization header.
      EXPECT_EQ(r.header("authorization"), "");  // the game token never goes to the texture host
    }
  }

  struct Case {
    std::string profile;
    std::string error;
  } failures[] = {
      {R"({"id":"0f3c9a7e5b2d4c18a6e1f0b9d8c7a6e5","name":"Quillon_Tester","skins":[]})",
       std::string(kNoCurrentSkinText)},
      {profile_with(w.services.server().base_url() + "/textures/missing.png"),
       "no se pudo descargar la skin actual: 404 Not Found"},
      // Only http and https addresses are fetched: a local file is never read and uploaded.
      {profile_with("file:///etc/passwd"), "direccion de skin no valida (solo http o https): file:///etc/passwd"},
  };
  // Each failure stops before any upload: no active skin, a 404 download, and a non-http address.
  for (const Case& c : failures) {
    w.services.set_profile_body(c.profile);
    EXPECT_EQ(apply_current_skin_variant("client-1", "slim", clock).error(), c.error);
  }
  // Still one upload, the successful one above.
  EXPECT_EQ(uploads.size(), 1u);
}

}  // namespace
}  // namespace quillon::auth::skins_test
