/*
 * Tests build_launch_command against a fixture installation that Installation::write puts on disk,
 * with its state file, version document, loader profile, library jars and fake JDKs. It checks the
 * exact argument list and the result's fields, and the memory floor. It checks where the main
 * class comes from, each failure text, and loader profile file names. It also checks which
 * libraries reach the class path, the game jar copied for the "forge"-family loaders, and how Java
 * is chosen or reported missing. Tests change inst_'s JSON first; build() then writes it. Rows
 * that delete files write it themselves beforehand.
 */
#include "launch/command_line.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/endpoints.h"
#include "common/product.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "java/managed_runtime.h"
#include "launch/installation_fixture.h"

namespace quillon::launch::command_line_test {
namespace {

namespace fs = std::filesystem;
using fixture::Installation;
using fixture::write_text;
using nlohmann::json;
using prepare::InstalledLibrary;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A token with dots, so that it can be recognised verbatim in the argument list.
constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.token-of-the-player";
// Quote, backslash and non-ASCII bytes, so the golden list shows that the player name is passed
// without any escaping.
constexpr const char* kPlayer = "Dani \"El\" G\xC3\xB3mez \\x";

LaunchRequest request(std::uint32_t memory = 4096) {
  // The fields in LaunchRequest order; the setting text and the 4096 default memory are what the
  // golden test expects.
  return {"test-inst", kToken, "0123456789abcdef0123456789abcdef", kPlayer, "msa", "Auto detectar", memory};
}

class CommandLineTest : public ::testing::Test {
 protected:
  // A fake JDK reporting 21.0.2 in a folder that the fixture's default search covers.
  CommandLineTest() { java21_ = inst_.jdk("jvm/jdk-21/bin", "21.0.2"); }

  Outcome<LaunchCommand> build(const LaunchRequest& r = request()) {
    // Writes on every call, so any change made to inst_'s JSON before build() reaches the files
    // that are read.
    inst_.write();
    return build_launch_command(r, inst_.search());
  }

