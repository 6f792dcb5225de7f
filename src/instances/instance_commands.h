#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"
#include "common/time.h"
#include "instances/backend_requests.h"
#include "instances/instance.h"
#include "instances/local_db.h"

// The short instance commands of the library page: the list of instances a player may see, the claim of a
// private instance by its access code, and the creation of a private instance. With a community back-end the
// list and the claim are the back-end's answer; without one they come from the local instance database,
// where a claim and a creation each change the database in one transaction (LocalDb::update), so that
// overlapping claims, creations and progress records never lose each other's change.
namespace quillon::instances {

// What a claim or a creation reports on the way.
inline constexpr std::string_view kClaimSignedOut = "Inicia sesión antes de reclamar una instancia.";
inline constexpr std::string_view kClaimCodeRequired = "Código requerido.";
inline constexpr std::string_view kClaimUnknownCode = "El código de la instancia no existe.";
inline constexpr std::string_view kClaimCodeDisabled = "El código de la instancia está deshabilitado.";
inline constexpr std::string_view kClaimCodeFull = "El código de la instancia no tiene cupos disponibles.";
inline constexpr std::string_view kClaimCodeExpired = "El código de la instancia ha expirado.";
inline constexpr std::string_view kClaimInstanceMissing = "La instancia asociada al código no existe.";
inline constexpr std::string_view kClaimLogMessage = "instancia privada reclamada";

// What the commands reach of the outside world.
struct InstanceCommandEnv {
  LocalDb db{};                               // the client home's database
  const Clock* clock = &system_clock();       // claim and creation times
  std::function<std::string()> new_uuid{};    // uuid of a created instance; empty: uuid_v4
  BackendHttp http{};
};

// --- The list.

// True when the instance belongs in the local list of the caller: never when archived; always when public;
// otherwise only when `profile_id` is set and a member record carries exactly (byte for byte) that profile
// id and the instance's uuid.
bool is_instance_visible(const QuillonInstance& instance, const std::optional<std::string>& profile_id,
                         const std::vector<InstanceMember>& members);

// With a back-end base (trim_backend_url): GET "{base}/v1/instances" with the profile query; the reply is an
// array of instances or an object whose "instances" member is one ("backend no devolvio instances"
// otherwise). Without one: the visible instances of the local database, in stored order. Nothing is stored.
Outcome<std::vector<QuillonInstance>> list_instances(const InstanceCommandEnv& env,
                                                     const std::optional<std::string>& backend_url,
                                                     const std::optional<std::string>& profile_id,
                                                     const std::optional<std::string>& profile_name);

// The compact JSON array of the records.
std::string instance_list_json(const std::vector<QuillonInstance>& instances);

// --- The claim.

// The compact claim body, keys sorted: {"code","device":{"fingerprint"},"profile_id","profile_name"}.
std::string claim_request_body(std::string_view normalized_code, std::string_view device_id,
                               std::string_view profile_id, std::string_view profile_name);

// With a back-end base: POST "{base}/v1/instances/claim" with the claim body; the reply is the instance when
// it has a "uuid" key, else its "instance" member ("backend no devolvio instance" otherwise). Without one:
// the local claim, its checks in order (the kClaim* texts), the claim recorded in the code's claimed_by and
// as a member in the same transaction, then the log line "instancia privada reclamada".
Outcome<QuillonInstance> claim_instance_code(const InstanceCommandEnv& env, const std::optional<std::string>& backend_url,
                                             const std::string& profile_id, const std::string& profile_name,
                                             const std::string& code);

// --- The creation.

// The record of a new private instance: a Fabric 0.16.14 setup of 1.21.5 named `display_name` as given,
// created and updated at `now`.
QuillonInstance new_private_instance(std::string uuid, std::string display_name, const std::string& now);

// Appends a new private instance to the local database (one transaction) and answers it.
Outcome<QuillonInstance> create_local_instance(const InstanceCommandEnv& env, const std::string& display_name);

}  // namespace quillon::instances
