// Reading index.toml: an index of the pack tool's form (1, 4 and 16 MiB; about 10,000 entries a MiB, metafiles
// and per-entry formats among them) read entry by entry by read_index_toml, against the general reader (tomlplusplus, the
// whole document as a tree, then the records) on the same text. Time must stay proportional to the text.
//
//   bench_packwiz_index [--benchmark_min_time=2]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "packwiz/documents.h"

namespace {

using namespace quillon::packwiz;

std::string pack_tool_index(std::size_t bytes) {
  std::string text = "hash-format = \"sha256\"\n";
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    if (i % 10 == 0) {
      text += "\n[[files]]\nfile = \"mods/mod-" + n + ".pw.toml\"\nhash = \"" + std::string(64, 'a') +
              "\"\nmetafile = true\n";
    } else if (i % 7 == 0) {
      text += "\n[[files]]\nfile = \"config/settings-" + n + ".cfg\"\nhash = \"" + std::string(40, 'b') +
              "\"\nhash-format = \"sha1\"\n";
    } else {
      text += "\n[[files]]\nfile = \"config/settings-" + n + ".cfg\"\nhash = \"" + std::string(64, 'c') + "\"\n";
    }
  }
  return text;
}

// The index of `mib` MiB, made once.
const std::string& index_text(std::int64_t mib) {
  static std::map<std::int64_t, std::string> made;
  auto [it, fresh] = made.try_emplace(mib);
  if (fresh) it->second = pack_tool_index(static_cast<std::size_t>(mib) * 1024u * 1024u);
  return it->second;
}

void BM_ReadIndexEntryByEntry(benchmark::State& state) {
  const std::string& text = index_text(state.range(0));
  for (auto _ : state) {
    TomlRead<IndexToml> read = read_index_toml(text);
    if (!read.ok()) state.SkipWithError(read.error().text().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadIndexEntryByEntry)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_ReadIndexAsWholeTree(benchmark::State& state) {
  const std::string& text = index_text(state.range(0));
  for (auto _ : state) {
    TomlRead<IndexToml> read = read_document<IndexToml>(text);
    if (!read.ok()) state.SkipWithError(read.error().text().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadIndexAsWholeTree)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
