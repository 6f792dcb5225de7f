/*
 * Builds an in-memory resource table for tests: file compresses each content with Brotli into its
 * own stream, raw stores a stream byte for byte, and sharing adds a second path whose entry points
 * at an existing stream. Calls append to the containers and return the fixture so they chain, and
 * build passes the entries and any CSP hashes to EmbeddedResources.
 */
#pragma once

#include <brotli/encode.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "resources/embedded.h"

namespace quillon::resources::testing {

// A small resource table built in memory: each file is compressed into its own stream unless it is added as
// sharing the stream of an earlier path.
class ResourceFixture {
 public:
  static std::string compress(const std::string& data) {
    // The buffer has the encoder's worst-case size plus spare room; size goes in as the capacity
    // and comes back as the count of bytes written, which the resize keeps.
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
  }

  ResourceFixture& file(std::string path, const std::string& content) { return raw(std::move(path), compress(content)); }

  ResourceFixture& raw(std::string path, std::string stream) {
    paths_.push_back(std::move(path));
    streams_.push_back(std::move(stream));
    // Entries hold raw pointers into streams_, and a deque keeps existing elements in place on
    // push_back, so earlier entries' pointers stay valid as files are added.
    entries_.push_back({paths_.back(), reinterpret_cast<const unsigned char*>(streams_.back().data()),
                        streams_.back().size()});
    return *this;
  }

  // If no earlier path equals with, nothing is added.
  ResourceFixture& sharing(std::string path, const std::string& with) {
    for (const ResourceEntry& entry : entries_) {
      if (entry.path == with) {
        paths_.push_back(std::move(path));
        entries_.push_back({paths_.back(), entry.data, entry.size});
        return *this;
      }
    }
    return *this;
  }

  EmbeddedResources build(std::vector<std::string> shared_hashes = {},
                          std::map<std::string, std::vector<std::string>, std::less<>> page_hashes = {}) const {
    return EmbeddedResources(entries_, std::move(shared_hashes), std::move(page_hashes));
  }

 private:
  std::deque<std::string> paths_;
  std::deque<std::string> streams_;
  std::vector<ResourceEntry> entries_;
};

}  // namespace quillon::resources::testing
