#pragma once

// A loopback stand-in for the hosts a preparation downloads the game from, on one FakeHttpServer: the
// version manifest, the version document, the client jar, the asset index and objects, the libraries, the
// Fabric and Quilt metadata services and the Fabric Maven repository. Content is served as soon as it is
// added; the documents that list it (manifest, version document, asset index) are built at each request,
// so they always name everything added so far with its SHA-1 and size.
//
//   FakeGameHost host;                       // game version "1.20.1", asset index "5"
//   host.add_asset("minecraft/sounds/a.ogg", "bytes");
//   host.add_library("org.example:lib:1", "org/example/lib/1/lib-1.jar", "jar bytes");
//   ScopedEndpoints endpoints(host.endpoints());
//   ... run the steps ...
//   EXPECT_EQ(host.hits_under(FakeGameHost::kAssetsPrefix), 1u);
//
// Paths on the server:
//   /piston/mc/game/version_manifest_v2.json   the version manifest (endpoint version_manifest = /piston)
//   /piston/v1/{mc}.json                       the version document
//   /piston/client/{mc}.jar                    the client jar
//   /piston/indexes/{id}.json                  the asset index
//   /resources/{xx}/{hash}                     asset objects (endpoint assets)
//   /libraries/{path}                          the version document's libraries
//   /fabric-meta/..., /quilt-meta/...          the loader metadata services
//   /fabric-maven/{path}                       the Fabric Maven repository
//   /net/minecraftforge/..., /releases/net/neoforged/...  the Forge and NeoForge repositories, at the real
//                                              paths (endpoints forge_maven = the root, neoforge_maven =
//                                              /releases; routes added by tests)

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/endpoints.h"
#include "fakes/http_fake.h"

namespace quillon::testing {

class FakeGameHost {
 public:
  static constexpr const char* kAssetsPrefix = "/resources/";
  static constexpr const char* kLibrariesPrefix = "/libraries/";
  static constexpr const char* kFabricMavenPrefix = "/fabric-maven/";

  explicit FakeGameHost(std::string minecraft_version = "1.20.1", std::string asset_index_id = "5");
  FakeGameHost(const FakeGameHost&) = delete;
  FakeGameHost& operator=(const FakeGameHost&) = delete;

  FakeHttpServer& server() { return server_; }
  const FakeHttpServer& server() const { return server_; }
  const std::string& minecraft_version() const { return minecraft_version_; }
  const std::string& asset_index_id() const { return asset_index_id_; }
  // The process endpoints with every game and loader service pointed at this host.
  Endpoints endpoints() const;

  // An asset object under its name in the index; gives its SHA-1 (the object's hash).
  std::string add_asset(const std::string& name, const std::string& bytes);
  // A library of the version document with its artifact path, SHA-1 and size.
  void add_library(const std::string& name, const std::string& path, const std::string& bytes);
  // A library in the older form, its natives only as the "natives-linux" classifier of the same entry
  // (served at `path` with "-natives-linux" before ".jar").
  void add_classifier_natives_library(const std::string& name, const std::string& path, const std::string& bytes);
  // A file of the Fabric Maven repository at `path`; gives its URL.
  std::string add_maven_file(const std::string& path, const std::string& bytes);
  // The profile the Fabric ("fabric") or Quilt ("quilt") metadata service answers for this game version
  // and `loader_version`.
  void set_loader_profile(const std::string& loader, const std::string& loader_version, const std::string& profile);
  // Replaces the version document's "javaVersion" major (none: the key is left out).
  void set_java_major(int major) { std::lock_guard lock(mutex_); java_major_ = major; }

  std::string version_manifest_text() const;
  std::string version_document_text() const;
  std::string asset_index_text() const;
  const std::string& client_jar() const { return client_jar_; }

  // Requests whose path is `path`, or begins with `prefix`.
  std::size_t hits(const std::string& path) const;
  std::size_t hits_under(const std::string& prefix) const;

 private:
  struct Asset {
    std::string hash;
    std::size_t size;
  };
  struct Library {
    std::string name, path, sha1;
    std::size_t size;
    std::string classifier_path;  // empty: no natives classifier
  };

  std::string serve_text(const std::string& path, std::string (FakeGameHost::*text)() const);

  FakeHttpServer server_;
  std::string minecraft_version_;
  std::string asset_index_id_;
  std::string client_jar_;
  mutable std::mutex mutex_;
  std::map<std::string, Asset> assets_;  // by name
  std::vector<Library> libraries_;
  int java_major_ = 17;
};

}  // namespace quillon::testing
