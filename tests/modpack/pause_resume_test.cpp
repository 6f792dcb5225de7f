// Pause and resume of a modpack sync in the middle of real transfers: the operation frame of the commands
// around a whole sync, against the loopback back-end whose large files trickle out slowly.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/wait.h"
#include "instances/download_control.h"
#include "modpack/progress.h"
#include "modpack/sync.h"
#include "update_support.h"

namespace quillon::modpack::pause_resume_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::ScriptedResponse;
using ::quillon::testing::wait_until;
using testing::PackFile;
using testing::PackServer;

using testing::kId;
constexpr auto kBound = std::chrono::seconds(60);

std::uintmax_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

class PauseResume : public ::testing::Test {
 protected:
  PauseResume() { instances::reset_download_control_for_test(); }
  ~PauseResume() override { instances::reset_download_control_for_test(); }

  // A back-end file that trickles out (16 KiB every 20 ms) while `throttled` holds, honouring ranges.
  PackFile slow_file(const std::string& path, const std::string& name, std::string bytes) {
    const std::string route = "/files/" + name;
    server.backend.server().on("GET", route, [this, bytes](const ::quillon::testing::RecordedRequest&) {
      ScriptedResponse reply{.body = bytes, .content_type = "application/octet-stream", .honour_range = true};
      if (throttled) {
        reply.pace_bytes = 16 * 1024;
        reply.pace_gap = std::chrono::milliseconds(20);
      }
      return reply;
    });
    return {path, std::move(bytes), {{"type", "url"}, {"url", server.base_url() + route}}};
  }

  // The modpack_sync command's frame around one sync.
  Outcome<ModpackSyncSummary> sync_in_frame() {
    return instances::run_controlled_download(kId, [this] {
      return [this](instances::AttemptControl&) -> Outcome<ModpackSyncSummary> {
        auto result = run_modpack_sync(kId, server.base_url(), {}, server.settings());
        if (!result.ok()) return Failed{result.error().message};
        return std::move(result).value();
      };
    });
  }

  PackServer server{kId};
  ::quillon::testing::TempClientHome home;
  fs::path modpack = home.data_dir() / "instances" / kId / "modpack";
  std::atomic<bool> throttled{true};
};

TEST_F(PauseResume, PauseAbortsTheTransfersAndResumeFetchesOnlyWhatIsMissing) {
  // Two small files that arrive at once, two large ones that would take seconds each.
  std::vector<PackFile> files{server.url_file("mods/small-a.jar", "small a"),
                              server.url_file("mods/small-b.jar", "small b")};
  std::string big_one(3 << 20, 'x');
  std::string big_two(3 << 20, 'y');
  big_one[1000] = '1';
  big_two[2000] = '2';
  files.push_back(slow_file("mods/big-one.jar", "big-one", big_one));
  files.push_back(slow_file("mods/big-two.jar", "big-two", big_two));
  server.publish("1.0.0", 1, files);
  const fs::path objects = modpack / "descargas" / "objetos";
  const fs::path parts = modpack / "descargas" / "partes";
  const auto part_of = [&](const PackFile& f) { return parts / (sha512_hex(f.bytes) + ".part"); };

  auto running = std::async(std::launch::async, [this] { return sync_in_frame(); });
  // A failed check never leaves the operation paused for the future's destructor to wait on.
  struct CancelOnExit {
    ~CancelOnExit() { (void)instances::control_instance_download(kId, "cancel"); }
  } cancel_on_exit;

  // The small files are stored and both large transfers have begun to fill their part files.
  ASSERT_TRUE(wait_until(
      [&] {
        return fs::exists(objects / sha512_hex(files[0].bytes)) && fs::exists(objects / sha512_hex(files[1].bytes)) &&
               size_or_zero(part_of(files[2])) > 0 && size_or_zero(part_of(files[3])) > 0;
      },
      kBound));
  ASSERT_EQ(instances::control_instance_download(kId, "pause"), std::nullopt);

  // The server sees both transfers given up, well before either could have ended on its own.
  ASSERT_TRUE(wait_until([&] { return server.backend.server().paced_bodies_in_flight() == 0; }, kBound));
  std::map<fs::path, std::uintmax_t> paused;
  for (const PackFile& f : {files[2], files[3]}) {
    paused[part_of(f)] = size_or_zero(part_of(f));
    EXPECT_GT(paused[part_of(f)], 0u) << f.path;
    EXPECT_LT(paused[part_of(f)], f.bytes.size()) << f.path;
    EXPECT_FALSE(fs::exists(objects / sha512_hex(f.bytes))) << f.path;
  }
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Nothing feeds the part files any more.
  for (const auto& [part, size] : paused) EXPECT_EQ(size_or_zero(part), size) << part;

  throttled = false;
  ASSERT_EQ(instances::control_instance_download(kId, "resume"), std::nullopt);
  ASSERT_EQ(running.wait_for(kBound), std::future_status::ready);
  auto summary = running.get();
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(serialize_modpack_sync_summary(*summary),
            R"({"estado":"actualizado","version":"1.0.0","descargados":4,"borrados":0,"conservados":[]})");
  const fs::path game = home.data_dir() / "instances" / kId / "game";
  for (const PackFile& f : files) {
    EXPECT_EQ(::quillon::testing::read_file(game / f.path), f.bytes) << f.path;
  }

  // The small files were fetched once; each large one was asked for again from where its part file stood.
  std::map<std::string, std::vector<std::string>> ranges;
  for (const auto& request : server.backend.server().requests()) {
    if (request.path.starts_with("/files/")) ranges[request.path].push_back(request.header("range"));
  }
  for (const auto& [path, asked] : ranges) {
    if (path.ends_with("small-a.jar") || path.ends_with("small-b.jar")) {
      EXPECT_EQ(asked.size(), 1u) << path;
    }
  }
  for (const auto& [name, f] : {std::pair{"/files/big-one", files[2]}, std::pair{"/files/big-two", files[3]}}) {
    const auto& asked = ranges[name];
    ASSERT_EQ(asked.size(), 2u) << name;
    EXPECT_EQ(asked[0], "");
    EXPECT_EQ(asked[1], "bytes=" + std::to_string(paused[part_of(f)]) + "-") << name;
  }
}

}  // namespace
}  // namespace quillon::modpack::pause_resume_test
