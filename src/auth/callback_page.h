#pragma once

#include <string>
#include <string_view>
#include <vector>

// The page a loopback sign-in listener answers the browser with: whether the authorization arrived, in up
// to six languages, and that the tab may be closed. Self-contained: inline style sheet, logo as a data URI.
namespace quillon::auth {

enum class CallbackProvider { microsoft, discord };

// One language of the page.
struct CallbackCard {
  std::string language;  // lang attribute, e.g. "zh-CN"
  std::string flag;      // flag code drawn by the style sheet: es, us, cn, de, fr, pt
  std::string title;
  std::string message;
};

// The whole page for the provider and the outcome (true: authorization received, false: cancelled).
std::string render_callback_page(CallbackProvider provider, bool success);

// The markup of each card, in order. Every text is HTML-escaped.
std::vector<std::string> render_callback_card(const std::vector<CallbackCard>& cards);

// `text` with &, <, >, " and ' written as character references.
std::string html_escape(std::string_view text);

// The launcher's logo as standard base64 with padding.
std::string_view callback_logo_base64();

}  // namespace quillon::auth
