/*
 * Tests extract_package_zip and package_zip_checksums by building archives with the zip builder in
 * a temporary folder and unpacking them into a game folder under a PlaceRule. Each test checks
 * either the files the result lists, their bytes and sha256 checksums, or the exact failure text.
 * A table-driven suite covers entry names: the dropped folder prefix, case, backslashes, dot and
 * parent components, link entries and long names. After every row it also checks that nothing
 * landed outside the game folder. A fixture then covers size limits, entries that inflate past or
 * lie about their size, corrupt entries, path limits, and what already sits at a target: links,
 * read-only files and folders. It also covers checksums read straight from an archive without
 * writing anything.
 */
#include "sync/package_zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "fakes/deep_paths.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "fakes/zip_builder.h"
#include "files/checksum.h"
#include "files/temporary_name.h"
#include "instances/linked_places.h"
#include "sync/sync_kit.h"

namespace quillon::sync::package_zip_test {
namespace {

namespace fs = std::filesystem;
using kit::write_text;
using testing::ZipEntry;

// The link file-type bits plus full permissions, passed as an entry's mode so the builder stores
// it as a symbolic link entry; the rows below expect such entries to be skipped.
constexpr std::uint32_t kSymlinkMode = S_IFLNK | 0777;

// The name "Paquete" is the one the failure texts below quote, as in "ZIP externo Paquete
// demasiado grande".
instances::ManifestPackage package_in(std::string folder) {
  instances::ManifestPackage package;
  package.id = "shaders";
  package.folder = std::move(folder);
  package.name = "Paquete";
  return package;
}

// Every path below `root` that is neither the game folder, something inside it, nor one of `allowed`.
std::vector<std::string> written_outside(const fs::path& root, const fs::path& game, const std::set<fs::path>& allowed) {
  std::vector<std::string> outside;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path relative = entry.path().lexically_relative(game);
    // Example: root/instance/game/mods/a.jar gives "mods/a.jar", which is inside; root/package.zip
    // gives "../../package.zip", whose first component ".." puts it outside unless it is in
    // `allowed`.
    const bool inside = !relative.empty() && *relative.begin() != "..";
    if (!inside && entry.path() != game && !allowed.contains(entry.path())) outside.push_back(entry.path().string());
  }
  return outside;
}

// One archive, one folder, and either the files extracted (with their content) or the failure text.
struct ExtractCase {
  std::string name;
  std::string folder;
  std::vector<ZipEntry> entries;
  // Holds either (path below the game folder, content) pairs, listed in the order result->files
  // must have, or the exact error text.
  std::variant<std::vector<std::pair<std::string, std::string>>, std::string> expected;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// Lets gtest print a failing parameter by its row name instead of its raw bytes.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

class SafeExtraction : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(SafeExtraction, WritesOnlyTheExpectedFilesInsideTheGameFolder) {
  const ExtractCase& c = GetParam();
  testing::TempDir root;
  // The game folder sits two levels down, so root/instance is an extra folder outside it; it is
  // passed as allowed in the final check.
  const fs::path game = root / "instance" / "game";
  fs::create_directories(game);
  instances::PlaceRule rule(game, "installer", "extraction");
  const fs::path zip = root / "package.zip";
  testing::write_zip(zip, c.entries);

  auto result = extract_package_zip(package_in(c.folder), zip, game, rule);

