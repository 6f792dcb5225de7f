#include "modpack/validate.h"

#include <functional>

#include <ostream>

#include <gtest/gtest.h>

#include "common/endpoints.h"
#include "modpack/hash_text.h"
#include "support.h"

namespace quillon::modpack::validate_test {
namespace {

using testing::default_endpoints;
using testing::sha;

const std::string kPackUrl = "https://cdn.modrinth.com/data/AbCd/versions/1/pack.mrpack";

Endpoints cdn_at(const std::string& base) {
  Endpoints e = default_endpoints();
  e.modrinth_cdn = base;
  return e;
}

template <class T>
std::string verdict(const Checked<T>& c) {
  return c ? std::string("<ok>") : c.error();
}

// ---------------------------------------------------------------------------------------------------------
// Manifest validation

RemoteVersion published() {
  RemoteVersion v;
  v.instance_uuid = "inst-1";
  v.version = "1.4.0";
  v.version_number = 7;
  v.manifest_sha512 = sha();
  v.minecraft_version = "1.20.1";
  v.loader = "forge";
  v.loader_version = "47.2.0";
  return v;
}

ModpackFile file(std::string path, FileSource source, std::string digest = sha()) {
  return ModpackFile{std::move(path), 10, std::move(digest), true, std::nullopt, std::move(source)};
}

MrpackEntrySource pack_entry(std::string pack_sha, std::optional<std::uint64_t> size,
                             std::string entry = "overrides/config/a.toml") {
  return MrpackEntrySource{kPackUrl, std::move(pack_sha), size, std::move(entry)};
}

ModpackManifest valid_manifest() {
  ModpackManifest m;
  m.format = "quillon-modpack";
  m.format_version = 1;
  m.instance_uuid = "inst-1";
  m.version = "1.4.0";
  m.version_number = 7;
  m.minecraft_version = "1.20.1";
  m.loader = "forge";
  m.loader_version = "47.2.0";
  m.bundles = {{"b1", "https://files.example/b1.zip", sha('b'), 100}};
  m.files = {file("mods/a.jar", ModrinthSource{std::nullopt, std::nullopt, "https://cdn.modrinth.com/a.jar"}),
             file("config/b.toml", BundleSource{"b1"}),
             file("config/c.toml", pack_entry(sha('c'), 100)),
             file("mods/d.jar", CurseforgeSource{1, 2, std::nullopt, std::nullopt}),
             file("mods/e.jar", UrlSource{"https://files.example/e.jar"})};
  return m;
}

struct ValidationRow {
  std::string name;
  std::function<void(ModpackManifest&)> change;
  std::string expected;  // "<ok>" or the text
};
void PrintTo(const ValidationRow& row, std::ostream* os) { *os << row.name; }

class ManifestValidation : public ::testing::TestWithParam<ValidationRow> {
 protected:
  ScopedEndpoints endpoints_{default_endpoints()};
};

TEST_P(ManifestValidation, FirstFailingRuleGivesItsText) {
  ModpackManifest m = valid_manifest();
  GetParam().change(m);
  EXPECT_EQ(verdict(validate_modpack_manifest(m, "inst-1", published())), GetParam().expected);
}

const std::string kMismatch = "El manifiesto del modpack no corresponde a esta instancia o versión";
const std::string kNewer = "Este modpack necesita una versión más nueva del launcher. Actualiza el launcher.";

INSTANTIATE_TEST_SUITE_P(
    Rules, ManifestValidation,
    ::testing::Values(
        ValidationRow{"valid", [](ModpackManifest&) {}, "<ok>"},
        ValidationRow{"format in other case",
                      [](ModpackManifest& m) { m.format = "Quillon-Modpack"; },
                      "Formato de modpack desconocido: Quillon-Modpack"},
        ValidationRow{"format before version",
                      [](ModpackManifest& m) { m.format = "x"; m.format_version = 2; },
                      "Formato de modpack desconocido: x"},
        ValidationRow{"format_version 0", [](ModpackManifest& m) { m.format_version = 0; }, "<ok>"},
        ValidationRow{"format_version 2", [](ModpackManifest& m) { m.format_version = 2; }, kNewer},
        ValidationRow{"version before identity",
                      [](ModpackManifest& m) { m.format_version = 4294967295u; m.instance_uuid = "other"; }, kNewer},
        ValidationRow{"other installation", [](ModpackManifest& m) { m.instance_uuid = "inst-1-light"; }, kMismatch},
        ValidationRow{"other version", [](ModpackManifest& m) { m.version = "1.4.1"; }, kMismatch},
        ValidationRow{"game version with trailing blank", [](ModpackManifest& m) { m.minecraft_version = "1.20.1 "; },
                      kMismatch},
        ValidationRow{"loader in other ASCII case", [](ModpackManifest& m) { m.loader = "FoRgE"; }, "<ok>"},
        ValidationRow{"other loader", [](ModpackManifest& m) { m.loader = "neoforge"; }, kMismatch},
        ValidationRow{"loader version with game prefix", [](ModpackManifest& m) { m.loader_version = "1.20.1-47.2.0"; },
                      "<ok>"},
        ValidationRow{"loader version with blanks", [](ModpackManifest& m) { m.loader_version = " 47.2.0\t"; }, "<ok>"},
        ValidationRow{"loader version with other addition", [](ModpackManifest& m) { m.loader_version = "47.2.0-beta"; },
                      kMismatch},
        ValidationRow{"loader version with other prefix", [](ModpackManifest& m) { m.loader_version = "1.20-47.2.0"; },
                      kMismatch},
        ValidationRow{"version_number differs", [](ModpackManifest& m) { m.version_number = 99; }, "<ok>"},
        ValidationRow{"identity before files",
                      [](ModpackManifest& m) { m.version = "0"; m.files[0].sha512 = "x"; }, kMismatch},
        ValidationRow{"file digest 127 digits before its pending source",
                      [](ModpackManifest& m) { m.files[3] = file("mods/d.jar", PendingCurseforgeSource{}, sha().substr(1)); },
                      "sha512 inválido para mods/d.jar"},
        ValidationRow{"file digest upper case", [](ModpackManifest& m) { m.files[0].sha512 = sha('F'); }, "<ok>"},
        ValidationRow{"file digest with a non-hex letter",
                      [](ModpackManifest& m) { m.files[1].sha512 = sha().replace(5, 1, "g"); },
                      "sha512 inválido para config/b.toml"},
        ValidationRow{"path quoted as written",
                      [](ModpackManifest& m) { m.files[0].path = " mods\\X.jar"; m.files[0].sha512 = ""; },
                      "sha512 inválido para  mods\\X.jar"},
        ValidationRow{"missing bundle",
                      [](ModpackManifest& m) { m.files[1].source = BundleSource{"B1"}; },
                      "El archivo config/b.toml apunta a un paquete inexistente (B1)"},
        ValidationRow{"bad pack address returned unchanged",
                      [](ModpackManifest& m) { std::get<MrpackEntrySource>(m.files[2].source).pack_url = "http://cdn.modrinth.com/p.mrpack"; },
                      "MRPACK fuera de cdn.modrinth.com"},
        ValidationRow{"two sizes for one pack",
                      [](ModpackManifest& m) { m.files.push_back(file("config/z.toml", pack_entry(sha('c'), 101))); },
                      "Tamaños incompatibles para el mismo MRPACK"},
        ValidationRow{"one size left out",
                      [](ModpackManifest& m) { m.files.push_back(file("config/z.toml", pack_entry(sha('c'), std::nullopt))); },
                      "<ok>"},
        ValidationRow{"two packs with their own sizes",
                      [](ModpackManifest& m) { m.files.push_back(file("config/z.toml", pack_entry(sha('d'), 101))); },
                      "<ok>"},
        ValidationRow{"pack digests compared byte for byte",
                      [](ModpackManifest& m) { m.files.push_back(file("config/z.toml", pack_entry(sha('C'), 101))); },
                      "<ok>"},
        ValidationRow{"pack at 2 GiB", [](ModpackManifest& m) { std::get<MrpackEntrySource>(m.files[2].source).pack_size = 2147483648u; },
                      "<ok>"},
        ValidationRow{"pack above 2 GiB",
                      [](ModpackManifest& m) { std::get<MrpackEntrySource>(m.files[2].source).pack_size = 2147483649u; },
                      "MRPACK sin sha512/tamaño válido"},
        ValidationRow{"pending source",
                      [](ModpackManifest& m) { m.files[3].source = PendingCurseforgeSource{"x.jar"}; },
                      "El modpack publicado tiene archivos sin fuente (mods/d.jar). Avisa al equipo de QUILLON."},
        ValidationRow{"first failing file wins",
                      [](ModpackManifest& m) {
                        m.files[1].source = BundleSource{"nope"};
                        m.files[3].source = PendingCurseforgeSource{};
                      },
                      "El archivo config/b.toml apunta a un paquete inexistente (nope)"},
        ValidationRow{"bundle digest", [](ModpackManifest& m) { m.bundles[0].sha512 = sha().substr(0, 64); },
                      "sha512 inválido para el paquete b1"},
        ValidationRow{"the launcher's files are passed over, whatever else is wrong with them",
                      [](ModpackManifest& m) {
                        m.files[0].path = " ./.PACKWIZ\\cache.json";
                        m.files[0].sha512 = "x";
                        m.files[1] = file("quillon-updater/managed-by-launcher", BundleSource{"nope"});
                        std::get<MrpackEntrySource>(m.files[2].source).entry = "overrides/.packwiz/cache.json";
                        std::get<MrpackEntrySource>(m.files[2].source).pack_url = "http://elsewhere/p.mrpack";
                        m.files[3] = file(".quillon-teclas", PendingCurseforgeSource{}, "x");
                      },
                      "<ok>"},
        ValidationRow{"an override of the launcher's file climbing to it stays refused",
                      [](ModpackManifest& m) {
                        std::get<MrpackEntrySource>(m.files[2].source).entry =
                            "overrides/config/../.packwiz/cache.json";
                      },
                      "Entrada MRPACK insegura"},
        ValidationRow{"names that only look like the launcher's",
                      [](ModpackManifest& m) {
                        m.files[0].path = "packwiz/x.txt";
                        m.files[1].path = ".packwiz-notes.txt";
                        m.files[2].path = "config/.packwiz/cache.json";
                        std::get<MrpackEntrySource>(m.files[2].source).entry = "overrides/config/.packwiz/cache.json";
                        m.files[4].path = "mods/quillon_motor-1.0.jar";
                      },
                      "<ok>"},
        ValidationRow{"files before bundles",
                      [](ModpackManifest& m) { m.bundles[0].sha512 = ""; m.files[4].sha512 = ""; },
                      "sha512 inválido para mods/e.jar"}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// What names the launcher's own files: the file's path as the plan reads it, or the place an .mrpack entry's own
// layout gives it; a path or entry refused for another reason names nothing and stays refused.
struct LauncherFileRow {
  std::string name;
  std::string path;
  std::optional<std::string> entry;  // an .mrpack entry as the file's source
  bool names;
};
void PrintTo(const LauncherFileRow& row, std::ostream* os) { *os << row.name; }

class NamesLauncherFile : public ::testing::TestWithParam<LauncherFileRow> {};

TEST_P(NamesLauncherFile, Answers) {
  const LauncherFileRow& row = GetParam();
  const FileSource source = row.entry ? FileSource(pack_entry(sha(), 100, *row.entry))
                                      : FileSource(UrlSource{"https://files.example/x"});
  EXPECT_EQ(names_launcher_file(file(row.path, source)), row.names);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NamesLauncherFile,
    ::testing::Values(
        LauncherFileRow{"the key preset's marker", ".quillon-teclas", std::nullopt, true},
        LauncherFileRow{"a performance preset's marker", ".quillon-performance-0.1.25", std::nullopt, true},
        LauncherFileRow{"the pack cache, written another way", " ./.PACKWIZ\\cache.json", std::nullopt, true},
        LauncherFileRow{"the managed marker", "quillon-updater/managed-by-launcher", std::nullopt, true},
        LauncherFileRow{"climbing to the marker", "../.quillon-teclas", std::nullopt, false},
        LauncherFileRow{"a look-alike deeper down", "config/.packwiz/cache.json", std::nullopt, false},
        LauncherFileRow{"a look-alike name", ".packwiz-notes.txt", std::nullopt, false},
        LauncherFileRow{"an override of the pack cache", "config/pack.json", "overrides/.packwiz/cache.json", true},
        LauncherFileRow{"a client override of the key marker", "config/keys.txt", "client-overrides/.quillon-teclas",
                        true},
        LauncherFileRow{"an override climbing to the pack cache", "config/pack.json",
                        "overrides/config/../.packwiz/cache.json", false},
        LauncherFileRow{"an entry outside the overrides", "config/pack.json", ".packwiz/cache.json", false},
        LauncherFileRow{"an override of a look-alike", "config/.packwiz/cache.json",
                        "overrides/config/.packwiz/cache.json", false}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// A NUL that a manifest smuggles into an entry path stops the manifest before anything is fetched.
TEST(ManifestValidationSafety, EntryWithNulIsRefused) {
  ScopedEndpoints endpoints(default_endpoints());
  auto m = parse_modpack_manifest(
      R"({"format":"quillon-modpack","format_version":1,"instance_uuid":"inst-1","version":"1.4.0",)"
      R"("version_number":7,"minecraft_version":"1.20.1","loader":"forge","loader_version":"47.2.0",)"
      R"("files":[{"path":"config/a.toml","size":1,"sha512":")" + sha() + R"(","source":{"type":"mrpack-entry",)"
      R"("pack_url":")" + kPackUrl + R"(","pack_sha512":")" + sha() + R"(","entry":"overrides/config/a.toml\u0000.jar"}}]})");
  ASSERT_TRUE(m.ok()) << m.message();
  EXPECT_EQ(verdict(validate_modpack_manifest(*m, "inst-1", published())), "Entrada MRPACK insegura");
}

// ---------------------------------------------------------------------------------------------------------
// .mrpack sources

TEST(MrpackSource, ChecksRunAddressDigestSizeEntryInOrder) {
  ScopedEndpoints endpoints(default_endpoints());
  EXPECT_EQ(verdict(check_mrpack_source(kPackUrl, sha('A'), std::nullopt, "overrides/a")), "<ok>");
  EXPECT_EQ(verdict(check_mrpack_source(kPackUrl, sha(), 0, "overrides/a")), "<ok>");
  EXPECT_EQ(verdict(check_mrpack_source("nada", "x", 1ull << 40, "../x")), "URL MRPACK inválida");
  EXPECT_EQ(verdict(check_mrpack_source(kPackUrl, sha() + "a", std::nullopt, "../x")), "MRPACK sin sha512/tamaño válido");
  EXPECT_EQ(verdict(check_mrpack_source(kPackUrl, sha(), 2147483649u, "../x")), "MRPACK sin sha512/tamaño válido");
  EXPECT_EQ(verdict(check_mrpack_source(kPackUrl, sha(), 2147483648u, "../x")), "Entrada MRPACK insegura");
}

struct UrlRow {
  std::string name;
  std::string url;
  std::string expected;  // "<ok>" or the text
};
void PrintTo(const UrlRow& row, std::ostream* os) { *os << row.name; }

class MrpackUrl : public ::testing::TestWithParam<UrlRow> {
 protected:
  ScopedEndpoints endpoints_{default_endpoints()};
};

TEST_P(MrpackUrl, IsTakenOnlyFromTheCdn) {
  EXPECT_EQ(verdict(check_mrpack_url(GetParam().url)), GetParam().expected);
}

const std::string kOutside = "MRPACK fuera de cdn.modrinth.com";

INSTANTIATE_TEST_SUITE_P(
    Rows, MrpackUrl,
    ::testing::Values(
        UrlRow{"plain", kPackUrl, "<ok>"},
        UrlRow{"host in capitals", "https://CDN.Modrinth.COM/p.mrpack", "<ok>"},
        UrlRow{"query allowed", "https://cdn.modrinth.com/p.mrpack?token=1", "<ok>"},
        UrlRow{"explicit 443", "https://cdn.modrinth.com:443/p.mrpack", "<ok>"},
        UrlRow{"port 8443", "https://cdn.modrinth.com:8443/p.mrpack", kOutside},
        UrlRow{"http", "http://cdn.modrinth.com/p.mrpack", kOutside},
        UrlRow{"fragment", "https://cdn.modrinth.com/p.mrpack#top", kOutside},
        UrlRow{"empty fragment", "https://cdn.modrinth.com/p.mrpack#", kOutside},
        UrlRow{"suffix in capitals", "https://cdn.modrinth.com/p.MRPACK", kOutside},
        UrlRow{"suffix only in the query", "https://cdn.modrinth.com/p.zip?x=.mrpack", kOutside},
        UrlRow{"user name naming the cdn", "https://cdn.modrinth.com@evil.example/x.mrpack", kOutside},
        UrlRow{"user name on the cdn", "https://someone@cdn.modrinth.com/x.mrpack", kOutside},
        UrlRow{"password on the cdn", "https://:secret@cdn.modrinth.com/x.mrpack", kOutside},
        UrlRow{"backslash before user info", "https://evil.example\\@cdn.modrinth.com/x.mrpack", kOutside},
        UrlRow{"backslash as path separator", "https://cdn.modrinth.com\\data\\x.mrpack", kOutside},
        UrlRow{"backslash in the path", "https://cdn.modrinth.com/data\\x.mrpack", kOutside},
        UrlRow{"host with trailing dot", "https://cdn.modrinth.com./x.mrpack", kOutside},
        UrlRow{"longer host", "https://cdn.modrinth.com.evil.example/x.mrpack", kOutside},
        UrlRow{"punycode look-alike", "https://xn--cdn-modrnth-x9b.com/x.mrpack", kOutside},
        UrlRow{"sub-domain", "https://a.cdn.modrinth.com/x.mrpack", kOutside},
        UrlRow{"not an address", "cdn.modrinth.com/x.mrpack", "URL MRPACK inválida"},
        UrlRow{"empty", "", "URL MRPACK inválida"}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// A host of non-ASCII letters that looks like the CDN's is refused, whether the parser takes it or not.
TEST(MrpackUrlLookAlike, UnicodeHostIsRefused) {
  ScopedEndpoints endpoints(default_endpoints());
  auto checked = check_mrpack_url("https://cdn.modr\xC4\xB1nth.com/x.mrpack");  // dotless i
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error() == kOutside || checked.error() == "URL MRPACK inválida") << checked.error();
}

TEST(MrpackUrlEndpoint, FollowsTheConfiguredCdnWithItsPort) {
  ScopedEndpoints endpoints(cdn_at("https://127.0.0.1:8443"));
  auto checked = check_mrpack_url("https://127.0.0.1:8443/files/x.mrpack?x=1");
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->host, "127.0.0.1");
  EXPECT_EQ(checked->path, "/files/x.mrpack");
  EXPECT_EQ(verdict(check_mrpack_url("https://127.0.0.1/files/x.mrpack")), "MRPACK fuera de 127.0.0.1");
  EXPECT_EQ(verdict(check_mrpack_url("https://cdn.modrinth.com/x.mrpack")), "MRPACK fuera de 127.0.0.1");
  EXPECT_EQ(verdict(check_mrpack_url("https://127.0.0.1:8443@evil.example/x.mrpack")), "MRPACK fuera de 127.0.0.1");
}

TEST(MrpackUrlEndpoint, PlainHttpEndpointAdmitsNothing) {
  ScopedEndpoints endpoints(cdn_at("http://127.0.0.1:8080"));
  EXPECT_EQ(verdict(check_mrpack_url("http://127.0.0.1:8080/x.mrpack")), "MRPACK fuera de 127.0.0.1");
  EXPECT_EQ(verdict(check_mrpack_url("https://127.0.0.1:8080/x.mrpack")), "MRPACK fuera de 127.0.0.1");
}

// ---------------------------------------------------------------------------------------------------------
// Entry paths

struct EntryRow {
  std::string name;
  std::string entry;
  bool safe;
};
void PrintTo(const EntryRow& row, std::ostream* os) { *os << row.name; }

class MrpackEntryPath : public ::testing::TestWithParam<EntryRow> {};

TEST_P(MrpackEntryPath, IsSafeOrRefused) {
  EXPECT_EQ(verdict(check_mrpack_entry_path(GetParam().entry)), GetParam().safe ? "<ok>" : "Entrada MRPACK insegura");
}

// "overrides/" + "a/" repeated, then a name, `total` bytes in all.
std::string entry_of_bytes(std::size_t total) {
  std::string e = "overrides/";
  while (e.size() + 2 < total - 5) e += "a/";
  e += std::string(total - 4 - e.size(), 'b') + ".txt";
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MrpackEntryPath,
    ::testing::Values(
        EntryRow{"overrides", "overrides/config/a.toml", true},
        EntryRow{"client overrides", "client-overrides/options.txt", true},
        EntryRow{"non-control non-ASCII", "overrides/caf\xC3\xA9 n\xC2\xA0o.txt", true},
        EntryRow{"blank inside a name", "overrides/my file.txt", true},
        EntryRow{"bare prefix", "overrides/", false},
        EntryRow{"prefix without slash", "overrides", false},
        EntryRow{"prefix with capital", "Overrides/a.txt", false},
        EntryRow{"outside both prefixes", "mods/a.jar", false},
        EntryRow{"server overrides", "server-overrides/a.txt", false},
        EntryRow{"doubled slash", "overrides//a.txt", false},
        EntryRow{"trailing slash", "overrides/config/", false},
        EntryRow{"dot segment", "overrides/./a.txt", false},
        EntryRow{"dot dot segment", "overrides/../a.txt", false},
        EntryRow{"segment ending in dot", "overrides/config./a.txt", false},
        EntryRow{"name ending in dot", "overrides/a.txt.", false},
        EntryRow{"segment ending in blank", "overrides/config /a.txt", false},
        EntryRow{"encoded dot dot", "overrides/%2e%2e/a.txt", false},
        EntryRow{"backslash", "overrides/..\\a.txt", false},
        EntryRow{"drive colon", "overrides/C:a.txt", false},
        EntryRow{"NUL", std::string("overrides/a\0.txt", 16), false},
        EntryRow{"tab", "overrides/a\t.txt", false},
        EntryRow{"DEL", "overrides/a\x7f.txt", false},
        EntryRow{"U+0085", "overrides/a\xC2\x85.txt", false},
        EntryRow{"U+009F", "overrides/a\xC2\x9F.txt", false},
        EntryRow{"ill-formed UTF-8", "overrides/a\xFF.txt", false},
        EntryRow{"angle bracket", "overrides/a<b.txt", false},
        EntryRow{"pipe", "overrides/a|b.txt", false},
        EntryRow{"question mark", "overrides/a?.txt", false},
        EntryRow{"star", "overrides/*.txt", false},
        EntryRow{"double quote", "overrides/a\".txt", false},
        EntryRow{"the launcher's pack cache", "overrides/.packwiz/cache.json", false},
        EntryRow{"the launcher's pack cache folder", "overrides/.packwiz", false},
        EntryRow{"the launcher's marker", "client-overrides/quillon-updater/managed-by-launcher", false},
        EntryRow{"the key preset's marker in capitals", "overrides/.QUILLON-TECLAS", false},
        EntryRow{"the cache's name deeper down", "overrides/config/.packwiz/cache.json", true},
        EntryRow{"a name that begins like the cache", "client-overrides/.packwiz-notes.txt", true},
        EntryRow{"1000 bytes", entry_of_bytes(1000), true},
        EntryRow{"1001 bytes", entry_of_bytes(1001), false}),
    [](const auto& info) { return testing::row_name(info.param.name); });

TEST(MrpackEntryPathSizes, TableEntriesHaveTheirStatedLength) {
  EXPECT_EQ(entry_of_bytes(1000).size(), 1000u);
  EXPECT_EQ(entry_of_bytes(1001).size(), 1001u);
}

// ---------------------------------------------------------------------------------------------------------
// Digest text and loader versions

TEST(HashText, Sha512HexNeedsExactly128HexDigits) {
  EXPECT_TRUE(is_sha512_hex(sha('0')));
  EXPECT_TRUE(is_sha512_hex(std::string(64, 'A') + std::string(64, 'f')));
  EXPECT_FALSE(is_sha512_hex(std::string(127, 'a')));
  EXPECT_FALSE(is_sha512_hex(std::string(129, 'a')));
  EXPECT_FALSE(is_sha512_hex(""));
  for (char bad : {'g', 'G', ' ', '-', 'x', '\0'}) {
    std::string text = sha();
    text[77] = bad;
    EXPECT_FALSE(is_sha512_hex(text)) << "digit " << int(bad);
  }
}

struct LoaderRow {
  std::string name;
  std::string prefix, a, b;
  bool match;
};
void PrintTo(const LoaderRow& row, std::ostream* os) { *os << row.name; }

class LoaderVersions : public ::testing::TestWithParam<LoaderRow> {};

TEST_P(LoaderVersions, Match) {
  const auto& r = GetParam();
  EXPECT_EQ(loader_versions_match(r.prefix, r.a, r.b), r.match);
  EXPECT_EQ(loader_versions_match(r.prefix, r.b, r.a), r.match);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LoaderVersions,
    ::testing::Values(LoaderRow{"same", "1.20.1", "47.2.0", "47.2.0", true},
                      LoaderRow{"prefixed and bare", "1.20.1", "1.20.1-47.2.0", " 47.2.0", true},
                      LoaderRow{"both prefixed", "1.20.1", "1.20.1-47.2.0", "1.20.1-47.2.0", true},
                      LoaderRow{"prefix text trimmed", " 1.20.1\n", "1.20.1-47.2.0", "47.2.0", true},
                      LoaderRow{"unicode blanks", "1.20.1", "\xC2\xA0" "47.2.0\xE3\x80\x80", "47.2.0", true},
                      LoaderRow{"other game prefix", "1.20.1", "1.20-47.2.0", "47.2.0", false},
                      LoaderRow{"prefix removed once only", "1.20.1", "1.20.1-1.20.1-47.2.0", "47.2.0", false},
                      LoaderRow{"prefix without hyphen", "1.20.1", "1.20.147.2.0", "47.2.0", false},
                      LoaderRow{"letter case", "1.20.1", "47.2.0-Beta", "47.2.0-beta", false},
                      LoaderRow{"suffix", "1.20.1", "47.2.0-beta", "47.2.0", false}),
    [](const auto& info) { return testing::row_name(info.param.name); });

}  // namespace
}  // namespace quillon::modpack::validate_test
