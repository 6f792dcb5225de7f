// Reads the directory of one .mrpack package as the pack job does (check_mrpack_archive with no entry asked
// for) and prints its answer, the wall time and the peak resident set size of the process. The package is
// deleted afterwards, as the pack job deletes it. mrpack_directory.sh writes the packages.
// Usage: bench_modpack_mrpack_directory <package> <objects folder>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "modpack/mrpack/archive.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <package> <objects folder>\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto result = quillon::modpack::mrpack::check_mrpack_archive(argv[1], {}, argv[2]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%s, %.2f s, peak RSS %.1f MiB\n", result ? "read" : result.error().c_str(), took.count(),
              usage.ru_maxrss / 1024.0);
  return 0;
}
