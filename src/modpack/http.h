#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "net/http_client.h"

// The HTTP client of one modpack sync run or one status query, and every time limit of the modpack
// network steps in one place so that tests can run them in milliseconds.
//
// The launcher session goes on back-end requests through net::attach_launcher_session (https on exactly
// the community API host, never anything else); this module keeps no rule of its own for it.
namespace quillon::modpack {

struct SyncTimeouts {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds version_request{20'000};   // the version request, in all
  std::chrono::milliseconds manifest_request{60'000};  // the manifest request, in all
  std::chrono::milliseconds download_wait{60'000};     // each wait of a download for its head or next chunk
  std::chrono::milliseconds package_request{900'000};  // one .mrpack package request, in all
  std::chrono::milliseconds curseforge_lookup{60'000};  // one CurseForge lookup, in all
  std::chrono::milliseconds backoff_step{800};         // pause after failed attempt n is n times this
  std::chrono::milliseconds progress_tick{600};        // period of the download progress reports
  // The speed floor of the download step (objects, bundles and .mrpack packages together): it ends when its
  // transfers together stay this slow.
  net::LowSpeedLimit file_low_speed = net::kFileLowSpeed;
};

struct ModpackNetSettings {
  std::string ca_file{};      // trust only this CA bundle (tests); empty: the system store
  bool use_proxy_env = true;  // the system proxy variables; tests on loopback turn them off
  SyncTimeouts timeouts{};
};

// JSON replies (the published version, the manifest) are read into memory up to this size.
inline constexpr std::size_t kMaxJsonReplyBytes = 16u * 1024u * 1024u;

struct ModpackClient {
  std::shared_ptr<const net::HttpClient> http;
  SyncTimeouts timeouts;
};

// User-Agent "Tamvorex/quillon-launcher/0.1.26 (<maker domain>)", the connect limit of the settings, no
// overall limit (each request sets its own), at most 12 idle connections kept, redirects followed by the
// client's own loop; the client's default low-speed abort stays in force for documents, file downloads are
// measured by their step's speed floor of the settings' file_low_speed. Building it cannot fail: the
// transfer handles are made when a request is sent.
ModpackClient build_modpack_http_client(const ModpackNetSettings& settings = {});

}  // namespace quillon::modpack
