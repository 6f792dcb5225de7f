#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "modpack/addresses.h"
#include "modpack/http.h"
#include "net/http_client.h"

// What the download and job tests share: the modpack client against loopback fakes, requests built the
// way the apply step builds them, and a look at the process's open descriptors.
namespace quillon::modpack::testing {

// `wait` bounds each wait for a head or a piece of the body, `low_speed` is the speed floor of each download
// step; pauses between attempts are only recorded.
inline ModpackClient loopback_client(std::chrono::milliseconds wait = std::chrono::seconds(30),
                                     net::LowSpeedLimit low_speed = net::kFileLowSpeed) {
  ModpackNetSettings settings{.use_proxy_env = false};
  settings.timeouts.connect = std::chrono::seconds(10);
  settings.timeouts.download_wait = wait;
  settings.timeouts.file_low_speed = low_speed;
  return build_modpack_http_client(settings);
}

// GET of `base` + `path`, checked against `base` as the back-end, as the apply step sends it.
inline net::Request download_request(const std::string& base, const std::string& path) {
  const auto url = check_download_url(base + path, base);
  if (!url) return net::Request{.url = "invalid: " + url.error()};
  return modpack_download_request(*url, base);
}

// A digest text in capitals.
inline std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// How many descriptors of this process are open on something inside `folder`.
inline int descriptors_inside(const std::filesystem::path& folder) {
  int count = 0;
  std::error_code ec;
  const std::string prefix = folder.string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
    if (!link_ec && target.string().rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

}  // namespace quillon::modpack::testing
