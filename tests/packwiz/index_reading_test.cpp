// index.toml is read line by line in the form the pack tool writes, and by the general reader from the first line
// in any other form. Each document here is read both ways, and the entry-by-entry reading must give what the
// general reader gives on the whole text: the same record, or the same failure to the character (message, key
// path, line, column and the line shown).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "packwiz/documents.h"
#include "packwiz/resources.h"
#include "support.h"

namespace quillon::packwiz::index_reading_test {
namespace {

using testing::dotted_key;
using testing::row_name;

// One case read both ways: `name` becomes the test's name through row_name and is all PrintTo
// shows, and `text` is the index document given to both readers.
struct SameRow {
  std::string name;
  std::string text;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so a
// failing row is named rather than dumped, which matters for rows whose text runs to many
// kilobytes.
void PrintTo(const SameRow& row, std::ostream* os) { *os << row.name; }

// Turns a read into one string, so that the two readings can be compared with a single EXPECT_EQ
// and a mismatch prints both outcomes in full. A failure shows its kind as an integer, the key
// path in brackets, then line:column, the message and, after a bar, the line shown; any field that
// differs makes the strings differ.
std::string shown(const TomlRead<IndexToml>& read) {
  if (!read.ok()) {
    const TomlError& e = read.error();
    return "failure " + std::to_string(static_cast<int>(e.kind)) + " [" + e.key_path + "] " +
           std::to_string(e.line) + ":" + std::to_string(e.column) + " " + e.message + " | " + e.line_text;
  }
  // A success shows the format, then one bracketed line per entry in order, so entries read out of
  // order or dropped also count as a difference.
  std::string out = "hash-format=" + read->hash_format + "\n";
  for (const IndexFileRef entry : read->files) {
    // Three values rather than two, so a key left out ("none") is told apart from one written as
    // false.
    const auto flag = [](std::optional<bool> f) { return f ? (*f ? "true" : "false") : "none"; };
    // file and hash are each turned into std::string before joining; an entry's own hash-format
    // shows "none" when the entry gives none.
    out += "[" + std::string(entry.file) + "|" + std::string(entry.hash) + "|" + flag(entry.metafile) + "|" +
           flag(entry.preserve) + "|" + (entry.hash_format ? std::string(*entry.hash_format) : "none") + "]\n";
  }
  return out;
}

class SameAsWholeDocument : public ::testing::TestWithParam<SameRow> {};

// read_index_toml goes entry by entry and hands other forms to the general reader;
// read_document<IndexToml> reads the whole text at once. The two must agree.
TEST_P(SameAsWholeDocument, GivesWhatTheGeneralReaderGives) {
  const std::string& text = GetParam().text;
  EXPECT_EQ(shown(read_index_toml(text)), shown(read_document<IndexToml>(text)));
}

// The top-level line and a plain entry that most rows are built from; kEntry can appear twice in
// one document, since each [[files]] header opens a new entry.
const std::string kHead = "hash-format = \"sha256\"\n";
const std::string kEntry = "[[files]]\nfile = \"config/a.cfg\"\nhash = \"aa\"\n";

// Plain entries before and after `middle`, so a form met in the middle is read on from its own entry.
std::string among_entries(const std::string& middle) {
  // The form under test comes third, after two plain entries and before a last one, so the
  // entry-by-entry reading must switch or fail mid-document and anything after it is still
  // reached.
  return kHead + kEntry + "[[files]]\nfile = \"b\"\nhash = \"bb\"\n" + middle + "\n" + kEntry;
}

// Documents in the form the entry-by-entry reading handles itself, with the variations of spacing,
// quoting, line breaks, escapes and unknown keys that it must treat just as the general reader
// does.
INSTANTIATE_TEST_SUITE_P(
    PlainForm, SameAsWholeDocument,
    ::testing::Values(
        SameRow{"as the pack tool writes it",
                "hash-format = \"sha256\"\n\n[[files]]\n  file = \"config/quillon.cfg\"\n  hash = \"3b2a\"\n\n[[files]]\n"
                "  file = \"mods/sodium.pw.toml\"\n  hash = \"9f00\"\n  metafile = true\n\n[[files]]\n"
                "  file = \"options.txt\"\n  hash = \"0c1d\"\n  hash-format = \"sha1\"\n  preserve = true\n"
                "  alias = \"opciones\"\n"},
        SameRow{"windows line breaks and no final one",
                "hash-format = \"sha256\"\r\n\r\n[[files]]\r\nfile = \"a\"\r\nhash = \"1\"\r\n[[files]]\r\nfile = \"b\"\r\nhash = \"2\""},
        SameRow{"comments, blanks and tabs everywhere",
                "# index\nhash-format = \"sha256\" # the format\n\t\n[[files]] # first\n\tfile = \"a\"\t# path\n"
                "hash = \"1\"\n# between\n  [[ files ]]\nhash = \"2\"\nfile = \"b\" #\n#"},
        SameRow{"texts as every kind of string",
                kHead + "[[files]]\nfile = 'mods\\old.jar'\nhash = \"t\\u00e9\\U0001F600\\\"\\\\\\n\\t\\b\\f\\r\"\n"
                        "[[files]]\nfile = \"resourcepacks/Caf\xc3\xa9 \xe2\x82\xac.zip\"\nhash = ''\n"},
        SameRow{"quoted and unknown keys", kHead + "[[files]]\n\"file\" = \"a\"\n'hash' = \"1\"\n\"fil\\u0065x\" = true\n"
                                                   "side = \"both\"\n\"\" = false\n"},
        SameRow{"keys at the top besides the format", "version = \"1\"\nhash-format = \"sha256\"\nextra = true\n" + kEntry},
        SameRow{"no entries", "hash-format = 'sha512'\n"},
        SameRow{"empty document", ""},
        SameRow{"non-ASCII text in a comment", kHead + "# r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x80\n" + kEntry}),
    [](const auto& info) { return row_name(info.param.name); });

// Documents that are well formed but give a wrong kind or leave out a field; when two problems are
// present, both readings must report the same one first.
INSTANTIATE_TEST_SUITE_P(
    ReadingFailures, SameAsWholeDocument,
    ::testing::Values(
        SameRow{"metafile as a string", among_entries("[[files]]\nfile = \"m.pw.toml\"\nhash = \"3\"\nmetafile = \"true\"\n")},
        SameRow{"file as a boolean", kHead + "[[files]]\nhash = \"1\"\nfile = true\n"},
        SameRow{"hash format of an entry as a boolean", kHead + kEntry + "hash-format = false\n"},
        SameRow{"entry without hash in the middle", among_entries("[[files]]\nfile = \"c\"\n")},
        SameRow{"entry without file or hash at the end", kHead + kEntry + "  [[files]] # empty\n"},
        SameRow{"without hash format", kEntry},
        SameRow{"hash format as a boolean", "hash-format = true\n" + kEntry + "[[files]]\nfile = 1\n"},
        SameRow{"wrong kind at the top before an entry without hash", "hash-format = true\n[[files]]\nfile = \"a\"\n"},
        SameRow{"syntax error after a reading failure", kHead + "[[files]]\nfile = true\nhash = \"1\"\n" + kEntry +
                                                            "hash = \"again\"\n"},
        SameRow{"reading failure, then another form", among_entries("[[files]]\nfile = 1.5\nhash = \"x\"\n") + "[other]\n"},
        SameRow{"reading failure in the entry another form continues",
                kHead + "[[files]]\nfile = \"a\"\nhash = true\nsize = 12\n"},
        SameRow{"reading failure, then a duplicate key in the same entry",
                kHead + "[[files]]\nfile = \"a\"\nhash = true\nfile = \"b\"\n"}),
    [](const auto& info) { return row_name(info.param.name); });

// Malformed text met in the middle of an entry; the line and column reported must match those of
// the general reader.
INSTANTIATE_TEST_SUITE_P(
    SyntaxErrors, SameAsWholeDocument,
    ::testing::Values(
        SameRow{"text not closed", among_entries("[[files]]\nfile = \"c\nhash = \"3\"\n")},
        SameRow{"unknown escape", among_entries("[[files]]\nfile = \"\\x41\"\nhash = \"3\"\n")},
        SameRow{"escaped surrogate", among_entries("[[files]]\nfile = \"\\uD800\"\nhash = \"3\"\n")},
        SameRow{"escape beyond Unicode", among_entries("[[files]]\nfile = \"\\U00110000\"\nhash = \"3\"\n")},
        SameRow{"short escape", among_entries("[[files]]\nfile = \"\\u12\"\nhash = \"3\"\n")},
        SameRow{"carriage return alone", among_entries("[[files]]\nfile = \"c\"\rhash = \"3\"\n")},
        SameRow{"control character in a comment", among_entries("# bell \x07\n")},
        SameRow{"control character in a literal text", among_entries("[[files]]\nfile = 'a\x01'\nhash = \"3\"\n")},
        SameRow{"key given twice in an entry", among_entries("[[files]]\nfile = \"c\"\nhash = \"3\"\n\"file\" = \"d\"\n")},
        SameRow{"format given twice at the top", "hash-format = \"sha256\"\n'hash-format' = \"sha1\"\n" + kEntry},
        SameRow{"text after a header", among_entries("[[files]] x\nfile = \"c\"\nhash = \"3\"\n")},
        SameRow{"text after a boolean", among_entries("[[files]]\nfile = \"c\"\nhash = \"3\"\nmetafile = truex\n")},
        SameRow{"key without value", among_entries("[[files]]\nfile =\nhash = \"3\"\n")},
        SameRow{"brackets apart", among_entries("[ [files]]\nfile = \"c\"\nhash = \"3\"\n")},
        SameRow{"bytes that are not UTF-8", among_entries("[[files]]\nfile = \"\xc3\x28\"\nhash = \"3\"\n")},
        SameRow{"files as a table after entries", among_entries("[files]\nfile = \"c\"\n")},
        SameRow{"files defined at the top and as tables", "hash-format = \"sha256\"\nfiles = []\n" + kEntry}),
    [](const auto& info) { return row_name(info.param.name); });

// Forms the plain reading does not take itself: each must come out as the general reader gives it,
// whether that is a record or a failure.
INSTANTIATE_TEST_SUITE_P(
    OtherForms, SameAsWholeDocument,
    ::testing::Values(
        SameRow{"array of inline tables", kHead + "files = [\n  { file = \"a\", hash = \"1\", metafile = true },\n"
                                                  "  [\"b\", \"2\", false],\n]\n"},
        SameRow{"inline table inside an entry", among_entries("[[files]]\nfile = \"c\"\nhash = \"3\"\nx = { a = 1 }\n")},
        SameRow{"subtable extending the last entry", among_entries("[files.extra]\nsize = 3\n")},
        SameRow{"subtable named like a field", among_entries("[files.hash]\nsha = 3\n")},
        SameRow{"another table, then the last entry extended", among_entries("[other]\nk = 1\n[files.more]\nx = 2\n")},
        SameRow{"format as a table after the entries", "[[files]]\nfile = \"a\"\nhash = \"1\"\nmetafile = 3\n[hash-format]\n"},
        SameRow{"format as a table, entries fine", "[[files]]\nfile = \"a\"\nhash = \"1\"\n[hash-format]\n"},
        SameRow{"multi-line text", among_entries("[[files]]\nfile = \"\"\"\nc\\\n  d\"\"\"\nhash = '''\n3'''\n")},
        SameRow{"multi-line text not closed", among_entries("[[files]]\nfile = \"\"\"\nc\nhash = \"3\"\n")},
        SameRow{"dotted keys", among_entries("[[files]]\nfile = \"c\"\nhash = \"3\"\nx.y = 1\nmetafile.z = 2\n")},
        SameRow{"numbers and dates", among_entries("[[files]]\nfile = \"c\"\nhash = \"3\"\nsize = 1_024\nat = 1979-05-27\n")},
        SameRow{"number in a known field", among_entries("[[files]]\nfile = \"c\"\nhash = 0x1F\n")},
        SameRow{"date in a known field", among_entries("[[files]]\nfile = 07:32:00\nhash = \"3\"\n")},
        SameRow{"dotted key at the top", "hash-format = \"sha256\"\nx.y = 1\n" + kEntry},
        SameRow{"more keys at the top than are tracked",
                [] {
                  // 70 distinct top-level keys, then k3 written again: the repeat must still be
                  // caught as a duplicate, however many top-level keys are tracked.
                  std::string text = kHead;
                  for (int i = 0; i < 70; ++i) text += "k" + std::to_string(i) + " = true\n";
                  return text + "k3 = false\n" + kEntry;
                }()},
        SameRow{"byte order mark", "\xef\xbb\xbf" + kHead + kEntry},
        SameRow{"two byte order marks", "\xef\xbb\xbf\xef\xbb\xbf" + kHead + kEntry},
        SameRow{"byte order mark starting a later line", "\n\n\xef\xbb\xbf" + kHead + kEntry},
        SameRow{"byte order mark before a header", "\xef\xbb\xbf[[files]]\nfile = \"a\"\nhash = \"1\"\nx.y = 1\n"},
        SameRow{"files as a quoted header", kHead + "[[\"files\"]]\nfile = \"a\"\nhash = \"1\"\n"}),
    [](const auto& info) { return row_name(info.param.name); });

// A byte order mark before an index (as Windows editors save one) changes nothing: the same record, or the same
// failure at the same line and column, as the text without it, and what the general reader gives.
class WithByteOrderMark : public ::testing::TestWithParam<SameRow> {};

// The marked text is checked against two references: the same text without the mark read the same
// way, and the general reader on the marked text.
TEST_P(WithByteOrderMark, ReadsAsTheTextWithoutIt) {
  const std::string marked = "\xef\xbb\xbf" + GetParam().text;
  EXPECT_EQ(shown(read_index_toml(marked)), shown(read_index_toml(GetParam().text)));
  EXPECT_EQ(shown(read_index_toml(marked)), shown(read_document<IndexToml>(marked)));
}

// Several rows fail on the first line, where a mark counted as text would move the column by its
// three bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows, WithByteOrderMark,
    ::testing::Values(SameRow{"plain entries", kHead + kEntry + kEntry},
                      SameRow{"wrong kind on the first line", "hash-format = true\n" + kEntry},
                      SameRow{"syntax error on the first line", "hash-format = \"sha256\" x\n" + kEntry},
                      SameRow{"entry without hash on a later line", kHead + kEntry + "[[files]]\nfile = \"b\"\n"},
                      SameRow{"another form on the first line", "x.y = 1\n" + kHead + kEntry},
                      SameRow{"another form, then a wrong kind", kHead + "x = { a = 1 }\n" + "[[files]]\nfile = 1\n"},
                      SameRow{"a deep key on the first line", dotted_key(100) + " = 1\n" + kHead},
                      SameRow{"a deep key after entries", kHead + kEntry + "\xc3\xa9.x = 1\n" + dotted_key(100) + " = 1\n"},
                      SameRow{"an accent before a wrong kind on the first line", "\"\xc3\xa9\" = 1\nhash-format = 2\n"}),
    [](const auto& info) { return row_name(info.param.name); });

// Documents put together from lines of every kind the two readings must agree on: plain ones, other forms,
// mistakes, line breaks of both kinds; a seeded generator, so a failing document is the same on every run.
TEST(IndexReading, AgreesWithTheGeneralReaderOnMixedDocuments) {
  // The first 15 lines (up to the tab line) are ones the plain reading accepts; from `metafile =
  // "true"` on come wrong kinds, other forms and syntax errors.
  const std::vector<std::string> lines = {
      "hash-format = \"sha256\"", "[[files]]", "  [[ files ]] # next", "file = \"mods/a.jar\"", "hash = \"00ff\"",
      "file = 'config\\b c.txt'", "hash = \"caf\u00e9\"", "metafile = true", "preserve = false",
      "hash-format = \"sha1\"", "alias = \"x\"", "\"file\" = \"q\"", "# comment \xc3\xa9", "", "\t",
      "metafile = \"true\"", "file = 12", "hash = 1979-05-27", "x = { a = 1 }", "y = [1, 2]", "a.b = true",
      "[files.sub]", "[other]", "[hash-format]", "files = []", "file = \"unclosed", "hash = \"\\q\"",
      "k = 'ok' x", "metafile = truth", "[ [files]]", "z = \"\"\"\nm\"\"\"", "version = \"1\""};
  // A linear congruential generator with a fixed seed; uint32 arithmetic wraps modulo 2^32, and
  // dropping the low 8 bits avoids their short cycles before the modulo.
  std::uint32_t state = 12345;
  const auto next = [&](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  // 3000 documents, each with its own draws for the top line, its length and its line break.
  for (int round = 0; round < 3000; ++round) {
    // One document in four starts without the top-level format line.
    std::string text = next(4) == 0 ? "" : "hash-format = \"sha256\"\n";
    // Between 1 and 14 lines, all ending in one kind of line break: CRLF for one document in five.
    const std::uint32_t count = 1 + next(14);
    const std::string line_break = next(5) == 0 ? "\r\n" : "\n";
    for (std::uint32_t i = 0; i < count; ++i) {
      // Plain lines are the likely ones, so most documents get far before anything else comes.
      const std::uint32_t pick = next(3) == 0 ? next(static_cast<std::uint32_t>(lines.size())) : next(15);
      // The multi-line text at the end of the pool holds a bare "\n", so even a CRLF document can
      // mix both kinds of break.
      text += lines[pick] + line_break;
    }
    // ASSERT stops at the first disagreement and prints the document; with the fixed seed the same
    // document comes up again on the next run.
    ASSERT_EQ(shown(read_index_toml(text)), shown(read_document<IndexToml>(text))) << "document:\n" << text;
  }
}

// Entries like the pack tool's, each about 100 bytes, up to `bytes`.
std::string plain_index(std::size_t bytes) {
  // Entries are added while the text is still short of `bytes`, so the result ends at or past
  // `bytes` by less than one entry.
  std::string text = kHead;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "\n[[files]]\nfile = \"config/quillon/settings-" + std::to_string(i) +
            ".cfg\"\nhash = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n";
  }
  return text;
}

// The plain part alone is twice what the general reader may hold whole, so this passes only if the
// count starts at the entry that holds the inline table.
TEST(IndexReading, LargePlainIndexWithAnotherFormAtItsEnd) {
  // The other form is read whole from its own entry on; what comes before is read entry by entry.
  const std::string text = plain_index(2 * kMaxGeneralIndexBytes) + "[[files]]\nfile = \"z\"\nhash = \"9\"\nx = { a = 1 }\n";
  const TomlRead<IndexToml> read = read_index_toml(text);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(shown(read), shown(read_document<IndexToml>(text)));
  // The entry read by the general reader is appended after the ones read line by line, so it comes
  // last.
  EXPECT_EQ(read->files[read->files.size() - 1].file, "z");
}

// About 1.7 MB of entries of roughly 125 bytes each, hence more than 13000 of them; the reference
// is the unmarked text read the same way, since the general reader would refuse it.
TEST(IndexReading, ALargeIndexSavedWithAByteOrderMarkIsReadEntryByEntry) {
  // Well over what the general reader may hold: read whole, it would be refused.
  const std::string text = plain_index(1700 * 1000);
  const TomlRead<IndexToml> read = read_index_toml("\xef\xbb\xbf" + text);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_GT(read->files.size(), 13000u);
  EXPECT_EQ(shown(read), shown(read_index_toml(text)));
}

// A document in another form than plain `[[files]]` tables, `bytes` long: an array of inline tables.
std::string inline_index(std::size_t bytes) {
  // Each entry line is 56 bytes; the loop always leaves room for at least the two bytes "#\n" of
  // the closing comment.
  const std::string head = kHead + "files = [\n";
  const std::string tail = "]\n";
  std::string text = head;
  const std::string entry = "  { file = \"config/a.cfg\", hash = \"0123456789abcdef\" },\n";
  while (text.size() + entry.size() + tail.size() + 2 <= bytes) text += entry;
  // A comment fills the document to the byte.
  const std::size_t fill = bytes - text.size() - tail.size();
  // The comment is "#", fill-2 dashes and a newline, fill bytes in all, so the result is exactly
  // `bytes` long.
  return text + "#" + std::string(fill - 2, '-') + "\n" + tail;
}

TEST(IndexReading, AnotherFormIsReadWholeUpToItsLimit) {
  // At exactly the limit an inline-table index is read whole and matches the general reader; at 56
  // bytes an entry, a 1 MiB limit gives well over 10000 entries.
  const std::string at_limit = inline_index(kMaxGeneralIndexBytes);
  ASSERT_EQ(at_limit.size(), kMaxGeneralIndexBytes);
  const TomlRead<IndexToml> read = read_index_toml(at_limit);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_GT(read->files.size(), 10000u);
  EXPECT_EQ(shown(read), shown(read_document<IndexToml>(at_limit)));

  // One byte more (a blank in the array), and the rest from the line `files` starts on is too much to hold.
  const std::string over = kHead + "files = [ \n" + at_limit.substr(kHead.size() + 10);
  ASSERT_EQ(over.size(), kMaxGeneralIndexBytes + 1);
  const TomlRead<IndexToml> refused = read_index_toml(over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, TomlErrorKind::TooLarge);
  EXPECT_EQ(refused.error().text(),
            "the document from here on is over 1 MiB, the most that is read in any form but `[[files]]` tables of "
            "strings and booleans at line 2, column 9: files = [ ");
}

// The plain entries before the other form are not counted: refusal or acceptance depends only on
// how long the part read whole is.
TEST(IndexReading, TheLimitCountsOnlyWhatIsReadWhole) {
  // A large plain index whose other form starts far from its end is refused at that entry's line...
  const std::string plain = plain_index(kMaxGeneralIndexBytes / 2);
  const std::string rest = inline_index(kMaxGeneralIndexBytes).substr(kHead.size());
  const TomlRead<IndexToml> refused = read_index_toml(plain + "[[files]]\nfile = \"a\"\nhash = \"1\"\n" + rest);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, TomlErrorKind::TooLarge);
  EXPECT_EQ(refused.error().line_text, "files = [");
  // ...while a smaller rest after the same plain entries is read.
  const std::string smaller = plain + "[other]\n" + rest.substr(0, rest.find('}') + 3) + "]\n";
  EXPECT_EQ(shown(read_index_toml(smaller)), shown(read_document<IndexToml>(smaller)));
}

TEST(IndexReading, AnIndexAtItsLimitIsFetchedAndReadOneByteMoreIsNot) {
  quillon::testing::TempDir dir;
  // plain_index overshoots by less than one entry, so it stays under the limit and the dash count
  // on the next line cannot go negative.
  std::string text = plain_index(kMaxTextResourceBytes - 200);
  // "#", n dashes and "\n" take n+2 bytes, so n = limit - size - 2 brings the text to the limit
  // exactly.
  text += "#" + std::string(kMaxTextResourceBytes - text.size() - 2, '-') + "\n";
  ASSERT_EQ(text.size(), kMaxTextResourceBytes);
  std::ofstream(dir / "index.toml", std::ios::binary) << text;
  // Each unnamed ofstream is flushed and closed at the end of its statement, before the fetches
  // read the files; over.toml is the same text with one extra space.
  std::ofstream(dir / "over.toml", std::ios::binary) << text << ' ';
  const PackwizClient client = build_packwiz_http_client();
  const std::string base = "file://" + dir.path().string() + "/";

  // Fetched through a file URL as a Local pack, a document at the limit is read in full and holds
  // over 125000 plain entries.
  const Outcome<std::string> fetched = fetch_pack_resource(client, base + "index.toml", PackOrigin::Local);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  const TomlRead<IndexToml> read = read_index_toml(*fetched);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_GT(read->files.size(), 125000u);

  // One byte over the text-resource limit, and the local read is refused with the file's path in
  // its message.
  EXPECT_EQ(testing::verdict(fetch_pack_resource(client, base + "over.toml", PackOrigin::Local)),
            "no se pudo leer archivo local " + (dir / "over.toml").string() +
                ": archivo demasiado grande (máximo 16 MiB)");
}

}  // namespace
}  // namespace quillon::packwiz::index_reading_test
