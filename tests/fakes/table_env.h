#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/client_home.h"

namespace quillon::testing {

// An environment made of a fixed table; anything not in it is unset.
inline EnvLookup table_env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace quillon::testing
