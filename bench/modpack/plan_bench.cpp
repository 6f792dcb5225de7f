// The sync plan over an installed version, in the game folder's own mods/ and in a mods/ the player linked to a
// shared folder: every file recorded with its stamps, so nothing is read but what the plan must read.
//   BM_PlanUnchanged/<linked>/<files>: the version lists every file as recorded (all kept, metadata only).
//   BM_PlanDropped/<linked>/<files>: the new version lists none of them; each file is 256 KiB. In the plain
//   folder every record is forced and goes on its flag; behind the link each file is read whole to tell it is
//   what the launcher placed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "modpack/plan.h"

namespace {

namespace fs = std::filesystem;
using namespace quillon::modpack;

struct Installed {
  fs::path root;
  fs::path game;
  ModpackManifest manifest;
  LocalState state;
};

Installed install(bool linked, int files, std::size_t size) {
  Installed out;
  char name[] = "/tmp/quillon-plan-bench-XXXXXX";
  out.root = ::mkdtemp(name);
  out.game = out.root / "game";
  const fs::path mods = linked ? out.root / "shared" : out.game / "mods";
  fs::create_directories(out.game);
  fs::create_directories(mods);
  if (linked) fs::create_directory_symlink(mods, out.game / "mods");
  for (int i = 0; i < files; ++i) {
    const std::string path = "mods/m" + std::to_string(i) + ".jar";
    std::string bytes(size, static_cast<char>('a' + i % 26));
    bytes.replace(0, path.size(), path);
    std::ofstream(out.game / path, std::ios::binary) << bytes;
    const std::string sha = sha512_hex(bytes);
    out.state.files[path] = make_local_file_record(read_file_metadata(out.game / path).value(), sha, true, sha);
    out.manifest.files.push_back(
        ModpackFile{path, bytes.size(), sha, true, std::nullopt, UrlSource{"https://x/" + path}});
  }
  return out;
}

void run(benchmark::State& state, bool wanted) {
  const bool linked = state.range(0) != 0;
  const int files = static_cast<int>(state.range(1));
  Installed installed = install(linked, files, wanted ? 4096 : 256 * 1024);
  ModpackManifest manifest = wanted ? installed.manifest : ModpackManifest{};
  for (auto _ : state) {
    auto plan = plan_modpack_sync(installed.game, manifest, installed.state);
    if (!plan.ok() || (wanted ? plan.value().keep.size() : plan.value().remove.size()) != std::size_t(files)) {
      state.SkipWithError("unexpected plan");
      break;
    }
    benchmark::DoNotOptimize(plan);
  }
  std::error_code ignored;
  fs::remove_all(installed.root, ignored);
}

void BM_PlanUnchanged(benchmark::State& state) { run(state, true); }
void BM_PlanDropped(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_PlanUnchanged)->ArgsProduct({{0, 1}, {3000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlanDropped)->ArgsProduct({{0, 1}, {200}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
