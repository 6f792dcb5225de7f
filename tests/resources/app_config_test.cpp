/*
 * Tests the application configuration built from embedded resources: the production and
 * development content security policies and their header text, which back-end base URLs give an
 * origin admitted into that policy, the permission check for operations the page asks for, glob
 * matching, the fixed window and package constants, semantic version parsing and the window icon
 * fallback. build_app_context joins these: it takes the resources and an optional start-up
 * back-end URL and fills the config, permissions and icon the later checks read. ResourceFixture
 * supplies the resources each context is built from.
 */
#include "resources/app_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fixture.h"
#include "resources/origins.h"

namespace quillon::resources {
namespace {

// Splits one directive's source list on whitespace; csp_directive returns an optional, so .value()
// throws std::bad_optional_access when the directive is absent, failing the test.
std::vector<std::string> sources_of(const ContentSecurityPolicy& policy, std::string_view directive) {
  std::vector<std::string> out;
  std::istringstream words(csp_directive(policy, directive).value());
  for (std::string word; words >> word;) out.push_back(word);
  return out;
}

// Directives are joined by "; " with nothing after the last, so an empty policy gives an empty
// header.
TEST(CspHeaderText, DirectivesJoinedBySemicolonAndBlankNothingAfterTheLast) {
  EXPECT_EQ(csp_header_text({{"default-src", "'self'"}, {"img-src", "'self' data:"}, {"object-src", "'none'"}}),
            "default-src 'self'; img-src 'self' data:; object-src 'none'");
  EXPECT_EQ(csp_header_text({}), "");
}

// The policy iterates its twelve directives in this alphabetical order.
TEST(ContentSecurityPolicy, ProductionPolicyHasTheTwelveDirectives) {
  const ContentSecurityPolicy policy = production_csp();
  std::vector<std::string> names;
  for (const auto& [name, sources] : policy) names.push_back(name);
  EXPECT_THAT(names, ::testing::ElementsAre("base-uri", "connect-src", "default-src", "font-src", "form-action",
                                            "frame-src", "img-src", "media-src", "object-src", "script-src",
                                            "style-src", "worker-src"));
  EXPECT_EQ(csp_directive(policy, "script-src"), "'self'");
  EXPECT_EQ(csp_directive(policy, "style-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(csp_directive(policy, "frame-src"), "'none'");
  EXPECT_EQ(csp_directive(policy, "form-action"), "'none'");
  EXPECT_EQ(csp_directive(policy, "object-src"), "'none'");
  EXPECT_EQ(csp_directive(policy, "worker-src"), "'self' blob:");
  EXPECT_EQ(csp_directive(policy, "font-src"), "'self' data:");

  // An empty source list would show as ";;", and a trailing ';' would mean a separator after the
  // last directive.
  const auto header = csp_header_text(policy);
  EXPECT_EQ(header.find(";;"), std::string::npos);
  EXPECT_NE(header.back(), ';');
}

TEST(ContentSecurityPolicy, SourceListsFollowTheirRolesAndOrder) {
  using namespace origins;
  const ContentSecurityPolicy policy = production_csp();
  // connect-src has 11 entries: 'self', data: and blob: first, then named origins at fixed
  // positions, with kStoreApex last.
  const auto connect = sources_of(policy, "connect-src");
  ASSERT_EQ(connect.size(), 11u);
  EXPECT_THAT(std::vector<std::string>(connect.begin(), connect.begin() + 3),
              ::testing::ElementsAre("'self'", "data:", "blob:"));
  EXPECT_EQ(connect[3], kCommunitySite);
  EXPECT_EQ(connect[5], kCommunityApi);
  EXPECT_EQ(connect[8], kAvatarRender);
  EXPECT_EQ(connect[10], kStoreApex);

  const auto img = sources_of(policy, "img-src");
  ASSERT_EQ(img.size(), 17u);
  // The first sources of connect-src, in the same order, open img-src.
  EXPECT_EQ(std::vector<std::string>(img.begin(), img.begin() + 7),
            std::vector<std::string>(connect.begin(), connect.begin() + 7));
  // kAvatarHeads at index 8 is an image-only source.
  EXPECT_EQ(img[8], kAvatarHeads);
  EXPECT_EQ(img[9], connect[8]);  // the second avatar service is the skin renderer of connect-src
  // No wildcard under a domain where anyone may register a name, no plain http, no IPC scheme.
  for (const auto* list : {&connect, &img}) {
    for (const std::string& source : *list) {
      // Fails on a source that has a wildcard but not the project's own domain; wildcards under
      // that domain are allowed.
      EXPECT_EQ(source.find('*') != std::string::npos && source.find("ferncastwood.com") == std::string::npos, false)
          << source;
      // rfind from position 0 is a starts-with test.
      EXPECT_NE(source.rfind("http://", 0), 0u) << source;
      EXPECT_NE(source, "ipc:") << source;
    }
  }
  // kDiscordCdn closes img-src, and the development policy keeps it last too.
  EXPECT_EQ(img.back(), kDiscordCdn);
  // Pictures from the Discord and Modrinth CDNs load; scripts may not fetch from them.
  EXPECT_THAT(img, ::testing::Contains(std::string(kModrinthCdn)));
  EXPECT_THAT(connect, ::testing::Not(::testing::Contains(std::string(kModrinthCdn))));
  EXPECT_THAT(connect, ::testing::Not(::testing::Contains(std::string(kDiscordCdn))));
}

TEST(ContentSecurityPolicy, DevelopmentPolicyDiffersInThreeDirectives) {
  const ContentSecurityPolicy production = production_csp();
  const ContentSecurityPolicy development = development_csp();
  // Both policies list the same directives at the same positions, so comparing by index is valid;
  // only connect-src, img-src and script-src may differ.
  ASSERT_EQ(production.size(), development.size());
  for (std::size_t i = 0; i < production.size(); ++i) {
    const auto& [name, sources] = production[i];
    if (name == "connect-src" || name == "img-src" || name == "script-src") continue;
    EXPECT_EQ(development[i], production[i]) << name;
  }
  const auto connect = sources_of(development, "connect-src");
  // 15 is the production 11 plus four development sources appended at the end, a WebSocket and
  // three plain-http loopback ones.
  ASSERT_EQ(connect.size(), 15u);
  EXPECT_THAT(std::vector<std::string>(connect.end() - 4, connect.end()),
              ::testing::ElementsAre("ws://localhost:1420", "http://localhost:1420", "http://localhost:8787",
                                     "http://127.0.0.1:8787"));
  const auto img = sources_of(development, "img-src");
  // 19 is 17 plus two loopback back-ends placed just before kDiscordCdn, which stays last.
  ASSERT_EQ(img.size(), 19u);
  EXPECT_THAT(std::vector<std::string>(img.end() - 3, img.end()),
              ::testing::ElementsAre("http://localhost:8787", "http://127.0.0.1:8787", std::string(origins::kDiscordCdn)));
  // Development adds 'unsafe-inline' to the script sources.
  EXPECT_EQ(csp_directive(development, "script-src"), "'self' 'unsafe-inline'");
}

// One admission row: the base URL and the origin expected from it.
struct BackendRow {
  const char* name;
  const char* base_url;
  const char* origin;  // nullptr: refused
};

TEST(BackendOrigin, OnlyHttpsOrLoopbackHttpWithoutUserInformation) {
  const BackendRow rows[] = {
      {"loopback_with_port", "http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"loopback_path_dropped", "http://127.0.0.1:8787/api/", "http://127.0.0.1:8787"},
      {"localhost", "http://localhost:9000", "http://localhost:9000"},
      {"ipv6_loopback", "http://[::1]:9000", "http://[::1]:9000"},
      {"https_default_port", "https://backend.example:443/", "https://backend.example"},
      {"https_other_port", "https://backend.example:8443", "https://backend.example:8443"},
      {"plain_http_elsewhere", "http://backend.example", nullptr},
      {"plain_http_private_range", "http://192.168.1.5:8787", nullptr},
      {"user_information", "https://api.ferncastwood.com@evil.example", nullptr},
      {"backslash_trick", "https://api.ferncastwood.com\\@evil.example/", nullptr},
      {"other_scheme", "ws://127.0.0.1:8787", nullptr},
      {"not_a_url", "127.0.0.1:8787", nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto origin = admitted_backend_origin(row.base_url);
    if (row.origin == nullptr) {
      // gtest evaluates the streamed message only when the check fails, which is when origin holds
      // a value, so *origin then prints the unexpected origin.
      EXPECT_FALSE(origin.has_value()) << *origin;
    } else {
      // An optional compared with a C string is equal only when it holds a value equal to that
      // text.
      EXPECT_EQ(origin, row.origin);
    }
  }
}

TEST(BackendOrigin, PolicyAdmitsExactlyThatOriginWhereThePageReachesTheBackEnd) {
  const ContentSecurityPolicy plain = production_csp();
  const ContentSecurityPolicy with = production_csp("http://127.0.0.1:8787");
  ASSERT_EQ(with.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto& [name, sources] = with[i];
    EXPECT_EQ(name, plain[i].first);
    if (name == "connect-src" || name == "img-src") {
      auto expected = sources_of(plain, name);
      const auto api = std::find(expected.begin(), expected.end(), origins::kCommunityApi);
      ASSERT_NE(api, expected.end());
      expected.insert(api + 1, "http://127.0.0.1:8787");
      EXPECT_EQ(sources_of(with, name), expected) << name;
    } else {
      EXPECT_EQ(sources, plain[i].second) << name;
    }
  }
  // The community's own API is already there: naming it changes nothing.
  EXPECT_EQ(production_csp(origins::kCommunityApi), plain);
}

// Only an admitted start-up URL is stored as backend_url and added to the policy; each refused one
// leaves backend_url empty and the production policy unchanged.
TEST(BackendOrigin, StartUpBackEndReachesThePolicyAndThePageOnlyWhenAdmitted) {
  testing::ResourceFixture files;
  const EmbeddedResources resources = files.build();
  const AppContext loopback = build_app_context(resources, "http://127.0.0.1:8787");
  EXPECT_EQ(loopback.config.backend_url, "http://127.0.0.1:8787");
  EXPECT_EQ(loopback.config.security.csp, production_csp("http://127.0.0.1:8787"));

  for (const char* refused : {"http://backend.example:8787", "https://api.ferncastwood.com", "nonsense"}) {
    SCOPED_TRACE(refused);
    const AppContext context = build_app_context(resources, refused);
    EXPECT_EQ(context.config.backend_url, "");
    EXPECT_EQ(context.config.security.csp, production_csp());
  }
  // The development policy never changes with it.
  EXPECT_EQ(loopback.config.security.dev_csp, development_csp());
}

// url is only consulted for opener:open_url rows; label and local say which window and whether the
// application's own page made the request.
struct AccessRow {
  const char* operation;
  const char* label;
  bool local;
  const char* url;
  PageAccess expected;
};

// Names are matched exactly, so a trailing blank or an empty name is refused. Opener rows accept
// bare mailto and tel and lowercase http or https, and refuse added parameters, control
// characters, other schemes and an upper-case scheme. Names without a listed prefix go to the
// dispatcher as Command.
TEST(PageOperations, AccessCheck) {
  testing::ResourceFixture files;
  const EmbeddedResources resources = files.build();
  const AppContext context = build_app_context(resources);
  const AccessRow rows[] = {
      // The page's title bar and the version query.
      {"window:minimize", "main", true, "", PageAccess::Allowed},
      {"window:toggle_maximize", "main", true, "", PageAccess::Allowed},
      {"window:close", "main", true, "", PageAccess::Allowed},
      {"window:start_dragging", "main", true, "", PageAccess::Allowed},
      {"window:is_maximized", "main", true, "", PageAccess::Allowed},
      {"app:version", "main", true, "", PageAccess::Allowed},
      // Changing size, position, decorations or visibility, and the self-updater, are refused.
      {"window:set_size", "main", true, "", PageAccess::Refused},
      {"window:set_position", "main", true, "", PageAccess::Refused},
      {"window:set_decorations", "main", true, "", PageAccess::Refused},
      {"window:hide", "main", true, "", PageAccess::Refused},
      {"updater:check", "main", true, "", PageAccess::Refused},
      {"updater:download_and_install", "main", true, "", PageAccess::Refused},
      {"window:minimize ", "main", true, "", PageAccess::Refused},
      // Opening addresses: bare mail and telephone links, and web links (which the window then opens
      // through the open_external_url command's rules).
      {"opener:open_url", "main", true, "mailto:a@b.c", PageAccess::Allowed},
      {"opener:open_url", "main", true, "tel:+51999", PageAccess::Allowed},
      {"opener:open_url", "main", true, "mailto:a@b.c?attach=/home/a/.ssh/id_ed25519", PageAccess::Refused},
      {"opener:open_url", "main", true, "mailto:a@b.c&body=x", PageAccess::Refused},
      {"opener:open_url", "main", true, "tel:+51999;x=1", PageAccess::Refused},
      {"opener:open_url", "main", true, "https://example.org/\n--new-window", PageAccess::Refused},
      {"opener:open_url", "main", true, "https://example.org/\x01", PageAccess::Refused},
      {"opener:open_url", "main", true, "http://example.org/", PageAccess::Allowed},
      {"opener:open_url", "main", true, "https://example.org/x?y", PageAccess::Allowed},
      {"opener:open_url", "main", true, "file:///etc/passwd", PageAccess::Refused},
      {"opener:open_url", "main", true, "quillon://localhost/", PageAccess::Refused},
      {"opener:open_url", "main", true, "HTTPS://example.org", PageAccess::Refused},
      {"opener:open_url", "main", true, "", PageAccess::Refused},
      // Program commands skip the permission list and go to the dispatcher...
      {"launch_instance", "main", true, "", PageAccess::Command},
      {"any_name_at_all", "main", true, "", PageAccess::Command},
      // ...but only from the application's own page in the window "main".
      {"launch_instance", "main", false, "", PageAccess::Refused},
      {"window:minimize", "main", false, "", PageAccess::Refused},
      {"window:minimize", "other", true, "", PageAccess::Refused},
      {"launch_instance", "mainx", true, "", PageAccess::Refused},
      {"", "main", true, "", PageAccess::Refused},
  };
  for (const AccessRow& row : rows) {
    // Each row becomes one PageRequest; the message prints all four inputs because several rows
    // share an operation name.
    const PageRequest request{row.operation, row.label, row.local, row.url};
    EXPECT_EQ(check_page_operation(context.permissions, request), row.expected)
        << row.operation << " " << row.label << " " << row.local << " " << row.url;
  }
}

// Whole-string match: * covers any run of characters, empty included, ? exactly one character, and
// every other character must match literally.
TEST(GlobMatch, Table) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("https://*", "https://a/b"));
  EXPECT_TRUE(glob_match("https://*", "https://"));
  EXPECT_FALSE(glob_match("https://*", "http://a"));
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
  EXPECT_TRUE(glob_match("m?in", "main"));
}

// Pins the fixed product values: one main window of 1280 x 720 with a 980 x 620 minimum,
// transparent, without decorations or shadow, not centred.
TEST(BuildAppContext, ConstantsOfTheApplication) {
  testing::ResourceFixture files;
  files.file("/index.html", "<p></p>");
  const EmbeddedResources resources = files.build();
  const AppContext context = build_app_context(resources);

  EXPECT_EQ(context.resources, &resources);
  EXPECT_EQ(context.config.product_name, "Quillon Launcher");
  EXPECT_EQ(context.config.version, "0.1.26");
  EXPECT_EQ(context.config.identifier, "com.ferncastwood.launcher");
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowSettings& window = context.config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Quillon Launcher");
  EXPECT_EQ(window.width, 1280);
  EXPECT_EQ(window.height, 720);
  EXPECT_EQ(window.min_width, 980);
  EXPECT_EQ(window.min_height, 620);
  EXPECT_TRUE(window.transparent);
  EXPECT_FALSE(window.decorations);
  EXPECT_FALSE(window.shadow);
  EXPECT_TRUE(window.resizable && window.visible && window.focus);
  EXPECT_FALSE(window.centered);

  EXPECT_EQ(context.package.name, "Quillon Launcher");
  // The package version is the parsed form of the config's version text.
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 26}));
  EXPECT_EQ(context.package.authors, "Tamvorex");
  EXPECT_EQ(context.package.description.size(), 67u);
  EXPECT_EQ(context.package.package_name, "quillon-launcher");

