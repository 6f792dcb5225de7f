// Downloads a game-like asset set (2,000 objects of 4-400 KiB, about 300 MB, each checked against its
// SHA-1) from a loopback server through the launcher's bounded object stream, and fetches the same list
// with `curl --parallel --parallel-max 12`. Prints both throughputs and their ratio (best of N rounds).
//
//   bench_download [--files N] [--rounds N] [--curl PATH]


#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/digest.h"
#include "fakes/http_fake.h"
#include "fakes/temp_dir.h"
#include "../support/curl_parallel.h"
#include "net/download_streams.h"

namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::ScriptedResponse;
using quillon::testing::TempDir;
using Clock = std::chrono::steady_clock;

// hash is the SHA-1 hex of the object's body, path is the server path "/<first two hex>/<hash>",
// and size is the body length in bytes.
struct Object {
  std::string hash;
  std::string path;
  std::size_t size;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns the seconds taken to drain a stream over every object into a fresh TempDir, laid out as
// objects/<two hex>/<hash>. Building the task list is left out of the timing. Any failed object,
// or a count that differs from objects.size(), ends the process with status 1.
double run_launcher(const std::vector<Object>& objects, const std::string& base, std::size_t streams) {
  TempDir dir;
  quillon::net::ClientOptions options;
  options.use_proxy_env = false;
  quillon::net::HttpClient client(options);
  std::vector<quillon::net::AssetTask> tasks;
  for (const auto& o : objects) {
    tasks.push_back({o.hash, base + o.path, dir / "objects" / o.hash.substr(0, 2) / o.hash, false});
  }
  auto start = Clock::now();
  auto stream = quillon::net::asset_object_stream(std::move(tasks), client, streams);
  std::size_t done = 0;
  // The loop ends when next() returns an empty result, after the last object.
  while (auto result = stream->next()) {
    if (!result->ok()) {
      std::fprintf(stderr, "download failed: %s\n", result->error.c_str());
      std::exit(1);
    }
    ++done;
  }
  double elapsed = seconds_since(start);
  if (done != objects.size()) std::exit(1);
  return elapsed;
}


}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 2000;
  int rounds = 3;
  std::string curl = "curl";
  // Options are read in flag/value pairs. A trailing flag with no value is ignored, and an unknown
  // flag skips the word after it. A non-numeric value for --files or --rounds makes stoul or stoi
  // throw.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) files = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--curl") == 0) curl = argv[i + 1];
  }

  // Sizes between 4 and 400 KiB, most of them small, like a game's asset objects.
  std::mt19937_64 random(20261213);
  // Each object body is a slice of this 400 KiB buffer.
  std::vector<char> noise(400 * 1024);
  for (auto& c : noise) c = static_cast<char>(random());
  FakeHttpServer server;
  std::vector<Object> objects;
  std::vector<std::string> hashes;
  std::size_t total = 0;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t i = 0; i < files; ++i) {
    // 4 KiB plus 396 KiB times u^1.5, where u is uniform in [0, 1). The exponent pushes most sizes
    // toward the small end. For u = 0.25 the factor is 0.125, giving 4096 + 50,688 = 54,784 bytes.
    // The largest size stays below the buffer length, so the offset range below is at least 1.
    std::size_t size = 4 * 1024 + static_cast<std::size_t>(396.0 * 1024 * std::pow(unit(random), 1.5));
    std::size_t offset = random() % (noise.size() - size + 1);
    std::string body(noise.data() + offset, size);
    // Copying the index into the first 8 bytes (every body is at least 4096 bytes) gives each
    // object its own bytes and hash, even where two slices coincide.
    std::memcpy(body.data(), &i, sizeof i);  // every object differs
    std::string hash = quillon::digest_hex(quillon::DigestAlgorithm::Sha1, body);
    std::string path = "/" + hash.substr(0, 2) + "/" + hash;
    server.on("GET", path, ScriptedResponse{.body = std::move(body), .content_type = "application/octet-stream"});
    objects.push_back({hash, path, size});
    hashes.push_back(hash);
    total += size;
  }
  const std::string base = server.base_url();
  const double megabytes = static_cast<double>(total) / 1e6;

  // Starting at 1e9 seconds means the first round always replaces each best time.
  double best_32 = 1e9, best_12 = 1e9, best_curl = 1e9;
  for (int r = 0; r < rounds; ++r) {
    // Each round runs curl, then the launcher at kAssetStreamLimit, then the launcher at 12 in
    // flight. The server's request log is cleared after each run.
    best_curl = std::min(best_curl, quillon::bench::curl_parallel_fetch(curl, base, hashes));
    server.clear_requests();
    best_32 = std::min(best_32, run_launcher(objects, base, quillon::net::kAssetStreamLimit));
    server.clear_requests();
    best_12 = std::min(best_12, run_launcher(objects, base, 12));
    server.clear_requests();
  }
  fmt::print("{} files, {:.1f} MB, best of {} rounds\n", files, megabytes, rounds);
  fmt::print("launcher, object stream ({} in flight, SHA-1 checked): {:8.1f} MB/s  ({:.2f} s)\n",
             quillon::net::kAssetStreamLimit, megabytes / best_32, best_32);
  fmt::print("launcher, 12 in flight (SHA-1 checked):               {:8.1f} MB/s  ({:.2f} s)\n",
             megabytes / best_12, best_12);
  fmt::print("curl --parallel --parallel-max 12:                    {:8.1f} MB/s  ({:.2f} s)\n",
             megabytes / best_curl, best_curl);
  // Curl time divided by launcher time, so a value above 1 means the launcher was faster. For
  // example, curl at 2.0 s and launcher at 1.6 s give 1.25.
  fmt::print("ratio launcher/curl: {:.2f} (object stream), {:.2f} (12 in flight)\n", best_curl / best_32,
             best_curl / best_12);
  return 0;
}
