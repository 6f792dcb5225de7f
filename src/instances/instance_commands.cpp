/*
 * Answers the library page's instance commands: the visible list, the claim of an access code and
 * the creation of a private instance. Each public entry point checks trim_backend_url and sends
 * the call either to a back-end helper or to a local helper. A back-end helper sends one HTTP
 * request and turns the parsed reply into records with the value readers. A local helper works on
 * env.db, and the claim and the creation each run their checks and changes inside one
 * LocalDb::update call. A failure from any layer comes back as Failed with its text.
 */
#include "instances/instance_commands.h"

#include <algorithm>
#include <utility>

#include "common/install_id.h"
#include "common/launcher_log.h"
#include "common/log_text.h"
#include "common/random.h"
#include "common/unicode.h"
#include "json/value_reader.h"
#include "json/writer.h"

namespace quillon::instances {

namespace {

constexpr std::string_view kListWhat = "lista de instancias";
constexpr std::string_view kClaimWhat = "codigo de instancia";

// Keeps only the message of a reader failure, so the back-end helpers answer the same plain text
// Outcome as the local ones.
template <class T>
Outcome<T> from_reader(json::Result<T> read) {
  if (!read.ok()) return Failed{read.error().message};
  return std::move(read).value();
}

// Exact, byte for byte comparison with each element; an empty list never contains anything.
bool list_contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// --- The list.

Outcome<std::vector<QuillonInstance>> backend_list(const InstanceCommandEnv& env, const std::string& base,
                                                   const std::optional<std::string>& profile_id,
                                                   const std::optional<std::string>& profile_name) {
  // The query carries the profile id and name, when given, along with this install's device id.
  // The reply can be a bare array or an object holding "instances". Any other shape answers the
  // backend_missing text. One element that fails to read fails the whole list.
  net::Request request;
  request.url = append_profile_query(base + "/v1/instances", profile_id, profile_name, device_id());
  auto reply = fetch_backend_json(env.http, std::move(request), kListWhat);
  if (!reply.ok()) return std::move(reply).take_failure();
  nlohmann::json& value = reply.value();
  if (value.is_array()) return from_reader(deserialize_quillon_instance_list_from_value(std::move(value)));
  if (!value.is_object() || !value.contains("instances")) return Failed{backend_missing("instances")};
  return from_reader(deserialize_quillon_instance_list_from_value(std::move(value["instances"])));
}

// load() normalises the database and may rewrite its file before the filter runs. Records keep
// their stored order.
Outcome<std::vector<QuillonInstance>> local_list(const InstanceCommandEnv& env,
                                                 const std::optional<std::string>& profile_id) {
  LoadResult loaded = env.db.load();
  if (!loaded.ok()) return Failed{std::move(loaded.error)};
  std::vector<QuillonInstance> visible;
  for (QuillonInstance& instance : loaded.db->instances) {
    // The loaded database is a local copy that is dropped after the loop, so moving its records
    // out changes nothing stored.
    if (is_instance_visible(instance, profile_id, loaded.db->members)) visible.push_back(std::move(instance));
  }
  return visible;
}

// --- The claim.

Outcome<QuillonInstance> backend_claim(const InstanceCommandEnv& env, const std::string& base,
                                       const std::string& profile_id, const std::string& profile_name,
                                       const std::string& code) {
  // Only the code is normalised here. Profile id and name go into the body as the caller passed
  // them. The "uuid" test comes first, so a reply that is itself a record wins over one that wraps
  // it in "instance".
  net::Request request;
  request.method = "POST";
  request.url = base + "/v1/instances/claim";
  request.set_header("Content-Type", "application/json");
  request.body = claim_request_body(normalize_access_code(code), device_id(), profile_id, profile_name);
  auto reply = fetch_backend_json(env.http, std::move(request), kClaimWhat);
  if (!reply.ok()) return std::move(reply).take_failure();
  nlohmann::json& value = reply.value();
  if (value.is_object() && value.contains("uuid")) {
    return from_reader(deserialize_quillon_instance_from_value(std::move(value)));
  }
  if (value.is_object() && value.contains("instance")) {
    return from_reader(deserialize_quillon_instance_from_value(std::move(value["instance"])));
  }
  return Failed{backend_missing("instance")};
}

// The checks of a local claim on the loaded database and, when they pass, the claim recorded in it.
// Answers the code's instance, or the text of the first check that failed (then `db` is left unchanged).
Outcome<QuillonInstance> claim_in(LocalBackendDb& db, const std::string& profile_id,
                                  const std::string& profile_name, const std::string& code,
                                  const std::string& now) {
  // Stored codes are normalised before they are compared, and `code` is already normalised by the
  // caller, so differently written forms of one code match. With duplicates, the first stored
  // entry wins.
  auto access = std::find_if(db.access_codes.begin(), db.access_codes.end(),
                             [&](const AccessCode& stored) { return normalize_access_code(stored.code) == code; });
  if (access == db.access_codes.end()) return Failed{std::string(kClaimUnknownCode)};
  if (!access->enabled) return Failed{std::string(kClaimCodeDisabled)};
  // A profile already in claimed_by passes the quota check even when the code is full, and it is
  // not added twice. Example: max_uses 2 with claimed_by {a,b}: a passes, c gets kClaimCodeFull. A
  // present max_uses of 0 turns away every profile that has not claimed before.
  const bool claimed_before = list_contains(access->claimed_by, profile_id);
  if (access->max_uses && access->claimed_by.size() >= *access->max_uses && !claimed_before) {
    return Failed{std::string(kClaimCodeFull)};
  }
  // Compared as text, byte by byte, as the back-end writes it.
  if (access->expires_at && *access->expires_at < now) return Failed{std::string(kClaimCodeExpired)};
  // The instance is found by the code's instance_uuid, first match. Nothing in `db` has been
  // touched up to this point.
  auto instance = std::find_if(db.instances.begin(), db.instances.end(),
                               [&](const QuillonInstance& i) { return i.uuid == access->instance_uuid; });
  if (instance == db.instances.end()) return Failed{std::string(kClaimInstanceMissing)};

  // A repeated claim adds neither a second claimed_by entry nor a second member record for the
  // same profile and instance.
  if (!claimed_before) access->claimed_by.push_back(profile_id);
  const bool member = std::any_of(db.members.begin(), db.members.end(), [&](const InstanceMember& m) {
    return m.profile_id == profile_id && m.instance_uuid == instance->uuid;
  });
  // New members join with the role "player" and the claim time as their join time.
  if (!member) db.members.push_back(InstanceMember{instance->uuid, profile_id, profile_name, "player", now});
  return *instance;
}

// Profile and code are checked before the database is opened, so a signed-out caller or an empty
// code never reads or writes the file. The profile name is passed through untrimmed.
Outcome<QuillonInstance> local_claim(const InstanceCommandEnv& env, const std::string& profile_id,
                                     const std::string& profile_name, const std::string& code) {
  const std::string profile(trim_white_space(profile_id));
  if (profile.empty()) return Failed{std::string(kClaimSignedOut)};
  const std::string normalized = normalize_access_code(code);
  if (normalized.empty()) return Failed{std::string(kClaimCodeRequired)};

  std::optional<QuillonInstance> claimed;
  auto failure = env.db.update([&](LocalBackendDb& db) -> std::optional<std::string> {
    // The time is taken inside the transaction, so it matches the moment the change is applied.
    const std::string now = format_rfc3339_utc(env.clock->now());
    auto outcome = claim_in(db, profile, profile_name, normalized, now);
    // Returning the text makes update drop the changed copy instead of saving it.
    if (!outcome.ok()) return outcome.error();
    claimed = std::move(outcome).value();
    return std::nullopt;
  });
  if (failure) return Failed{std::move(*failure)};
  // The log line is written only after the transaction has been saved. If writing it fails, that
  // failure is the command's answer, although the claim stays recorded.
  if (auto log = write_log_line(*env.clock, kLogInfo, kLogTargetLauncher, "status", kClaimLogMessage)) {
    return Failed{std::move(*log)};
  }
  // An empty `failure` means `change` returned nothing, and that only happens after `claimed` was
  // set.
  return std::move(*claimed);
}

}  // namespace

// Only the archived flag hides a record. A status of InstanceStatus::Archived alone does not.
bool is_instance_visible(const QuillonInstance& instance, const std::optional<std::string>& profile_id,
                         const std::vector<InstanceMember>& members) {
  if (instance.archived) return false;
  if (instance.is_public) return true;
  if (!profile_id) return false;
  return std::any_of(members.begin(), members.end(), [&](const InstanceMember& m) {
    return m.profile_id == *profile_id && m.instance_uuid == instance.uuid;
  });
}

// profile_name reaches only the back-end query. The local list filters by profile id alone.
Outcome<std::vector<QuillonInstance>> list_instances(const InstanceCommandEnv& env,
                                                     const std::optional<std::string>& backend_url,
                                                     const std::optional<std::string>& profile_id,
                                                     const std::optional<std::string>& profile_name) {
  if (auto base = trim_backend_url(backend_url)) return backend_list(env, *base, profile_id, profile_name);
  return local_list(env, profile_id);
}

// The records are compact and joined by commas. An empty vector gives "[]".
std::string instance_list_json(const std::vector<QuillonInstance>& instances) {
  std::string out = "[";
  for (std::size_t i = 0; i < instances.size(); ++i) {
    if (i > 0) out += ',';
    serialize_quillon_instance(out, instances[i]);
  }
  out += ']';
  return out;
}

// With code C, device D, profile P and name N the text is
// {"code":"C","device":{"fingerprint":"D"},"profile_id":"P","profile_name":"N"}.
std::string claim_request_body(std::string_view normalized_code, std::string_view device_id,
                               std::string_view profile_id, std::string_view profile_name) {
  // A map, so the keys come out sorted.
  nlohmann::json body = nlohmann::json::object();
  body["code"] = std::string(normalized_code);
  body["device"] = nlohmann::json{{"fingerprint", std::string(device_id)}};
  body["profile_id"] = std::string(profile_id);
  body["profile_name"] = std::string(profile_name);
  std::string out;
  json::Writer writer(out);
  json::write_value(writer, body);
  return out;
}

// On the back-end path the code is normalised inside backend_claim, and the profile is not checked
// for being empty.
Outcome<QuillonInstance> claim_instance_code(const InstanceCommandEnv& env, const std::optional<std::string>& backend_url,
                                             const std::string& profile_id, const std::string& profile_name,
                                             const std::string& code) {
  if (auto base = trim_backend_url(backend_url)) return backend_claim(env, *base, profile_id, profile_name, code);
  return local_claim(env, profile_id, profile_name, code);
}

// Every field is assigned explicitly, including those equal to the struct's defaults, so the
// record is complete whatever defaults QuillonInstance declares. The name is stored untrimmed and
// the tags are fixed.
QuillonInstance new_private_instance(std::string uuid, std::string display_name, const std::string& now) {
  QuillonInstance instance;
  instance.uuid = std::move(uuid);
  instance.display_name = std::move(display_name);
  instance.launcher_label = "";
  instance.description = "Instancia privada lista para configurar.";
  instance.thumbnail_uid = "generated";
  instance.icon_uid = "PC";
  instance.minecraft_version = "1.21.5";
  instance.loader = "fabric";
  instance.loader_version = "0.16.14";
  instance.fabric_loader_version = "0.16.14";
  instance.is_public = false;
  instance.premium_only = false;
  instance.access_locked = false;
  instance.access_lock_reason = std::nullopt;
  instance.online_players = 0;
  instance.archived = false;
  instance.status = InstanceStatus::Ready;
  instance.size = 0;
  instance.created_at = now;
  instance.updated_at = now;
  instance.tags = {"privado", "nuevo"};
  instance.progress = std::nullopt;
  instance.release_version = std::nullopt;
  instance.current_release_id = std::nullopt;
  instance.draft_dirty = std::nullopt;
  instance.server_address = std::nullopt;
  instance.available_editions = {};
  instance.default_edition = std::nullopt;
  instance.packwiz_urls = {};
  instance.bedrock_info = std::nullopt;
  return instance;
}

// The uuid comes from env.new_uuid when it is set and from uuid_v4 otherwise. It is made inside
// the transaction together with the timestamp. The record is copied into the database and the kept
// copy is returned after the save succeeds.
Outcome<QuillonInstance> create_local_instance(const InstanceCommandEnv& env, const std::string& display_name) {
  std::optional<QuillonInstance> created;
  auto failure = env.db.update([&](LocalBackendDb& db) -> std::optional<std::string> {
    created = new_private_instance(env.new_uuid ? env.new_uuid() : uuid_v4(), display_name,
                                   format_rfc3339_utc(env.clock->now()));
    db.instances.push_back(*created);
    return std::nullopt;
  });
  if (failure) return Failed{std::move(*failure)};
  return std::move(*created);
}

}  // namespace quillon::instances