  if (const auto* files = std::get_if<Files>(&c.expected)) {
    ASSERT_TRUE(result.ok()) << result.error();
    std::vector<std::string> names;
    for (const auto& [name, content] : *files) {
      names.push_back(name);
      const fs::path path = game / name;
      // symlink_status is used so that a link left at the target does not pass as a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << name;
      EXPECT_EQ(testing::read_file(path), content) << name;
    }
    // Compared as vectors, so order matters: the rows list files in byte order, e.g. "B.jar"
    // before "a.jar" because 'B' sorts below 'a'.
    EXPECT_EQ(result->files, names);
    // Each file's checksum is that of the bytes it holds.
    WrittenChecksums checksums;
    // Builds the expected map with the same "sha256:" prefix the result uses, keyed by the path
    // below the game folder.
    for (const auto& [name, content] : *files) checksums[name] = "sha256:" + quillon::files::sha256_hex(content);
    EXPECT_EQ(result->checksums, checksums);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::get<std::string>(c.expected));
  }
  // Runs for failing rows too, so a refused archive must not have written anything outside the
  // game folder either; only the archive and root/instance may be there.
  EXPECT_EQ(written_outside(root.path(), game, {zip, root / "instance"}), std::vector<std::string>{});
}

std::string long_name(const std::string& unit, std::size_t bytes) { return testing::long_file_name(unit, bytes); }

// Entries whose first component matches the package folder, ignoring case, lose it. So
// "MODS/b.jar" with folder "mods" lands at mods/b.jar, and "mods/a.jar" and "a.jar" collide. Error
// texts quote the path joined with the folder after backslashes become slashes.
const ExtractCase kExtractCases[] = {
    {"DuplicateAfterTheFolderIsDropped", "mods", {{"mods/a.jar", "1"}, {"a.jar", "2"}},
     "path duplicado dentro del ZIP externo: mods/a.jar"},
    {"FolderMatchesIgnoringCase", "mods", {{"MODS/b.jar", "b"}}, Files{{"mods/b.jar", "b"}}},
    {"FileNamedLikeTheFolderIsSkipped", "mods", {{"mods", "x"}, {"c.jar", "c"}}, Files{{"mods/c.jar", "c"}}},
    {"FolderWithASlashNeverMatches", "config/x", {{"config/x/y.txt", "y"}}, Files{{"config/x/config/x/y.txt", "y"}}},
    {"ParentComponentRefused", "mods", {{"ok.jar", "ok"}, {"../evil.jar", "evil"}},
     "path fuera de la instancia: mods/../evil.jar"},
    {"DeepParentComponentRefused", "mods", {{"a/../../../evil.jar", "evil"}},
     "path fuera de la instancia: mods/a/../../../evil.jar"},
    {"AbsoluteNameRefused", "mods", {{"/x", "x"}}, "path de manifest invalido: /x"},
    {"DriveNameRefused", "mods", {{"C:x", "x"}}, "path de manifest invalido: C:x"},
    {"BackslashAbsoluteNameRefused", "mods", {{"\\etc\\x", "x"}}, "path de manifest invalido: /etc/x"},
    {"BackslashesBecomeSlashes", "mods", {{"sub\\a.txt", "a"}, {"MODS\\c.jar", "c"}},
     Files{{"mods/c.jar", "c"}, {"mods/sub/a.txt", "a"}}},
    {"BackslashParentRefused", "mods", {{"..\\evil.jar", "evil"}}, "path fuera de la instancia: mods/../evil.jar"},
    {"OnlyDirectoriesAndFinderLeftovers", "mods",
     {{"mods/"}, {"sub\\"}, {"__MACOSX/._a.jar", "junk"}, {".DS_Store", "junk"}, {"sub/.DS_Store", "junk"}},
     "ZIP externo Paquete no contiene archivos validos"},
    {"DotAndEmptyComponentsLeaveTheTargetText", "./mods", {{"x/./a.jar", "a"}, {"b//c.jar", "c"}},
     Files{{"mods/b/c.jar", "c"}, {"mods/x/a.jar", "a"}}},
    {"DotComponentsMakeADuplicate", "mods", {{"a.jar", "1"}, {"./a.jar", "2"}},
     "path duplicado dentro del ZIP externo: mods/a.jar"},
    {"SymbolicLinkEntriesAreSkipped", "mods",
     {{"evil.jar", "/etc/passwd", kSymlinkMode}, {"../../up", "..", kSymlinkMode}, {"a.jar", "a"}},
     Files{{"mods/a.jar", "a"}}},
    {"OnlySymbolicLinks", "mods", {{"evil.jar", "/etc/passwd", kSymlinkMode}},
     "ZIP externo Paquete no contiene archivos validos"},
    {"ResultInByteOrder", "mods", {{"z.jar", "z"}, {"B.jar", "B"}, {"a.jar", "a"}},
     Files{{"mods/B.jar", "B"}, {"mods/a.jar", "a"}, {"mods/z.jar", "z"}}},
    {"StoredEntriesAndEmptyFiles", "mods", {{"s.jar", "stored", std::nullopt, std::nullopt, std::nullopt, false}, {"e.txt", ""}},
     Files{{"mods/e.txt", ""}, {"mods/s.jar", "stored"}}},
    {"InvalidFolder", "", {{"a.jar", "a"}}, "path de manifest invalido: "},
    {"FolderThatLeavesTheGameFolder", "../outside", {{"a.jar", "a"}}, "path fuera de la instancia: ../outside/a.jar"},
    // 240 bytes: a temporary of the name and its marker would not fit in one name, a shortened one does.
    {"NamesAsLongAsAFileSystemTakes", "resourcepacks",
     {{long_name("a", 240), "a"}, {"sub/" + long_name("\xE2\x82\xAC", 240), "b"}},
     Files{{"resourcepacks/" + long_name("a", 240), "a"}, {"resourcepacks/sub/" + long_name("\xE2\x82\xAC", 240), "b"}}},
    {"ANameNoFileSystemTakesIsNamed", "mods", {{long_name("l", 256), "l"}},
     std::string(quillon::files::kNameTooLongText) + "mods/" + long_name("l", 256)},
    {"AFolderNoFileSystemTakesIsNamed", "mods", {{std::string(256, 'd') + "/a.jar", "a"}},
     std::string(quillon::files::kNameTooLongText) + "mods/" + std::string(256, 'd') + "/a.jar"},
};

// The generator names each test after its row, so row names must be unique and valid test-name
// characters.
INSTANTIATE_TEST_SUITE_P(Entries, SafeExtraction, ::testing::ValuesIn(kExtractCases),
                         [](const ::testing::TestParamInfo<ExtractCase>& info) { return info.param.name; });

class ExtractionFixture : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(game); }

  // root is declared first because game and zip are built from it during member initialization;
  // SetUp then creates the game folder.
  testing::TempDir root;
  const fs::path game = root / "game";
  instances::PlaceRule rule{game, "installer", "extraction"};
  const fs::path zip = root / "package.zip";
};

