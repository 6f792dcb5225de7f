#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Cleaning of the free texts that go into a problem report: the player's user folder, the home folder,
// the user name inside /home/<name>, credentials (authorisation and cookie headers, passwords in addresses
// and after curl's user options, named secrets, password fields, Xbox, Basic and bearer authorisations
// without their header, callback and signed-address values, long token-like runs, UUIDs, JSON web tokens)
// and e-mail addresses. Where a shape is also an ordinary word ("basic", "auth=", "pass"), only a value
// that can be a secret is taken, so honest log lines stay as they are. Each rule is a scanner whose work
// grows in proportion to the text (redaction_rules.h), so any text of a few MiB is redacted in a few tens
// of milliseconds; nothing is shared between calls but constant tables.
//
// A rule that fails (one that would read more than its budget, a multiple of the text's length) never
// lets the text through: try_redact_report_text answers nothing, and redact_report_text answers the bare
// "[REDACTED]".
namespace quillon::reports {

inline constexpr std::string_view kRedacted = "[REDACTED]";
inline constexpr std::string_view kUserFolderReplacement = "C:\\Users\\***";
inline constexpr std::string_view kHomeReplacement = "~";
inline constexpr std::string_view kLinuxHomeReplacement = "/home/***";

// The redacted text, or nothing when a substitution failed. `home` is the home folder whose path becomes
// "~" (ignored when empty or "/"); the overload without it reads $HOME.
std::optional<std::string> try_redact_report_text(std::string_view text, std::string_view home);
std::optional<std::string> try_redact_report_text(std::string_view text);

// As above; a failed substitution gives "[REDACTED]".
std::string redact_report_text(std::string_view text, std::string_view home);
std::string redact_report_text(std::string_view text);

// The text cut to at most `limit` UTF-16 units (a character above U+FFFF counts two), never inside a
// character and without a mark. The text is taken as valid UTF-8.
std::string cut_to_utf16_units(std::string_view text, std::size_t limit);

// The redacted text cut to `limit` UTF-16 units.
std::string truncate_report_text(std::string_view text, std::size_t limit);
std::string truncate_report_text(std::string_view text, std::size_t limit, std::string_view home);

// Tests only: while alive, every rule of the redaction may read at most `limit` bytes (instead of a
// multiple of its text's length), so a substitution can be made to fail. Not for use in the launcher.
class ScopedRedactionWorkLimit {
 public:
  explicit ScopedRedactionWorkLimit(std::uint64_t limit);
  ~ScopedRedactionWorkLimit();
  ScopedRedactionWorkLimit(const ScopedRedactionWorkLimit&) = delete;
  ScopedRedactionWorkLimit& operator=(const ScopedRedactionWorkLimit&) = delete;

 private:
  std::uint64_t previous_;
};

}  // namespace quillon::reports
