/*
 * Checks pack_digest_hex and pack_digest_file against a table of format names and inputs, and
 * checks how digests_match compares digests. Each row is digested from memory and from a file
 * holding the same bytes, and both must give the row's lowercase hex, or nullopt when the format
 * names no known algorithm. Format names match in any letter case but must be spelled without a
 * hyphen. File failures come back as the error side of the result, naming the path and the system
 * error.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "fakes/temp_dir.h"
#include "packwiz/digest.h"
#include "support.h"

namespace quillon::packwiz::digest_test {
namespace {

using quillon::testing::TempDir;
using testing::row_name;

// One format name, the input bytes, and the expected lowercase hex digest.
struct DigestRow {
  std::string format;
  std::string bytes;
  std::optional<std::string> expected;  // none: the format names no known algorithm
};

// Prints the format and the input size, not the bytes, so the 100000-byte row does not flood the
// output.
void PrintTo(const DigestRow& row, std::ostream* os) { *os << row.format << " of " << row.bytes.size() << " bytes"; }

class DigestTable : public ::testing::TestWithParam<DigestRow> {};

TEST_P(DigestTable, DigestsBytesAndFilesAlike) {
  const DigestRow& row = GetParam();
  EXPECT_EQ(pack_digest_hex(row.format, row.bytes), row.expected);

  TempDir dir;
  const auto file = dir / "f.bin";
  // Binary mode, so the file holds exactly the row's bytes.
  std::ofstream(file, std::ios::binary) << row.bytes;
  // Only an I/O failure is an error. An unknown format succeeds with nullopt, so the assertion
  // holds for those rows too.
  auto from_file = pack_digest_file(row.format, file);
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(*from_file, row.expected);
}

// 100000 bytes: several 32 KiB reads with a short last one.
const std::string kLong(100000, 'a');

// "SHA512" and "Md5" show that names match in any letter case, empty input still gets a digest,
// and "sha-256" and "" name no algorithm. Test names add the row index because formats repeat.
INSTANTIATE_TEST_SUITE_P(
    Rows, DigestTable,
    ::testing::Values(
        DigestRow{"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        DigestRow{"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        DigestRow{"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestRow{"sha512", "abc",
                  "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd4"
                  "54d4423643ce80e2a9ac94fa54ca49f"},
        DigestRow{"SHA512", "abc",
                  "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd4"
                  "54d4423643ce80e2a9ac94fa54ca49f"},
        DigestRow{"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestRow{"sha1", kLong, "c4d4b30851182fc4eb8675494d42fd7f17e29c93"},
        DigestRow{"Md5", kLong, "1af6d6f2f682f76f80e606aeaaee1680"},
        DigestRow{"crc32", "abc", std::nullopt}, DigestRow{"murmur2", "abc", std::nullopt},
        DigestRow{"sha-256", "abc", std::nullopt}, DigestRow{"", "abc", std::nullopt}),
    [](const auto& info) { return row_name(info.param.format) + "_" + std::to_string(info.index); });

// With an unknown format the path is never opened, so a missing file gives nullopt instead of an
// open error.
TEST(PackDigestFile, UnknownFormatDoesNotOpenTheFile) {
  TempDir dir;
  auto result = pack_digest_file("crc32", dir / "missing");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, std::nullopt);
}

// A missing file fails at open ("no se pudo abrir") and a directory fails at read ("error
// leyendo"). Each message gives the path, then the system message and its error number.
TEST(PackDigestFile, FailuresNameThePathAndTheSystemError) {
  TempDir dir;
  const auto missing = dir / "missing.jar";
  EXPECT_EQ(pack_digest_file("sha256", missing).error(),
            "no se pudo abrir " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(pack_digest_file("sha256", dir.path()).error(),
            "error leyendo " + dir.path().string() + ": Is a directory (os error 21)");
}

// Letter case is ignored, but a shorter prefix or an empty string never matches.
TEST(DigestsMatch, IgnoresLetterCaseButNotLength) {
  EXPECT_TRUE(digests_match("ABCdef01", "abcdef01"));
  EXPECT_FALSE(digests_match("abcdef0", "abcdef01"));
  EXPECT_FALSE(digests_match("abcdef02", "abcdef01"));
  EXPECT_FALSE(digests_match("", "e3b0"));
}

}  // namespace
}  // namespace quillon::packwiz::digest_test
