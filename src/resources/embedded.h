#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillon::resources {

// One embedded file: its address below the origin ("/index.html", "/assets/...") and the whole file as one
// brotli stream. Identical files point at the same stream.
struct ResourceEntry {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

// The interface files carried in the executable, with the policy hashes recorded when they were built.
// Read-only after construction; safe to read from any thread.
class EmbeddedResources {
 public:
  EmbeddedResources(std::span<const ResourceEntry> entries, std::vector<std::string> shared_script_hashes,
                    std::map<std::string, std::vector<std::string>, std::less<>> page_hashes,
                    std::span<const unsigned char> window_icon = {});

  // The file at exactly `path` (case-sensitive), decompressed anew; nothing when there is no such entry or
  // its stream does not decode.
  std::optional<std::string> get_resource(std::string_view path) const;

  // The hash sources for the policy of the HTML page at `page_path`: the shared script hashes, then the
  // page's own.
  std::vector<std::string> resource_csp_hashes(std::string_view page_path) const;

  std::span<const ResourceEntry> entries() const { return entries_; }

  // The window's icon drawn by the interface build (32 x 32 RGBA, rows from the top), or empty.
  std::span<const unsigned char> window_icon() const { return window_icon_; }

  // Every entry in table order as (path, decompressed bytes); entries that do not decode are left out.
  std::vector<std::pair<std::string, std::string>> list() const;

 private:
  std::span<const ResourceEntry> entries_;
  std::unordered_map<std::string_view, const ResourceEntry*> index_;
  std::vector<std::string> shared_script_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
  std::span<const unsigned char> window_icon_;
};

// Decodes one complete brotli stream through 4 KiB working buffers; nothing when it is truncated, corrupt or
// followed by extra bytes.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size);

// The interface built into this executable (defined by the generated resource table).
const EmbeddedResources& interface_resources();

}  // namespace quillon::resources
