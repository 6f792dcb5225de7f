#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"

// The game's arguments, the access token among them, never travel on the process's own command line (where
// every local user can read them in /proc): they are written into a file that Java reads as "@file", and
// that lives only while the game starts. The file is 0600 in a launch folder of its own (0700, a fresh
// random name, never reused) inside the launcher's private "sessions" folder, and is removed on every way
// out of a launch, a dropped operation included. A launcher that died before removing one leaves a folder
// that the next launch sweeps away.
//
// Java reads argument files from version 9 on; older runtimes are never started with one.
namespace quillon::launch {

inline constexpr std::string_view kArgumentFileWriteText = "no se pudo escribir archivo de argumentos {}: {}";
inline constexpr std::string_view kSessionsFolderName = "sessions";
inline constexpr std::string_view kRedacted = "<redacted>";
// An access token shorter than this (the offline profile's "0") is only hidden where it follows
// "--accessToken": hiding every occurrence of such a text would mangle unrelated arguments.
inline constexpr std::size_t kMinRedactedTokenLength = 16;

// One written argument file and the launch folder that holds it; both go together.
struct ArgumentFile {
  std::filesystem::path path;
  std::filesystem::path folder;
};

// The state folder's "sessions" (client cache / state / sessions), created as a folder of this user alone
// (0700). The client home's message, or the system's text when it cannot be made private.
Outcome<std::filesystem::path> sessions_dir();

// The argument as one line of an argument file: in double quotes, with '"' written as '\"', '\' as '\\',
// and line feeds and carriage returns as blanks; every other character (tabs included) unchanged.
std::string quote_argument(std::string_view argument);

// The file's content: one quoted line per argument, joined by "\n", no line break after the last one.
std::string argument_file_content(const std::vector<std::string>& arguments);

// Writes the arguments into sessions/{32 hex digits}/{32 hex digits} (fresh random names). The folder is
// created 0700 and must not exist; the file is created new, 0600, never through a link. A folder that
// cannot be made gives the system's text; a file that cannot be written gives "no se pudo escribir archivo
// de argumentos {path}: {error}", and the folder is removed again.
Outcome<ArgumentFile> write_launch_arguments_file(const std::vector<std::string>& arguments);

// Deletes the file and its launch folder with everything in it, links not followed. Never fails.
void remove_launch_arguments_file(const ArgumentFile& file);

// Removes the argument file when dropped, whichever way the launch leaves the scope (a failed start, an
// early return, a discarded operation unwinding), unless it was removed before.
class ArgumentFileGuard {
 public:
  ArgumentFileGuard() = default;
  explicit ArgumentFileGuard(ArgumentFile file) : file_(std::move(file)) {}
  ~ArgumentFileGuard() { remove(); }
  ArgumentFileGuard(ArgumentFileGuard&& other) noexcept : file_(std::exchange(other.file_, std::nullopt)) {}
  ArgumentFileGuard& operator=(ArgumentFileGuard&& other) noexcept;
  ArgumentFileGuard(const ArgumentFileGuard&) = delete;
  ArgumentFileGuard& operator=(const ArgumentFileGuard&) = delete;

  const std::optional<ArgumentFile>& file() const { return file_; }
  // Removes the file now (the launch does it one second after the start).
  void remove();

 private:
  std::optional<ArgumentFile> file_;
};

// Removes the launch folders that no launch of this process holds: left behind by a launcher that ended
// before it could remove them. Only real folders named with 32 hexadecimal digits are removed (a symbolic
// link is neither followed nor removed). Failures are ignored.
void sweep_stale_sessions();
void sweep_stale_sessions(const std::filesystem::path& sessions);

// The display copy of the arguments for the game log. The element right after an element that is exactly
// "--accessToken" becomes "<redacted>" (one element only; a replaced "--accessToken" hides nothing more).
// Besides, when the access token has 16 characters or more, each of its occurrences inside any element
// ("--accessToken=...", a "-D" property) becomes "<redacted>" as well.
std::vector<std::string> redact_launch_args(const std::vector<std::string>& arguments, std::string_view access_token);

}  // namespace quillon::launch
