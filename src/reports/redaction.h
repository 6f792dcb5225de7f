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
// that can be a secret is taken, so honest log lines stay as they are. The expressions are compiled once
// per process and then shared by every thread.
//
// A substitution that fails (the engine's match limit, an internal error) never lets the text through:
// try_redact_report_text answers nothing, and redact_report_text answers the bare "[REDACTED]".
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

// Tests only: while alive, every match attempt of the redaction may take at most `limit` steps of the
// engine, so a substitution can be made to fail. Not for use in the launcher.
class ScopedRedactionMatchLimit {
 public:
  explicit ScopedRedactionMatchLimit(std::uint32_t limit);
  ~ScopedRedactionMatchLimit();
  ScopedRedactionMatchLimit(const ScopedRedactionMatchLimit&) = delete;
  ScopedRedactionMatchLimit& operator=(const ScopedRedactionMatchLimit&) = delete;

 private:
  std::uint32_t previous_;
};

}  // namespace quillon::reports
