#pragma once

#include <optional>
#include <string>

// The commands "is_logged_in" and "logout": local storage only, nothing is revoked remotely.
namespace quillon::auth {

// True when a non-empty Microsoft refresh token is stored.
bool is_logged_in();

// Removes the Discord session and profile, the Microsoft refresh token, the launcher session token, the
// cached game session and "auth_profile.json"; then logs "logout completado". The first failing step's
// text, or nothing.
std::optional<std::string> logout();

}  // namespace quillon::auth
