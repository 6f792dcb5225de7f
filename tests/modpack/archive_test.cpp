/*
 * Tests for the two archive operations and the ZIP pieces beneath them. Each test writes a ZIP
 * with write_zip into a temporary folder and calls check_mrpack_archive or extract_bundle_files
 * with EntryRequests, each giving an entry name, a sha512 and a size. It then compares the verdict
 * text and lists the objects folder, where each served file is named by its lower-case digest. The
 * MRPACK tests also expect the package file to be gone afterwards, on success and on most
 * failures. The table-driven suites run one fixture per row, and two standalone tests drive
 * ZipReader and copy_entry_capped directly.
 */
#include "modpack/mrpack/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "fakes/zip_builder.h"
#include "modpack/mrpack/zip_reader.h"
#include "mrpack_support.h"
#include "support.h"

namespace quillon::modpack::mrpack::archive_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::TempDir;
using ::quillon::testing::ZipEntry;
using ::quillon::testing::write_zip;
using testing::row_name;
using testing::sha512_of;
using testing::verdict;


// Builds a request whose digest and size match the bytes exactly, so a row fails only through
// whatever it changes on purpose.
EntryRequest request_for(const std::string& entry, const std::string& bytes) {
  return EntryRequest{entry, sha512_of(bytes), bytes.size()};
}


// Names of every file left in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // directory_iterator gives no set order, so the names are sorted before tests compare them with
  // literal vectors.
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_all(const fs::path& path) { return ::quillon::testing::read_file(path); }

// Truncates any existing file, which lets a test overwrite an object or a package in place.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A fatal assertion inside a void helper returns from this helper only; the calling test goes
  // on, but the failure is still recorded.
  ASSERT_TRUE(out.good());
}

// Octal Unix mode with the symbolic-link file type bits (0120000) plus rwx for everyone.
constexpr std::uint32_t kSymlinkMode = 0120777;

const std::string& kA = testing::kFileA;
const std::string& kB = testing::kFileB;

// A deflated run of zeros declared as 10 bytes long: little on disk, much more once inflated.
ZipEntry bomb_entry(const std::string& name, std::size_t real_size) {
  // Zeros compress very well, so a few MiB of them deflate to a small entry whose header
  // nonetheless claims 10 bytes.
  return ZipEntry{.name = name, .bytes = std::string(real_size, '\0'), .declared_size = 10};
}

class MrpackArchiveTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path package = dir / "partes" / (std::string(128, 'c') + ".mrpack.part");
  fs::path objects = dir / "objetos";

  // TempDir starts empty, and both the package's parent folder and the objects folder must exist
  // before write_zip and the checks use them.
  void SetUp() override {
    fs::create_directories(package.parent_path());
    fs::create_directories(objects);
  }
};

// The index file and the directory entry are in the package but are not requested, so only the two
// requested files should become objects.
TEST_F(MrpackArchiveTest, ServesOverridesUnderLowerCaseDigestsAndDeletesThePackage) {
  write_zip(package, {{.name = "modrinth.index.json", .bytes = "{}"},
                      {.name = "overrides/"},
                      {.name = "overrides/config/a.txt", .bytes = kA},
                      {.name = "client-overrides/b.txt", .bytes = kB, .deflate = false}});
  EntryRequest a = request_for("overrides/config/a.txt", kA);
  // Upper-cases the requested digest in place; the object is still expected under the lower-case
  // name.
  for (char& c : a.sha512) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const EntryRequest b = request_for("client-overrides/b.txt", kB);

  // verdict turns a successful result into the text "<ok>" and a failure into its message.
  EXPECT_EQ(verdict(check_mrpack_archive(package, {a, b}, objects)), "<ok>");

  EXPECT_EQ(read_all(objects / sha512_of(kA)), kA);
  EXPECT_EQ(read_all(objects / b.sha512), kB);
  EXPECT_EQ(names_in(objects).size(), 2u);
  // A successful check removes the package too.
  EXPECT_FALSE(fs::exists(package));
}

