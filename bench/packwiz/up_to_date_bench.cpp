// The packwiz sync of an unchanged pack with every file in place: the look that each cached file is still
// there (metadata only, each folder opened once), and the whole run that ends up to date (pack.toml from a
// local pack, the cache read, the look), and the cache read alone with and without the placed files' digests.
// 3,000 and 30,000 cached files of a few bytes, spread over 30 or 300 folders, half of them behind a linked folder
// as a player who shares mods/ has them.
//
//   bench_packwiz_up_to_date [--benchmark_...]
//
// The work folder is made under the system's temporary folder and removed at the end.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/digest.h"
#include "common/random.h"
#include "common/time.h"
#include "packwiz/cache.h"
#include "packwiz/game_files.h"
#include "packwiz/sync_run.h"

namespace {

namespace fs = std::filesystem;
using namespace quillon;

// One installed pack of `count` files: the game folder, its cache and a local pack whose index digest the
// cache holds.
struct InstalledPack {
  fs::path work;
  fs::path game;
  std::string pack_url;
  std::vector<std::string> managed;

  InstalledPack(int count, int folders) {
    work = fs::temp_directory_path() / ("quillon-bench-up-to-date-" + uuid_v4());
    game = work / "game";
    const fs::path shared = work / "shared-mods";
    fs::create_directories(shared);
    fs::create_directories(game);
    fs::create_directory_symlink(shared, game / "mods");
    std::vector<std::string> placed;
    for (int i = 0; i < count; ++i) {
      const std::string top = i % 2 == 0 ? "mods" : "config";
      const std::string path = top + "/folder-" + std::to_string(i % folders) + "/file-" + std::to_string(i) + ".jar";
      const std::string bytes = "file " + std::to_string(i);
      fs::create_directories((game / path).parent_path());
      std::ofstream(game / path, std::ios::binary) << bytes;
      managed.push_back(path);
      placed.push_back(packwiz::placed_digest("sha256", digest_hex(DigestAlgorithm::Sha256, bytes)));
    }
    const std::string index_hash = std::string(64, 'a');
    packwiz::PackToml pack;
    pack.name = "Bench";
    pack.version = "1.0.0";
    pack.index = {"index.toml", "sha256", index_hash};
    if (auto failure = packwiz::store_packwiz_cache(game, pack, managed, system_clock(), {}, placed)) {
      throw std::runtime_error(*failure);
    }
    // The same cache without the placed files' digests, as the launcher wrote it before it recorded them.
    if (auto failure = packwiz::store_packwiz_cache(work / "earlier", pack, managed, system_clock())) {
      throw std::runtime_error(*failure);
    }
    fs::create_directories(work / "pack");
    std::ofstream(work / "pack" / "pack.toml") << "name = \"Bench\"\nversion = \"1.0.0\"\n[index]\nfile = "
                                                  "\"index.toml\"\nhash-format = \"sha256\"\nhash = \""
                                               << index_hash << "\"\n";
    pack_url = "file://" + (work / "pack" / "pack.toml").string();
  }
  ~InstalledPack() {
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
};

// The pack of `count` files over `folders` folders, made once for every benchmark that asks for it.
InstalledPack& installed(int count, int folders) {
  static std::map<std::pair<int, int>, std::unique_ptr<InstalledPack>> packs;
  auto& pack = packs[{count, folders}];
  if (!pack) pack = std::make_unique<InstalledPack>(count, folders);
  return *pack;
}

void BM_FilesInPlace(benchmark::State& state) {
  InstalledPack& pack = installed(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto missing = packwiz::first_missing_game_file(pack.game, pack.managed);
    if (missing) state.SkipWithError("a file is missing");
    benchmark::DoNotOptimize(missing);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UpToDateRun(benchmark::State& state) {
  InstalledPack& pack = installed(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto result = packwiz::sync_packwiz_pack({}, "bench", pack.pack_url, pack.game);
    if (!result || !std::holds_alternative<packwiz::PackwizUpToDate>(*result)) {
      state.SkipWithError("the run was not up to date");
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The cache read of the run, with the digests (third argument 1) or without them as before they were recorded.
void BM_CacheRead(benchmark::State& state) {
  InstalledPack& pack = installed(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const fs::path game = state.range(2) == 1 ? pack.game : pack.work / "earlier";
  for (auto _ : state) {
    auto cache = packwiz::load_packwiz_cache(game);
    if (!cache) state.SkipWithError("no cache");
    benchmark::DoNotOptimize(cache);
  }
}

// Arguments: files, folders (30: a thousand files a folder at the most; 300: a hundred).
BENCHMARK(BM_FilesInPlace)->Args({3000, 30})->Args({30000, 30})->Args({30000, 300})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheRead)->ArgsProduct({{3000, 30000}, {30}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpToDateRun)->Args({3000, 30})->Args({30000, 30})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
