#pragma once

#include <string>
#include <string_view>

namespace quillon::net {

// The standard reason phrase of an HTTP status ("Service Unavailable" for 503), or "" for a number without
// one. Fixed here because HTTP/2 carries no phrase on the wire.
std::string_view reason_phrase(int status);

// "503 Service Unavailable"; "599 <unknown status code>" for a number without a phrase.
std::string status_text(int status);

}  // namespace quillon::net
