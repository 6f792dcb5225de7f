/*
 * Tests the code that installs and checks a managed Java runtime. ensure_java_runtime is run
 * against a fake HTTP server that stands in for the Adoptium API, inside a temporary client home.
 * extract_runtime_archive, remove_runtime_folder, find_runtime_java and normalize_sha256_hex are
 * also tested on their own. tar_gz builds each archive in memory from a list of TarEntry values,
 * so a test chooses every entry's kind, link target and mode bits. ManagedRuntimeTest points the
 * endpoints at the fake server and offers helpers that register the release list and the archive.
 * The parameterised suites cover fetch failures, archive size limits and checksum spellings.
 */
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/digest.h"
#include "common/endpoints.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/temp_dir.h"
#include "fakes/write_fault.h"
#include "java/fake_jdk.h"
#include "java/managed_runtime.h"

namespace quillon::java::managed_runtime_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// ---- tar.gz archives built with libarchive's writer ----

enum class Kind { file, dir, symlink, hardlink, fifo };

// One archive member. bytes is used only by plain files and target only by links. For a hard link,
// target names another member or an outside path.
struct TarEntry {
  std::string name;
  Kind kind = Kind::file;
  std::string bytes{};   // a file's content
  std::string target{};  // a link's target
  // The mode given to libarchive as-is. The hostile-archive test passes 04777 to check that set-id
  // and other-writable bits are stripped on extraction.
  mode_t perm = 0644;
};

// Builds a gzip-compressed pax-restricted tar in memory. The return values of the libarchive calls
// are not checked. The result is whatever the write callback gathered by the time the writer is
// closed.
std::string tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  // `out` is the client data. The open and close callbacks are null. The write callback appends
  // each block to the string and reports the whole length as consumed, so libarchive never has to
  // resend part of a block.
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* data, const void* buffer, std::size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.perm);
    switch (e.kind) {
      case Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
        break;
      case Kind::dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
      case Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(writer, entry);
    if (e.kind == Kind::file) archive_write_data(writer, e.bytes.data(), e.bytes.size());
    archive_entry_free(entry);
  }
  // Closing flushes the last tar blocks and the gzip trailer. `out` is only a complete archive
  // after this call.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

// Prepends a shebang to jdk_script's text, so an unpacked bin/java can run as a shell script when
// the runtime's version is checked.
std::string java_script(const std::string& version) { return "#!/bin/sh\n" + jdk_script(version); }

// A runtime as Temurin packs it: one top folder with bin/java, a helper, libraries and licence links.
std::vector<TarEntry> runtime_entries(const std::string& version, const std::string& top = "jdk-21.0.5+11-jre/") {
  // Members are written in this order. entries[2] is bin/java, which
  // RuntimeThatCannotRunIsDescribed relies on. The two symlinks use the default 0644 mode. The
  // legal link climbs one level but stays inside `top`, so it must survive extraction.
  return {
      {top, Kind::dir, "", "", 0755},
      {top + "bin/", Kind::dir, "", "", 0755},
      {top + "bin/java", Kind::file, java_script(version), "", 0755},
      {top + "lib/", Kind::dir, "", "", 0755},
      {top + "lib/jspawnhelper", Kind::file, "#!/bin/sh\n", "", 0755},
      {top + "lib/libjli.so.1", Kind::file, "ELF", "", 0644},
      {top + "lib/libjli.so", Kind::symlink, "", "libjli.so.1"},
      {top + "legal/java.base/LICENSE", Kind::file, "licence text", "", 0644},
      {top + "legal/java.desktop/LICENSE", Kind::symlink, "", "../java.base/LICENSE"},
  };
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Every path below `root`, links not followed.
std::set<fs::path> tree(const fs::path& root) {
  std::set<fs::path> paths;
  // recursive_directory_iterator does not follow directory symlinks by default. A link pointing
  // outside is listed but its target is never walked.
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path());
  return paths;
}

