/*
 * Tests of the names and texts the package stage writes: package_cache_path turns a manifest
 * package's id, checksum and name into a file under the client home's cache, package_record_path
 * places an instance's record of a package, and write_package_record and package_record_text
 * render a record as JSON. Each case compares a whole name or a whole text, so separators, key
 * order, indentation and escaping are all part of what is checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "files/checksum.h"
#include "sync/packages.h"

namespace quillon::sync {
namespace {

namespace fs = std::filesystem;

// 64 mixed-case hex digits, a SHA-256 length; cache names keep its first 12 characters,
// "ABCDEF012345", in their case.
const std::string kDigest = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

// One row of the name table: the expected field holds the file name when the call succeeds, or the
// error when fails is set.
struct CacheNameCase {
  const char* name;
  // Built positionally as id, folder, name, url, size, checksum, the order the stage test's
  // serve() also uses.
  instances::ManifestPackage package;
  std::string expected;  // the file name, or the failure text
  bool fails = false;
};

// Names are "<id>-<first 12 digest characters>-<name>". The checksum must be SHA-256, with or
// without a "sha256:" prefix in any case, the whole text trimmed, but no blank after the colon;
// sha1, sha512 and an empty checksum fail. An id with no kept character is replaced by the first
// 32 hex digits of its own SHA-256, and an empty name becomes package.zip. In "Mi
// paquete/ñandú\\v1.zip" the blank, the slash, ñ, ú and the backslash each become one -, giving
// "Mi-paquete--and--v1.zip".
TEST(PackageCachePath, NameTable) {
  testing::TempClientHome home;
  const std::vector<CacheNameCase> cases = {
      {"prefixed digest keeps its case", {"shaders", "mods", "Shaders.zip", "", 1, "sha256:" + kDigest},
       "shaders-ABCDEF012345-Shaders.zip"},
      {"bare digest, blanks and upper-case prefix", {"a_b-c", "mods", "x.zip", "", 1, "  SHA256:" + kDigest + "\n"},
       "a_b-c-ABCDEF012345-x.zip"},
      {"id keeps letters, digits, - and _ only", {"my.pack id/2!", "mods", "p.zip", "", 1, kDigest},
       "mypackid2-ABCDEF012345-p.zip"},
      {"blank, slash, backslash and non-ASCII each become one -",
       {"p", "mods", "Mi paquete/ñandú\\v1.zip", "", 1, kDigest}, "p-ABCDEF012345-Mi-paquete--and--v1.zip"},
      {"empty name", {"p", "mods", "", "", 1, kDigest}, "p-ABCDEF012345-package.zip"},
      {"id without a kept character: stable digest of the id", {"...", "mods", "p.zip", "", 1, kDigest},
       files::sha256_hex("...").substr(0, 32) + "-ABCDEF012345-p.zip"},
      {"sha1 spec", {"p", "mods", "Pack", "", 1, "sha1:" + kDigest.substr(0, 40)}, "checksum invalido para paquete Pack",
       true},
      {"sha512 spec", {"p", "mods", "Pack", "", 1, "sha512:" + kDigest + kDigest}, "checksum invalido para paquete Pack",
       true},
      {"blank after the prefix", {"p", "mods", "Pack", "", 1, "sha256: " + kDigest}, "checksum invalido para paquete Pack",
       true},
      {"no checksum", {"p", "mods", "Pack", "", 1, ""}, "checksum invalido para paquete Pack", true},
  };
  // A plain loop, so each assertion streams the case name to say which row failed.
  for (const CacheNameCase& c : cases) {
    auto path = package_cache_path(c.package);
    if (c.fails) {
      ASSERT_FALSE(path.ok()) << c.name;
      EXPECT_EQ(path.error(), c.expected) << c.name;
    } else {
      ASSERT_TRUE(path.ok()) << c.name << ": " << path.error();
      // Successful names live in the packages folder of the temporary client home's cache.
      EXPECT_EQ(path.value(), home.cache_dir() / "packages" / c.expected) << c.name;
    }
  }
}

// The record file is "<instance>/metadata/packages/<id>.json", with the id cut down by the same
// rule as cache names: "my pack!" becomes "mypack", and "%%", which keeps nothing, becomes the
// first 32 hex digits of its SHA-256.
TEST(PackageRecordPath, SafeIdWithJsonExtension) {
  EXPECT_EQ(package_record_path("/data/instances/i1", "my pack!"), fs::path("/data/instances/i1/metadata/packages/mypack.json"));
  EXPECT_EQ(package_record_path("/i", "%%"), fs::path("/i/metadata/packages") / (files::sha256_hex("%%").substr(0, 32) + ".json"));
}

// The fake clock fixes the stamp. Keys come out in alphabetical order with two-space indentation
// and no final newline; the url and size are not written, the checksum keeps its "SHA256:"
// spelling, and the folder "Mods\\" is kept as given with its backslash and quotes in the name
// escaped.
TEST(PackageRecord, WrittenByteForByte) {
  testing::TempClientHome home;
  testing::TempDir installation;
  testing::FakeClock clock;
  const instances::ManifestPackage package{"pack", "Mods\\", "Pack \"1\"", "https://h/p.zip", 9, "SHA256:" + kDigest};
  const fs::path record = package_record_path(installation.path(), package.id);

  // nullopt means the write succeeded; a failure would carry a value.
  ASSERT_EQ(write_package_record(record, package, {"mods/a.jar", "mods/b b.jar"}, clock), std::nullopt);

  EXPECT_EQ(testing::read_file(record),
            "{\n"
            "  \"checksum\": \"SHA256:" + kDigest + "\",\n"
            "  \"extracted_at\": \"2025-03-01T09:05:00+00:00\",\n"
            "  \"files\": [\n"
            "    \"mods/a.jar\",\n"
            "    \"mods/b b.jar\"\n"
            "  ],\n"
            "  \"folder\": \"Mods\\\\\",\n"
            "  \"id\": \"pack\",\n"
            "  \"name\": \"Pack \\\"1\\\"\"\n"
            "}");
}

// The stamp and the checksums of the written files come last, the checksums' members in byte order of their paths.
TEST(PackageRecord, WithItsStampAndChecksumsWrittenByteForByte) {
  // Positional fields: checksum, stamp, files, folder, id, name, the verified ZIP's identity, size
  // and modification time, then the checksums of the written files.
  const PackageRecord record{"sha256:" + kDigest,
                             "2025-03-01T09:05:00+00:00",
                             {"mods/B.jar", "mods/a.jar"},
                             "mods",
                             "pack",
                             "Pack",
                             files::Record{"zip:sha256:x", 9, 1700000000000000000},
                             WrittenChecksums{{"mods/a.jar", "sha256:aa"}, {"mods/B.jar", "sha256:bb"}}};

  // Files keep their given order, while written_checksums sort by bytes: "B" (0x42) comes before
  // "a" (0x61). The verified_zip members appear as identity, size, modified_ns, not
  // alphabetically.
  EXPECT_EQ(package_record_text(record),
            "{\n"
            "  \"checksum\": \"sha256:" + kDigest + "\",\n"
            "  \"extracted_at\": \"2025-03-01T09:05:00+00:00\",\n"
            "  \"files\": [\n"
            "    \"mods/B.jar\",\n"
            "    \"mods/a.jar\"\n"
            "  ],\n"
            "  \"folder\": \"mods\",\n"
            "  \"id\": \"pack\",\n"
            "  \"name\": \"Pack\",\n"
            "  \"verified_zip\": {\n"
            "    \"identity\": \"zip:sha256:x\",\n"
            "    \"size\": 9,\n"
            "    \"modified_ns\": 1700000000000000000\n"
            "  },\n"
            "  \"written_checksums\": {\n"
            "    \"mods/B.jar\": \"sha256:bb\",\n"
            "    \"mods/a.jar\": \"sha256:aa\"\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace quillon::sync
