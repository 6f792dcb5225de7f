/*
 * Decodes UTF-8 and handles white space over string views. decode_utf8_at is the single decoder:
 * it validates one sequence at a time and reports its length even when it is invalid. The
 * trimming, splitting, validity and conversion helpers all walk text through it and treat invalid
 * bytes as ordinary non-space characters. append_utf8 is the encoder behind encode_utf8 and
 * lossy_utf8.
 */
#include "common/unicode.h"

namespace quillon {

bool is_white_space(char32_t c) {
  // Below U+0021 only tab through carriage return (U+0009 to U+000D) and space count.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B and the other zero-width characters lie outside this range and are not white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Precondition: offset < text.size(), since the lead byte is read unchecked. For example, E2 82 AC
// builds 0x02, then 0x82, then 0x20AC (€) with size 3.
Utf8Scalar decode_utf8_at(std::string_view text, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  const std::size_t left = text.size() - offset;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, offset, 1, true};

  std::size_t need;   // continuation bytes that follow
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t value;
  // Lead bytes C0 and C1 could only encode overlong ASCII, 80 to BF are stray continuation bytes,
  // and F5 to FF lie above U+10FFFF; all of them reach the one-byte invalid result below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0xFFFD, offset, 1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // An invalid result covers the lead byte plus the continuation bytes accepted so far, never
    // fewer than 1 byte, so callers always advance: E2 82 at the end of the text gives size 2, and
    // E0 80 gives size 1.
    if (i >= left) return {0xFFFD, offset, i, false};
    const unsigned char b = p[i];
    const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return {0xFFFD, offset, i, false};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, offset, need + 1, true};
}

std::string_view trim_white_space_start(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const Utf8Scalar c = decode_utf8_at(utf8, pos);
    if (!c.valid || !is_white_space(c.value)) break;
    pos += c.size;
  }
  return utf8.substr(pos);
}

std::string_view trim_white_space_end(std::string_view utf8) {
  // The scan runs forward so that characters are decoded from their lead bytes; invalid bytes
  // count as content and are kept.
  std::size_t end = 0;  // end of the last character that is not white space
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Utf8Scalar c = decode_utf8_at(utf8, pos);
    pos += c.size;
    if (!c.valid || !is_white_space(c.value)) end = pos;
  }
  return utf8.substr(0, end);
}

std::string_view trim_white_space(std::string_view utf8) {
  return trim_white_space_end(trim_white_space_start(utf8));
}

std::vector<std::string_view> split_white_space(std::string_view utf8) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Utf8Scalar c = decode_utf8_at(utf8, pos);
    const bool space = c.valid && is_white_space(c.value);
    // Pieces are views into the input, so they stay valid only while its buffer lives.
    if (space && start != std::string_view::npos) {
      pieces.push_back(utf8.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += c.size;
  }
  if (start != std::string_view::npos) pieces.push_back(utf8.substr(start));
  return pieces;
}

std::string collapse_white_space(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::string_view piece : split_white_space(utf8)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII bytes skip the decoder.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Scalar c = decode_utf8_at(bytes, pos);
    if (!c.valid) return false;
    pos += c.size;
  }
  return true;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A CR before LF is dropped, so CRLF text splits like LF text, while a lone CR stays.
    // "a\r\nb\n" gives "a" and "b", a final line break adds no empty line, and empty text gives no
    // lines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Scalar c = decode_utf8_at(bytes, pos);
    if (!c.valid) return std::nullopt;
    out.push_back(c.value);
    pos += c.size;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form and are written as U+FFFD. For
  // example, U+00E9 gives C3 A9.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  // Valid input is copied as it is, without re-encoding.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (const Utf8Scalar& scalar : Utf8Scalars(bytes)) append_utf8(out, scalar.value);
  return out;
}

}  // namespace quillon
