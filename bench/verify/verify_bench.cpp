// Verification of an installed instance: 4,000 files of 4 KiB to 1 MiB (about 600 MB) under the instance's
// game folder, and a manifest of SHA-1 specs for them.
//
//   bench_verify --make-instance DIR   writes DIR/game/... and DIR/files.txt ("path<TAB>size<TAB>sha1" lines)
//   QUILLON_BENCH_VERIFY_DIR=DIR bench_verify [benchmark flags]
//
// Without QUILLON_BENCH_VERIFY_DIR the instance is made in a temporary folder and removed at the end.
// BM_ColdVerify: update_verification_index with no index file (every file hashed once per iteration).
// BM_WarmVerify: update_verification_index of the unchanged instance with its saved index; it must hash
// nothing (the counter bytes_hashed is the bytes the file digests read per iteration, and must be 0).
// bench/verify/compare.sh sets both beside `xargs -P8 sha1sum` and `find -printf` on the same files.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "files/checksum.h"
#include "instances/manifest.h"
#include "instances/verification.h"

namespace {

using quillon::instances::InstanceManifest;
using quillon::instances::ManifestFile;
namespace files = quillon::files;
namespace fs = std::filesystem;

constexpr int kFiles = 4000;
constexpr std::uint64_t kMinSize = 4096;
constexpr std::uint64_t kMaxSize = 1024 * 1024;
const char* const kFolders[] = {"mods", "config", "resourcepacks", "shaderpacks", "libraries", "assets"};

// Sizes spread between 4 KiB and 1 MiB, small files the most common (about 600 MB in all).
std::uint64_t size_of(int i) {
  const double u = std::fmod((i + 0.5) * 0.6180339887498949, 1.0);
  const double size = static_cast<double>(kMinSize) *
                      std::pow(static_cast<double>(kMaxSize / kMinSize), std::pow(u, 1.3));
  return static_cast<std::uint64_t>(size);
}

std::string relative_path_of(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "/f%04d.bin", i);
  return std::string(kFolders[i % std::size(kFolders)]) + name;
}

// Writes the files and their list; false at the first failure.
bool make_instance(const fs::path& dir) {
  std::ofstream list(dir / "files.txt", std::ios::binary | std::ios::trunc);
  std::vector<char> bytes;
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::uint64_t total = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string relative = relative_path_of(i);
    const fs::path path = dir / "game" / relative;
    fs::create_directories(path.parent_path());
    bytes.resize(size_of(i));
    for (char& c : bytes) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      c = static_cast<char>(state);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string sha1;
    files::hex_lower(files::sha1_bytes(std::string_view(bytes.data(), bytes.size())), sha1);
    list << relative << '\t' << bytes.size() << '\t' << sha1 << '\n';
    if (!out || !list) {
      std::cerr << "bench_verify: cannot write " << path << '\n';
      return false;
    }
    total += bytes.size();
  }
  std::cerr << "bench_verify: " << kFiles << " files, " << total << " bytes in " << dir / "game" << '\n';
  return true;
}

struct Instance {
  fs::path dir;
  bool owned = false;
  InstanceManifest manifest;
  std::uint64_t bytes = 0;

  Instance() {
    if (const char* given = std::getenv("QUILLON_BENCH_VERIFY_DIR"); given != nullptr && *given != '\0') {
      dir = given;
    } else {
      std::string templ = (fs::temp_directory_path() / "quillon-verify-bench-XXXXXX").string();
      dir = mkdtemp(templ.data());
      owned = true;
      if (!make_instance(dir)) {
        fs::remove_all(dir);
        std::exit(1);
      }
    }
    std::ifstream list(dir / "files.txt");
    std::string line;
    while (std::getline(list, line)) {
      std::istringstream fields(line);
      ManifestFile f;
      std::string sha1;
      std::getline(fields, f.path, '\t');
      fields >> f.size >> sha1;
      f.checksum = "sha1:" + sha1;
      bytes += f.size;
      manifest.files.push_back(std::move(f));
    }
  }
  ~Instance() {
    if (owned) fs::remove_all(dir);
  }
  fs::path index_file() const { return dir / quillon::instances::kVerificationIndexFileName; }
};

Instance& instance() {
  static Instance inst;
  return inst;
}

// One update of the index; false (with the benchmark marked failed) unless every file verified.
bool verify_all(benchmark::State& state, const Instance& inst) {
  auto r = quillon::instances::update_verification_index(inst.manifest, inst.dir);
  if (!r.ok() || !r.matches) {
    state.SkipWithError(r.ok() ? "a file did not verify" : r.error.c_str());
    return false;
  }
  return true;
}

void BM_ColdVerify(benchmark::State& state) {
  Instance& inst = instance();
  std::uint64_t hashed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(inst.index_file());
    state.ResumeTiming();
    const std::uint64_t before = files::bytes_hashed();
    if (!verify_all(state, inst)) return;
    hashed += files::bytes_hashed() - before;
  }
  if (hashed != inst.bytes * state.iterations()) state.SkipWithError("not every file was hashed once");
  state.counters["bytes_hashed"] = benchmark::Counter(static_cast<double>(hashed), benchmark::Counter::kAvgIterations);
  state.counters["files"] = static_cast<double>(inst.manifest.files.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(inst.bytes * state.iterations()));
}

void BM_WarmVerify(benchmark::State& state) {
  Instance& inst = instance();
  if (!verify_all(state, inst)) return;  // the saved index the measured passes trust
  std::uint64_t hashed = 0;
  for (auto _ : state) {
    const std::uint64_t before = files::bytes_hashed();
    if (!verify_all(state, inst)) return;
    hashed += files::bytes_hashed() - before;
  }
  if (hashed != 0) state.SkipWithError("the warm pass hashed file contents");
  state.counters["bytes_hashed"] = benchmark::Counter(static_cast<double>(hashed), benchmark::Counter::kAvgIterations);
  state.counters["files"] = static_cast<double>(inst.manifest.files.size());
}

BENCHMARK(BM_ColdVerify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--make-instance") {
    return make_instance(argv[2]) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
