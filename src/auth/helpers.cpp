/*
 * Holds small text helpers for the sign-in code: client id trimming, detection of retryable
 * errors, whitespace flattening, formatting of OAuth error replies, and root-locale Unicode
 * lowercasing.
 */
#include "auth/helpers.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/unicode.h"

namespace quillon::auth {

// For example, "  abc \n" resolves to "abc", and text made only of white space is refused.
Outcome<std::string> resolve_microsoft_client_id(std::string_view client_id) {
  std::string_view trimmed = trim_white_space(client_id);
  if (trimmed.empty()) return Failed{std::string(kMissingClientIdText)};
  return std::string(trimmed);
}

// Lowers ASCII letters only and then looks for each mark as a substring anywhere, so "HTTP 503
// Service Unavailable" is transient.
bool is_transient_error(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view mark : {"429", "too many requests", "503", "service unavailable"}) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

// For example, "a\r\n  b" becomes "a b". Empty words are skipped, and the output stops at 80
// words.
std::string collapse_whitespace(std::string_view text) {
  std::string flat(text);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  std::replace(flat.begin(), flat.end(), '\r', ' ');
  std::string out;
  std::size_t words = 0;
  for (std::string_view word : split_white_space(flat)) {
    if (word.empty()) continue;
    if (words == 80) break;
    if (words > 0) out += ' ';
    out.append(word);
    ++words;
  }
  return out;
}

std::string oauth_error_text(std::string_view body) {
  // A blank body gets a fixed text instead of an empty detail.
  if (trim_white_space(body).empty()) return "Microsoft no devolvio detalle del error.";
  const auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  // A body that is not JSON is returned flattened, as is.
  if (value.is_discarded()) return collapse_whitespace(body);
  // Missing or non-string members keep these defaults, so {"error":"invalid_grant"} gives
  // "invalid_grant: sin descripcion" and [] gives "unknown_error: sin descripcion".
  std::string error = "unknown_error";
  std::string description = "sin descripcion";
  if (value.is_object()) {
    if (auto it = value.find("error"); it != value.end() && it->is_string()) error = it->get<std::string>();
    if (auto it = value.find("error_description"); it != value.end() && it->is_string()) {
      description = it->get<std::string>();
    }
  }
  return error + ": " + collapse_whitespace(description);
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the lowering independent of the system locale.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace quillon::auth
