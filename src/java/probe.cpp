/*
 * Asks a Java executable about itself and turns the output into a version, a major number and an
 * installation record. run_java_probe runs java with -XshowSettings:properties -version without
 * the option-injecting environment variables, and fails on any unsuccessful exit.
 * probe_java_installation and probe_java_major read its text, while probe_java_version runs a
 * plain -version and scans its words. parse_java_major handles both the old "1.x" form and the
 * newer leading-number form.
 */
#include "java/probe.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "common/unicode.h"
#include "platform/process.h"

namespace quillon::java {

namespace {

// An unsigned 32-bit decimal number: an optional "+", then digits only, without overflow.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  // "+17" gives 17, "17a" and "" give nothing, and "4294967296" fails from_chars as out of range.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view strip_ends(std::string_view word, std::string_view characters) {
  const std::size_t first = word.find_first_not_of(characters);
  // A word made only of stripped characters becomes empty, and callers skip it.
  if (first == std::string_view::npos) return {};
  // The last kept index minus the first, plus one, is the length; for "\"17\"" this keeps "17".
  return word.substr(first, word.find_last_not_of(characters) - first + 1);
}

std::string probe_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

platform::ChildCommand java_command(const std::filesystem::path& java, std::vector<std::string> arguments) {
  platform::ChildCommand command;
  command.program = java;
  command.arguments = std::move(arguments);
  return command;
}

}  // namespace

// Field names in this record are the JSON keys used by installations_to_json.
const json::Record<JavaInstallation>& json_record(json::Tag<JavaInstallation>) {
  static const auto r = json::Record<JavaInstallation>("JavaInstallation")
                            .field("path", &JavaInstallation::path)
                            .field("version", &JavaInstallation::version)
                            .field("major", &JavaInstallation::major)
                            .field("architecture", &JavaInstallation::architecture)
                            .field("source", &JavaInstallation::source);
  return r;
}

std::string installations_to_json(const std::vector<JavaInstallation>& installations) {
  return json::to_compact(installations);
}

ProbeText run_java_probe(const std::filesystem::path& java, std::chrono::milliseconds limit) {
  platform::ChildCommand command = java_command(java, {"-XshowSettings:properties", "-version"});
  // These variables can add options to a java run, so they are removed from the probe's
  // environment.
  command.remove_env = {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS"};
  auto run = platform::run_captured(std::move(command), limit);
  if (!run.ok()) return {{}, fmt::format("no se pudo ejecutar Java: {}", run.error())};
  // Both streams go into one text, with stdout first and a newline between, so a property may come
  // from either stream.
  std::string text = lossy_utf8(run->out + "\n" + run->err);
  // A probe killed at its time limit ends by a signal and so counts as failed here as well.
  if (!run->status.success()) {
    // kNoOutput stands in when every line is blank, so the message still has a second part.
    std::string_view first_line = kNoOutput;
    for (std::string_view line : split_lines(text)) {
      if (!trim_white_space(line).empty()) {
        first_line = line;
        break;
      }
    }
    return {{}, fmt::format("Java termino con {}: {}", platform::exit_status_text(run->status), first_line)};
  }
  return {std::move(text), {}};
}

// The first line whose text before "=" equals the name wins; "  java.version = 17.0.9" gives
// "17.0.9".
std::optional<std::string> read_probe_property(std::string_view text, std::string_view name) {
  for (std::string_view line : split_lines(text)) {
    line = trim_white_space(line);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (trim_white_space(line.substr(0, equals)) == name) {
      return std::string(trim_white_space(line.substr(equals + 1)));
    }
  }
  return std::nullopt;
}

// "1.8.0_392" gives 8, "17.0.9" gives 17, "21-ea" gives 21, and a lone "1" or text that is not a
// number gives 0.
std::uint32_t parse_java_major(std::string_view version) {
  const std::size_t dot = version.find('.');
  const std::string_view first = version.substr(0, dot);
  if (first == "1") {
    if (dot == std::string_view::npos) return 0;
    const std::string_view rest = version.substr(dot + 1);
    return read_u32(rest.substr(0, rest.find('.'))).value_or(0);
  }
  return read_u32(first.substr(0, first.find('-'))).value_or(0);
}

ProbedInstallation probe_java_installation(const std::filesystem::path& java, std::string_view source,
                                           std::chrono::milliseconds limit) {
  ProbeText probe = run_java_probe(java, limit);
  if (!probe.ok()) return {std::nullopt, std::move(probe.error)};
  JavaInstallation found;
  found.path = probe_path_text(java);
  found.version = read_probe_property(probe.text, "java.version").value_or(std::string(kUnknown));
  // An unknown version gives major 0 rather than a failure, so callers must treat 0 as not known.
  found.major = parse_java_major(found.version);
  found.architecture = read_probe_property(probe.text, "os.arch").value_or(std::string(kUnknown));
  found.source = std::string(source);
  return {std::move(found), {}};
}

std::optional<std::string> version_from_probe_text(std::string_view text) {
  if (auto version = read_probe_property(text, "java.version")) return version;
  for (std::string_view line : split_lines(text)) {
    // A fallback for output without properties. In `openjdk version "17.0.9"`, the first word
    // after "version" (7 letters) has its quotes stripped to 17.0.9.
    const std::size_t at = line.find("version");
    if (at == std::string_view::npos) continue;
    for (std::string_view word : split_white_space(line.substr(at + 7))) {
      const std::string_view stripped = strip_ends(word, "\"'");
      if (!stripped.empty()) return std::string(stripped);
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> probe_java_major(const std::filesystem::path& java, std::chrono::milliseconds limit) {
  const ProbeText probe = run_java_probe(java, limit);
  if (!probe.ok()) return std::nullopt;
  const auto version = version_from_probe_text(probe.text);
  if (!version) return std::nullopt;
  const std::uint32_t major = parse_java_major(*version);
  // Major 0 means the version could not be read, so it becomes nothing here.
  if (major == 0) return std::nullopt;
  return major;
}

std::optional<std::uint32_t> major_from_version_output(std::string_view text) {
  for (std::string_view word : split_white_space(text)) {
    word = strip_ends(word, "\"',;");
    // Only a word starting with a digit is taken; pieces between '.', '_', '-' and '+' that are
    // not numbers are dropped.
    if (word.empty() || word.front() < '0' || word.front() > '9') continue;
    std::vector<std::uint32_t> numbers;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = word.find_first_of("._-+", start);
      if (auto n = read_u32(word.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) {
        numbers.push_back(*n);
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    if (numbers.empty()) continue;
    // A leading 1 followed by another number is the old form, so "1.8.0_392" gives 8, while
    // "17.0.9" gives 17.
    return numbers.size() >= 2 && numbers[0] == 1 ? numbers[1] : numbers[0];
  }
  return std::nullopt;
}

std::optional<std::uint32_t> probe_java_version(const std::filesystem::path& java, std::chrono::milliseconds limit) {
  auto run = platform::run_captured(java_command(java, {"-version"}), limit);
  // Unlike run_java_probe, this accepts any exit status and rejects only a failed start or a
  // timeout; stderr is scanned before stdout.
  if (!run.ok() || run->timed_out) return std::nullopt;
  return major_from_version_output(lossy_utf8(run->err + "\n" + run->out));
}

bool is_auto_detect(std::string_view java_path_setting) {
  std::string lowered(trim_white_space(java_path_setting));
  // Only ASCII letters are lowered; the check is a substring match, so surrounding text is
  // allowed.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered.find("auto detectar") != std::string::npos;
}

}  // namespace quillon::java
