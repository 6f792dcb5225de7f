/*
 * Checks the HTML page shown in the browser after a redirect. It covers render_callback_page for
 * each provider and outcome, render_callback_card for individual translation cards, and the
 * embedded logo. Two helpers scan the rendered text: count counts a needle's occurrences, and
 * card_languages lists each translation card's lang attribute in page order. The assertions
 * compare exact markup, so any change to attribute order, quoting or indentation in the renderer
 * must be mirrored here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/callback_page.h"
#include "common/encoding.h"
#include "common/unicode.h"

namespace quillon::auth {
namespace {

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // The search resumes one past the last hit, so overlapping matches count: "aa" in "aaa" gives 2.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::vector<std::string> card_languages(const std::string& page) {
  std::vector<std::string> out;
  const std::string mark = "<article class=\"translation\" lang=\"";
  for (auto at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
    const auto start = at + mark.size();
    // The language runs from just after the mark to the next double quote.
    out.push_back(page.substr(start, page.find('"', start) - start));
  }
  return out;
}

TEST(CallbackPage, CardsStatusAndTextsFollowProviderAndOutcome) {
  const std::vector<std::string> six = {"es", "en", "zh-CN", "de", "fr", "pt"};
  // The Discord success page carries only Spanish and English cards; every other case carries the
  // six languages in a fixed order.
  struct Case {
    CallbackProvider provider;
    bool success;
    std::vector<std::string> languages;
    const char* status;
    const char* title;
    const char* label;
    const char* icon;
    const char* sample;  // one card text that must be present
  } cases[] = {
      {CallbackProvider::microsoft, true, six, "is-success", "Autorización recibida · Quillon Launcher",
       "Autorización completada", "m5 12 4 4L19 6", "你可以返回 Quillon Launcher。"},
      {CallbackProvider::microsoft, false, six, "is-error", "Autorización cancelada · Quillon Launcher",
       "Autorización cancelada", "m7 7 10 10M17 7 7 17", "Vous pouvez fermer cet onglet"},
      {CallbackProvider::discord, true, {"es", "en"}, "is-success", "Autorización recibida · Quillon Launcher",
       "Autorización completada", "m5 12 4 4L19 6", "Tu sesión de Discord se está completando en el launcher."},
      {CallbackProvider::discord, false, six, "is-error", "Autorización cancelada · Quillon Launcher",
       "Autorización cancelada", "m7 7 10 10M17 7 7 17", "Du kannst diesen Tab schließen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.provider == CallbackProvider::microsoft ? " microsoft" : " discord"));
    const std::string page = render_callback_page(c.provider, c.success);
    // Whatever the provider, the page opens with the doctype and a Spanish html element.
    EXPECT_EQ(page.rfind("<!doctype html>\n<html lang=\"es\">", 0), 0u);
    EXPECT_EQ(card_languages(page), c.languages);
    // Exactly one match for each marker, so the status, title, heading and icon each appear once
    // and match the outcome.
    EXPECT_EQ(count(page, "<span class=\"status " + std::string(c.status) + "\" aria-hidden=\"true\">"), 1u);
    EXPECT_EQ(count(page, "<title>" + std::string(c.title) + "</title>"), 1u);
    EXPECT_EQ(count(page, "<h1 id=\"result-title\">" + std::string(c.label) + "</h1>"), 1u);
    EXPECT_EQ(count(page, "<path d=\"" + std::string(c.icon) + "\"></path>"), 1u);
    EXPECT_NE(page.find(c.sample), std::string::npos);
    // Every template placeholder must have been replaced.
    for (const char* placeholder : {"__PAGE_TITLE__", "__LOGO_DATA__", "__STATUS_CLASS__", "__STATUS_ICON__",
                                    "__STATUS_LABEL__", "__TRANSLATIONS__"}) {
      EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
    }
    // UTF-8 with accents, Chinese and middle dots: more bytes than characters.
    ASSERT_TRUE(is_valid_utf8(page));
    EXPECT_GT(page.size(), decode_utf8(page)->size());
  }
}

TEST(CallbackPage, CardMarkupHasItsLayoutAndEscapesItsTexts) {
  // The second card puts markup characters into every field to check escaping. A quote becomes
  // &quot;, angle brackets &lt; and &gt;, an ampersand &amp; and an apostrophe &#39;.
  const auto cards = render_callback_card({{"es", "es", "Hola.", "Adiós."},
                                           {"x\"y", "<b>", "a & b", "<script>alert('x')</script>"}});
  ASSERT_EQ(cards.size(), 2u);
  // Inner lines of a card are indented 18 spaces and its closing tag 16, each after a newline.
  const std::string indent18 = "\n" + std::string(18, ' ');
  const std::string indent16 = "\n" + std::string(16, ' ');
  EXPECT_EQ(cards[0], "<article class=\"translation\" lang=\"es\">" + indent18 +
                          "<span class=\"flag flag-es\" aria-hidden=\"true\"></span>" + indent18 +
                          "<div><h2>Hola.</h2><p>Adiós.</p></div>" + indent16 + "</article>");
  EXPECT_EQ(cards[1], "<article class=\"translation\" lang=\"x&quot;y\">" + indent18 +
                          "<span class=\"flag flag-&lt;b&gt;\" aria-hidden=\"true\"></span>" + indent18 +
                          "<div><h2>a &amp; b</h2><p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</p></div>" +
                          indent16 + "</article>");
}

TEST(CallbackPage, LogoIsA512SquareRgbaPngInStandardBase64) {
  const std::string page = render_callback_page(CallbackProvider::microsoft, true);
  ASSERT_NE(page.find("src=\"data:image/png;base64," + std::string(callback_logo_base64()) + "\""),
            std::string::npos);
  auto png = base64_decode(callback_logo_base64());
  ASSERT_TRUE(png.has_value());
  // 33 bytes cover the 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data and 4
  // CRC bytes), so every index read below exists.
  ASSERT_GT(png->size(), 33u);
  const std::vector<unsigned char> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));
  // Reads four bytes as a big-endian number: bytes 00 00 02 00 give 512.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t((*png)[at]) << 24) | (std::uint32_t((*png)[at + 1]) << 16) |
           (std::uint32_t((*png)[at + 2]) << 8) | std::uint32_t((*png)[at + 3]);
  };
  // Bytes 0–7 are the signature and 8–11 the chunk length, so the type sits at 12–15, with width
  // at 16 and height at 20.
  EXPECT_EQ(std::string(png->begin() + 12, png->begin() + 16), "IHDR");
  EXPECT_EQ(be32(16), 512u);
  EXPECT_EQ(be32(20), 512u);
  EXPECT_EQ((*png)[24], 8);  // bits per channel
  EXPECT_EQ((*png)[25], 6);  // RGBA
}

}  // namespace
}  // namespace quillon::auth
