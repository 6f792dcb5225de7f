/*
 * Checks how login_microsoft_device_code starts the Microsoft device-code sign-in. It posts a form
 * to a device-code endpoint scripted on a SignInWorld fake server and turns the reply into an auth
 * state. One test traces a full reply to the serialized state, the single request sent and the
 * absence of any store write. A table test feeds replies that are errors, not JSON or without a
 * usable user code, and checks the failure text or the verification address that results.
 */
#include <gtest/gtest.h>

#include <string>

#include "auth/device_code.h"
#include "sign_in_world.h"

namespace quillon::auth::device_code_test {
namespace {

using quillon::testing::ScriptedResponse;

// Scripted replies are registered for POST on this path, so the call must post exactly here to get
// an answer.
constexpr const char* kDevicePath = "/consumers/oauth2/v2.0/devicecode";

class DeviceCode : public ::testing::Test {
 protected:
  test::SignInWorld w;
};

TEST_F(DeviceCode, AnswersTheUserCodeAndPage) {
  w.services.server().on("POST", kDevicePath,
                         ScriptedResponse{.body = R"({"device_code":"long-secret-device-code","user_code":"QX7-PLM2",)"
                                                  R"("verification_uri":"https://login.example/link","interval":5,)"
                                                  R"("expires_in":900,"message":"Go elsewhere"})"});
  // The padded client id is expected to be trimmed: the form that is sent carries
  // client_id=client-1.
  auto state = login_microsoft_device_code(" client-1 ");
  ASSERT_TRUE(state.ok()) << state.error();
  // Only the reply's user_code and verification_uri reach the serialized state, with the user code
  // under device_code. The long device code, interval, expiry and the server's own message are not
  // shown; a fixed message replaces them.
  EXPECT_EQ(serialize_auth_state(state.value()),
            R"({"status":"device_code","profile":null,"message":"Ingresa el codigo en Microsoft para completar el login.",)"
            R"("device_code":"QX7-PLM2","verification_uri":"https://login.example/link"})");

  const auto requests = w.services.server().requests();
  ASSERT_EQ(requests.size(), 1u);  // nothing polls afterwards
  EXPECT_EQ(requests[0].body, "client_id=client-1&scope=XboxLive.signin+offline_access");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(w.status_messages(), std::vector<std::string>{"fallback device code iniciado"});
  EXPECT_EQ(w.store->write_count(), 0u);  // no credential written
}

TEST_F(DeviceCode, RepliesThatAreNotACode) {
  struct Case {
    ScriptedResponse reply;
    std::string error;            // "" for success
    std::string verification_uri;  // on success
  } cases[] = {
      {{.status = 400, .body = R"({"user_code":"X"})"}, "device code endpoint returned 400 Bad Request", ""},
      {{.status = 299, .body = "not json"}, "error decoding response body", ""},
      // A reply without a usable code is a failure, not a code to type.
      {{.body = "{}"}, std::string(kNoUserCodeText), ""},
      {{.body = R"({"user_code":12345})"}, std::string(kNoUserCodeText), ""},
      {{.body = R"({"user_code":""})"}, std::string(kNoUserCodeText), ""},
      {{.body = R"(["user_code"])"}, std::string(kNoUserCodeText), ""},
      {{.body = R"({"user_code":"A1","verification_uri":7})"}, "", std::string(kDefaultVerificationUri)},
      {{.body = R"({"user_code":"A1"})"}, "", std::string(kDefaultVerificationUri)},
      {{.body = R"({"user_code":"A1","verification_uri":""})"}, "", ""},
  };
  // A missing, numeric or empty user_code, or a body that is an array, fails with kNoUserCodeText.
  // A missing or non-string verification_uri falls back to kDefaultVerificationUri, while an empty
  // string is kept as empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    // Each case queues its own reply for the next call, so every call consumes the reply its case
    // scripted.
    w.services.server().enqueue("POST", kDevicePath, c.reply);
    auto state = login_microsoft_device_code("client-1");
    if (!c.error.empty()) {
      EXPECT_EQ(state.error(), c.error);
      continue;
    }
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state->device_code, "A1");
    EXPECT_EQ(state->verification_uri, c.verification_uri);
  }
  // A client id of only spaces trims to empty and is refused with the settings text.
  EXPECT_EQ(login_microsoft_device_code("   ").error(), "configura tu Microsoft client id en Settings");
}

}  // namespace
}  // namespace quillon::auth::device_code_test
