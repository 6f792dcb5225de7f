/*
 * Serves the embedded interface files from a table of brotli streams: the constructor indexes
 * entries by path, and each lookup or listing decodes the stream again through brotli_decode,
 * keeping nothing decoded. The table, hash lists and icon are only read after construction.
 */
#include "resources/embedded.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace quillon::resources {

EmbeddedResources::EmbeddedResources(std::span<const ResourceEntry> entries,
                                     std::vector<std::string> shared_script_hashes,
                                     std::map<std::string, std::vector<std::string>, std::less<>> page_hashes,
                                     std::span<const unsigned char> window_icon)
    : entries_(entries), shared_script_hashes_(std::move(shared_script_hashes)),
      page_hashes_(std::move(page_hashes)), window_icon_(window_icon) {
  // The index holds views of the entries' paths and pointers into the span, so the table must
  // outlive this object; for a repeated path, emplace keeps the first entry.
  index_.reserve(entries.size());
  for (const ResourceEntry& entry : entries_) index_.emplace(entry.path, &entry);
}

std::optional<std::string> EmbeddedResources::get_resource(std::string_view path) const {
  const auto found = index_.find(path);
  if (found == index_.end()) return std::nullopt;
  return brotli_decode(found->second->data, found->second->size);
}

std::vector<std::string> EmbeddedResources::resource_csp_hashes(std::string_view page_path) const {
  // Shared hashes first, then the page's own; a page without recorded hashes gets the shared ones
  // alone.
  std::vector<std::string> hashes = shared_script_hashes_;
  if (const auto page = page_hashes_.find(page_path); page != page_hashes_.end()) {
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  }
  return hashes;
}

std::vector<std::pair<std::string, std::string>> EmbeddedResources::list() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(entries_.size());
  for (const ResourceEntry& entry : entries_) {
    if (auto bytes = brotli_decode(entry.data, entry.size)) out.emplace_back(std::string(entry.path), std::move(*bytes));
  }
  return out;
}

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
  constexpr std::size_t kBuffer = 4096;
  // The unique_ptr's deleter destroys the decoder on every return.
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string output;
  // The compressed size is only a starting capacity; the output grows as needed.
  output.reserve(size);
  unsigned char in_buffer[kBuffer];
  unsigned char out_buffer[kBuffer];
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const unsigned char* next_in = in_buffer;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // Input is refilled only when the decoder asks for more; when it only needs output room, the
    // leftover input in available_in is fed again on the next pass. Empty input (size 0) fails
    // here at once.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset == size) return std::nullopt;  // truncated
      const std::size_t chunk = std::min(kBuffer, size - offset);
      std::copy(data + offset, data + offset + chunk, in_buffer);
      offset += chunk;
      available_in = chunk;
      next_in = in_buffer;
    }
    std::size_t available_out = kBuffer;
    unsigned char* next_out = out_buffer;
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Each pass appends what the decoder wrote, from 0 to 4096 bytes.
    output.append(reinterpret_cast<const char*>(out_buffer), kBuffer - available_out);
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0 || offset != size) return std::nullopt;  // bytes after the end of the stream
      return output;
    }
  }
}

}  // namespace quillon::resources
