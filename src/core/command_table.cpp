/*
 * Describes every command once, in a compile-time table whose rows must follow the order of the
 * Command enum, and finds a row by its name. Each row gives the command's name, whether the
 * dispatcher answers it inline, whether its body takes the application handle, and its argument
 * list. `command_table()` hands out the table so that a Command value, cast to an index, picks its
 * own row. `find_command` uses a second compile-time index that groups the rows by name length, so
 * a lookup only compares names whose length matches. Nothing here changes at run time.
 */
#include "core/command_table.h"

#include <array>

namespace quillon::core {
namespace {

using K = ArgKind;

// C++ has no zero-length arrays, so this single entry gives `none()` something to point at;
// `none()` is its only reader.
constexpr ArgSpec kNone[] = {{"", K::text}};  // placeholder for commands without arguments (span left empty)

// Commands with the same argument shape share one array: kUuidEdition serves install_state and
// both manual commands, kBackend serves the three Discord login and profile commands, and
// kPresence serves both presence setters.
constexpr ArgSpec kSettings[] = {{"settings", K::settings}};
constexpr ArgSpec kUrl[] = {{"url", K::text}};
constexpr ArgSpec kOptBackend[] = {{"backendUrl", K::opt_text}};
constexpr ArgSpec kClientOptBackend[] = {{"clientId", K::text}, {"backendUrl", K::opt_text}};
constexpr ArgSpec kClient[] = {{"clientId", K::text}};
constexpr ArgSpec kApplySkin[] = {{"clientId", K::text}, {"texture", K::bytes}, {"variant", K::text}};
constexpr ArgSpec kSkinVariant[] = {{"clientId", K::text}, {"variant", K::text}};
constexpr ArgSpec kInstances[] = {
    {"profileId", K::opt_text}, {"profileName", K::opt_text}, {"backendUrl", K::opt_text}};
constexpr ArgSpec kCreateInstance[] = {{"displayName", K::text}};
constexpr ArgSpec kClaim[] = {
    {"profileId", K::text}, {"profileName", K::text}, {"code", K::text}, {"backendUrl", K::opt_text}};
// Same as kPrepare except that it has no javaPath.
constexpr ArgSpec kManifest[] = {{"instanceUuid", K::text},
                                 {"backendUrl", K::opt_text},
                                 {"profileId", K::opt_text},
                                 {"profileName", K::opt_text},
                                 {"edition", K::opt_edition}};
constexpr ArgSpec kUuidEdition[] = {{"instanceUuid", K::text}, {"edition", K::opt_edition}};
constexpr ArgSpec kInstallationId[] = {{"installationId", K::text}};
// backendUrl is required here but optional in kUuidOptBackendEdition; otherwise the two arrays are
// the same.
constexpr ArgSpec kUuidBackendEdition[] = {
    {"instanceUuid", K::text}, {"backendUrl", K::text}, {"edition", K::opt_edition}};
constexpr ArgSpec kPrepare[] = {{"instanceUuid", K::text},  {"backendUrl", K::opt_text},
                                {"profileId", K::opt_text}, {"profileName", K::opt_text},
                                {"javaPath", K::opt_text},  {"edition", K::opt_edition}};
// memoryMb is the only u32 argument in the table, and javaPath is required here while kPrepare
// leaves it optional.
constexpr ArgSpec kLaunch[] = {{"instanceUuid", K::text},   {"instanceName", K::text},
                               {"clientId", K::text},       {"memoryMb", K::u32},
                               {"javaPath", K::text},       {"backendUrl", K::opt_text},
                               {"profileId", K::opt_text},  {"profileName", K::opt_text},
                               {"edition", K::opt_edition}};
constexpr ArgSpec kUuidOptBackendEdition[] = {
    {"instanceUuid", K::text}, {"backendUrl", K::opt_text}, {"edition", K::opt_edition}};
constexpr ArgSpec kControl[] = {{"installationId", K::text}, {"action", K::text}};
constexpr ArgSpec kBackend[] = {{"backendUrl", K::text}};
constexpr ArgSpec kEnsureSocial[] = {{"clientId", K::text}, {"backendUrl", K::text}, {"provider", K::text}};
// body is the only opt_value argument, so any JSON value, or none, is passed through to the social
// request.
constexpr ArgSpec kSocialRequest[] = {{"backendUrl", K::text}, {"provider", K::text}, {"clientId", K::text},
                                      {"method", K::text},     {"path", K::text},     {"body", K::opt_value}};
constexpr ArgSpec kPresence[] = {
    {"instanceName", K::text}, {"profileName", K::opt_text}, {"profileId", K::opt_text}};
constexpr ArgSpec kReportInput[] = {{"input", K::report_input}};
constexpr ArgSpec kSendReport[] = {{"draftId", K::text}, {"backendUrl", K::text}};

// A zero-length view of kNone, so a command without arguments decodes nothing.
constexpr std::span<const ArgSpec> none() { return std::span<const ArgSpec>(kNone, 0); }

using C = Command;
// Rows are {id, name, runs_inline, takes_app, args}. Four rows run inline
// (control_instance_download and the three discord_set_* rows) and six take the app handle (the
// two launcher-update rows, prepare_instance, launch_instance and the two syncs). A missing row
// leaves trailing default entries with id 0, which fail the order check below; an extra row does
// not compile.
constexpr std::array<CommandSpec, kCommandCount> kTable = {{
    {C::save_settings, "save_settings", false, false, kSettings},
    {C::system_memory_info, "system_memory_info", false, false, none()},
    {C::edition_recommendation, "edition_recommendation", false, false, none()},
    {C::version_list, "version_list", false, false, none()},
    {C::fabric_loader_version_list, "fabric_loader_version_list", false, false, none()},
    {C::library_list, "library_list", false, false, none()},
    {C::directory_list, "directory_list", false, false, none()},
    {C::launch_tunnelports, "launch_tunnelports", false, false, none()},
    {C::open_logs_folder, "open_logs_folder", false, false, none()},
    {C::open_external_url, "open_external_url", false, false, kUrl},
    {C::check_launcher_update, "check_launcher_update", false, true, kOptBackend},
    {C::install_launcher_update, "install_launcher_update", false, true, kOptBackend},
    {C::login_microsoft, "login_microsoft", false, false, kClientOptBackend},
    {C::login_microsoft_device_code, "login_microsoft_device_code", false, false, kClient},
    {C::refresh_auth, "refresh_auth", false, false, kClientOptBackend},
    {C::is_logged_in, "is_logged_in", false, false, none()},
    {C::logout, "logout", false, false, none()},
    {C::apply_skin, "apply_skin", false, false, kApplySkin},
    {C::apply_current_skin_variant, "apply_current_skin_variant", false, false, kSkinVariant},
    {C::java_installations, "java_installations", false, false, none()},
    {C::instances, "instances", false, false, kInstances},
    {C::create_instance, "create_instance", false, false, kCreateInstance},
    {C::claim_instance_code, "claim_instance_code", false, false, kClaim},
    {C::instance_manifest, "instance_manifest", false, false, kManifest},
    {C::install_state, "install_state", false, false, kUuidEdition},
    {C::remove_download, "remove_download", false, false, kInstallationId},
    {C::modpack_status, "modpack_status", false, false, kUuidBackendEdition},
    {C::modpack_open_manual_pages, "modpack_open_manual_pages", false, false, kUuidEdition},
    {C::modpack_open_manual_folder, "modpack_open_manual_folder", false, false, kUuidEdition},
    {C::prepare_instance, "prepare_instance", false, true, kPrepare},
    {C::launch_instance, "launch_instance", false, true, kLaunch},
    {C::sync_packwiz_modpack, "sync_packwiz_modpack", false, true, kUuidOptBackendEdition},
    {C::modpack_sync, "modpack_sync", false, true, kUuidBackendEdition},
    {C::control_instance_download, "control_instance_download", true, false, kControl},
    {C::login_discord, "login_discord", false, false, kBackend},
    {C::discord_profile, "discord_profile", false, false, kBackend},
    {C::logout_discord, "logout_discord", false, false, kBackend},
    {C::ensure_social_session, "ensure_social_session", false, false, kEnsureSocial},
    {C::social_request, "social_request", false, false, kSocialRequest},
    {C::discord_set_playing, "discord_set_playing", true, false, kPresence},
    {C::discord_set_downloading, "discord_set_downloading", true, false, kPresence},
    {C::discord_set_launcher, "discord_set_launcher", true, false, none()},
    {C::prepare_report, "prepare_report", false, false, kReportInput},
    {C::send_report, "send_report", false, false, kSendReport},
}};

// Proves at compile time that kTable[i].id == i for each row, which lets a Command value index the
// table.
constexpr bool table_in_enum_order() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].id) != i) return false;
  }
  return true;
}
static_assert(table_in_enum_order());