// ---- ensure_java_runtime against a loopback Adoptium ----

class ManagedRuntimeTest : public ::testing::Test {
 public:
  // endpoints_ is built from server_'s URL. This works only because server_ is declared before
  // endpoints_, so it is constructed first.
  ManagedRuntimeTest() : endpoints_(with_adoptium(server_.base_url())) {}

  // Starts from the current endpoints and replaces only the Adoptium base, so every other endpoint
  // keeps its value for the test.
  static Endpoints with_adoptium(const std::string& base) {
    Endpoints e = current_endpoints();
    e.adoptium_api = base;
    return e;
  }

  // Path part only. ensure_java_runtime adds the query string, as the exact target checked in
  // InstallsOnceThenReusesWithoutRequests shows.
  static std::string release_path(std::uint32_t major) { return fmt::format("/v3/assets/latest/{}/hotspot", major); }
  // A one-element release list. Only link and checksum matter to the tests. The package name, size
  // 1 and semver "x" are filler.
  static std::string release_json(const std::string& link, const std::string& checksum) {
    return R"([{"binary":{"os":"linux","package":{"name":"x.tar.gz","link":")" + link + R"(","checksum":")" +
           checksum + R"(","size":1}},"version":{"semver":"x"}}])";
  }

  // The release list answers `body` for `image_type` and 404 for the other image type.
  void serve_list(std::uint32_t major, const std::string& image_type, const std::string& body, int status = 200) {
    // The handler is called after serve_list returns, so it captures by value. Answering 404 for
    // the other image type lets a test offer only "jdk" and force the fallback after the "jre"
    // request.
    server_.on("GET", release_path(major), [=](const testing::RecordedRequest& request) {
      if (request.query_param("image_type") != image_type) return testing::ScriptedResponse{.status = 404};
      return testing::ScriptedResponse{.status = status, .body = body};
    });
  }
  // An archive at /archive/{name} and the list pointing at it with `checksum` (its own SHA-256 by default).
  void serve_runtime(std::uint32_t major, const std::string& image_type, const std::string& archive,
                     std::optional<std::string> checksum = std::nullopt, const std::string& name = "runtime.tar.gz") {
    // When no checksum is given, the list declares the archive's real SHA-256. A string lets a
    // test declare a bad or oddly written checksum instead.
    server_.on("GET", "/archive/" + name,
               testing::ScriptedResponse{.body = archive, .content_type = "application/octet-stream"});
    serve_list(major, image_type,
               release_json(server_.base_url() + "/archive/" + name,
                            checksum.value_or(digest_hex(DigestAlgorithm::Sha256, archive))));
  }

  // Concatenates every file in the logs folder. The error_code overload makes a missing logs
  // folder give an empty string instead of throwing.
  std::string launcher_log() const {
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home_.logs_dir(), error)) all += testing::read_file(entry.path());
    return all;
  }
  // For example, major 21 gives runtimes/temurin-21.
  fs::path managed(std::uint32_t major) const { return home_.runtimes_dir() / fmt::format("temurin-{}", major); }
  // What the runtimes folder holds, by name.
  std::set<std::string> runtimes_listing() const {
    std::set<std::string> names;
    // Non-recursive and names only. Tests compare this set to {"temurin-21"} to prove no
    // downloaded archive or scratch folder was left beside the managed folder.
    for (const auto& entry : fs::directory_iterator(home_.runtimes_dir())) names.insert(entry.path().filename());
    return names;
  }

  testing::TempClientHome home_;
  // Empty unless a failure row emplaces a fault. It then lives until the fixture is destroyed, so
  // it covers the whole ensure_java_runtime call.
  std::optional<testing::ScopedWriteFault> write_fault;  // a disk that fills, for the rows that want one
  testing::FakeHttpServer server_;
  ScopedEndpoints endpoints_;
};

