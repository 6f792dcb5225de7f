#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// The operating system's text for an error number, as the launcher reports it: "Permission denied (os
// error 13)".
namespace quillon {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// A write refused because the file system, or the player's quota on it, is full.
bool is_no_space(int error_number);
// "No hay espacio suficiente en el disco: {folder}", for a download that could not write into `folder`.
std::string no_space_text(const std::filesystem::path& folder);
// The text of a download's failed write into `folder`: no_space_text for a full disk, else os_error_text.
std::string write_failure_text(int error_number, const std::filesystem::path& folder);

}  // namespace quillon
