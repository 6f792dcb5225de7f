#include "files/temporary_name.h"

#include <unistd.h>

#include <algorithm>

#include "common/random.h"

namespace quillon::files {

namespace {

constexpr std::size_t kUuidText = 36;

bool continues_a_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes of the UTF-8 character that starts `text` (one for a byte that starts none), within its size.
std::size_t first_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(length, text.size());
}

// The name part of a temporary in `form` with a UUID text: what stands between its leading "." and the form's
// `before`; nothing for any other name.
std::optional<std::string_view> name_part(std::string_view candidate, TemporaryForm form) {
  const std::size_t fixed = 1 + form.before.size() + kUuidText + form.after.size();
  if (candidate.size() <= fixed || candidate.front() != '.' || !candidate.ends_with(form.after)) return std::nullopt;
  std::string_view rest = candidate.substr(0, candidate.size() - form.after.size());
  if (!is_uuid_text(rest.substr(rest.size() - kUuidText))) return std::nullopt;
  rest.remove_suffix(kUuidText);
  if (!rest.ends_with(form.before)) return std::nullopt;
  rest.remove_suffix(form.before.size());
  return rest.substr(1);
}

}  // namespace

std::size_t joined_path_bytes(std::string_view relative) {
  std::size_t bytes = 0;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (!part.empty() && part != ".") bytes += (bytes > 0 ? 1 : 0) + part.size();
    start = end + 1;
  }
  return bytes;
}

std::optional<std::string> too_long_for_file_system(std::string_view relative, std::size_t name_limit) {
  if (joined_path_bytes(relative) > kMaxPathBytes) {
    std::string text(kPathTooLongText);
    return text.append(shown_path(relative));
  }
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    if (end - start > name_limit) {
      std::string text(kNameTooLongText);
      return text.append(relative);
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool is_too_long_for_file_system(std::string_view text) {
  return text.find(kNameTooLongText) != std::string_view::npos || text.find(kPathTooLongText) != std::string_view::npos;
}

std::string shown_path(std::string_view path) {
  if (path.size() <= kShownPathBytes) return std::string(path);
  constexpr std::string_view kGap = "\xE2\x80\xA6";  // …
  const std::size_t half = (kShownPathBytes - kGap.size()) / 2;
  // The end begins at a character's first byte: at most three steps forward from the cut.
  std::size_t from = path.size() - half;
  for (int step = 0; step < 3 && continues_a_character(path[from]); ++step) ++from;
  // A name longer than that reaches back to its separator (a path of one name, to the start), unless no file
  // system takes it.
  const std::size_t separator = path.find_last_of("/\\");
  const std::size_t name_start = separator == std::string_view::npos ? 0 : separator + 1;
  if (name_start < from && path.size() - name_start <= kMaxNameBytes) from = name_start == 0 ? 0 : separator;
  const std::size_t end_bytes = path.size() - from;
  const std::size_t left = end_bytes < kShownPathBytes - kGap.size() ? kShownPathBytes - kGap.size() - end_bytes : 0;
  const std::string_view head = utf8_start(path, std::max(std::min(half, left), kShownStartBytes));
  // A cut that would not shorten the path.
  if (head.size() + kGap.size() >= from) return std::string(path);
  std::string shown;
  shown.reserve(head.size() + kGap.size() + end_bytes);
  shown.append(head).append(kGap).append(path.substr(from));
  return shown;
}

std::size_t name_limit(int folder) {
  const long said = ::fpathconf(folder, _PC_NAME_MAX);
  if (said <= 0) return kMaxNameBytes;
  return std::min(static_cast<std::size_t>(said), kMaxNameBytes);
}

std::string_view utf8_start(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  // A UTF-8 character is at most four bytes: three steps back reach its first byte.
  while (cut > 0 && limit - cut < 3 && continues_a_character(text[cut])) --cut;
  if (continues_a_character(text[cut])) cut = limit;
  return text.substr(0, cut);
}

std::string fitted_name(std::string_view name, std::string_view tail, std::size_t limit) {
  std::string_view kept = name;
  if (name.size() + tail.size() > limit) {
    kept = utf8_start(name, limit > tail.size() ? limit - tail.size() : 0);
    if (kept.empty() && !name.empty()) kept = name.substr(0, first_character(name));
  }
  std::string fitted;
  fitted.reserve(kept.size() + tail.size());
  fitted.append(kept).append(tail);
  return fitted;
}

std::string temporary_name(std::string_view name, TemporaryForm form, std::string_view unique, std::size_t limit) {
  std::string tail;
  tail.reserve(form.before.size() + unique.size() + form.after.size());
  tail.append(form.before).append(unique).append(form.after);
  std::string hidden = ".";
  hidden += fitted_name(name, tail, limit > 0 ? limit - 1 : 0);
  return hidden;
}

std::string temporary_name_in(int folder, std::string_view name, TemporaryForm form) {
  return temporary_name(name, form, uuid_v4(), name_limit(folder));
}

bool is_temporary(std::string_view candidate, TemporaryForm form) { return name_part(candidate, form).has_value(); }

bool is_temporary_of(std::string_view name, std::string_view candidate, TemporaryForm form) {
  const std::optional<std::string_view> part = name_part(candidate, form);
  if (!part) return false;
  if (*part == name) return true;
  // Shortened: the start of the name that temporary_name keeps, in a temporary no longer than a name may be.
  return part->size() < name.size() && name.starts_with(*part) && utf8_start(name, part->size()).size() == part->size() &&
         candidate.size() <= kMaxNameBytes;
}

}  // namespace quillon::files
