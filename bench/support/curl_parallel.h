#pragma once

// The reference side of the download benchmarks: `curl --parallel --parallel-max 12` fetching asset-like
// objects from a loopback server.

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"

extern char** environ;

namespace quillon::bench {

// Fetches every object "<base>/<first two digits>/<hash>" into a fresh folder with curl and gives the wall
// time in seconds; ends the program when curl cannot be started or fails.
inline double curl_parallel_fetch(const std::string& curl, const std::string& base,
                                  const std::vector<std::string>& hashes) {
  testing::TempDir dir;
  const std::string config_path = (dir / "urls.cfg").string();
  {
    std::ofstream config(config_path);
    for (const auto& hash : hashes) {
      const std::string relative = hash.substr(0, 2) + "/" + hash;
      config << "url = \"" << base << "/" << relative << "\"\n";
      config << "output = \"" << (dir / "objects" / relative).string() << "\"\n";
    }
  }
  std::vector<std::string> args = {curl,       "--parallel",          "--parallel-max", "12", "--create-dirs",
                                   "--silent", "--no-progress-meter", "--fail",         "--noproxy", "*",
                                   "-K",       config_path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, curl.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", curl.c_str());
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed (status %d)\n", status);
    std::exit(1);
  }
  return elapsed;
}

}  // namespace quillon::bench
