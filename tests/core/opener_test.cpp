/*
 * Checks how targets are handed to the system opener: URIs pass through unchanged, absolute paths
 * become file URIs with spaces and non-ASCII bytes percent-encoded, and relative paths,
 * option-like text, the empty string and targets holding a newline or tab are refused. A refused
 * target also makes the open call fail with a fixed message.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>

namespace quillon::platform {
namespace {

// Each case pairs a target with its expected URI, where null means refused. For example,
// "/tmp/carpeta con espacios/ñ" becomes %20 for each space and %C3%B1 for the two UTF-8 bytes of
// ñ.
TEST(Opener, HandsOverUrisAndAbsolutePathsOnly) {
  const struct {
    const char* target;
    const char* uri;  // null: refused
  } cases[] = {
      {"https://example.com/a b", "https://example.com/a b"},
      {"minecraft://?addExternalServer=Quillon|play.example.com:25565",
       "minecraft://?addExternalServer=Quillon|play.example.com:25565"},
      {"/home/jugador/.local/share/quillon-launcher/client/data/logs",
       "file:///home/jugador/.local/share/quillon-launcher/client/data/logs"},
      {"/tmp/carpeta con espacios/ñ", "file:///tmp/carpeta%20con%20espacios/%C3%B1"},
      {"logs", nullptr},
      {"--help", nullptr},
      {"", nullptr},
      {"https://example.com/\nX-Injected: 1", nullptr},
      {"/tmp/a\tb", nullptr},
  };
  for (const auto& c : cases) {
    const auto uri = opener_uri(c.target);
    if (c.uri == nullptr) {
      EXPECT_FALSE(uri.has_value()) << c.target;
    } else {
      ASSERT_TRUE(uri.has_value()) << c.target;
      EXPECT_EQ(*uri, c.uri);
    }
  }
}

// A relative path is refused before any handler runs, so the returned optional holds the failure
// text.
TEST(Opener, RefusedTargetsFailWithoutAskingTheSystem) {
  const auto failure = open_with_system_handler("relative/path");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, "No se puede abrir el destino indicado");
}

}  // namespace
}  // namespace quillon::platform
