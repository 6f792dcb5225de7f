/*
 * Checks how serve_interface_request maps an address to an entry: the exact path first, then the
 * ".html" form, the "/index.html" form and finally the page. It also checks content types, and
 * that the policy header is set on pages only. Other tests cover nonce and hash assembly in the
 * policy, lossy percent decoding, and EmbeddedResources treating streams that do not decode
 * cleanly as missing. Every case builds its table with ResourceFixture, so bodies are compared
 * against decoded fixture content.
 */
#include "resources/serve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace quillon::resources::serve_test {
namespace {

using testing::ResourceFixture;

const std::string kPage = "<!doctype html><html lang=\"es\"><body><div id=\"root\"></div></body></html>";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
// The explicit length keeps the embedded zero bytes, which a plain C-string constructor would cut
// off at the first zero.
const std::string kWebp = std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);
const std::string kIco = std::string("\x00\x00\x01\x00\x01\x00", 6);
const std::string kWoff2 = "wOF2\x00\x01rest";

// One table serves every row. The .txt file carries kPng's bytes, so its type must come from the
// content. The second rango-oro path reuses the first stream. broken.js holds only the first 5
// bytes of a valid stream, so it cannot decode.
ResourceFixture interface_files() {
  ResourceFixture files;
  files.file("/index.html", kPage)
      .file("/assets/index-abc.js", "console.log(1)")
      .file("/assets/index-abc.css", "body{}")
      .file("/assets/pic.webp", kWebp)
      .file("/favicon.ico", kIco)
      .file("/assets/font.woff2", kWoff2)
      .file("/assets/slim-player.gltf", "{\"asset\":{}}")
      .file("/assets/mark.svg", "<svg/>")
      .file("/assets/data.json", "{}")
      .file("/assets/blob", "bytes")
      .file("/assets/notes.txt", std::string(kPng))  // the signature wins over the extension
      .file("/assets/ñandú.png", kPng)
      .file("/guias.html", "<p>guias</p>")
      .file("/docs/index.html", "<p>docs</p>")
      .file("/assets/tienda/rango-oro.png", kPng)
      .sharing("/assets/tienda/rango-oro-mensual.png", "/assets/tienda/rango-oro.png")
      .raw("/assets/broken.js", ResourceFixture::compress("console.log(2)").substr(0, 5));
  return files;
}

// name becomes the test's name suffix, address is the request, path is the entry expected to
// answer it, and policy says whether the response should carry a policy header.
struct Row {
  const char* name;
  const char* address;
  const char* path;
  const char* type;
  bool policy;
};

class ServeRules : public ::testing::TestWithParam<Row> {};

TEST_P(ServeRules, AnswersTheExpectedEntry) {
  const ResourceFixture files = interface_files();
  const EmbeddedResources resources = files.build();
  // A policy is set here, so every row that resolves to a page expects a header and every asset
  // row expects none.
  const ContentSecurityPolicy policy = {{"default-src", "'self'"}, {"script-src", "'self'"}};
  ServeOptions options;
  options.origin = "quillon://localhost";
  options.policy = &policy;

  const Row row = GetParam();
  const ServeResult result = serve_interface_request(resources, row.address, options);
  ASSERT_TRUE(result.response) << result.error;
  EXPECT_EQ(result.response->status, 200);
  EXPECT_EQ(result.response->path, row.path);
  EXPECT_EQ(result.response->content_type, row.type);
  EXPECT_EQ(result.response->content_security_policy.has_value(), row.policy);
  // The body must equal the decoded entry of the resolved path; for a fallback row, that is the
  // page's content.
  EXPECT_EQ(result.response->body, resources.get_resource(row.path).value());
}