  Installation inst_;
  fs::path java21_;
};

TEST_F(CommandLineTest, GoldenArgumentList) {
  const Outcome<LaunchCommand> command = build();
  ASSERT_TRUE(command.ok()) << command.error();

  const std::string i = inst_.instance.string();
  const std::string c = inst_.home.cache_dir().string();
  const std::string natives = i + "/natives";
  // Only these three jars appear, with the client jar last; natives.jar goes to native_jars
  // instead (checked below).
  const std::string classpath =
      (inst_.libs / "b.jar").string() + ":" + (inst_.libs / "lwjgl.jar").string() + ":" + (inst_.libs / "client.jar").string();
  // Memory flags and the launcher's own properties come first, then -cp and the JVM arguments with
  // placeholders filled in. Then come the natives properties, the main class and the game
  // arguments. An unknown placeholder such as ${resolution_width} is kept as written, and blanks
  // inside an argument survive.
  const std::vector<std::string> expected = {
      "-Xmx4096M",
      "-Xms512M",
      "-Djava.library.path=" + natives,
      "-Dminecraft.launcher.brand=Quillon Launcher",
      std::string("-Dminecraft.launcher.version=") + kVersion,
      "-cp",
      classpath,
      "-DFabricMcEmu= net.minecraft.client.main.Main ",
      "-Dminecraft.launcher.brand=Quillon Launcher",  // given twice, kept twice
      "-Dsep=:",
      "-Dlibs=" + c + "/minecraft/libraries",
      "-Djava.library.path=" + natives,
      "-Dorg.lwjgl.librarypath=" + natives,
      "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
      "-Dio.netty.native.workdir=" + natives,
      "-Djna.tmpdir=" + natives + "/jna",
      "net.fabricmc.loader.impl.launch.knot.KnotClient",
      "--username", kPlayer,
      "--version", "fabric-loader-0.15.11-1.20.1",
      "--gameDir", i + "/game",
      "--assetsDir", c + "/minecraft/assets",
      "--assetIndex", "5",
      "--uuid", "0123456789abcdef0123456789abcdef",
      "--accessToken", kToken,
      "--clientId", "quillon-launcher",
      "--xuid", "0",
      "--userType", "msa",
      "--versionType", "release",
      "${resolution_width}",
      "--quickPlay", "fabric-loader-0.15.11-1.20.1",
  };
  EXPECT_EQ(command->args, expected);
  EXPECT_EQ(command->java_path, java21_.string());
  EXPECT_EQ(command->main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(command->game_dir, inst_.instance / "game");
  EXPECT_EQ(command->natives_dir, inst_.instance / "natives");
  EXPECT_EQ(command->native_jars, std::vector<fs::path>{inst_.libs / "natives.jar"});
  EXPECT_EQ(command->minecraft_version, "1.20.1");
  EXPECT_EQ(command->loader, "fabric");
  EXPECT_EQ(command->loader_version, "0.15.11");
  EXPECT_EQ(command->memory_mb, 4096u);
  EXPECT_FALSE(fs::exists(command->game_dir));  // nothing is created here
}

TEST_F(CommandLineTest, Memory) {
  struct Row {
    std::uint32_t given;
    std::uint32_t used;
  };
  // Memory from 0 to 1024 is raised to 1024; 1025 and more are kept. -Xms stays at 512 in every
  // row.
  for (const Row row : {Row{0, 1024}, Row{512, 1024}, Row{1024, 1024}, Row{1025, 1025}, Row{8192, 8192}}) {
    const Outcome<LaunchCommand> command = build(request(row.given));
    ASSERT_TRUE(command.ok()) << command.error();
    EXPECT_EQ(command->memory_mb, row.used) << row.given;
    ASSERT_GE(command->args.size(), 2u);
    EXPECT_EQ(command->args[0], "-Xmx" + std::to_string(row.used) + "M") << row.given;
    EXPECT_EQ(command->args[1], "-Xms512M") << row.given;
  }
}

TEST_F(CommandLineTest, MainClass) {
  struct Row {
    const char* name;
    std::function<void(Installation&)> change;
    std::string main_class;  // empty: fails with "perfil sin mainClass"
  };
  // The profile's string wins. The version's mainClass is used only when the profile has no such
  // key at all. A number or null in the profile fails rather than falling back.
  const std::vector<Row> rows = {
      {"ProfileWins", [](Installation&) {}, "net.fabricmc.loader.impl.launch.knot.KnotClient"},
      {"VersionWhenProfileHasNone", [](Installation& i) { i.profile.erase("mainClass"); },
       "net.minecraft.client.main.Main"},
      {"ProfileNumberNotReplacedByVersion", [](Installation& i) { i.profile["mainClass"] = 7; }, ""},
      {"ProfileNullNotReplacedByVersion", [](Installation& i) { i.profile["mainClass"] = nullptr; }, ""},
      {"NeitherHasOne",
       [](Installation& i) {
         i.profile.erase("mainClass");
         i.version.erase("mainClass");
       },
       ""},
  };
  for (const Row& row : rows) {
    Installation& inst = inst_;
    // inst_ is shared by every row, so its documents are saved here and restored at the end of
    // each pass.
    const json profile = inst.profile;
    const json version = inst.version;
    row.change(inst);
    const Outcome<LaunchCommand> command = build();
    if (row.main_class.empty()) {
      EXPECT_EQ(command.error(), "perfil sin mainClass") << row.name;
    } else {
      ASSERT_TRUE(command.ok()) << row.name << ": " << command.error();
      EXPECT_EQ(command->main_class, row.main_class) << row.name;
      // With the golden fixture, indices 0 to 15 hold the memory, launcher, class path, document
      // and natives arguments. The index shifts if the fixture's JVM arguments change.
      EXPECT_EQ(command->args[16], row.main_class) << row.name;  // after the five natives properties
    }
    inst.profile = profile;
    inst.version = version;
  }
}

// Each row breaks the installation one way; the build ends with the row's text.
struct FailureRow {
  std::string name;
  std::function<void(Installation&)> change;
  // Takes the installation because some expected texts contain paths inside it.
  std::function<std::string(const Installation&)> text;
};

// Each row gets a fresh fixture, including the default Java 21 JDK.
class CommandLineFailureTest : public CommandLineTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(CommandLineFailureTest, EndsWithItsText) {
  GetParam().change(inst_);
  // Calls the builder without writing, so a row that needs files on disk writes them itself. The
  // first row writes nothing, so install_state.json is absent.
  const Outcome<LaunchCommand> command = build_launch_command(request(), inst_.search());
  ASSERT_FALSE(command.ok());
  EXPECT_EQ(command.error(), GetParam().text(inst_));
}

// Bound with _1 so that rows with a fixed text ignore the installation.
std::string fixed(const std::string& text, const Installation&) { return text; }
using std::placeholders::_1;

INSTANTIATE_TEST_SUITE_P(
    Files, CommandLineFailureTest,
    ::testing::Values(
        FailureRow{"NoInstallState", [](Installation&) {},
                   [](const Installation& i) {
                     return "no se pudo leer " + (i.instance / "install_state.json").string() +
                            ": No such file or directory (os error 2)";
                   }},
        FailureRow{"NoMinecraftVersion",
                   [](Installation& i) {
                     i.state.erase("minecraft_version");
                     i.write();
                   },
                   std::bind(fixed, "campo requerido ausente: minecraft_version", _1)},
        FailureRow{"NoLoaderVersion",
                   [](Installation& i) {
                     i.state.erase("loader_version");
                     // A numeric fabric_loader_version does not stand in for the missing
                     // loader_version.
                     i.state["fabric_loader_version"] = 15;
                     i.write();
                   },
                   std::bind(fixed, "install_state sin loader_version", _1)},
        FailureRow{"NoVersionDocument",
                   [](Installation& i) {
                     i.write();
                     fs::remove(i.instance / "metadata" / "minecraft-1.20.1.json");
                   },
                   [](const Installation& i) {
                     return "no se pudo leer " + (i.instance / "metadata" / "minecraft-1.20.1.json").string() +
                            ": No such file or directory (os error 2)";
                   }},
        FailureRow{"NoFabricProfile",
                   [](Installation& i) {
                     i.write();
                     fs::remove(i.profile_path());
                   },
                   std::bind(fixed, "perfil Fabric no encontrado en metadata; prepara la instancia otra vez", _1)},
        FailureRow{"NoNeoForgeProfile",
                   [](Installation& i) {
                     // Blanks and capitals in the loader name still select the loader that the
                     // text names.
                     i.state["loader"] = " NeoForge ";
                     i.write();
                   },
                   std::bind(fixed, "perfil NeoForge no encontrado en metadata; prepara la instancia otra vez", _1)},
        FailureRow{"NoClientJarPath",
                   [](Installation& i) {
                     i.state["downloads"].erase("client_jar");
                     i.write();
                   },
                   std::bind(fixed, "install_state sin client jar", _1)},
        FailureRow{"ClientJarGone",
                   [](Installation& i) {
                     i.write();
                     fs::remove(i.libs / "client.jar");
                   },
                   std::bind(fixed, "client jar no existe; prepara la instancia otra vez", _1)},
        FailureRow{"NoLibraryList",
                   [](Installation& i) {
                     // An object in place of a list counts as no libraries.
                     i.state["downloads"]["libraries"] = json::object();
                     i.write();
                   },
                   std::bind(fixed, "install_state sin libraries", _1)},
        FailureRow{"LibraryWithoutPath",
                   [](Installation& i) {
                     // A path that is not a string fails the whole build.
                     i.state["downloads"]["libraries"].push_back({{"id", "x:y:1"}, {"path", 3}});
                     i.write();
                   },
                   std::bind(fixed, "library sin path", _1)},
        FailureRow{"EveryLibraryGone",
                   [](Installation& i) {
                     i.write();
                     // The client jar is still on disk, but with no other library present the
                     // build refuses.
                     for (const char* name : {"a.jar", "b.jar", "lwjgl.jar", "natives.jar"}) fs::remove(i.libs / name);
                   },
                   std::bind(fixed, "no hay libraries descargadas; prepara la instancia otra vez", _1)},
        FailureRow{"ForgeProfileWithoutId",
                   [](Installation& i) {
                     i.state["loader"] = "forge";
                     i.profile.erase("id");
                     i.write();
                     fs::rename(i.profile_path(), i.instance / "metadata" / "loader-forge-1.20.1-0.15.11.json");
                   },
                   std::bind(fixed, "perfil Forge sin id; prepara la instancia otra vez", _1)},
        FailureRow{"NeoForgeProfileIdLeavingTheVersionsFolder",
                   [](Installation& i) {
                     i.state["loader"] = "neoforge";
                     // An id that climbs out of the versions folder with ".." is refused.
                     i.profile["id"] = "../../outside";
                     i.write();
                     fs::rename(i.profile_path(), i.instance / "metadata" / "loader-neoforge-1.20.1-0.15.11.json");
                   },
                   std::bind(fixed, "perfil NeoForge con id invalido; prepara la instancia otra vez", _1)},
        FailureRow{"JavaWithoutArgumentFiles",
                   [](Installation& i) {
                     // Java 8 as required major gives the unsupported-version text.
                     i.version["javaVersion"]["majorVersion"] = 8;
                     i.write();
                   },
                   std::bind(fixed,
                             "Minecraft 1.20.1 no es compatible con Quillon Launcher: solo se pueden jugar las "
                             "versiones 1.19 y posteriores",
                             _1)},
        FailureRow{"NativesOnlyAsClassifiers",
                   [](Installation& i) {
                     // Natives listed only under classifiers give the same unsupported-version
                     // text.
                     i.version["libraries"] = json::array();
                     i.version["libraries"].push_back(
                         {{"name", "org.lwjgl:lwjgl:3.2.1"},
                          {"natives", {{"linux", "natives-linux"}}},
                          {"downloads", {{"classifiers", {{"natives-linux", {{"path", "x.jar"}}}}}}}});
                     i.write();
                   },
                   std::bind(fixed,
                             "Minecraft 1.20.1 no es compatible con Quillon Launcher: solo se pueden jugar las "
                             "versiones 1.19 y posteriores",
                             _1)}),
    [](const auto& info) { return info.param.name; });

TEST_F(CommandLineTest, RefusedInstallationIdTouchesNothing) {
  LaunchRequest r = request();
  r.installation_id = "../test-inst";
  inst_.write();
  // The id is checked before any file is read; ".." is enough to refuse it.
  EXPECT_EQ(build_launch_command(r, inst_.search()).error(), "id de instalacion invalido: ../test-inst");
}

TEST_F(CommandLineTest, InstallStateVariants) {
  // No "loader": Fabric; only "fabric_loader_version": used; no asset index: "legacy"; no profile id: the
  // game version; the Fabric profile under its older name with the versions as given.
  inst_.state.erase("loader");
  inst_.state.erase("loader_version");
  inst_.state["fabric_loader_version"] = "0.15.11";
  inst_.state["downloads"].erase("asset_index");
  inst_.profile.erase("id");
  inst_.write();
  // The older name keeps the versions as given: default loader, game version, then loader version.
  fs::rename(inst_.profile_path(), inst_.instance / "metadata" / "fabric-1.20.1-0.15.11.json");

  const Outcome<LaunchCommand> command = build_launch_command(request(), inst_.search());
  ASSERT_TRUE(command.ok()) << command.error();
  EXPECT_EQ(command->loader, "fabric");
  EXPECT_EQ(command->loader_version, "0.15.11");
  const auto& args = command->args;
  auto after = [&](const std::string& flag) {
    auto at = std::find(args.begin(), args.end(), flag);
    return at == args.end() || at + 1 == args.end() ? std::string("<none>") : *(at + 1);
  };
  EXPECT_EQ(after("--assetIndex"), "legacy");
  EXPECT_EQ(after("--version"), "1.20.1");
  EXPECT_EQ(args.back(), "1.20.1");  // the profile's ${version_name}
}

TEST(ReadLoaderProfile, FileNames) {
  testing::TempDir dir;
  const fs::path metadata = dir / "metadata";
  // The name that read_loader_profile builds with '/', ':' and '\' replaced by '_'. For example
  // ("quilt", "a/b:c", "0.1\2") gives loader-quilt-a_b_c-0.1_2.json.
  write_text(metadata / "loader-quilt-a_b_c-0.1_2.json", R"({"id":"replaced"})");
  // The '/' in the version makes this a file "b:c-0.1:2.json" inside a folder "fabric-a".
  write_text(metadata / "fabric-a/b:c-0.1:2.json", R"({"id":"fallback"})");
  write_text(metadata / "loader-forge-1.20.1-47.2.0.json", "{not json");

  const Outcome<json> quilt = read_loader_profile(dir.path(), "quilt", "a/b:c", "0.1\\2");
  ASSERT_TRUE(quilt.ok()) << quilt.error();
  EXPECT_EQ((*quilt)["id"], "replaced");
  // The Fabric fallback is named with the versions unreplaced (here a folder "fabric-a" below metadata).
  const Outcome<json> fabric = read_loader_profile(dir.path(), "fabric", "a/b:c", "0.1:2");
  ASSERT_TRUE(fabric.ok()) << fabric.error();
  EXPECT_EQ((*fabric)["id"], "fallback");
  // With neither file present, the error names the loader capitalised.
  EXPECT_EQ(read_loader_profile(dir.path(), "quilt", "a/b:c", "9.9").error(),
            "perfil Quilt no encontrado en metadata; prepara la instancia otra vez");
  const Outcome<json> broken = read_loader_profile(dir.path(), "forge", "1.20.1", "47.2.0");
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error(), HasSubstr("line 1"));  // the JSON reader's own text
}

TEST(ClasspathLibraries, KeysNativesAndNeoForgeJars) {
  // Entries are keyed by group, artifact and classifier; an id without colons is keyed whole, so
  // both "library" entries share a key.
  const std::vector<InstalledLibrary> libraries = {
      {"org.ow2.asm:asm:9.5", "/l/asm-9.5.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-windows", "/l/natives-windows.jar"},
      {"library", "/l/first-without-id.jar"},
      {"net.neoforged:neoforge:21.1.1:universal", "/l/universal.jar"},
      {"net.neoforged:neoforge:21.1.1:client", "/l/client.jar"},
      {"net.neoforged:forge:21.1.1:client", "/l/forge-client.jar"},
      {"net.minecraftforge:forge:47.2.0:universal", "/l/forge-universal.jar"},
      {"net.neoforged:neoforge:21.1.1", "/l/neoforge.jar"},
      {"org.ow2.asm:asm:9.6", "/l/asm-9.6.jar"},
      {"library", "/l/last-without-id.jar"},
      {"org.ow2.asm:asm-tree:9.6", "/l/asm-tree.jar"},
  };
  // A later entry takes the earlier one's place: asm-9.6 sits where asm-9.5 was, and the last
  // id-less jar sits where the first was. The natives classifier and the net.neoforged universal
  // and client jars are left out. The net.neoforged forge client jar is also left out.
  // net.minecraftforge's universal jar stays.
  EXPECT_EQ(classpath_libraries(libraries),
            (std::vector<fs::path>{"/l/asm-9.6.jar", "/l/last-without-id.jar", "/l/forge-universal.jar",
                                   "/l/neoforge.jar", "/l/asm-tree.jar"}));
}

TEST_F(CommandLineTest, BothEpollClassifiersOfAVersionDocumentAreOnTheClassPath) {
  // As a 1.19 version document lists them (x86_64 first), then a loader that brings a newer x86_64 build.
  const std::string epoll = "io.netty:netty-transport-native-epoll:";
  for (const char* name : {"epoll-x86_64.jar", "epoll-aarch_64.jar", "epoll-x86_64-newer.jar"}) {
    write_text(inst_.libs / name, name);
  }
  // Appended after the fixture's libraries, yet the client jar still ends the class path.
  auto& libraries = inst_.state["downloads"]["libraries"];
  libraries.push_back(
      {{"id", epoll + "4.1.82.Final:linux-x86_64"}, {"path", (inst_.libs / "epoll-x86_64.jar").string()}});
  libraries.push_back(
      {{"id", epoll + "4.1.82.Final:linux-aarch_64"}, {"path", (inst_.libs / "epoll-aarch_64.jar").string()}});
  libraries.push_back(
      {{"id", epoll + "4.1.97.Final:linux-x86_64"}, {"path", (inst_.libs / "epoll-x86_64-newer.jar").string()}});

  const Outcome<LaunchCommand> command = build();
  ASSERT_TRUE(command.ok()) << command.error();
  const auto cp = std::find(command->args.begin(), command->args.end(), "-cp");
  ASSERT_NE(cp, command->args.end());
  const std::string l = inst_.libs.string() + "/";
  // The classifier is part of the key, so both epoll builds stay. The newer x86_64 jar takes the
  // older one's place, ahead of aarch_64.
  EXPECT_EQ(*(cp + 1), l + "b.jar:" + l + "lwjgl.jar:" + l + "epoll-x86_64-newer.jar:" + l + "epoll-aarch_64.jar:" +
                           l + "client.jar");
}

// ---- the Forge and NeoForge game jar ----

class ForgeGameJarTest : public CommandLineTest {
 protected:
  ForgeGameJarTest() {
    // Turns the fixture into a "neoforge" install whose profile id names the versions folder and
    // jar.
    inst_.state["loader"] = "neoforge";
    inst_.state["loader_version"] = "21.1.1";
    inst_.profile["id"] = "neoforge-21.1.1";
    inst_.write();
    // Moved to the loader-<loader>-<game>-<version>.json name that the builder looks for.
    fs::rename(inst_.profile_path(), inst_.instance / "metadata" / "loader-neoforge-1.20.1-21.1.1.json");
  }
  fs::path target() const {
    // The folder and jar are both named by the profile id.
    return inst_.home.cache_dir() / "minecraft" / "versions" / "neoforge-21.1.1" / "neoforge-21.1.1.jar";
  }
  std::string classpath(const LaunchCommand& command) const {
    auto at = std::find(command.args.begin(), command.args.end(), "-cp");
    return at + 1 < command.args.end() ? *(at + 1) : "";
  }
  Outcome<LaunchCommand> run() { return build_launch_command(request(), inst_.search()); }
};

TEST_F(ForgeGameJarTest, CopiedOnceThenReusedWhileTheSizeMatches) {
  const Outcome<LaunchCommand> first = run();
  ASSERT_TRUE(first.ok()) << first.error();
  // The fixture's client jar holds the text "client.jar", so this shows that a copy was made.
  EXPECT_EQ(testing::read_file(target()), "client.jar");
  EXPECT_THAT(classpath(*first), ::testing::EndsWith(":" + target().string()));
  // The copy replaces the client jar on the class path, rather than being added next to it.
  EXPECT_THAT(classpath(*first), ::testing::Not(HasSubstr("client.jar:")));

  // Same size, other bytes: kept as it is.
  write_text(target(), "CLIENT.JAR");
  // "CLIENT.JAR" has the same 10 bytes of length, and only the size is compared, so the jar is not
  // copied again.
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(testing::read_file(target()), "CLIENT.JAR");

  // Another size: copied over.
  write_text(target(), "an older game jar");
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(testing::read_file(target()), "client.jar");
  // One entry only: nothing is left beside the jar after overwriting.
  EXPECT_EQ(std::distance(fs::directory_iterator(target().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ForgeGameJarTest, LinkAtTheTargetIsReplacedNotWrittenThrough) {
  const fs::path elsewhere = inst_.dir / "elsewhere.jar";
  write_text(elsewhere, "not to be touched");
  fs::create_directories(target().parent_path());
  fs::create_symlink(elsewhere, target());

  // The link at the target is replaced by a regular file, and the file it pointed to keeps its
  // bytes.
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(testing::read_file(elsewhere), "not to be touched");
  EXPECT_FALSE(fs::is_symlink(target()));
  EXPECT_EQ(testing::read_file(target()), "client.jar");
}

TEST_F(ForgeGameJarTest, VersionsFolderThatCannotBeMade) {
  fs::create_directories(inst_.home.cache_dir() / "minecraft");
  write_text(inst_.home.cache_dir() / "minecraft" / "versions", "a file in the way");
  // A file named "versions" blocks the folder, and the OS error 20 text is passed on.
  EXPECT_EQ(run().error(), "no se pudo preparar la carpeta de versión: Not a directory (os error 20)");
}

// ---- Java ----

class JavaChoiceTest : public CommandLineTest {
 protected:
  // Leaves only the candidates each test makes, so the default Java 21 cannot win.
  JavaChoiceTest() { fs::remove(java21_); }
};

TEST_F(JavaChoiceTest, FirstCandidateOfTheRequiredMajorWins) {
  const fs::path java8 = inst_.jdk("home8/bin", "1.8.0_392");
  const fs::path java21 = inst_.jdk("path21", "21.0.2");
  const fs::path later = inst_.jdk("later21", "21.0.5");
  inst_.write();
  // The required major is 21. JAVA_HOME offers Java 8, so the first PATH entry wins even though
  // later21 has a newer 21.0.5.
  const Outcome<LaunchCommand> command = build_launch_command(
      request(), inst_.search({{"JAVA_HOME", (inst_.dir / "home8").string()},
                               {"PATH", (inst_.dir / "path21").string() + ":" + (inst_.dir / "later21").string()}}));
  ASSERT_TRUE(command.ok()) << command.error();
  EXPECT_EQ(command->java_path, java21.string());
}

TEST_F(JavaChoiceTest, ConfiguredPathIsTriedFirst) {
  inst_.jdk("jvm/a/bin", "21.0.1");
  const fs::path mine = inst_.jdk("mine", "21.0.2");
  inst_.write();
  LaunchRequest r = request();
  // Blanks around the setting are trimmed, and it is tried before the JDK under jvm/.
  r.java_setting = "  " + mine.string() + " ";
  const Outcome<LaunchCommand> command = build_launch_command(r, inst_.search());
  ASSERT_TRUE(command.ok()) << command.error();
  EXPECT_EQ(command->java_path, mine.string());
}

class MissingJavaTest : public JavaChoiceTest {
 protected:
  // adoptium_ is declared before endpoints_, so the server exists when its address is read here.
  MissingJavaTest() : endpoints_(with_adoptium(adoptium_.base_url())) {
    // The Java download metadata request for major 99 gets a 404, so the automatic download fails.
    adoptium_.on("GET", "/v3/assets/latest/99/hotspot", testing::ScriptedResponse{.status = 404, .body = "{}"});
    // No fake JDK can report major 99.
    inst_.version["javaVersion"]["majorVersion"] = 99;
    inst_.write();
  }
  static Endpoints with_adoptium(const std::string& base) {
    Endpoints e = current_endpoints();
    e.adoptium_api = base;
    return e;
  }
  testing::FakeHttpServer adoptium_;
  ScopedEndpoints endpoints_;
};

TEST_F(MissingJavaTest, NoCandidate) {
  const Outcome<LaunchCommand> command = build_launch_command(request(), inst_.search());
  ASSERT_FALSE(command.ok());
  // Asks for the same download directly to get the exact text that the builder appends.
  const std::string managed = java::ensure_java_runtime(99).error();
  EXPECT_THAT(managed, StartsWith("metadatos de Java fallaron: "));
  EXPECT_EQ(command.error(),
            "Java 99 requerido para esta instancia. No se encontro ninguna instalacion Java valida. "
            "Descarga automatica fallo: " + managed);
  // The builder tried the download before giving up.
  EXPECT_FALSE(adoptium_.requests().empty());
}

TEST_F(MissingJavaTest, NotesNameEveryCandidateThatAnswered) {
  const fs::path java8 = inst_.jdk("home8/bin", "1.8.0_392");
  const fs::path silent = inst_.dir / "jvm" / "broken" / "bin" / "java";
  // A candidate that exits with status 1 and prints nothing; the notes below leave it out.
  write_text(silent, "#!/bin/sh\nexit 1\n");
  ::chmod(silent.c_str(), 0755);
  const fs::path java21 = inst_.jdk("path21", "21.0.2");
  const Outcome<LaunchCommand> command = build_launch_command(
      request(), inst_.search({{"JAVA_HOME", (inst_.dir / "home8").string()}, {"PATH", (inst_.dir / "path21").string()}}));
  ASSERT_FALSE(command.ok());
  // Each candidate that answered is named in search order with its major, joined by "; ".
  EXPECT_THAT(command.error(),
              StartsWith("Java 99 requerido para esta instancia. Detectadas: " + java8.string() + " usa Java 8; " +
                         java21.string() + " usa Java 21. Descarga automatica fallo: metadatos de Java fallaron: "));
}

}  // namespace
}  // namespace quillon::launch::command_line_test