TEST_F(ExtractionFixture, AnEntryInflatingBeyondItsDeclaredSizeStopsAtThatSize) {
  // One MiB of zero bytes compresses to very little, while the entry declares 1000 bytes (fourth
  // field). Inflation therefore overruns the declared size, and the reader stops there with its
  // own "Zip archive inconsistent" text.
  const std::string inflated(1 << 20, '\0');
  testing::write_zip(zip, {{"small.jar", "s"}, {"bomb.jar", inflated, std::nullopt, 1000}});

  auto result = extract_package_zip(package_in("mods"), zip, game, rule);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Zip archive inconsistent");
  // The failing entry leaves neither its target nor its temporary file.
  std::vector<std::string> names;
  // Listing the folder shows that neither bomb.jar nor any temporary beside it stayed behind.
  for (const auto& item : fs::directory_iterator(game / "mods")) names.push_back(item.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"small.jar"});
  EXPECT_EQ(testing::read_file(game / "mods" / "small.jar"), "s");  // written before the failing entry
}

// An entry whose path is longer than the system takes refuses the package before any entry is written, naming it
// cut; one of many folders within the limit is extracted like any other.
TEST_F(ExtractionFixture, AnEntryPastThePathLimitRefusesThePackageBeforeAnythingIsWritten) {
  // A nested path too deep for the system, beside one that is not. The refusal quotes the joined
  // "mods/…" path in whatever form shown_path gives it.
  const std::string deep = testing::nested_path("d", 2100, "x.cfg");
  testing::write_zip(zip, {{"a.jar", "a"}, {deep, "deep"}});
  auto refused = extract_package_zip(package_in("mods"), zip, game, rule);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string(quillon::files::kPathTooLongText) + quillon::files::shown_path("mods/" + deep));
  // No mods folder at all: a.jar, listed first in the archive, was not written before the deep
  // entry was refused.
  EXPECT_FALSE(fs::exists(game / "mods"));

  // The same archive path is rewritten with a shallower nest, which is expected to extract fully,
  // in archive order.
  const std::string legal = testing::nested_path("d", 1500, "x.cfg");
  testing::write_zip(zip, {{"a.jar", "a"}, {legal, "deep"}});
  auto extracted = extract_package_zip(package_in("mods"), zip, game, rule);
  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_EQ(extracted->files, (std::vector<std::string>{"mods/a.jar", "mods/" + legal}));
  EXPECT_EQ(testing::read_nested_file(game, "mods/" + legal), "deep");
}

