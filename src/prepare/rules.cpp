/*
 * Decides the platform rules of version documents for Linux on x86-64. library_rules_allow and
 * expand_argument_entry walk a rules array in which the last applying rule decides, each with its
 * own applicability test. expand_arguments then passes every allowed text through
 * substitute_placeholders. Nothing is kept between calls.
 */
#include "prepare/rules.h"

namespace quillon::prepare {

namespace {

// Any action other than exactly the string "allow" counts as a refusal when its rule applies.
bool allows(const nlohmann::json& rule) {
  const nlohmann::json* action = json_member(rule, "action");
  return action != nullptr && action->is_string() && action->get_ref<const std::string&>() == "allow";
}

bool is_text(const nlohmann::json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// A missing or non-string "os"."name" makes the rule not apply here, while argument_rule_applies
// lets it apply.
bool library_rule_applies(const nlohmann::json& rule) {
  const nlohmann::json* os = json_member(rule, "os");
  if (os == nullptr) return true;
  return is_text(json_member(*os, "name"), kRulesOsName);
}

// A missing or non-string name matches any system. "arch" is judged only as a three-letter string:
// "x86" keeps the rule out, while "x86_64" or "arm" leave it applying.
bool argument_rule_applies(const nlohmann::json& rule) {
  const nlohmann::json* os = json_member(rule, "os");
  if (os == nullptr) return true;
  const nlohmann::json* name = json_member(*os, "name");
  const bool name_matches = name == nullptr || !name->is_string() || is_text(name, kRulesOsName);
  if (!name_matches) return false;
  const nlohmann::json* arch = json_member(*os, "arch");
  if (arch != nullptr && arch->is_string() && arch->get_ref<const std::string&>().size() == 3) {
    return arch->get_ref<const std::string&>() != "x86";
  }
  return true;
}

}  // namespace

// Trace: [{"action":"allow"}, {"action":"disallow","os":{"name":"osx"}}] gives true, because the
// second rule does not apply and the first is the last one that does.
bool library_rules_allow(const nlohmann::json& library) {
  const nlohmann::json* rules = json_member(library, "rules");
  if (rules == nullptr || !rules->is_array()) return true;
  bool allowed = false;
  for (const nlohmann::json& rule : *rules) {
    if (!rule.is_object() || !library_rule_applies(rule)) continue;
    allowed = allows(rule);
  }
  return allowed;
}

// A "rules" member that is no array is ignored and the value is taken. An array whose every rule
// is skipped, for example all with "features", gives no text.
std::vector<std::string> expand_argument_entry(const nlohmann::json& entry) {
  if (entry.is_string()) return {entry.get<std::string>()};
  if (!entry.is_object()) return {};
  const nlohmann::json* rules = json_member(entry, "rules");
  if (rules != nullptr && rules->is_array()) {
    bool allowed = false;
    for (const nlohmann::json& rule : *rules) {
      if (!rule.is_object() || json_member(rule, "features") != nullptr || !argument_rule_applies(rule)) continue;
      allowed = allows(rule);
    }
    if (!allowed) return {};
  }
  const nlohmann::json* value = json_member(entry, "value");
  if (value == nullptr) return {};
  if (value->is_string()) return {value->get<std::string>()};
  std::vector<std::string> texts;
  if (value->is_array()) {
    for (const nlohmann::json& element : *value) {
      if (element.is_string()) texts.push_back(element.get<std::string>());
    }
  }
  return texts;
}

std::vector<std::string> expand_arguments(const nlohmann::json* arguments, const PlaceholderTable& placeholders) {
  std::vector<std::string> texts;
  if (arguments == nullptr || !arguments->is_array()) return texts;
  for (const nlohmann::json& entry : *arguments) {
    for (const std::string& text : expand_argument_entry(entry)) {
      texts.push_back(substitute_placeholders(text, placeholders));
    }
  }
  return texts;
}

}  // namespace quillon::prepare
