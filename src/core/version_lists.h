#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/body_result.h"

namespace quillon::core {

using NameList = std::variant<std::vector<std::string>, std::string>;  // names, or the failure text

// The first 50 string "id" members of the entries under "versions" of a game version manifest. A manifest
// without such an array gives no names; a body that is not JSON fails with the client's decoding text.
NameList game_version_names(std::string_view body);

// The first 30 string "version" members of a loader list (a JSON array). A body that is not a JSON array
// fails with the client's decoding text.
NameList loader_version_names(std::string_view body);

// The two commands: one GET of the fixed document on the configured host, then the names as a compact array.
BodyResult version_list();
BodyResult fabric_loader_version_list();

}  // namespace quillon::core
