#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// How deep a TOML text nests, found in one pass over its characters before the general reader builds a tree
// of it. That reader goes one call deeper for every level of a dotted key, a table header, an array and an
// inline table, so a text from outside that nests tens of thousands of levels would run off the thread's
// stack and end the launcher; a text refused here never reaches it. Strings of all four kinds (with their
// escapes) and comments are skipped as TOML reads them, so brackets and dots inside them never count. The
// pass holds no recursion and takes time in proportion to the text (times the logarithm of its headers, whose
// arrays of tables it remembers).
namespace quillon::packwiz {

// The most levels a packwiz document may nest: the segments of its table header (two for each that names an
// array of tables an earlier header made, the array and its last element, and one for the element an
// array-of-tables header adds), the segments of a key, and each array and inline table around a value, with
// the keys inside those, all counted together: never fewer than the levels of the tree the reader builds.
// Real packs use three (`[update.modrinth]` then `mod-id`; `[[files]]` then `file`); the general reader spends
// about 270 bytes of stack a level, so these take under 20 KiB where a thread has 8 MiB (a 32,000-level key
// runs off it).
inline constexpr std::size_t kMaxTomlNesting = 64;

// What some editors (Windows ones above all) write before a UTF-8 text; every reader skips it, as TOML says.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The offset of the first place (a key segment, a header's "[[" or an array's or inline table's opening
// bracket) where the text nests deeper than `limit` levels; none when it never does. A text that is not TOML
// is scanned as far as it goes like one: what the general reader will refuse anyway is never counted less.
std::optional<std::size_t> find_too_deep(std::string_view text, std::size_t limit = kMaxTomlNesting);

}  // namespace quillon::packwiz
