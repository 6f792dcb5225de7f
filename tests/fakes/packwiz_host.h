#pragma once

// A packwiz pack for tests, served two ways at once: over HTTP by a FakeHttpServer on 127.0.0.1 (every
// request recorded) and as a local folder for "file://" packs. Files live under "/pack/" on the server and
// in the folder; `publish` writes index.toml and pack.toml from a list of entries. Like a static file host,
// the server finds a file by the percent-decoded request path: "a b.zip" is reached as "a%20b.zip", and
// a request that writes "a%41.zip" asks for "aA.zip". Routes a test adds to server() come first.
//
//   FakePackwizHost host;
//   host.put("mods/a.jar", "jar bytes");
//   host.publish("Cobble", "1.0.0", {{"mods/a.jar", sha256_of("jar bytes")}});
//   ... sync host.pack_url() (or host.file_pack_url()) ...
//   EXPECT_EQ(host.hits("index.toml"), 1u);

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/http_fake.h"
#include "fakes/temp_dir.h"

namespace quillon::testing {

std::string sha256_of(const std::string& bytes);
std::string sha512_of(const std::string& bytes);
std::string sha1_of(const std::string& bytes);

struct PackEntry {
  std::string file;  // as index.toml writes it
  std::string hash;
  bool metafile = false;  // writes `metafile = true`
  bool preserve = false;  // writes `preserve = true`
};

struct PackOptions {
  std::string index_hash_format = "sha256";        // index.toml's and pack.toml's `index` `hash-format`
  std::optional<std::string> index_hash_override;  // pack.toml's `index` `hash` (default: SHA-256 of index.toml)
};

// index.toml from the entries, and pack.toml naming it with its digest (SHA-256 of index.toml unless the
// options override it).
struct PackDocuments {
  std::string index;
  std::string pack;
  std::string index_digest;
};
PackDocuments pack_documents(const std::string& name, const std::string& version,
                             const std::vector<PackEntry>& entries, const PackOptions& options = {});

class FakePackwizHost {
 public:
  FakePackwizHost();

  // Serves `bytes` at "/pack/{relative}" and writes them to the folder.
  void put(const std::string& relative, const std::string& bytes);
  // Serves `bytes` at "/downloads/{name}" (outside the pack); the address.
  std::string put_download(const std::string& name, const std::string& bytes);
  // Answers "/pack/{relative}" with a status and no file.
  void fail(const std::string& relative, int status);

  // index.toml from the entries, then pack.toml naming it with its digest. The index digest written.
  std::string publish(const std::string& name, const std::string& version, const std::vector<PackEntry>& entries,
                      const PackOptions& options = {});

  std::string url(const std::string& relative) const;  // http address of a pack file
  std::string pack_url() const { return url("pack.toml"); }
  std::string file_url(const std::string& relative) const;  // "file://" address of the same file
  std::string file_pack_url() const { return file_url("pack.toml"); }

  std::size_t hits(const std::string& relative) const;  // GETs that reached the file "/pack/{relative}"
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  FakeHttpServer& server() { return server_; }

 private:
  void serve_at(const std::string& path, ScriptedResponse response);
  ScriptedResponse answer(const RecordedRequest& request) const;

  // Before the server, so that they outlive its threads.
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedResponse> served_;  // by decoded path
  FakeHttpServer server_;
  TempDir folder_;
};

}  // namespace quillon::testing
