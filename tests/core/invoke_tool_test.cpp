// End-to-end: the quillon-invoke tool runs commands through the real dispatcher in a child process, with the
// client home in a private folder and the outside services on loopback fakes.
#ifdef QUILLON_INVOKE_PATH

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/http_fake.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "nlohmann/json.hpp"

// The test's own environment, copied into the child's below after the client-home and QUILLON_
// variables are filtered out.
extern char** environ;

namespace quillon::core::invoke_tool_test {
namespace {

using quillon::testing::read_file;

// Outcome of one child run. exit_code stays -1 when the child could not be started at all.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class InvokeTool : public ::testing::Test {
 protected:
  // Runs the tool with the client home under the test's folder and the given extra environment: an entry
  // "NAME=value" replaces the variable, a bare "NAME" removes it.
  ToolRun run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    // For a bare "NAME" the find gives npos and substr returns the whole entry. That is how a bare
    // entry in extra_env matches a variable and removes it.
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      // rfind(prefix, 0) is a starts-with test. The home variables and every QUILLON_ variable are
      // dropped so that the parent's settings cannot redirect the tool. Any variable named in
      // extra_env is also dropped, so an entry there replaces the variable instead of adding a
      // second copy.
      if (entry.rfind("APPDATA=", 0) == 0 || entry.rfind("LOCALAPPDATA=", 0) == 0 ||
          entry.rfind("QUILLON_", 0) == 0 ||
          std::any_of(extra_env.begin(), extra_env.end(), [&](const auto& x) { return name_of(x) == name_of(entry); })) {
        continue;
      }
      env.push_back(entry);
    }
    // Both home variables point at the same private folder. client_dir builds on this path.
    env.push_back("APPDATA=" + home_.path().string());
    env.push_back("LOCALAPPDATA=" + home_.path().string());
    for (const auto& e : extra_env) {
      // Bare names only removed a variable above, so only "NAME=value" entries are added.
      if (e.find('=') != std::string::npos) env.push_back(e);
    }

