/*
 * Converts bytes to and from lower-case hex and base64 text in the standard or URL-safe alphabet.
 * Encoding writes whole three-byte groups first, then the one- or two-byte remainder. Decoding
 * splits off up to two trailing "=", checks the padding rule and the length of the last partial
 * group, then decodes four-character groups through reverse tables built at compile time. A decode
 * that breaks any rule returns nullopt, never a partial result.
 */
#include "common/encoding.h"

#include <array>
#include <cstdint>

namespace quillon {
namespace {

// Indexed by a four-bit value, 0 to 15; the terminating null is never read.
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each of the 256 byte values to its six-bit value in the alphabet, or to -1; "=", white
// space and every other outside byte stay -1.
constexpr std::array<std::int8_t, 256> reverse_table(const char* alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStandardReverse = reverse_table(kStandard);
constexpr auto kUrlSafeReverse = reverse_table(kUrlSafe);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::span<const unsigned char> as_bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace

// Two characters per byte, high nibble first: 0xAB becomes "ab".
std::string to_lower_hex(std::span<const unsigned char> bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string to_lower_hex(std::string_view bytes) { return to_lower_hex(as_bytes(bytes)); }

std::optional<std::vector<unsigned char>> from_hex(std::string_view text) {
  // Odd lengths are refused; empty text yields an empty vector.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return out;
}

std::string base64_encode(std::span<const unsigned char> bytes, Base64Alphabet alphabet, Base64Padding padding) {
  const char* table = alphabet == Base64Alphabet::UrlSafe ? kUrlSafe : kStandard;
  const bool pad = padding == Base64Padding::Required;
  std::string out;
  // Room for the padded length: 4 bytes give (4+2)/3*4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out.push_back(table[v >> 18]);
    out.push_back(table[(v >> 12) & 63]);
    out.push_back(table[(v >> 6) & 63]);
    out.push_back(table[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left gives two characters: 0x41 makes v = 0x410000, table[16] twice, so "QQ" and then
  // "==".
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(table[v >> 18]);
    out.push_back(table[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(table[v >> 18]);
    out.push_back(table[(v >> 12) & 63]);
    out.push_back(table[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  return base64_encode(as_bytes(bytes), alphabet, padding);
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                                        Base64Padding padding) {
  const auto& table = alphabet == Base64Alphabet::UrlSafe ? kUrlSafeReverse : kStandardReverse;

  // Separate the padding from the data characters.
  std::size_t pad_count = 0;
  while (pad_count < text.size() && pad_count < 2 && text[text.size() - 1 - pad_count] == '=') ++pad_count;
  // At most two "=" are split off, so "A===" leaves "A=" as data, and that "=" then fails the
  // table lookup.
  const std::string_view data = text.substr(0, text.size() - pad_count);
  if (pad_count > 0) {
    if (padding == Base64Padding::None) return std::nullopt;
    if (text.size() % 4 != 0) return std::nullopt;
  } else if (padding == Base64Padding::Required && text.size() % 4 != 0) {
    return std::nullopt;
  }
  const std::size_t tail = data.size() % 4;  // characters of the last, partial group
  // A single leftover character carries only six bits, less than one byte, so no padding mode
  // admits it.
  if (tail == 1) return std::nullopt;
  if (pad_count > 0 && tail + pad_count != 4) return std::nullopt;

  std::vector<unsigned char> out;
  out.reserve(data.size() / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) {
    const int a = table[static_cast<unsigned char>(data[i])], b = table[static_cast<unsigned char>(data[i + 1])],
              c = table[static_cast<unsigned char>(data[i + 2])], d = table[static_cast<unsigned char>(data[i + 3])];
    // Table values are 0 to 63 or -1, so the OR is negative exactly when some character lies
    // outside the alphabet.
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t v = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | std::uint32_t(d);
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
  }
  // A tail of 0 means no partial group; a tail of 1 was refused above.
  if (tail >= 2) {
    const int a = table[static_cast<unsigned char>(data[i])], b = table[static_cast<unsigned char>(data[i + 1])];
    // A two-character tail has no third character; zero keeps it out of v.
    const int c = tail == 3 ? table[static_cast<unsigned char>(data[i + 2])] : 0;
    if ((a | b | c) < 0) return std::nullopt;
    // For "QQ", a = b = 16 gives v = 0x410000, whose low 16 bits are zero, so one byte 0x41
    // results; "QR" leaves 0x1000 there and is refused.
    const std::uint32_t v = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6;
    // The bits below the last whole byte must be zero, so that every text has one decoding.
    if (tail == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    if (tail == 3 && (v & 0xFF) != 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(v >> 16));
    // Three characters carry 18 bits, enough for two whole bytes.
    if (tail == 3) out.push_back(static_cast<unsigned char>(v >> 8));
  }
  return out;
}

std::optional<std::string> base64_decode_string(std::string_view text, Base64Alphabet alphabet,
                                                Base64Padding padding) {
  // Refusals pass through unchanged; the decoded bytes are copied into the string as they are,
  // zero bytes included.
  auto bytes = base64_decode(text, alphabet, padding);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace quillon
