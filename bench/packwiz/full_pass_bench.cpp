// A full pass of the packwiz sync over a pack that is already installed: the index digest changed, so every
// entry is hashed on disk and found unchanged.
// Usage: bench_packwiz <work folder> [files] [bytes per file] [linked|older]
// Builds "<work>/pack" (a local pack) and "<work>/game", installs once, then prints the best of three
// timed passes in seconds. With "linked", mods/ is a link to "<work>/shared-mods"; with "older" it is too, and
// each pass starts from the cache as a launcher that kept no digests wrote it, so each one also takes the digests
// of the files behind the link.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include "common/digest.h"
#include "packwiz/cache.h"
#include "packwiz/sync_run.h"

namespace fs = std::filesystem;
using namespace quillon;

namespace {

std::string sha256(const std::string& bytes) { return digest_hex(DigestAlgorithm::Sha256, bytes); }

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// index.toml with a varying comment (a new index digest each time) and pack.toml naming it.
void publish(const fs::path& pack, const std::string& entries, int round) {
  const std::string index = "# round " + std::to_string(round) + "\nhash-format = \"sha256\"\n" + entries;
  write(pack / "index.toml", index);
  write(pack / "pack.toml", "name = \"Bench\"\nversion = \"" + std::to_string(round) +
                                "\"\n[index]\nfile = \"index.toml\"\nhash-format = \"sha256\"\nhash = \"" +
                                sha256(index) + "\"\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_packwiz <work folder> [files] [bytes per file] [linked|older]\n";
    return 2;
  }
  const fs::path work = argv[1];
  const int files = argc > 2 ? std::stoi(argv[2]) : 300;
  const std::size_t size = argc > 3 ? std::stoul(argv[3]) : 1 << 20;
  const std::string mode = argc > 4 ? argv[4] : "";
  const bool older = mode == "older";
  const bool linked = older || mode == "linked";
  const fs::path pack = work / "pack";
  const fs::path game = work / "game";
  fs::create_directories(game);
  if (linked) {
    fs::create_directories(work / "shared-mods");
    fs::create_directory_symlink(work / "shared-mods", game / "mods");
  }

  std::mt19937_64 random(46);
  std::string entries;
  for (int i = 0; i < files; ++i) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string name = "mods/mod-" + std::to_string(i) + ".jar";
    write(pack / name, bytes);
    entries += "[[files]]\nfile = \"" + name + "\"\nhash = \"" + sha256(bytes) + "\"\n";
  }
  const std::string url = "file://" + (pack / "pack.toml").string();

  publish(pack, entries, 0);
  auto first = packwiz::sync_packwiz_pack({}, "bench", url, game);
  if (!first) {
    std::cerr << first.error() << "\n";
    return 1;
  }
  double best = 0;
  for (int round = 1; round <= 3; ++round) {
    publish(pack, entries, round);
    if (older) {
      std::optional<packwiz::PackwizCache> cache = packwiz::load_packwiz_cache(game);
      if (!cache) {
        std::cerr << "no cache after the install\n";
        return 1;
      }
      cache->reading = 0;
      cache->mod_files.clear();
      cache->placed_digests.clear();
      std::ofstream(packwiz::packwiz_cache_path(game), std::ios::binary | std::ios::trunc)
          << packwiz::serialize_packwiz_cache(*cache);
    }
    const auto start = std::chrono::steady_clock::now();
    auto result = packwiz::sync_packwiz_pack({}, "bench", url, game);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result || std::get<packwiz::PackwizUpdated>(*result).unchanged != static_cast<std::uint64_t>(files)) {
      std::cerr << "the pass did not find every file unchanged: " << result.error() << "\n";
      return 1;
    }
    if (best == 0 || seconds < best) best = seconds;
  }
  std::printf("%.4f\n", best);
  return 0;
}
