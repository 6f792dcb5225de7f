#pragma once

#include <string>
#include <system_error>

// The operating system's text for an error number, as the launcher reports it: "Permission denied (os
// error 13)".
namespace quillon {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace quillon