// The naming lambda turns each Row's name into the test name, so names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, ServeRules,
    ::testing::Values(
        Row{"OriginRoot", "quillon://localhost/", "/index.html", "text/html", true},
        Row{"OriginWithoutSlash", "quillon://localhost", "/index.html", "text/html", true},
        Row{"IndexPage", "quillon://localhost/index.html", "/index.html", "text/html", true},
        Row{"ScriptWithQueryAndFragment", "quillon://localhost/assets/index-abc.js?v=3#top", "/assets/index-abc.js", "text/javascript", false},
        Row{"Stylesheet", "quillon://localhost/assets/index-abc.css", "/assets/index-abc.css", "text/css", false},
        // Single-page fallback: an address with no entry, no ".html" and no "/index.html" form is the page.
        Row{"ClientRouteFallsBackToPage", "quillon://localhost/biblioteca/detalle", "/index.html", "text/html", true},
        Row{"MissingAssetFallsBackToPage", "quillon://localhost/assets/missing.png", "/index.html", "text/html", true},
        Row{"HtmlExtensionAdded", "quillon://localhost/guias", "/guias.html", "text/html", true},
        Row{"FolderIndex", "quillon://localhost/docs/", "/docs/index.html", "text/html", true},
        Row{"PercentEncodedName", "quillon://localhost/assets/%C3%B1and%C3%BA.png", "/assets/ñandú.png", "image/png", false},
        Row{"Webp", "quillon://localhost/assets/pic.webp", "/assets/pic.webp", "image/webp", false},
        Row{"Icon", "quillon://localhost/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon", false},
        Row{"Woff2", "quillon://localhost/assets/font.woff2", "/assets/font.woff2", "application/font-woff", false},
        Row{"Gltf", "quillon://localhost/assets/slim-player.gltf", "/assets/slim-player.gltf", "application/octet-stream", false},
        Row{"Svg", "quillon://localhost/assets/mark.svg", "/assets/mark.svg", "image/svg+xml", false},
        Row{"Json", "quillon://localhost/assets/data.json", "/assets/data.json", "application/json", false},
        Row{"NoExtension", "quillon://localhost/assets/blob", "/assets/blob", "application/octet-stream", false},
        Row{"SignatureBeatsExtension", "quillon://localhost/assets/notes.txt", "/assets/notes.txt", "image/png", false},
        // A stream that does not decode counts as missing and takes the fallbacks.
        Row{"UndecodableStreamFallsBack", "quillon://localhost/assets/broken.js", "/index.html", "text/html", true},
        // Paths are compared exactly, case included.
        Row{"CaseDiffersFallsBack", "quillon://localhost/INDEX.HTML", "/index.html", "text/html", true},
        // A request that arrives as a bare path (the browser-test host) follows the same rules.
        Row{"BarePath", "/assets/index-abc.js", "/assets/index-abc.js", "text/javascript", false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Both paths read the same compressed bytes, so both decode to kPng.
TEST(ServeInterfaceRequest, SharedStreamsAnswerIdenticalFiles) {
  const ResourceFixture files = interface_files();
  const EmbeddedResources resources = files.build();
  const auto a = resources.get_resource("/assets/tienda/rango-oro.png");
  const auto b = resources.get_resource("/assets/tienda/rango-oro-mensual.png");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, kPng);
  EXPECT_EQ(*a, *b);
}

// For "tienda?x=1" the query is dropped and three fallbacks follow the exact path: the .html form,
// the /index.html form, and the page. The page fails too, because its stream is not Brotli, so
// there is no response, and the error names the path without its leading slash.
TEST(ServeInterfaceRequest, FailsWhenNotEvenThePageExists) {
  ResourceFixture files;
  files.file("/assets/app.js", "x").raw("/index.html", "not brotli at all");
  const EmbeddedResources resources = files.build();
  ServeOptions options;
  options.origin = "quillon://localhost";
  std::vector<std::string> tries;
  options.debug_log = [&](const std::string& line) { tries.push_back(line); };

  const ServeResult result = serve_interface_request(resources, "quillon://localhost/tienda?x=1", options);
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.error, "asset not found: tienda");
  EXPECT_EQ(tries.size(), 3u);  // one debug line before each fallback
}

// Each script nonce placeholder gets a fresh value from make_nonce, in page order (n1, then n2).
// The nonces go into script-src after its own sources, followed by the shared hashes and then the
// page's hashes. Other directives keep the order given in the policy.
TEST(ServeInterfaceRequest, PagePolicyGetsHashesAndNoncesInScriptSrcOnly) {
  ResourceFixture files;
  const std::string page = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                           "\">1</script><script nonce=\"" + std::string(kScriptNoncePlaceholder) +
                           "\">2</script><style nonce=\"__QUILLON_STYLE_NONCE__\"></style>";
  files.file("/index.html", page).file("/other.html", "<p></p>");
  const EmbeddedResources resources =
      files.build({"'sha256-shared1'", "'sha256-shared2'"}, {{"/index.html", {"'sha256-page'"}}});
  const ContentSecurityPolicy policy = {{"default-src", "'self'"},
                                        {"script-src", "'self'"},
                                        {"style-src", "'self' 'unsafe-inline'"}};
  int drawn = 0;
  ServeOptions options;
  options.origin = "quillon://localhost";
  options.policy = &policy;
  // drawn counts the calls, so the nonces are n1, n2 and so on, in the order they are drawn.
  options.make_nonce = [&] { return "n" + std::to_string(++drawn); };

  const ServeResult index = serve_interface_request(resources, "quillon://localhost/", options);
  ASSERT_TRUE(index.response);
  EXPECT_EQ(*index.response->content_security_policy,
            "default-src 'self'; script-src 'self' 'nonce-n1' 'nonce-n2' 'sha256-shared1' 'sha256-shared2' "
            "'sha256-page'; style-src 'self' 'unsafe-inline'");
  EXPECT_THAT(index.response->body, ::testing::HasSubstr("<script nonce=\"n1\">1</script><script nonce=\"n2\">"));
  EXPECT_THAT(index.response->body, ::testing::HasSubstr("__QUILLON_STYLE_NONCE__"));  // style-src is left alone

  // other.html has no placeholders and no page hashes, so its script-src gets only the shared
  // hashes.
  const ServeResult other = serve_interface_request(resources, "quillon://localhost/other.html", options);
  ASSERT_TRUE(other.response);
  EXPECT_EQ(*other.response->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-shared1' 'sha256-shared2'; style-src 'self' "
            "'unsafe-inline'");
}

