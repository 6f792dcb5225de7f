/*
 * Tests the command dispatcher and its argument decoding against kRows, a copy of the command
 * table giving each command's name, inline flag and typed arguments. Harness wires a Dispatcher to
 * a RecordingApp, a HeldTasks queue that keeps background work until run_all, a FixedSystem, a
 * fake clock and an open callback that records its targets. Its invoke captures the reply before
 * and after the held tasks run, which separates inline answers from queued ones. Helpers derive a
 * valid argument object per row from the type strings; the tests then remove, retype or null keys
 * and compare the refusal text, which starts with a prefix naming the key and the command.
 * Decoding is also tested directly through parse_payload and decode_arguments.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/arguments.h"
#include "core/command_table.h"
#include "fakes/fake_clock.h"
#include "fakes/held_tasks.h"
#include "test_support.h"

namespace quillon::core::dispatcher_test {
namespace {

using quillon::testing::HeldTasks;
using test::FixedSystem;

// Logs each callback as a string in events, in call order; emit joins the event name and payload
// with one space.
class RecordingApp final : public AppHandle {
 public:
  void emit(const std::string& event, const std::string& payload) override { events.push_back(event + " " + payload); }
  void hide_window() override { events.push_back("hide"); }
  void show_window() override { events.push_back("show"); }
  void unminimize_window() override { events.push_back("unminimize"); }
  void focus_window() override { events.push_back("focus"); }
  std::vector<std::string> events;
};

// calls counts replies, so a test can check both that a reply came and that it came only once.
struct Answer {
  int calls = 0;
  bool ok = false;
  std::string json;
  // The failure text carried by a failure reply (a JSON string).
  std::string text() const { return nlohmann::json::parse(json).get<std::string>(); }
};

struct Harness {
  std::shared_ptr<HeldTasks> tasks = std::make_shared<HeldTasks>();
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::vector<std::string> opened;
  // The dispatcher is declared after tasks, app and opened because members are initialized in
  // declaration order. options() reads tasks and captures this, so moving this member up would
  // hand the dispatcher a null tasks pointer.
  Dispatcher dispatcher;

  Harness() : dispatcher(app, options()) {}

  DispatcherOptions options() {
    DispatcherOptions o;
    o.tasks = tasks;
    o.system = std::make_shared<FixedSystem>();
    // Records the target and returns no value; the open_external_url test below shows the
    // dispatcher then answers ok.
    o.open = [this](const std::string& target) -> std::optional<std::string> {
      opened.push_back(target);
      return std::nullopt;
    };
    // The fake clock fixes the time, which is why directory_list reports updated_at as
    // 2025-03-01T09:05:00+00:00.
    o.clock = std::make_shared<testing::FakeClock>();
    return o;
  }

  // Invokes a command and returns what was answered before invoke_handler returned, then after the tasks ran.
  std::pair<Answer, Answer> invoke(std::string_view name, std::string_view args) {
    // The reply is held in a shared_ptr because a queued task may call the callback after
    // invoke_handler has returned.
    auto answer = std::make_shared<Answer>();
    dispatcher.invoke_handler(name, args, [answer](bool ok, std::string json) {
      ++answer->calls;
      answer->ok = ok;
      answer->json = std::move(json);
    });
    // Copies the reply before run_all, so the first answer shows only what was answered
    // synchronously.
    Answer before = *answer;
    tasks->run_all();
    return {before, *answer};
  }

  // Keeps only the answer after the tasks ran, for tests that do not care when the reply came.
  Answer run(std::string_view name, std::string_view args) { return invoke(name, args).second; }
};

// The command table as the interface uses it: name, whether it runs inline, and "key:type" arguments in
// decoding order (text, text?, edition?, u32, bytes, value?, settings, input).
struct TableRow {
  const char* name;
  bool runs_inline;
  const char* args;
};

// Rows must match command_table index by index. Index 30 is launch_instance, which the memoryMb
// test reads directly, so inserting a row before it would break that test.
constexpr TableRow kRows[] = {
    {"save_settings", false, "settings:settings"},
    {"system_memory_info", false, ""},
    {"edition_recommendation", false, ""},
    {"version_list", false, ""},
    {"fabric_loader_version_list", false, ""},
    {"library_list", false, ""},
    {"directory_list", false, ""},
    {"launch_tunnelports", false, ""},
    {"open_logs_folder", false, ""},
    {"open_external_url", false, "url:text"},
    {"check_launcher_update", false, "backendUrl:text?"},
    {"install_launcher_update", false, "backendUrl:text?"},
    {"login_microsoft", false, "clientId:text backendUrl:text?"},
    {"login_microsoft_device_code", false, "clientId:text"},
    {"refresh_auth", false, "clientId:text backendUrl:text?"},
    {"is_logged_in", false, ""},
    {"logout", false, ""},
    {"apply_skin", false, "clientId:text texture:bytes variant:text"},
    {"apply_current_skin_variant", false, "clientId:text variant:text"},
    {"java_installations", false, ""},
    {"instances", false, "profileId:text? profileName:text? backendUrl:text?"},
    {"create_instance", false, "displayName:text"},
    {"claim_instance_code", false, "profileId:text profileName:text code:text backendUrl:text?"},
    {"instance_manifest", false,
     "instanceUuid:text backendUrl:text? profileId:text? profileName:text? edition:edition?"},
    {"install_state", false, "instanceUuid:text edition:edition?"},
    {"remove_download", false, "installationId:text"},
    {"modpack_status", false, "instanceUuid:text backendUrl:text edition:edition?"},
    {"modpack_open_manual_pages", false, "instanceUuid:text edition:edition?"},
    {"modpack_open_manual_folder", false, "instanceUuid:text edition:edition?"},
    {"prepare_instance", false,
     "instanceUuid:text backendUrl:text? profileId:text? profileName:text? javaPath:text? edition:edition?"},
    {"launch_instance", false,
     "instanceUuid:text instanceName:text clientId:text memoryMb:u32 javaPath:text backendUrl:text? "
     "profileId:text? profileName:text? edition:edition?"},
    {"sync_packwiz_modpack", false, "instanceUuid:text backendUrl:text? edition:edition?"},
    {"modpack_sync", false, "instanceUuid:text backendUrl:text edition:edition?"},
    {"control_instance_download", true, "installationId:text action:text"},
    {"login_discord", false, "backendUrl:text"},
    {"discord_profile", false, "backendUrl:text"},
    {"logout_discord", false, "backendUrl:text"},
    {"ensure_social_session", false, "clientId:text backendUrl:text provider:text"},
    {"social_request", false, "backendUrl:text provider:text clientId:text method:text path:text body:value?"},
    {"discord_set_playing", true, "instanceName:text profileName:text? profileId:text?"},
    {"discord_set_downloading", true, "instanceName:text profileName:text? profileId:text?"},
    {"discord_set_launcher", true, ""},
    {"prepare_report", false, "input:input"},
    {"send_report", false, "draftId:text backendUrl:text"},
};

struct Arg {
  std::string key;
  std::string type;
  bool optional() const { return type.back() == '?'; }
};

// Splits the row on blanks and each word at its first colon; "clientId:text backendUrl:text?"
// gives {clientId, text} and {backendUrl, text?}. An empty argument string gives no arguments.
std::vector<Arg> args_of(const TableRow& row) {
  std::vector<Arg> args;
  std::istringstream in(row.args);
  std::string word;
  while (in >> word) {
    const auto colon = word.find(':');
    args.push_back({word.substr(0, colon), word.substr(colon + 1)});
  }
  return args;
}

// A settings object with every field given, used as the valid value for settings-typed arguments.
const nlohmann::json kSettings = {{"app_theme", "dark"},          {"data_dir", ""},
                                  {"java_path", ""},              {"backend_url", "https://api.example.com"},
                                  {"max_parallel_downloads", 4},  {"memory_mb", 4096},
                                  {"use_server_memory", true},    {"auto_update", false},
                                  {"close_on_launch", false},     {"microsoft_client_id", ""}};

// Maps each type string to a JSON value that decodes for it. "value?" gets an object with a null
// member, and an unknown type fails the test and returns null.
nlohmann::json valid_value(const std::string& type) {
  if (type == "text" || type == "text?") return "x";
  if (type == "edition?") return "light";
  if (type == "u32") return 4096;
  if (type == "bytes") return nlohmann::json::array({137, 80, 78, 71, 0, 255});
  if (type == "value?") return {{"b", 1}, {"a", nullptr}};
  if (type == "settings") return kSettings;
  if (type == "input") {
    return {{"description", "no arranca"}, {"edition", "full"}, {"instance_id", "quillon-rpg"},
            {"server", "rpg"},             {"player_name", "Steve"}, {"attach_logs", false}};
  }
  ADD_FAILURE() << "unknown type " << type;
  return nullptr;
}

// Includes every argument of the row, optional ones too, so each test starts from a payload that
// decodes and changes one key.
nlohmann::json valid_args(const TableRow& row) {
  nlohmann::json args = nlohmann::json::object();
  for (const Arg& arg : args_of(row)) args[arg.key] = valid_value(arg.type);
  return args;
}

// For the url argument of open_external_url this gives "invalid args `url` for command
// `open_external_url`: ".
std::string decoding_prefix(const TableRow& row, const Arg& arg) {
  return std::string("invalid args `") + arg.key + "` for command `" + row.name + "`: ";
}

// Checks the count, order, inline flag and argument keys in order, and that find_command returns
// the table's own entry by address; argument types are not compared.
TEST(CommandTable, MatchesTheInterfacesTableInOrderKindAndArguments) {
  ASSERT_EQ(command_table().size(), std::size(kRows));
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const CommandSpec& spec = command_table()[i];
    EXPECT_EQ(spec.name, kRows[i].name);
    EXPECT_EQ(spec.runs_inline, kRows[i].runs_inline) << spec.name;
    EXPECT_EQ(find_command(kRows[i].name), &spec);
    const auto args = args_of(kRows[i]);
    ASSERT_EQ(spec.args.size(), args.size()) << spec.name;
    for (std::size_t a = 0; a < args.size(); ++a) EXPECT_EQ(spec.args[a].key, args[a].key) << spec.name;
  }
}

TEST(CommandTable, NamesAreMatchedExactlyWithoutTrimmingOrCaseFolding) {
  for (const char* name : {"Logout", "logout ", " logout", "LOGOUT", "logou", "logoutx", "", "save-settings",
                           "saveSettings", "launch_instance\n", "instance", "instances_"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
  // The name carries a NUL as its seventh character and must not match, so the whole view is
  // compared, not a C string.
  EXPECT_EQ(find_command(std::string_view("logout\0", 7)), nullptr);
  EXPECT_NE(find_command("logout"), nullptr);
}

TEST(Dispatcher, UnknownNamesAreRefusedWithTheNameAsSent) {
  Harness h;
  for (const char* name : {"Logout", "logout ", "Save_settings", "definitely_not_a_command", "ñandú"}) {
    // Unknown names are answered before invoke_handler returns, and no task is queued for them.
    const auto [before, after] = h.invoke(name, "{}");
    EXPECT_EQ(before.calls, 1) << name;
    EXPECT_FALSE(before.ok);
    EXPECT_EQ(before.text(), std::string("Command ") + name + " not found");
  }
  EXPECT_TRUE(h.tasks->tasks.empty());
}

TEST(Dispatcher, EveryRequiredKeyMissingIsRefusedBeforeTheBodyRuns) {
  Harness h;
  for (const TableRow& row : kRows) {
    for (const Arg& arg : args_of(row)) {
      if (arg.optional()) continue;
      nlohmann::json args = valid_args(row);
      args.erase(arg.key);
      const auto [before, after] = h.invoke(row.name, args.dump());
      // Inline commands refuse before returning, while the others refuse only when their task
      // runs, so decoding happens inside the task.
      EXPECT_EQ(before.calls, row.runs_inline ? 1 : 0) << row.name;
      EXPECT_EQ(after.calls, 1) << row.name;
      EXPECT_FALSE(after.ok) << row.name;
      EXPECT_EQ(after.text(), decoding_prefix(row, arg) + "command " + row.name + " missing required key " + arg.key);

      // A key spelled in snake_case counts as absent.
      std::string snake;
      // Turns camelCase into snake_case: "instanceUuid" becomes "instance_uuid".
      for (char c : arg.key) {
        if (c >= 'A' && c <= 'Z') {
          snake += '_';
          snake += static_cast<char>(c - 'A' + 'a');
        } else {
          snake += c;
        }
      }
      // Single-word keys such as "url" have the same snake form, so there is nothing extra to test
      // for them.
      if (snake != arg.key) {
        args[snake] = valid_value(arg.type);
        EXPECT_EQ(h.run(row.name, args.dump()).text(),
                  decoding_prefix(row, arg) + "command " + row.name + " missing required key " + arg.key);
      }
    }
  }
  EXPECT_TRUE(h.opened.empty());
}

TEST(Dispatcher, AWrongJsonTypeIsRefusedWithTheReadersText) {
  Harness h;
  for (const TableRow& row : kRows) {
    for (const Arg& arg : args_of(row)) {
      // "value?" accepts any JSON value, so no wrong type exists for it.
      if (arg.type == "value?") continue;
      // The four wrong values are an integer, a boolean, an empty array and a number with a
      // fraction. The skips below drop the ones a type legitimately accepts.
      for (const nlohmann::json& wrong : {nlohmann::json(12), nlohmann::json(true), nlohmann::json::array(),
                                          nlohmann::json(arg.type == "text" || arg.type == "text?" ? 1.5 : 0.5)}) {
        if (arg.type == "u32" && wrong.is_number_integer()) continue;  // a valid value
        if (arg.type == "bytes" && wrong.is_array()) continue;        // no bytes, but bytes all the same
        if ((arg.type == "settings" || arg.type == "input") && wrong.is_array()) continue;  // a record's array form
        nlohmann::json args = valid_args(row);
        args[arg.key] = wrong;
        const Answer answer = h.run(row.name, args.dump());
        EXPECT_FALSE(answer.ok) << row.name << " " << arg.key << " " << wrong.dump();
        // rfind at position 0 returning 0 means the text starts with the prefix; only the start is
        // fixed, not the reader's wording after it.
        EXPECT_EQ(answer.text().rfind(decoding_prefix(row, arg) + "invalid type: ", 0), 0u)
            << row.name << " " << arg.key << " " << wrong.dump() << " -> " << answer.text();
      }
      if (!arg.optional()) {
        nlohmann::json args = valid_args(row);
        args[arg.key] = nullptr;
        // A null required key reports "invalid type: null" rather than a missing key.
        EXPECT_EQ(h.run(row.name, args.dump()).text().rfind(decoding_prefix(row, arg) + "invalid type: null, ", 0),
                  0u)
            << row.name << " " << arg.key;
      }
    }
  }
}

TEST(Dispatcher, OptionalArgumentsMayBeNullOrAbsentAndEverythingElseDecodes) {
  for (const TableRow& row : kRows) {
    const CommandSpec* spec = find_command(row.name);
    ASSERT_NE(spec, nullptr);
    // Variant 0 keeps the optional values, variant 1 sets them to null and variant 2 removes them.
    // The unknown extra key added each time must be ignored. Index 0 of the result holds Arguments
    // and index 1 the error text.
    for (int variant = 0; variant < 3; ++variant) {
      nlohmann::json args = valid_args(row);
      for (const Arg& arg : args_of(row)) {
        if (!arg.optional()) continue;
        if (variant == 1) args[arg.key] = nullptr;
        if (variant == 2) args.erase(arg.key);
      }
      args["unknownExtraKey"] = {{"deep", {1, 2, 3}}};
      Payload payload = parse_payload(args.dump());
      auto decoded = decode_arguments(*spec, payload);
      EXPECT_EQ(decoded.index(), 0u) << row.name << " variant " << variant << ": "
                                     << (decoded.index() == 1 ? std::get<1>(decoded) : "");
    }
  }
}

TEST(Dispatcher, InlineCommandsAnswerBeforeReturningAndTasksAfter) {
  Harness h;
  for (const TableRow& row : kRows) {
    auto answer = std::make_shared<Answer>();
    h.dispatcher.invoke_handler(row.name, valid_args(row).dump(), [answer](bool ok, std::string json) {
      ++answer->calls;
      answer->ok = ok;
      answer->json = std::move(json);
    });
    if (row.runs_inline) {
      EXPECT_EQ(answer->calls, 1) << row.name;
      EXPECT_TRUE(h.tasks->tasks.empty()) << row.name;
      if (!answer->ok) {
        // Whatever the body says, it is not the bridge's own refusal.
        EXPECT_EQ(answer->text().find("invalid args"), std::string::npos) << row.name << ": " << answer->text();
      }
    } else {
      // Handed to a task, undecoded and unanswered. (The bodies are not run here: some reach the network.)
      EXPECT_EQ(answer->calls, 0) << row.name;
      // Exactly one task must be queued; it is cleared unrun so the next row starts from an empty
      // queue.
      EXPECT_EQ(h.tasks->tasks.size(), 1u) << row.name;
      h.tasks->tasks.clear();
    }
  }
}

TEST(Dispatcher, ArgumentsThatAreNotAnObjectHaveNoKeys) {
  Harness h;
  // Empty text, null, an array, a string and a number are all read as having no keys, so the
  // refusal names the missing key.
  for (const char* payload : {"", "null", "[\"x\"]", "\"url\"", "42"}) {
    EXPECT_EQ(h.run("open_external_url", payload).text(),
              "invalid args `url` for command `open_external_url`: command open_external_url missing required key url")
        << payload;
  }
  // Text that is not JSON says so instead of claiming a key is missing.
  for (const char* payload : {"{not json", "{\"url\":", "{\"url\":\"https://x\"} trailing"}) {
    EXPECT_EQ(h.run("open_external_url", payload).text(),
              "invalid args `url` for command `open_external_url`: the argument text could not be read as JSON")
        << payload;
  }
  // Commands without arguments ignore whatever is sent.
  EXPECT_TRUE(h.run("system_memory_info", "[1,2,3]").ok);
  EXPECT_TRUE(h.run("library_list", "{\"anything\":true}").ok);
  // Text nested deeper than the reader allows is not read and does not crash.
  const std::string deep = "{\"url\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(h.run("open_external_url", deep).text(),
            "invalid args `url` for command `open_external_url`: the argument text nests deeper than 128 levels");
  // The outer object plus 127 nested arrays make 128 levels, which the reader still accepts, so
  // the refusal becomes a type error on url.
  const std::string at_limit = "{\"url\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(h.run("open_external_url", at_limit).text(),
            "invalid args `url` for command `open_external_url`: invalid type: sequence, expected a string");
}

// The report form decodes from an object by field name, ignoring extra fields, or from a
// six-element array in field order. A five-element array is refused with its length.
TEST(Dispatcher, ReportFormIsReadWithItsRecordReader) {
  const CommandSpec* spec = find_command("prepare_report");
  const struct {
    const char* input;
    const char* detail;  // null: decodes
  } cases[] = {
      {R"({"description":"d","instance_id":"","server":"Launcher","edition":"full","player_name":"p","attach_logs":true,"extra":1})",
       nullptr},
      {R"(["d","quillon-rpg","RPG","light","p",false])", nullptr},
      {R"({"description":"d","instance_id":"","server":"s","edition":"full","attach_logs":true})",
       "missing field `player_name`"},
      {R"({"description":"d","instance_id":"","server":"s","edition":"full","player_name":"p","attach_logs":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"(["d","i","s","full","p"])", "invalid length 5, expected struct ReportInput with 6 elements"},
      {R"("texto")", "invalid type: string \"texto\", expected struct ReportInput"},
      {"null", "invalid type: null, expected struct ReportInput"},
  };
  for (const auto& c : cases) {
    Payload payload = parse_payload(std::string(R"({"input":)") + c.input + "}");
    auto decoded = decode_arguments(*spec, payload);
    if (c.detail == nullptr) {
      ASSERT_EQ(decoded.index(), 0u) << c.input << ": " << std::get<1>(decoded);
      // report_input(0) reads the only argument slot of prepare_report.
      EXPECT_EQ(std::get<Arguments>(decoded).report_input(0).player_name, "p");
    } else {
      ASSERT_EQ(decoded.index(), 1u) << c.input;
      EXPECT_EQ(std::get<std::string>(decoded),
                std::string("invalid args `input` for command `prepare_report`: ") + c.detail);
    }
  }
}

TEST(Dispatcher, MemoryMbIsAStrictUnsigned32BitInteger) {
  Harness h;
  const auto prefix = std::string("invalid args `memoryMb` for command `launch_instance`: ");
  const struct {
    const char* value;
    const char* detail;  // null: decodes
  } cases[] = {
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4096.0", "invalid type: floating point `4096.0`, expected u32"},
      {"4e3", "invalid type: floating point `4000.0`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"\"4096\"", "invalid type: string \"4096\", expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"4294967295", nullptr},
      {"0", nullptr},
  };
  const CommandSpec* spec = find_command("launch_instance");
  for (const auto& c : cases) {
    // kRows[30] is launch_instance; valid_args gives memoryMb 4096, which each case replaces.
    nlohmann::json args = valid_args(kRows[30]);
    args["memoryMb"] = nlohmann::json::parse(c.value);
    if (c.detail != nullptr) {
      const auto [before, after] = h.invoke("launch_instance", args.dump());
      EXPECT_EQ(before.calls, 0);
      EXPECT_EQ(after.text(), prefix + c.detail) << c.value;
    } else {
      // Build the text by hand so the number is written as sent.
      args.erase("memoryMb");
      std::string text = args.dump();
      // Inserting after the opening brace puts memoryMb first; the trailing comma stays valid
      // because the object still holds the other keys.
      text.insert(1, std::string("\"memoryMb\":") + c.value + ",");
      Payload payload = parse_payload(text);
      auto decoded = decode_arguments(*spec, payload);
      ASSERT_EQ(decoded.index(), 0u) << c.value;
      // memoryMb is the fourth argument of launch_instance, hence slot 3.
      EXPECT_EQ(std::get<Arguments>(decoded).u32(3), std::stoul(c.value));
    }
  }
  // The texts of the 4096.0 case come from the literal text, not from a re-written number.
  EXPECT_EQ(h.run("launch_instance",
                  R"({"instanceUuid":"u","instanceName":"n","clientId":"c","memoryMb":4096.0,"javaPath":"j"})")
                .text(),
            prefix + "invalid type: floating point `4096.0`, expected u32");
}

TEST(Dispatcher, EditionValuesAreCaseSensitive) {
  const CommandSpec* spec = find_command("install_state");
  const struct {
    const char* edition;
    std::optional<instances::InstanceEdition> decoded;  // nothing: refused
  } cases[] = {{"\"full\"", instances::InstanceEdition::Full},
               {"\"light\"", instances::InstanceEdition::Light},
               {"{\"light\":null}", instances::InstanceEdition::Light},
               {"null", std::nullopt},
               {"\"Light\"", std::nullopt},
               {"\"\"", std::nullopt},
               {"{\"light\":1}", std::nullopt}};
  for (const auto& c : cases) {
    Payload payload = parse_payload(std::string(R"({"instanceUuid":"u","edition":)") + c.edition + "}");
    auto decoded = decode_arguments(*spec, payload);
    if (std::string_view(c.edition) == "null") {
      ASSERT_EQ(decoded.index(), 0u);
      EXPECT_EQ(std::get<Arguments>(decoded).opt_edition(1), std::nullopt);
    } else if (c.decoded) {
      ASSERT_EQ(decoded.index(), 0u) << c.edition;
      EXPECT_EQ(std::get<Arguments>(decoded).opt_edition(1), c.decoded);
    } else {
      ASSERT_EQ(decoded.index(), 1u) << c.edition;
      EXPECT_EQ(std::get<std::string>(decoded).rfind("invalid args `edition` for command `install_state`: ", 0), 0u);
    }
  }
  // The payload is built directly from parsed JSON rather than through parse_payload, to check the
  // full refusal text for a wrong-case variant.
  Payload light{false, nlohmann::json::parse(R"({"instanceUuid":"u","edition":"Light"})")};
  EXPECT_EQ(std::get<std::string>(decode_arguments(*spec, light)),
            "invalid args `edition` for command `install_state`: unknown variant `Light`, expected `full` or `light`");
}

TEST(Dispatcher, BytesPayloadIsRefusedByEveryCommandThatReadsAKey) {
  Harness h;
  for (const TableRow& row : kRows) {
    auto answer = std::make_shared<Answer>();
    h.dispatcher.invoke_handler_bytes(row.name, {1, 2, 3}, [answer](bool ok, std::string json) {
      ++answer->calls;
      answer->ok = ok;
      answer->json = std::move(json);
    });
    const auto args = args_of(row);
    // Commands without arguments have nothing to refuse, so their task is discarded without
    // running.
    if (args.empty()) {
      // Nothing to refuse: the body would run (not here: some touch the network or the player's files).
      h.tasks->tasks.clear();
      continue;
    }
    h.tasks->run_all();
    ASSERT_EQ(answer->calls, 1) << row.name;
    // Only the first argument is named, since decoding stops at the first key it cannot read.
    EXPECT_EQ(answer->text(), decoding_prefix(row, args.front()) + "command " + row.name + " expected a value for key " +
                                  args.front().key + " but the IPC call used a bytes payload");
  }
}

TEST(Dispatcher, SystemCommandsAnswerThroughTheirBodies) {
  Harness h;
  const Answer memory = h.run("system_memory_info", "{}");
  EXPECT_TRUE(memory.ok);
  // These exact JSON answers come from the FixedSystem figures: 16384 MB of memory and 8 logical
  // cores.
  EXPECT_EQ(memory.json, R"({"total_mb":16384,"recommended_max_mb":12288,"min_mb":1024,"step_mb":512})");
  const Answer edition = h.run("edition_recommendation", "{}");
  EXPECT_EQ(edition.json, R"({"edition":"full","total_memory_mb":16384,"logical_cores":8})");
  const Answer directories = h.run("directory_list", "{}");
  EXPECT_EQ(directories.json,
            R"([{"uuid":"dir-root","directory_uuid":null,"parent_uuid":null,"display_name":"mods",)"
            R"("kind":"directory","size":0,"checksum":null,"updated_at":"2025-03-01T09:05:00+00:00"}])");
  // The blanks around the URL are trimmed before the target is handed to the open callback.
  const Answer link = h.run("open_external_url", R"({"url":"  https://example.com/x  "})");
  EXPECT_TRUE(link.ok);
  EXPECT_EQ(link.json, "null");
  EXPECT_EQ(h.opened, std::vector<std::string>{"https://example.com/x"});
  // A file URL is refused, and the refusal is a JSON string.
  const Answer refused = h.run("open_external_url", R"({"url":"file:///etc/passwd"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("URL invalida: solo se admiten http, https y servidores Bedrock")");
}

TEST(Dispatcher, TasksRunOnTheDefaultPoolAndAnswerOnce) {
  auto app = std::make_shared<RecordingApp>();
  // No tasks queue or clock is given, so the dispatcher must fall back on its own default pool.
  DispatcherOptions options;
  options.system = std::make_shared<FixedSystem>();
  std::promise<std::string> done;
  {
    Dispatcher dispatcher(app, options);
    dispatcher.invoke_handler("system_memory_info", "{}", [&](bool ok, std::string json) {
      EXPECT_TRUE(ok);
      done.set_value(std::move(json));
    });
  }  // a task outlives the dispatcher that started it
  // get blocks until the pool's task answers; the dispatcher was already destroyed at the end of
  // the block above.
  EXPECT_EQ(done.get_future().get(), R"({"total_mb":16384,"recommended_max_mb":12288,"min_mb":1024,"step_mb":512})");
}

}  // namespace
}  // namespace quillon::core::dispatcher_test