    // The first argument is the tool's path, and posix_spawn also uses it as the program to run.
    std::vector<std::string> argv_text{QUILLON_INVOKE_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_text and env, which must outlive posix_spawn. Both vectors live
    // until run returns.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Output goes to files rather than pipes, so the test needs no reader thread and a large
    // output cannot stall the child. O_TRUNC below clears the previous run's text.
    const auto out_path = (out_.path() / "stdout").string();
    const auto err_path = (out_.path() / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a tool that reads input sees end of file instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn returns an error number and does not set errno. A nonzero value means no child
    // exists, so there is nothing to wait for.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ToolRun result;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal is reported as 128 plus the signal number, the shell convention.
    // For example, SIGKILL (9) gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
  }

  // The tool keeps its client files here. Tests read the settings file and the logs from this
  // path.
  std::filesystem::path client_dir() const { return home_.path() / "quillon-launcher" / "client"; }

  // Two separate folders, so the captured output files never appear inside the client home the
  // tool writes to.
  testing::TempDir home_;
  testing::TempDir out_;
};

TEST_F(InvokeTool, PrintsTheReplyOfASystemCommand) {
  // Only the minimum and the step are fixed, while the totals depend on the machine, so the regex
  // takes any digits. The reply ends with one newline.
  const ToolRun run = this->run({"system_memory_info", "{}"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, ::testing::MatchesRegex(
                           R"(\{"total_mb":[0-9]+,"recommended_max_mb":[0-9]+,"min_mb":1024,"step_mb":512\}
)"));
}

TEST_F(InvokeTool, UnknownNamesAndBadArgumentsFailWithTheBridgeTexts) {
  // The name is not a registered command. The tool exits with 1 and prints the failure text on
  // standard output, not standard error.
  const ToolRun unknown = run({"Logout", "{}"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "Command Logout not found\n");

  // -1 cannot be decoded as an unsigned 32-bit memoryMb. The text names the field, the command,
  // the value and the expected type.
  const ToolRun bad = run({"launch_instance", R"({"instanceUuid":"u","instanceName":"n","clientId":"c","memoryMb":-1,"javaPath":"j"})"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "invalid args `memoryMb` for command `launch_instance`: invalid value: integer `-1`, expected u32\n");
}

TEST_F(InvokeTool, SavesTheSettingsFileInTheClientHome) {
  // 255 and 4294967295, the largest 32-bit unsigned value, must come back unchanged. "language" is
  // in the input but absent from the expected file. The file is indented by two spaces and has no
  // final newline.
  const ToolRun run = this->run(
      {"save_settings",
       R"({"settings":{"app_theme":"dark","data_dir":"","java_path":"/usr/bin/java","backend_url":"https://api.example.com",)"
       R"("max_parallel_downloads":255,"memory_mb":4294967295,"use_server_memory":true,"auto_update":false,)"
       R"("close_on_launch":true,"microsoft_client_id":"abc","language":"es"}})"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // A command with no result prints JSON null on a line of its own.
  EXPECT_EQ(run.out, "null\n");
  EXPECT_EQ(read_file(client_dir() / "config" / "settings.json"),
            "{\n  \"app_theme\": \"dark\",\n  \"data_dir\": \"\",\n  \"java_path\": \"/usr/bin/java\",\n"
            "  \"backend_url\": \"https://api.example.com\",\n  \"max_parallel_downloads\": 255,\n"
            "  \"memory_mb\": 4294967295,\n  \"use_server_memory\": true,\n  \"auto_update\": false,\n"
            "  \"close_on_launch\": true,\n  \"microsoft_client_id\": \"abc\"\n}");
}

TEST_F(InvokeTool, PresenceCommandsAnswerNullAndWriteNothingElse) {
  testing::TempDir runtime_dir;  // no Discord listens here
  // Each command runs without and then with a client id. Both times the runtime folder is empty,
  // so the reply must still be null with nothing on standard error.
  const std::vector<std::vector<std::string>> environments{
      {"XDG_RUNTIME_DIR=" + runtime_dir.path().string()},
      {"XDG_RUNTIME_DIR=" + runtime_dir.path().string(), "QUILLON_DISCORD_CLIENT_ID=123456789012345678"}};
  const std::vector<std::vector<std::string>> commands{
      {"discord_set_playing", R"({"instanceName":"  Cobble \t Quillon ","profileName":null})"},
      {"discord_set_downloading", R"({"instanceName":"x","profileName":"Steve Alex","profileId":"id"})"},
      {"discord_set_launcher", "{}"}};
  for (const auto& env : environments) {
    for (const auto& command : commands) {
      const ToolRun run = this->run(command, env);
      // env.back() names the environment in a failure message.
      EXPECT_EQ(run.exit_code, 0) << command[0] << " " << env.back();
      EXPECT_EQ(run.out, "null\n") << command[0] << " " << env.back();
      EXPECT_EQ(run.err, "") << command[0] << " " << env.back();
    }
  }
}

TEST_F(InvokeTool, VersionListReadsTheConfiguredManifestHost) {
  testing::FakeHttpServer server;
  // The id 7 is not a string. The expected list leaves it out and keeps the other ids in manifest
  // order.
  server.on("GET", "/mc/game/version_manifest_v2.json",
            testing::ScriptedResponse{.body = R"({"latest":{},"versions":[{"id":"1.21.1"},{"id":7},{"id":"1.20.1"}]})"});
  const ToolRun run =
      this->run({"version_list"}, {"QUILLON_ENDPOINT_VERSION_MANIFEST=" + server.base_url()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "[\"1.21.1\",\"1.20.1\"]\n");
  // Exactly one fetch, so there is neither a retry nor a second request.
  EXPECT_EQ(server.hit_count("GET", "/mc/game/version_manifest_v2.json"), 1u);
}

TEST_F(InvokeTool, LaunchTunnelportsWritesOneStatusLine) {
  const ToolRun run = this->run({"launch_tunnelports", "{}"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The status text comes back as a JSON string, quotes included.
  EXPECT_EQ(run.out, "\"cloudflared pendiente de configurar\"\n");
  std::string log;
  // The log file name is not fixed, so every file in the folder is read. The regex still allows
  // only one line in total.
  for (const auto& entry : std::filesystem::directory_iterator(client_dir() / "data" / "logs")) {
    log += read_file(entry.path());
  }
  EXPECT_THAT(log, ::testing::MatchesRegex(
                       R"([0-9-]+ [0-9:.]+ \[INFO\] \[launcher\] event=status launch_tunnelports solicitado
)"));
}

TEST_F(InvokeTool, ControlInstanceDownloadChecksTheActionBeforeTheRegistry) {
  // No download exists for this id, yet the capitalised action fails with the unknown-action text.
  // The action is therefore checked before the registry lookup.
  const ToolRun capital = run({"control_instance_download", R"({"installationId":"quillon-rpg","action":"Pause"})"});
  EXPECT_EQ(capital.exit_code, 1);
  EXPECT_EQ(capital.out, "Acción de descarga desconocida\n");

  // The lowercase action passes the check and then fails because nothing is downloading in a fresh
  // home.
  const ToolRun idle = run({"control_instance_download", R"({"installationId":"quillon-rpg","action":"pause"})"});
  EXPECT_EQ(idle.exit_code, 1);
  EXPECT_EQ(idle.out, "La descarga ya terminó o todavía no comenzó\n");
}

TEST_F(InvokeTool, JavaInstallationsListTheSystemRuntimeOnce) {
  // Debian reaches one JDK as /usr/bin/java, /bin/java and two names under /usr/lib/jvm.
  const std::filesystem::path system_java = "/usr/bin/java";
  ASSERT_TRUE(std::filesystem::exists(system_java)) << "the setup installs openjdk-17-jdk-headless";
  // JAVA_HOME is removed and PATH is narrowed, so only the system runtime should be found through
  // PATH.
  const ToolRun run = this->run({"java_installations", "{}"}, {"JAVA_HOME", "PATH=/usr/bin:/bin"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto list = nlohmann::json::parse(run.out);
  ASSERT_TRUE(list.is_array());
  // canonical resolves links, so every listed path that leads to the same runtime compares equal.
  // Exactly one such entry may remain.
  const auto runtime = std::filesystem::canonical(system_java);
  std::vector<nlohmann::json> same;
  for (const auto& entry : list) {
    if (std::filesystem::canonical(entry.at("path").get<std::string>()) == runtime) same.push_back(entry);
  }
  ASSERT_EQ(same.size(), 1u) << run.out;
  // The kept entry is the path found through PATH, not one of the resolved library paths.
  EXPECT_EQ(same[0].at("path"), "/usr/bin/java");
  EXPECT_EQ(same[0].at("source"), "PATH");
  EXPECT_GE(same[0].at("major").get<unsigned>(), 17u);
#if defined(__x86_64__)
  EXPECT_EQ(same[0].at("architecture"), "amd64");
#endif
  // The reply's keys, in order.
  EXPECT_THAT(run.out, ::testing::StartsWith(R"([{"path":")"));
  EXPECT_THAT(run.out, ::testing::HasSubstr(R"(","version":")"));
}

TEST_F(InvokeTool, ACreatedInstanceIsPrivateAndTheLocalListHidesIt) {
  // A blank display name is accepted and kept as given. The uuid must be version 4 with a variant
  // digit from 8 to b.
  const ToolRun created = run({"create_instance", R"({"displayName":"  "})"});
  EXPECT_EQ(created.exit_code, 0) << created.out << created.err;
  EXPECT_THAT(created.out, ::testing::MatchesRegex(
                               R"(\{"uuid":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",)"
                               R"("display_name":"  ","launcher_label":"",.*"public":false,.*)"
                               R"("tags":\["privado","nuevo"\],.*"bedrock_info":null\}
)"));

  // The new instance is private, so the local list stays empty.
  const ToolRun listed = run({"instances", "{}"});
  EXPECT_EQ(listed.exit_code, 0) << listed.out << listed.err;
  EXPECT_EQ(listed.out, "[]\n");

  // A code made of one space is refused as missing.
  const ToolRun claimed = run({"claim_instance_code", R"({"profileId":"p1","profileName":"Ana","code":" "})"});
  EXPECT_EQ(claimed.exit_code, 1);
  EXPECT_EQ(claimed.out, "Código requerido.\n");
}

TEST_F(InvokeTool, InstanceManifestAsksTheBackEndForTheLightEdition) {
  testing::FakeHttpServer server;
  const std::string manifest =
      R"({"instance_uuid":"quillon-vanilla-light","minecraft_version":"1.21.1","fabric_loader_version":"0.16.10",)"
      R"("java_version":21,"memory_mb":3072,"launch_args":[],"directories":[],"files":[],"libraries":[],"assets":[]})";
  // Only the light edition's address is scripted. The request below is for the base id plus
  // "light".
  server.on("GET", "/v1/instances/quillon-vanilla-light/manifest",
            testing::ScriptedResponse{.body = R"({"manifest":)" + manifest + "}"});
  const ToolRun run = this->run(
      {"instance_manifest", R"({"instanceUuid":"quillon-vanilla","edition":"light","backendUrl":" )" +
                                server.base_url() + R"(// "})"},
      {"NO_PROXY=127.0.0.1", "http_proxy", "HTTP_PROXY"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/instances/quillon-vanilla-light/manifest");
  // The request carries a hexadecimal device_id query that the path alone does not show.
  EXPECT_THAT(requests[0].target, ::testing::MatchesRegex(R"(/v1/instances/quillon-vanilla-light/manifest\?device_id=[0-9a-f]+)"));
  // The reply's edition is null even though light was asked for.
  EXPECT_THAT(run.out, ::testing::StartsWith(R"({"instance_uuid":"quillon-vanilla-light","edition":null,)"));
  EXPECT_THAT(run.out, ::testing::HasSubstr(R"("memory_mb":3072,)"));
  EXPECT_FALSE(std::filesystem::exists(client_dir() / "data" / "local_backend.json"));  // nothing stored
}

TEST_F(InvokeTool, InstanceManifestWithoutBackEndAnswersFromTheLocalDatabase) {
  const ToolRun created = run({"create_instance", R"({"displayName":"Mia"})"});
  ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
  // The uuid is read back from the reply because it is random.
  const std::string uuid = nlohmann::json::parse(created.out).at("uuid");

  // The address is blank apart from a slash, so no back end is used. The manifest comes from the
  // local database with default java 21 and 4096 MB.
  const ToolRun read = run({"instance_manifest", R"({"instanceUuid":")" + uuid + R"(","edition":"light","backendUrl":" / "})"});
  EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
  EXPECT_THAT(read.out, ::testing::StartsWith(R"({"instance_uuid":")" + uuid + R"(","edition":null,)"));
  EXPECT_THAT(read.out, ::testing::HasSubstr(R"("java_version":21,"memory_mb":4096,)"));

  // With no address and an unknown id, the lookup fails with exit code 1.
  const ToolRun unknown = run({"instance_manifest", R"({"instanceUuid":"quillon-rpg"})"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "manifest de instancia no encontrado\n");
}

TEST_F(InvokeTool, RemovalAndInstallStateAnswerFreshEntriesInANewClientHome) {
  // In a new home, removal still answers with a fresh not_installed entry at progress 0.
  // updated_at can be any text.
  const ToolRun removed = run({"remove_download", R"({"installationId":"quillon-rpg-light"})"});
  EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_THAT(removed.out, ::testing::MatchesRegex(
                               R"(\{"instance_uuid":"quillon-rpg-light","status":"not_installed","progress":0,)"
                               R"("message":"No instalado","updated_at":"[^"]+","release_id":null,)"
                               R"("release_version":null,"release_checksum":null\}
)"));

  // The light edition is stored under the base id plus "-light".
  const ToolRun state = run({"install_state", R"({"instanceUuid":"quillon-cobble","edition":"light"})"});
  EXPECT_EQ(state.exit_code, 0) << state.out << state.err;
  EXPECT_THAT(state.out, ::testing::StartsWith(
                             R"({"instance_uuid":"quillon-cobble-light","status":"not_installed","downloaded":false,)"));

  // This id is not known to the tool, so the removal fails.
  const ToolRun unknown = run({"remove_download", R"({"installationId":"quillon-rpg-full"})"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "Descarga desconocida\n");
}

}  // namespace
}  // namespace quillon::core::invoke_tool_test

#endif  // QUILLON_INVOKE_PATH
