#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "updater/semver.h"

// The release description that the update endpoints serve, and the publication date in it.
//
//   {"version": "0.1.27", "notes": "...", "pub_date": "2025-03-01T09:05:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig text>"}}}
//
// An endpoint that serves one platform only may give "url" and "signature" at the top level instead of
// "platforms".
namespace quillon::updater {

// A date and time as published: the wall-clock fields at the given offset from UTC.
struct ReleaseDate {
  int year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
};

// RFC 3339 date-time ("2025-03-01T21:40:15.25+02:00", "Z" or an offset, "T"/"Z" in either case). Nothing
// for anything else, including impossible dates and second 60.
std::optional<ReleaseDate> parse_release_date(std::string_view text);

// "2025-03-01 9:05:00.0 +00:00:00": year of at least four digits, hour without a leading zero, the fraction
// as nanoseconds without trailing zeros (at least one digit), the offset with seconds.
std::string format_release_date(const ReleaseDate& date);

struct PlatformArtefact {
  std::string url;
  std::string signature;  // base64 of the detached minisign signature text
};

struct ReleaseDescription {
  std::string version_text;
  SemVer version;
  std::optional<std::string> notes;
  std::optional<ReleaseDate> pub_date;
  std::map<std::string, PlatformArtefact> platforms;
};

// Reads a release description from JSON text. On failure gives nothing and a one-line reason in `why`.
std::optional<ReleaseDescription> parse_release_description(std::string_view json_text, std::string* why);

}  // namespace quillon::updater
