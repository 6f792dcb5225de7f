#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "resources/app_config.h"
#include "resources/embedded.h"
#include "resources/serve.h"

namespace quillon::resources::interface_table_test {
namespace {

using ::testing::HasSubstr;

TEST(InterfaceTable, EveryEntryDecodesAndIdenticalFilesShareOneStream) {
  const EmbeddedResources& table = interface_resources();
  ASSERT_FALSE(table.entries().empty());
  std::map<std::string, const unsigned char*> stream_of;
  for (const ResourceEntry& entry : table.entries()) {
    EXPECT_EQ(entry.path.substr(0, 1), "/") << entry.path;
    const auto content = table.get_resource(entry.path);
    ASSERT_TRUE(content) << entry.path;
    const auto [it, inserted] = stream_of.emplace(*content, entry.data);
    if (!inserted) {
      EXPECT_EQ(it->second, entry.data) << entry.path << " repeats a file but has its own stream";
    }
  }
}

TEST(InterfaceTable, ThePageAndWhatItLoads) {
  const EmbeddedResources& table = interface_resources();
  const std::string page = table.get_resource("/index.html").value();
  EXPECT_THAT(page, HasSubstr("<html lang=\"es\">"));
  EXPECT_THAT(page, HasSubstr("<meta charset=\"UTF-8\""));
  EXPECT_THAT(page, HasSubstr("content=\"width=device-width, initial-scale=1.0\""));
  EXPECT_THAT(page, HasSubstr("<meta name=\"theme-color\" content=\"#050816\""));
  EXPECT_THAT(page, HasSubstr("href=\"/favicon.png\""));
  EXPECT_THAT(page, HasSubstr("<title>Quillon Launcher</title>"));
  EXPECT_THAT(page, HasSubstr("<div id=\"root\"></div>"));

  // The bundle as a module script with cross-origin mode and the style sheet, both served from the table.
  const std::regex script(R"re(<script type="module" crossorigin src="(/assets/[^"]+\.js)"></script>)re");
  const std::regex style(R"re(<link rel="stylesheet" crossorigin href="(/assets/[^"]+\.css)">)re");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(page, found, script)) << page;
  EXPECT_TRUE(table.get_resource(found[1].str())) << found[1];
  ASSERT_TRUE(std::regex_search(page, found, style)) << page;
  EXPECT_TRUE(table.get_resource(found[1].str())) << found[1];

  // No inline scripts or styles: the page's own hash list is empty and script-src stays 'self'.
  EXPECT_TRUE(table.resource_csp_hashes("/index.html").empty());
  const ContentSecurityPolicy policy = production_csp();
  ServeOptions options;
  options.origin = "quillon://localhost";
  options.policy = &policy;
  const ServeResult served = serve_interface_request(table, "quillon://localhost/", options);
  ASSERT_TRUE(served.response);
  EXPECT_EQ(*served.response->content_security_policy, csp_header_text(policy));
}

}  // namespace
}  // namespace quillon::resources::interface_table_test

namespace quillon::resources::interface_table_test {
namespace {

// The window's icon is the one the interface build draws, not the stand-in drawn in code.
TEST(InterfaceTable, TheWindowIconComesFromTheInterfaceBuild) {
  const EmbeddedResources& table = interface_resources();
  ASSERT_EQ(table.window_icon().size(), 32u * 32u * 4u);
  const AppContext context = build_app_context(table);
  EXPECT_TRUE(std::equal(context.default_icon_rgba.begin(), context.default_icon_rgba.end(),
                         table.window_icon().begin(), table.window_icon().end()));
  bool opaque_somewhere = false;
  for (std::size_t i = 3; i < context.default_icon_rgba.size(); i += 4) opaque_somewhere |= context.default_icon_rgba[i] == 255;
  EXPECT_TRUE(opaque_somewhere);
}

}  // namespace
}  // namespace quillon::resources::interface_table_test

namespace quillon::resources::interface_table_test {
namespace {

// What index.html loads before anything draws: the entry script, the chunks it preloads and the style sheet.
std::vector<std::string> first_load(const std::string& page) {
  const std::regex tag(R"re(<(?:script type="module"[^>]*src|link rel="(?:stylesheet|modulepreload)"[^>]*href)="(/assets/[^"]+)")re");
  std::vector<std::string> paths;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), tag); it != std::sregex_iterator(); ++it) {
    paths.push_back((*it)[1].str());
  }
  return paths;
}

// The start page stays small: three.js (its "__THREE__" mark) travels only in the skins page's chunk, which
// index.html neither loads nor preloads, and the first load is at most 250 KiB as the table carries it.
TEST(InterfaceTable, TheStartPageLeavesTheSkinsPageAndThreeJsForLater) {
  const EmbeddedResources& table = interface_resources();
  const std::vector<std::string> first = first_load(table.get_resource("/index.html").value());
  ASSERT_GE(first.size(), 2u);
  std::size_t compressed = 0;
  for (const std::string& path : first) {
    const ResourceEntry* entry = nullptr;
    for (const ResourceEntry& candidate : table.entries()) {
      if (candidate.path == path) entry = &candidate;
    }
    ASSERT_NE(entry, nullptr) << path;
    compressed += entry->size;
    EXPECT_EQ(table.get_resource(path).value().find("__THREE__"), std::string::npos) << path << " carries three.js";
    EXPECT_EQ(path.find("SkinsPage"), std::string::npos) << path;
  }
  EXPECT_LE(compressed, 250u * 1024u);

  std::vector<std::string> with_three;
  for (const ResourceEntry& entry : table.entries()) {
    if (entry.path.ends_with(".js") && table.get_resource(entry.path).value().find("__THREE__") != std::string::npos) {
      with_three.emplace_back(entry.path);
    }
  }
  ASSERT_EQ(with_three.size(), 1u);
  EXPECT_EQ(with_three.front().rfind("/assets/SkinsPage-", 0), 0u) << with_three.front();
}

}  // namespace
}  // namespace quillon::resources::interface_table_test

namespace quillon::resources::interface_table_test {
namespace {

// Fonts travel as WOFF2 only: no entry is a WOFF file, and every entry whose bytes are a font (any of the
// font containers) is named .woff2 and is WOFF2. The launcher's pixel face is among them.
TEST(InterfaceTable, EveryFontIsWoff2) {
  const EmbeddedResources& table = interface_resources();
  const auto is_font = [](std::string_view bytes) {
    using namespace std::string_view_literals;
    for (const std::string_view magic : {"wOFF"sv, "wOF2"sv, "OTTO"sv, "true"sv, "ttcf"sv, "\x00\x01\x00\x00"sv}) {
      if (bytes.starts_with(magic)) return true;
    }
    return false;
  };
  std::vector<std::string> fonts;
  for (const ResourceEntry& entry : table.entries()) {
    EXPECT_FALSE(entry.path.ends_with(".woff")) << entry.path;
    const std::string content = table.get_resource(entry.path).value();
    const bool named_font = entry.path.ends_with(".woff2") || entry.path.ends_with(".ttf") ||
                            entry.path.ends_with(".otf") || entry.path.ends_with(".eot");
    if (!named_font && !is_font(content)) continue;
    EXPECT_TRUE(entry.path.ends_with(".woff2")) << entry.path;
    EXPECT_TRUE(content.starts_with("wOF2")) << entry.path;
    fonts.emplace_back(entry.path);
  }
  EXPECT_TRUE(std::ranges::any_of(fonts, [](const std::string& path) { return path.starts_with("/assets/minecraft-"); }))
      << "the pixel face is missing";
  EXPECT_TRUE(std::ranges::any_of(fonts, [](const std::string& path) { return path.starts_with("/assets/barlow-latin-400-"); }))
      << "the text face is missing";
}

}  // namespace
}  // namespace quillon::resources::interface_table_test