// Requests are served in order, so the object for a.txt is written before b.txt fails its digest,
// and it is not rolled back.
TEST_F(MrpackArchiveTest, ObjectsServedBeforeAFailureStay) {
  write_zip(package, {{.name = "overrides/a.txt", .bytes = kA}, {.name = "overrides/b.txt", .bytes = kB}});
  EntryRequest wrong = request_for("overrides/b.txt", kB);
  wrong.sha512 = sha512_of("other");

  EXPECT_EQ(verdict(check_mrpack_archive(package, {request_for("overrides/a.txt", kA), wrong}, objects)),
            "Entrada MRPACK no coincide con sha512: overrides/b.txt");
  EXPECT_EQ(names_in(objects), std::vector<std::string>{sha512_of(kA)});
  EXPECT_FALSE(fs::exists(package));
}

struct ArchiveRow {
  std::string name;
  std::vector<ZipEntry> entries;
  std::vector<EntryRequest> requests;
  std::string expected;
  // For a large archive: its entries are made when the row runs, not when the table is registered, which
  // every run of this test program (one per case under ctest) would otherwise pay for.
  std::vector<ZipEntry> (*make_entries)() = nullptr;
};
// gtest prints a parameter through PrintTo in test names and failure messages; printing only the
// row name keeps large entry lists out of the output.
void PrintTo(const ArchiveRow& row, std::ostream* os) { *os << row.name; }

class MrpackArchiveRows : public MrpackArchiveTest, public ::testing::WithParamInterface<ArchiveRow> {};

TEST_P(MrpackArchiveRows, RefusesAndLeavesNoPackageNorPartFile) {
  // Rows with a generator build their entries here, at run time; other rows use the literal list.
  write_zip(package, GetParam().make_entries ? GetParam().make_entries() : GetParam().entries);

  EXPECT_EQ(verdict(check_mrpack_archive(package, GetParam().requests, objects)), GetParam().expected);

  EXPECT_FALSE(fs::exists(package));
  // Every row here fails, so no object and no leftover part file may remain.
  EXPECT_EQ(names_in(objects), std::vector<std::string>{});
}

std::vector<ZipEntry> many_entries(std::size_t n) {
  std::vector<ZipEntry> entries;
  entries.reserve(n);
  // Empty, stored entries named f0, f1 and onward; no content keeps a large archive small to
  // write.
  for (std::size_t i = 0; i < n; ++i) entries.push_back({.name = "overrides/f" + std::to_string(i), .deflate = false});
  return entries;
}

// Unsafe names (".." or a leading "/") and a requested name ending in "/" are "insegura". A
// symlink mode, a directory mode or a size mismatch are "inválida". Two names equal under case
// folding are duplicates, both in ASCII and for UTF-8 "É"/"é". The bomb row requests 128 zeros as
// its digest with size 10. 2147483649 is one byte over 2 GiB, and 100001 entries is one over the
// count accepted later. row_name derives each test name from the row name.
INSTANTIATE_TEST_SUITE_P(
    Rows, MrpackArchiveRows,
    ::testing::Values(
        ArchiveRow{"dot dot entry",
                   {{.name = "overrides/../x", .bytes = kA}},
                   {request_for("overrides/../x", kA)},
                   "Entrada MRPACK insegura"},
        ArchiveRow{"absolute entry",
                   {{.name = "/overrides/x", .bytes = kA}},
                   {request_for("/overrides/x", kA)},
                   "Entrada MRPACK insegura"},
        ArchiveRow{"symbolic link entry",
                   {{.name = "overrides/link", .bytes = "/etc/passwd", .unix_mode = kSymlinkMode}},
                   {request_for("overrides/link", "/etc/passwd")},
                   "Entrada MRPACK inválida: overrides/link"},
        ArchiveRow{"directory by its mode",
                   {{.name = "overrides/d", .unix_mode = 040755}},
                   {request_for("overrides/d", "")},
                   "Entrada MRPACK inválida: overrides/d"},
        ArchiveRow{"directory entry requested",
                   {{.name = "overrides/d/"}},
                   {request_for("overrides/d/", "")},
                   "Entrada MRPACK insegura"},
        ArchiveRow{"names differing in ASCII case",
                   {{.name = "overrides/A.txt", .bytes = kA}, {.name = "overrides/a.txt", .bytes = kB}},
                   {request_for("overrides/A.txt", kA)},
                   "Entrada MRPACK duplicada"},
        ArchiveRow{"names differing in accented case",
                   {{.name = "overrides/\xC3\x89", .bytes = kA}, {.name = "overrides/\xC3\xA9", .bytes = kB}},
                   {},
                   "Entrada MRPACK duplicada"},
        ArchiveRow{"missing entry",
                   {{.name = "overrides/a.txt", .bytes = kA}},
                   {request_for("overrides/A.txt", kA)},
                   "MRPACK no contiene overrides/A.txt"},
        ArchiveRow{"size other than requested",
                   {{.name = "overrides/a.txt", .bytes = kA}},
                   {EntryRequest{"overrides/a.txt", sha512_of(kA), kA.size() + 1}},
                   "Entrada MRPACK inválida: overrides/a.txt"},
        ArchiveRow{"content other than requested",
                   {{.name = "overrides/a.txt", .bytes = kA}},
                   {EntryRequest{"overrides/a.txt", sha512_of(kB), kA.size()}},
                   "Entrada MRPACK no coincide con sha512: overrides/a.txt"},
        ArchiveRow{"content larger than declared",
                   {},
                   {EntryRequest{"overrides/bomb", std::string(128, '0'), 10}},
                   "Entrada MRPACK no coincide con sha512: overrides/bomb",
                   [] { return std::vector<ZipEntry>{bomb_entry("overrides/bomb", 4u << 20)}; }},
        ArchiveRow{"digest not hexadecimal",
                   {{.name = "overrides/a.txt", .bytes = kA}},
                   {EntryRequest{"overrides/a.txt", std::string(127, 'a') + "g", kA.size()}},
                   "Hash/tamaño de entrada inválido"},
        ArchiveRow{"size above two gibibytes",
                   {{.name = "overrides/a.txt", .bytes = kA}},
                   {EntryRequest{"overrides/a.txt", sha512_of(kA), 2147483649ULL}},
                   "Hash/tamaño de entrada inválido"},
        ArchiveRow{"one entry too many", {}, {}, "MRPACK con demasiadas entradas", [] { return many_entries(100001); }}),
    [](const ::testing::TestParamInfo<ArchiveRow>& info) { return row_name(info.param.name); });

