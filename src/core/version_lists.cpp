/*
 * Fetches the game version manifest and the Fabric loader list and reduces each to a capped list
 * of names. Each body is parsed in two passes, the strict reader first and then nlohmann. Up to a
 * fixed number of string members are kept, and the answer is those names as a compact JSON array
 * or the failure text.
 */
#include "core/version_lists.h"

#include <nlohmann/json.hpp>

#include "common/endpoints.h"
#include "json/json.h"
#include "net/http_client.h"

namespace quillon::core {

namespace {

// The caps keep the earliest entries, e.g. a manifest listing 800 versions gives the ids of its
// first 50 usable entries.
constexpr std::size_t kMaxGameVersions = 50;
constexpr std::size_t kMaxLoaderVersions = 30;
constexpr std::string_view kDecodingFailure = "error decoding response body: ";

// Reads the whole body as one JSON value; the strict reader checks it first so that its message (with the
// position) is the one reported, and so that no parse recurses on hostile nesting.
std::variant<nlohmann::json, std::string> parse_body(std::string_view body) {
  try {
    json::TextReader reader(body);
    reader.skip_value();
    reader.finish();
  } catch (const json::Failure& failure) {
    return std::string(kDecodingFailure) + failure.error().message;
  }
  auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Reached only when nlohmann rejects a body the strict reader passed; the message is then
  // generic.
  if (value.is_discarded()) return std::string(kDecodingFailure) + "expected value";
  return value;
}

void collect(const nlohmann::json& entries, const char* member, std::size_t limit, std::vector<std::string>& out) {
  for (const auto& entry : entries) {
    // The limit counts names taken, not entries seen: with 60 entries of which 10 are not objects
    // or lack a string member, 50 names still come out.
    if (out.size() >= limit) break;
    if (!entry.is_object()) continue;
    auto it = entry.find(member);
    if (it != entry.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
}

BodyResult names_reply(const NameList& names) {
  if (const auto* failure = std::get_if<std::string>(&names)) return BodyResult::failure(*failure);
  return BodyResult::value(json::to_compact(std::get<std::vector<std::string>>(names)));
}

// One GET with a client of default settings; the status is not examined.
std::variant<std::string, std::string> fetch(const std::string& url) {
  net::HttpClient client;
  net::Request request;
  request.url = url;
  auto result = client.send(request);
  // Both alternatives are strings, so the index chooses: 0 is the body, 1 the transport error
  // text. A non-2xx reply is still index 0, and its body is parsed.
  if (!result.ok()) return std::variant<std::string, std::string>(std::in_place_index<1>, result.error->message);
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(result.response->body));
}

}  // namespace

NameList game_version_names(std::string_view body) {
  auto parsed = parse_body(body);
  if (auto* failure = std::get_if<std::string>(&parsed)) return *failure;
  const auto& document = std::get<nlohmann::json>(parsed);
  std::vector<std::string> names;
  // A top-level value that is not an object, or a missing or non-array "versions", answers an
  // empty list rather than a failure.
  if (document.is_object()) {
    auto versions = document.find("versions");
    if (versions != document.end() && versions->is_array()) collect(*versions, "id", kMaxGameVersions, names);
  }
  return names;
}

NameList loader_version_names(std::string_view body) {
  auto parsed = parse_body(body);
  if (auto* failure = std::get_if<std::string>(&parsed)) return *failure;
  auto& document = std::get<nlohmann::json>(parsed);
  // Unlike the manifest, a loader body of the wrong JSON type fails, with the found type named by
  // json::describe.
  if (!document.is_array()) {
    return std::string(kDecodingFailure) + "invalid type: " + json::describe(document) + ", expected a sequence";
  }
  std::vector<std::string> names;
  collect(document, "version", kMaxLoaderVersions, names);
  return names;
}

BodyResult version_list() {
  auto body = fetch(current_endpoints().version_manifest + "/mc/game/version_manifest_v2.json");
  // A transport failure is answered as is, and nothing is parsed.
  if (body.index() == 1) return BodyResult::failure(std::get<1>(std::move(body)));
  return names_reply(game_version_names(std::get<0>(body)));
}

BodyResult fabric_loader_version_list() {
  auto body = fetch(current_endpoints().fabric_meta + "/v2/versions/loader");
  if (body.index() == 1) return BodyResult::failure(std::get<1>(std::move(body)));
  return names_reply(loader_version_names(std::get<0>(body)));
}

}  // namespace quillon::core
