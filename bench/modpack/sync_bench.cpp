// First install of a modpack's files from a loopback back-end through the apply step: every listed file is
// a "url" file under "{base}/files/{name}", the object store starts empty. Prints the wall time.
// Usage: bench_modpack_sync <base url> <list: "name sha512 size" per line> <work folder>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modpack/apply.h"

int main(int argc, char** argv) {
  using namespace quillon::modpack;
  namespace fs = std::filesystem;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <base url> <list> <work folder>\n", argv[0]);
    return 2;
  }
  const std::string base = argv[1];
  std::ifstream list(argv[2]);
  ModpackManifest manifest;
  manifest.version = "bench";
  std::string name, sha;
  std::uint64_t size = 0;
  while (list >> name >> sha >> size) {
    manifest.files.push_back(ModpackFile{.path = "mods/" + name, .size = size, .sha512 = sha, .forced = true,
                                         .side = {}, .source = UrlSource{base + "/files/" + name}});
  }
  std::vector<PlannedFetch> fetch;
  for (const ModpackFile& file : manifest.files) fetch.push_back({&file, file.path});
  const fs::path work = argv[3];
  const fs::path objects = work / "descargas" / "objetos", partials = work / "descargas" / "partes";
  fs::create_directories(objects);
  fs::create_directories(partials);
  ModpackNetSettings settings{.use_proxy_env = false};
  const ModpackClient client = build_modpack_http_client(settings);
  const ApplyPlanInputs inputs{fetch, manifest, base, std::nullopt, objects, partials, work, client, settings, {}};

  const auto start = std::chrono::steady_clock::now();
  const auto result = apply_modpack_plan(inputs);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "apply failed: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}
