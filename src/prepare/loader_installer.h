#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "net/http_client.h"

// The Forge and NeoForge loaders, installed by running their own installer with the instance's Java into
// the shared game folder; the loader profile the installer leaves there is the answer.
namespace quillon::prepare {

inline constexpr std::string_view kInstallerUnsupportedText = "installer no soportado para {}";

// The loader profile text of `loader` ("forge" or "neoforge") at `loader_version` for `minecraft_version`,
// installed below `cache_dir` with the Java at `java_path`, or the error text.
Outcome<std::string> install_loader_with_installer(const net::HttpClient& client, std::string_view minecraft_version,
                                                   std::string_view loader, std::string_view loader_version,
                                                   std::string_view version_document_text,
                                                   const std::filesystem::path& cache_dir, std::string_view java_path);

}  // namespace quillon::prepare