// A package's new version over the files of its last one: a long-named entry replaces its file through a
// temporary that fits, and nothing but the files stays in the folder.
TEST_F(ExtractionFixture, ALongNamedEntryReplacesTheEarlierFileLeavingNoTemporary) {
  // long_name builds a 240-byte name from a multibyte unit, so any shortened temporary name has to
  // cut between whole units.
  const std::string name = long_name("\xF0\x9F\x8E\xAE", 240);
  write_text(game / "mods" / name, "the earlier version");
  testing::write_zip(zip, {{name, "the new version"}});

  auto result = extract_package_zip(package_in("mods"), zip, game, rule);

  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->files, std::vector<std::string>{"mods/" + name});
  // Only the one name remains in the folder, so the temporary used for the replacement is gone.
  EXPECT_EQ(testing::names_in_folder(game / "mods"), std::vector<std::string>{name});
  EXPECT_EQ(testing::read_file(game / "mods" / name), "the new version");
}

TEST_F(ExtractionFixture, ACorruptEntryEndsWithTheReadersCrcText) {
  // The fifth field declares a CRC that does not match the content, so the reader fails with its
  // "CRC error" text when it checks the entry.
  testing::write_zip(zip, {{"a.jar", "content", std::nullopt, std::nullopt, 0x12345678u}});

  auto result = extract_package_zip(package_in("mods"), zip, game, rule);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "CRC error");
}

TEST_F(ExtractionFixture, AnArchiveAboveTheLimitsIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    ArchiveLimits limits;
  };
  // The archive holds 3 entries of 1000 bytes each. A limit of 2 entries, or of 2999 bytes in
  // total, is one short of it.
  const std::vector<Case> cases = {
      {"entries", {.max_entries = 2, .max_total_size = 1 << 20}},
      {"declared size", {.max_entries = 100, .max_total_size = 2999}},
  };
  testing::write_zip(zip, {{"a.jar", std::string(1000, 'a')}, {"b.jar", std::string(1000, 'b')},
                           {"c.jar", std::string(1000, 'c')}});
  for (const Case& c : cases) {
    auto result = extract_package_zip(package_in("mods"), zip, game, rule, c.limits);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), "ZIP externo Paquete demasiado grande") << c.name;
    // The game folder stays empty, not even holding mods, so limits are checked before any folder
    // is created.
    EXPECT_TRUE(fs::is_empty(game)) << c.name;
  }
  // Limits equal to exactly 3 entries and 3000 bytes pass, so both limits are inclusive.
  auto exact = extract_package_zip(package_in("mods"), zip, game, rule, {.max_entries = 3, .max_total_size = 3000});
  EXPECT_TRUE(exact.ok()) << exact.error();
}

TEST_F(ExtractionFixture, TheDeclaredSizeOfAnEntryCountsTowardsTheLimit) {
  // A small entry that claims to be huge is refused up front as well.
  testing::write_zip(zip, {{"a.jar", std::string(100, 'a'), std::nullopt, 0xF0000000u}});
  auto result = extract_package_zip(package_in("mods"), zip, game, rule, {.max_entries = 10, .max_total_size = 1 << 30});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "ZIP externo Paquete demasiado grande");
  EXPECT_TRUE(fs::is_empty(game));
}

TEST_F(ExtractionFixture, TargetsThatAreThePlayersLinksAreWrittenThroughAndStayLinks) {
  // A link written relative to its own folder, and a chain of two links, as players make them to share files.
  write_text(root / "shared" / "a.jar", "the player's a");
  write_text(root / "outside" / "b.jar", "the player's b");
  fs::create_directories(game / "mods");
  // A relative link text, resolved from game/mods: ../../shared/a.jar reaches root/shared/a.jar.
  fs::create_symlink("../../shared/a.jar", game / "mods" / "a.jar");
  fs::create_symlink(root / "outside" / "b.jar", root / "outside" / "hop.jar");
  // game/mods/b.jar leads to hop.jar, which in turn leads to b.jar, a chain of two links.
  fs::create_symlink(root / "outside" / "hop.jar", game / "mods" / "b.jar");
  testing::write_zip(zip, {{"a.jar", "new a"}, {"b.jar", "new b"}});

  auto result = extract_package_zip(package_in("mods"), zip, game, rule);

  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->files, (std::vector<std::string>{"mods/a.jar", "mods/b.jar"}));
  // The files the links lead to got the bytes, every link is still the player's link, nothing else is there.
  EXPECT_EQ(kit::listing(root / "shared"), "a.jar file=new a\n");
  EXPECT_EQ(kit::listing(root / "outside"),
            "b.jar file=new b\nhop.jar link->" + (root / "outside" / "b.jar").string() + "\n");
  // The game listing still shows both links with their original texts, so extraction wrote through
  // them instead of replacing them.
  EXPECT_EQ(kit::listing(game), "mods folder\nmods/a.jar link->../../shared/a.jar\nmods/b.jar link->" +
                                    (root / "outside" / "hop.jar").string() + "\n");
}

