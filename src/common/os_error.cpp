/*
 * Turns error numbers and error codes into the launcher's error texts, with a separate message for
 * a full disk or quota.
 */
#include "common/os_error.h"

#include <cerrno>

#include <fmt/format.h>

namespace quillon {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

std::string os_error_text(const std::error_code& error) {
  // On POSIX both categories carry errno values, so they get the same "(os error N)" form; codes
  // of other categories use their own message.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

bool is_no_space(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

std::string no_space_text(const std::filesystem::path& folder) {
  return fmt::format("No hay espacio suficiente en el disco: {}", folder.string());
}

std::string write_failure_text(int error_number, const std::filesystem::path& folder) {
  return is_no_space(error_number) ? no_space_text(folder) : os_error_text(error_number);
}

}  // namespace quillon
