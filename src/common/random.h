#pragma once

#include <span>
#include <string>
#include <string_view>

// Randomness from the operating system's cryptographic source.
namespace quillon {

// Fills `out`; throws std::runtime_error only if the system source fails.
void random_bytes(std::span<unsigned char> out);

// A random UUID version 4: 36 lower-case characters with hyphens.
std::string uuid_v4();

// True for a UUID written as 36 characters (8-4-4-4-12 hex digits, either case).
bool is_uuid_text(std::string_view text);

}  // namespace quillon
