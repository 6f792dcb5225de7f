#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/encoding.h"
#include "common/endpoints.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "files/checksum.h"
#include "files/temporary_name.h"
#include "files/verification_index.h"
#include "net/http_client.h"
#include "net/session.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"
#include "sync/content_fetch.h"
#include "sync/sync_kit.h"

namespace quillon::sync::content_fetch_test {
namespace {

namespace fs = std::filesystem;
using kit::loopback_options;
using kit::sha1_spec;
using kit::write_text;
using testing::FakeHttpServer;
using testing::ScriptedResponse;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class FetchTest : public ::testing::Test {
 protected:
  // An entry at `path` whose checksum and size are those of `bytes`.
  static ManagedEntry entry(const std::string& path, const std::string& url, std::string_view bytes) {
    ManagedEntry e;
    e.path = path;
    e.file.path = path;
    e.file.url = url;
    // Size and checksum come from the same bytes, so a test wanting a mismatch serves other bytes
    // than it passes here, or overwrites file.size afterward.
    e.file.size = bytes.size();
    e.file.checksum = sha1_spec(bytes);
    return e;
  }

  Outcome<ContentEntry> fetch(const ManagedEntry& e, bool valid = false) {
    // The check targets the entry's path under game, and `valid` says the file there already
    // matches; the origin is elsewhere, so as the session test shows, no session header is sent.
    return fetch_content_object(e, EntryCheck{game / e.path, valid, game}, client, index, fetched,
                                ManifestOrigin::elsewhere);
  }

  runtime::RecordingSleeper sleeper;
  // The context has an empty stop token and this sleeper, so retries record their waits in
  // sleeper.waits() and nothing stops a fetch unless a test installs its own context.
  runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
  testing::TempDir dir;
  const fs::path game = dir / "game";
  FakeHttpServer server;
  net::HttpClient client{loopback_options()};
  std::shared_ptr<files::VerificationIndex> index = std::make_shared<files::VerificationIndex>();
  // Bytes written by fetches; atomic because the stopped-fetch test polls it from another thread.
  std::atomic<std::uint64_t> fetched{0};
};

// ---- Local and inline sources

struct SourceCase {
  std::string name;
  std::string url;       // "{dir}" stands for the test's folder
  std::string expected;  // the bytes placed, or the failure text (prefix when `prefix`)
  bool ok = true;
  bool prefix = false;
  std::uint64_t size = 0;  // 0: the size of `expected`
};
// Lets gtest name a failing case by its name instead of dumping its fields.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class SourceTable : public FetchTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceTable, PlacesTheBytesOrFailsWithItsText) {
  const SourceCase& c = GetParam();
  // Every case gets both a regular file and a FIFO, so the local cases always have something to
  // point at.
  write_text(dir / "packs" / "a.jar", "local jar bytes");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::string url = replace_all(c.url, "{dir}", dir.path().string());
  // A failing case's bytes are arbitrary: its expected text is never a checksum failure, so these
  // bytes do not decide the outcome.
  ManagedEntry e = entry("mods/a.jar", url, c.ok ? c.expected : "whatever");
  // A nonzero size replaces the one taken from the bytes: LocalLongerThanSize sets 3, so its
  // 15-byte source "local jar bytes" runs past the limit.
  if (c.size != 0) e.file.size = c.size;

  auto result = fetch(e);

  const fs::path target = game / "mods" / "a.jar";
  if (c.ok) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(testing::read_file(target), c.expected);
    // Inline and local sources are reported with the action "downloaded", the same as a network
    // download, and their size is the number of bytes placed.
    EXPECT_EQ(result.value(), (ContentEntry{"mods/a.jar", c.expected.size(), e.file.checksum, "downloaded"}));
    EXPECT_EQ(fetched.load(), c.expected.size());
  } else {
    ASSERT_FALSE(result.ok());
    // The local cases name the path in their error, so "{dir}" is substituted in the expected text
    // too.
    const std::string expected = replace_all(c.expected, "{dir}", dir.path().string());
    if (c.prefix) {
      EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
    } else {
      EXPECT_EQ(result.error(), expected);
    }
    EXPECT_FALSE(fs::exists(target));
  }
  // On success and on failure alike, the temporary next to the target is gone.
  EXPECT_FALSE(fs::exists(part_path_of(target)));
  // No case points at the fake, so any request would mean an inline or local source went out to
  // the network.
  EXPECT_TRUE(server.requests().empty());
}

