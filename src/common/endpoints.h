#pragma once

#include <functional>
#include <span>
#include <string>

// Base addresses of every outside service the launcher talks to. Each has its real public default and can
// be replaced through the environment variable QUILLON_ENDPOINT_<NAME>, read once when first needed. The
// community back-end's base URL arrives with each command; `backend` is only the default the interface starts
// with (and the one origin of it the window admits beside the community's own).
namespace quillon {

struct Endpoints {
  std::string version_manifest;    // game version manifest and version documents
  std::string assets;              // game asset objects
  std::string fabric_meta;         // Fabric loader metadata
  std::string quilt_meta;          // Quilt loader metadata
  std::string fabric_maven;        // Fabric libraries
  std::string forge_maven;         // Forge installers
  std::string neoforge_maven;      // NeoForge installers
  std::string modrinth_api;        // Modrinth API
  std::string modrinth_cdn;        // Modrinth file downloads
  std::string adoptium_api;        // Java runtime releases
  std::string microsoft_login;     // Microsoft identity platform
  std::string xbox_user_auth;      // Xbox Live user authentication
  std::string xbox_xsts;           // Xbox Live XSTS authorisation
  std::string minecraft_services;  // Minecraft services (login, profile, skins)
  std::string avatar;              // player head images
  std::string helm;                // player head images by name at "/helm/{name}/128.png" (Discord presence)
  std::string release_feed;        // code host serving the launcher's release description
  std::string community_api_host;  // host name (not a URL) of the community's own public API
  std::string packwiz_base;        // the maker's static site for packwiz packs (".../quillon-modpacks")
  std::string support_domain;      // host name (not a URL) whose https addresses may receive problem reports
  std::string backend;             // the community back-end's base URL the interface starts with
};

struct EndpointEntry {
  const char* name;  // suffix of QUILLON_ENDPOINT_<name>
  const char* default_value;
  std::string Endpoints::*field;
};

// The table of every endpoint, in a fixed order.
std::span<const EndpointEntry> endpoint_table();

// Builds the endpoints from the defaults and the overrides that `lookup` finds (null when unset).
// Trailing slashes of URL values are removed so that callers can append "/path".
Endpoints load_endpoints(const std::function<const char*(const char*)>& lookup);

// The endpoints of this process: the environment is read on first use only.
Endpoints current_endpoints();

// Replaces the process endpoints while alive (tests point services at loopback fakes with it).
class ScopedEndpoints {
 public:
  explicit ScopedEndpoints(Endpoints replacement);
  ~ScopedEndpoints();
  ScopedEndpoints(const ScopedEndpoints&) = delete;
  ScopedEndpoints& operator=(const ScopedEndpoints&) = delete;

 private:
  Endpoints previous_;
};

}  // namespace quillon
