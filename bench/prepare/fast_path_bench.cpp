// The preparation's fast path on a complete installation: prepare_instance_files when nothing is to be
// done (600 libraries, 300 managed files in a warm verification index, 3 packages of 2,000 files), beside a
// stat(2) walk over the same paths and one load and save of the local database, all in the same run.
//
//   bench_prepare_fast_path [iterations]   (default 30; each figure is the median)
//
// The manifest comes from a loopback back-end (the local database keeps no package lists), so the fast
// path also holds one loopback request; its time is measured on its own and printed too.

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/digest.h"
#include "fakes/client_home.h"
#include "fakes/http_fake.h"
#include "instances/local_db.h"
#include "instances/manifest.h"
#include "instances/manifest_fingerprint.h"
#include "instances/manifest_source.h"
#include "prepare/existing_install.h"
#include "prepare/maven.h"
#include "prepare/pipeline.h"

namespace {

namespace fs = std::filesystem;
namespace qt = quillon::testing;
using namespace quillon;

// Sizes of the complete installation: 600 libraries, 300 managed files and 3 packages of 2,000
// files each. With the client jar and the 3 metadata files, `walked` holds 1 + 600 + 300 + 6,000 +
// 3 = 6,904 paths.
constexpr const char* kId = "bench-inst";
constexpr int kLibraries = 600;
constexpr int kManagedFiles = 300;
constexpr int kPackages = 3;
constexpr int kPackageFiles = 2000;

// Creates the parent folders first and truncates, so writing a path twice keeps only the last
// text.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs `work` `iterations` times and returns the middle of the sorted times. For 30 runs this is
// index 15, the upper of the two middle values. `main` keeps `iterations` at 1 or more, so `times`
// is never empty.
double median_ms(int iterations, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < iterations; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atoi return 0, which is raised to 1.
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  qt::TempClientHome home;
  qt::FakeHttpServer backend;
  const fs::path instance = home.data_dir() / "instances" / kId;
  const fs::path game = instance / "game";
  const fs::path shared = home.cache_dir() / "minecraft";
  std::vector<fs::path> walked;

  instances::InstanceManifest manifest;
  manifest.instance_uuid = kId;
  manifest.minecraft_version = "1.20.1";
  manifest.loader = "fabric";
  manifest.loader_version = "0.16.14";
  manifest.java_version = 17;
  // The install state marks assets complete and records the path of each download in the shared
  // cache. The fast path then finds everything already recorded.
  nlohmann::json state;
  state["instance_uuid"] = kId;
  state["downloads"]["assets"]["complete"] = true;
  write_text(shared / "versions/1.20.1/1.20.1.jar", "client jar");
  state["downloads"]["client_jar"]["path"] = (shared / "versions/1.20.1/1.20.1.jar").string();
  walked.push_back(shared / "versions/1.20.1/1.20.1.jar");
  state["downloads"]["libraries"] = nlohmann::json::array();
  for (int i = 0; i < kLibraries; ++i) {
    const fs::path path = shared / "libraries" / fmt::format("org/bench/lib{0}/1/lib{0}-1.jar", i);
    write_text(path, "library " + std::to_string(i));
    state["downloads"]["libraries"].push_back({{"id", fmt::format("org.bench:lib{}:1", i)}, {"path", path.string()}});
    walked.push_back(path);
  }
  for (int i = 0; i < kManagedFiles; ++i) {
    // Odd indexes go to mods and even ones to config; for example, i = 7 gives "mods/file007.bin".
    const std::string relative = fmt::format("{}/file{:03}.bin", i % 2 ? "mods" : "config", i);
    // Each file is 1,024 copies of one letter, cycling through the alphabet every 26 files. Its
    // size and SHA-1 checksum in the manifest match these bytes exactly.
    const std::string bytes(1024, static_cast<char>('a' + i % 26));
    write_text(game / relative, bytes);
    instances::ManifestFile file;
    file.path = relative;
    file.size = bytes.size();
    file.checksum = "sha1:" + digest_hex(DigestAlgorithm::Sha1, bytes);
    manifest.files.push_back(file);
    walked.push_back(game / relative);
  }
  state["downloads"]["packages"] = nlohmann::json::array();
  for (int p = 0; p < kPackages; ++p) {
    const std::string folder = fmt::format("resourcepacks/pack{}", p);
    // 63 'a' characters plus the package number give 64 characters, distinct for each package. The
    // manifest and the install state hold the same string, so they agree.
    const std::string checksum = "sha256:" + std::string(63, 'a') + std::to_string(p);
    manifest.packages.push_back({fmt::format("pack{}", p), folder, "pack.zip", "", 1, checksum});
    nlohmann::json files = nlohmann::json::array();
    for (int f = 0; f < kPackageFiles; ++f) {
      const std::string relative = fmt::format("{}/f{:04}.txt", folder, f);
      write_text(game / relative, "x");
      files.push_back(relative);
      walked.push_back(game / relative);
    }
    state["downloads"]["packages"].push_back(
        {{"id", fmt::format("pack{}", p)}, {"checksum", checksum}, {"files", files}});
  }
  const fs::path metadata = instance / "metadata";
  // The metadata files are written as "{}" and are stat'ed too, so the walk covers every file the
  // fast path is expected to look at.
  for (const std::string& name : {std::string("version_manifest_v2.json"), std::string("minecraft-1.20.1.json"),
                                  prepare::loader_profile_file_name("fabric", "1.20.1", "0.16.14")}) {
    write_text(metadata / name, "{}");
    walked.push_back(metadata / name);
  }
  // The fingerprint must be taken after the manifest is complete. A later change to `manifest`
  // would no longer match the stored "manifest_sha256".
  auto fingerprint = instances::compute_manifest_sha256(manifest);
  if (!fingerprint.ok()) {
    std::fprintf(stderr, "fingerprint: %s\n", fingerprint.error().c_str());
    return 1;
  }
  state["manifest_sha256"] = *fingerprint;
  write_text(instance / "install_state.json", state.dump(2));
  // The back-end serves this same manifest, so the fetched manifest matches the fingerprint in the
  // install state.
  backend.on("GET", std::string("/v1/instances/") + kId + "/manifest",
             qt::ScriptedResponse{.body = instances::instance_manifest_to_json(manifest)});

  prepare::PrepareRequest request;
  request.instance_uuid = kId;
  request.backend_url = backend.base_url();
  prepare::PrepareSettings settings;
  settings.backend.use_proxy_env = false;
  // The first run writes the marker and the verification index: the installation is then warm.
  auto warm = prepare::prepare_instance_files(request, settings);
  if (!warm.ok() || warm->progress != 100) {
    std::fprintf(stderr, "the installation is not complete: %s\n", warm.error().c_str());
    return 1;
  }

  bool failed = false;
  // `failed` is OR-ed in every iteration, so one failure in any run of any step fails the whole
  // program.
  const double fast = median_ms(iterations, [&] {
    auto state = prepare::prepare_instance_files(request, settings);
    failed |= !state.ok();
  });
  const double walk = median_ms(iterations, [&] {
    // Baseline for the fast path: one stat call over each path the installation holds, with no
    // other work.
    struct stat info {};
    for (const fs::path& path : walked) failed |= ::stat(path.c_str(), &info) != 0;
  });
  const double database = median_ms(iterations, [&] {
    auto loaded = instances::load_local_backend_db();
    // The save reports a failure by returning a value, so `has_value()` counts as a failure.
    failed |= !loaded.ok() || instances::save_local_backend_db(*loaded.db).has_value();
  });
  const double fetch = median_ms(iterations, [&] {
    failed |=
        !instances::fetch_instance_manifest(settings.backend, backend.base_url(), kId, std::nullopt, std::nullopt).ok();
  });
  const double check = median_ms(iterations, [&] {
    // The check must also report the installation complete; a result of false counts as a failure,
    // like an error.
    auto complete = prepare::check_existing_install(instance, manifest);
    failed |= !complete.ok() || !*complete;
  });
  if (failed) {
    std::fprintf(stderr, "a measured step failed\n");
    return 1;
  }
  std::printf("paths stat'ed: %zu, iterations: %d (medians)\n", walked.size(), iterations);
  std::printf("fast path (prepare_instance_files): %.2f ms\n", fast);
  std::printf("stat walk over the same paths:      %.2f ms\n", walk);
  std::printf("one database load and save:         %.2f ms\n", database);
  std::printf("one loopback manifest fetch:        %.2f ms\n", fetch);
  std::printf("of which the existing-install check:  %.2f ms\n", check);
  // The database load and save is treated as a fixed cost and subtracted. What remains is compared
  // with the bare stat walk, so a ratio near 1 means the fast path costs little more than looking
  // at each file once.
  std::printf("ratio (fast path - database) / stat walk:         %.2f\n", (fast - database) / walk);
  std::printf("ratio (fast path - database - fetch) / stat walk: %.2f\n", (fast - database - fetch) / walk);
  return 0;
}
