#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_table.h"
#include "core/report_input.h"
#include "core/settings.h"
#include "instances/instance_types.h"

namespace quillon::core {

// The request's arguments before decoding: a parsed JSON value (normally an object), or raw bytes.
struct Payload {
  bool is_bytes = false;
  nlohmann::json value;  // null when the text was empty or could not be read: then it has no keys
  std::optional<std::string> unreadable{};  // why the text could not be read (a command with arguments fails so)
};

// Arguments nest no deeper than this; deeper text is not read.
inline constexpr int kArgumentNestingLimit = 128;

// Whether JSON text opens more than `limit` arrays or objects inside each other (strings skipped); cheap
// enough to run before anything copies or parses the text.
bool nests_deeper_than(std::string_view text, int limit);

// Reads the argument text of a request. Empty text carries no keys; text that is not JSON, or nests deeper
// than kArgumentNestingLimit, is marked unreadable.
Payload parse_payload(std::string_view args_json);

// One decoded argument; std::monostate is "none" for an optional argument.
using ArgValue = std::variant<std::monostate, std::string, std::uint32_t, std::vector<std::uint8_t>, nlohmann::json,
                              LauncherSettings, ReportInput, instances::InstanceEdition>;

// The arguments of one command, decoded in table order.
class Arguments {
 public:
  explicit Arguments(std::vector<ArgValue> values) : values_(std::move(values)) {}

  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  std::optional<std::string> opt_text(std::size_t i) const {
    if (const auto* s = std::get_if<std::string>(&values_.at(i))) return *s;
    return std::nullopt;
  }
  std::optional<instances::InstanceEdition> opt_edition(std::size_t i) const {
    if (const auto* e = std::get_if<instances::InstanceEdition>(&values_.at(i))) return *e;
    return std::nullopt;
  }
  std::uint32_t u32(std::size_t i) const { return std::get<std::uint32_t>(values_.at(i)); }
  const std::vector<std::uint8_t>& bytes(std::size_t i) const {
    return std::get<std::vector<std::uint8_t>>(values_.at(i));
  }
  // A free JSON value; null when none.
  const nlohmann::json& value(std::size_t i) const;
  const LauncherSettings& settings(std::size_t i) const { return std::get<LauncherSettings>(values_.at(i)); }
  const ReportInput& report_input(std::size_t i) const { return std::get<ReportInput>(values_.at(i)); }

 private:
  std::vector<ArgValue> values_;
};

// Decodes the arguments of `spec` from the payload in table order. On the first argument that fails, gives
// the whole failure text "invalid args `{key}` for command `{command}`: {detail}".
std::variant<Arguments, std::string> decode_arguments(const CommandSpec& spec, Payload& payload);

}  // namespace quillon::core