TEST_F(ExtractionFixture, AReadOnlyTargetIsOverwritten) {
  write_text(game / "mods" / "a.jar", "old content that is longer");
  // Only the owner may read the file, and the old content is longer than the new. The exact match
  // below also shows no old bytes were left past the new ones.
  fs::permissions(game / "mods" / "a.jar", fs::perms::owner_read);
  testing::write_zip(zip, {{"a.jar", "new"}});

  auto result = extract_package_zip(package_in("mods"), zip, game, rule);

  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(testing::read_file(game / "mods" / "a.jar"), "new");
}

TEST_F(ExtractionFixture, AFolderAtATargetFailsWithTheWriteText) {
  // A folder stands where a.jar should go. The error text joins the full target path with the
  // system's message and number.
  fs::create_directories(game / "mods" / "a.jar");
  testing::write_zip(zip, {{"a.jar", "a"}});

  auto result = extract_package_zip(package_in("mods"), zip, game, rule);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "no se pudo escribir archivo extraido " + (game / "mods" / "a.jar").string() + ": Is a directory (os error 21)");
}

TEST_F(ExtractionFixture, TheArchiveGivesTheChecksumsOfWhatItsExtractionWrote) {
  // Mixes an uppercase folder prefix with backslashes, a 200000-byte entry, a stored entry and a
  // Finder leftover that extraction skips.
  testing::write_zip(zip, {{"MODS\\a.jar", "a"},
                           {"sub/b.txt", std::string(200000, 'b')},
                           {"s.jar", "stored", std::nullopt, std::nullopt, std::nullopt, false},
                           {"__MACOSX/._a.jar", "junk"}});
  auto extracted = extract_package_zip(package_in("mods"), zip, game, rule);
  ASSERT_TRUE(extracted.ok()) << extracted.error();
  // The game folder is wiped, so the later emptiness check shows that reading checksums writes
  // nothing.
  fs::remove_all(game);
  fs::create_directories(game);

  std::set<std::string> asked(extracted->files.begin(), extracted->files.end());
  // A path absent from the archive is asked for too. The result still equals the extraction's map,
  // so absent paths are simply left out.
  asked.insert("mods/not-in-the-archive.jar");
  auto read = package_zip_checksums(package_in("mods"), zip, asked);

  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), extracted->checksums);
  EXPECT_TRUE(fs::is_empty(game));  // nothing written
  // Asking for one path returns only that path's checksum.
  auto some = package_zip_checksums(package_in("mods"), zip, {"mods/s.jar"});
  ASSERT_TRUE(some.ok()) << some.error();
  EXPECT_EQ(some.value(), (WrittenChecksums{{"mods/s.jar", "sha256:" + files::sha256_hex("stored")}}));

  // An archive the extraction would refuse is refused the same way.
  testing::write_zip(zip, {{"a.jar", "content", std::nullopt, std::nullopt, 0x12345678u}});
  auto corrupt = package_zip_checksums(package_in("mods"), zip, {"mods/a.jar"});
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error(), "CRC error");
}

TEST_F(ExtractionFixture, UnreadableArchivesFailWithTheSystemOrReaderText) {
  // A missing archive gives the system's text with its error number; a text file gives the
  // reader's "Not a zip archive".
  auto missing = extract_package_zip(package_in("mods"), root / "absent.zip", game, rule);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  write_text(zip, "this is not an archive at all, just text long enough");
  auto garbage = extract_package_zip(package_in("mods"), zip, game, rule);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error(), "Not a zip archive");
}

}  // namespace
}  // namespace quillon::sync::package_zip_test