TEST_F(ManagedRuntimeTest, InstallsOnceThenReusesWithoutRequests) {
  serve_runtime(21, "jre", tar_gz(runtime_entries("21.0.5")));

  const Outcome<std::string> first = ensure_java_runtime(21);
  ASSERT_TRUE(first.ok()) << first.error();
  const fs::path top = managed(21) / "jdk-21.0.5+11-jre";
  EXPECT_EQ(*first, (top / "bin" / "java").string());
  EXPECT_EQ(::access((top / "bin" / "java").c_str(), X_OK), 0);
  EXPECT_EQ(::access((top / "lib" / "jspawnhelper").c_str(), X_OK), 0);
  EXPECT_EQ(fs::read_symlink(top / "lib" / "libjli.so"), "libjli.so.1");
  EXPECT_EQ(fs::read_symlink(top / "legal" / "java.desktop" / "LICENSE"), "../java.base/LICENSE");
  EXPECT_EQ(testing::read_file(top / "legal" / "java.desktop" / "LICENSE"), "licence text");

  const std::vector<testing::RecordedRequest> asked = server_.requests();
  // Two requests mean the "jre" list answered on the first try, with no "jdk" fallback.
  ASSERT_EQ(asked.size(), 2u);
  // The whole target is compared, so the order of the query parameters is part of what this
  // checks.
  EXPECT_EQ(asked[0].target,
            "/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre&os=linux&vendor=eclipse&project=jdk");
  EXPECT_EQ(asked[1].path, "/archive/runtime.tar.gz");
  EXPECT_EQ(runtimes_listing(), std::set<std::string>{"temurin-21"});  // the archive is gone
  const std::string log = launcher_log();
  EXPECT_THAT(log, HasSubstr("[INFO] [launcher] event=status descargando Java 21\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] [launcher] event=status Java 21 listo\n"));

  // Clearing first makes the IsEmpty check below see only the second call.
  server_.clear_requests();
  const Outcome<std::string> second = ensure_java_runtime(21);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_THAT(server_.requests(), IsEmpty());
  // An unchanged log shows the reuse path writes no status lines.
  EXPECT_EQ(launcher_log(), log);
}

TEST_F(ManagedRuntimeTest, JdkWhenNoJreAndChecksumInCapitalsWithBlanks) {
  // An empty top folder puts bin/java at the archive root. The expected path is therefore
  // managed(17)/bin/java, with no version folder.
  const std::string archive = tar_gz(runtime_entries("17.0.9", ""));  // bin/java at the top
  std::string upper = digest_hex(DigestAlgorithm::Sha256, archive);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // In C++ "\\n" is a backslash followed by n. Inside the JSON string this is the escape for a
  // newline. The parsed checksum is therefore a blank, 64 capital digits and a newline, which the
  // installer must accept.
  serve_runtime(17, "jdk", archive, " " + upper + "\\n");

  const Outcome<std::string> java = ensure_java_runtime(17);
  ASSERT_TRUE(java.ok()) << java.error();
  EXPECT_EQ(*java, (managed(17) / "bin" / "java").string());
  const std::vector<testing::RecordedRequest> asked = server_.requests();
  // Three requests: the "jre" list (404 from serve_list), the "jdk" list, then the archive.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].query_param("image_type"), "jre");
  EXPECT_EQ(asked[1].query_param("image_type"), "jdk");
}

struct FailureCase {
  std::string name;
  // Sets the fake Adoptium up.
  std::function<void(ManagedRuntimeTest&, testing::FakeHttpServer& server)> setup;
  // Gets the server's base URL because some expected texts include the requested URL.
  std::function<std::string(const std::string& base)> expected;  // the whole text
};

class FetchFailureTest : public ManagedRuntimeTest, public ::testing::WithParamInterface<FailureCase> {};

