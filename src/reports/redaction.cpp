/*
 * Redacts report text by applying an ordered list of rules, then cuts it to UTF-16 units. The try_
 * forms give nothing when a rule fails. The redact_ forms put kRedacted in place of the whole text
 * instead.
 */
#include "reports/redaction.h"

#include "common/client_home.h"
#include "common/unicode.h"
#include "reports/redaction_rules.h"

namespace quillon::reports {

std::optional<std::string> try_redact_report_text(std::string_view text, std::string_view home) {
  // Invalid input is decoded lossily first, so every rule sees valid UTF-8.
  std::string work = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
  std::string scratch;
  // Each rule's budget comes from the current length, which earlier rules may have changed.
  for (const detail::RedactionRule& rule : detail::redaction_rules())
    if (!detail::apply_redaction_rule(rule, work, scratch, home, detail::redaction_budget(work.size())))
      return std::nullopt;
  return work;
}

std::optional<std::string> try_redact_report_text(std::string_view text) {
  // An unset HOME is passed on as an empty home.
  return try_redact_report_text(text, process_env_value("HOME").value_or(""));
}

std::string redact_report_text(std::string_view text, std::string_view home) {
  auto redacted = try_redact_report_text(text, home);
  return redacted ? std::move(*redacted) : std::string(kRedacted);
}

std::string redact_report_text(std::string_view text) {
  auto redacted = try_redact_report_text(text);
  return redacted ? std::move(*redacted) : std::string(kRedacted);
}

std::string cut_to_utf16_units(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  for (const Utf8Scalar& c : Utf8Scalars(text)) {
    // Characters outside the BMP count two units. The cut falls before the first character that
    // passes the limit: with limit 3, "a😀b" becomes "a😀".
    units += c.value >= 0x10000 ? 2 : 1;
    if (units > limit) return std::string(text.substr(0, c.offset));
  }
  return std::string(text);
}

std::string truncate_report_text(std::string_view text, std::size_t limit) {
  // Redaction comes first, so the limit applies to the redacted text.
  return cut_to_utf16_units(redact_report_text(text), limit);
}

std::string truncate_report_text(std::string_view text, std::size_t limit, std::string_view home) {
  return cut_to_utf16_units(redact_report_text(text, home), limit);
}

// Saves the previous limit so the destructor can restore it when the scope ends.
ScopedRedactionWorkLimit::ScopedRedactionWorkLimit(std::uint64_t limit)
    : previous_(detail::set_redaction_work_limit_for_test(limit)) {}

ScopedRedactionWorkLimit::~ScopedRedactionWorkLimit() { detail::set_redaction_work_limit_for_test(previous_); }

}  // namespace quillon::reports