// Only lowercase "data:" and "file:" select those sources: "DATA:" and "File:" fail with the same
// prefix as a broken transfer. Neither payloads nor paths are percent-decoded, base64 tolerates
// spaces around it but not missing padding, and a FIFO, a device or a folder is refused as not a
// file even when a size limit is set.
INSTANTIATE_TEST_SUITE_P(
    Urls, SourceTable,
    ::testing::Values(
        SourceCase{"DataPlain", "data:,hello", "hello"},
        SourceCase{"DataBase64", "data:text/plain;base64,aGVsbG8=", "hello"},
        SourceCase{"DataBase64Trimmed", "data:;base64, aGVsbG8= ", "hello"},
        SourceCase{"DataBase64Unpadded", "data:text/plain;base64,aGVsbG8", "error decodificando base64: ", false, true},
        SourceCase{"DataNoComma", "data:hello", "data url malformada", false},
        SourceCase{"DataNotPercentDecoded", "data:text/plain,a%20b", "a%20b"},
        SourceCase{"UpperCaseDataIsAnAddress", "DATA:,x", "archivo de instancia fallo: ", false, true},
        SourceCase{"MixedCaseFileIsAnAddress", "File://x", "archivo de instancia fallo: ", false, true},
        SourceCase{"LocalAbsolute", "file://{dir}/packs/a.jar", "local jar bytes"},
        SourceCase{"LocalNotDecoded", "file://{dir}/packs/a%2Ejar", "No such file or directory (os error 2)", false},
        SourceCase{"LocalFifo", "file://{dir}/pipe", "origen local no es un archivo: {dir}/pipe", false},
        SourceCase{"LocalDevice", "file:///dev/zero", "origen local no es un archivo: /dev/zero", false, false, 10},
        SourceCase{"LocalFolder", "file://{dir}/packs", "origen local no es un archivo: {dir}/packs", false},
        SourceCase{"LocalLongerThanSize", "file://{dir}/packs/a.jar", "tamaño inválido para mods/a.jar", false,
                   false, 3}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

TEST_F(FetchTest, AValidEntryIsReportedAsItIsOnDisk) {
  const fs::path target = game / "mods" / "kept.jar";
  write_text(target, "bytes on disk");
  ::chmod(target.c_str(), 0444);
  // The route /never is not scripted; a request to it would show in server.requests().
  ManagedEntry e = entry("mods/kept.jar", server.base_url() + "/never", "manifest says otherwise");

  auto result = fetch(e, true);

  ASSERT_TRUE(result.ok()) << result.error();
  // A valid entry is reported with its on-disk size, 13 bytes for "bytes on disk", not the 23 of
  // the manifest bytes, while the checksum is still the manifest's.
  EXPECT_EQ(result.value(), (ContentEntry{"mods/kept.jar", 13, e.file.checksum, "unchanged"}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(fetched.load(), 0u);
  // The fetch leaves the kept file writable again, though it changed no bytes.
  EXPECT_EQ(::access(target.c_str(), W_OK), 0);
  EXPECT_FALSE(fs::exists(part_path_of(target)));
}

// ---- Downloads

TEST_F(FetchTest, ADownloadIsPlacedAndItsStampMovesToTheTarget) {
  const std::string body(200000, 'x');
  // A chunked reply carries no length up front, so the size limit has to be applied while bytes
  // arrive.
  server.on("GET", "/a.jar", ScriptedResponse{.body = body, .chunked = true});
  // The space and tab around the address are trimmed before the request is made.
  ManagedEntry e = entry("mods/a.jar", " " + server.base_url() + "/a.jar\t", body);
  const fs::path target = game / "mods" / "a.jar";

  auto result = fetch(e);

  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), (ContentEntry{"mods/a.jar", body.size(), e.file.checksum, "downloaded"}));
  EXPECT_EQ(testing::read_file(target), body);
  EXPECT_EQ(fetched.load(), body.size());
  EXPECT_FALSE(fs::exists(part_path_of(target)));
  auto entries = index->snapshot();
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(entries->contains(files::index_key(target)));
  // The index record is filed under the target's key, and nothing is left under the temporary's
  // key.
  EXPECT_FALSE(entries->contains(files::index_key(part_path_of(target))));

  // The next verification trusts the stamp without reading the file again.
  const std::uint64_t hashed = files::bytes_hashed();
  auto again = files::verify_content_entry(*index, target, e.file);
  EXPECT_TRUE(again.ok() && again.matches) << again.error;
  // bytes_hashed is a running total, so an unchanged value proves the stamp alone settled the
  // match.
  EXPECT_EQ(files::bytes_hashed(), hashed);
}

struct StatusCase {
  std::string name;
  int status;
  std::size_t requests;
  std::string text;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusTable : public FetchTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTable, EndsWithTheStatusAndNoTemporaryFile) {
  const StatusCase& c = GetParam();
  // The error page's body is never counted or placed; only the status decides the outcome.
  server.on("GET", "/a.jar", ScriptedResponse{.status = c.status, .body = "error page"});
  auto result = fetch(entry("mods/a.jar", server.base_url() + "/a.jar", "content"));

  EXPECT_EQ(result.error(), c.text);
  // A 404 gets one request while a 503 is retried up to three in all, so only the latter is
  // treated as retryable.
  EXPECT_EQ(server.hit_count("GET", "/a.jar"), c.requests);
  EXPECT_FALSE(fs::exists(part_path_of(game / "mods" / "a.jar")));
  // The mods folder is made before the request and stays even though the fetch failed.
  EXPECT_TRUE(fs::is_directory(game / "mods"));
  EXPECT_EQ(fetched.load(), 0u);
}

// Each row pairs a status with how many requests it draws and the error text built from the status
// code and reason phrase.
INSTANTIATE_TEST_SUITE_P(Responses, StatusTable,
                         ::testing::Values(StatusCase{"NotFoundOnce", 404, 1, "descarga falló 404 Not Found"},
                                           StatusCase{"UnavailableThrice", 503, 3,
                                                      "descarga falló 503 Service Unavailable"}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// A reply that runs on past the declared size: what arrived before the size was passed had been written to
// the temporary file, which must not stay in the player's folder.
TEST_F(FetchTest, ABodyLongerThanTheSizeLeavesNoTemporaryFileAndKeepsTheTarget) {
  const fs::path target = game / "config" / "friends.json";
  write_text(target, "old");
  // The entry declares 16 KiB while the chunked reply sends 64 KiB, so the limit is crossed
  // mid-transfer.
  const std::string declared(16 * 1024, 'd');
  server.on("GET", "/friends.json", ScriptedResponse{.body = std::string(64 * 1024, 'f'), .chunked = true});

  auto result = fetch(entry("config/friends.json", server.base_url() + "/friends.json", declared));

  EXPECT_EQ(result.error(), "tamaño inválido para config/friends.json");
  EXPECT_GT(fetched.load(), 0u);  // some of it was written before the size was passed
  EXPECT_FALSE(fs::exists(part_path_of(target)));
  // The earlier target is kept untouched when the new bytes are refused.
  EXPECT_EQ(testing::read_file(target), "old");
  // A size overrun is not retried.
  EXPECT_EQ(server.hit_count("GET", "/friends.json"), 1u);
}

TEST_F(FetchTest, AShortOrWrongBodyFailsTheChecksumAndLeavesNoTemporaryFile) {
  const fs::path target = game / "mods" / "a.jar";
  write_text(target, "old");
  // A shorter body (5 of 7 bytes) and a same-length body with other bytes both give the checksum
  // error, so a short reply is not reported as a size error.
  for (const std::string body : {"conte", "CONTENT"}) {
    server.on("GET", "/a.jar", ScriptedResponse{.body = body});
    auto result = fetch(entry("mods/a.jar", server.base_url() + "/a.jar", "content"));
    EXPECT_EQ(result.error(), "checksum inválido para mods/a.jar") << body;
    EXPECT_FALSE(fs::exists(part_path_of(target))) << body;
    EXPECT_EQ(testing::read_file(target), "old") << body;
  }
}

TEST_F(FetchTest, ABrokenTransferLeavesNoTemporaryFile) {
  const std::string body(100000, 'b');
  server.on("GET", "/a.jar", ScriptedResponse{.body = body, .drop_after = 5000});

  auto result = fetch(entry("mods/a.jar", server.base_url() + "/a.jar", body));

  EXPECT_TRUE(result.error().starts_with("archivo de instancia fallo: ")) << result.error();
  EXPECT_GT(fetched.load(), 0u);
  EXPECT_FALSE(fs::exists(part_path_of(game / "mods" / "a.jar")));
  // The connection drops after 5000 of 100000 bytes each time, so all three attempts fail.
  EXPECT_EQ(server.hit_count("GET", "/a.jar"), 3u);  // each attempt starts the file over
  // Three attempts leave two waits between them.
  EXPECT_EQ(sleeper.waits().size(), 2u);
  // With no earlier target, a failed download creates none.
  EXPECT_FALSE(fs::exists(game / "mods" / "a.jar"));
}

TEST_F(FetchTest, SizeZeroSetsNoLimitAndReportsTheBytesWritten) {
  server.on("GET", "/a.jar", ScriptedResponse{.body = "twelve bytes"});
  ManagedEntry e = entry("mods/a.jar", server.base_url() + "/a.jar", "twelve bytes");
  e.file.size = 0;

  auto result = fetch(e);

  ASSERT_TRUE(result.ok()) << result.error();
  // The reported size is what was written, 12 bytes, not the manifest's 0.
  EXPECT_EQ(result->size, 12u);
}

TEST_F(FetchTest, LeftoversAndReadOnlyTargetsAreReplaced) {
  const fs::path target = game / "mods" / "a.jar";
  write_text(target, "old target");
  ::chmod(target.c_str(), 0444);
  // The leftover is longer than the new content, so it must be replaced rather than overwritten in
  // place, or the placed file would keep the leftover's tail.
  write_text(part_path_of(target), "a much longer leftover from an earlier run");
  server.on("GET", "/a.jar", ScriptedResponse{.body = "content"});

  auto result = fetch(entry("mods/a.jar", server.base_url() + "/a.jar", "content"));

  ASSERT_TRUE(result.ok()) << result.error();
  // The read-only target was replaced too.
  EXPECT_EQ(testing::read_file(target), "content");
  EXPECT_FALSE(fs::exists(part_path_of(target)));
}

// Files named as long as a file system takes: each gets a temporary that fits, two names that begin alike never
// share one, and a leftover of one is replaced like any other; a name no file system takes is refused before
// anything is read or made.
TEST_F(FetchTest, LongNamesFetchThroughTemporariesThatFit) {
  const std::string stem(240, 'n');
  // 240 characters plus "-1.jar" make a 246-character name; adding ".quillon-part" would reach
  // 259, past the 255 a name may have.
  const fs::path first = game / "mods" / (stem + "-1.jar");
  const fs::path second = game / "mods" / (stem + "-2.jar");
  const fs::path short_one = game / "mods" / "a.jar";
  EXPECT_EQ(part_path_of(short_one), game / "mods" / "a.jar.quillon-part");
  for (const fs::path& target : {first, second}) {
    // Long names get a temporary shortened to exactly 255 characters that still ends with the
    // suffix.
    EXPECT_EQ(part_path_of(target).filename().string().size(), 255u) << target;
    EXPECT_TRUE(part_path_of(target).filename().string().ends_with(".quillon-part")) << target;
  }
  // Names that share their first 240 characters still get distinct temporaries.
  EXPECT_NE(part_path_of(first), part_path_of(second));

  // The first target's shortened temporary already holds a leftover before the fetch.
  write_text(part_path_of(first), "a leftover of an earlier run");
  server.on("GET", "/1.jar", ScriptedResponse{.body = "one"});
  // One target is downloaded and the other comes from a data URL, so both sources go through the
  // shortened temporary.
  for (const auto& [target, url, bytes] : {std::tuple{first, server.base_url() + "/1.jar", std::string("one")},
                                           std::tuple{second, std::string("data:,two"), std::string("two")}}) {
    const std::string path = "mods/" + target.filename().string();
    auto result = fetch(entry(path, url, bytes));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(testing::read_file(target), bytes);
  }
  const auto names_in_mods = [&] { return testing::names_in_folder(game / "mods"); };
  const std::vector<std::string> placed{first.filename().string(), second.filename().string()};
  // Only the two targets remain: the leftover temporary was replaced and removed.
  EXPECT_EQ(names_in_mods(), placed);

  // A 256-character name is longer than a file system allows.
  const std::string too_long = "mods/" + std::string(256, 'l') + ".jar";
  // check_entry_in_place refuses the name with kNameTooLongText followed by the entry path.
  auto refused = check_entry_in_place(*index, game, entry(too_long, "data:,x", "x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string(files::kNameTooLongText) + too_long);
  // fetch_content_object refuses it with the same text, before anything is read or made.
  auto fetched_anyway = fetch(entry(too_long, "data:,x", "x"));
  ASSERT_FALSE(fetched_anyway.ok());
  EXPECT_EQ(fetched_anyway.error(), std::string(files::kNameTooLongText) + too_long);
  EXPECT_EQ(names_in_mods(), placed);
}

TEST_F(FetchTest, ALinkAtTheTemporaryNameIsNeverFollowed) {
  const fs::path outside = dir / "outside.txt";
  write_text(outside, "not yours");
  const fs::path target = game / "mods" / "a.jar";
  fs::create_directories(target.parent_path());
  // A link at the temporary name points outside the game folder; one is also placed for the inline
  // entry below.
  fs::create_symlink(outside, part_path_of(target));
  server.on("GET", "/a.jar", ScriptedResponse{.body = "content"});
  ManagedEntry data = entry("mods/b.jar", "data:,content", "content");
  fs::create_symlink(outside, part_path_of(game / "mods" / "b.jar"));

  auto result = fetch(entry("mods/a.jar", server.base_url() + "/a.jar", "content"));
  auto inline_result = fetch(data);

  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(inline_result.ok()) << inline_result.error();
  // The linked file keeps its bytes, so neither fetch wrote through a link.
  EXPECT_EQ(testing::read_file(outside), "not yours");
  EXPECT_EQ(testing::read_file(target), "content");
  // The target is a regular file, not the link moved into place.
  EXPECT_FALSE(fs::is_symlink(target));
}

TEST_F(FetchTest, AStoppedFetchRemovesItsTemporaryFileAndLeavesTheTarget) {
  const fs::path target = game / "mods" / "a.jar";
  write_text(target, "old");
  const std::string body(50000, 's');
  // The server sends 1000 bytes and then stalls, so the fetch is stuck mid-transfer when the stop
  // comes.
  server.on("GET", "/a.jar", ScriptedResponse{.body = body, .stall_after = 1000});
  const ManagedEntry e = entry("mods/a.jar", server.base_url() + "/a.jar", body);

  std::stop_source stop;
  std::atomic<bool> discarded{false};
  std::thread runner([&] {
    // The worker installs its own context carrying the stop token, replacing the fixture's context
    // on that thread.
    runtime::ScopedContext scope(runtime::Context{stop.get_token(), &sleeper});
    try {
      (void)fetch(e);
    } catch (const runtime::OperationDiscarded&) {
      discarded = true;
    }
  });
  const fs::path part = part_path_of(target);
  // Waiting until 1000 bytes are counted ensures the temporary file already exists when the stop
  // is requested.
  const bool arrived = testing::wait_until([&] { return fetched.load() >= 1000; });
  stop.request_stop();
  runner.join();

  ASSERT_TRUE(arrived);
  // A stopped fetch ends by throwing OperationDiscarded rather than returning an error.
  EXPECT_TRUE(discarded.load());
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(testing::read_file(target), "old");
}

// The community's own address only gets the session when the manifest came from the community API: a
// manifest of another back-end may name that address too.
TEST_F(FetchTest, TheSessionGoesOnlyToTheCommunityHostOverHttpsForTheCommunitysManifest) {
  // A TLS fake becomes the community host under the name localhost, so the https address of the
  // first row matches it exactly.
  FakeHttpServer api(FakeHttpServer::Tls::On);
  Endpoints endpoints = current_endpoints();
  endpoints.community_api_host = "localhost:" + std::to_string(api.port());
  ScopedEndpoints scope(endpoints);
  // Every request that should carry a session gets "session-token" from this source.
  net::ScopedSessionTokenSource token([] { return std::optional<std::string>("session-token"); });
  // This client trusts the TLS fake's CA file, so https to it succeeds.
  net::HttpClient tls_client(loopback_options(api.ca_file()));
  api.on("GET", "/v1/a.jar", ScriptedResponse{.body = "content"});
  server.on("GET", "/v1/a.jar", ScriptedResponse{.body = "content"});

  const std::string community = "https://localhost:" + std::to_string(api.port()) + "/v1/a.jar";
  struct Row {
    std::string url;
    ManifestOrigin origin;
    bool session;
  };
  // Only the first row has https, the community host name and port, and the community origin; each
  // other row breaks one of these and must go out without the header.
  const std::vector<Row> rows = {
      {community, ManifestOrigin::community_api, true},
      {community, ManifestOrigin::elsewhere, false},
      {api.base_url() + "/v1/a.jar", ManifestOrigin::community_api, false},  // another host name
      {"http://localhost:" + std::to_string(server.port()) + "/v1/a.jar", ManifestOrigin::community_api,
       false},  // plain http, another port
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string path = "mods/a" + std::to_string(i) + ".jar";
    const std::size_t api_before = api.requests().size();
    const std::size_t plain_before = server.requests().size();
    // Each row uses its own target path, so an earlier row's placed file does not affect the next.
    auto result = fetch_content_object(entry(path, rows[i].url, "content"), EntryCheck{game / path, false, game},
                                       tls_client, index, fetched, rows[i].origin);
    ASSERT_TRUE(result.ok()) << i << ": " << result.error();
    const auto api_seen = api.requests();
    const auto plain_seen = server.requests();
    // Exactly one request reached the two servers combined for each row.
    ASSERT_EQ(api_seen.size() - api_before + plain_seen.size() - plain_before, 1u) << i;
    const auto& request = api_seen.size() > api_before ? api_seen.back() : plain_seen.back();
    // An absent authorization header reads as an empty string.
    EXPECT_EQ(request.header("authorization"), rows[i].session ? "Bearer session-token" : "") << i;
  }
}

// ---- Addresses from Modrinth

TEST_F(FetchTest, AnEntryWithoutAddressIsResolvedOnModrinth) {
  FakeHttpServer modrinth;
  Endpoints endpoints = current_endpoints();
  endpoints.modrinth_api = modrinth.base_url();
  ScopedEndpoints scope(endpoints);
  // Modrinth is queried by the lowercase hex SHA-1 of the entry's bytes.
  const std::string digest = to_lower_hex(files::sha1_bytes("content"));
  modrinth.on("GET", "/v2/version_file/" + digest,
              ScriptedResponse{.body = R"({"files":[{"primary":true,"url":")" + server.base_url() + R"(/cdn/a.jar"}]})"});
  server.on("GET", "/cdn/a.jar", ScriptedResponse{.body = "content"});

  // An empty URL with source "Modrinth" makes the fetch resolve the address first.
  ManagedEntry e = entry("mods/a.jar", "", "content");
  e.file.source = "Modrinth";
  auto result = fetch(e);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(testing::read_file(game / "mods" / "a.jar"), "content");

  e.file.source.reset();
  // Without a URL and without a source, the fetch fails with this text instead of guessing an
  // address.
  EXPECT_EQ(fetch(e).error(), "no se pudo determinar url de descarga para mods/a.jar");
}

// ---- The index entry of a placed file

TEST(MoveFileStamp, MovesOnlyAStampThatStillHoldsAndRefusesAPoisonedIndex) {
  testing::TempDir dir;
  const fs::path from = dir / "f.part";
  const fs::path to = dir / "f";
  write_text(to, "bytes");
  files::VerificationIndex index;
  // record_file_stamp returns no value on success, and returns an error text otherwise.
  ASSERT_FALSE(files::record_file_stamp(index, to, "identity").has_value());
  files::Record stamp = index.snapshot()->at(files::index_key(to));
  // The real stamp is kept and the index cleared, so each scenario below places its own entries by
  // hand.
  index.entries().lock()->clear();

  // Unchanged file: the entry moves.
  index.entries().lock()->emplace(files::index_key(from), stamp);
  // The stamp still matches the bytes at `to`, so it moves from `from` to the target key.
  EXPECT_FALSE(move_file_stamp(index, from, to).has_value());
  EXPECT_EQ(*index.snapshot(), (files::VerificationIndex::Entries{{files::index_key(to), stamp}}));

  // A file changed since: the moved entry is dropped; the one under the target stays.
  files::Record stale = stamp;
  // One extra byte makes the record disagree with the file on disk.
  stale.size += 1;
  index.entries().lock()->emplace(files::index_key(from), stale);
  EXPECT_FALSE(move_file_stamp(index, from, to).has_value());
  EXPECT_EQ(index.snapshot()->size(), 1u);
  // The stale record was dropped, and the target's earlier record stays as it was.
  EXPECT_EQ(index.snapshot()->at(files::index_key(to)), stamp);

  // Nothing under `from`: nothing changes.
  EXPECT_FALSE(move_file_stamp(index, dir / "none", to).has_value());
  EXPECT_EQ(index.snapshot()->size(), 1u);

  index.entries().poison();
  // A poisoned index lock makes the move return its error text instead of touching the entries.
  EXPECT_EQ(move_file_stamp(index, from, to), std::optional<std::string>("poisoned lock: another task failed inside"));
}

}  // namespace
}  // namespace quillon::sync::content_fetch_test
