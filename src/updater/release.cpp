/*
 * Reads the JSON release description served by update endpoints, and parses and prints RFC 3339
 * publication dates. parse_release_description requires a semantic `version`. It accepts optional
 * text `notes` and `pub_date`, the date being checked by parse_release_date. It then reads either
 * a `platforms` object or a single top-level url/signature pair, which is stored under the empty
 * key. parse_release_date walks fixed character positions and fills a ReleaseDate;
 * format_release_date writes one back in a different, longer layout.
 */
#include "updater/release.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace quillon::updater {

namespace {

// Reads exactly `n` decimal digits starting at `pos`, after a bounds check, so callers can test
// positions without checking the length first; e.g. "2025" gives 2025, while "20a5" or a short
// text gives false.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Indexes by month, so the month must be 1..12; parse_release_date checks that range before it
  // calls this, thanks to short-circuit order.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool fail_release(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

// A missing key or null gives nothing with `bad` untouched; any other non-string sets `bad`. The
// flag is never cleared here, so a caller has to stop as soon as it is set.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key, bool& bad) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// `where` names the object in the reason, e.g. "linux-x86_64 has no text `url`".
bool read_artefact(const nlohmann::json& value, PlatformArtefact& out, std::string* why, std::string_view where) {
  if (!value.is_object()) return fail_release(why, fmt::format("{} is not an object", where));
  auto url = value.find("url");
  auto signature = value.find("signature");
  if (url == value.end() || !url->is_string()) return fail_release(why, fmt::format("{} has no text `url`", where));
  if (signature == value.end() || !signature->is_string()) {
    return fail_release(why, fmt::format("{} has no text `signature`", where));
  }
  out.url = url->get<std::string>();
  out.signature = signature->get<std::string>();
  return true;
}

}  // namespace

std::optional<ReleaseDate> parse_release_date(std::string_view s) {
  ReleaseDate d;
  // The shortest valid form, "YYYY-MM-DDTHH:MM:SSZ", is 20 characters long. Positions 0 to 18 hold
  // the fixed fields, and position 19 onward holds the fraction and the offset.
  if (!digits(s, 0, 4, d.year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, d.month) || s[7] != '-' ||
      !digits(s, 8, 2, d.day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, d.hour) || s[13] != ':' ||
      !digits(s, 14, 2, d.minute) || s[16] != ':' || !digits(s, 17, 2, d.second)) {
    return std::nullopt;
  }
  // Calendar check, e.g. 2024-02-29 passes, 2025-02-29 fails, and second 60 is refused.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month) || d.hour > 23 ||
      d.minute > 59 || d.second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::uint32_t nanos = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // At most nine fraction digits are read, which is enough for nanoseconds; a tenth digit
      // refuses the text.
      if (pos - start >= 9) return std::nullopt;
      nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales the fraction to nanoseconds, e.g. ".25" reads 25 and becomes 250000000.
    for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
    d.nanosecond = nanos;
  }
  // An offset designator must follow the seconds or the fraction.
  if (pos >= s.size()) return std::nullopt;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0;
    int om = 0;
    // Example: "+02:00" gives oh=2, om=0 and offset 7200, and "-05:30" gives -19800. The `pos + 3`
    // test keeps the index of the colon inside the text.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    d.offset_seconds = (s[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    // Skips the sign, two hour digits, the colon and two minute digits.
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Nothing may follow the offset.
  if (pos != s.size()) return std::nullopt;
  return d;
}

std::string format_release_date(const ReleaseDate& d) {
  // A nine-digit fraction with trailing zeros removed but at least one digit kept: 250000000 gives
  // "25", and 0 gives "0".
  std::string fraction = fmt::format("{:09}", d.nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  int offset = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
  // The hour is printed unpadded and the offset is split into hours, minutes and seconds, e.g.
  // -19800 prints as "-05:30:00".
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", d.year, d.month, d.day, d.hour,
                     d.minute, d.second, fraction, d.offset_seconds < 0 ? '-' : '+', offset / 3600,
                     offset / 60 % 60, offset % 60);
}

std::optional<ReleaseDescription> parse_release_description(std::string_view json_text, std::string* why) {
  // Parsing with exceptions disabled returns a discarded value instead of throwing on bad JSON.
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) {
    fail_release(why, "the release description is not JSON");
    return std::nullopt;
  }
  if (!doc.is_object()) {
    fail_release(why, "the release description is not a JSON object");
    return std::nullopt;
  }
  ReleaseDescription release;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) {
    fail_release(why, "the release description has no text `version`");
    return std::nullopt;
  }
  // The version text is kept verbatim beside its parsed form, for display.
  release.version_text = version->get<std::string>();
  std::string reason;
  auto parsed = parse_semver(release.version_text, &reason);
  if (!parsed) {
    fail_release(why, fmt::format("the release version is no semantic version: {}", reason));
    return std::nullopt;
  }
  release.version = std::move(*parsed);

  bool bad = false;
  release.notes = optional_text(doc, "notes", bad);
  if (bad) {
    fail_release(why, "the release `notes` are not text");
    return std::nullopt;
  }
  auto date_text = optional_text(doc, "pub_date", bad);
  if (bad) {
    fail_release(why, "the release `pub_date` is not text");
    return std::nullopt;
  }
  if (date_text) {
    release.pub_date = parse_release_date(*date_text);
    if (!release.pub_date) {
      fail_release(why, "the release `pub_date` is no RFC 3339 date and time");
      return std::nullopt;
    }
  }

  auto platforms = doc.find("platforms");
  if (platforms != doc.end()) {
    if (!platforms->is_object()) {
      fail_release(why, "the release `platforms` are not an object");
      return std::nullopt;
    }
    // Every well-formed entry is kept under its platform key; malformed ones are skipped without a
    // reason.
    for (const auto& [key, value] : platforms->items()) {
      PlatformArtefact artefact;
      // A malformed entry for another platform does not spoil this one's.
      if (read_artefact(value, artefact, nullptr, key)) release.platforms.emplace(key, std::move(artefact));
    }
  } else if (doc.contains("url")) {
    PlatformArtefact artefact;
    if (!read_artefact(doc, artefact, why, "the release description")) return std::nullopt;
    release.platforms.emplace("", std::move(artefact));
  } else {
    fail_release(why, "the release description has neither `platforms` nor `url`");
    return std::nullopt;
  }
  return release;
}

}  // namespace quillon::updater
