// quillon-fake-packs: generated modpacks on 127.0.0.1, for trying the modpack commands by hand and for the
// benchmarks.
//
//   quillon-fake-packs [--files N] [--size BYTES | --size MIN-MAX] [--version TEXT]
//                      [--files-dir DIR --files-base URL]
//                      [--line-rate BYTES] [--unknown-sizes] [--answer-delay MS] [--body-delay MS]
//                      [--trickle-files K [--trickle-rate BYTES] [--trickle-stall-after BYTES]]
//                      [--redirects N [--redirected-files K]] [--file-delay MS]
//
// Prints the base address ("http://127.0.0.1:PORT") as the first line of standard output, then serves until
// SIGINT or SIGTERM:
//   - a published versioned modpack for quillon-cobble, quillon-rpg and their "-light" installations
//     (GET /v1/instances/{id}/version, /v1/instances/{id}/manifest, the files under /files/);
//   - packwiz packs at /modpacks/cobble/pack.toml and /modpacks/rpg/pack.toml, which is where the launcher
//     looks when the back-end address it is given is a loopback one.
// Every pack holds N files "mods/generated-NNN.jar" of BYTES bytes (default 8 of 262144), or of MIN to MAX
// bytes, most of them small. SIGHUP publishes the next version of every pack, with new content in every file;
// one line "published {version}" follows.
// With --files-dir the files are written to DIR/files/{sha512} instead of being served, and the versioned
// manifests name them under URL (a static server in front of DIR on 127.0.0.1); both packs then list the
// same files and no packwiz pack is served. The version records and manifests are also written as
// DIR/v1/instances/{id}/version and .../manifest, so that the static server can stand for the whole
// back-end. For benchmarks against a reference server.
// For trying slow lines by hand (served files only, not with --files-dir): --line-rate sends every body of the
// server through one line of BYTES per second shared by all connections; --unknown-sizes declares every
// file's "size" as 0; --answer-delay holds every answer MS milliseconds before its head (a far server);
// --body-delay holds every body MS milliseconds after its head has gone out (a server that writes the head,
// then the body a round trip later, as a far one does whose small bodies follow their heads);
// --trickle-files sends the first K files of each versioned pack at BYTES per second each (default 2), one
// byte at a time, and with --trickle-stall-after stops sending them after that many bytes, the connection
// kept open and silent; --redirects leads the first K files (default 1) of each packwiz pack through N
// redirects each, and --file-delay holds every answer of a packwiz pack's files (those redirects included) MS
// milliseconds before its head, while pack.toml, index.toml and the back-end answer on time.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/generated_packs.h"
#include "fakes/http_fake.h"
#include "fakes/modpack_backend.h"
#include "fakes/packwiz_host.h"

namespace {

using quillon::testing::FakeModpackBackend;
using quillon::testing::GeneratedFile;

struct Options {
  std::size_t files = 8;
  std::size_t size = 262144;
  std::size_t max_size = 0;  // 0: every file has `size` bytes
  std::string version = "1.0.0";
  std::string files_dir;
  std::string files_base;
  std::size_t line_rate = 0;
  bool unknown_sizes = false;
  std::size_t trickle_files = 0;
  std::size_t trickle_rate = 2;
  std::size_t trickle_stall_after = 0;  // 0: never
  std::size_t answer_delay_ms = 0;
  std::size_t body_delay_ms = 0;
  std::size_t redirects = 0;
  std::size_t redirected_files = 1;
  std::size_t file_delay_ms = 0;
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
    if (flag == "--unknown-sizes") {
      options.unknown_sizes = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) return false;
    if (flag == "--files") {
      if (!parse_count(argv[i + 1], options.files)) return false;
    } else if (flag == "--size") {
      std::string text = argv[i + 1];
      const std::size_t dash = text.find('-');
      if (dash != std::string::npos) {
        const std::string high = text.substr(dash + 1);
        text.resize(dash);
        if (!parse_count(high.c_str(), options.max_size)) return false;
      }
      if (!parse_count(text.c_str(), options.size)) return false;
      if (options.max_size != 0 && options.max_size < options.size) return false;
    } else if (flag == "--files-dir") {
      options.files_dir = argv[i + 1];
    } else if (flag == "--files-base") {
      options.files_base = argv[i + 1];
    } else if (flag == "--line-rate") {
      if (!parse_count(argv[i + 1], options.line_rate)) return false;
    } else if (flag == "--answer-delay") {
      if (!parse_count(argv[i + 1], options.answer_delay_ms)) return false;
    } else if (flag == "--body-delay") {
      if (!parse_count(argv[i + 1], options.body_delay_ms)) return false;
    } else if (flag == "--redirects") {
      if (!parse_count(argv[i + 1], options.redirects) || options.redirects > 50) return false;
    } else if (flag == "--redirected-files") {
      if (!parse_count(argv[i + 1], options.redirected_files)) return false;
    } else if (flag == "--file-delay") {
      if (!parse_count(argv[i + 1], options.file_delay_ms)) return false;
    } else if (flag == "--trickle-stall-after") {
      if (!parse_count(argv[i + 1], options.trickle_stall_after)) return false;
    } else if (flag == "--trickle-files") {
      if (!parse_count(argv[i + 1], options.trickle_files)) return false;
    } else if (flag == "--trickle-rate") {
      if (!parse_count(argv[i + 1], options.trickle_rate) || options.trickle_rate == 0 || options.trickle_rate > 1000) {
        return false;
      }
    } else if (flag == "--version") {
      options.version = argv[i + 1];
      if (options.version.empty()) return false;
    } else {
      return false;
    }
  }
  const bool served = options.files_dir.empty();
  if (!served && (options.line_rate != 0 || options.unknown_sizes || options.trickle_files != 0 ||
                  options.answer_delay_ms != 0 || options.body_delay_ms != 0 || options.redirects != 0 || options.file_delay_ms != 0)) {
    return false;
  }
  return served == options.files_base.empty();
}

