/*
 * Holds the fixed table of service names, default addresses and Endpoints fields, builds an
 * Endpoints value from it with environment overrides, and keeps the process-wide copy behind a
 * mutex. current_endpoints loads that copy on first use; ScopedEndpoints swaps it and puts the
 * earlier value back when destroyed.
 */
#include "common/endpoints.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace quillon {
namespace {

// Each entry's field pointer names the member of Endpoints that load_endpoints fills with the
// entry's value.
const std::array<EndpointEntry, 21> kTable{{
    {"VERSION_MANIFEST", "https://piston-meta.mojang.com", &Endpoints::version_manifest},
    {"ASSETS", "https://resources.download.minecraft.net", &Endpoints::assets},
    {"FABRIC_META", "https://meta.fabricmc.net", &Endpoints::fabric_meta},
    {"QUILT_META", "https://meta.quiltmc.org", &Endpoints::quilt_meta},
    {"FABRIC_MAVEN", "https://maven.fabricmc.net", &Endpoints::fabric_maven},
    {"FORGE_MAVEN", "https://maven.minecraftforge.net", &Endpoints::forge_maven},
    {"NEOFORGE_MAVEN", "https://maven.neoforged.net/releases", &Endpoints::neoforge_maven},
    {"MODRINTH_API", "https://api.modrinth.com", &Endpoints::modrinth_api},
    {"MODRINTH_CDN", "https://cdn.modrinth.com", &Endpoints::modrinth_cdn},
    {"ADOPTIUM_API", "https://api.adoptium.net", &Endpoints::adoptium_api},
    {"MICROSOFT_LOGIN", "https://login.microsoftonline.com", &Endpoints::microsoft_login},
    {"XBOX_USER_AUTH", "https://user.auth.xboxlive.com", &Endpoints::xbox_user_auth},
    {"XBOX_XSTS", "https://xsts.auth.xboxlive.com", &Endpoints::xbox_xsts},
    {"MINECRAFT_SERVICES", "https://api.minecraftservices.com", &Endpoints::minecraft_services},
    {"AVATAR", "https://crafatar.com", &Endpoints::avatar},
    {"HELM", "https://minotar.net", &Endpoints::helm},
    {"RELEASE_FEED", "https://github.com", &Endpoints::release_feed},
    {"COMMUNITY_API_HOST", "api.ferncastwood.com", &Endpoints::community_api_host},
    {"PACKWIZ_BASE", "https://static.ferncastwood.com/quillon-modpacks", &Endpoints::packwiz_base},
    {"SUPPORT_DOMAIN", "ferncastwood.com", &Endpoints::support_domain},
    {"BACKEND", "https://api.ferncastwood.com", &Endpoints::backend},
}};

std::mutex g_mutex;
// Empty until the first current_endpoints call; every access holds g_mutex.
std::optional<Endpoints> g_current;

}  // namespace

std::span<const EndpointEntry> endpoint_table() { return kTable; }

Endpoints load_endpoints(const std::function<const char*(const char*)>& lookup) {
  Endpoints result;
  for (const auto& entry : kTable) {
    std::string value = entry.default_value;
    const std::string variable = std::string("QUILLON_ENDPOINT_") + entry.name;
    // An unset or empty variable keeps the default; QUILLON_ENDPOINT_ASSETS, for example, replaces
    // the assets address.
    if (const char* found = lookup(variable.c_str()); found != nullptr && *found != '\0') {
      value = found;
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    result.*entry.field = std::move(value);
  }
  return result;
}

Endpoints current_endpoints() {
  std::lock_guard lock(g_mutex);
  // The environment is read only here, under the lock, so later changes to it are not seen.
  if (!g_current) g_current = load_endpoints([](const char* name) { return std::getenv(name); });
  // Returns a copy, so a caller's value stays as it was when a ScopedEndpoints later replaces the
  // current one.
  return *g_current;
}

// previous_ comes from current_endpoints before this lock is taken, which loads the environment
// first if nothing is set yet; nested scopes restore the right value only when destroyed in
// reverse order of creation.
ScopedEndpoints::ScopedEndpoints(Endpoints replacement) : previous_(current_endpoints()) {
  std::lock_guard lock(g_mutex);
  g_current = std::move(replacement);
}

ScopedEndpoints::~ScopedEndpoints() {
  std::lock_guard lock(g_mutex);
  g_current = std::move(previous_);
}

}  // namespace quillon
