// Load and save of a large local database: 500 instances, each with a manifest of 300 files.
//
//   build/bench/instances/bench_instances --benchmark_counters_tabular=true
//
// Text_* measure the in-memory work alone (the file form and its reading); Save and Load the whole
// operations on a real file (Load includes its own rewrite of the file, as every load does).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "instances/local_db.h"

namespace {

using namespace quillon::instances;

// Builds 500 instances, each with a 300-file manifest and one Ready install state, for 150,000
// file records in all. The uuid suffix 100000000000 + i always has 12 digits; i = 7 gives
// "...-100000000007".
LocalBackendDb large_db() {
  LocalBackendDb db;
  for (int i = 0; i < 500; ++i) {
    QuillonInstance inst;
    inst.uuid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    inst.display_name = "Instancia " + std::to_string(i);
    inst.description = "Una instancia de prueba con una descripcion corta.";
    inst.minecraft_version = "1.21.1";
    inst.loader = "fabric";
    inst.loader_version = "0.16.14";
    inst.fabric_loader_version = "0.16.10";
    inst.tags = {"survival", "mods"};
    inst.packwiz_urls = {{"full", "https://packs.example.org/full/pack.toml"}};
    // Pushed as a copy because inst is still read below for its manifest and its install state's
    // uuid.
    db.instances.push_back(inst);
    InstanceManifest m = default_instance_manifest(inst);
    m.resource_policies = default_resource_policies();
    for (int f = 0; f < 300; ++f) {
      std::string name = "mods/mod-" + std::to_string(f) + ".jar";
      m.files.push_back(ManifestFile{name, "https://cdn.example.org/" + name, 123456u + static_cast<unsigned>(f),
                                     "sha1:0123456789abcdef0123456789abcdef01234567", std::string("modrinth"),
                                     "AbCdEf" + std::to_string(f), std::to_string(1000 + f),
                                     std::unordered_map<std::string, std::string>{
                                         {"sha1", "0123456789abcdef0123456789abcdef01234567"},
                                         {"sha512", std::string(128, 'e')}}});
    }
    // Manifests and install states are appended in the same order as the instances, one of each
    // per instance.
    db.manifests.push_back(std::move(m));
    db.install_states.push_back(InstanceInstallState{inst.uuid, InstallStatus::Ready, true, 100, "Listo",
                                                     "2025-03-01T09:05:00+00:00", "rel", 3, "sum"});
  }
  return db;
}

const LocalBackendDb& shared_db() {
  // Built once, on main's warm-up call, and then shared read-only by every benchmark.
  static const LocalBackendDb db = large_db();
  return db;
}

std::filesystem::path bench_folder() {
  // mkdtemp creates a new directory with a unique name by overwriting the XXXXXX in templ. The
  // lambda runs once, so every later call returns that same path.
  static const std::filesystem::path folder = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    return std::filesystem::path(mkdtemp(templ.data()));
  }();
  return folder;
}

void Text_Write(benchmark::State& state) {
  const LocalBackendDb& db = shared_db();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The text is the same on each iteration because db is const, so the last size stands for all
    // of them.
    std::string text = local_db_file_text(db);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The size of one file text, in millions of bytes.
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(Text_Write)->Unit(benchmark::kMillisecond);

void Text_Read(benchmark::State& state) {
  const std::string text = local_db_file_text(shared_db());
  for (auto _ : state) {
    auto db = read_local_db_text(text);
    if (!db.ok()) state.SkipWithError(db.message().c_str());
    benchmark::DoNotOptimize(db);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Text_Read)->Unit(benchmark::kMillisecond);

void Save(benchmark::State& state) {
  // Each iteration saves the same database into the same folder, replacing the previous file.
  LocalDb store{bench_folder()};
  const LocalBackendDb& db = shared_db();
  for (auto _ : state) {
    if (auto err = store.save(db)) state.SkipWithError(err->c_str());
  }
}
BENCHMARK(Save)->Unit(benchmark::kMillisecond);

void Load(benchmark::State& state) {
  LocalDb store{bench_folder()};
  // The untimed save gives load() a file to read before the loop starts.
  if (auto err = store.save(shared_db())) state.SkipWithError(err->c_str());
  for (auto _ : state) {
    LoadResult r = store.load();
    if (!r.ok()) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r);
  }
  // Deletes the folder and its contents after the last timed load. bench_folder() keeps returning
  // the same path afterwards.
  std::filesystem::remove_all(bench_folder());
}
BENCHMARK(Load)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Build the database and write it once before timing anything, so that the first benchmark does not pay
  // for the heap's first growth.
  benchmark::DoNotOptimize(local_db_file_text(shared_db()));
  // Initialize removes the flags it recognises from argc/argv. Any argument left over is reported,
  // and the program exits with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
