// A whole sync whose disk fills up while the files come: the write that finds no space ends the download step
// at once with its own text, no file is asked for twice, no part file of the step is left to hold the space,
// and what the step already delivered stays in the object store. The failing write is injected at the
// writer (common/fd_io.h) for one part file, after the others have gone as far as the case needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/fd_io.h"
#include "common/os_error.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/wait.h"
#include "fakes/write_fault.h"
#include "modpack/sync.h"
#include "update_support.h"

namespace quillon::modpack::full_disk_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::ScriptedResponse;
using ::quillon::testing::TempClientHome;
using testing::bytes_of;
using testing::outcome;
using testing::PackFile;
using testing::PackServer;
using namespace std::chrono_literals;

using testing::kId;

// Writes to `part` (known by its name, unique in the test) fail with `error` once `ready` holds; every other
// write goes through.
::quillon::testing::ScopedWriteFault fault_at(const fs::path& part, int error, std::function<bool()> ready) {
  return ::quillon::testing::ScopedWriteFault([name = part.filename(), error, ready = std::move(ready)](const fs::path& path) {
    if (path.filename() != name) return 0;
    ::quillon::testing::wait_until(ready);
    return error;
  });
}

std::uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::vector<std::string> names_in_if_any(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  return names;
}

class FullDiskSync : public ::testing::Test {
 protected:
  FullDiskSync() { settings.timeouts.backoff_step = 10ms; }

  ModpackSyncResult sync() { return sync_versioned_modpack(kId, server.base_url(), ModpackProgressReporter{}, settings); }

  // How many requests asked for one file's address.
  std::size_t requests_for(const PackFile& file) {
    const std::string url = file.source["url"];
    const std::string path = url.substr(server.base_url().size());
    std::size_t count = 0;
    for (const auto& request : server.backend.server().requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  PackServer server{kId};  // first: its TLS set-up lives outside the private home
  TempClientHome home;
  ModpackNetSettings settings = server.settings();
  fs::path store = home.data_dir() / "instances" / kId / "modpack" / "descargas";
  fs::path partials = store / "partes";
  fs::path objects = store / "objetos";
};

// One row per error number of a full disk.
class FullDiskTest : public FullDiskSync, public ::testing::WithParamInterface<int> {};

// A file and a bundle that arrived before the disk filled stay delivered (the bundle's archive goes, as every
// part file of the step does); the file being written when the disk filled, one whose size nobody declared,
// and a slow file still on its way are asked for once each and leave nothing behind.
TEST_P(FullDiskTest, EndsTheStepAtOnceAndLeavesNoPartFile) {
  const PackFile early = server.url_file("mods/early.jar", bytes_of(20'000, 'e'));
  std::vector<PackFile> bundle = server.bundle_files("base", {{"config/base.txt", "base=1\n"}});
  PackFile big = server.url_file("mods/big.jar", bytes_of(400'000, 'b'));
  big.declared_size = 0;
  // 200 KB at 2 KB each 50 ms: about five seconds, far longer than the rest of the step takes.
  const PackFile slow = server.served_file(
      "mods/slow.jar", bytes_of(200'000, 's'),
      {ScriptedResponse{.content_type = "", .honour_range = true, .pace_bytes = 2048, .pace_gap = 50ms}});
  std::vector<PackFile> files{early, big, slow};
  files.insert(files.end(), bundle.begin(), bundle.end());
  server.publish("1.0.0", 1, files);

  const fs::path big_part = partials / (sha512_hex(big.bytes) + ".part");
  const fs::path slow_part = partials / (sha512_hex(slow.bytes) + ".part");
  const fs::path early_object = objects / sha512_hex(early.bytes);
  const fs::path bundled_object = objects / sha512_hex(bundle[0].bytes);
  // The disk fills once the early file and the bundle's file are in the store and the slow file has begun.
  const auto fault = fault_at(big_part, GetParam(), [&] {
    return fs::exists(early_object) && fs::exists(bundled_object) && size_of(slow_part) > 0;
  });

  EXPECT_EQ(outcome(sync()), "error: " + no_space_text(partials));
  EXPECT_EQ(requests_for(big), 1u);
  EXPECT_EQ(requests_for(slow), 1u);
  EXPECT_EQ(requests_for(early), 1u);
  EXPECT_EQ(names_in_if_any(partials), std::vector<std::string>{});
  EXPECT_EQ(::quillon::testing::read_file(early_object), early.bytes);
  EXPECT_EQ(::quillon::testing::read_file(bundled_object), bundle[0].bytes);
}

INSTANTIATE_TEST_SUITE_P(NoSpace, FullDiskTest, ::testing::Values(ENOSPC, EDQUOT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == ENOSPC ? std::string("ENOSPC") : std::string("EDQUOT");
                         });

// A .mrpack package whose part file finds the disk full ends the step with the same text, and its part file
// goes too.
TEST_F(FullDiskSync, APackageOnAFullDiskEndsTheStep) {
  std::vector<PackFile> files = server.mrpack_files({{"config/pack.txt", bytes_of(30'000, 'p')}});
  const PackFile early = server.url_file("mods/early.jar", bytes_of(20'000, 'e'));
  files.push_back(early);
  server.publish("1.0.0", 1, files);
  const std::string pack_sha = files[0].source["pack_sha512"];
  const fs::path early_object = objects / sha512_hex(early.bytes);
  const auto fault = fault_at(partials / (pack_sha + ".mrpack.part"), ENOSPC, [&] { return fs::exists(early_object); });

  EXPECT_EQ(outcome(sync()), "error: " + no_space_text(partials));
  EXPECT_EQ(names_in_if_any(partials), std::vector<std::string>{});
  EXPECT_EQ(::quillon::testing::read_file(early_object), early.bytes);
}

}  // namespace
}  // namespace quillon::modpack::full_disk_test
