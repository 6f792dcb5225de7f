// Unpacking an external package: a ZIP of 400 files (about 64 MiB, half of them text that deflates well, half
// random bytes stored as they are) written into a fresh game folder per iteration.
//
// BM_ExtractPackage: extract_package_zip, the stage's extraction of a package whose files are not in place.
// BM_PackageZipChecksums: package_zip_checksums over the same archive, the one pass that gives an older
// record its checksums without writing anything.
//
// Both report bytes_per_second over the uncompressed bytes of the archive. The archive is made once in a
// temporary folder (QUILLON_BENCH_PACKAGE_DIR to choose the folder) and removed at the end.

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "instances/linked_places.h"
#include "instances/manifest.h"
#include "sync/package_zip.h"

namespace {

namespace fs = std::filesystem;
using quillon::instances::ManifestPackage;
using quillon::instances::PlaceRule;

constexpr int kFiles = 400;
constexpr std::size_t kFileSize = 160 * 1024;

struct Archive {
  fs::path root;
  fs::path zip;
  std::uint64_t bytes = 0;
  std::set<std::string> targets;
};

std::string file_bytes(int i, std::mt19937_64& random) {
  std::string bytes;
  bytes.reserve(kFileSize);
  if (i % 2 == 0) {
    while (bytes.size() < kFileSize) bytes += "option.key" + std::to_string(bytes.size() % 977) + " = value\n";
    bytes.resize(kFileSize);
  } else {
    while (bytes.size() < kFileSize) {
      const std::uint64_t word = random();
      bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
  }
  return bytes;
}

Archive make_archive() {
  Archive archive;
  const char* chosen = std::getenv("QUILLON_BENCH_PACKAGE_DIR");
  archive.root = chosen != nullptr ? fs::path(chosen) : fs::temp_directory_path() / "quillon-package-bench";
  fs::create_directories(archive.root);
  archive.zip = archive.root / "package.zip";
  fs::remove(archive.zip);
  int error = 0;
  zip_t* zip = zip_open(archive.zip.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (zip == nullptr) throw std::runtime_error("cannot create the archive");
  std::mt19937_64 random(7);
  std::vector<std::string> contents;
  contents.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    contents.push_back(file_bytes(i, random));
    const std::string name = "sub" + std::to_string(i % 8) + "/file" + std::to_string(i) + ".dat";
    zip_source_t* source = zip_source_buffer(zip, contents.back().data(), contents.back().size(), 0);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("cannot add an entry");
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), i % 2 == 0 ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    archive.bytes += contents.back().size();
    archive.targets.insert("resourcepacks/pack/" + name);
  }
  if (zip_close(zip) != 0) throw std::runtime_error("cannot write the archive");
  return archive;
}

const Archive& archive() {
  static const Archive made = make_archive();
  return made;
}

ManifestPackage package() {
  ManifestPackage package;
  package.id = "bench";
  package.folder = "resourcepacks/pack";
  package.name = "bench.zip";
  return package;
}

void BM_ExtractPackage(benchmark::State& state) {
  const Archive& made = archive();
  const fs::path game = made.root / "game";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(game);
    fs::create_directories(game);
    PlaceRule rule(game, "installer", "bench");
    state.ResumeTiming();
    auto extracted = quillon::sync::extract_package_zip(package(), made.zip, game, rule);
    if (!extracted) state.SkipWithError(extracted.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * made.bytes));
}
BENCHMARK(BM_ExtractPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PackageZipChecksums(benchmark::State& state) {
  const Archive& made = archive();
  for (auto _ : state) {
    auto checksums = quillon::sync::package_zip_checksums(package(), made.zip, made.targets);
    if (!checksums) state.SkipWithError(checksums.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * made.bytes));
}
BENCHMARK(BM_PackageZipChecksums)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::getenv("QUILLON_BENCH_PACKAGE_DIR") == nullptr) fs::remove_all(fs::temp_directory_path() / "quillon-package-bench");
  return 0;
}
