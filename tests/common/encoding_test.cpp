/*
 * Tests hex and base64 conversion: lowercase hex output, a hex decoder that accepts either case
 * and refuses anything but whole pairs of digits, and base64 in standard and URL-safe alphabets
 * under Required, None or Optional padding. Decoders return an optional that is empty on any
 * refusal, and the refusal table pins down how strict decoding is.
 */
#include "common/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

std::vector<unsigned char> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Hex, RoundTripAndRefusals) {
  const std::vector<unsigned char> all = [] {
    std::vector<unsigned char> v;
    for (int i = 0; i < 256; ++i) v.push_back(static_cast<unsigned char>(i));
    return v;
  }();
  // All 256 byte values give 512 lowercase digits, two per byte, so 0x00 becomes "00" and 0xff
  // becomes "ff".
  const std::string hex = to_lower_hex(all);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 8), "fcfdfeff");
  EXPECT_EQ(from_hex(hex), all);
  EXPECT_EQ(to_lower_hex(std::string_view("\x01\xAB", 2)), "01ab");
  EXPECT_EQ(from_hex("DEADbeef"), (std::vector<unsigned char>{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(from_hex(""), std::vector<unsigned char>{});
  // Refused: odd lengths, non-hex characters, surrounding spaces, a "0x" prefix and a sign.
  for (const char* bad : {"0", "abc", "0g", "g0", " 00", "00 ", "0x00", "+1"}) {
    EXPECT_FALSE(from_hex(bad).has_value()) << bad;
  }
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* padded;
    const char* bare;
  };
  // One input byte gives two characters plus "==", two give three plus "=", and three give four
  // with no padding.
  const std::vector<Case> cases{
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64_encode(std::string_view(c.plain)), c.padded);
    EXPECT_EQ(base64_encode(std::string_view(c.plain), Base64Alphabet::Standard, Base64Padding::None), c.bare);
    EXPECT_EQ(base64_decode(c.padded), bytes(c.plain)) << c.padded;
    EXPECT_EQ(base64_decode(c.bare, Base64Alphabet::Standard, Base64Padding::None), bytes(c.plain)) << c.bare;
    // Optional padding accepts both the padded and the bare form of the same text.
    EXPECT_EQ(base64_decode(c.padded, Base64Alphabet::Standard, Base64Padding::Optional), bytes(c.plain));
    EXPECT_EQ(base64_decode(c.bare, Base64Alphabet::Standard, Base64Padding::Optional), bytes(c.plain));
    EXPECT_EQ(base64_decode_string(c.padded), std::string(c.plain));
  }
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoCharacters) {
  // These four bytes are chosen so that their encoding uses mostly the two characters in which the
  // alphabets differ.
  const std::string data("\xFB\xFF\xBF\xFE", 4);
  EXPECT_EQ(base64_encode(std::string_view(data)), "+/+//g==");
  EXPECT_EQ(base64_encode(std::string_view(data), Base64Alphabet::UrlSafe), "-_-__g==");
  // base64url_encode writes no padding, yet base64url_decode accepts the text with or without it.
  EXPECT_EQ(base64url_encode(std::string_view(data)), "-_-__g");
  EXPECT_EQ(base64url_decode("-_-__g"), bytes(data));
  EXPECT_EQ(base64url_decode("-_-__g=="), bytes(data));
  // Each alphabet refuses the other's two characters.
  EXPECT_FALSE(base64url_decode("+/+//g").has_value());
  EXPECT_FALSE(base64_decode("-_-__g==").has_value());

  // Every byte value survives both alphabets.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
    for (auto padding : {Base64Padding::Required, Base64Padding::None}) {
      // substr(n) for n from 0 to 7 gives lengths 256 down to 249, covering every remainder modulo
      // 3 in each alphabet and padding mode.
      for (std::size_t n = 0; n < 8; ++n) {
        const std::string_view part = std::string_view(all).substr(n);
        EXPECT_EQ(base64_decode(base64_encode(part, alphabet, padding), alphabet, padding), bytes(part));
      }
    }
  }
}

TEST(Base64, StrictDecodingRefusals) {
  struct Case {
    const char* text;
    Base64Padding padding;
  };
  const auto R = Base64Padding::Required, N = Base64Padding::None, O = Base64Padding::Optional;
  const std::vector<Case> cases{
      {"Zg", R},         // padding missing
      {"Zm8", R},
      {"Zg==", N},       // padding not allowed
      {"Zg=", O},        // incomplete padding
      {"Zg=", R},
      {"Zm8==", O},      // too much padding
      {"Z===", O},
      {"====", R},
      {"=", O},
      {"Z", O},          // a lone character holds no whole byte
      {"Zm9vY", O},
      {"Zh==", R},       // unused bits not zero
      {"Zm9=", R},
      {"Zh", N},
      {"Zg==Zg==", R},   // padding in the middle
      {"Z=g=", R},
      {"Zm 9v", O},      // white space and line breaks
      {"Zm9v\n", O},
      {"Zm9v\r\nYmFy", O},
      {"Zm9*", R},       // characters outside the alphabet
      {"Zm9v-_==", R},
      {"Zm\x80v", R},
      {std::string_view("Zm\0v", 4).data(), R},
  };
  for (const Case& c : cases) EXPECT_FALSE(base64_decode(c.text, Base64Alphabet::Standard, c.padding).has_value())
      << c.text;
  // Case holds a const char*, so the table entry with an embedded NUL ends at that NUL; this call
  // passes all four bytes so that the NUL itself reaches the decoder.
  EXPECT_FALSE(base64_decode(std::string_view("Zm\0v", 4)).has_value());
}

}  // namespace
}  // namespace quillon
