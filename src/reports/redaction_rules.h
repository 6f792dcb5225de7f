#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The rules of the report redaction, one scanner each, in the order they run (after the home folder's own
// path, which redaction.cpp replaces between the first and the second rule). Each rule reads the previous
// rule's output and replaces its matches, leftmost first and never overlapping, as a backtracking
// regular-expression engine would replace the pattern written beside the rule in redaction_rules.cpp;
// within one rule, matching always reads that rule's input, so a replacement never feeds the same rule.
//
// Every scanner does work in proportion to its input: each one counts the bytes it looks at, and a rule
// that exceeds its budget stops and gives nothing, so a mistake costs a log, never minutes or a secret.
// Internal to the reports module and its tests.
namespace quillon::reports::detail {

class Scan;
class Substitution;

struct RedactionRule {
  std::string_view name;
  // The text that takes the place of a match (after the kept part of it, if any).
  std::string_view replacement;
  // Finds every match of the rule in the scan's text and hands each to the substitution; false when the
  // scan's budget ran out.
  bool (*find)(Scan& scan, Substitution& out);
};

// Steps a rule may take per byte of its input (plus a small constant), far above what any scanner needs.
inline constexpr std::uint64_t kWorkPerByte = 64;

// The rules in order.
std::span<const RedactionRule> redaction_rules();

// Applies one rule to `text` in place (`home` is the home folder whose path the home rule replaces;
// `scratch` is any buffer, which the rule may fill and swap with the text). False, and the text unchanged,
// when the rule needed more than `budget` steps; `work`, when given, receives the steps taken.
bool apply_redaction_rule(const RedactionRule& rule, std::string& text, std::string& scratch, std::string_view home,
                          std::uint64_t budget, std::uint64_t* work = nullptr);

// The budget of one rule over a text of `size` bytes: kWorkPerByte per byte, unless a test set a limit.
std::uint64_t redaction_budget(std::size_t size);

// Tests only: every rule may take at most `limit` steps (0: the usual budget); answers the previous limit.
std::uint64_t set_redaction_work_limit_for_test(std::uint64_t limit);

}  // namespace quillon::reports::detail
