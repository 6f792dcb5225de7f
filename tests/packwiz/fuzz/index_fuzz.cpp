// Reads any bytes as index.toml, line by line where it can (read_index_toml) and whole (the general reader), and
// for UTF-8 the two must give the same record or the same refusal to the character. A refusal holds what every reader's
// must (reader_checks.h); an accepted index is written back as TOML and reads back to the same record.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/unicode.h"
#include "packwiz/documents.h"
#include "reader_checks.h"
#include "toml_writer.h"

namespace {

using namespace quillon::packwiz;
using namespace quillon::packwiz::fuzz;

bool same(const TomlRead<IndexToml>& a, const TomlRead<IndexToml>& b) {
  if (a.ok() != b.ok()) return false;
  if (a.ok()) return *a == *b;
  const TomlError& x = a.error();
  const TomlError& y = b.error();
  return x.kind == y.kind && x.message == y.message && x.key_path == y.key_path && x.line == y.line &&
         x.column == y.column && x.line_text == y.line_text;
}

std::string written(const IndexToml& index) {
  std::string out = line("hash-format", index.hash_format);
  for (const IndexFileRef entry : index.files) {
    out += "[[files]]\n" + line("file", entry.file) + line("hash", entry.hash) + line("metafile", entry.metafile) +
           line("preserve", entry.preserve) + line("hash-format", entry.hash_format);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TomlRead<IndexToml> read = read_index_toml(text);
  // The sync reads only UTF-8 (it refuses other bytes first); where the general reader meets bytes that are not,
  // the column it names depends on where its reading started.
  const bool held_whole = read.ok() || read.error().kind != TomlErrorKind::TooLarge;
  if (held_whole && quillon::is_valid_utf8(text) && !same(read, read_document<IndexToml>(text))) {
    crash("the line by line reading and the general reader disagree");
  }
  check_reading(text, read, read_index_toml, written);
  if (!read.ok()) return 0;
  const std::string again = written(*read);
  if (!same(read_index_toml(again), read_document<IndexToml>(again))) {
    crash("the general reader reads the written index otherwise");
  }
  return 0;
}
