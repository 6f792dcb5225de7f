/*
 * Tests Java runtime probing, parsing and detection, using shell scripts named "java" that print
 * what a probe prints. Each script appends its own path to runs.log, so tests can count exactly
 * which paths were executed. Probe tests check how output and exit status become an installation
 * or a message, and parser tests pin the version and major-number rules. Detection tests cover
 * listing order and sources, one runtime reached by several paths, relative PATH entries,
 * timeouts, and how a configured path is chosen or falls back for a required major.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/table_env.h"
#include "fakes/temp_dir.h"
#include "java/fake_jdk.h"
#include "java/detect.h"
#include "java/probe.h"

namespace quillon::java::java_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Fixture with a temporary client home, whose runtimes and logs folders the detection and choice
// code use, and a temporary folder for the scripts. Both are fresh for each test.
class JavaTest : public ::testing::Test {
 protected:
  // An executable "java" under the test folder that notes each run in runs.log, then runs `body`.
  fs::path java(const fs::path& folder, const std::string& body, bool executable = true) {
    const fs::path dir = dir_ / folder;
    fs::create_directories(dir);
    const fs::path path = dir / "java";
    {
      std::ofstream out(path);
      // The run is logged before the body, so the log records it even when the body exits early or
      // is killed.
      out << "#!/bin/sh\necho \"$0\" >> '" << runs_log().string() << "'\n" << body;
    }
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  // A script whose probe output names `version` with the default amd64 architecture.
  fs::path jdk(const fs::path& folder, const std::string& version) { return java(folder, jdk_script(version)); }

  fs::path runs_log() const { return dir_ / "runs.log"; }
  // An absent log reads as no runs, since the stream simply fails to open.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::ifstream in(runs_log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Searches with the given JAVA_HOME and PATH and the test folder's "jvm" as the only common folder.
  JavaSearch search(std::map<std::string, std::string> env = {}) const {
    JavaSearch s;
    s.env = testing::table_env(std::move(env));
    s.common_folders = std::vector<fs::path>{dir_ / "jvm"};
    return s;
  }

  // The error_code overload keeps an absent logs folder from throwing; the result is then an empty
  // string.
  std::string launcher_log() const {
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home_.logs_dir(), error)) all += testing::read_file(entry.path());
    return all;
  }

  testing::TempClientHome home_;
  testing::TempDir dir_;
};

// ---- probes ----

struct ProbeCase {
  std::string name;
  std::string body;  // the script; empty: a file that cannot be executed
  std::optional<JavaInstallation> installation;  // path and source are filled in by the test
  // The exact message expected when no installation is.
  std::string error;
};

class ProbeTest : public JavaTest, public ::testing::WithParamInterface<ProbeCase> {};

// The script is executable exactly when the row has a body. The probe must yield either the row's
// installation, once the script path and source are filled in, or the row's message.
TEST_P(ProbeTest, InstallationOrMessage) {
  const ProbeCase& row = GetParam();
  const fs::path path = java("bin", row.body, !row.body.empty());
  const ProbedInstallation probe = probe_java_installation(path, kSourcePath);
  if (row.installation) {
    ASSERT_TRUE(probe.ok()) << probe.error;
    JavaInstallation expected = *row.installation;
    expected.path = path.string();
    expected.source = kSourcePath;
    EXPECT_EQ(*probe.installation, expected);
  } else {
    EXPECT_FALSE(probe.ok());
    EXPECT_EQ(probe.error, row.error);
  }
}

// Properties are accepted on either stream and with any spacing around "=". A missing version or
// architecture becomes "desconocida", with major 0. A failure quotes the exit code and the first
// non-blank output line, indentation kept, or "sin salida" when there is none. A signal counts as
// 128 plus its number, so SIGTERM gives 143.
INSTANTIATE_TEST_SUITE_P(
    Probes, ProbeTest,
    ::testing::Values(
        ProbeCase{"PropertiesOnStandardError", jdk_script("17.0.9", "aarch64"), {{"", "17.0.9", 17, "aarch64", ""}}, ""},
        ProbeCase{"PropertiesOnStandardOutput", "echo ' java.version = 1.8.0_392 '\necho 'os.arch=amd64'\n",
                  {{"", "1.8.0_392", 8, "amd64", ""}}, ""},
        ProbeCase{"NoVersionProperty", "echo 'os.arch = amd64' >&2\n", {{"", "desconocida", 0, "amd64", ""}}, ""},
        ProbeCase{"NothingKnown", "echo hello\n", {{"", "desconocida", 0, "desconocida", ""}}, ""},
        ProbeCase{"ExitCode",
                  "echo 'Error: Could not create the Java Virtual Machine.' >&2\nexit 1\n",
                  std::nullopt,
                  "Java termino con exit code: 1: Error: Could not create the Java Virtual Machine."},
        ProbeCase{"FirstLineThatIsNotBlankUnchanged", "printf '  \\r\\n'\nprintf '\\r\\n   indented\\r\\nnext\\n' >&2\nexit 2\n",
                  std::nullopt, "Java termino con exit code: 2:    indented"},
        ProbeCase{"Silent", "exit 3\n", std::nullopt, "Java termino con exit code: 3: sin salida"},
        ProbeCase{"Signal", "kill -TERM $$\n", std::nullopt, "Java termino con exit code: 143: sin salida"},
        ProbeCase{"NotExecutable", "", std::nullopt, "no se pudo ejecutar Java: Permission denied (os error 13)"}),
    [](const auto& info) { return info.param.name; });

// A missing file fails to start, and the message carries the OS error text and number.
// probe_java_version returns nullopt when nothing runs.
TEST_F(JavaTest, ProbeOfAMissingFile) {
  EXPECT_EQ(run_java_probe(dir_ / "none" / "java").error,
            "no se pudo ejecutar Java: No such file or directory (os error 2)");
  EXPECT_EQ(probe_java_version(dir_ / "none" / "java"), std::nullopt);
}

// Ordinary variables reach the probe, but the three Java option variables come through empty, so
// they cannot change what the runtime prints.
TEST_F(JavaTest, ProbeRunsWithoutTheJavaOptionVariables) {
  home_.set_env("JAVA_TOOL_OPTIONS", "-Dplanted=1");
  home_.set_env("_JAVA_OPTIONS", "-Xmx1m");
  home_.set_env("JDK_JAVA_OPTIONS", "--add-opens=x");
  home_.set_env("QUILLON_TEST_KEPT", "yes");
  const fs::path path = java(
      "bin", "echo \"tool=$JAVA_TOOL_OPTIONS opts=$_JAVA_OPTIONS jdk=$JDK_JAVA_OPTIONS kept=$QUILLON_TEST_KEPT\"\n");
  const ProbeText probe = run_java_probe(path);
  ASSERT_TRUE(probe.ok()) << probe.error;
  EXPECT_EQ(probe.text, "tool= opts= jdk= kept=yes\n\n");
}

// Each of the three probes is killed at 200 ms and reports 137, which is 128 plus SIGKILL's 9,
// with no output.
TEST_F(JavaTest, HangingProbeIsKilledAtItsLimit) {
  const fs::path path = java("bin", "sleep 60\n");
  const auto started = std::chrono::steady_clock::now();
  const ProbedInstallation probe = probe_java_installation(path, kSourcePath, 200ms);
  EXPECT_EQ(probe.error, "Java termino con exit code: 137: sin salida");
  EXPECT_EQ(probe_java_major(path, 200ms), std::nullopt);
  EXPECT_EQ(probe_java_version(path, 200ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 40s);  // three probes, none waited for the sleep
}

// Without a java.version property, the major comes from the quoted version line, where "1.8.0_392"
// counts as 8.
TEST_F(JavaTest, MajorProbesReadTheirOwnOutput) {
  const fs::path legacy = java("legacy", "echo 'openjdk version \"1.8.0_392\"' >&2\n");
  const fs::path zero = java("zero", "echo 'java version \"0.9\"' >&2\nexit 1\n");
  EXPECT_EQ(probe_java_major(legacy), 8u);     // no property: the version line
  EXPECT_EQ(probe_java_version(legacy), 8u);
  EXPECT_EQ(probe_java_major(zero), std::nullopt);  // a failed probe
  EXPECT_EQ(probe_java_version(zero), 0u);          // the exit code is not looked at; 0 is a result
}

// The probes against the JDK this machine has (the setup installs one).
TEST(RealJavaTest, ProbesAgreeOnTheInstalledRuntime) {
  const fs::path java = "/usr/bin/java";
  ASSERT_TRUE(fs::exists(java)) << "the setup installs openjdk-17-jdk-headless";
  const ProbedInstallation probe = probe_java_installation(java, kSourcePath);
  ASSERT_TRUE(probe.ok()) << probe.error;
  EXPECT_GE(probe.installation->major, 17u);
  // The version string starts with the major's digits, for example "17.0.9" for 17.
  EXPECT_THAT(probe.installation->version, ::testing::StartsWith(std::to_string(probe.installation->major)));
#if defined(__x86_64__)
  EXPECT_EQ(probe.installation->architecture, "amd64");
#endif
  EXPECT_EQ(probe_java_major(java), probe.installation->major);
  EXPECT_EQ(probe_java_version(java), probe.installation->major);
}

// ---- parsers ----

struct MajorCase {
  std::string name;
  std::string version;
  std::uint32_t major;
};

class ParseMajorTest : public ::testing::TestWithParam<MajorCase> {};
// A leading "1." marks the legacy scheme, where the next number is the major; otherwise the first
// number counts. A '+' before either number is skipped. Unreadable text, a bare "1" or a value
// above 4294967295 gives 0, while 4294967295 itself still fits a uint32.
TEST_P(ParseMajorTest, Major) { EXPECT_EQ(parse_java_major(GetParam().version), GetParam().major); }
INSTANTIATE_TEST_SUITE_P(Versions, ParseMajorTest,
                         ::testing::Values(MajorCase{"Legacy", "1.8.0_392", 8}, MajorCase{"Modern", "17.0.9", 17},
                                           MajorCase{"EarlyAccess", "21-ea", 21}, MajorCase{"Bare", "9", 9},
                                           MajorCase{"Build", "21.0.2+13-LTS", 21},
                                           MajorCase{"Unknown", "desconocida", 0}, MajorCase{"OneAlone", "1", 0},
                                           MajorCase{"LegacyPlus", "1.+11", 11}, MajorCase{"LeadingPlus", "+17.0.1", 17},
                                           MajorCase{"LegacyNotANumber", "1.x", 0}, MajorCase{"Empty", "", 0},
                                           MajorCase{"Overflow", "4294967296", 0},
                                           MajorCase{"Largest", "4294967295.1", 4294967295u}),
                         [](const auto& info) { return info.param.name; });

// A property matches only when the trimmed text before the first "=" equals the key, so
// "java.version.date" does not match "java.version". The first match beats later duplicates, and
// "\r" and surrounding spaces are trimmed from the value. Only the first "=" splits, so "a=b"
// stays whole, and a line without "=" gives nothing.
TEST(ProbeTextTest, PropertiesMatchTheirWholeKey) {
  const std::string text =
      "Property settings:\n    java.version.date = 2024-01-16\r\n    java.version = 21.0.2\r\n"
      "    java.version = 99\n  odd = a=b \n";
  EXPECT_EQ(read_probe_property(text, "java.version"), "21.0.2");
  EXPECT_EQ(read_probe_property(text, "odd"), "a=b");
  EXPECT_EQ(read_probe_property("java.version.date = 2024-01-16\n", "java.version"), std::nullopt);
  EXPECT_EQ(read_probe_property("java.version\n", "java.version"), std::nullopt);
  EXPECT_EQ(read_probe_property("", "os.arch"), std::nullopt);
}

struct OutputCase {
  std::string name;
  std::string text;
  std::optional<std::string> version;  // version_from_probe_text
  std::optional<std::uint32_t> major;  // major_from_version_output
};

class VersionOutputTest : public ::testing::TestWithParam<OutputCase> {};
// A java.version property beats the quoted version line, and a blank quoted text is passed over.
// The major falls back to a bare number even without quotes, as 17 in the comma and semicolon row.
// The "Picked up" notice, whose "1g" holds a digit, leaves the answer 21. Only text with no number
// at all yields nothing.
TEST_P(VersionOutputTest, Reads) {
  EXPECT_EQ(version_from_probe_text(GetParam().text), GetParam().version);
  EXPECT_EQ(major_from_version_output(GetParam().text), GetParam().major);
}
INSTANTIATE_TEST_SUITE_P(
    Outputs, VersionOutputTest,
    ::testing::Values(OutputCase{"Legacy", "openjdk version \"1.8.0_392\"\n", "1.8.0_392", 8},
                      OutputCase{"Dated", "java version \"17.0.9\" 2023-10-17 LTS\n", "17.0.9", 17},
                      OutputCase{"QuotesAlone", "openjdk version \" \"11.0.2\"\n", "11.0.2", 11},
                      OutputCase{"PropertyWins", "java.version = 21.0.1\nopenjdk version \"17\"\n", "21.0.1", 21},
                      OutputCase{"PickedUpOptions", "Picked up JAVA_TOOL_OPTIONS: -Xmx1g;\nopenjdk version \"21\"\n",
                                 "21", 21},
                      OutputCase{"StartsWithZero", "java version \"0.9\"\n", "0.9", 0},
                      OutputCase{"CommaAndSemicolon", "release 'x', ;17_0;\n", std::nullopt, 17},
                      OutputCase{"NoVersion", "Error: no runtime\n", std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The phrase matches without case anywhere in the setting, with spaces and tabs around it, but
// only with its inner space. The joined word and a path are real settings.
TEST(AutoDetectTest, SettingAsksForDetection) {
  EXPECT_TRUE(is_auto_detect("auto detectar"));
  EXPECT_TRUE(is_auto_detect("  AUTO Detectar \t"));
  EXPECT_TRUE(is_auto_detect("usar auto detectar siempre"));
  EXPECT_FALSE(is_auto_detect("autodetectar"));
  EXPECT_FALSE(is_auto_detect(""));
  EXPECT_FALSE(is_auto_detect("/usr/bin/java"));
}

// ---- detection ----

TEST_F(JavaTest, InstallationsAreListedByMajorThenPathWithTheirSources) {
  // The list runs by major from highest to lowest, by path within a major, and unknown majors (0)
  // last. Scripts that fail, are not executable, or bear another name are left out, as are folders
  // without java. The managed runtime is found one folder below its name and carries its own
  // source.
  const fs::path a = jdk("jvm/a-17/bin", "17.0.9");
  const fs::path b = jdk("jvm/b-17/bin", "17.0.2");
  const fs::path c = jdk("jvm/c-21/bin", "21.0.1");
  const fs::path unknown = java("jvm/d-unknown/bin", "echo 'os.arch = amd64' >&2\n");
  java("jvm/e-fails/bin", "exit 1\n");
  java("jvm/f-not-executable/bin", jdk_script("22"), false);
  fs::create_directories(dir_ / "jvm" / "g-empty" / "bin");
  jdk("jvm/h-named-otherwise/bin", "23");
  fs::rename(dir_ / "jvm/h-named-otherwise/bin/java", dir_ / "jvm/h-named-otherwise/bin/java8");
  // A managed runtime one folder down, as its archive unpacks.
  const fs::path managed = home_.runtimes_dir() / "temurin-11" / "jdk-11.0.21+9" / "bin" / "java";
  fs::create_directories(managed.parent_path());
  fs::copy_file(jdk("scratch", "11.0.21"), managed);

  const auto found = find_java_installations(search());
  using Entry = std::pair<std::string, std::string>;
  std::vector<Entry> listed;
  for (const auto& i : found) listed.emplace_back(i.path, i.source);
  EXPECT_THAT(listed, ElementsAre(Entry(c, "Carpeta comun"), Entry(a, "Carpeta comun"), Entry(b, "Carpeta comun"),
                                  Entry(managed, "Quillon Launcher Runtime"), Entry(unknown, "Carpeta comun")));
  ASSERT_FALSE(found.empty());
  // Each JSON object carries the probed version, major, architecture and source.
  EXPECT_EQ(installations_to_json({found.front()}),
            R"([{"path":")" + c.string() + R"(","version":"21.0.1","major":21,"architecture":"amd64","source":"Carpeta comun"}])");
  EXPECT_EQ(installations_to_json({}), "[]");
}

TEST_F(JavaTest, OneRuntimeReachedUnderSeveralPathsIsProbedAndListedOnce) {
  // PATH reaches the runtime both through the directory symlink and directly, and JAVA_HOME names
  // it too. All these routes lead to one file, which is run once and listed once under its real
  // path with the JAVA_HOME source.
  const fs::path real = jdk("jvm/java-21-real/bin", "21.0.2");
  fs::create_directory_symlink(dir_ / "jvm" / "java-21-real", dir_ / "jvm" / "a-java-21-alias");
  const std::string home = (dir_ / "jvm" / "java-21-real").string();
  const std::string alias_bin = (dir_ / "jvm" / "a-java-21-alias" / "bin").string();
  JavaSearch s = search({{"JAVA_HOME", home}, {"PATH", alias_bin + ":" + home + "/bin"}});

  const auto found = find_java_installations(s);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, real.string());
  EXPECT_EQ(found[0].source, "JAVA_HOME");
  EXPECT_EQ(runs().size(), 1u);

  // An empty preference yields just the detected runtime.
  EXPECT_THAT(auto_detect_java("", s), ElementsAre(real.string()));
  // The preferred path comes first, in the form given, and the same runtime is not added again.
  EXPECT_THAT(auto_detect_java("  " + alias_bin + "/java ", s), ElementsAre(alias_bin + "/java"));
}

TEST_F(JavaTest, RelativeOrEmptyPathEntriesAreNeverRun) {
  // The working folder holds java scripts that PATH's empty entries, "rel", "." and the relative
  // JAVA_HOME would reach. None of them is run; only the absolute good folder is.
  const fs::path good = jdk("good", "17.0.9");
  java("work", jdk_script("8"));
  java("work/rel", jdk_script("11"));
  const fs::path previous = fs::current_path();
  fs::current_path(dir_ / "work");
  JavaSearch s = search({{"PATH", ":rel::" + (dir_ / "good").string() + ":."}, {"JAVA_HOME", "rel/.."}});
  const auto found = find_java_installations(s);
  const auto detected = auto_detect_java("auto detectar", s);
  // Restored before any assertion, so a failed ASSERT cannot leave the process in the test folder.
  fs::current_path(previous);

  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, good.string());
  EXPECT_THAT(detected, ElementsAre(good.string()));
  EXPECT_THAT(runs(), ElementsAre(good.string()));
}

TEST_F(JavaTest, HangingRuntimeIsDroppedFromTheList) {
  // The hung script is killed at the 5 s limit and left out, while the good runtime is still
  // listed.
  java("jvm/hung/bin", "sleep 60\n");
  const fs::path good = jdk("jvm/ok/bin", "17.0.9");
  JavaSearch s = search();
  s.probe_limit = 5s;  // long enough for a script to start under load, short for the test
  const auto found = find_java_installations(s);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, good.string());
}

TEST_F(JavaTest, AutoDetectOrderAndExistence) {
  // auto_detect_java lists candidate paths without running any. A missing preferred path is
  // dropped, and an existing one goes first. JAVA_HOME, the common folders and PATH follow in that
  // order, and the folder without a java is skipped.
  const fs::path home_java = jdk("home/bin", "17");
  const fs::path common = jdk("jvm/x/bin", "21");
  const fs::path on_path = jdk("onpath", "11");
  fs::create_directories(dir_ / "jvm" / "no-java" / "bin");
  JavaSearch s = search({{"JAVA_HOME", (dir_ / "home").string()}, {"PATH", (dir_ / "onpath").string()}});
  EXPECT_THAT(auto_detect_java((dir_ / "missing" / "java").string(), s),
              ElementsAre(home_java.string(), common.string(), on_path.string()));
  // The preferred runtime, found on PATH, appears once at the front and not again at the end.
  EXPECT_THAT(auto_detect_java(on_path.string(), s),
              ElementsAre(on_path.string(), home_java.string(), common.string()));
  EXPECT_THAT(runs(), IsEmpty());  // nothing is probed
}

// ---- choice for an installation ----

TEST_F(JavaTest, ConfiguredJavaOfAnotherMajorFallsBackToDetection) {
  // A configured Java 8 cannot serve major 21, so detection supplies the 21 runtime and logs it as
  // detected. When the 21 runtime itself is configured, with surrounding whitespace trimmed, it is
  // used and logged as selected. The fallback is never asked while a matching runtime is found.
  const fs::path java8 = jdk("jvm/a-8/bin", "1.8.0_392");
  const fs::path java21 = jdk("jvm/b-21/bin", "21.0.2");
  int fallbacks = 0;
  auto fallback = [&](std::uint32_t) {
    ++fallbacks;
    return JavaChoice{{}, "sin runtime"};
  };

  const JavaChoice detected = choose_java_for_instance(java8.string(), 21, fallback, search());
  EXPECT_EQ(detected.path, java21.string());
  EXPECT_THAT(launcher_log(), HasSubstr("event=status Java 21 detectado listo"));
  EXPECT_THAT(launcher_log(), Not(HasSubstr("seleccionado")));

  const JavaChoice selected = choose_java_for_instance(" " + java21.string() + "\t", 21, fallback, search());
  EXPECT_EQ(selected.path, java21.string());
  EXPECT_THAT(launcher_log(), HasSubstr("event=status Java 21 seleccionado listo"));
  EXPECT_EQ(fallbacks, 0);
}

TEST_F(JavaTest, NoMatchingMajorAsksTheManagedRuntime) {
  // No detected runtime has major 17, so the fallback is asked once, for 17, and its error becomes
  // the choice's error unchanged.
  jdk("jvm/a-21/bin", "21.0.2");
  std::vector<std::uint32_t> asked;
  auto fallback = [&](std::uint32_t major) {
    asked.push_back(major);
    return JavaChoice{{}, "no se pudo preparar Java 17"};
  };
  const JavaChoice choice = choose_java_for_instance("AUTO DETECTAR", 17, fallback, search());
  EXPECT_EQ(choice.error, "no se pudo preparar Java 17");
  EXPECT_THAT(asked, ElementsAre(17u));
  EXPECT_EQ(runs().size(), 1u);  // the setting was not probed, only the detected runtime
}

}  // namespace
}  // namespace quillon::java::java_test