  // style-src is the only directive named in dangerous_disable_asset_csp_modification.
  EXPECT_THAT(context.config.security.dangerous_disable_asset_csp_modification, ::testing::ElementsAre("style-src"));
  EXPECT_EQ(context.config.security.csp, production_csp());
  EXPECT_THAT(context.config.updater.endpoints,
              ::testing::ElementsAre(
                  "https://api.ferncastwood.com/v1/launcher-updates/{{target}}/{{arch}}/{{current_version}}",
                  "https://github.com/Tamvorex/ferncastwood/releases/latest/download/latest.json"));
  EXPECT_FALSE(context.config.updater.dangerous_insecure_transport_protocol);
  EXPECT_EQ(context.config.updater.install_mode, "passive");
  // 4096 bytes is a 32 x 32 icon at 4 bytes per pixel.
  EXPECT_EQ(context.default_icon_rgba.size(), 4096u);
}

// Exactly three dot-separated non-negative numbers; a leading zero such as 01, an empty or extra
// part, a letter or a sign gives an empty result.
TEST(SemanticVersion, Parse) {
  EXPECT_EQ(parse_semantic_version("0.1.26"), (SemanticVersion{0, 1, 26}));
  EXPECT_EQ(parse_semantic_version("10.0.3"), (SemanticVersion{10, 0, 3}));
  for (const char* bad : {"", "0.1", "0.1.26.0", "01.1.1", "a.b.c", "1..2", "1.2.x", "-1.2.3"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillon::resources

namespace quillon::resources {
namespace {

// Without an icon in the resources, a 32 x 32 RGBA icon drawn in code is used. An icon of exactly
// 4096 bytes is taken byte for byte. One of any other size, such as 100 bytes, falls back to the
// drawn icon.
TEST(AppContext, TheWindowIconIsTheTablesOrTheOneDrawnInCode) {
  testing::ResourceFixture files;
  const EmbeddedResources without_icon = files.build();
  const AppContext drawn = build_app_context(without_icon);
  ASSERT_EQ(drawn.default_icon_rgba.size(), 32u * 32u * 4u);

  std::vector<unsigned char> icon(32 * 32 * 4, 0x7f);
  const EmbeddedResources with_icon(without_icon.entries(), {}, {}, icon);
  const AppContext given = build_app_context(with_icon);
  EXPECT_EQ(given.default_icon_rgba, std::vector<std::uint8_t>(icon.begin(), icon.end()));

  const std::vector<unsigned char> wrong_size(100, 0x7f);
  const EmbeddedResources with_wrong_icon(without_icon.entries(), {}, {}, wrong_size);
  EXPECT_EQ(build_app_context(with_wrong_icon).default_icon_rgba, drawn.default_icon_rgba);
}

}  // namespace
}  // namespace quillon::resources
