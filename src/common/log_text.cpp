/*
 * Shapes text for log excerpts and access codes. sanitize_log_text splits outside text into words,
 * caps their number and masks URL-bearing words through redact_urls. normalize_access_code trims,
 * removes every white-space character and upper-cases through ICU.
 */
#include "common/log_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "common/unicode.h"

namespace quillon {

std::vector<std::string> redact_urls(std::vector<std::string> words) {
  for (auto& word : words) {
    if (word.find("http://") != std::string::npos || word.find("https://") != std::string::npos) word = "[url]";
  }
  return words;
}

std::string sanitize_log_text(std::string_view text) {
  std::string flat(text);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  std::replace(flat.begin(), flat.end(), '\r', ' ');
  std::vector<std::string> words;
  for (std::string_view word : split_white_space(flat)) {
    // The cap is applied before redaction, so at most 50 words are ever redacted or joined.
    if (words.size() == kLogExcerptWords) break;
    words.emplace_back(word);
  }
  words = redact_urls(std::move(words));
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string strip_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const Utf8Scalar& c : Utf8Scalars(text)) {
    // Invalid UTF-8 pieces never count as white space, so their bytes are copied through
    // unchanged.
    if (c.valid && is_white_space(c.value)) continue;
    out.append(text.substr(c.offset, c.size));
  }
  return out;
}

std::string normalize_access_code(std::string_view code) {
  const std::string compact = strip_whitespace(trim_white_space(code));
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(compact.data(), static_cast<int32_t>(compact.size())));
  // Root-locale upper casing uses full case mappings, so one character may become several: " ab cß
  // " gives "ABCSS".
  text.toUpper(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace quillon
