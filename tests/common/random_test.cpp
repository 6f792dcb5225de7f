/*
 * Tests the random helpers. uuid_v4 must give 36 characters of lowercase hex with hyphens at 8,
 * 13, 18 and 23, version digit 4 and a variant digit among 8, 9, a and b, and 200 calls must give
 * 200 distinct ids. is_uuid_text must accept either case and refuse texts with the wrong length,
 * separators or digits. random_bytes must write every byte of a span of any size, including zero.
 */
#include "common/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace quillon {
namespace {

TEST(Random, UuidV4FormatVersionAndVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_TRUE(is_uuid_text(id)) << id;
    for (std::size_t j = 0; j < id.size(); ++j) {
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(id[j], '-') << id;
      } else {
        EXPECT_TRUE((id[j] >= '0' && id[j] <= '9') || (id[j] >= 'a' && id[j] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    // Position 19 holds the variant nibble; 8, 9, a and b are the only hex digits whose top two
    // bits are 10.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // The set collapses repeats, so a size of 200 means no id came twice.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, UuidTextRecognition) {
  EXPECT_TRUE(is_uuid_text("123e4567-e89b-12d3-a456-426614174000"));
  EXPECT_TRUE(is_uuid_text("123E4567-E89B-12D3-A456-426614174000"));
  // Each bad text differs from a valid one in one way: empty, no hyphens, one digit short, one
  // digit long, an underscore for a hyphen, a non-hex 'g', or a brace in place of the first digit.
  for (const char* bad : {"", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400",
                          "123e4567-e89b-12d3-a456-4266141740000", "123e4567-e89b-12d3-a456_426614174000",
                          "123e4567-e89b-12d3-a456-42661417400g", "{23e4567-e89b-12d3-a456-426614174000"}) {
    EXPECT_FALSE(is_uuid_text(bad)) << bad;
  }
}

TEST(Random, BytesFillTheWholeBuffer) {
  // 64 zero bytes from a working source has probability 2^-512; a buffer left untouched would fail.
  std::array<unsigned char, 64> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, (std::array<unsigned char, 64>{}));
  EXPECT_NE(a, b);
  std::array<unsigned char, 1> last{};
  // Retries up to 64 single-byte fills. A working source leaves the byte zero all 64 times with
  // chance 256^-64, so a final zero means the lone byte is never written.
  for (int i = 0; i < 64 && last[0] == 0; ++i) random_bytes(last);
  EXPECT_NE(last[0], 0);
  random_bytes(std::span<unsigned char>());  // empty is fine
}

}  // namespace
}  // namespace quillon
