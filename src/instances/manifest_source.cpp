/*
 * Resolves an installation's manifest either from the back-end over HTTP or from the local
 * database, and formats it for the instance_manifest command's reply. instance_manifest_reply
 * derives the installation id first. read_instance_manifest then picks the source by whether a
 * back-end base remains after trimming. fetch_instance_manifest builds the request URL, accepts
 * the reply either as the bare manifest or wrapped in a member, and parses it into an
 * InstanceManifest.
 */
#include "instances/manifest_source.h"

#include <utility>

#include "common/install_id.h"
#include "instances/installation_id.h"
#include "net/url.h"

namespace quillon::instances {

Outcome<InstanceManifest> fetch_instance_manifest(const BackendHttp& http, std::string_view backend_url,
                                                  std::string_view id, const std::optional<std::string>& profile_id,
                                                  const std::optional<std::string>& profile_name) {
  while (!backend_url.empty() && backend_url.back() == '/') backend_url.remove_suffix(1);
  // Trailing slashes were stripped just above, so a base ending in "/" does not produce a doubled
  // slash before "v1".
  net::Request request;
  request.url = append_profile_query(std::string(backend_url) + "/v1/instances/" + net::percent_encode(id) +
                                         "/manifest",
                                     profile_id, profile_name, device_id());
  auto reply = fetch_backend_json(http, std::move(request), kManifestRejectedWhat);
  if (!reply.ok()) return std::move(reply).take_failure();

  nlohmann::json& value = reply.value();
  nlohmann::json* chosen = nullptr;
  // The bare form is recognized by the key alone, so a reply holding "instance_uuid" is taken as
  // the manifest even when it also has a "manifest" member.
  if (value.is_object() && value.contains("instance_uuid")) {
    chosen = &value;
  } else if (value.is_object() && value.contains(kManifestMissingMember)) {
    // contains() was checked just above, so operator[] returns the existing member and inserts
    // nothing.
    chosen = &value[std::string(kManifestMissingMember)];
  } else {
    return Failed{backend_missing(kManifestMissingMember)};
  }
  auto manifest = instance_manifest_from_json_value(std::move(*chosen));
  // Only the parse error's message is kept.
  if (!manifest.ok()) return Failed{manifest.error().message};
  return std::move(manifest).value();
}

Outcome<InstanceManifest> read_instance_manifest(const LocalDb& db, const BackendHttp& http,
                                                 const std::optional<std::string>& backend_url, std::string_view id,
                                                 const std::optional<std::string>& profile_id,
                                                 const std::optional<std::string>& profile_name) {
  // Once a base is present, its result, success or failure, is final; there is no fallback to the
  // database.
  if (auto base = trim_backend_url(backend_url)) {
    return fetch_instance_manifest(http, *base, id, profile_id, profile_name);
  }
  std::optional<InstanceManifest> found;
  auto failure = db.update([&](LocalBackendDb& loaded) -> std::optional<std::string> {
    // The load has given every instance its default manifest already; this keeps the rule in one
    // transaction whatever the load does.
    build_private_instance_manifest(loaded);
    // The first match wins, and it is copied because the loaded database belongs to the
    // transaction.
    for (const InstanceManifest& manifest : loaded.manifests) {
      if (manifest.instance_uuid == id) {
        found = manifest;
        return std::nullopt;
      }
    }
    // Returning a text from the callback is how update reports the failure to the caller.
    return std::string(kManifestNotFound);
  });
  if (failure) return Failed{std::move(*failure)};
  // The callback assigns found right before its only nullopt return.
  return std::move(*found);
}

Outcome<std::string> instance_manifest_reply(const LocalDb& db, const BackendHttp& http,
                                             std::string_view instance_uuid, std::optional<InstanceEdition> edition,
                                             const std::optional<std::string>& backend_url,
                                             const std::optional<std::string>& profile_id,
                                             const std::optional<std::string>& profile_name) {
  auto id = installation_id(instance_uuid, edition);
  // An invalid uuid or edition fails here, before any back-end request or database transaction.
  if (!id.ok()) return std::move(id).take_failure();
  auto manifest = read_instance_manifest(db, http, backend_url, id.value(), profile_id, profile_name);
  if (!manifest.ok()) return std::move(manifest).take_failure();
  return instance_manifest_to_json(manifest.value());
}

}  // namespace quillon::instances
