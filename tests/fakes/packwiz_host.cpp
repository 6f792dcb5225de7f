#include "fakes/packwiz_host.h"

#include <filesystem>
#include <fstream>

#include "common/digest.h"

namespace quillon::testing {

std::string sha256_of(const std::string& bytes) { return digest_hex(DigestAlgorithm::Sha256, bytes); }
std::string sha512_of(const std::string& bytes) { return digest_hex(DigestAlgorithm::Sha512, bytes); }
std::string sha1_of(const std::string& bytes) { return digest_hex(DigestAlgorithm::Sha1, bytes); }

FakePackwizHost::FakePackwizHost() = default;

void FakePackwizHost::put(const std::string& relative, const std::string& bytes) {
  ScriptedResponse response;
  response.body = bytes;
  response.content_type = "application/octet-stream";
  server_.on("GET", "/pack/" + relative, response);
  const std::filesystem::path path = folder_.path() / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string FakePackwizHost::put_download(const std::string& name, const std::string& bytes) {
  ScriptedResponse response;
  response.body = bytes;
  response.content_type = "application/octet-stream";
  server_.on("GET", "/downloads/" + name, response);
  return server_.base_url() + "/downloads/" + name;
}

void FakePackwizHost::fail(const std::string& relative, int status) {
  ScriptedResponse response;
  response.status = status;
  response.body = "no";
  server_.on("GET", "/pack/" + relative, response);
  std::filesystem::remove(folder_.path() / relative);
}

PackDocuments pack_documents(const std::string& name, const std::string& version,
                             const std::vector<PackEntry>& entries, const PackOptions& options) {
  PackDocuments documents;
  documents.index = "hash-format = \"" + options.index_hash_format + "\"\n";
  for (const PackEntry& entry : entries) {
    documents.index += "\n[[files]]\nfile = \"" + entry.file + "\"\nhash = \"" + entry.hash + "\"\n";
    if (entry.metafile) documents.index += "metafile = true\n";
  }
  documents.index_digest = options.index_hash_override.value_or(sha256_of(documents.index));
  documents.pack = "name = \"" + name + "\"\nversion = \"" + version + "\"\npack-format = \"packwiz:1.1.0\"\n\n" +
                   "[index]\nfile = \"index.toml\"\nhash-format = \"" + options.index_hash_format +
                   "\"\nhash = \"" + documents.index_digest + "\"\n\n[versions]\nminecraft = \"1.20.1\"\n";
  return documents;
}

std::string FakePackwizHost::publish(const std::string& name, const std::string& version,
                                     const std::vector<PackEntry>& entries, const PackOptions& options) {
  PackDocuments documents = pack_documents(name, version, entries, options);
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
  return server_.hit_count("GET", "/pack/" + relative);
}

}  // namespace quillon::testing