// Little-endian bytes of a number.
std::string le(std::uint64_t value, int width) {
  std::string out;
  // Byte i holds bits 8i to 8i+7, so le(44, 8) is 0x2C followed by seven zero bytes.
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A one-entry package whose ZIP64 end record (with its locator, before the plain end record) announces
// `announced` entries: the directory holds only the one.
std::string announcing(std::uint64_t announced) {
  // A plain one-entry ZIP with no archive comment, so its end record is exactly the last 22 bytes.
  const std::string zip = ::quillon::testing::zip_bytes({{.name = "overrides/a.txt", .bytes = kA}});
  const std::size_t end = zip.size() - 22;  // the plain end record, no comment
  auto field = [&](std::size_t at) { return static_cast<unsigned char>(zip[at]); };
  // In the plain end record the directory size sits at offset 12 and the directory offset at 16,
  // both 4 bytes little-endian; the top byte is widened to 64 bits first, because shifting a
  // promoted int byte of 0x80 or more by 24 would overflow int.
  const std::uint64_t directory_size = field(end + 12) | field(end + 13) << 8 | field(end + 14) << 16 |
                                       static_cast<std::uint64_t>(field(end + 15)) << 24;
  const std::uint64_t directory_at = field(end + 16) | field(end + 17) << 8 | field(end + 18) << 16 |
                                     static_cast<std::uint64_t>(field(end + 19)) << 24;
  // ZIP64 end record: signature, remaining record size 44, version made-by and needed 45, both
  // disk numbers 0, the announced count for this disk and in total, then the real directory size
  // and offset.
  const std::string end64 = "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
                            le(announced, 8) + le(announced, 8) + le(directory_size, 8) + le(directory_at, 8);
  // Locator: disk 0, the offset of the ZIP64 record, which begins where the plain end record used
  // to begin (`end`), and a total of one disk.
  const std::string locator = "PK\x06\x07" + le(0, 4) + le(end, 8) + le(1, 4);
  // Directory, then the ZIP64 record, then the locator, then the untouched plain end record, so
  // the ZIP64 record lands at offset `end` as the locator says.
  return zip.substr(0, end) + end64 + locator + zip.substr(end);
}

// Reading a directory holds every entry its end records announce, so a package announcing more than the limit
// is refused on the announcement alone.
TEST_F(MrpackArchiveTest, AnAnnouncementAboveTheEntryLimitIsRefusedBeforeTheDirectoryIsRead) {
  // One million entries are announced but only one is present; the limit alone decides the result.
  write_text(package, announcing(1'000'000));
  EXPECT_EQ(verdict(check_mrpack_archive(package, {}, objects)), "MRPACK con demasiadas entradas");
  EXPECT_FALSE(fs::exists(package));
  write_text(package, announcing(1));  // the same bytes announcing what they hold
  // Shows that the crafted layout itself is readable, so the first refusal comes from the count.
  EXPECT_EQ(verdict(check_mrpack_archive(package, {request_for("overrides/a.txt", kA)}, objects)), "<ok>");
}

TEST_F(MrpackArchiveTest, AcceptsExactlyTheEntryLimit) {
  // Exactly 100000 entries, the largest count accepted, against 100001 refused in the rows.
  write_zip(package, many_entries(100000));
  // The last entry is requested; it is empty, so its object is named by the sha512 of the empty
  // string.
  EXPECT_EQ(verdict(check_mrpack_archive(package, {request_for("overrides/f99999", "")}, objects)), "<ok>");
  EXPECT_EQ(names_in(objects), std::vector<std::string>{sha512_of("")});
}

TEST_F(MrpackArchiveTest, TruncatedPackageFailsWithTheReadersText) {
  write_zip(package, {{.name = "overrides/a.txt", .bytes = kA}});
  // Halving the file cuts off the end records, so the reader cannot find a ZIP at all.
  fs::resize_file(package, fs::file_size(package) / 2);

  // MRPACK failures pass the reader's text through without a prefix, unlike the bundle case
  // further down.
  EXPECT_EQ(verdict(check_mrpack_archive(package, {request_for("overrides/a.txt", kA)}, objects)),
            "Not a zip archive");
  EXPECT_FALSE(fs::exists(package));
  EXPECT_EQ(names_in(objects), std::vector<std::string>{});
}

TEST_F(MrpackArchiveTest, PackageThatIsASymbolicLinkIsNotFollowed) {
  const fs::path real = dir / "real.mrpack";
  write_zip(real, {{.name = "overrides/a.txt", .bytes = kA}});
  // The package path itself is a symbolic link to a valid ZIP.
  fs::create_symlink(real, package);

  EXPECT_NE(verdict(check_mrpack_archive(package, {request_for("overrides/a.txt", kA)}, objects)), "<ok>");
  EXPECT_EQ(names_in(objects), std::vector<std::string>{});
  // Whatever the verdict, the link's target must survive.
  EXPECT_TRUE(fs::exists(real));
}

// The copy itself, where the bytes written can be counted: a deflate bomb under 100 KiB on disk that declares
// 10 bytes writes 11 bytes at most, however much it would inflate to.
TEST(CappedEntryCopy, BombWritesAtMostTheCap) {
  TempDir dir;
  // 64 MiB of zeros that claim to be 10 bytes; the next assertion confirms that the file on disk
  // stays under 100 KiB.
  write_zip(dir / "bomb.zip", {bomb_entry("bomb", 64u << 20)});
  ASSERT_LT(fs::file_size(dir / "bomb.zip"), 100u * 1024u);
  auto fd = open_archive_file(dir / "bomb.zip");
  ASSERT_TRUE(fd);
  auto reader = ZipReader::from_descriptor(*fd);
  ASSERT_TRUE(reader) << reader.error();
  auto info = reader->entry(0);
  ASSERT_TRUE(info);
  // The reader reports the declared size, not what the data would inflate to.
  EXPECT_EQ(info->size, 10u);
  auto stream = reader->open_entry(0);
  ASSERT_TRUE(stream) << stream.error();
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  // A cap of declared size plus one, 11 bytes: reading one byte past the declared size is how an
  // oversized entry shows itself, and the copy must stop there.
  auto copy = copy_entry_capped(*stream, out, info->size + 1);
  ::close(out);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->copied, 11u);
  EXPECT_EQ(fs::file_size(dir / "out"), 11u);
  // The digest covers only the 11 bytes actually copied.
  EXPECT_EQ(copy->sha512, sha512_of(std::string(11, '\0')));
}

