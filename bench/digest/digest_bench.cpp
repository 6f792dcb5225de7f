// Throughput of file digests. The file is named by QUILLON_BENCH_DIGEST_FILE (compare.sh creates a
// 256 MiB one); without it a 256 MiB file is written to the temporary folder and removed at the end.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/digest.h"

namespace {

using quillon::DigestAlgorithm;

// 256 MiB is 268,435,456 bytes, an exact multiple of the 1 MiB block, so the writing loop runs
// exactly 256 times.
constexpr std::size_t kFileSize = 256u * 1024 * 1024;

// Holds the path that every benchmark digests. owned is set only when the constructor wrote the
// file itself, so the destructor deletes only that file and never one named by
// QUILLON_BENCH_DIGEST_FILE.
struct BenchFile {
  std::filesystem::path path;
  bool owned = false;

  BenchFile() {
    if (const char* given = std::getenv("QUILLON_BENCH_DIGEST_FILE"); given != nullptr && *given != '\0') {
      path = given;
      return;
    }
    // The process id in the name keeps two runs at the same time from writing to the same file.
    path = std::filesystem::temp_directory_path() / ("quillon-digest-bench-" + std::to_string(::getpid()));
    owned = true;
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    unsigned state = 12345;
    for (std::size_t written = 0; written < kFileSize; written += block.size()) {
      for (char& c : block) {
        // Linear congruential step that wraps modulo 2^N on N-bit unsigned. Only the top byte of
        // each state is kept, because the low bits of such a generator repeat quickly.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  ~BenchFile() {
    if (owned) std::filesystem::remove(path);
  }
};

const BenchFile& bench_file() {
  // Created on the first call and destroyed at program exit, which removes an owned file after the
  // last benchmark has run.
  static const BenchFile file;
  return file;
}

void BM_FileDigest(benchmark::State& state, DigestAlgorithm algorithm) {
  const auto& path = bench_file().path;
  std::error_code error;
  // The error_code overload reports a missing file through SkipWithError instead of throwing.
  const auto size = std::filesystem::file_size(path, error);
  if (error) {
    state.SkipWithError(error.message().c_str());
    return;
  }
  // Runs untimed before the loop, and its result is ignored.
  quillon::file_digest_hex(algorithm, path);  // warm the page cache
  for (auto _ : state) {
    auto result = quillon::file_digest_hex(algorithm, path);
    if (!result.ok()) {
      state.SkipWithError(result.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(result.hex.data());
  }
  // For example, 10 iterations over 268,435,456 bytes report 2,684,354,560 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK_CAPTURE(BM_FileDigest, sha1, DigestAlgorithm::Sha1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FileDigest, sha256, DigestAlgorithm::Sha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FileDigest, sha512, DigestAlgorithm::Sha512)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
