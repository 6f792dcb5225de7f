/*
 * Takes random bytes from OpenSSL's RAND_bytes. uuid_v4 shapes 16 of them into a version-4 UUID,
 * and is_uuid_text checks only the textual shape.
 */
#include "common/random.h"

#include <openssl/rand.h>

#include <array>
#include <climits>
#include <stdexcept>

#include "common/encoding.h"

namespace quillon {

void random_bytes(std::span<unsigned char> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so larger spans are filled in chunks of at most INT_MAX
    // bytes.
    const std::size_t n = out.size() < static_cast<std::size_t>(INT_MAX) ? out.size() : INT_MAX;
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("random source failed");
    out = out.subspan(n);
  }
}

std::string uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  random_bytes(bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 10xx
  const std::string hex = to_lower_hex(bytes);
  // The 32 hex digits are split 8-4-4-4-12, giving 36 characters with the version digit "4" at
  // index 14.
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20, 12);
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only the layout is checked: any version or variant digits and either case pass.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace quillon
