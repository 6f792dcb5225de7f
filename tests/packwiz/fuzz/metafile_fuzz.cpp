// Reads any bytes as a metafile. A refusal holds what every reader's must (reader_checks.h); an accepted
// metafile is written back as TOML and reads back to the same record, its mod ids included.
#include <cstdint>
#include <string>
#include <string_view>

#include "packwiz/documents.h"
#include "reader_checks.h"
#include "toml_writer.h"

namespace {

using namespace quillon::packwiz;
using namespace quillon::packwiz::fuzz;

std::string written(const PwModToml& mod) {
  std::string out = line("name", mod.name) + line("filename", mod.filename) + line("side", mod.side);
  if (mod.download) {
    out += "[download]\n" + line("url", mod.download->url) + line("hash-format", mod.download->hash_format) +
           line("hash", mod.download->hash) + line("mode", mod.download->mode);
  }
  if (mod.option) {
    out += "[option]\n" + line("optional", mod.option->optional) + line("default", mod.option->default_on) +
           line("description", mod.option->description);
  }
  // "modrinth:{mod-id}" and "curseforge:{project-id}", each under its service's table.
  for (const std::string& source : mod.sources) {
    const std::size_t colon = source.find(':');
    if (colon == std::string::npos) crash("a mod id without its service");
    const std::string service = source.substr(0, colon);
    out += "[update." + quoted(service) + "]\n" +
           line(service == "modrinth" ? "mod-id" : "project-id", source.substr(colon + 1));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TomlRead<PwModToml> read = read_pw_mod_toml(text);
  check_reading(text, read, read_pw_mod_toml, written);
  if (!read.ok()) return 0;
  for (const std::string& source : read->sources) {
    if (source.size() > std::string_view("curseforge:").size() + kMaxSourceIdBytes) crash("an overlong mod id kept");
  }
  return 0;
}
