// The asset step of a preparation on a full asset index (3,600 objects of 1 KiB to 1 MiB, about 350 MB,
// each checked against its SHA-1, progress recorded in the local database) from a loopback server, beside
// `curl --parallel --parallel-max 12` fetching the same list in the same run. Prints both throughputs and
// their ratio (best of N rounds, each into an empty folder).
//
//   bench_prepare_assets [--files N] [--rounds N] [--curl PATH]


#include <chrono>
#include <cmath>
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
#include "fakes/client_home.h"
#include "fakes/http_fake.h"
#include "fakes/temp_dir.h"
#include "../support/curl_parallel.h"
#include "prepare/game_files.h"

namespace {

namespace fs = std::filesystem;
using quillon::testing::FakeHttpServer;
using quillon::testing::ScriptedResponse;
using quillon::testing::TempDir;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double run_launcher(const fs::path& index, std::size_t files) {
  TempDir game;
  quillon::net::ClientOptions options;
  options.use_proxy_env = false;
  quillon::net::HttpClient client(options);
  const quillon::net::DownloadedFileEntry record{"bench", index.string(), 0, std::nullopt};
  const auto start = Clock::now();
  auto summary = quillon::prepare::download_asset_objects(client, record, game.path(), "bench-assets");
  const double elapsed = seconds_since(start);
  if (!summary.ok() || summary->downloaded != files) {
    std::fprintf(stderr, "asset step failed: %s\n", summary.error().c_str());
    std::exit(1);
  }
  return elapsed;
}


}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 3600;
  int rounds = 3;
  std::string curl = "curl";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) files = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--curl") == 0) curl = argv[i + 1];
  }

  quillon::testing::TempClientHome home;  // the local database that receives the progress records

  // Sizes between 1 KiB and 1 MiB, most of them small, like a game's asset objects (about 97 KB each).
  constexpr std::size_t kMin = 1024, kMax = 1024 * 1024;
  std::mt19937_64 random(20261213);
  std::vector<char> noise(kMax);
  for (auto& c : noise) c = static_cast<char>(random());
  FakeHttpServer server;
  std::vector<std::string> hashes;
  std::size_t total = 0;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string index_text = "{\"objects\":{";
  for (std::size_t i = 0; i < files; ++i) {
    const std::size_t size = kMin + static_cast<std::size_t>(static_cast<double>(kMax - kMin) * std::pow(unit(random), 9.6));
    const std::size_t offset = random() % (noise.size() - size + 1);
    std::string body(noise.data() + offset, size);
    std::memcpy(body.data(), &i, sizeof i);  // every object differs
    const std::string hash = quillon::digest_hex(quillon::DigestAlgorithm::Sha1, body);
    server.on("GET", "/" + hash.substr(0, 2) + "/" + hash,
              ScriptedResponse{.body = std::move(body), .content_type = "application/octet-stream"});
    if (i) index_text += ",";
    index_text += fmt::format("\"minecraft/objects/{}\":{{\"hash\":\"{}\",\"size\":{}}}", i, hash, size);
    hashes.push_back(hash);
    total += size;
  }
  index_text += "}}";
  TempDir work;
  const fs::path index = work / "index.json";
  std::ofstream(index, std::ios::binary) << index_text;

  quillon::Endpoints endpoints = quillon::current_endpoints();
  endpoints.assets = server.base_url();
  quillon::ScopedEndpoints scoped(endpoints);

  const double megabytes = static_cast<double>(total) / 1e6;
  double best_ours = 1e9, best_curl = 1e9;
  for (int r = 0; r < rounds; ++r) {
    best_curl = std::min(best_curl, quillon::bench::curl_parallel_fetch(curl, server.base_url(), hashes));
    server.clear_requests();
    best_ours = std::min(best_ours, run_launcher(index, files));
    server.clear_requests();
  }
  fmt::print("{} objects, {:.1f} MB, best of {} rounds; load average {}", files, megabytes, rounds,
             [] {
               std::ifstream in("/proc/loadavg");
               std::string a, b, c;
               in >> a >> b >> c;
               return a + " " + b + " " + c + "\n";
             }());
  fmt::print("launcher, download_asset_objects (32 in flight, SHA-1 checked): {:8.1f} MB/s  ({:.2f} s)\n",
             megabytes / best_ours, best_ours);
  fmt::print("curl --parallel --parallel-max 12:                              {:8.1f} MB/s  ({:.2f} s)\n",
             megabytes / best_curl, best_curl);
  fmt::print("ratio launcher/curl: {:.2f} (aim: at least 0.80)\n", best_curl / best_ours);
  return 0;
}
