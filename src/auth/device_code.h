#pragma once

#include <string_view>

#include "auth/account.h"
#include "auth/outcome.h"

// The command "login_microsoft_device_code": asks the identity platform for a device code and answers the
// code the player types and the page where to type it. Nothing polls the token endpoint afterwards.
namespace quillon::auth {

inline constexpr std::string_view kDeviceCodeMessage = "Ingresa el codigo en Microsoft para completar el login.";
inline constexpr std::string_view kDefaultVerificationUri = "https://microsoft.com/devicelogin";
inline constexpr std::string_view kNoUserCodeText = "Microsoft no devolvio un codigo de dispositivo";

Outcome<AuthState> login_microsoft_device_code(std::string_view client_id);

}  // namespace quillon::auth
