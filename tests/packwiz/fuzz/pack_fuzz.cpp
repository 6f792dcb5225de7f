// Reads any bytes as pack.toml. A refusal holds what every reader's must (reader_checks.h); an accepted pack is
// written back as TOML and reads back to the same record.
#include <cstdint>
#include <string>
#include <string_view>

#include "packwiz/documents.h"
#include "reader_checks.h"
#include "toml_writer.h"

namespace {

using namespace quillon::packwiz;
using namespace quillon::packwiz::fuzz;

std::string written(const PackToml& pack) {
  std::string out = line("name", pack.name) + line("author", pack.author) + line("version", pack.version) +
                    line("pack-format", pack.pack_format) + "[index]\n" + line("file", pack.index.file) +
                    line("hash-format", pack.index.hash_format) + line("hash", pack.index.hash) + "[versions]\n";
  for (const auto& [key, value] : pack.versions) out += line(key, value);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_reading(text, read_pack_toml(text), read_pack_toml, written);
  return 0;
}
