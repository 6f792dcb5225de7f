// The asset step of a preparation (download_asset_objects: every object checked against its SHA-1, progress
// recorded in the local database), for bench/prepare/assets_compare.sh, which runs it beside curl against
// the same static server.
//
//   bench_prepare_assets --make-objects DIR [--files N] [--min BYTES] [--max BYTES]
//       writes N objects (default 3,500 of 512 to 4,096 bytes) as DIR/objects/<first two digits>/<sha1> and
//       their index as DIR/index.json
//   bench_prepare_assets --fetch BASE INDEX GAME
//       runs the asset step once for INDEX from BASE into the game folder GAME (the client home is the
//       environment's) and prints the seconds it took; exits 1 when the step fails or fetched too little

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/digest.h"
#include "common/endpoints.h"
#include "prepare/game_files.h"

namespace {

namespace fs = std::filesystem;

int make_objects(const fs::path& dir, std::size_t files, std::size_t min_size, std::size_t max_size) {
  std::mt19937_64 random(20261213);
  std::uniform_int_distribution<std::size_t> size_of(min_size, max_size);
  std::string index_text = "{\"objects\":{";
  std::size_t total = 0;
  for (std::size_t i = 0; i < files; ++i) {
    std::string body(size_of(random), '\0');
    for (char& c : body) c = static_cast<char>(random());
    std::memcpy(body.data(), &i, std::min(sizeof i, body.size()));  // every object differs
    const std::string hash = quillon::digest_hex(quillon::DigestAlgorithm::Sha1, body);
    const fs::path folder = dir / "objects" / hash.substr(0, 2);
    fs::create_directories(folder);
    std::ofstream(folder / hash, std::ios::binary) << body;
    if (i) index_text += ",";
    index_text += fmt::format("\"minecraft/objects/{}\":{{\"hash\":\"{}\",\"size\":{}}}", i, hash, body.size());
    total += body.size();
  }
  index_text += "}}";
  std::ofstream(dir / "index.json", std::ios::binary) << index_text;
  std::printf("%zu objects, %zu bytes\n", files, total);
  return 0;
}

int fetch(const std::string& base, const fs::path& index, const fs::path& game) {
  quillon::Endpoints endpoints = quillon::current_endpoints();
  endpoints.assets = base;
  quillon::ScopedEndpoints scoped(endpoints);
  quillon::net::ClientOptions options;
  options.use_proxy_env = false;
  quillon::net::HttpClient client(options);
  const quillon::net::DownloadedFileEntry record{"bench", index.string(), 0, std::nullopt};
  const auto start = std::chrono::steady_clock::now();
  auto summary = quillon::prepare::download_asset_objects(client, record, game, "bench-assets");
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!summary.ok()) {
    std::fprintf(stderr, "asset step failed: %s\n", summary.error().c_str());
    return 1;
  }
  if (summary->downloaded != summary->object_count) {
    std::fprintf(stderr, "asset step fetched %llu of %llu objects\n",
                 static_cast<unsigned long long>(summary->downloaded),
                 static_cast<unsigned long long>(summary->object_count));
    return 1;
  }
  std::printf("%.4f\n", elapsed);
  return 0;
}

int usage(const char* name) {
  std::fprintf(stderr,
               "usage: %s --make-objects DIR [--files N] [--min BYTES] [--max BYTES]\n"
               "       %s --fetch BASE INDEX GAME\n",
               name, name);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--make-objects") == 0) {
    std::size_t files = 3500, min_size = 512, max_size = 4096;
    for (int i = 3; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--files") == 0) files = std::stoul(argv[i + 1]);
      else if (std::strcmp(argv[i], "--min") == 0) min_size = std::stoul(argv[i + 1]);
      else if (std::strcmp(argv[i], "--max") == 0) max_size = std::stoul(argv[i + 1]);
      else return usage(argv[0]);
    }
    if (min_size == 0 || max_size < min_size) return usage(argv[0]);
    return make_objects(argv[2], files, min_size, max_size);
  }
  if (argc == 5 && std::strcmp(argv[1], "--fetch") == 0) return fetch(argv[2], argv[3], argv[4]);
  return usage(argv[0]);
}