TEST(ZipReaderEntries, ReportsNamesSizesModesAndExactLookup) {
  TempDir dir;
  write_zip(dir / "a.zip", {{.name = "d/"},
                            {.name = "d/x.txt", .bytes = kA, .unix_mode = 0100644},
                            {.name = "link", .bytes = "x", .unix_mode = kSymlinkMode}});
  auto fd = open_archive_file(dir / "a.zip");
  ASSERT_TRUE(fd);
  auto reader = ZipReader::from_descriptor(*fd);
  ASSERT_TRUE(reader) << reader.error();
  // The directory entry "d/" counts as an entry like the others.
  ASSERT_EQ(reader->entry_count(), 3u);
  EXPECT_TRUE(reader->entry(0)->directory);
  EXPECT_EQ(reader->entry(1)->name, "d/x.txt");
  EXPECT_EQ(reader->entry(1)->size, kA.size());
  EXPECT_EQ(reader->entry(1)->mode, 0100644u);
  EXPECT_FALSE(reader->entry(1)->symlink());
  EXPECT_TRUE(reader->entry(2)->symlink());
  // find matches names exactly: a different case or a backslash separator yields nothing.
  EXPECT_EQ(reader->find("d/x.txt"), 1u);
  EXPECT_EQ(reader->find("D/x.txt"), std::nullopt);
  EXPECT_EQ(reader->find("d\\x.txt"), std::nullopt);
  // An index past the last entry gives an empty result rather than an entry.
  EXPECT_FALSE(reader->entry(7));
}

