/*
 * Builds the shared HTTP client of a modpack run from the network settings and pairs it with the
 * same timeouts, from which each request sets its own limit.
 */
#include "modpack/http.h"

#include "modpack/hosts.h"

namespace quillon::modpack {

ModpackClient build_modpack_http_client(const ModpackNetSettings& settings) {
  net::ClientOptions options;
  options.user_agent = modpack_user_agent();
  options.connect_timeout = settings.timeouts.connect;
  options.timeout.reset();
  options.follow_redirects = true;
  // The same count as kMaxJobsInFlight of the apply step.
  options.max_idle_connections = 12;
  options.ca_file = settings.ca_file;
  options.use_proxy_env = settings.use_proxy_env;
  options.file_low_speed = settings.timeouts.file_low_speed;
  // A shared pointer to a const client, so every copy of the ModpackClient uses one client and its
  // connections.
  return ModpackClient{std::make_shared<const net::HttpClient>(std::move(options)), settings.timeouts};
}

}  // namespace quillon::modpack
