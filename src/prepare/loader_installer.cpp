#include "prepare/loader_installer.h"

#include <fmt/format.h>

namespace quillon::prepare {

// The installer run is not built yet: the loader is refused, never reported as installed.
Outcome<std::string> install_loader_with_installer(const net::HttpClient&, std::string_view, std::string_view loader,
                                                   std::string_view, std::string_view, const std::filesystem::path&,
                                                   std::string_view) {
  return Failed{fmt::format(fmt::runtime(kInstallerUnsupportedText), loader)};
}

}  // namespace quillon::prepare
