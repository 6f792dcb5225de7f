/*
 * Drives fetch_mrpack against a loopback TLS server that the endpoints point to as the Modrinth
 * CDN, and checks four things: the bytes written to the part file, the `downloaded` counter, the
 * requests the server saw, and the verdict text. Each test gets a fresh fixture with its own
 * server, temporary folder and counter. `job()` builds a download whose part file sits in that
 * folder under the package digest. Failure rows plant an old part file first, so each one also
 * checks that a failed fetch removes it. The last test shows that a bad digest, a bad size or an
 * address outside the CDN is refused before any request goes out.
 */
#include "modpack/mrpack/fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/endpoints.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/temp_dir.h"
#include "fakes/zip_builder.h"
#include "modpack/hosts.h"
#include "modpack/mrpack/archive.h"
#include "mrpack_support.h"
#include "support.h"

namespace quillon::modpack::mrpack::fetch_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::FakeHttpServer;
using ::quillon::testing::ScriptedResponse;
using ::quillon::testing::TempDir;
using testing::row_name;
using testing::sha512_of;
using testing::kFileA;
using testing::kFileB;
using testing::verdict;
using namespace std::chrono_literals;



const std::string& package_bytes() {
  // A function-local static, so the zip is built once on first use and every test, row and default
  // argument compares against the same bytes.
  static const std::string bytes = ::quillon::testing::zip_bytes(
      {{.name = "modrinth.index.json", .bytes = "{}"},
       {.name = "overrides/config/a.txt", .bytes = kFileA},
       {.name = "client-overrides/options.txt", .bytes = kFileB}});
  return bytes;
}

// A TLS server standing in for the Modrinth CDN, trusted through its CA file.
class MrpackFetchTest : public ::testing::Test {
 protected:
  FakeHttpServer cdn{FakeHttpServer::Tls::On};
  // Members are initialised in declaration order, so `cdn` already exists when this lambda reads
  // its base URL. The lookup answers null for every name, and only the CDN entry is then replaced.
  ScopedEndpoints endpoints{[this] {
    Endpoints e = load_endpoints([](const char*) -> const char* { return nullptr; });
    e.modrinth_cdn = cdn.base_url();
    return e;
  }()};
  TempDir dir;
  // Bytes received over the network: the full package size after a real download, and 0 when a
  // verified part file is reused or nothing is written.
  std::atomic<std::uint64_t> downloaded{0};

  PackageDownload job(std::optional<std::uint64_t> size = package_bytes().size(),
                      std::string digest = sha512_of(package_bytes())) {
    PackageDownload d{cdn.base_url() + "/data/pack/x.mrpack?v=1", std::move(digest), size, {}};
    // The part file is named after the digest. A planted file with that name is therefore the one
    // fetch_mrpack reuses, checks or removes.
    d.part_file = dir / (d.pack_sha512 + ".mrpack.part");
    return d;
  }
  // Tests that expect a stall pass a short wait, so the stalled row fails after about 1 s instead
  // of 60.
  ModpackNetSettings settings(std::chrono::milliseconds wait = 60s) {
    ModpackNetSettings s{.ca_file = cdn.ca_file(), .use_proxy_env = false};
    s.timeouts.download_wait = wait;
    return s;
  }
};

