#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/client_home.h"
#include "common/outcome.h"
#include "instances/instance_types.h"

// The installation id: the key under which one edition of one instance lives on disk (its folder below the
// data folder's "instances"), in the local database and in the install states. The light edition of the three
// official instances has its own installation; every other instance has one, keyed by its uuid.
//
// An id comes from outside (the interface, the back-end's instance list) and becomes a folder name, so it is
// checked before any file is touched: 1 to 128 bytes of ASCII letters, digits, ".", "_" and "-", and neither
// "." nor "..".
namespace quillon::instances {

inline constexpr std::size_t kMaxInstallationIdLength = 128;
inline constexpr std::string_view kLightSuffix = "-light";
// Followed by the refused id as received.
inline constexpr std::string_view kInvalidInstallationId = "id de instalacion invalido: ";
inline constexpr std::string_view kInstancesFolder = "instances";

// Nothing for a valid id, else "id de instalacion invalido: {id}".
std::optional<std::string> check_installation_id(std::string_view id);

// The uuid followed by "-light" when the edition is light and the uuid is exactly (byte for byte, no
// trimming) "quillon-rpg", "quillon-cobble" or "quillon-vanilla"; the uuid unchanged otherwise. Refused as
// check_installation_id refuses the result.
Outcome<std::string> installation_id(std::string_view instance_uuid, std::optional<InstanceEdition> edition);

// The installation's folder: client_data_dir() / "instances" / id. Creates nothing below the data folder.
// A refused id is answered before the data folder is resolved; otherwise the data folder's error text.
DirResult instance_directory(std::string_view installation_id);

}  // namespace quillon::instances
