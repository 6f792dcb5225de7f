#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Hex and base64 (RFC 4648) text forms of bytes. Decoding is strict: any character outside the alphabet,
// white space included, wrong padding or non-zero unused bits refuse the whole text.
namespace quillon {

std::string to_lower_hex(std::span<const unsigned char> bytes);
std::string to_lower_hex(std::string_view bytes);
// Accepts upper and lower case; refuses odd lengths and other characters.
std::optional<std::vector<unsigned char>> from_hex(std::string_view text);

enum class Base64Alphabet {
  Standard,  // "+/"
  UrlSafe,   // "-_"
};

enum class Base64Padding {
  Required,  // encode with "=", decoding requires it (length a multiple of 4)
  None,      // encode without "=", decoding refuses it
  Optional,  // decoding only: with or without, but when present it must be complete; encodes as None
};

std::string base64_encode(std::span<const unsigned char> bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::Required);
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::Required);
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text,
                                                        Base64Alphabet alphabet = Base64Alphabet::Standard,
                                                        Base64Padding padding = Base64Padding::Required);
// Decoded bytes as a string (for text payloads).
std::optional<std::string> base64_decode_string(std::string_view text,
                                                Base64Alphabet alphabet = Base64Alphabet::Standard,
                                                Base64Padding padding = Base64Padding::Required);

// URL-safe alphabet without padding (tokens, PKCE).
inline std::string base64url_encode(std::span<const unsigned char> bytes) {
  return base64_encode(bytes, Base64Alphabet::UrlSafe, Base64Padding::None);
}
inline std::string base64url_encode(std::string_view bytes) {
  return base64_encode(bytes, Base64Alphabet::UrlSafe, Base64Padding::None);
}
// URL-safe alphabet, padding optional.
inline std::optional<std::vector<unsigned char>> base64url_decode(std::string_view text) {
  return base64_decode(text, Base64Alphabet::UrlSafe, Base64Padding::Optional);
}

}  // namespace quillon