TEST_F(MrpackFetchTest, DownloadsVerifiesAndThePackageServesItsOverrides) {
  cdn.on("GET", "/data/pack/x.mrpack", ScriptedResponse{.body = package_bytes(), .content_type = ""});
  const PackageDownload d = job();

  ASSERT_EQ(verdict(fetch_mrpack(d, settings(), downloaded)), "<ok>");
  EXPECT_EQ(::quillon::testing::read_file(d.part_file), package_bytes());
  EXPECT_EQ(downloaded.load(), package_bytes().size());
  ASSERT_EQ(cdn.requests().size(), 1u);
  EXPECT_EQ(cdn.requests()[0].target, "/data/pack/x.mrpack?v=1");
  EXPECT_EQ(cdn.requests()[0].header("user-agent"), modpack_user_agent());

  const fs::path objects = dir / "objetos";
  fs::create_directories(objects);
  // check_mrpack_archive reads the overrides from the downloaded part file and stores each one in
  // `objects` under its SHA-512. It then removes the part file, as the last check shows.
  EXPECT_EQ(verdict(check_mrpack_archive(d.part_file,
                                         {{"overrides/config/a.txt", sha512_of(kFileA), kFileA.size()},
                                          {"client-overrides/options.txt", sha512_of(kFileB), kFileB.size()}},
                                         objects)),
            "<ok>");
  EXPECT_EQ(::quillon::testing::read_file(objects / sha512_of(kFileB)), kFileB);
  EXPECT_FALSE(fs::exists(d.part_file));
}

TEST_F(MrpackFetchTest, VerifiedPartFileIsUsedWithoutARequest) {
  const PackageDownload d = job();
  { std::ofstream(d.part_file, std::ios::binary) << package_bytes(); }
  EXPECT_EQ(verdict(fetch_mrpack(d, settings(), downloaded)), "<ok>");
  // No request and a zero counter show that a part file with the right size and digest is accepted
  // as the finished download.
  EXPECT_TRUE(cdn.requests().empty());
  EXPECT_EQ(downloaded.load(), 0u);
}

// A matching size alone is not enough: the digest check fails, so the file is fetched again and
// overwritten.
TEST_F(MrpackFetchTest, PartFileWithTheRightSizeButOtherBytesIsDownloadedAnew) {
  cdn.on("GET", "/data/pack/x.mrpack", ScriptedResponse{.body = package_bytes(), .content_type = ""});
  const PackageDownload d = job();
  { std::ofstream(d.part_file, std::ios::binary) << std::string(package_bytes().size(), 'x'); }
  EXPECT_EQ(verdict(fetch_mrpack(d, settings(), downloaded)), "<ok>");
  EXPECT_EQ(cdn.requests().size(), 1u);
  EXPECT_EQ(::quillon::testing::read_file(d.part_file), package_bytes());
}

struct FetchRow {
  std::string name;
  ScriptedResponse reply;
  std::string expected;
  // Rows that leave this default declare the true package size. One row clears it to show that the
  // digest check alone still catches wrong bytes.
  std::optional<std::uint64_t> size = package_bytes().size();
};
void PrintTo(const FetchRow& row, std::ostream* os) { *os << row.name; }

class MrpackFetchRows : public MrpackFetchTest, public ::testing::WithParamInterface<FetchRow> {};

TEST_P(MrpackFetchRows, FailsAndRemovesThePartFile) {
  cdn.on("GET", "/data/pack/x.mrpack", GetParam().reply);
  cdn.on("GET", "/elsewhere.mrpack", ScriptedResponse{.body = package_bytes()});
  // The old part file does not match, so it must be discarded. Its absence after the call proves
  // that every failure path deletes it.
  const PackageDownload d = job(GetParam().size);
  { std::ofstream(d.part_file, std::ios::binary) << "left from an earlier run"; }

  EXPECT_EQ(verdict(fetch_mrpack(d, settings(1s), downloaded)), GetParam().expected);

  EXPECT_FALSE(fs::exists(d.part_file));
  // A route for the redirect target is registered only so that the test can prove it was never
  // hit: a 302 is reported, not followed.
  EXPECT_EQ(cdn.hit_count("GET", "/elsewhere.mrpack"), 0u);
}

