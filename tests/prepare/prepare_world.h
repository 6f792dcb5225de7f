#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/client_home.h"
#include "common/endpoints.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/game_host.h"
#include "instances/local_db.h"
#include "instances/manifest.h"

// One installation to prepare against the loopback game host, in a private client home: a game version with
// its asset objects, a native and a plain library, and a Fabric profile whose loader comes from the Fabric
// Maven repository.
namespace quillon::prepare::test {

// The machine's Java found on PATH (the version document asks for the major it reports), or "".
inline std::string machine_java() {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / "java";
    if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

class PrepareWorld {
 public:
  static constexpr const char* kId = "inst-prepare";

  // `classifier_natives`: the older form of a version document, the natives only as a classifier of the
  // LWJGL library instead of a separate ":natives-linux" library.
  explicit PrepareWorld(int asset_count = 120, std::string minecraft_version = "1.20.1",
                        bool classifier_natives = false)
      : host(std::move(minecraft_version)) {
    for (int i = 0; i < asset_count; ++i) {
      asset_hashes.push_back(
          host.add_asset("minecraft/object" + std::to_string(i), "asset bytes " + std::to_string(i)));
    }
    if (classifier_natives) {
      host.add_classifier_natives_library("org.lwjgl:lwjgl:3.2.1", "org/lwjgl/lwjgl/3.2.1/lwjgl-3.2.1.jar",
                                          "native library");
    } else {
      host.add_library("org.lwjgl:lwjgl:3.3.1:natives-linux", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                       "native library");
    }
    host.add_library("org.example:core:1", "org/example/core/1/core-1.jar", "core library");
    host.add_maven_file("net/fabricmc/fabric-loader/0.16.14/fabric-loader-0.16.14.jar", "fabric loader");
    const std::string& mc = host.minecraft_version();
    host.set_loader_profile("fabric", "0.16.14",
                            R"({"id":"fabric-loader-0.16.14-)" + mc + R"(","inheritsFrom":")" + mc + R"(",)"
                            R"("mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",)"
                            R"("libraries":[{"name":"net.fabricmc:fabric-loader:0.16.14"}]})");
  }

  // Every service the run could reach points at the host (a release lookup for a managed Java included).
  Endpoints endpoints() const {
    Endpoints e = host.endpoints();
    e.adoptium_api = host.server().base_url() + "/adoptium";
    e.modrinth_api = host.server().base_url() + "/modrinth";
    e.modrinth_cdn = host.server().base_url() + "/modrinth-cdn";
    return e;
  }

  instances::InstanceManifest manifest() const {
    instances::InstanceManifest m;
    m.instance_uuid = kId;
    m.minecraft_version = host.minecraft_version();
    m.loader = "fabric";
    m.loader_version = "0.16.14";
    m.fabric_loader_version = "0.16.14";
    m.java_version = 17;
    m.memory_mb = 4096;
    m.release_id = "release-7";
    m.release_version = 7;
    m.release_checksum = "sha256:abc";
    m.directories = {{"config"}, {"resourcepacks"}};
    return m;
  }

  void seed(const instances::InstanceManifest& m) const {
    instances::LocalBackendDb db;
    db.manifests.push_back(m);
    ASSERT_FALSE(instances::save_local_backend_db(db).has_value());
  }

  std::filesystem::path instance() const { return home.data_dir() / "instances" / kId; }
  std::filesystem::path shared_game() const { return home.cache_dir() / "minecraft"; }

  std::string log_text() const {
    std::string all;
    if (!std::filesystem::exists(home.logs_dir())) return all;
    for (const auto& entry : std::filesystem::directory_iterator(home.logs_dir())) {
      all += ::quillon::testing::read_file(entry.path());
    }
    return all;
  }

  // The progress of every "progress" line of this installation, in order.
  std::vector<unsigned> progress_values() const {
    std::vector<unsigned> values;
    const std::string text = log_text();
    const std::string marker = std::string("instance=") + kId + " status=";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
      const std::size_t p = text.find(" progress=", at);
      if (p == std::string::npos) break;
      values.push_back(static_cast<unsigned>(std::stoul(text.substr(p + 10))));
    }
    return values;
  }

  std::size_t count(const std::string& word) const {
    std::size_t n = 0;
    const std::string text = log_text();
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }

  ::quillon::testing::TempClientHome home;
  ::quillon::testing::FakeGameHost host;
  std::vector<std::string> asset_hashes;
};

}  // namespace quillon::prepare::test