// Every failure leaves the managed folder empty and nothing else in the runtimes folder.
TEST_P(FetchFailureTest, EndsWithTextAndLeavesNoFile) {
  GetParam().setup(*this, server_);
  const Outcome<std::string> java = ensure_java_runtime(21);
  ASSERT_FALSE(java.ok());
  std::string expected = GetParam().expected(server_.base_url());
  // Only the first "{runtimes}" is replaced. The disk-full row uses it, since that text names the
  // runtimes folder.
  if (const auto at = expected.find("{runtimes}"); at != std::string::npos) {
    expected.replace(at, std::string_view("{runtimes}").size(), home_.runtimes_dir().string());
  }
  EXPECT_EQ(java.error(), expected);
  // On every failure row the managed folder exists but is empty, and no stray file is left beside
  // it.
  EXPECT_EQ(runtimes_listing(), std::set<std::string>{"temurin-21"});
  EXPECT_TRUE(fs::is_empty(managed(21)));
}

// A namespace-scope archive and its digest, built once before the parameter list below uses them.
const std::string kArchive = tar_gz(runtime_entries("21.0.5"));
const std::string kDigest = digest_hex(DigestAlgorithm::Sha256, kArchive);

INSTANTIATE_TEST_SUITE_P(
    Failures, FetchFailureTest,
    ::testing::Values(
        FailureCase{"BothImageTypesFailGiveTheJdkText",
                    [](ManagedRuntimeTest&, testing::FakeHttpServer& server) {
                      // "jre" gets 404 and "jdk" gets 503. The expected text names the "jdk" URL
                      // and the 503, so the last attempt's error is the one reported.
                      server.on("GET", "/v3/assets/latest/21/hotspot",
                                [](const testing::RecordedRequest& request) {
                                  return testing::ScriptedResponse{
                                      .status = request.query_param("image_type") == "jre" ? 404 : 503};
                                });
                    },
                    [](const std::string& base) {
                      return "metadatos de Java fallaron: HTTP status server error (503 Service Unavailable) for url (" +
                             base +
                             "/v3/assets/latest/21/hotspot?architecture=x64&image_type=jdk&os=linux&vendor=eclipse&"
                             "project=jdk)";
                    }},
        FailureCase{"EmptyList",
                    [](ManagedRuntimeTest&, testing::FakeHttpServer& server) {
                      // Registered without an image-type check, so both requests get the same
                      // empty list.
                      server.on("GET", "/v3/assets/latest/21/hotspot", testing::ScriptedResponse{.body = "[]"});
                    },
                    [](const std::string&) { return std::string("metadatos de Java sin runtime disponible"); }},
        FailureCase{"ChecksumOf63Digits",
                    [](ManagedRuntimeTest& t, testing::FakeHttpServer&) {
                      // One digit short of 64.
                      t.serve_runtime(21, "jdk", kArchive, kDigest.substr(1));
                    },
                    [](const std::string&) { return std::string("metadatos de Java sin SHA-256 valido"); }},
        FailureCase{"ChecksumWithPrefix",
                    [](ManagedRuntimeTest& t, testing::FakeHttpServer&) {
                      t.serve_runtime(21, "jdk", kArchive, "sha256:" + kDigest);
                    },
                    [](const std::string&) { return std::string("metadatos de Java sin SHA-256 valido"); }},
        FailureCase{"DigestMismatchComputedFirst",
                    [](ManagedRuntimeTest& t, testing::FakeHttpServer&) {
                      // The expected text puts the computed digest first and the declared one
                      // after "!=".
                      t.serve_runtime(21, "jdk", kArchive, std::string(64, 'a'));
                    },
                    [](const std::string&) {
                      return "SHA-256 invalido de Java: " + kDigest + " != " + std::string(64, 'a');
                    }},
        FailureCase{"MissingDeclaredKey",
                    [](ManagedRuntimeTest& t, testing::FakeHttpServer&) {
                      // Column 34 is the `}` that closes the package object. Counting from `[` at
                      // column 1, `"x"` fills columns 31 to 33.
                      t.serve_list(21, "jdk", R"([{"binary":{"package":{"link":"x"}}}])");
                    },
                    [](const std::string&) {
                      return std::string("metadatos de Java invalidos: missing field `checksum` at line 1 column 34");
                    }},
        FailureCase{"DiskFullWhileTheArchiveArrives",
                    [](ManagedRuntimeTest& t, testing::FakeHttpServer&) {
                      t.serve_runtime(21, "jdk", kArchive, kDigest);
                      // The fault answers ENOSPC only for paths ending in .gz, so writing the
                      // downloaded archive fails while other writes go through.
                      t.write_fault.emplace(
                          [](const fs::path& path) { return path.extension() == ".gz" ? ENOSPC : 0; });
                    },
                    [](const std::string&) { return std::string("No hay espacio suficiente en el disco: {runtimes}"); }},
        FailureCase{"ArchiveNotFound",
                    [](ManagedRuntimeTest& t, testing::FakeHttpServer& server) {
                      // The list points at a path with no registered route. The fake server
                      // answers it with 404, as the expected text shows.
                      t.serve_list(
                          21, "jdk", ManagedRuntimeTest::release_json(server.base_url() + "/gone.tar.gz", kDigest));
                    },
                    [](const std::string& base) {
                      return "descarga Java fallo: HTTP status client error (404 Not Found) for url (" + base +
                             "/gone.tar.gz)";
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(ManagedRuntimeTest, ArchiveWithoutJavaKeepsWhatItUnpacked) {
  // The archive holds no bin/java anywhere. Unlike the fetch failures, the unpacked file is kept
  // in the managed folder.
  serve_runtime(21, "jre", tar_gz({{"jdk/lib/x", Kind::file, "x"}}));
  const Outcome<std::string> java = ensure_java_runtime(21);
  EXPECT_EQ(java.error(), "Java 21 se descargo pero no contiene ejecutable");
  EXPECT_EQ(testing::read_file(managed(21) / "jdk" / "lib" / "x"), "x");
  EXPECT_EQ(runtimes_listing(), std::set<std::string>{"temurin-21"});
}

TEST_F(ManagedRuntimeTest, DroppedDownloadLeavesNoFile) {
  serve_runtime(21, "jdk", kArchive);
  // Registers the archive path again, this time with a response that cuts the connection after 100
  // bytes.
  server_.on("GET", "/archive/runtime.tar.gz",
             testing::ScriptedResponse{.body = kArchive, .content_type = "application/octet-stream", .drop_after = 100});
  const Outcome<std::string> java = ensure_java_runtime(21);
  EXPECT_THAT(java.error(), StartsWith("descarga Java fallo: "));
  // A single hit shows the cut download is not retried.
  EXPECT_EQ(server_.hit_count("GET", "/archive/runtime.tar.gz"), 1u);
  EXPECT_EQ(runtimes_listing(), std::set<std::string>{"temurin-21"});
  EXPECT_TRUE(fs::is_empty(managed(21)));
}

TEST_F(ManagedRuntimeTest, MetadataOverOneMebibyteIsInvalid) {
  // The body is kMaxReleaseMetadataBytes blanks plus the two brackets, two bytes over the limit.
  // The limit is printed as 1048576 in the error.
  serve_list(21, "jdk", "[" + std::string(kMaxReleaseMetadataBytes, ' ') + "]");
  const Outcome<std::string> java = ensure_java_runtime(21);
  EXPECT_THAT(java.error(), StartsWith("metadatos de Java invalidos: "));
  EXPECT_THAT(java.error(), HasSubstr("larger than 1048576 bytes"));
}

TEST_F(ManagedRuntimeTest, OtherMajorIsKeptThenReplacedByTheNextCall) {
  // The folder is named for 21.0.5, but its bin/java reports 17.0.9. The mismatch is found by
  // running it, not from the folder name.
  serve_runtime(21, "jre", tar_gz(runtime_entries("17.0.9")), std::nullopt, "old.tar.gz");
  const Outcome<std::string> first = ensure_java_runtime(21);
  const fs::path java = managed(21) / "jdk-21.0.5+11-jre" / "bin" / "java";
  EXPECT_EQ(first.error(), "Java 21 descargado no coincide con la version requerida: se detecto Java 17 (17.0.9) en " +
                               java.string());
  // After the mismatch the downloaded runtime is still on disk.
  EXPECT_THAT(testing::read_file(java), HasSubstr("17.0.9"));

  serve_runtime(21, "jre", tar_gz(runtime_entries("21.0.5", "jdk-21.0.5+11/")), std::nullopt, "new.tar.gz");
  server_.clear_requests();
  const Outcome<std::string> second = ensure_java_runtime(21);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, (managed(21) / "jdk-21.0.5+11" / "bin" / "java").string());
  EXPECT_EQ(server_.hit_count("GET", "/archive/new.tar.gz"), 1u);
  EXPECT_FALSE(fs::exists(java));  // the old runtime was deleted, not merged
}

TEST_F(ManagedRuntimeTest, RuntimeThatCannotRunIsDescribed) {
  std::vector<TarEntry> entries = runtime_entries("21.0.5", "");
  // Replaces bin/java with a script that prints to stderr and exits with 3. The exit code and the
  // stderr text both appear in the error.
  entries[2].bytes = "#!/bin/sh\necho broken >&2\nexit 3\n";
  serve_runtime(21, "jre", tar_gz(entries));
  const fs::path java = managed(21) / "bin" / "java";
  EXPECT_EQ(ensure_java_runtime(21).error(),
            "Java 21 descargado no coincide con la version requerida: no se pudo ejecutar " + java.string() +
                ": Java termino con exit code: 3: broken");
}

// ---- unpacking ----

TEST(RuntimeArchive, HostileEntriesLandNowhereOutsideTheFolder) {
  testing::TempDir root;
  const fs::path destination = root / "runtime";
  fs::create_directories(destination);
  write_bytes(root / "outside", "outside");
  const std::string absolute_name = (root / "absolute").string();
  write_bytes(root / "hostile.tar.gz",
              tar_gz({
                  {"../x", Kind::file, "climbs out"},
                  {"a/../../y", Kind::file, "climbs out later"},
                  {absolute_name, Kind::file, "absolute"},
                  {"evil", Kind::symlink, "", root.path().string()},
                  {"evil/x", Kind::file, "through the link"},
                  {"up", Kind::symlink, "", "../"},
                  {"up/z", Kind::file, "through the link"},
                  {"self", Kind::symlink, "", "."},
                  {"sneaky", Kind::symlink, "", "self/.."},
                  {"sub/deep", Kind::symlink, "", "../../outside"},
                  {"passwd", Kind::hardlink, "", "/etc/passwd"},
                  {"outside-link", Kind::hardlink, "", "../outside"},
                  {"fifo", Kind::fifo},
                  {"ok/../fine", Kind::file, "kept"},
                  {"./bin/java", Kind::file, "#!/bin/sh\n", "", 04777},
              }));

  // Hostile members are skipped rather than failing the extraction, so the call still returns no
  // error.
  ASSERT_EQ(extract_runtime_archive(root / "hostile.tar.gz", destination), std::nullopt);

  std::set<fs::path> outside;
  for (const fs::path& path : tree(root.path())) {
    // The trailing "/" keeps a sibling such as "runtime2" from counting as inside.
    if (path != destination && !path.string().starts_with(destination.string() + "/")) {
      outside.insert(path);
    }
  }
  EXPECT_EQ(outside, (std::set<fs::path>{root / "outside", root / "hostile.tar.gz"}));
  EXPECT_EQ(testing::read_file(root / "outside"), "outside");
  // Inside: the plain entries, "evil/x" and "up/z" in real folders (their links were refused), the harmless
  // "self" link.
  EXPECT_EQ(tree(destination), (std::set<fs::path>{destination / "evil", destination / "evil" / "x",
                                                   destination / "up", destination / "up" / "z",
                                                   destination / "self", destination / "fine",
                                                   destination / "bin", destination / "bin" / "java"}));
  // symlink_status checks "evil" itself. It must be a real folder made for "evil/x", not the
  // refused link.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(destination / "evil")));
  EXPECT_EQ(testing::read_file(destination / "fine"), "kept");
  struct stat st {};
  ASSERT_EQ(::stat((destination / "bin" / "java").c_str(), &st), 0);
  // 04777 becomes 0755: the set-id bit and the group and other write bits are removed.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-id bits, nothing writable by others
}

TEST(RuntimeArchive, HardLinkInsideIsKept) {
  testing::TempDir root;
  // The target "lib/one" is resolved against the destination, and the link ends up sharing the
  // inode.
  write_bytes(root / "a.tar.gz", tar_gz({{"lib/one", Kind::file, "shared"}, {"lib/two", Kind::hardlink, "", "lib/one"}}));
  ASSERT_EQ(extract_runtime_archive(root / "a.tar.gz", root.path()), std::nullopt);
  EXPECT_EQ(fs::hard_link_count(root / "lib" / "two"), 2u);
  EXPECT_EQ(testing::read_file(root / "lib" / "two"), "shared");
}

// The writer refuses to go through a link; one above the runtime folder (a linked cache folder) is fine.
TEST(RuntimeArchive, FolderBelowALinkedFolder) {
  testing::TempDir root;
  fs::create_directories(root / "real" / "runtime");
  fs::create_directory_symlink(root / "real", root / "linked");
  write_bytes(root / "a.tar.gz", tar_gz(runtime_entries("21.0.5")));
  // The destination is reached through a symlinked parent. Extraction must accept it.
  ASSERT_EQ(extract_runtime_archive(root / "a.tar.gz", root / "linked" / "runtime"), std::nullopt);
  // The returned path keeps the "linked" spelling. It is not resolved to "real".
  EXPECT_EQ(find_runtime_java(root / "linked" / "runtime"),
            root / "linked" / "runtime" / "jdk-21.0.5+11-jre" / "bin" / "java");
}

struct LimitCase {
  std::string name;
  // Set with designated initialisers, so each row changes one bound and leaves the others at their
  // defaults.
  RuntimeArchiveLimits limits;
};

class RuntimeArchiveLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RuntimeArchiveLimitTest, FailsBeforeWritingPastTheBound) {
  testing::TempDir root;
  fs::create_directories(root / "out");
  // Three members of 100 bytes. max_entries 2 stops at "c". A total of 300 exceeds 250 only once
  // "c" is counted. max_entry_size 99 already rejects "a".
  write_bytes(root / "big.tar.gz", tar_gz({{"a", Kind::file, std::string(100, 'a')},
                                           {"b", Kind::file, std::string(100, 'b')},
                                           {"c", Kind::file, std::string(100, 'c')}}));
  EXPECT_EQ(extract_runtime_archive(root / "big.tar.gz", root / "out", GetParam().limits),
            "runtime de Java demasiado grande: " + (root / "big.tar.gz").string());
  // In every row, "c" is never written.
  EXPECT_FALSE(fs::exists(root / "out" / "c"));
}

INSTANTIATE_TEST_SUITE_P(Limits, RuntimeArchiveLimitTest,
                         ::testing::Values(LimitCase{"Entries", {.max_entries = 2}},
                                           LimitCase{"DeclaredTotal", {.max_total_size = 250}},
                                           LimitCase{"OneEntry", {.max_entry_size = 99}}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST(RuntimeArchive, UnreadableArchiveGivesTheReadersText) {
  testing::TempDir root;
  // A missing file gives the operating system's text for errno 2.
  EXPECT_EQ(extract_runtime_archive(root / "missing.tar.gz", root.path()), "No such file or directory (os error 2)");
  write_bytes(root / "junk.tar.gz", "not an archive at all, not even gzip");
  // The text for a non-gzip file is not fixed, only that there is one.
  const std::optional<std::string> junk = extract_runtime_archive(root / "junk.tar.gz", root.path());
  ASSERT_TRUE(junk.has_value());
  EXPECT_THAT(*junk, Not(IsEmpty()));
}

// ---- folders ----

TEST(RuntimeFolder, RemovalNeverFollowsALinkOut) {
  testing::TempDir root;
  fs::create_directories(root / "keep");
  write_bytes(root / "keep" / "file", "kept");
  fs::create_directories(root / "temurin-21" / "bin");
  // A directory link inside the runtime folder. Removal must delete the link and leave "keep"
  // untouched.
  fs::create_directory_symlink(root / "keep", root / "temurin-21" / "bin" / "out");
  // The runtime folder is itself a link. It is removed as a link.
  fs::create_directory_symlink(root / "keep", root / "temurin-8");

  EXPECT_EQ(remove_runtime_folder(root / "temurin-21"), std::nullopt);
  EXPECT_EQ(remove_runtime_folder(root / "temurin-8"), std::nullopt);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "temurin-21")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "temurin-8")));
  EXPECT_EQ(testing::read_file(root / "keep" / "file"), "kept");

  write_bytes(root / "temurin-17", "a plain file");
  // A plain file is an error with errno 20. An absent path on the next line counts as success.
  EXPECT_EQ(remove_runtime_folder(root / "temurin-17"), "Not a directory (os error 20)");
  EXPECT_EQ(remove_runtime_folder(root / "absent"), std::nullopt);
}

