#pragma once

#include "platform/secret_backend.h"

// The Secret Service (through libsecret) as the credential store: one item of the schema
// "com.ferncastwood.launcher.Credential" per (service, account), in the default collection. Calls are
// synchronous and may come from any thread.
namespace quillon::platform {

class LibsecretBackend : public SecretBackend {
 public:
  std::optional<std::string> open(std::string_view service, std::string_view account) override;
  SecretLookup read(std::string_view service, std::string_view account) override;
  std::optional<std::string> write(std::string_view service, std::string_view account,
                                   std::string_view value) override;
  SecretRemoval remove(std::string_view service, std::string_view account) override;
};

}  // namespace quillon::platform