// ---------------------------------------------------------------------------------------------------------
// Bundle archives

class BundleArchiveTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Unlike the MRPACK package, this archive is expected to outlive a successful extraction.
  fs::path archive = dir / "bundle.zip.part";
  fs::path objects = dir / "objetos";
  void SetUp() override { fs::create_directories(objects); }
};

TEST_F(BundleArchiveTest, ExtractsEachRequestUnderItsDigestAndKeepsTheArchive) {
  write_zip(archive, {{.name = "mods/a.jar", .bytes = kA}, {.name = "config/b.txt", .bytes = kB}});

  EXPECT_EQ(verdict(extract_bundle_files(archive, {request_for("mods/a.jar", kA), request_for("config/b.txt", kB)},
                                         objects)),
            "<ok>");
  EXPECT_EQ(read_all(objects / sha512_of(kA)), kA);
  EXPECT_EQ(read_all(objects / sha512_of(kB)), kB);
  EXPECT_EQ(names_in(objects).size(), 2u);
  // Each written object gets mode 0644: owner read/write, read for group and others.
  EXPECT_EQ(fs::status(objects / sha512_of(kA)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(fs::exists(archive));
}

TEST_F(BundleArchiveTest, ReplacesADamagedObject) {
  write_zip(archive, {{.name = "mods/a.jar", .bytes = kA}});
  // An object file already present under the right name but with wrong contents.
  write_text(objects / sha512_of(kA), "damaged");
  EXPECT_EQ(verdict(extract_bundle_files(archive, {request_for("mods/a.jar", kA)}, objects)), "<ok>");
  // Extraction does not trust an existing object by its name; the damaged file is overwritten.
  EXPECT_EQ(read_all(objects / sha512_of(kA)), kA);
}

// Contents that span several of the reader's 1 MiB buffers, taken in reverse order so that the reader also
// has to go back; a byte out of place fails the CRC or the digest.
TEST_F(BundleArchiveTest, EntriesSpanningSeveralReadBuffersComeOutWhole) {
  // A linear congruential generator keeping the top 8 bits of each state, so the bytes are
  // deterministic per seed and hard to compress.
  auto noise = [](std::uint32_t seed, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>(seed >> 24);
    }
    return bytes;
  };
  // 1.5 MiB, 2 MiB plus 7 and 700 KiB: the first two each cross at least one 1 MiB boundary, and
  // the odd size keeps the second off any buffer edge.
  const std::string first = noise(1, 1536 * 1024);
  const std::string second = noise(2, 2 * 1024 * 1024 + 7);
  const std::string third = noise(3, 700 * 1024);
  // The middle entry is deflated and the others stored, so both read paths cross buffers.
  write_zip(archive, {{.name = "a.bin", .bytes = first, .deflate = false},
                      {.name = "b.bin", .bytes = second},
                      {.name = "c.bin", .bytes = third, .deflate = false}});

  EXPECT_EQ(verdict(extract_bundle_files(
                archive, {request_for("c.bin", third), request_for("a.bin", first), request_for("b.bin", second)},
                objects)),
            "<ok>");
  EXPECT_EQ(read_all(objects / sha512_of(first)), first);
  EXPECT_EQ(read_all(objects / sha512_of(second)), second);
  EXPECT_EQ(read_all(objects / sha512_of(third)), third);
}

struct BundleRow {
  std::string name;
  std::vector<ZipEntry> entries;
  std::vector<EntryRequest> requests;
  std::string expected;
  // Objects expected to remain after the failure; empty for most rows.
  std::vector<std::string> objects_left{};
  std::vector<ZipEntry> (*make_entries)() = nullptr;  // as in ArchiveRow
};
void PrintTo(const BundleRow& row, std::ostream* os) { *os << row.name; }

class BundleArchiveRows : public BundleArchiveTest, public ::testing::WithParamInterface<BundleRow> {};

TEST_P(BundleArchiveRows, FailsWithItsTextAndLeavesNoTemporaryFile) {
  write_zip(archive, GetParam().make_entries ? GetParam().make_entries() : GetParam().entries);
  EXPECT_EQ(verdict(extract_bundle_files(archive, GetParam().requests, objects)), GetParam().expected);
  // Unlike the MRPACK rows, the archive itself is not checked; only the objects folder is.
  EXPECT_EQ(names_in(objects), GetParam().objects_left);
}

// Names are never normalized: a backslash or a different case does not reach the request. A size
// mismatch has its own text. An object written before a failure stays. An oversized bomb and a
// digest such as "../../x" both fail as digest mismatches, and neither leaves a file behind.
INSTANTIATE_TEST_SUITE_P(
    Rows, BundleArchiveRows,
    ::testing::Values(
        BundleRow{"backslash name", {{.name = "mods\\a.jar", .bytes = kA}}, {request_for("mods/a.jar", kA)},
                  "El paquete no contiene mods/a.jar"},
        BundleRow{"other case", {{.name = "Mods/a.jar", .bytes = kA}}, {request_for("mods/a.jar", kA)},
                  "El paquete no contiene mods/a.jar"},
        BundleRow{"size other than requested",
                  {{.name = "mods/a.jar", .bytes = kA}},
                  {EntryRequest{"mods/a.jar", sha512_of(kA), kA.size() - 1}},
                  "Tamaño inesperado de mods/a.jar dentro del paquete"},
        BundleRow{"content other than requested, earlier object stays",
                  {{.name = "mods/a.jar", .bytes = kA}, {.name = "mods/b.jar", .bytes = kB}},
                  {request_for("mods/a.jar", kA), EntryRequest{"mods/b.jar", sha512_of(kA), kB.size()}},
                  "mods/b.jar no coincide con su sha512 dentro del paquete",
                  {sha512_of(kA)}},
        BundleRow{"content larger than declared",
                  {},
                  {EntryRequest{"mods/bomb.jar", std::string(128, '0'), 10}},
                  "mods/bomb.jar no coincide con su sha512 dentro del paquete",
                  {},
                  [] { return std::vector<ZipEntry>{bomb_entry("mods/bomb.jar", 4u << 20)}; }},
        BundleRow{"digest that cannot name a file",
                  {{.name = "mods/a.jar", .bytes = kA}},
                  {EntryRequest{"mods/a.jar", "../../x", kA.size()}},
                  "mods/a.jar no coincide con su sha512 dentro del paquete"}),
    [](const ::testing::TestParamInfo<BundleRow>& info) { return row_name(info.param.name); });

TEST_F(BundleArchiveTest, ArchiveThatIsNoZipFailsWithThePrefix) {
  write_text(archive, "not a zip at all");
  // Bundle failures from the ZIP reader carry the "paquete zip inválido: " prefix in front of the
  // reader's text.
  EXPECT_EQ(verdict(extract_bundle_files(archive, {request_for("mods/a.jar", kA)}, objects)),
            "paquete zip inválido: Not a zip archive");
}

TEST_F(BundleArchiveTest, MissingArchiveFailsWithTheSystemText) {
  // A missing archive surfaces the operating system's message with its error number (2, no such
  // file) and no prefix.
  EXPECT_EQ(verdict(extract_bundle_files(dir / "absent.zip", {}, objects)), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillon::modpack::mrpack::archive_test
