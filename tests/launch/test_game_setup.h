#pragma once
// The launch tests' stand-in game as the fake game host serves it and as the local database records its
// installation: the game jar (QUILLON_TEST_GAME_JAR) as the game's library, a natives jar holding liblwjgl.so,
// and a Fabric 0.15.11 profile for 1.20.1 whose main class is TestMain.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fakes/game_host.h"
#include "fakes/zip_builder.h"
#include "instances/local_db.h"
#include "instances/manifest.h"

namespace quillon::testing {

// Serves the stand-in game on `host`, its loader profile with `arguments` (the profile's "arguments" object,
// as JSON); the natives jar is built in `scratch`.
inline void serve_test_game(FakeGameHost& host, const std::filesystem::path& scratch, std::string_view arguments) {
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  host.add_library("test:main:1", "test/main/1/main-1.jar", read(QUILLON_TEST_GAME_JAR));
  const std::filesystem::path natives = scratch / "natives.jar";
  write_zip(natives, {{"linux/x64/org/lwjgl/liblwjgl.so", "ELF"}, {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
  host.add_library("org.lwjgl:lwjgl:3.3.3:natives-linux", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
                   read(natives));
  host.set_loader_profile("fabric", "0.15.11",
                          R"({"id": "fabric-loader-0.15.11-1.20.1", "mainClass": "TestMain", "libraries": [],
                              "arguments": )" + std::string(arguments) + "}");
}

// Records the installation `uuid` of that game (1.20.1, Fabric 0.15.11, Java 17, 2048 MB) in the local
// database of the data folder `data_dir`.
inline ::testing::AssertionResult store_test_game_manifest(const std::filesystem::path& data_dir,
                                                           const std::string& uuid) {
  instances::InstanceManifest manifest;
  manifest.instance_uuid = uuid;
  manifest.minecraft_version = "1.20.1";
  manifest.loader = "fabric";
  manifest.loader_version = "0.15.11";
  manifest.java_version = 17;
  manifest.memory_mb = 2048;
  const auto failure = instances::LocalDb(data_dir).update([&](instances::LocalBackendDb& db) {
    db.manifests.push_back(manifest);
    return std::nullopt;
  });
  if (failure) return ::testing::AssertionFailure() << *failure;
  return ::testing::AssertionSuccess();
}

}  // namespace quillon::testing
