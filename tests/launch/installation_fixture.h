#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/client_home.h"
#include "fakes/table_env.h"
#include "fakes/temp_dir.h"
#include "fakes/zip_builder.h"
#include "java/detect.h"

// A prepared Fabric installation "test-inst" written straight to disk in a private client home: the
// install state, the version document (with rules for other systems), the loader profile, library jars
// (two versions of asm among them) and a natives-linux archive. Java is looked for only in the test's own
// folders, where `jdk` puts fake "java" scripts.
namespace quillon::launch::fixture {

namespace fs = std::filesystem;
using nlohmann::json;

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class Installation {
 public:
  Installation() {
    instance = home.data_dir() / "instances" / "test-inst";
    libs = dir / "libs";
    for (const char* name : {"a.jar", "b.jar", "lwjgl.jar", "client.jar"}) write_text(libs / name, name);
    quillon::testing::write_zip(libs / "natives.jar", {{"linux/x64/org/lwjgl/liblwjgl.so", "ELF"},
                                                       {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
    state = {
        {"minecraft_version", "1.20.1"},
        {"loader", "fabric"},
        {"loader_version", "0.15.11"},
        {"downloads",
         {{"client_jar", {{"id", "client"}, {"path", (libs / "client.jar").string()}}},
          {"asset_index", {{"id", "5"}}},
          {"libraries",
           json::array({
               {{"id", "org.ow2.asm:asm:9.5"}, {"path", (libs / "a.jar").string()}},
               {{"id", "org.lwjgl:lwjgl:3.3.3:natives-linux"}, {"path", (libs / "natives.jar").string()}},
               {{"id", "org.lwjgl:lwjgl:3.3.3"}, {"path", (libs / "lwjgl.jar").string()}},
               {{"id", "org.ow2.asm:asm:9.6"}, {"path", (libs / "b.jar").string()}},
               {{"id", "gone:gone:1"}, {"path", (libs / "gone.jar").string()}},
           })}}},
    };
    version = json::parse(R"({
      "id": "1.20.1",
      "mainClass": "net.minecraft.client.main.Main",
      "javaVersion": {"component": "java-runtime-gamma", "majorVersion": 21},
      "arguments": {
        "jvm": [
          {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
          {"rules": [{"action": "allow", "os": {"name": "windows"}}],
           "value": "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"},
          {"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "-Xss1M"},
          "-Djava.library.path=${natives_directory}",
          "-Dminecraft.launcher.brand=${launcher_name}",
          "-Dminecraft.launcher.version=${launcher_version}",
          "-cp",
          "${classpath}"
        ],
        "game": [
          "--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}",
          "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
          "--accessToken", "${auth_access_token}", "--clientId", "${clientid}", "--xuid", "${auth_xuid}",
          "--userType", "${user_type}", "--versionType", "${version_type}",
          {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
          "${resolution_width}"
        ]
      }
    })");
    profile = json::parse(R"({
      "id": "fabric-loader-0.15.11-1.20.1",
      "inheritsFrom": "1.20.1",
      "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
      "arguments": {
        "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main ", "-Dminecraft.launcher.brand=${launcher_name}",
                "-Dsep=${classpath_separator}", "-Dlibs=${library_directory}"],
        "game": ["--quickPlay", "${version_name}"]
      }
    })");
  }

  fs::path profile_path() const { return instance / "metadata" / "loader-fabric-1.20.1-0.15.11.json"; }

  // Writes the three documents as they stand now.
  void write() const {
    write_text(instance / "install_state.json", state.dump(2));
    write_text(instance / "metadata" / "minecraft-1.20.1.json", version.dump(2));
    write_text(profile_path(), profile.dump(2));
  }

  // An executable "java" at dir/`folder`/java that prints what `java -version` of that version prints.
  fs::path jdk(const fs::path& folder, const std::string& version_text) const {
    const fs::path path = dir / folder / "java";
    write_text(path, "#!/bin/sh\necho 'openjdk version \"" + version_text + "\" 2024-01-16' >&2\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Java is looked for in JAVA_HOME and PATH as given and in dir/"jvm"/*/bin only.
  java::JavaSearch search(std::map<std::string, std::string> env = {}) const {
    java::JavaSearch s;
    s.env = quillon::testing::table_env(std::move(env));
    s.common_folders = std::vector<fs::path>{dir / "jvm"};
    return s;
  }

  quillon::testing::TempClientHome home;
  quillon::testing::TempDir dir;
  fs::path instance;
  fs::path libs;
  json state;
  json version;
  json profile;
};

}  // namespace quillon::launch::fixture
