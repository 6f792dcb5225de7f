#pragma once

#include <optional>
#include <string>

namespace quillon::platform {

// Opens a URL or an absolute folder path with the system's default handler (a folder in the file manager, a
// URL with the handler registered for its scheme), detached: the call returns once the system has been asked.
// No shell is involved. Returns the failure text, or nothing on success. Targets holding control characters
// are refused.
std::optional<std::string> open_with_system_handler(const std::string& target);

// The URI the opener hands to the system for `target`: a path becomes a file URI, anything else is a URI
// already. Nothing when the target cannot be opened (empty, control characters, a relative path).
std::optional<std::string> opener_uri(const std::string& target);

}  // namespace quillon::platform
