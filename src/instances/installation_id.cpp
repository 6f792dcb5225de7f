/*
 * Validates installation ids and derives an instance's installation id and folder.
 * check_installation_id is the single gate. installation_id applies it to the derived id, and
 * instance_directory applies it before asking for the client data folder, so no folder path is
 * built from a refused id.
 */
#include "instances/installation_id.h"

#include <array>

namespace quillon::instances {

namespace {

constexpr std::array<std::string_view, 3> kOfficialInstances = {"quillon-rpg", "quillon-cobble", "quillon-vanilla"};

bool allowed_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

std::optional<std::string> check_installation_id(std::string_view id) {
  // Length counts bytes; "." and ".." are refused as folder names, while "..." passes.
  bool valid = !id.empty() && id.size() <= kMaxInstallationIdLength && id != "." && id != "..";
  for (char c : id) valid = valid && allowed_byte(c);
  if (valid) return std::nullopt;
  return std::string(kInvalidInstallationId) + std::string(id);
}

Outcome<std::string> installation_id(std::string_view instance_uuid, std::optional<InstanceEdition> edition) {
  std::string id(instance_uuid);
  if (edition == InstanceEdition::Light) {
    for (std::string_view official : kOfficialInstances) {
      // "quillon-rpg" with the light edition becomes "quillon-rpg-light", 17 bytes and within the
      // limit.
      if (instance_uuid == official) id += kLightSuffix;
    }
  }
  if (auto refusal = check_installation_id(id)) return Failed{std::move(*refusal)};
  return id;
}

DirResult instance_directory(std::string_view installation_id) {
  if (auto refusal = check_installation_id(installation_id)) return DirResult{std::nullopt, std::move(*refusal)};
  DirResult data = client_data_dir();
  if (!data.ok()) return data;
  return DirResult{*data.path / kInstancesFolder / std::string(installation_id), {}};
}

}  // namespace quillon::instances
