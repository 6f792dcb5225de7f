/*
 * Tests the verification index, which stores per path a record of identity, size and modification
 * time in nanoseconds so that a file already verified against the same manifest identity is
 * trusted without being read again. Most tests first build state with `verified_once` or
 * `record_file_stamp`. They then measure one call through the global `bytes_hashed()` counter, so
 * only the bytes that call digested are compared. Other tests cover the JSON index file: exact
 * text, strict loading, saving through a temporary, forgetting entries whose files are gone, the
 * save guard, and eight threads verifying while a save loop runs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "files/checksum.h"
#include "files/verification_index.h"
#include "instances/manifest.h"
#include "test_support.h"

namespace quillon::files::verification_index_test {
namespace {

using instances::ManifestFile;
using quillon::testing::names_in_folder;
using quillon::testing::read_file;
using quillon::testing::TempDir;
using test::upper;
using test::write_file;
using Hashes = std::unordered_map<std::string, std::string>;

// Every row writes these 33 bytes unless it says otherwise, so one digest of the file adds exactly
// kSize to `bytes_hashed()`.
const std::string kContent = "the verified content of one file\n";
const std::uint64_t kSize = kContent.size();

// Lower-case hex of a digest, taken from what `hex_lower` gives back for an empty output string;
// `upper` turns these into the upper-case spellings the case tests use.
std::string hex_of(const std::vector<unsigned char>& bytes) {
  std::string out;
  return hex_lower(bytes, out);
}
// Right digests of kContent in all three algorithms. Rows spell them as "algo:hex" checksums or as
// values in the hashes map.
const std::string kSha1 = hex_of(sha1_bytes(kContent));
const std::string kSha256 = hex_of(sha256_bytes(kContent));
const std::string kSha512 = hex_of(sha512_bytes(kContent));

// utimensat takes access time first and modification time second; both get the same value. Flag 0
// follows links. A negative `seconds` puts the time before the epoch. A failed call ends only this
// helper, through ASSERT, and marks the test failed.
void set_mtime(const std::filesystem::path& p, time_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Moves the file's modification time well away from any time it had, so that a change is seen even where
// the file system's clock is coarse.
void bump_mtime(const std::filesystem::path& p) {
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // Keeps the nanosecond part, so the seconds field is the only difference from the stamp stored
  // before.
  set_mtime(p, st.st_mtim.tv_sec + 7, st.st_mtim.tv_nsec);
}

// A manifest entry that matches kContent by size unless `size` is given. Hashes stay absent by
// default, which the identity test shows is written the same as an empty map.
ManifestFile entry(std::string checksum, std::uint64_t size = kSize, std::optional<Hashes> hashes = std::nullopt) {
  ManifestFile f;
  f.path = "mods/a.jar";
  f.checksum = std::move(checksum);
  f.size = size;
  f.hashes = std::move(hashes);
  return f;
}

// Returns nothing both when the snapshot gives no map and when no record sits under the normalized
// key. The lookup goes through `index_key`, so callers may pass any spelling of the path.
std::optional<Record> entry_of(VerificationIndex& index, const std::filesystem::path& path) {
  auto all = index.snapshot();
  if (!all) return std::nullopt;
  auto it = all->find(index_key(path));
  if (it == all->end()) return std::nullopt;
  return it->second;
}

// Removes the digest hook however the test ends.
struct ScopedDigestHook {
  // The hook is called with the path being digested. The destructor installs an empty function, so
  // a test that stops at a failed ASSERT does not leave its hook running in later tests.
  explicit ScopedDigestHook(std::function<void(const std::filesystem::path&)> hook) {
    detail::set_digest_hook(std::move(hook));
  }
  ~ScopedDigestHook() { detail::set_digest_hook({}); }
};

// ---- Identities

TEST(VerificationIdentity, ExactBytes) {
  struct Row {
    const char* name;
    ManifestFile file;
    std::string identity;
  };
  const std::string sha1 = "sha1:" + std::string(40, 'a');
  const std::vector<Row> rows = {
      {"sha1_1024_no_hashes", entry(sha1, 1024), "[\"" + sha1 + "\",1024,{},false]"},
      {"empty_hashes_as_none", entry(sha1, 1024, Hashes{}), "[\"" + sha1 + "\",1024,{},false]"},
      {"hashes_by_name_in_byte_order", entry("x", 5, Hashes{{"sha512", "c"}, {"sha1", "a"}, {"SHA256", "b"}}),
       R"(["x",5,{"SHA256":"b","sha1":"a","sha512":"c"},false])"},
      {"quote_backslash_control_escaped", entry("a\"b\\c\x01", 0, Hashes{{"k\n", "\x1f"}}),
       R"(["a\"b\\c\u0001",0,{"k\n":"\u001f"},false])"},
  };
  for (const auto& row : rows) EXPECT_EQ(content_identity(row.file), row.identity) << row.name;
  // Objects use "sha512:<digest>:<size>", a different shape from content identities.
  EXPECT_EQ(object_identity("ab12", 42), "sha512:ab12:42");
}

TEST(VerificationIdentity, KeysCompareComponentByComponent) {
  // Backslashes become slashes; doubled slashes, "." components and a trailing slash are dropped.
  // A leading "./" and letter case are kept, so keys differing only in case stay apart.
  EXPECT_EQ(index_key("C:\\inst\\game\\mods\\a.jar"), "C:/inst/game/mods/a.jar");
  EXPECT_EQ(index_key("/inst\\game//mods/./a.jar/"), "/inst/game/mods/a.jar");
  EXPECT_EQ(index_key("\\inst\\a"), index_key("/inst/a"));
  EXPECT_EQ(index_key("./rel/a"), "./rel/a");
  EXPECT_NE(index_key("/inst/A.jar"), index_key("/inst/a.jar"));
}

// ---- The trust test and the checks behind it, with the bytes each verification read

struct TrustRow {
  // One scenario for the measured `verify_content_entry` call.
  const char* name;
  // Prepares the file and anything known before; gives the entry the measured verification checks.
  std::function<ManifestFile(const std::filesystem::path& target, VerificationIndex& index)> setup;
  // Expected value of `matches`.
  bool result;
  std::uint64_t bytes;  // read by the measured verification
  bool entry_after;     // the index then holds the file's present stamp for that entry
};

// Writes kContent and verifies it with a sha1 entry, leaving a stored record. A row that returns
// this same entry is then trusted without a read; a row that returns a new identity makes the file
// be read again.
ManifestFile verified_once(const std::filesystem::path& target, VerificationIndex& index) {
  write_file(target, kContent);
  ManifestFile first = entry("sha1:" + kSha1);
  auto r = verify_content_entry(index, target, first);
  EXPECT_TRUE(r.ok() && r.matches) << r.error;
  EXPECT_TRUE(entry_of(index, target).has_value());
  return first;
}

const std::vector<TrustRow>& trust_rows() {
  // Built once and kept for the life of the process, so `ValuesIn` reads a vector that still
  // exists.
  static const std::vector<TrustRow> rows = {
      {"unchanged_file_is_trusted",
       [](auto& t, auto& i) { return verified_once(t, i); }, true, 0, true},
      {"changed_checksum_hashes_again",
       [](auto& t, auto& i) {
         // Same file, new sha256 identity: the record does not apply, so 33 bytes are read. The
         // match stores a record under the new identity.
         verified_once(t, i);
         return entry("sha256:" + kSha256);
       },
       true, kSize, true},
      {"changed_checksum_that_fails_drops_the_entry",
       [](auto& t, auto& i) {
         verified_once(t, i);
         // A sha256 of zeros fails after a full read, and the record the first pass stored is
         // removed.
         return entry("sha256:" + std::string(64, '0'));
       },
       false, kSize, false},
      {"same_size_new_mtime_hashes_again",
       [](auto& t, auto& i) {
         auto e = verified_once(t, i);
         // Same size but different bytes, with the time moved 7 seconds. The stamp no longer
         // matches, so the file is read, fails, and its record goes.
         std::string other = kContent;
         other[0] = 'X';
         write_file(t, other);
         bump_mtime(t);
         return e;
       },
       false, kSize, false},
      {"entry_of_a_file_now_gone_is_dropped",
       [](auto& t, auto& i) {
         auto e = verified_once(t, i);
         // The record of a missing path is dropped, and nothing is read.
         std::filesystem::remove(t);
         return e;
       },
       false, 0, false},
      {"entry_of_a_file_now_a_folder_is_dropped",
       [](auto& t, auto& i) {
         auto e = verified_once(t, i);
         std::filesystem::remove(t);
         std::filesystem::create_directory(t);
         return e;
       },
       false, 0, false},
      {"mtime_at_the_epoch_never_verifies",
       [](auto& t, auto&) {
         // A time of 0 or earlier never verifies, and the file is not even read.
         write_file(t, kContent);
         set_mtime(t, 0, 0);
         return entry("sha1:" + kSha1);
       },
       false, 0, false},
      {"mtime_before_the_epoch_never_verifies",
       [](auto& t, auto&) {
         write_file(t, kContent);
         set_mtime(t, -10, 0);
         return entry("sha1:" + kSha1);
       },
       false, 0, false},
      {"folder",
       [](auto& t, auto&) {
         std::filesystem::create_directory(t);
         return entry("sha1:" + kSha1, 0);
       },
       false, 0, false},
      {"fifo_is_never_opened",
       [](auto& t, auto&) {
         // A FIFO is refused without opening it; opening one for reading could block until a
         // writer appears.
         EXPECT_EQ(::mkfifo(t.c_str(), 0600), 0);
         return entry("sha1:" + kSha1, 0);
       },
       false, 0, false},
      {"symbolic_link_to_a_good_file",
       [](auto& t, auto&) {
         // The link's target holds the right bytes, yet the link itself fails without a read: the
         // check does not follow it.
         write_file(t.string() + ".real", kContent);
         std::filesystem::create_symlink(t.string() + ".real", t);
         return entry("sha1:" + kSha1);
       },
       false, 0, false},
      {"wrong_size_is_not_read",
       [](auto& t, auto&) {
         write_file(t, kContent);
         // A declared size of 34 against 33 on disk fails before any digest.
         return entry("sha1:" + kSha1, kSize + 1);
       },
       false, 0, false},
      {"size_zero_is_not_compared",
       [](auto& t, auto&) {
         write_file(t, kContent);
         // A declared size of 0 means the size is unknown, so the digest alone decides: 33 bytes
         // read, then a match.
         return entry("sha1:" + kSha1, 0);
       },
       true, kSize, true},
      {"md5_only_hashes_never_verify",
       [](auto& t, auto&) {
         write_file(t, kContent);
         // md5 is not counted as a hash that can verify, and with no other hash nothing is read.
         return entry("sha1:" + kSha1, kSize, Hashes{{"md5", std::string(32, 'a')}});
       },
       false, 0, false},
      {"upper_case_SHA256_and_sha1_both_checked",
       [](auto& t, auto&) {
         write_file(t, kContent);
         // Both usable hashes are checked, 2 × 33 = 66 bytes, with the upper-case hex accepted.
         // The md5 value and the checksum "not a spec" do not stop the match.
         return entry("not a spec", kSize, Hashes{{"SHA256", upper(kSha256)}, {"sha1", kSha1}, {"md5", "zz"}});
       },
       true, 2 * kSize, true},
      {"one_of_two_hashes_wrong",
       [](auto& t, auto&) {
         write_file(t, kContent);
         // Each hash is read, 66 bytes, and one wrong value is enough to fail.
         return entry("sha1:" + kSha1, kSize, Hashes{{"SHA256", kSha256}, {"sha1", std::string(40, '0')}});
       },
       false, 2 * kSize, false},
      {"empty_hashes_leave_it_to_the_checksum",
       [](auto& t, auto&) {
         write_file(t, kContent);
         // An empty map falls back to the checksum. The algorithm name and hex are both upper case
         // here and still match after 33 bytes.
         return entry("SHA512:" + upper(kSha512), kSize, Hashes{});
       },
       true, kSize, true},
      {"invalid_checksum_without_hashes",
       [](auto& t, auto&) {
         write_file(t, kContent);
         // A 39-digit sha1 is malformed and fails without a read.
         return entry("sha1:" + kSha1.substr(1));
       },
       false, 0, false},
  };
  return rows;
}

class TrustTest : public ::testing::TestWithParam<TrustRow> {};

// The stored record must equal what `file_stamp` gives for the file as it is now under this
// entry's identity. Any other value, or a leftover record, fails the row.
TEST_P(TrustTest, ResultBytesReadAndEntry) {
  const TrustRow& row = GetParam();
  TempDir dir;
  const auto target = dir / "a.jar";
  VerificationIndex index;
  ManifestFile e = row.setup(target, index);

  // Setup has already hashed; taking the counter here leaves those bytes out of the measurement.
  const std::uint64_t before = bytes_hashed();
  auto r = verify_content_entry(index, target, e);
  const std::uint64_t read = bytes_hashed() - before;

  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.matches, row.result);
  EXPECT_EQ(read, row.bytes);
  auto stored = entry_of(index, target);
  if (row.entry_after) {
    auto stamp = file_stamp(target, content_identity(e));
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stored, stamp);
  } else {
    EXPECT_FALSE(stored.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, TrustTest, ::testing::ValuesIn(trust_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VerifyContentEntry, FileRewrittenWhileHashedIsFalseAndLeavesNoEntry) {
  TempDir dir;
  const auto target = dir / "a.jar";
  VerificationIndex index;
  verified_once(target, index);
  // The stored sha1 record does not cover this identity, so the digest must run and the hook
  // fires.
  const ManifestFile e = entry("sha256:" + kSha256);  // a new identity: the file is read again
  int calls = 0;
  {
    // Only the first digest of `target` rewrites it, with the same bytes and a time 7 seconds
    // later. Because the stamp changed while it was being hashed, the result is false and no
    // record is kept.
    ScopedDigestHook hook([&](const std::filesystem::path& p) {
      // `calls++ > 0` lets every later call through untouched, so the check after the scope can
      // assert exactly one firing.
      if (p != target || calls++ > 0) return;
      write_file(target, kContent);  // the same bytes, written anew while the digest runs
      bump_mtime(target);
    });
    auto r = verify_content_entry(index, target, e);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_FALSE(r.matches);
  }
  // The hook is gone once its scope closes, so the same entry now verifies.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(entry_of(index, target).has_value());
  // The content was right all along: left alone, the file verifies.
  auto again = verify_content_entry(index, target, e);
  EXPECT_TRUE(again.ok() && again.matches) << again.error;
}

// A file of unknown declared size that is larger than anything digested (an 8 GiB sparse file a player's link
// leads to, say) is different without a byte read, so the sync replaces it rather than failing on it.
TEST(VerifyContentEntry, AFileOverTheDigestLimitIsDifferentUnread) {
  TempDir dir;
  const auto target = dir / "big.bin";
  { std::ofstream(target, std::ios::binary); }
  // One byte past `kMaxDigestFileSize`, with no data blocks written.
  std::filesystem::resize_file(target, kMaxDigestFileSize + 1);  // sparse: nothing is written
  VerificationIndex index;
  // A falsy result means no error. The stamp under identity "earlier" gives the test a record that
  // must later disappear.
  ASSERT_FALSE(record_file_stamp(index, target, "earlier"));
  ASSERT_TRUE(entry_of(index, target).has_value());

  const std::uint64_t before = bytes_hashed();
  // A declared size of 0 keeps the size check from deciding. The over-limit size alone makes the
  // result false with nothing read, and the stale record is dropped.
  auto r = verify_content_entry(index, target, entry("sha1:" + kSha1, 0));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.matches);
  EXPECT_EQ(bytes_hashed(), before);
  EXPECT_FALSE(entry_of(index, target).has_value());
}

TEST(VerifyContentEntry, PoisonedLockIsReportedByEveryLockingOperation) {
  TempDir dir;
  const auto target = dir / "a.jar";
  write_file(target, kContent);
  VerificationIndex index;
  // After poisoning, each call that locks the entries returns kIndexLockPoisoned as its error, and
  // the save creates no file.
  index.entries().poison();
  EXPECT_EQ(verify_content_entry(index, target, entry("sha1:" + kSha1)).error, kIndexLockPoisoned);
  EXPECT_EQ(verify_object_sha512(index, target, "id", kSha512, kSize).error, kIndexLockPoisoned);
  EXPECT_EQ(record_file_stamp(index, target, "id"), std::string(kIndexLockPoisoned));
  EXPECT_EQ(write_json_atomically(index, dir / "verification-index.json"), std::string(kIndexLockPoisoned));
  EXPECT_FALSE(std::filesystem::exists(dir / "verification-index.json"));
}

// ---- Store objects

TEST(VerifyObjectSha512, SizeFirstThenDigestThenTrust) {
  TempDir dir;
  const auto object = dir / kSha512;
  write_file(object, kContent);
  VerificationIndex index;
  const std::string id = object_identity(kSha512, kSize);
  // The steps share one index and run in order; the last step passes only because the third one
  // stored a record.
  struct Step {
    const char* name;
    std::string expected_name;
    std::uint64_t size;
    bool result;
    std::uint64_t bytes;
    bool entry_after;
  };
  // Size 32 against 33: no read. Zero digest: 33 bytes read, no match. Upper-case name: 33 read,
  // match stored. Repeat: 0 read.
  const std::vector<Step> steps = {
      {"wrong_size_not_read", kSha512, kSize - 1, false, 0, false},
      {"wrong_digest", std::string(128, '0'), kSize, false, kSize, false},
      {"upper_case_name_matches", upper(kSha512), kSize, true, kSize, true},
      {"then_trusted_without_reading", upper(kSha512), kSize, true, 0, true},
  };
  for (const auto& s : steps) {
    const std::uint64_t before = bytes_hashed();
    auto r = verify_object_sha512(index, object, id, s.expected_name, s.size);
    ASSERT_TRUE(r.ok()) << s.name << ": " << r.error;
    EXPECT_EQ(r.matches, s.result) << s.name;
    EXPECT_EQ(bytes_hashed() - before, s.bytes) << s.name;
    EXPECT_EQ(entry_of(index, object).has_value(), s.entry_after) << s.name;
  }

  // A declared size of 0 is unknown: the digest alone decides, for an empty object and any other.
  const auto empty = dir / "empty";
  write_file(empty, "");
  const std::string empty_sha512 = hex_of(sha512_bytes(""));
  EXPECT_TRUE(verify_object_sha512(index, empty, "e", empty_sha512, 0).matches);
  EXPECT_TRUE(verify_object_sha512(index, object, "o", kSha512, 0).matches);
  EXPECT_FALSE(verify_object_sha512(index, object, "w", std::string(128, '0'), 0).matches);
}

TEST(RecordFileStamp, StoresThePresentStampOrNothing) {
  TempDir dir;
  const auto file = dir / "obj";
  write_file(file, kContent);
  set_mtime(file, 1700000000, 123456789);
  VerificationIndex index;
  ASSERT_FALSE(record_file_stamp(index, file, "sha512:x:1"));
  // modified_ns is seconds × 10^9 + nanoseconds = 1700000000123456789, held in 128 bits.
  const Record expected{"sha512:x:1", kSize, static_cast<unsigned __int128>(1700000000) * 1000000000u + 123456789u};
  EXPECT_EQ(entry_of(index, file), expected);

  // A missing path and a folder each return no error and store nothing, so one record remains.
  ASSERT_FALSE(record_file_stamp(index, dir / "missing", "id"));
  ASSERT_FALSE(record_file_stamp(index, dir.path(), "id"));
  EXPECT_EQ(index.snapshot()->size(), 1u);
}

// ---- Index files

const std::string kIndexName = "verification-index.json";

TEST(IndexFile, RoundTripKeepsEveryBitOfTheTime) {
  TempDir dir;
  VerificationIndex index;
  // 2^64 + 123456789 = 18446744073833008405. The text below shows it written as one exact integer
  // wider than 64 bits, and the load must give it back bit for bit.
  const unsigned __int128 big = (static_cast<unsigned __int128>(1) << 64) + 123456789u;
  index.entries().lock()->emplace("/inst/game/a.jar", Record{"[\"x\",1,{},false]", 5, big});
  ASSERT_FALSE(write_json_atomically(index, dir / kIndexName));
  EXPECT_EQ(read_file(dir / kIndexName),
            R"({"/inst/game/a.jar":{"identity":"[\"x\",1,{},false]","size":5,"modified_ns":18446744073833008405}})");
  auto loaded = load_verification_index(dir / kIndexName);
  EXPECT_EQ(loaded->snapshot(), index.snapshot());
}

TEST(IndexFile, AnythingWrongLoadsEmpty) {
  struct Row {
    const char* name;
    std::string text;
    std::size_t entries;
  };
  const std::string good = R"("/a":{"identity":"i","size":1,"modified_ns":2})";
  // One bad value empties the whole load, even with a good entry beside it. A backslash key is
  // normalized to "/a", an unknown field is ignored, and a value of 2^128 or a negative size
  // counts as bad.
  const std::vector<Row> rows = {
      {"good", "{" + good + "}", 1},
      {"backslash_key_is_the_same_key", R"({"\\a":{"identity":"i","size":1,"modified_ns":2,"more":[1]}})", 1},
      {"value_without_modified_ns", "{" + good + R"(,"/b":{"identity":"i","size":1}})", 0},
      {"not_json", "{" + good, 0},
      {"not_an_object", "[]", 0},
      {"modified_ns_above_128_bits",
       R"({"/a":{"identity":"i","size":1,"modified_ns":340282366920938463463374607431768211456}})", 0},
      {"negative_size", R"({"/a":{"identity":"i","size":-1,"modified_ns":2}})", 0},
  };
  for (const auto& row : rows) {
    TempDir dir;
    write_file(dir / kIndexName, row.text);
    auto loaded = load_verification_index(dir / kIndexName);
    auto all = loaded->snapshot();
    ASSERT_TRUE(all.has_value()) << row.name;
    EXPECT_EQ(all->size(), row.entries) << row.name;
    if (row.entries == 1) {
      EXPECT_TRUE(all->contains("/a")) << row.name;
    }
  }
  TempDir dir;
  // A missing file and a folder in place of the file both load as an empty index.
  EXPECT_TRUE(load_verification_index(dir / "missing.json")->snapshot()->empty());
  EXPECT_TRUE(load_verification_index(dir.path())->snapshot()->empty());
}

// Far more than one read's worth of entries, and a FIFO in place of the file, which must not hold up the
// load.
TEST(IndexFile, ALargeIndexLoadsWholeAndAFifoLoadsEmptyAtOnce) {
  TempDir dir;
  VerificationIndex index;
  {
    auto locked = index.entries().lock();
    for (int i = 0; i < 5000; ++i) {
      const std::string digest(40, static_cast<char>('a' + i % 6));
      locked->emplace("/inst/game/mods/file-" + std::to_string(i) + ".jar",
                      Record{"[\"sha1:" + digest + "\"," + std::to_string(i) + ",{},false]",
                             static_cast<std::uint64_t>(i), 1'700'000'000'000'000'000u + static_cast<unsigned>(i)});
    }
  }
  ASSERT_FALSE(write_json_atomically(index, dir / kIndexName));
  // 5000 records make a file larger than 256 KiB, so the load must handle more than one read. A
  // clean load is not marked as changed.
  ASSERT_GT(std::filesystem::file_size(dir / kIndexName), 4u * 65536u);
  const auto loaded = load_verification_index(dir / kIndexName);
  EXPECT_FALSE(loaded->changed());
  EXPECT_EQ(loaded->snapshot(), index.snapshot());

  // Loading a FIFO returns an empty index at once and marks it changed.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  const auto fifo = load_verification_index(dir / "fifo.json");
  EXPECT_TRUE(fifo->snapshot()->empty());
  EXPECT_TRUE(fifo->changed());
}

TEST(IndexFile, ForgettingGoneEntriesKeepsThoseStillThere) {
  TempDir dir;
  write_file(dir / "here.jar", "x");
  write_file(dir / "file", "x");
  VerificationIndex index;
  {
    auto locked = index.entries().lock();
    // Besides the existing here.jar: gone.jar is absent, one path lies under a regular file, and
    // one under a missing folder. All three count as gone.
    for (const char* name : {"here.jar", "gone.jar", "file/under-a-file.jar", "missing-folder/a.jar"}) {
      locked->emplace(index_key(dir / name), Record{"i", 1, 2});
    }
  }
  const auto saved = write_json_atomically(index, dir / kIndexName);
  ASSERT_FALSE(saved) << *saved;
  // A successful save clears `changed`; forgetting three entries sets it again.
  ASSERT_FALSE(index.changed());
  ASSERT_FALSE(forget_gone_entries(index));
  EXPECT_TRUE(index.changed());
  const auto left = index.snapshot();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->size(), 1u);
  EXPECT_TRUE(left->contains(index_key(dir / "here.jar")));

  // Nothing gone: nothing changes.
  ASSERT_FALSE(write_json_atomically(index, dir / kIndexName));
  // With nothing to drop, `changed` stays false after the save.
  ASSERT_FALSE(forget_gone_entries(index));
  EXPECT_FALSE(index.changed());

  // Entries a pass has just settled are taken as they are; the others are looked at.
  index.entries().lock()->emplace(index_key(dir / "settled-gone.jar"), Record{"i", 1, 2});
  index.entries().lock()->emplace(index_key(dir / "unsettled-gone.jar"), Record{"i", 1, 2});
  // Keys in `settled` are kept without checking the disk. Only "unsettled-gone.jar" is examined
  // and dropped, which leaves 2 records.
  const std::vector<std::string> settled{index_key(dir / "here.jar"), index_key(dir / "settled-gone.jar")};
  ASSERT_FALSE(forget_gone_entries(index, settled));
  EXPECT_EQ(index.snapshot()->size(), 2u);
  EXPECT_TRUE(index.snapshot()->contains(index_key(dir / "settled-gone.jar")));
}

TEST(IndexFile, SaveCreatesFoldersAndLeavesNoTemporaryFile) {
  TempDir dir;
  VerificationIndex index;
  index.entries().lock()->emplace("/a", Record{"i", 1, 2});
  const auto target = dir / "inst" / kIndexName;
  // The first save creates the "inst" folder. After two saves only the index itself is there, with
  // no temporary left beside it.
  ASSERT_FALSE(write_json_atomically(index, target));
  ASSERT_FALSE(write_json_atomically(index, target));
  EXPECT_EQ(names_in_folder(dir / "inst"), std::vector<std::string>{kIndexName});
}

TEST(IndexFile, KeyThatIsNotUtf8IsRefusedAndNothingIsWritten) {
  TempDir dir;
  write_file(dir / kIndexName, "{}");
  VerificationIndex index;
  index.entries().lock()->emplace("/inst/\xff.jar", Record{"i", 1, 2});
  // The 0xFF byte is not UTF-8. The save is refused before writing, so the old "{}" stays and no
  // temporary is left.
  EXPECT_EQ(write_json_atomically(index, dir / kIndexName), std::string(kIndexKeyNotUtf8));
  EXPECT_EQ(read_file(dir / kIndexName), "{}");
  EXPECT_EQ(names_in_folder(dir.path()), std::vector<std::string>{kIndexName});
}

TEST(IndexFile, FailedRenameKeepsWhatWasThere) {
  TempDir dir;
  // A folder where the index should go: the rename over it fails, and nothing there is touched.
  const auto target = dir / kIndexName;
  std::filesystem::create_directory(target);
  write_file(target / "keep", "old");
  VerificationIndex index;
  index.entries().lock()->emplace("/a", Record{"i", 1, 2});
  // The error is the OS message for renaming onto a directory. The folder's content and the folder
  // listing are unchanged.
  EXPECT_EQ(write_json_atomically(index, target), std::string("Is a directory (os error 21)"));
  EXPECT_EQ(read_file(target / "keep"), "old");
  EXPECT_EQ(names_in_folder(dir.path()), std::vector<std::string>{kIndexName});
}

TEST(IndexSaveGuard, SavesWhenDroppedUnlessMarkedSaved) {
  TempDir dir;
  auto index = std::make_shared<VerificationIndex>();
  index->entries().lock()->emplace("/a", Record{"i", 1, 2});
  {
    // Once marked saved, the guard writes nothing when it is destroyed.
    IndexSaveGuard guard(index, dir / "marked.json");
    guard.mark_saved();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "marked.json"));
  {
    IndexSaveGuard guard(index, dir / "dropped.json");
  }
  EXPECT_EQ(load_verification_index(dir / "dropped.json")->snapshot(), index->snapshot());
  {
    // A failing save on the way out is swallowed.
    index->entries().poison();
    // Destruction tries the save. The poisoned lock makes it fail, no exception escapes the scope,
    // and no file is written.
    IndexSaveGuard guard(index, dir / "poisoned.json");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "poisoned.json"));
}

// ---- Many threads on one index

TEST(VerificationIndexConcurrency, EightThreadsAndRepeatedSavesAgreeWithASerialRun) {
  TempDir dir;
  constexpr int kFiles = 500;
  constexpr int kThreads = 8;
  std::vector<std::filesystem::path> paths;
  std::vector<ManifestFile> entries;
  for (int i = 0; i < kFiles; ++i) {
    const auto p = dir / ("f" + std::to_string(i));
    const std::string content = "file " + std::to_string(i);
    write_file(p, content);
    ManifestFile e = entry("sha1:" + hex_of(sha1_bytes(content)), content.size());
    // 71 indices match i % 7 == 3 and 45 match i % 11 == 5, with 6 in both (38, 115, …, 423). So
    // 110 of the 500 fail, leaving 390 records.
    if (i % 7 == 3) e.checksum = "sha1:" + std::string(40, '0');  // a file that does not match
    if (i % 11 == 5) e.size += 1;                                  // one of the wrong size
    paths.push_back(p);
    entries.push_back(std::move(e));
  }

  auto shared = std::make_shared<VerificationIndex>();
  const auto index_path = dir / "index" / kIndexName;
  std::atomic<int> running{kThreads};
  std::atomic<int> errors{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      // Every thread verifies every file, each from another starting point, so that verifications of one
      // path overlap.
      for (int k = 0; k < kFiles; ++k) {
        // 500 / 8 = 62, so thread t starts at 62·t and every path is verified by all eight threads
        // at different moments.
        const int i = (k + t * (kFiles / kThreads)) % kFiles;
        if (!verify_content_entry(*shared, paths[i], entries[i]).ok()) ++errors;
      }
      --running;
    });
  }
  int saves = 0;
  std::vector<std::string> unreadable;
  // The main thread keeps saving and re-parsing while workers run. Each file it reads back must
  // parse whole, showing a save never leaves a half-written index. The loop body runs at least
  // once.
  do {
    if (auto err = write_json_atomically(*shared, index_path)) unreadable.push_back(*err);
    auto parsed = json::parse<std::unordered_map<std::string, Record>>(read_file(index_path));
    if (!parsed.ok()) unreadable.push_back(parsed.message());
    ++saves;
  } while (running.load() > 0);
  for (auto& w : workers) w.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_TRUE(unreadable.empty()) << unreadable.front();
  EXPECT_GE(saves, 1);

  VerificationIndex serial;
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(verify_content_entry(serial, paths[i], entries[i]).ok());
  // Concurrent verification must leave exactly the records one serial pass leaves.
  EXPECT_EQ(shared->snapshot(), serial.snapshot());
  std::size_t good = 0;
  for (int i = 0; i < kFiles; ++i) good += (i % 7 != 3 && i % 11 != 5) ? 1 : 0;
  EXPECT_EQ(serial.snapshot()->size(), good);

  ASSERT_FALSE(write_json_atomically(*shared, index_path));
  EXPECT_EQ(load_verification_index(index_path)->snapshot(), serial.snapshot());
  // After the repeated saves the folder holds only the index, with no temporaries left behind.
  EXPECT_EQ(names_in_folder(dir / "index"), std::vector<std::string>{kIndexName});
}

}  // namespace
}  // namespace quillon::files::verification_index_test
