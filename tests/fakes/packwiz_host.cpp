#include "fakes/packwiz_host.h"

#include "fakes/deep_paths.h"

#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>

#include "common/digest.h"

namespace quillon::testing {

std::string sha256_of(const std::string& bytes) { return digest_hex(DigestAlgorithm::Sha256, bytes); }
std::string sha512_of(const std::string& bytes) { return digest_hex(DigestAlgorithm::Sha512, bytes); }
std::string sha1_of(const std::string& bytes) { return digest_hex(DigestAlgorithm::Sha1, bytes); }

namespace {

// Folds "." and ".." without touching the disk and uses "/" separators, so
// "/pack/mods/../pack.toml" becomes "/pack/pack.toml".
std::string normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().generic_string();
}

// The request path as a static file host reads it: "%XX" decoded, dot segments resolved.
std::string file_path_of(const std::string& target_path) {
  std::string decoded;
  for (std::size_t i = 0; i < target_path.size(); ++i) {
    const auto hex = [&](std::size_t at) { return std::isxdigit(static_cast<unsigned char>(target_path[at])) != 0; };
    // A '%' decodes only with two hex digits after it; "a%20b" gives "a b", while a trailing "%4"
    // or "%zz" stays as written. `i + 2 < size` keeps both digits in range.
    if (target_path[i] == '%' && i + 2 < target_path.size() && hex(i + 1) && hex(i + 2)) {
      decoded += static_cast<char>(std::stoi(target_path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += target_path[i];
    }
  }
  return normal(decoded);
}

}  // namespace

FakePackwizHost::FakePackwizHost() {
  // The handler runs only for requests that no route of server() took, so a test's own routes win
  // over files served here.
  server_.otherwise([this](const RecordedRequest& request) { return answer(request); });
}

void FakePackwizHost::serve_at(const std::string& path, ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  served_[normal(path)] = std::move(response);
}

ScriptedResponse FakePackwizHost::answer(const RecordedRequest& request) const {
  std::lock_guard lock(mutex_);
  const auto found = served_.find(file_path_of(request.path));
  // Only a GET finds a file; any other method at a served path gets the 404 as well. The stored
  // response is returned as a copy made under the lock.
  if (request.method == "GET" && found != served_.end()) return found->second;
  ScriptedResponse missing;
  missing.status = 404;
  missing.content_type = "text/plain";
  missing.body = "no file at " + request.path;
  return missing;
}

void FakePackwizHost::put(const std::string& relative, const std::string& bytes) {
  ScriptedResponse response;
  response.body = bytes;
  response.content_type = "application/octet-stream";
  serve_at("/pack/" + relative, response);
  const std::filesystem::path path = folder_.path() / relative;
  // Deep down, where a path is too long for the system to take in one call, written a name at a time.
  std::error_code failed;
  std::filesystem::create_directories(path.parent_path(), failed);
  // If the parent folders cannot be made or the path reaches PATH_MAX, the bytes go through
  // `write_nested_file` instead.
  if (failed || path.native().size() >= PATH_MAX) return write_nested_file(folder_.path(), relative, bytes);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string FakePackwizHost::put_download(const std::string& name, const std::string& bytes) {
  ScriptedResponse response;
  response.body = bytes;
  response.content_type = "application/octet-stream";
  serve_at("/downloads/" + name, response);
  return server_.base_url() + "/downloads/" + name;
}

void FakePackwizHost::fail(const std::string& relative, int status) {
  ScriptedResponse response;
  response.status = status;
  response.body = "no";
  serve_at("/pack/" + relative, response);
  std::filesystem::remove(folder_.path() / relative);
}

PackDocuments pack_documents(const std::string& name, const std::string& version,
                             const std::vector<PackEntry>& entries, const PackOptions& options) {
  PackDocuments documents;
  documents.index = "hash-format = \"" + options.index_hash_format + "\"\n";
  for (const PackEntry& entry : entries) {
    documents.index += "\n[[files]]\nfile = \"" + entry.file + "\"\nhash = \"" + entry.hash + "\"\n";
    if (entry.metafile) documents.index += "metafile = true\n";
    if (entry.preserve) documents.index += "preserve = true\n";
  }
  // The digest covers the exact index text, so any change of entries changes pack.toml's hash. An
  // override is written as given, which lets a test make the two disagree.
  documents.index_digest = options.index_hash_override.value_or(sha256_of(documents.index));
  documents.pack = "name = \"" + name + "\"\nversion = \"" + version + "\"\npack-format = \"packwiz:1.1.0\"\n\n" +
                   "[index]\nfile = \"index.toml\"\nhash-format = \"" + options.index_hash_format +
                   "\"\nhash = \"" + documents.index_digest + "\"\n\n[versions]\nminecraft = \"1.20.1\"\n";
  return documents;
}

std::string FakePackwizHost::publish(const std::string& name, const std::string& version,
                                     const std::vector<PackEntry>& entries, const PackOptions& options) {
  PackDocuments documents = pack_documents(name, version, entries, options);
  // index.toml is served before pack.toml, so pack.toml never names an index that is not yet
  // there.
  put("index.toml", documents.index);
  put("pack.toml", documents.pack);
  return documents.index_digest;
}

std::string FakePackwizHost::url(const std::string& relative) const {
  return server_.base_url() + "/pack/" + relative;
}

std::string FakePackwizHost::file_url(const std::string& relative) const {
  return "file://" + (folder_.path() / relative).string();
}

std::size_t FakePackwizHost::hits(const std::string& relative) const {
  // Both sides are normalised and decoded as `answer` does, so a request for
  // "/pack/mods/../%70ack.toml" counts as a hit of "pack.toml".
  const std::string wanted = normal("/pack/" + relative);
  std::size_t count = 0;
  for (const RecordedRequest& request : server_.requests()) {
    if (request.method == "GET" && file_path_of(request.path) == wanted) ++count;
  }
  return count;
}

}  // namespace quillon::testing
