/*
 * Tests the checksum module: parsing of algorithm-and-hex spec strings, digests of byte strings
 * and files, checks of bytes and files against a spec, the size limit on file digests, digests
 * read from a descriptor the caller opened, and SHA-256 normalization. It also tests how
 * clear_file_attributes changes permissions. The tests share the process-wide bytes_hashed counter
 * and the digest hook. Each test that installs a hook clears it again with an empty function, so
 * later digests run without it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "fakes/temp_dir.h"
#include "files/attributes.h"
#include "files/checksum.h"
#include "test_support.h"

namespace quillon::files::checksum_test {
namespace {

using test::upper;
using test::write_file;

// Expected lowercase hex digests, compared below with digests of the bytes "abc" and of the empty
// string.
const std::string kSha1Abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kSha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kSha256Empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kSha512Abc =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";

// One parse row: the spec text and what parse_checksum_spec must return, nullopt where the text is
// rejected.
struct SpecCase {
  std::string text;
  std::optional<ChecksumSpec> expected;
};

// Accepted rows show that outer whitespace is trimmed, including the U+00A0 and U+3000 shown. The
// prefix is case-insensitive and may be followed by spaces. Digits come back lowercased. Without a
// prefix the digit count picks the algorithm: 40 for sha1, 64 for sha256, 128 for sha512. Rejected
// rows cover a space before the colon, a count that doesn't fit the prefix, 32 digits, an empty or
// unknown prefix, an inner space, a trailing colon and a non-hex character.
TEST(ChecksumSpecTest, ParsesOnlyWellFormedSpecs) {
  // 40, 64 and 128 digits fit sha1, sha256 and sha512; 32 digits fit none of the accepted
  // algorithms.
  std::string d40(40, 'a'), d64(64, 'b'), d128(128, 'c'), d32(32, 'd');
  const std::vector<SpecCase> cases = {
      {"  SHA256:" + upper(kSha256Abc) + " \t", ChecksumSpec{ChecksumAlgorithm::sha256, kSha256Abc}},
      {"sha1:   " + d40, ChecksumSpec{ChecksumAlgorithm::sha1, d40}},
      {"ShA512:" + d128, ChecksumSpec{ChecksumAlgorithm::sha512, d128}},
      {d128, ChecksumSpec{ChecksumAlgorithm::sha512, d128}},
      {d40, ChecksumSpec{ChecksumAlgorithm::sha1, d40}},
      {"\u00a0" + upper(d64) + "\u3000", ChecksumSpec{ChecksumAlgorithm::sha256, d64}},
      {"sha256 :" + d64, std::nullopt},
      {"sha1:" + d64, std::nullopt},
      {"md5:" + d32, std::nullopt},
      {d32, std::nullopt},
      {"", std::nullopt},
      {":" + d64, std::nullopt},
      {"sha-256:" + d64, std::nullopt},
      {d64.substr(0, 30) + " " + d64.substr(31), std::nullopt},
      {"sha256:" + d64.substr(0, 63) + ":", std::nullopt},
      {"sha256:" + d64.substr(0, 62) + "\u00e9", std::nullopt},
      {d64.substr(0, 63) + "g", std::nullopt},
  };
  for (const auto& c : cases) {
    // Streaming the text into the failure message names the row that failed.
    EXPECT_EQ(parse_checksum_spec(c.text), c.expected) << "spec text: [" << c.text << "]";
  }
}

TEST(ChecksumTest, ByteDigestsAndBufferChecks) {
  std::string out;
  EXPECT_EQ(hex_lower(sha1_bytes("abc"), out), kSha1Abc);
  // hex_lower appends to out rather than replacing it, two digits per byte with a leading zero:
  // 0x00 and 0xAB after "x:" give "x:00ab".
  out = "x:";
  EXPECT_EQ(hex_lower(std::vector<unsigned char>{0x00, 0xAB}, out), "x:00ab");
  EXPECT_EQ(sha256_hex("abc"), kSha256Abc);
  EXPECT_EQ(sha256_hex(""), kSha256Empty);
  // The raw SHA-512 digest is 64 bytes; its hex form has 128 digits.
  EXPECT_EQ(sha512_bytes("abc").size(), 64u);

  // The spec is parsed before any comparison: an uppercase prefixed spec matches, and a bare
  // 128-digit spec selects sha512.
  EXPECT_TRUE(bytes_match_checksum("abc", "sha1:" + upper(kSha1Abc)));
  EXPECT_TRUE(bytes_match_checksum("abc", kSha512Abc));
  EXPECT_FALSE(bytes_match_checksum("abd", kSha256Abc));
  // An empty spec fails to parse, so even empty bytes don't match it.
  EXPECT_FALSE(bytes_match_checksum("", ""));
  // 64 digits under a sha1 prefix are malformed, so the result is false without comparing digests.
  EXPECT_FALSE(bytes_match_checksum("abc", "sha1:" + kSha256Abc));
}

TEST(ChecksumTest, FileChecksAndTheirErrors) {
  testing::TempDir dir;
  write_file(dir / "abc", "abc");
  write_file(dir / "empty", "");

  EXPECT_EQ(hash_file_sha256(dir / "empty").hex, kSha256Empty);
  EXPECT_EQ(hash_file_sha512(dir / "abc").hex, kSha512Abc);

  // The leading space and uppercase digits are normalized just as in parse_checksum_spec.
  auto m = file_matches_checksum(dir / "abc", " sha256:" + upper(kSha256Abc));
  EXPECT_TRUE(m.ok());
  EXPECT_TRUE(m.matches);
  // Dropping the first digit and appending "0" keeps 40 digits, so the spec still parses as sha1
  // but names a different digest.
  EXPECT_FALSE(file_matches_checksum(dir / "abc", kSha1Abc.substr(1) + "0").matches);

  // A missing file and a malformed spec are not errors here: ok() stays true and matches is false.
  auto missing = file_matches_checksum(dir / "missing", kSha256Abc);
  EXPECT_TRUE(missing.ok());
  EXPECT_FALSE(missing.matches);
  auto malformed = file_matches_checksum(dir / "abc", "sha256:xyz");
  EXPECT_TRUE(malformed.ok());
  EXPECT_FALSE(malformed.matches);

  // A folder is the case that sets error, and the message ends with the path.
  auto folder = file_matches_checksum(dir.path(), kSha256Abc);
  EXPECT_EQ(folder.error, "no se puede calcular hash de un archivo no regular: " + dir.path().string());

  // The unconditional digest does report a missing file, with the system's text and no hex.
  auto absent = hash_file_sha1(dir / "missing");
  EXPECT_FALSE(absent.ok());
  EXPECT_TRUE(absent.hex.empty());
  EXPECT_NE(absent.error.find("No such file"), std::string::npos) << absent.error;

  // A link to a regular file is followed.
  std::filesystem::create_symlink(dir / "abc", dir / "link");
  // The link's digest equals the digest of "abc", so the target's bytes were read.
  EXPECT_EQ(hash_file_sha1(dir / "link").hex, kSha1Abc);
}

TEST(ChecksumTest, SizeLimitIsTwoGibibytesInclusive) {
  testing::TempDir dir;
  // ftruncate makes a sparse file of the given size with no data written, so a size check can be
  // tested without writing gigabytes.
  auto make_sparse = [&](const char* name, off_t size) {
    int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  };
  // 2147483649 is 2^31 + 1, one byte over 2 GiB; both entry points refuse it by size and report
  // the size in the message.
  make_sparse("over", 2147483649LL);
  EXPECT_EQ(hash_file_sha1(dir / "over").error, "archivo demasiado grande para verificar: 2147483649 bytes");
  EXPECT_EQ(file_matches_checksum(dir / "over", std::string(40, '0')).error,
            "archivo demasiado grande para verificar: 2147483649 bytes");
  // The limit itself is accepted (shown with a small limit; a 2 GiB digest is too slow for a unit test).
  write_file(dir / "ten", "0123456789");
  // hash_file_limited takes the limit in bytes: the 10-byte file is hashed at limit 10 and refused
  // at limit 9, so the limit is inclusive.
  auto at_limit = detail::hash_file_limited(ChecksumAlgorithm::sha1, dir / "ten", 10);
  EXPECT_TRUE(at_limit.ok()) << at_limit.error;
  EXPECT_EQ(at_limit.hex, "87acec17cd9dcd20a716cc2cf67417b71c8a7016");
  EXPECT_EQ(detail::hash_file_limited(ChecksumAlgorithm::sha1, dir / "ten", 9).error,
            "archivo demasiado grande para verificar: 10 bytes");
}

TEST(ChecksumTest, Sha512FileHasNoSizeLimitAndCountsWhatItReads) {
  testing::TempDir dir;
  write_file(dir / "abc", "abc");
  // bytes_hashed is cumulative, so only the difference across the call is checked; "abc" adds 3.
  const std::uint64_t before = bytes_hashed();
  auto digest = sha512_file(dir / "abc");
  EXPECT_EQ(bytes_hashed() - before, 3u);
  EXPECT_TRUE(digest.ok()) << digest.error;
  EXPECT_EQ(digest.hex, kSha512Abc);
  // Unlike the checked functions, sha512_file reports failures as the system message followed by
  // the OS error number.
  EXPECT_EQ(sha512_file(dir.path()).error, "Is a directory (os error 21)");
  EXPECT_EQ(sha512_file(dir / "missing").error, "No such file or directory (os error 2)");

  // A file above the limit of the checks is opened for reading; the hook stops it there (2 GiB would take
  // too long to digest in a unit test).
  struct Opened {};
  {
    // The temporary stream creates an empty file and closes it at the end of the statement.
    std::ofstream(dir / "over", std::ios::binary);
  }
  std::filesystem::resize_file(dir / "over", kMaxDigestFileSize + 1);
  // The hook is called with the path before the first read; throwing from it shows that
  // sha512_file opened the oversized file instead of refusing it, without digesting 2 GiB.
  detail::set_digest_hook([](const std::filesystem::path&) { throw Opened{}; });
  EXPECT_THROW((void)sha512_file(dir / "over"), Opened);
  // An empty function removes the hook so later digests don't throw.
  detail::set_digest_hook({});
  EXPECT_EQ(hash_file_sha512(dir / "over").error, "archivo demasiado grande para verificar: 2147483649 bytes");
}

// The digest of a file the caller opened: read from the descriptor's offset to the end, counted like every
// file digest, the hook shown the path before the first read (here it may append to the file), stopped once
// more than the limit was read.
TEST(ChecksumTest, DigestOfAnOpenedFileStopsPastItsLimit) {
  // offset is where the descriptor starts reading; read is the byte count expected both in the
  // result and in bytes_hashed.
  struct Row {
    const char* name;
    off_t offset;
    std::uint64_t limit;
    std::string appended;  // by the hook, after the open and before the first read
    std::string hex;       // "" when it stopped past the limit
    std::uint64_t read;
  };
  // Expected digest of the bytes after offset 1.
  std::string sha512_bc;
  hex_lower(sha512_bytes("bc"), sha512_bc);
  // With two-byte reads: "whole" reads "ab" then "c", 3 ≤ 3, and hashes all of it.
  // "above_the_limit" reaches 3 > 2 and stops. The grown file is "abcmore", so "ab" and "cm" give
  // 4 > 3. "from_the_offset" reads "bc", 2 ≤ 2, then reaches the end.
  const Row rows[] = {
      {"whole", 0, 3, "", kSha512Abc, 3},
      {"above_the_limit", 0, 2, "", "", 3},
      {"grown_past_the_limit_while_read", 0, 3, "more", "", 4},  // two-byte requests: "ab", "cm"
      {"from_the_offset", 1, 2, "", sha512_bc, 2},
  };
  testing::TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path path = dir / row.name;
    write_file(path, "abc");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, row.offset, SEEK_SET), row.offset);
    std::vector<std::filesystem::path> shown;
    detail::set_digest_hook([&](const std::filesystem::path& seen) {
      shown.push_back(seen);
      if (!row.appended.empty()) std::ofstream(seen, std::ios::binary | std::ios::app) << row.appended;
    });
    const std::uint64_t before = bytes_hashed();
    // The last argument is the size of each read request.
    const OpenedFileDigest digest = digest_opened_file(ChecksumAlgorithm::sha512, fd, path, row.limit, 2);
    const std::uint64_t counted = bytes_hashed() - before;
    detail::set_digest_hook({});
    ::close(fd);
    EXPECT_EQ(digest.hex, row.hex);
    // past_limit is set exactly when no hex is returned; bytes still counts what was read,
    // including the excess.
    EXPECT_EQ(digest.past_limit, row.hex.empty());
    EXPECT_EQ(digest.error, 0);
    EXPECT_EQ(digest.bytes, row.read);
    EXPECT_EQ(counted, row.read);
    // The hook runs once per digest, with the path exactly as passed.
    EXPECT_EQ(shown, std::vector<std::filesystem::path>{path});
  }

  // A read the system refuses: its errno, no digest.
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const OpenedFileDigest refused = digest_opened_file(ChecksumAlgorithm::sha512, folder, dir.path(), 10);
  ::close(folder);
  EXPECT_EQ(refused.error, EISDIR);
  EXPECT_EQ(refused.hex, "");
}

// normalize_sha256 trims spaces and strips a case-insensitive "sha256:" prefix but keeps the
// digits' case. It rejects a space after the colon, 63 or 65 digits, and 62 digits plus "é", which
// is 64 bytes but not hex.
TEST(ChecksumTest, NormalizeSha256) {
  std::string digits = upper(kSha256Abc);
  EXPECT_EQ(normalize_sha256("  " + digits + " "), digits);
  EXPECT_EQ(normalize_sha256("SHA256:" + digits), digits);
  EXPECT_EQ(normalize_sha256("sha256:" + kSha256Abc), kSha256Abc);
  EXPECT_EQ(normalize_sha256("sha256: " + kSha256Abc), std::nullopt);
  EXPECT_EQ(normalize_sha256(kSha256Abc.substr(1)), std::nullopt);
  EXPECT_EQ(normalize_sha256(kSha256Abc + "0"), std::nullopt);
  EXPECT_EQ(normalize_sha256(kSha256Abc.substr(2) + "\u00e9"), std::nullopt);
}

// Owner write is added and the other bits are kept: 0444 becomes 0644 and 0555 becomes 0755.
TEST(AttributesTest, ReadOnlyFileAndFolderBecomeWritable) {
  testing::TempDir dir;
  write_file(dir / "ro", "x");
  std::filesystem::create_directory(dir / "folder");
  ::chmod((dir / "ro").c_str(), 0444);
  ::chmod((dir / "folder").c_str(), 0555);
  clear_file_attributes(dir / "ro");
  clear_file_attributes(dir / "folder");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "ro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((dir / "folder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// What a link points to is not the launcher's to change; a descriptor opened on the thing itself is.
TEST(AttributesTest, ALinkIsNotFollowedButAnOpenedFileIsChanged) {
  testing::TempDir dir;
  write_file(dir / "elsewhere", "x");
  ::chmod((dir / "elsewhere").c_str(), 0444);
  std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
  // Given a link's path, the link's target keeps 0444.
  clear_file_attributes(dir / "link");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "elsewhere").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);

  // An O_PATH descriptor refers to the file itself, and the descriptor overload does change its
  // mode.
  const int fd = ::open((dir / "elsewhere").c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  clear_file_attributes(fd);
  ::close(fd);
  ASSERT_EQ(::stat((dir / "elsewhere").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A file whose owner can already write keeps its 0640 mode.
TEST(AttributesTest, AWritableFileIsNotTouchedAndAMissingPathStaysMissing) {
  testing::TempDir dir;
  write_file(dir / "plain", "x");
  ::chmod((dir / "plain").c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "plain").c_str(), &before), 0);
  clear_file_attributes(dir / "plain");
  struct stat after {};
  ASSERT_EQ(::stat((dir / "plain").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // Not even a chmod to the same mode: the status change time stays.
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

  // Neither a missing path nor a path below a missing folder creates anything; the folder still
  // holds only "plain".
  clear_file_attributes(dir / "missing");
  clear_file_attributes(dir / "missing" / "below");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "missing")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace quillon::files::checksum_test