// The packwiz pack's files at `prefix` answered late, the first ones behind redirects.
void serve_late_files(quillon::testing::FakeHttpServer& server, const Options& options, const std::string& prefix,
                      const std::vector<GeneratedFile>& files) {
  const auto delay = std::chrono::milliseconds(options.file_delay_ms);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string path = prefix + "/" + files[i].path;
    for (std::size_t hop = 1; i < options.redirected_files && hop <= options.redirects; ++hop) {
      const std::string next = prefix + "/moved-" + std::to_string(hop) + "/" + files[i].path;
      server.on("GET", path,
                quillon::testing::ScriptedResponse{
                    .status = 302, .headers = {{"Location", next}}, .content_type = "", .delay = delay});
      path = next;
    }
    server.on("GET", path,
              quillon::testing::ScriptedResponse{
                  .body = files[i].bytes, .content_type = "application/octet-stream", .delay = delay});
  }
}

void publish_all(FakeModpackBackend& backend, const Options& options, const std::string& version,
                 std::uint32_t number) {
  const struct {
    const char* pack;
    const char* name;
    const char* ids[2];
  } packs[] = {{"cobble", "Cobble", {"quillon-cobble", "quillon-cobble-light"}},
               {"rpg", "RPG", {"quillon-rpg", "quillon-rpg-light"}}};
  if (!options.files_dir.empty()) {
    const std::size_t max_size = options.max_size != 0 ? options.max_size : options.size;
    const auto files =
        quillon::testing::write_generated_files(options.files_dir, options.files, options.size, max_size, version);
    for (const auto& pack : packs) {
      for (const char* id : pack.ids) {
        const quillon::testing::VersionedPack versioned{.installation_id = id, .version = version,
                                                        .version_number = number};
        const std::string manifest = quillon::testing::versioned_manifest_json(versioned, files, options.files_base);
        const std::string record = quillon::testing::versioned_version_json(versioned, files, manifest);
        backend.serve_manifest(std::string("/v1/instances/") + id + "/manifest", manifest);
        backend.serve_version(id, record);
        // The same two answers as files, so that the static server can stand for the whole back-end.
        const std::filesystem::path folder = std::filesystem::path(options.files_dir) / "v1" / "instances" / id;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "manifest", std::ios::binary) << manifest;
        std::ofstream(folder / "version", std::ios::binary) << record;
      }
    }
    return;
  }
  for (const auto& pack : packs) {
    const auto files = options.max_size == 0
                           ? quillon::testing::generated_files(options.files, options.size, std::string(pack.pack) + version)
                           : quillon::testing::generated_files(options.files, options.size, options.max_size,
                                                               std::string(pack.pack) + version);
    for (const char* id : pack.ids) {
      quillon::testing::publish_versioned_pack(
          backend,
          {.installation_id = id, .version = version, .version_number = number, .unknown_sizes = options.unknown_sizes},
          files);
    }
    // The trickled files, one byte at a time.
    const auto gap = std::chrono::milliseconds(1000 / options.trickle_rate);
    for (std::size_t i = 0; i < std::min(options.trickle_files, files.size()); ++i) {
      quillon::testing::ScriptedResponse trickled{.body = files[i].bytes,
                                                  .content_type = "application/octet-stream",
                                                  .pace_bytes = 1,
                                                  .pace_gap = gap};
      if (options.trickle_stall_after != 0) trickled.stall_after = options.trickle_stall_after;
      backend.server().on("GET", "/files/" + quillon::testing::sha512_of(files[i].bytes), std::move(trickled));
    }
    const std::string prefix = std::string("/modpacks/") + pack.pack;
    quillon::testing::publish_packwiz_pack(backend.server(), prefix, pack.name, version, files);
    if (options.redirects != 0 || options.file_delay_ms != 0) {
      serve_late_files(backend.server(), options, prefix, files);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--files N] [--size BYTES | --size MIN-MAX] [--version TEXT]"
                 " [--files-dir DIR --files-base URL]"
                 " [--line-rate BYTES] [--unknown-sizes] [--answer-delay MS] [--body-delay MS]"
                 " [--trickle-files K [--trickle-rate BYTES] [--trickle-stall-after BYTES]]"
                 " [--redirects N [--redirected-files K]] [--file-delay MS]\n",
                 argv[0]);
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
  backend.server().set_line_rate(options.line_rate);
  backend.server().set_answer_delay(std::chrono::milliseconds(options.answer_delay_ms));
  backend.server().set_body_delay(std::chrono::milliseconds(options.body_delay_ms));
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
