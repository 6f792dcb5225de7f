#pragma once

#include <string_view>

#include "common/outcome.h"

// The rule for paths that a modpack (its manifest, its local state) gives relative to the game folder. The
// result is a plain relative path that every caller may join under the game folder: names separated by "/",
// never rooted, never climbing, never naming the folder itself.
namespace quillon::instances {

// Followed by the path exactly as the caller passed it.
inline constexpr std::string_view kInvalidModpackPath = "Ruta inválida en el modpack: ";

// White space trimmed at both ends, every "\" read as "/", "." components and empty ones (doubled or trailing
// separators) dropped, letter case kept; the names joined with "/". Refused with kInvalidModpackPath and the
// untouched text when the trimmed text begins with a separator, holds ":" or a control character (U+0000 to
// U+001F, NUL included) anywhere, has a ".." component, or leaves no name.
Outcome<std::string> normalize_relative_path(std::string_view path);

}  // namespace quillon::instances
