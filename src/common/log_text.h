#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small text helpers for messages and access codes.
namespace quillon {

inline constexpr std::size_t kLogExcerptWords = 50;

// A short one-line excerpt of an outside text (an answer body, an error): line breaks become blanks, the
// text is split into words at white space, the first 50 words are kept (without a mark of the cut), every
// word that holds "http://" or "https://" becomes "[url]", and the words are joined by single blanks.
std::string sanitize_log_text(std::string_view text);

// The words with every word that contains "http://" or "https://" (case-sensitive) replaced by "[url]".
std::vector<std::string> redact_urls(std::vector<std::string> words);

// The text without any white-space character.
std::string strip_whitespace(std::string_view text);

// An access code as it is compared: trimmed, without white space, in full Unicode upper case ("ß" gives
// "SS").
std::string normalize_access_code(std::string_view code);

}  // namespace quillon
