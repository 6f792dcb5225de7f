/*
 * Tests how pack resources are addressed, checked and fetched, using parameterised tables for the
 * pure address rules and a client from build_packwiz_http_client for the fetches. The fetches run
 * against a scripted fake HTTP server and a temporary folder. Rows name the server as {http} and
 * the folder as {dir}, and fill swaps in the real base URL and path just before use. Each fetch
 * row checks the verdict text and also the single server path that was asked, if any, so it shows
 * whether a refusal came before any request was sent. Standalone tests cover redirects, cut
 * bodies, refused connections, NUL in local paths, TLS downgrade and request options.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "fakes/http_fake.h"
#include "fakes/temp_dir.h"
#include "net/url.h"
#include "packwiz/resources.h"
#include "support.h"

namespace quillon::packwiz::resources_test {
namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::ScriptedResponse;
using quillon::testing::TempDir;
using testing::row_name;
using testing::verdict;
using namespace std::chrono_literals;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The next search starts just past the inserted text, so a replacement that itself contains
  // `from` is never scanned again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Client settings shared by all fetch tests. ca_file stays empty unless a TLS server's CA file is
// passed in, as the secure test does.
PackwizNetSettings test_settings(std::string ca_file = {}) {
  PackwizNetSettings settings;
  settings.ca_file = std::move(ca_file);
  // Keeps the fetches from depending on proxy variables in the test's environment.
  settings.use_proxy_env = false;
  // The limit rows rely on this 1024-byte cap. A body of 1024 bytes passes, while 2000 remote
  // bytes or a 1025-byte local file fail with "máximo 1 KiB".
  settings.max_text_bytes = 1024;
  return settings;
}

// ---- pure address rules --------------------------------------------------------------------------------

struct BaseRow {
  std::string pack_url;
  std::string relative;
  std::string address;  // pack_resource_address
};

// gtest uses this to print a row in failure output, so a failing row shows its pack address.
void PrintTo(const BaseRow& row, std::ostream* os) { *os << row.pack_url; }

class PackBaseTable : public ::testing::TestWithParam<BaseRow> {};

TEST_P(PackBaseTable, ResourceIsTheBaseAndThePathAsAnAddress) {
  EXPECT_EQ(pack_resource_address(GetParam().pack_url, GetParam().relative), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PackBaseTable,
    ::testing::Values(BaseRow{"https://h.example/packs/cobble/pack.toml", "index.toml",
                              "https://h.example/packs/cobble/index.toml"},
                      BaseRow{"pack.toml", "index.toml", "index.toml"},
                      BaseRow{"https://h.example", "index.toml", "https://index.toml"},
                      BaseRow{"https://h.example/p.toml?from=a/b", "i.toml", "https://h.example/p.toml?from=a/i.toml"},
                      BaseRow{"https://h.example/packs/", "../x y\\z.toml", "https://h.example/packs/../x%20y/z.toml"},
                      BaseRow{"https://h.example/p/pack.toml", "resourcepacks/Old #2 100%+\xc3\xb1?.zip",
                              "https://h.example/p/resourcepacks/Old%20%232%20100%25%2B%C3%B1%3F.zip"},
                      BaseRow{"file://C:/packs/cobble/pack.toml", "index.toml", "file://C:/packs/cobble/index.toml"},
                      BaseRow{"file:///srv/my pack/pack.toml", "config\\a b#1.txt",
                              "file:///srv/my pack/config/a b#1.txt"}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST(LocalPath, LeadingSchemesAreAllRemoved) {
  EXPECT_EQ(local_path_of("file://file:///x"), "/x");
  EXPECT_EQ(local_path_of("file:///srv/pack.toml"), "/srv/pack.toml");
  EXPECT_EQ(local_path_of("file://C:/packs/cobble/index.toml"), "C:/packs/cobble/index.toml");
  EXPECT_EQ(pack_origin("file://C:/packs/cobble/pack.toml"), PackOrigin::Local);
  // Only the lowercase scheme marks a pack as local, so the capitalised form counts as remote.
  EXPECT_EQ(pack_origin("FILE:///srv/pack.toml"), PackOrigin::Remote);
}

struct CheckRow {
  std::string name;
  std::string address;
  PackOrigin origin;
  bool allowed;
};

void PrintTo(const CheckRow& row, std::ostream* os) { *os << row.name; }

class AddressCheckTable : public ::testing::TestWithParam<CheckRow> {};

TEST_P(AddressCheckTable, AllowsSecureOrLoopbackOnly) {
  const CheckRow& row = GetParam();
  // An empty optional means the address is allowed. Otherwise the optional holds the refusal text.
  const auto refusal = check_pack_address(row.address, row.origin);
  if (row.allowed) {
    EXPECT_EQ(refusal, std::nullopt);
  } else {
    // Every refusal in this table has the same wording, with the address quoted as given.
    EXPECT_EQ(refusal, "error de red descargando " + row.address + ": esquema no permitido");
  }
}

// Short names keep the rows below readable.
constexpr auto kRemote = PackOrigin::Remote;
constexpr auto kLocal = PackOrigin::Local;

// These rows show that https is allowed for any host and in any letter case. Plain http is allowed
// only on loopback, meaning any 127.x.x.x address, localhost or [::1]. Hosts that merely begin
// with loopback text are refused, and so is user information, including on https and when a
// backslash comes before the '@'. A backslash in the path passes, and ftp is refused. file is
// allowed only from a local pack and only in lowercase. Text with no scheme passes.
INSTANTIATE_TEST_SUITE_P(
    Rows, AddressCheckTable,
    ::testing::Values(CheckRow{"https on any host", "https://packs.example/cobble/pack.toml", kRemote, true},
                      CheckRow{"https in capitals", "HTTPS://Packs.Example/p.toml", kRemote, true},
                      CheckRow{"http on 127 0 0 1", "http://127.0.0.1:8080/p.toml", kRemote, true},
                      CheckRow{"http elsewhere in 127 slash 8", "http://127.20.30.40/p.toml", kRemote, true},
                      CheckRow{"http on localhost", "http://localhost/p.toml", kRemote, true},
                      CheckRow{"http on the ipv6 loopback", "http://[::1]:9/p.toml", kRemote, true},
                      CheckRow{"http on a public host", "http://packs.example/p.toml", kRemote, false},
                      CheckRow{"http on a private network", "http://10.0.0.1/p.toml", kRemote, false},
                      CheckRow{"http on a host named after loopback", "http://127.0.0.1.evil.example/p.toml", kRemote,
                               false},
                      CheckRow{"http on a localhost subdomain", "http://localhost.evil.example/p.toml", kRemote, false},
                      CheckRow{"http on another ipv6 address", "http://[::2]/p.toml", kRemote, false},
                      CheckRow{"loopback name as user information", "http://127.0.0.1@evil.example/p.toml", kRemote,
                               false},
                      CheckRow{"backslash before user information", "http://127.0.0.1\\@evil.example/p.toml", kRemote,
                               false},
                      CheckRow{"user information on https", "https://user:pw@packs.example/p.toml", kRemote, false},
                      CheckRow{"backslash in the path", "https://packs.example/mods\\b.jar", kRemote, true},
                      CheckRow{"ftp", "ftp://packs.example/p.toml", kRemote, false},
                      CheckRow{"file from a remote pack", "file:///etc/passwd", kRemote, false},
                      CheckRow{"file in capitals from a local pack", "FILE:///srv/p.toml", kLocal, false},
                      CheckRow{"file from a local pack", "file:///srv/p.toml", kLocal, true},
                      CheckRow{"http on a public host from a local pack", "http://packs.example/a.jar", kLocal, false},
                      CheckRow{"text that is no address", "cobble/pack.toml", kRemote, true}),
    [](const auto& info) { return row_name(info.param.name); });

// ---- fetches ---------------------------------------------------------------------------------------------

struct FetchRow {
  std::string name;
  std::string pack_url;                 // {http}: the fake server, {dir}: the row's folder
  std::optional<std::string> relative;  // a resource of the pack; none: `address` as written
  std::string address;
  // When true the row goes through fetch_pack_text, which also checks UTF-8; when false it goes
  // through fetch_pack_resource and gets raw bytes.
  bool as_text;
  std::string expected;                    // "<ok> " + content, or the failure text
  std::optional<std::string> server_path;  // the one path the server must have been asked; none: no request
};

void PrintTo(const FetchRow& row, std::ostream* os) { *os << row.name; }

// Each row gets a fresh scripted server and folder, so the request log checked afterwards holds
// only that row's requests.
class ResourceTable : public ::testing::TestWithParam<FetchRow> {
 protected:
  void SetUp() override {
    // Paths that are not scripted here, such as gone.toml, are answered with 404 Not Found, as the
    // missing-resource row expects.
    server_.on("GET", "/packs/cobble/pack.toml", ScriptedResponse{.body = "name = \"Cobble\"\n"});
    server_.on("GET", "/packs/cobble/index.toml", ScriptedResponse{.body = "hash-format = \"sha256\"\n"});
    server_.on("GET", "/packs/cobble/mods/b.jar", ScriptedResponse{.body = "b-jar"});
    // The 15 ASCII characters before the last quote are followed by a byte that starts no valid
    // UTF-8 sequence. That is why the text check reports index 15.
    server_.on("GET", "/latin1.pw.toml", ScriptedResponse{.body = "filename = \"caf\xe9.jar\"\n"});
    // The body ends right after a lead byte at index 12, so the text check reports an incomplete
    // sequence rather than an invalid one.
    server_.on("GET", "/cut.pw.toml", ScriptedResponse{.body = "filename = \"\xc3"});
    server_.on("GET", "/bom.toml", ScriptedResponse{.body = "\xef\xbb\xbfname = \"x\"\r\n"});
    server_.on("GET", "/big.toml", ScriptedResponse{.body = std::string(2000, '#')});
    server_.on("GET", "/limit.toml", ScriptedResponse{.body = std::string(1024, '#')});
    server_.on("GET", "/empty.toml", ScriptedResponse{.body = ""});
    server_.on("GET", "/down.toml", ScriptedResponse{.status = 503, .body = "busy"});
    // A redirect to plain http on a public host. Following it must be refused.
    server_.on("GET", "/away.toml",
               ScriptedResponse{.status = 302, .headers = {{"Location", "http://packs.example/index.toml"}}});
    // A redirect to a file URL, refused while the redirect is being followed.
    server_.on("GET", "/to-file.toml", ScriptedResponse{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});

    // The local tree mirrors the remote pack's path so the pack and index rows match. "secret"
    // shows that a remote pack cannot reach a readable local file, and "big" is one byte over the
    // cap.
    std::filesystem::create_directories(dir_ / "packs" / "cobble");
    write(dir_ / "packs" / "cobble" / "pack.toml", "name = \"Local\"\n");
    write(dir_ / "packs" / "cobble" / "index.toml", "hash-format = \"sha1\"\n");
    write(dir_ / "x", "x-content");
    write(dir_ / "secret", "secret-content");
    write(dir_ / "big", std::string(1025, '#'));
  }

  static void write(const std::filesystem::path& file, const std::string& content) {
    // Binary mode writes the bytes unchanged. The temporary stream closes, and so flushes, at the
    // end of the statement, before any fetch reads the file.
    std::ofstream(file, std::ios::binary) << content;
  }

  std::string fill(const std::string& text) const {
    // Both placeholders are filled in a single pass each, so {http} and {dir} may appear anywhere
    // in a row's text.
    return replace_all(replace_all(text, "{http}", server_.base_url()), "{dir}", dir_.path().string());
  }

  FakeHttpServer server_;
  TempDir dir_;
};

TEST_P(ResourceTable, FetchesOrRefusesTheResource) {
  const FetchRow& row = GetParam();
  const PackwizClient client = build_packwiz_http_client(test_settings());
  const std::string pack_url = fill(row.pack_url);
  // A row with a relative path builds its address from the filled pack address, as the pack would.
  // A row without one uses its address exactly as written.
  const std::string address = row.relative ? pack_resource_address(pack_url, *row.relative) : fill(row.address);
  // The origin comes from the pack address and not the fetched one, so local-pack rows are checked
  // with the local rules.
  const auto origin = pack_origin(pack_url);
  auto result = row.as_text ? fetch_pack_text(client, address, origin) : fetch_pack_resource(client, address, origin);
  EXPECT_EQ(verdict(result), fill(row.expected));

  const auto requests = server_.requests();
  if (row.server_path) {
    // Exactly one request means there were no retries and no followed redirect to the same server.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, *row.server_path);
    // An empty value here means no User-Agent header was sent.
    EXPECT_EQ(requests[0].header("user-agent"), "");
  } else {
    // gtest evaluates the streamed message only when the check fails, which happens only when the
    // log is non-empty, so indexing element 0 is safe.
    EXPECT_TRUE(requests.empty()) << requests[0].target;
  }
}

const std::string kRemotePack = "{http}/packs/cobble/pack.toml";
const std::string kLocalPack = "file://{dir}/packs/cobble/pack.toml";

INSTANTIATE_TEST_SUITE_P(
    Rows, ResourceTable,
    ::testing::Values(
        FetchRow{"remote pack itself", kRemotePack, std::nullopt, kRemotePack, true, "<ok> name = \"Cobble\"\n",
                 "/packs/cobble/pack.toml"},
        FetchRow{"index beside the pack", kRemotePack, "index.toml", "", false, "<ok> hash-format = \"sha256\"\n",
                 "/packs/cobble/index.toml"},
        FetchRow{"base without a slash after the host", "{http}", "packs/cobble/index.toml", "", false,
                 "error de red descargando http://packs/cobble/index.toml: esquema no permitido", std::nullopt},
        // A backslash separates folders, as in the path check.
        FetchRow{"backslash as written", kRemotePack, "mods\\b.jar", "", false, "<ok> b-jar",
                 "/packs/cobble/mods/b.jar"},
        FetchRow{"missing resource", kRemotePack, "gone.toml", "", false,
                 "HTTP 404 Not Found descargando {http}/packs/cobble/gone.toml", "/packs/cobble/gone.toml"},
        FetchRow{"server error", kRemotePack, std::nullopt, "{http}/down.toml", false,
                 "HTTP 503 Service Unavailable descargando {http}/down.toml", "/down.toml"},
        FetchRow{"metafile that is not utf 8", kRemotePack, std::nullopt, "{http}/latin1.pw.toml", true,
                 "contenido UTF-8 invalido desde {http}/latin1.pw.toml: invalid utf-8 sequence of 1 bytes from index 15",
                 "/latin1.pw.toml"},
        FetchRow{"metafile cut inside a character", kRemotePack, std::nullopt, "{http}/cut.pw.toml", true,
                 "contenido UTF-8 invalido desde {http}/cut.pw.toml: incomplete utf-8 byte sequence from index 12",
                 "/cut.pw.toml"},
        FetchRow{"byte order mark and line ends kept", kRemotePack, std::nullopt, "{http}/bom.toml", true,
                 "<ok> \xef\xbb\xbfname = \"x\"\r\n", "/bom.toml"},
        FetchRow{"bytes of a resource that is not utf 8", kRemotePack, std::nullopt, "{http}/latin1.pw.toml", false,
                 "<ok> filename = \"caf\xe9.jar\"\n", "/latin1.pw.toml"},
        FetchRow{"empty body", kRemotePack, std::nullopt, "{http}/empty.toml", true, "<ok> ", "/empty.toml"},
        FetchRow{"body at the limit", kRemotePack, std::nullopt, "{http}/limit.toml", false,
                 "<ok> " + std::string(1024, '#'), "/limit.toml"},
        FetchRow{"body over the limit", kRemotePack, std::nullopt, "{http}/big.toml", false,
                 "error leyendo bytes de {http}/big.toml: respuesta demasiado grande (máximo 1 KiB)", "/big.toml"},
        FetchRow{"redirect to plain http elsewhere", kRemotePack, std::nullopt, "{http}/away.toml", false,
                 "error de red descargando {http}/away.toml: esquema no permitido", "/away.toml"},
        FetchRow{"redirect to a local file", kRemotePack, std::nullopt, "{http}/to-file.toml", false,
                 "error de red descargando {http}/to-file.toml: error following redirect for url "
                 "({http}/to-file.toml): refused location",
                 "/to-file.toml"},
        FetchRow{"plain http pack on a public host", "http://packs.example/cobble/pack.toml", std::nullopt,
                 "http://packs.example/cobble/pack.toml", true,
                 "error de red descargando http://packs.example/cobble/pack.toml: esquema no permitido", std::nullopt},
        FetchRow{"remote pack naming the password file", kRemotePack, std::nullopt, "file:///etc/passwd", false,
                 "error de red descargando file:///etc/passwd: esquema no permitido", std::nullopt},
        FetchRow{"remote pack naming a readable local file", kRemotePack, std::nullopt, "file://{dir}/secret", false,
                 "error de red descargando file://{dir}/secret: esquema no permitido", std::nullopt},
        FetchRow{"local pack itself", kLocalPack, std::nullopt, kLocalPack, true, "<ok> name = \"Local\"\n",
                 std::nullopt},
        FetchRow{"index beside a local pack", kLocalPack, "index.toml", "", false, "<ok> hash-format = \"sha1\"\n",
                 std::nullopt},
        FetchRow{"repeated scheme", kLocalPack, std::nullopt, "file://file://{dir}/x", false, "<ok> x-content",
                 std::nullopt},
        FetchRow{"missing local file", kLocalPack, "gone.toml", "", false,
                 "no se pudo leer archivo local {dir}/packs/cobble/gone.toml: No such file or directory (os error 2)",
                 std::nullopt},
        FetchRow{"local file over the limit", kLocalPack, std::nullopt, "file://{dir}/big", false,
                 "no se pudo leer archivo local {dir}/big: archivo demasiado grande (máximo 1 KiB)", std::nullopt},
        FetchRow{"local pack may name a loopback download", kLocalPack, std::nullopt, "{http}/packs/cobble/mods/b.jar",
                 false, "<ok> b-jar", "/packs/cobble/mods/b.jar"},
        FetchRow{"local pack may not name plain http elsewhere", kLocalPack, std::nullopt, "http://packs.example/a.jar",
                 false, "error de red descargando http://packs.example/a.jar: esquema no permitido", std::nullopt}),
    [](const auto& info) { return row_name(info.param.name); });

class ResourceFetch : public ::testing::Test {
 protected:
  // One client built from the default test settings serves every test in this fixture. Each test
  // starts its own server.
  PackwizClient client_ = build_packwiz_http_client(test_settings());
};

TEST_F(ResourceFetch, RedirectOnTheSameServerIsFollowed) {
  FakeHttpServer server;
  server.on("GET", "/hop.toml", ScriptedResponse{.status = 302, .headers = {{"Location", "/index.toml"}}});
  server.on("GET", "/index.toml", ScriptedResponse{.body = "ok"});
  // A relative Location on the same server is followed, and the target is asked exactly once.
  EXPECT_EQ(verdict(fetch_pack_resource(client_, server.base_url() + "/hop.toml", PackOrigin::Remote)), "<ok> ok");
  EXPECT_EQ(server.hit_count("GET", "/index.toml"), 1u);
}

TEST_F(ResourceFetch, BodyCutShortIsAReadFailure) {
  FakeHttpServer server;
  // The server drops the connection after 10 of the 100 bytes.
  server.on("GET", "/broken.toml", ScriptedResponse{.body = std::string(100, '#'), .drop_after = 10});
  const std::string address = server.base_url() + "/broken.toml";
  const std::string error = fetch_pack_resource(client_, address, PackOrigin::Remote).error();
  // Only the prefix is fixed. It shows a read failure rather than a network failure, and the text
  // after it comes from the transport.
  EXPECT_TRUE(error.starts_with("error leyendo bytes de " + address + ": ")) << error;
}

TEST_F(ResourceFetch, NoServerIsANetworkFailure) {
  // A loopback port held by a socket that never listens: every connection to it is refused, and no other
  // process can take the port while the test runs.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  // Zero-initialising leaves sin_port at 0, so bind lets the kernel choose a free port, which
  // getsockname then reads back.
  sockaddr_in address_in{};
  address_in.sin_family = AF_INET;
  address_in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address_in;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address_in), sizeof address_in), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address_in), &length), 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(ntohs(address_in.sin_port)) + "/pack.toml";

  // The socket is closed only after the fetch, so the port stays held for the whole connection
  // attempt.
  const std::string error = fetch_pack_resource(client_, address, PackOrigin::Remote).error();
  ::close(holder);
  // A refused connection is reported with the network-failure prefix, unlike the read failure
  // above.
  EXPECT_TRUE(error.starts_with("error de red descargando " + address + ": ")) << error;
}

TEST_F(ResourceFetch, NulInALocalPathIsNotCutShort) {
  TempDir dir;
  std::ofstream(dir / "a") << "a";
  // The NUL byte sits inside the path after the real file "a". Reading "a" would mean the path had
  // been cut at the NUL.
  const std::string address = "file://" + (dir / "a").string() + std::string(1, '\0') + "b";
  EXPECT_EQ(fetch_pack_resource(client_, address, PackOrigin::Local).error(),
            "no se pudo leer archivo local " + address.substr(7) + ": Invalid argument (os error 22)");
}

TEST(SecureResourceFetch, HttpsPackIsFetchedAndCannotBeSentDownToHttp) {
  FakeHttpServer secure(FakeHttpServer::Tls::On);
  FakeHttpServer plain;
  secure.on("GET", "/pack.toml", ScriptedResponse{.body = "name = \"Secure\"\n"});
  secure.on("GET", "/index.toml",
            ScriptedResponse{.status = 301, .headers = {{"Location", plain.base_url() + "/index.toml"}}});
  plain.on("GET", "/index.toml", ScriptedResponse{.body = "forged"});
  // The client trusts the secure server's CA file, so the https fetch can succeed against the
  // fake.
  const PackwizClient client = build_packwiz_http_client(test_settings(secure.ca_file()));

  EXPECT_EQ(verdict(fetch_pack_text(client, secure.base_url() + "/pack.toml", PackOrigin::Remote)),
            "<ok> name = \"Secure\"\n");
  // The plain server is an http loopback address, which would pass the address check if named
  // directly. Reached by a redirect from https, it is still refused.
  EXPECT_EQ(verdict(fetch_pack_resource(client, secure.base_url() + "/index.toml", PackOrigin::Remote)),
            "error de red descargando " + secure.base_url() + "/index.toml: esquema no permitido");
  EXPECT_EQ(secure.hit_count("GET", "/index.toml"), 1u);
  // The refusal happens before any connection to the plain server, so the forged body is never
  // fetched.
  EXPECT_TRUE(plain.requests().empty());
}

TEST(ResourceRequest, CarriesTheTimeLimitAndNoUserAgent) {
  PackwizNetSettings settings = test_settings();
  settings.timeouts.request = 1234ms;
  const PackwizClient client = build_packwiz_http_client(settings);
  const net::Request request = pack_request(client, "https://packs.example/pack.toml");
  EXPECT_EQ(request.method, "GET");
  // The request timeout travels on each request. The client itself has no overall timeout, only
  // the 5000 ms connect limit.
  EXPECT_EQ(request.timeout, 1234ms);
  EXPECT_TRUE(client.http->options().user_agent.empty());
  EXPECT_EQ(client.http->options().connect_timeout, 5000ms);
  EXPECT_EQ(client.http->options().timeout, std::nullopt);
  ASSERT_TRUE(request.redirect_check);
  // A redirect to https on another host is allowed.
  EXPECT_EQ(request.redirect_check(*net::parse_url("https://cdn.example/a")), std::nullopt);
  // A redirect to plain http is refused even on loopback, unlike the direct address check.
  EXPECT_EQ(request.redirect_check(*net::parse_url("http://127.0.0.1/a")), "esquema no permitido");
}

}  // namespace
}  // namespace quillon::packwiz::resources_test
