/*
 * Builds the self-contained browser page shown after a loopback sign-in. A fixed HTML template has
 * its placeholders filled by plain text substitution, plus one card per language taken from three
 * static card lists. The outcome picks the card list, title, status class, icon and label. The
 * provider matters only on success: Discord gets two languages and Microsoft six. All card text
 * passes through html_escape before it reaches the page, and the logo goes into a data URI as
 * base64.
 */
#include "auth/callback_page.h"

namespace quillon::auth {
namespace {

// Six placeholders, each exactly once.
constexpr std::string_view kTemplate = R"HTML(<!doctype html>
<html lang="es">
  <head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width,initial-scale=1">
    <meta name="color-scheme" content="dark">
    <meta name="theme-color" content="#090a0d">
    <title>__PAGE_TITLE__</title>
    <style>
      *{box-sizing:border-box}
      html{scroll-behavior:smooth}
      body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;padding:40px 20px;
        background:radial-gradient(circle at 12% 8%,rgba(64,120,248,.22),transparent 42%),
        radial-gradient(circle at 88% 92%,rgba(146,92,240,.2),transparent 44%),#090a0d;color:#f7f8fa;
        font-family:Inter,system-ui,-apple-system,"Segoe UI",Roboto,Ubuntu,sans-serif;line-height:1.5}
      main{width:100%;max-width:980px}
      .panel{background:#111216;border-radius:20px;box-shadow:0 30px 80px rgba(0,0,0,.55);overflow:hidden}
      .hero{display:flex;flex-direction:column;align-items:center;text-align:center;padding:44px 32px 32px}
      .brand{width:154px;height:auto;margin-bottom:22px}
      .status{width:54px;height:54px;border-radius:16px;display:inline-flex;align-items:center;
        justify-content:center;color:#78b8f8;background:rgba(120,184,248,.14)}
      .status.is-error{color:#e98690;background:rgba(233,134,144,.14)}
      .status svg{width:28px;height:28px;fill:none;stroke:currentColor;stroke-width:2;stroke-linecap:round;
        stroke-linejoin:round}
      .eyebrow{margin:18px 0 4px;font-size:12px;font-weight:700;letter-spacing:.16em;text-transform:uppercase;
        color:#78b8f8}
      .status.is-error~.eyebrow{color:#e98690}
      h1{margin:0;font-size:34px;line-height:1.2}
      .hint{margin:10px 0 0;color:#9a9ca5}
      .translations{display:grid;grid-template-columns:1fr 1fr;gap:1px;background:#24262d;border-top:1px solid #24262d}
      .translation{display:flex;gap:14px;align-items:flex-start;padding:20px 26px;background:#111216}
      .translation h2{margin:0 0 4px;font-size:16px}
      .translation p{margin:0;color:#9a9ca5;font-size:14px}
      .flag{flex:none;width:32px;height:22px;border-radius:4px;margin-top:2px}
      .flag-es{background:linear-gradient(#aa151b 25%,#f1bf00 25% 75%,#aa151b 75%)}
      .flag-us{background:linear-gradient(90deg,#3c3b6e 45%,transparent 45%),
        repeating-linear-gradient(#b22234 0 1.7px,#fff 1.7px 3.4px)}
      .flag-cn{background:radial-gradient(circle at 26% 32%,#ffde00 12%,transparent 13%),#de2910}
      .flag-de{background:linear-gradient(#000 33.3%,#dd0000 33.3% 66.6%,#ffce00 66.6%)}
      .flag-fr{background:linear-gradient(90deg,#002395 33.3%,#fff 33.3% 66.6%,#ed2939 66.6%)}
      .flag-pt{background:radial-gradient(circle at 40% 50%,#ffe000 18%,transparent 19%),
        linear-gradient(90deg,#006600 40%,#ff0000 40%)}
      footer{padding:18px;text-align:center;color:#6f727c;font-size:12px}
      @media (max-width:680px){.hero{padding:32px 18px 24px}.translations{grid-template-columns:1fr}
        .translation{padding:16px 18px}h1{font-size:26px}}
      @media (prefers-reduced-motion:reduce){html{scroll-behavior:auto}}
    </style>
  </head>
  <body>
    <main>
      <section class="panel" aria-labelledby="result-title">
        <header class="hero">
          <img class="brand" src="data:image/png;base64,__LOGO_DATA__" alt="Quillon Launcher">
          <span class="status __STATUS_CLASS__" aria-hidden="true"><svg viewBox="0 0 24 24">__STATUS_ICON__</svg></span>
          <p class="eyebrow">Acceso seguro</p>
          <h1 id="result-title">__STATUS_LABEL__</h1>
          <p class="hint">Ya puedes volver al launcher. Esta pestaña se puede cerrar.</p>
        </header>
        <div class="translations">
                __TRANSLATIONS__
        </div>
        <footer>Quillon Launcher · Inicio de sesión seguro</footer>
      </section>
    </main>
  </body>
</html>
)HTML";

// Used for a cancelled sign-in with either provider. It has six languages, and each flag code
// matches a .flag-* rule in the style sheet.
const std::vector<CallbackCard>& cancelled_cards() {
  static const std::vector<CallbackCard> cards = {
      {"es", "es", "Autorización cancelada.",
       "Puedes cerrar esta pestaña y volver a Quillon Launcher para intentarlo de nuevo."},
      {"en", "us", "Authorization canceled.", "You can close this tab and return to Quillon Launcher to try again."},
      {"zh-CN", "cn", "授权已取消。", "你可以关闭此标签页并返回 Quillon Launcher 重试。"},
      {"de", "de", "Autorisierung abgebrochen.",
       "Du kannst diesen Tab schließen und es in Quillon Launcher erneut versuchen."},
      {"fr", "fr", "Autorisation annulée.",
       "Vous pouvez fermer cet onglet et retourner dans Quillon Launcher pour réessayer."},
      {"pt", "pt", "Autorização cancelada.",
       "Você pode fechar esta aba e voltar ao Quillon Launcher para tentar novamente."},
  };
  return cards;
}

// Microsoft success: six languages, in the same order as the cancelled cards.
const std::vector<CallbackCard>& microsoft_success_cards() {
  static const std::vector<CallbackCard> cards = {
      {"es", "es", "Autorización recibida.", "Puedes volver a Quillon Launcher."},
      {"en", "us", "Authorization received.", "You can return to Quillon Launcher."},
      {"zh-CN", "cn", "授权已接收。", "你可以返回 Quillon Launcher。"},
      {"de", "de", "Autorisierung erhalten.", "Du kannst zu Quillon Launcher zurückkehren."},
      {"fr", "fr", "Autorisation reçue.", "Vous pouvez retourner dans Quillon Launcher."},
      {"pt", "pt", "Autorização recebida.", "Você pode voltar ao Quillon Launcher."},
  };
  return cards;
}

// Discord success has only the Spanish and English cards, so the two-column grid holds a single
// row.
const std::vector<CallbackCard>& discord_success_cards() {
  static const std::vector<CallbackCard> cards = {
      {"es", "es", "Autorización recibida.",
       "Puedes volver a Quillon Launcher. Tu sesión de Discord se está completando en el launcher."},
      {"en", "us", "Authorization received.",
       "You can return to Quillon Launcher. Your Discord session is being completed in the launcher."},
  };
  return cards;
}

// Each search resumes just past the inserted value, so text inside a replacement is never scanned
// again. Example: replacing __X__ in a__X__b__X__ with yy gives ayyb__X__ after the first pass.
// The next search starts at index 3 and finds the second placeholder, giving ayybyy.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

// Only these five ASCII characters change. All other bytes, including UTF-8 sequences such as the
// Chinese card text, are copied through unchanged, e.g. a<b "x" becomes a&lt;b &quot;x&quot;.
std::string html_escape(std::string_view text) {
  std::string out;
  // Reserves the input size; escapes only grow the string past it.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<std::string> render_callback_card(const std::vector<CallbackCard>& cards) {
  // The newlines plus 18 or 16 spaces reproduce the template's indentation. The card's children
  // sit one level inside the article, and the closing tag sits at the level of the
  // __TRANSLATIONS__ line.
  const std::string line18 = "\n" + std::string(18, ' ');
  const std::string line16 = "\n" + std::string(16, ' ');
  std::vector<std::string> out;
  out.reserve(cards.size());
  for (const CallbackCard& card : cards) {
    // All four card fields are escaped, including language and flag, which end up inside attribute
    // values, so a quote there cannot close the attribute.
    out.push_back("<article class=\"translation\" lang=\"" + html_escape(card.language) + "\">" + line18 +
                  "<span class=\"flag flag-" + html_escape(card.flag) + "\" aria-hidden=\"true\"></span>" + line18 +
                  "<div><h2>" + html_escape(card.title) + "</h2><p>" + html_escape(card.message) + "</p></div>" +
                  line16 + "</article>");
  }
  return out;
}

std::string render_callback_page(CallbackProvider provider, bool success) {
  // Any provider other than microsoft takes the Discord success list.
  const std::vector<CallbackCard>& cards =
      !success ? cancelled_cards()
               : (provider == CallbackProvider::microsoft ? microsoft_success_cards() : discord_success_cards());
  std::string translations;
  // Cards are joined with nothing between them. Each ends with its closing tag, so the next one
  // starts on the same line.
  for (const std::string& card : render_callback_card(cards)) translations += card;

  std::string page(kTemplate);
  // Every value below is a constant of this file, the logo or escaped card markup.
  replace_all(page, "__PAGE_TITLE__",
              success ? "Autorización recibida · Quillon Launcher" : "Autorización cancelada · Quillon Launcher");
  // The logo is inserted unescaped. Standard base64 uses only letters, digits, +, / and =, none of
  // which needs escaping in the src attribute.
  replace_all(page, "__LOGO_DATA__", callback_logo_base64());
  // is-error switches the status badge and the eyebrow text to the red colours in the style sheet.
  // is-success has no rule of its own and keeps the default blue.
  replace_all(page, "__STATUS_CLASS__", success ? "is-success" : "is-error");
  replace_all(page, "__STATUS_ICON__",
              success ? "<path d=\"m5 12 4 4L19 6\"></path>" : "<path d=\"m7 7 10 10M17 7 7 17\"></path>");
  replace_all(page, "__STATUS_LABEL__", success ? "Autorización completada" : "Autorización cancelada");
  // This is substituted last, after every other placeholder is gone, so placeholder-like text in a
  // card is never expanded by an earlier pass.
  replace_all(page, "__TRANSLATIONS__", translations);
  return page;
}

}  // namespace quillon::auth
