#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "common/encoding.h"
#include "fakes/files.h"
#include "files/checksum.h"
#include "net/http_client.h"

// Small helpers shared by the sync tests.
namespace quillon::sync::kit {

// The installation whose files the sync tests lay out.
inline constexpr std::string_view kInstallation = "quillon-rpg-light";

// Writes `text` to `path`, creating its folders.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A client for the loopback fakes: no proxy from the environment, a generous connect limit.
inline net::ClientOptions loopback_options(std::string ca_file = "") {
  net::ClientOptions options;
  options.use_proxy_env = false;
  options.connect_timeout = std::chrono::seconds(5);
  options.ca_file = std::move(ca_file);
  return options;
}

// "sha1:<hex>" of `bytes`, as a manifest writes a checksum.
inline std::string sha1_spec(std::string_view bytes) { return "sha1:" + to_lower_hex(files::sha1_bytes(bytes)); }

// Every entry below `folder` (links not followed), one line each in name order: its path below the folder,
// and a file's bytes, a link's target, "folder", or "other" (a FIFO, a device). A file above 1 MiB is
// listed by its size and never read. Two equal listings mean nothing below was created, removed, written or
// re-linked in between.
inline std::string listing(const std::filesystem::path& folder) {
  quillon::testing::TreeListingOptions options;
  options.modes = false;
  options.read_limit = 1 << 20;
  return quillon::testing::tree_listing(folder, options);
}

}  // namespace quillon::sync::kit
