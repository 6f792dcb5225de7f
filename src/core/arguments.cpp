/*
 * Turns the argument text of a request into typed values for one command. parse_payload checks
 * nesting depth on the raw text, then parses without exceptions; on failure it leaves a null value
 * and records why in `unreadable`. decode_arguments walks the command's ArgSpec list in table
 * order, looks each key up in the payload object and reads it through the JSON layer into the
 * matching ArgValue alternative. The payload is taken by non-const reference because free JSON
 * values are moved out of it, which leaves them null in the payload.
 */
#include "core/arguments.h"

#include <limits>

#include <fmt/format.h>

#include "json/json.h"
#include "json/text_reader.h"

namespace quillon::core {

namespace {

// Shared null that value() returns by reference when a slot holds no JSON.
const nlohmann::json kNull;

// Reads one value with the JSON layer; a reading error is thrown as the reader's own text.
template <class T>
T read_value(nlohmann::json& value) {
  // A conversion error is rethrown as json::Failure; decode_arguments catches it and uses its
  // message as the failure detail.
  auto result = json::from_value<T>(value);
  if (!result) throw json::Failure(result.error());
  return std::move(result).value();
}

}  // namespace

const nlohmann::json& Arguments::value(std::size_t i) const {
  // Any slot that is not a JSON value, including monostate for an absent or null optional, gives
  // the shared null; at() still throws for an index past the command's argument count.
  if (const auto* v = std::get_if<nlohmann::json>(&values_.at(i))) return *v;
  return kNull;
}

bool nests_deeper_than(std::string_view text, int limit) { return json::nesting_failure(text, limit).has_value(); }

Payload parse_payload(std::string_view args_json) {
  Payload payload;
  // Empty text leaves value null and unreadable empty, so optional arguments decode as none and
  // required ones fail as missing.
  if (args_json.empty()) return payload;
  if (nests_deeper_than(args_json, kArgumentNestingLimit)) {
    payload.unreadable = fmt::format("the argument text nests deeper than {} levels", kArgumentNestingLimit);
    return payload;
  }
  // With allow_exceptions false, bad text gives a discarded value instead of throwing; it is reset
  // to null so later lookups find no keys.
  payload.value = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (payload.value.is_discarded()) {
    payload.value = nullptr;
    payload.unreadable = "the argument text could not be read as JSON";
  }
  return payload;
}

std::variant<Arguments, std::string> decode_arguments(const CommandSpec& spec, Payload& payload) {
  std::vector<ArgValue> values;
  values.reserve(spec.args.size());
  // The unreadable and bytes checks sit inside the loop, so a command with no arguments succeeds
  // even on unreadable text or a bytes payload, while one with arguments fails on its first key.
  for (const ArgSpec& arg : spec.args) {
    auto failure = [&](std::string_view detail) {
      return fmt::format("invalid args `{}` for command `{}`: {}", arg.key, spec.name, detail);
    };
    if (payload.unreadable) return failure(*payload.unreadable);
    if (payload.is_bytes) {
      return failure(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                 spec.name, arg.key));
    }
    nlohmann::json* found = nullptr;
    if (payload.value.is_object()) {
      auto it = payload.value.find(arg.key);
      if (it != payload.value.end()) found = &*it;
    }
    const bool optional =
        arg.kind == ArgKind::opt_text || arg.kind == ArgKind::opt_edition || arg.kind == ArgKind::opt_value;
    if (found == nullptr && !optional) {
      return failure(fmt::format("command {} missing required key {}", spec.name, arg.key));
    }
    // An absent key and an explicit null both decode as monostate for an optional kind; a required
    // key that is present but null is handed to the reader.
    if (optional && (found == nullptr || found->is_null())) {
      values.emplace_back(std::monostate{});
      continue;
    }
    try {
      switch (arg.kind) {
        case ArgKind::text:
        case ArgKind::opt_text:
          values.emplace_back(read_value<std::string>(*found));
          break;
        case ArgKind::opt_edition:
          values.emplace_back(read_value<instances::InstanceEdition>(*found));
          break;
        case ArgKind::u32:
          values.emplace_back(read_value<std::uint32_t>(*found));
          break;
        case ArgKind::bytes:
          values.emplace_back(read_value<std::vector<std::uint8_t>>(*found));
          break;
        case ArgKind::opt_value:
          // A free value is moved out of the payload rather than copied.
          values.emplace_back(std::move(*found));
          break;
        case ArgKind::report_input:
          values.emplace_back(read_value<ReportInput>(*found));
          break;
        case ArgKind::settings:
          values.emplace_back(read_value<LauncherSettings>(*found));
          break;
      }
    } catch (const json::Failure& error) {
      return failure(error.error().message);
    }
  }
  return Arguments(std::move(values));
}

}  // namespace quillon::core
