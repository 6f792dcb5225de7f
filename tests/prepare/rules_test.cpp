/*
 * Checks the two rule evaluators against one table of rule sets and then against a trimmed version
 * document. Each table case builds a library object and an argument entry whose value is "v", puts
 * the same "rules" on both, and expects library_rules_allow to answer yes or no and
 * expand_argument_entry to give either {"v"} or nothing. The expectations match a host judged as
 * "linux" whose arch is not "x86". In them the library evaluator looks only at the OS name, while
 * the argument evaluator also turns down feature-bound rules and the "x86" arch.
 */
#include "prepare/rules.h"

#include <gtest/gtest.h>

namespace quillon::prepare::rules_test {
namespace {

using nlohmann::json;

// One set of rules judged by both evaluators: as the "rules" of a library, and as the "rules" of an
// argument entry whose value is "v".
struct RuleCase {
  std::string name;
  // An empty string is never handed to json::parse, which throws on empty input; it means the
  // member is left out entirely.
  std::string rules;  // JSON text of the "rules" member; empty: no such member
  bool library_allowed;
  bool argument_allowed;
};

// Googletest calls this overload when it prints a failing parameter, so the message shows the rule
// text instead of the struct's raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.rules; }

class RulesSideBySide : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RulesSideBySide, BothEvaluators) {
  const RuleCase& c = GetParam();
  json library = {{"name", "org.example:lib:1.0"}};
  json argument = {{"value", "v"}};
  // Both objects get an identical copy of the rules, so any difference in outcome comes from the
  // evaluators themselves.
  if (!c.rules.empty()) {
    library["rules"] = json::parse(c.rules);
    argument["rules"] = json::parse(c.rules);
  }
  EXPECT_EQ(library_rules_allow(library), c.library_allowed);
  // An allowed entry expands to its single string value, and a refused one expands to an empty
  // list.
  EXPECT_EQ(expand_argument_entry(argument), c.argument_allowed ? std::vector<std::string>{"v"} : std::vector<std::string>{});
}

// The lambda makes each case's name the test-name suffix; googletest needs these to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RulesSideBySide,
    ::testing::Values(
        RuleCase{"NoRules", "", true, true},
        RuleCase{"RulesNotAnArray", R"({"action":"disallow"})", true, true},
        RuleCase{"EmptyRules", "[]", false, false},
        RuleCase{"NoRuleApplies", R"([{"action":"allow","os":{"name":"osx"}}])", false, false},
        RuleCase{"AllowThenOtherActionForOsx",
                 R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true, true},
        RuleCase{"FeaturesRule", R"([{"action":"allow","features":{"is_demo_user":true}}])", true, false},
        RuleCase{"FeaturesRuleForAnotherOs",
                 R"([{"action":"allow","os":{"name":"osx"},"features":{"has_custom_resolution":true}}])", false,
                 false},
        RuleCase{"OsWithOnlyArch", R"([{"action":"allow","os":{"arch":"x64"}}])", false, true},
        RuleCase{"OsNameNotAString", R"([{"action":"allow","os":{"name":5}}])", false, true},
        RuleCase{"OsNotAnObject", R"([{"action":"allow","os":"linux"}])", false, true},
        RuleCase{"OsNameLinux", R"([{"action":"allow","os":{"name":"linux"}}])", true, true},
        RuleCase{"OsNameWindows", R"([{"action":"allow","os":{"name":"windows"}}])", false, false},
        RuleCase{"OsNameCaseMatters", R"([{"action":"allow","os":{"name":"Linux"}}])", false, false},
        RuleCase{"OnlyArchX86", R"([{"action":"allow","os":{"arch":"x86"}}])", false, false},
        RuleCase{"LinuxWithArchX86", R"([{"action":"allow","os":{"name":"linux","arch":"x86"}}])", true, false},
        RuleCase{"ArchOfOtherLength", R"([{"action":"allow","os":{"name":"linux","arch":"x86_64"}}])", true, true},
        RuleCase{"OtherAction", R"([{"action":"disallow"}])", false, false},
        RuleCase{"NoAction", R"([{"os":{"name":"linux"}}])", false, false},
        RuleCase{"ActionIsCaseSensitive", R"([{"action":"Allow"}])", false, false},
        RuleCase{"LastApplyingRuleDisallows",
                 R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false, false},
        RuleCase{"LastApplyingRuleAllows",
                 R"([{"action":"disallow"},{"action":"allow","os":{"name":"linux"}},{"action":"disallow","os":{"name":"osx"}}])",
                 true, true},
        RuleCase{"RuleNotAnObjectIsPassedOver", R"([{"action":"allow"},"disallow"])", true, true}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

// Expected outcomes: a bare string gives itself, and numbers, null and arrays give nothing. An
// object's array value keeps only its strings, so ["a",1,"b",null] becomes {"a","b"}. An object
// with no string or string-array "value" gives nothing, even when its rules allow it.
TEST(ExpandArgumentEntry, ValuesOfAllowedEntries) {
  EXPECT_EQ(expand_argument_entry(json("--demo")), std::vector<std::string>{"--demo"});
  EXPECT_TRUE(expand_argument_entry(json(5)).empty());
  EXPECT_TRUE(expand_argument_entry(json(nullptr)).empty());
  EXPECT_TRUE(expand_argument_entry(json::array({"a"})).empty());
  EXPECT_EQ(expand_argument_entry(json::parse(R"({"value":["a",1,"b",null]})")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(expand_argument_entry(json::parse(R"({"rules":[{"action":"allow","os":{"name":"linux"}}],"value":"x"})")),
            std::vector<std::string>{"x"});
  EXPECT_TRUE(expand_argument_entry(json::parse(R"({"rules":[]})")).empty());
  EXPECT_TRUE(expand_argument_entry(json::parse(R"({"value":3})")).empty());
  EXPECT_TRUE(expand_argument_entry(json::parse(R"({"rules":[{"action":"allow"}]})")).empty());
}

// A null pointer, an object and a plain string all give no arguments, even when a placeholder in
// them would match the table.
TEST(ExpandArguments, NothingOrANonArrayGivesNoText) {
  const PlaceholderTable table = {{"${a}", "1"}};
  EXPECT_TRUE(expand_arguments(nullptr, table).empty());
  const json object = json::object({{"x", "${a}"}});
  EXPECT_TRUE(expand_arguments(&object, table).empty());
  const json text = "${a}";
  EXPECT_TRUE(expand_arguments(&text, table).empty());
}

// A version document shaped like the game's 1.20.1 one, trimmed: natives for three systems, the macOS-only
// and Windows-only JVM arguments, the 32-bit stack argument and the feature-bound game arguments.
constexpr const char* kVersion1201 = R"({
  "id": "1.20.1",
  "arguments": {
    "game": [
      "--username", "${auth_player_name}", "--version", "${version_name}",
      "--accessToken", "${auth_access_token}",
      {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
      {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
       "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]}
    ],
    "jvm": [
      {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
      {"rules": [{"action": "allow", "os": {"name": "windows"}}],
       "value": "-XX:HeapDumpPath=heapdump-for-windows-drivers.hprof"},
      {"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "-Xss1M"},
      "-Djava.library.path=${natives_directory}",
      "-cp", "${classpath}"
    ]
  },
  "javaVersion": {"majorVersion": 17},
  "libraries": [
    {"name": "com.google.code.gson:gson:2.10"},
    {"name": "org.lwjgl:lwjgl:3.3.1"},
    {"name": "org.lwjgl:lwjgl:3.3.1:natives-linux", "rules": [{"action": "allow", "os": {"name": "linux"}}]},
    {"name": "org.lwjgl:lwjgl:3.3.1:natives-macos", "rules": [{"action": "allow", "os": {"name": "osx"}}]},
    {"name": "org.lwjgl:lwjgl:3.3.1:natives-macos-arm64", "rules": [{"action": "allow", "os": {"name": "osx"}}]},
    {"name": "org.lwjgl:lwjgl:3.3.1:natives-windows", "rules": [{"action": "allow", "os": {"name": "windows"}}]},
    {"name": "org.lwjgl:lwjgl:3.3.1:natives-windows-x86", "rules": [{"action": "allow", "os": {"name": "windows"}}]},
    {"name": "ca.weblite:java-objc-bridge:1.1", "rules": [{"action": "allow", "os": {"name": "osx"}}]},
    {"name": "org.example:everywhere-but-mac:1.0",
     "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}]}
  ]
})";

// Among the libraries, the rule-less gson and lwjgl entries pass, and so does natives-linux. The
// osx and windows ones are refused. everywhere-but-mac passes because its later osx disallow does
// not apply, so the earlier bare allow is the last rule that applies.
TEST(VersionDocument1201, OnlyTheLinuxLibrariesAndArgumentsRemain) {
  const json document = json::parse(kVersion1201);
  std::vector<std::string> allowed;
  for (const json& library : document["libraries"]) {
    if (library_rules_allow(library)) allowed.push_back(library["name"].get<std::string>());
  }
  EXPECT_EQ(allowed, (std::vector<std::string>{"com.google.code.gson:gson:2.10", "org.lwjgl:lwjgl:3.3.1",
                                               "org.lwjgl:lwjgl:3.3.1:natives-linux",
                                               "org.example:everywhere-but-mac:1.0"}));

  // The table has no resolution or demo keys; they are not needed because the rules drop the
  // feature-bound game entries before any substitution.
  const PlaceholderTable table = {
      {"${natives_directory}", "/i/natives"}, {"${classpath}", "/a.jar:/b.jar"}, {"${auth_player_name}", "Steve"},
      {"${version_name}", "1.20.1"},          {"${auth_access_token}", "tok"},
  };
  // The osx, windows and arch-"x86" JVM entries are dropped, leaving three strings with
  // ${natives_directory} and ${classpath} filled in.
  EXPECT_EQ(expand_arguments(&document["arguments"]["jvm"], table),
            (std::vector<std::string>{"-Djava.library.path=/i/natives", "-cp", "/a.jar:/b.jar"}));
  // The "--demo" and resolution entries are dropped even though their rules say allow, because
  // feature rules never apply to arguments.
  EXPECT_EQ(expand_arguments(&document["arguments"]["game"], table),
            (std::vector<std::string>{"--username", "Steve", "--version", "1.20.1", "--accessToken", "tok"}));
}

}  // namespace
}  // namespace quillon::prepare::rules_test
