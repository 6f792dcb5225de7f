#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.h"
#include "auth/outcome.h"

// The command "login_microsoft": the authorization-code flow with PKCE (S256) in the system browser, the
// loopback redirect, the code exchange and the sign-in chain.
namespace quillon::auth {

inline constexpr std::string_view kMicrosoftRedirectUri = "http://127.0.0.1:8114/redirect";
inline constexpr std::string_view kStateMismatchText = "state invalido en redirect de Microsoft";

// Hands a URL to the browser; the failure text or nothing.
using UrlOpener = std::function<std::optional<std::string>(const std::string& url)>;

// `length` characters drawn uniformly from A-Z, a-z, 0-9 with the system's cryptographic source.
std::string random_alphanumeric_string(std::size_t length);

// SHA-256 of the verifier as base64url without padding (43 characters).
std::string pkce_challenge(std::string_view verifier);

// The authorize address of the identity platform with response_type, client_id, redirect_uri, scope,
// code_challenge, code_challenge_method=S256, state and prompt=select_account.
std::string microsoft_authorize_url(std::string_view client_id, std::string_view code_challenge,
                                    std::string_view state,
                                    std::string_view redirect_uri = kMicrosoftRedirectUri);

// Signs the player in through the browser and answers the "profile_loaded" state. `open` shows the
// authorize address (the system's handler in the launcher, a scripted browser in tests).
Outcome<AuthState> login_microsoft(std::string_view client_id, const std::optional<std::string>& backend_url,
                                   const UrlOpener& open);

}  // namespace quillon::auth
