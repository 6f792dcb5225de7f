// quillon-fake-packs: generated modpacks on 127.0.0.1, for trying the modpack commands by hand and for the
// benchmarks.
//
//   quillon-fake-packs [--files N] [--size BYTES] [--version TEXT]
//
// Prints the base address ("http://127.0.0.1:PORT") as the first line of standard output, then serves until
// SIGINT or SIGTERM:
//   - a published versioned modpack for quillon-cobble, quillon-rpg and their "-light" installations
//     (GET /v1/instances/{id}/version, /v1/instances/{id}/manifest, the files under /files/);
//   - packwiz packs at /modpacks/cobble/pack.toml and /modpacks/rpg/pack.toml, which is where the launcher
//     looks when the back-end address it is given is a loopback one.
// Every pack holds N files "mods/generated-NNN.jar" of BYTES bytes (default 8 of 262144). SIGHUP publishes
// the next version of every pack, with new content in every file; one line "published {version}" follows.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fakes/generated_packs.h"
#include "fakes/modpack_backend.h"

namespace {

using quillon::testing::FakeModpackBackend;
using quillon::testing::GeneratedFile;

struct Options {
  std::size_t files = 8;
  std::size_t size = 262144;
  std::string version = "1.0.0";
};

bool parse_count(const char* text, std::size_t& out) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || text[0] == '-') return false;
  out = static_cast<std::size_t>(value);
  return true;
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return false;
    if (flag == "--files") {
      if (!parse_count(argv[i + 1], options.files)) return false;
    } else if (flag == "--size") {
      if (!parse_count(argv[i + 1], options.size)) return false;
    } else if (flag == "--version") {
      options.version = argv[i + 1];
      if (options.version.empty()) return false;
    } else {
      return false;
    }
  }
  return true;
}

void publish_all(FakeModpackBackend& backend, const Options& options, const std::string& version,
                 std::uint32_t number) {
  const struct {
    const char* pack;
    const char* name;
    const char* ids[2];
  } packs[] = {{"cobble", "Cobble", {"quillon-cobble", "quillon-cobble-light"}},
               {"rpg", "RPG", {"quillon-rpg", "quillon-rpg-light"}}};
  for (const auto& pack : packs) {
    const auto files = quillon::testing::generated_files(options.files, options.size, std::string(pack.pack) + version);
    for (const char* id : pack.ids) {
      quillon::testing::publish_versioned_pack(
          backend, {.installation_id = id, .version = version, .version_number = number}, files);
    }
    quillon::testing::publish_packwiz_pack(backend.server(), std::string("/modpacks/") + pack.pack, pack.name, version,
                                           files);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--files N] [--size BYTES] [--version TEXT]\n", argv[0]);
    return 2;
  }
  // The server's threads inherit this mask, so the signals reach only the wait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  FakeModpackBackend backend;
  std::uint32_t number = 1;
  std::string version = options.version;
  publish_all(backend, options, version, number);
  std::printf("%s\n", backend.base_url().c_str());
  std::fflush(stdout);

  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) return 1;
    if (signal != SIGHUP) break;
    ++number;
    version = options.version + "." + std::to_string(number);
    publish_all(backend, options, version, number);
    backend.server().clear_requests();
    std::printf("published %s\n", version.c_str());
    std::fflush(stdout);
  }
  return 0;
}
