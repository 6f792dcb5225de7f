#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "instances/backend_requests.h"
#include "instances/local_db.h"
#include "instances/manifest.h"

// Where an installation's manifest comes from: the community back-end when the caller names one, otherwise
// the local instance database. The preparation asks the back-end directly; the launch, the versioned modpack
// sync and the instance_manifest command go through read_instance_manifest.
namespace quillon::instances {

inline constexpr std::string_view kManifestRejectedWhat = "manifest de instancia";
inline constexpr std::string_view kManifestMissingMember = "manifest";
inline constexpr std::string_view kManifestNotFound = "manifest de instancia no encontrado";

// GET "{base}/v1/instances/{id}/manifest" followed by the profile query (append_profile_query with this
// device's id), the id percent-encoded, the base without its trailing "/". One request, no retry. A reply
// object with the key "instance_uuid" (whatever its value) is the manifest; otherwise its member "manifest"
// is; anything else is "backend no devolvio manifest". A status outside 200-299 answers
// "backend rechazo manifest de instancia: {status}. {body}". Nothing is stored.
Outcome<InstanceManifest> fetch_instance_manifest(const BackendHttp& http, std::string_view backend_url,
                                                  std::string_view id, const std::optional<std::string>& profile_id,
                                                  const std::optional<std::string>& profile_name);

// With a back-end base (trim_backend_url of `backend_url`): fetch_instance_manifest, success or failure; the
// database is never consulted then. Without one: one transaction of `db` (LocalDb::update) that gives every
// instance without a manifest its default one and answers a copy of the first manifest whose instance_uuid
// equals `id` byte for byte; with none, "manifest de instancia no encontrado" and nothing is saved.
Outcome<InstanceManifest> read_instance_manifest(const LocalDb& db, const BackendHttp& http,
                                                 const std::optional<std::string>& backend_url, std::string_view id,
                                                 const std::optional<std::string>& profile_id,
                                                 const std::optional<std::string>& profile_name);

// The instance_manifest command: the installation id of `instance_uuid` and `edition`, then
// read_instance_manifest with it, answered as instance_manifest_to_json writes it.
Outcome<std::string> instance_manifest_reply(const LocalDb& db, const BackendHttp& http,
                                             std::string_view instance_uuid, std::optional<InstanceEdition> edition,
                                             const std::optional<std::string>& backend_url,
                                             const std::optional<std::string>& profile_id,
                                             const std::optional<std::string>& profile_name);

}  // namespace quillon::instances