// Longest name the index covers; a longer name would be left out of kByLength, and find_command
// would never find it.
constexpr std::size_t kMaxNameLength = 32;

// For every name length, the table indexes of the names of that length (built at compile time).
struct LengthIndex {
  // first[n] is where the names of length n start in `order`, and count[n] is how many there are;
  // uint8_t is enough because there are only 44 rows.
  std::array<std::uint8_t, kMaxNameLength + 1> first{};
  std::array<std::uint8_t, kMaxNameLength + 1> count{};
  // Table indexes sorted by name length (shortest first) and, within one length, in table order.
  std::array<std::uint8_t, kCommandCount> order{};
};

// Scans the whole table once for each length from 0 to 32. For example, "logout" is the only name
// of length 6 and no name is shorter, so first[6] = 0, count[6] = 1 and order[0] = 16, logout's
// row.
constexpr LengthIndex build_length_index() {
  LengthIndex index;
  std::size_t next = 0;
  for (std::size_t length = 0; length <= kMaxNameLength; ++length) {
    // Set before the scan, so a length with no names still gets a valid start, with count 0.
    index.first[length] = static_cast<std::uint8_t>(next);
    for (std::size_t i = 0; i < kTable.size(); ++i) {
      if (kTable[i].name.size() == length) {
        // Each row has exactly one length, so it is placed once and `next` stops at kCommandCount.
        index.order[next++] = static_cast<std::uint8_t>(i);
        ++index.count[length];
      }
    }
  }
  return index;
}

constexpr LengthIndex kByLength = build_length_index();

}  // namespace

// Row i describes the Command whose value is i; the rows are static and live for the whole
// program.
std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  // Also keeps the index inside the 33-entry arrays. An empty name reaches length 0, whose count
  // is 0, and so yields nullptr.
  if (name.size() > kMaxNameLength) return nullptr;
  const std::size_t first = kByLength.first[name.size()];
  const std::size_t count = kByLength.count[name.size()];
  // For "logout" this loop runs once, over order[0], and compares kTable[16].name.
  for (std::size_t i = first; i < first + count; ++i) {
    const CommandSpec& spec = kTable[kByLength.order[i]];
    // Points into the static table, so the pointer stays valid for the life of the program.
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace quillon::core
