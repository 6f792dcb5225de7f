// Verification of an installed instance: by default 4,000 files of 4 KiB to 1 MiB (about 600 MB) under the
// instance's game folder, and a manifest of SHA-1 specs for them. Larger counts use small files (512 B to
// 4 KiB, one disk block each) in folders of at most 1,000 files, so that 200,000 files take about 800 MB.
//
//   bench_verify --make-instance DIR [FILES]   writes DIR/game/... and DIR/files.txt ("path<TAB>size<TAB>sha1"
//                                              lines); FILES is 4000 by default
//   QUILLON_BENCH_VERIFY_DIR=DIR bench_verify [benchmark flags]
//
// Without QUILLON_BENCH_VERIFY_DIR the instance (4,000 files) is made in a temporary folder and removed at the
// end; with it, the instance is whatever DIR/files.txt lists.
// BM_ColdVerify: update_verification_index with no index file (every file hashed once per iteration).
// BM_WarmVerify: update_verification_index of the unchanged instance with its saved index; it must hash
// nothing (the counter bytes_hashed is the bytes the file digests read per iteration, and must be 0).
//   bench_verify --warm-pairs DIR N    N interleaved pairs on DIR's instance (index saved first): the warm
//                                      call itself, then `find DIR/game -type f -printf '%s %T@\n'` as a whole
//                                      process (order swapped every other pair); one "launcher_ms find_ms" line
//                                      per pair; exits 1 when a pass hashed anything, did not verify, or
//                                      touched the index file (inode or modification time changed)
// bench/verify/compare.sh sets both beside `xargs -P8 sha1sum` and `find -printf` on the same files.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

constexpr int kDefaultFiles = 4000;
const char* const kFolders[] = {"mods", "config", "resourcepacks", "shaderpacks", "libraries", "assets"};

// Sizes spread between `min` and `max`, small files the most common.
std::uint64_t spread_size(int i, std::uint64_t min, std::uint64_t max) {
  const double u = std::fmod((i + 0.5) * 0.6180339887498949, 1.0);
  return static_cast<std::uint64_t>(static_cast<double>(min) *
                                    std::pow(static_cast<double>(max) / static_cast<double>(min), std::pow(u, 1.3)));
}

// 4 KiB-1 MiB up to the default count (about 600 MB for 4,000 files); 512 B-4 KiB beyond it.
std::uint64_t size_of(int i, int count) {
  return count <= kDefaultFiles ? spread_size(i, 4096, 1024 * 1024) : spread_size(i, 512, 4096);
}

// "mods/f0000.bin" and so on up to the default count; beyond it a level of folders of at most 1,000 files
// ("mods/d012/f0072006.bin").
std::string relative_path_of(int i, int count) {
  char name[48];
  const std::size_t folders = std::size(kFolders);
  if (count <= kDefaultFiles) {
    std::snprintf(name, sizeof name, "/f%04d.bin", i);
  } else {
    std::snprintf(name, sizeof name, "/d%03d/f%07d.bin", static_cast<int>(i / folders / 1000), i);
  }
  return std::string(kFolders[static_cast<std::size_t>(i) % folders]) + name;
}

// Writes the files and their list; false at the first failure.
bool make_instance(const fs::path& dir, int count) {
  std::ofstream list(dir / "files.txt", std::ios::binary | std::ios::trunc);
  std::vector<char> bytes;
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const std::string relative = relative_path_of(i, count);
    const fs::path path = dir / "game" / relative;
    fs::create_directories(path.parent_path());
    bytes.resize(size_of(i, count));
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
  std::cerr << "bench_verify: " << count << " files, " << total << " bytes in " << dir / "game" << '\n';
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
      if (!make_instance(dir, kDefaultFiles)) {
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

// The warm call beside find, interleaved; see the usage above.
int warm_pairs(int pairs) {
  Instance& inst = instance();
  auto first = quillon::instances::update_verification_index(inst.manifest, inst.dir);
  if (!first.ok() || !first.matches) {
    std::cerr << "bench_verify: the first pass did not verify: " << first.error << '\n';
    return 1;
  }
  struct stat before {};
  if (::stat(inst.index_file().c_str(), &before) != 0) {
    std::cerr << "bench_verify: no index file after the first pass\n";
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const std::string game = (inst.dir / "game").string();
  const auto run_find = [&]() -> double {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"find", game, "-type", "f", "-printf", "%s %T@\n"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = ms_since(start);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
  };
  double cpu_ms = 0;  // the process's own processor time in the calls (find runs in a child)
  const auto cpu_now = [] {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  };
  const auto run_call = [&]() -> double {
    const std::uint64_t hashed = files::bytes_hashed();
    const double cpu_before = cpu_now();
    const auto start = Clock::now();
    auto r = quillon::instances::update_verification_index(inst.manifest, inst.dir);
    const double ms = ms_since(start);
    cpu_ms += cpu_now() - cpu_before;
    if (!r.ok() || !r.matches || files::bytes_hashed() != hashed) return -1;
    return ms;
  };
  for (int i = 0; i < pairs; ++i) {
    double ours = 0, theirs = 0;
    if (i % 2 == 0) {
      ours = run_call();
      theirs = run_find();
    } else {
      theirs = run_find();
      ours = run_call();
    }
    if (ours < 0 || theirs < 0) {
      std::cerr << "bench_verify: " << (ours < 0 ? "a warm pass hashed, or did not verify" : "find failed") << '\n';
      return 1;
    }
    std::printf("%.3f %.3f\n", ours, theirs);
  }
  struct stat after {};
  if (::stat(inst.index_file().c_str(), &after) != 0 || after.st_ino != before.st_ino ||
      after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
    std::cerr << "bench_verify: the warm passes touched the index file\n";
    return 1;
  }
  std::fprintf(stderr, "processor time per warm call: %.2f ms\n", cpu_ms / pairs);
  std::fprintf(stderr, "index file untouched: inode %llu, modified %lld.%09ld\n",
               static_cast<unsigned long long>(after.st_ino), static_cast<long long>(after.st_mtim.tv_sec),
               after.st_mtim.tv_nsec);
  return 0;
}

BENCHMARK(BM_ColdVerify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--make-instance") {
    const int count = argc == 4 ? std::atoi(argv[3]) : kDefaultFiles;
    if (count <= 0) {
      std::cerr << "bench_verify: the file count must be a positive number\n";
      return 2;
    }
    return make_instance(argv[2], count) ? 0 : 1;
  }
  if (argc == 4 && std::string(argv[1]) == "--warm-pairs") {
    ::setenv("QUILLON_BENCH_VERIFY_DIR", argv[2], 1);
    return warm_pairs(std::stoi(argv[3]));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
