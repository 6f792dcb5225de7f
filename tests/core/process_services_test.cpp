#include "core/process_services.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/endpoints.h"
#include "net/http_client.h"
#include "net/session.h"
#include "platform/credentials.h"
#include "platform/memory_secret_backend.h"

namespace quillon::core {
namespace {

std::string authorization_for(const std::string& url) {
  net::Request request;
  request.url = url;
  net::attach_launcher_session(request, url);
  const net::Header* header = request.find_header("Authorization");
  return header == nullptr ? "" : header->value;
}

TEST(ProcessServices, RequestsToTheCommunityHostCarryTheStoredLauncherSession) {
  platform::ScopedSecretBackend store(std::make_shared<platform::MemorySecretBackend>());
  net::ScopedSessionTokenSource restore_afterwards(nullptr);
  connect_process_services();

  const std::string api = "https://" + current_endpoints().community_api_host + "/v1/instances";
  EXPECT_EQ(authorization_for(api), "");  // nothing stored yet

  ASSERT_FALSE(platform::store_launcher_session_token("sesion-123").has_value());
  EXPECT_EQ(authorization_for(api), "Bearer sesion-123");
  EXPECT_EQ(authorization_for("https://example.invalid/v1/instances"), "");

  ASSERT_FALSE(platform::delete_launcher_session_token().has_value());
  EXPECT_EQ(authorization_for(api), "");  // read afresh, never cached
}

}  // namespace
}  // namespace quillon::core
