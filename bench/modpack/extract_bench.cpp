// Extracts and verifies one bundle entry into an objects folder and prints the wall time and the peak
// resident set size of the process. compare.sh builds the archive and runs `unzip -p | sha512sum` beside it.
// Usage: bench_modpack_extract <archive> <entry> <sha512> <size> <objects folder>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modpack/mrpack/archive.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <archive> <entry> <sha512> <size> <objects folder>\n", argv[0]);
    return 2;
  }
  const quillon::modpack::mrpack::EntryRequest request{argv[2], argv[3], std::strtoull(argv[4], nullptr, 10)};
  const auto start = std::chrono::steady_clock::now();
  const auto result = quillon::modpack::mrpack::extract_bundle_files(argv[1], {request}, argv[5]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!result) {
    std::fprintf(stderr, "extraction failed: %s\n", result.error().c_str());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("extract_bundle_files %.2f s, peak RSS %.1f MiB\n", took.count(), usage.ru_maxrss / 1024.0);
  return 0;
}