// The size rows cover three cases. A Content-Length one byte over the declared size is refused
// from the header. A chunked body with no length is refused once it runs past the size. A body one
// byte short passes the transfer and fails only at the sha512/size check.
INSTANTIATE_TEST_SUITE_P(
    Rows, MrpackFetchRows,
    ::testing::Values(
        FetchRow{"redirect not followed",
                 {.status = 302, .headers = {{"Location", "/elsewhere.mrpack"}}},
                 "MRPACK HTTP 302 Found"},
        FetchRow{"partial content", {.status = 206, .body = package_bytes()}, "MRPACK HTTP 206 Partial Content"},
        FetchRow{"not found", {.status = 404, .body = "no"}, "MRPACK HTTP 404 Not Found"},
        FetchRow{"announced length above the size",
                 {.headers = {{"Content-Length", std::to_string(package_bytes().size() + 1)}},
                  .body = package_bytes() + "x"},
                 "MRPACK excede tamaño"},
        FetchRow{"unannounced body above the size",
                 {.body = package_bytes() + "x", .content_type = "", .chunked = true},
                 "MRPACK excede tamaño"},
        FetchRow{"body shorter than the size",
                 {.body = package_bytes().substr(1), .content_type = ""},
                 "MRPACK no coincide con su sha512/tamaño"},
        FetchRow{"other bytes without a size",
                 {.body = std::string(package_bytes().size(), 'z'), .content_type = ""},
                 "MRPACK no coincide con su sha512/tamaño",
                 std::nullopt},
        FetchRow{"body that stops", {.body = package_bytes(), .stall_after = 10}, "MRPACK sin respuesta"}),
    [](const ::testing::TestParamInfo<FetchRow>& info) { return row_name(info.param.name); });

// A package that keeps coming a byte at a time ends once its step's speed floor has run out, with the floor's
// text (not the stall text: the server answers).
TEST_F(MrpackFetchTest, ATrickledPackageEndsWhenItsStepIsTooSlow) {
  cdn.on("GET", "/data/pack/x.mrpack",
         ScriptedResponse{.body = package_bytes(), .content_type = "", .pace_bytes = 1, .pace_gap = 25ms});
  ModpackNetSettings s = settings();
  // At one byte every 25 ms the server sends about 40 B/s, far below the 4096 B/s floor. The 400
  // ms window therefore runs out long before the 20 s bound, with one request and no retry, and
  // the folder ends up empty.
  s.timeouts.file_low_speed = {4096, 400ms};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(verdict(fetch_mrpack(job(), s, downloaded)),
            "la descarga es demasiado lenta: menos de 4 KiB/s durante 400 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(cdn.requests().size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(MrpackFetchTest, AnnouncedLengthAboveTheLimitWritesNothing) {
  cdn.on("GET", "/data/pack/x.mrpack",
         ScriptedResponse{.headers = {{"Content-Length", "2147483649"}}, .body = package_bytes()});
  // The size is left undeclared, so only the announced Content-Length can trigger the refusal. It
  // happens before any byte is written or counted.
  EXPECT_EQ(verdict(fetch_mrpack(job(std::nullopt), settings(), downloaded)), "MRPACK excede tamaño");
  EXPECT_EQ(downloaded.load(), 0u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(MrpackFetchTest, BadDigestOrSizeIsRefusedBeforeAnyRequest) {
  // A 127-character digest is one short of SHA-512's 128 hex characters. The next call uses a
  // declared size equal to the Content-Length that the previous test refuses.
  EXPECT_EQ(verdict(fetch_mrpack(job(1, std::string(127, 'a')), settings(), downloaded)),
            "Hash/tamaño MRPACK inválido");
  EXPECT_EQ(verdict(fetch_mrpack(job(2147483649ULL), settings(), downloaded)), "Hash/tamaño MRPACK inválido");
  PackageDownload outside = job();
  // The host here is not the fake CDN the endpoints name, so this address is refused without
  // contacting anything.
  outside.pack_url = "https://cdn.modrinth.com/x.mrpack";
  EXPECT_EQ(verdict(fetch_mrpack(outside, settings(), downloaded)), "MRPACK fuera de 127.0.0.1");
  EXPECT_TRUE(cdn.requests().empty());
}

}  // namespace
}  // namespace quillon::modpack::mrpack::fetch_test
