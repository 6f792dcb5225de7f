/*
 * Tests the SHA-1, SHA-256 and SHA-512 helpers: one-shot hex and byte digests, the streaming
 * Hasher, and file digests for one or several algorithms. In-memory results are checked against
 * fixed expected hex strings, and file results against the one-shot digest of the same bytes, so
 * the streaming and file paths must agree with the in-memory one. File errors come back in the
 * result's error field with an empty hex, not as exceptions.
 */
#include "common/digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fakes/permissions.h"
#include "fakes/temp_dir.h"

namespace quillon {
namespace {

using A = DigestAlgorithm;

struct KnownAnswer {
  A algorithm;
  std::string input;
  const char* hex;
};

std::vector<KnownAnswer> known_answers() {
  // The inputs include the empty message, a 56-byte message whose padding must spill into a second
  // 64-byte block, and a million bytes.
  const std::string million(1000000, 'a');
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  return {
      {A::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {A::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {A::Sha1, two_blocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {A::Sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {A::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {A::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {A::Sha256, two_blocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {A::Sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {A::Sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce"
       "80e2a9ac94fa54ca49f"},
      {A::Sha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd4741"
       "7a81a538327af927da3e"},
      {A::Sha512, million,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49a"
       "a2e4eadb217ad8cc09b"},
  };
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

TEST(Digest, KnownAnswersInOneGoAndInPieces) {
  for (const KnownAnswer& k : known_answers()) {
    const std::string name(digest_algorithm_name(k.algorithm));
    EXPECT_EQ(digest_hex(k.algorithm, k.input), k.hex) << name << " of " << k.input.size() << " bytes";
    const auto bytes = digest_bytes(k.algorithm, k.input);
    ASSERT_EQ(bytes.size(), digest_size(k.algorithm));
    EXPECT_EQ(digest_hex(k.algorithm, std::span<const unsigned char>(
                                          reinterpret_cast<const unsigned char*>(k.input.data()), k.input.size())),
              k.hex);

    // Uneven pieces that straddle the block sizes (64 and 128 bytes).
    Hasher hasher(k.algorithm);
    // Step sizes run 1, 4, 13, 40, 121, 364 and so on, so pieces end at uneven offsets across
    // block boundaries; for "abc" the pieces are "a" and then "bc".
    std::size_t pos = 0, step = 1;
    while (pos < k.input.size()) {
      const std::size_t n = std::min(step, k.input.size() - pos);
      hasher.update(std::string_view(k.input).substr(pos, n));
      pos += n;
      step = step * 3 + 1;
    }
    EXPECT_EQ(hasher.finish_hex(), k.hex) << name << " in pieces";
    // A finished hasher starts over.
    hasher.update(k.input);
    EXPECT_EQ(hasher.finish_hex(), k.hex) << name << " after finish";
  }
}

TEST(Digest, ResetDiscardsInputAndMoveKeepsState) {
  Hasher hasher(A::Sha256);
  hasher.update("garbage");
  hasher.reset();
  hasher.update("ab");
  // "ab" goes in before the move and "c" after, and the result must equal the digest of "abc", so
  // a moved-to Hasher keeps its buffered input, and reset dropped "garbage".
  Hasher moved = std::move(hasher);
  moved.update("c");
  EXPECT_EQ(moved.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, FilesAcrossReadBoundaries) {
  testing::TempDir dir;
  // The sizes sit on, just before and just after 65536 and beyond it, so chunked file reads that
  // end short, exactly on or past that boundary are all covered.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{131072}, std::size_t{200001}}) {
    std::string content(size, '\0');
    // The pattern varies from byte to byte and includes zero bytes, so a reader that stops at a
    // NUL or mixes up chunks gives a different digest.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    const auto path = dir / ("f" + std::to_string(size));
    write_file(path, content);
    for (A algorithm : {A::Sha1, A::Sha256, A::Sha512}) {
      const DigestResult result = file_digest_hex(algorithm, path);
      ASSERT_TRUE(result.ok()) << result.error;
      EXPECT_EQ(result.hex, digest_hex(algorithm, content)) << size << " bytes";
    }
    // The algorithms are listed out of enum order; multi.hex must follow the order requested.
    const std::vector<A> all{A::Sha512, A::Sha1, A::Sha256};
    const MultiDigestResult multi = file_digests_hex(all, path);
    ASSERT_TRUE(multi.ok()) << multi.error;
    ASSERT_EQ(multi.hex.size(), 3u);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(multi.hex[i], digest_hex(all[i], content));
  }
}

TEST(Digest, MillionAFileMatchesKnownAnswer) {
  testing::TempDir dir;
  write_file(dir / "a", std::string(1000000, 'a'));
  EXPECT_EQ(file_digest_hex(A::Sha1, dir / "a").hex, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Digest, FileErrorsAreReportedNotThrown) {
  testing::TempDir dir;
  const DigestResult missing = file_digest_hex(A::Sha256, dir / "missing");
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.hex.empty());
  // The error text is the generic-category message for the errno.
  EXPECT_EQ(missing.error, std::error_code(ENOENT, std::generic_category()).message());

  const DigestResult folder = file_digest_hex(A::Sha1, dir.path());
  EXPECT_FALSE(folder.ok());
  EXPECT_TRUE(folder.hex.empty());

  EXPECT_FALSE(file_digests_hex(std::vector<A>{A::Sha1}, dir / "missing").ok());

  write_file(dir / "locked", "secret");
  ::chmod((dir / "locked").c_str(), 0);
  testing::WithoutRootOverrides ordinary;  // root reads anything otherwise
  if (!ordinary.ready()) GTEST_SKIP() << ordinary.why();
  const DigestResult locked = file_digest_hex(A::Sha1, dir / "locked");
  EXPECT_FALSE(locked.ok());
  EXPECT_TRUE(locked.hex.empty());
  EXPECT_EQ(locked.error, std::error_code(EACCES, std::generic_category()).message());
}

}  // namespace
}  // namespace quillon
