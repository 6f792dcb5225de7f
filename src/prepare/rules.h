#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "prepare/version_document.h"

// The "rules" that version documents and loader profiles attach to libraries and arguments, decided for
// this launcher's one platform: Linux on x86-64. No launch feature is ever active, so a rule that depends on
// "features" never lets an argument through. Malformed rules simply do not apply; nothing here fails.
namespace quillon::prepare {

// The operating-system name the rules are compared with.
inline constexpr std::string_view kRulesOsName = "linux";

// Whether a library entry belongs to this platform. No "rules" array: yes; an empty one: no; otherwise the
// last rule that applies decides ("action" exactly "allow" lets it in), and a rule with "os" applies only
// when "os"."name" is the text "linux" ("arch" and "features" are not looked at).
bool library_rules_allow(const nlohmann::json& library);

// The texts of one argument entry before placeholders are filled: a string gives itself; an object gives
// its "value" (a string, or the strings of an array) when its rules allow it. A rule with "features" is
// skipped; a rule whose "os" names another system, or whose three-letter "arch" is "x86", does not apply.
std::vector<std::string> expand_argument_entry(const nlohmann::json& entry);

// Every entry of an argument array expanded, each text then filled from `placeholders`. Nothing (a null
// pointer) or a value that is not an array gives no text.
std::vector<std::string> expand_arguments(const nlohmann::json* arguments, const PlaceholderTable& placeholders);

}  // namespace quillon::prepare
