#pragma once

#include <string>
#include <string_view>

#include "auth/outcome.h"

// Small stateless helpers shared by the sign-in operations.
namespace quillon::auth {

inline constexpr std::string_view kMissingClientIdText = "configura tu Microsoft client id en Settings";

// The client id without Unicode white space at its ends; fails with kMissingClientIdText when nothing is
// left.
Outcome<std::string> resolve_microsoft_client_id(std::string_view client_id);

// True when the lower-cased text contains "429", "too many requests", "503" or "service unavailable".
bool is_transient_error(std::string_view text);

// The detail of an error reply of the Microsoft identity platform: "error: description" from a JSON
// body ("unknown_error" / "sin descripcion" when missing), the collapsed body when it is not JSON,
// "Microsoft no devolvio detalle del error." when it is blank.
std::string oauth_error_text(std::string_view body);

// Line feeds and carriage returns become blanks; the words (split at Unicode white space) are joined by
// single blanks, at most the first 80.
std::string collapse_whitespace(std::string_view text);

// Full Unicode lower-casing of UTF-8 text (invalid sequences are replaced).
std::string unicode_lower(std::string_view text);

}  // namespace quillon::auth