TEST(RuntimeFolder, JavaAtTheTopOrInTheFirstFolderInByteOrder) {
  testing::TempDir root;
  EXPECT_EQ(find_runtime_java(root / "absent"), std::nullopt);
  EXPECT_EQ(find_runtime_java(root.path()), std::nullopt);
  // "B" (0x42) sorts before "a" (0x61) and "b" (0x62) in byte order, so it wins despite being
  // created last.
  for (const char* top : {"b", "a", "B"}) {
    fs::create_directories(root / top / "bin");
    write_bytes(root / top / "bin" / "java", "");
  }
  // "0" sorts first of all but has no bin/java, so it is passed over.
  fs::create_directories(root / "0" / "lib");
  EXPECT_EQ(find_runtime_java(root.path()), root / "B" / "bin" / "java");
  fs::create_directories(root / "bin");
  // Once bin/java exists at the top, it wins over every subfolder. The empty files are accepted,
  // so neither content nor mode is checked here.
  write_bytes(root / "bin" / "java", "");
  EXPECT_EQ(find_runtime_java(root.path()), root / "bin" / "java");
}

struct ChecksumCase {
  std::string name;
  std::string text;
  // nullopt means the text is rejected.
  std::optional<std::string> normalized;
};

class NormalizeSha256Test : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(NormalizeSha256Test, LowerCaseSixtyFourDigitsOrNothing) {
  EXPECT_EQ(normalize_sha256_hex(GetParam().text), GetParam().normalized);
}

// 64 lowercase hex digits, the expected normal form.
const std::string kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

INSTANTIATE_TEST_SUITE_P(
    Checksums, NormalizeSha256Test,
    ::testing::Values(ChecksumCase{"Plain", kHex, kHex},
                      ChecksumCase{"CapitalsAndBlanks", "\t 0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef\n", kHex},
                      ChecksumCase{"SixtyThree", kHex.substr(1), std::nullopt},
                      ChecksumCase{"SixtyFive", kHex + "0", std::nullopt},
                      ChecksumCase{"Prefix", "sha256:" + kHex, std::nullopt},
                      ChecksumCase{"NotHex", "g" + kHex.substr(1), std::nullopt},
                      ChecksumCase{"BlankInside", kHex.substr(0, 32) + " " + kHex.substr(33), std::nullopt}),
    [](const ::testing::TestParamInfo<ChecksumCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillon::java::managed_runtime_test