// With options.policy left unset, even a page gets no header.
TEST(ServeInterfaceRequest, WithoutAPolicyPagesCarryNoHeader) {
  ResourceFixture files;
  files.file("/index.html", kPage);
  const EmbeddedResources resources = files.build();
  ServeOptions options;
  options.origin = "quillon://localhost";
  const ServeResult result = serve_interface_request(resources, "quillon://localhost/", options);
  ASSERT_TRUE(result.response);
  EXPECT_FALSE(result.response->content_security_policy);
}

// Bytes that are not valid UTF-8 become U+FFFD (EF BF BD). A truncated multi-byte sequence counts
// as one bad sequence, while each byte of an encoded surrogate is replaced on its own. %2F decodes
// to a slash like any other escape.
TEST(PercentDecodeLossy, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"/assets/%C3%B1and%C3%BA.png", "/assets/ñandú.png"},
      {"/a%20b", "/a b"},
      {"/a%2Fb", "/a/b"},
      {"/%FF.png", "/\xEF\xBF\xBD.png"},
      {"/%E2%82.png", "/\xEF\xBF\xBD.png"},     // a cut-off sequence is one replacement character
      {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are not UTF-8
      {"/%zz%4", "/%zz%4"},                      // malformed escapes stay as written
      {"/ñ", "/ñ"},
  };
  for (const auto& [input, expected] : rows) EXPECT_EQ(percent_decode_lossy(input), expected) << input;
}

// The stream decodes to 20000 'q' characters plus "end", 20003 bytes in all. Dropping its last two
// bytes, adding one byte after it, or storing non-Brotli bytes each makes the entry absent.
TEST(EmbeddedResources, CorruptTruncatedOrTrailingStreamsAreMissing) {
  const std::string good = ResourceFixture::compress(std::string(20000, 'q') + "end");
  ResourceFixture files;
  files.raw("/good", good).raw("/cut", good.substr(0, good.size() - 2)).raw("/extra", good + "x").raw("/junk", "zzzz");
  const EmbeddedResources resources = files.build();
  EXPECT_EQ(resources.get_resource("/good").value().size(), 20003u);
  EXPECT_FALSE(resources.get_resource("/cut"));
  EXPECT_FALSE(resources.get_resource("/extra"));
  EXPECT_FALSE(resources.get_resource("/junk"));
  // Lookups are exact: a path without its leading slash matches nothing.
  EXPECT_FALSE(resources.get_resource("good"));
  // Only the one stream that decodes cleanly is listed.
  EXPECT_EQ(resources.list().size(), 1u);
}

TEST(EmbeddedResources, LargeFilesDecodeThroughSmallBuffers) {
  std::string big;
  // The bytes run over 0..250 with little repetition, for example i=1 gives 7919 mod 251 = 138.
  // The largest product, 299999*7919, still fits in 32 unsigned bits.
  for (unsigned i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919u) % 251u);
  ResourceFixture files;
  files.file("/big.bin", big);
  EXPECT_EQ(files.build().get_resource("/big.bin").value(), big);
}

// The shared hashes come first, then those listed for the page; a page with no list gets only the
// shared ones.
TEST(EmbeddedResources, CspHashesAreSharedThenThePagesOwn) {
  ResourceFixture files;
  files.file("/index.html", kPage);
  const EmbeddedResources resources = files.build({"'sha256-a'"}, {{"/index.html", {"'sha256-b'"}}});
  EXPECT_THAT(resources.resource_csp_hashes("/index.html"), ::testing::ElementsAre("'sha256-a'", "'sha256-b'"));
  EXPECT_THAT(resources.resource_csp_hashes("/nope.html"), ::testing::ElementsAre("'sha256-a'"));
}

}  // namespace
}  // namespace quillon::resources::serve_test
