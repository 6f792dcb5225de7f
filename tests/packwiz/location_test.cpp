/*
 * Checks how resolve_packwiz_pack_url picks a pack's address from an installation id, an instance
 * folder and an optional back end. Each table row builds a fresh temporary instance holding only
 * its own files. It gives the client only its own variables, loads endpoints that override
 * nothing, and compares the result with the expected address, or with none. Together the rows fix
 * an order of sources: an address file in the instance, then a base-url file, then two base
 * variables, then a local back end, then the default base. A base gets the pack name from the id
 * and then /pack.toml. Two more tests cover an endpoint override of the default base, and address
 * files that are FIFOs or devices.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "common/client_home.h"
#include "common/endpoints.h"
#include "fakes/table_env.h"
#include "fakes/temp_dir.h"
#include "packwiz/location.h"
#include "support.h"

namespace quillon::packwiz::location_test {
namespace {

using quillon::testing::table_env;
using quillon::testing::TempDir;
using testing::row_name;

// Base used when no file, variable or local back end gives one; rows build their expected address
// as this plus /name/pack.toml.
const std::string kDefaultBase = "https://static.ferncastwood.com/quillon-modpacks";

// One case: the files and variables to set up, the back end passed, and the address expected,
// where none means no address could be found.
struct LocationRow {
  std::string name;
  std::string installation_id;
  std::map<std::string, std::string> files;  // path under the instance folder -> content
  std::map<std::string, std::string> env;
  std::optional<std::string> backend;
  std::optional<std::string> expected;
};

// Lets gtest print a failing row by its name instead of dumping every field.
void PrintTo(const LocationRow& row, std::ostream* os) { *os << row.name; }

class LocationTable : public ::testing::TestWithParam<LocationRow> {};

TEST_P(LocationTable, FindsThePackAddress) {
  const LocationRow& row = GetParam();
  // The lookup finds no override for any name, so the default base stays kDefaultBase in every
  // row.
  ScopedEndpoints endpoints(load_endpoints([](const char*) -> const char* { return nullptr; }));
  // The client sees only the row's variables, so rows with kNoEnv fall through to the back end or
  // the default.
  ScopedClientEnv env(table_env(row.env));
  TempDir dir;
  const auto instance = dir / "instances" / "one";
  for (const auto& [relative, content] : row.files) {
    // Parents first, so an entry such as metadata/packwiz.url/inner turns packwiz.url into a
    // folder instead of a file.
    std::filesystem::create_directories((instance / relative).parent_path());
    // Binary mode writes a \r\n pair and a byte that is not UTF-8 exactly as the row gives them.
    std::ofstream(instance / relative, std::ios::binary) << content;
  }
  // The rows expect address files to be read for any id, trimmed at both ends with their trailing
  // slashes kept, and a blank or unreadable one to pass on to the next source.
  EXPECT_EQ(resolve_packwiz_pack_url(row.installation_id, instance, row.backend), row.expected);
}

const std::map<std::string, std::string> kNoFiles;
const std::map<std::string, std::string> kNoEnv;

INSTANTIATE_TEST_SUITE_P(
    Rows, LocationTable,
    ::testing::Values(
        LocationRow{"metadata address with a line break for any id", "3f2a9c1e-uuid",
                    {{"metadata/packwiz.url", "https://packs.example/x/pack.toml\n"}}, kNoEnv, std::nullopt,
                    "https://packs.example/x/pack.toml"},
        LocationRow{"blank metadata address then the game folder", "quillon-cobble",
                    {{"metadata/packwiz.url", " \n\t"}, {"game/packwiz.url", "file:///srv/pack.toml"}}, kNoEnv,
                    std::nullopt, "file:///srv/pack.toml"},
        LocationRow{"address in the instance folder itself keeps its slashes", "quillon-rpg",
                    {{"packwiz.url", "  https://packs.example/rpg/// \r\n"}}, kNoEnv, std::nullopt,
                    "https://packs.example/rpg///"},
        LocationRow{"address file that is not utf 8 passes on", "quillon-rpg",
                    {{"metadata/packwiz.url", "https://a.example/\xff"}, {"packwiz.url", "https://b.example/p.toml"}},
                    kNoEnv, std::nullopt, "https://b.example/p.toml"},
        LocationRow{"address file that is a folder passes on", "quillon-rpg",
                    {{"metadata/packwiz.url/inner", "x"}, {"game/packwiz.url", "https://b.example/p.toml"}}, kNoEnv,
                    std::nullopt, "https://b.example/p.toml"},
        LocationRow{"base file without its slashes", "quillon-cobble",
                    {{"metadata/packwiz.base-url", "https://packs.example/base///\n"}},
                    {{"QUILLON_MODPACKS_BASE_URL", "https://env.example"}}, std::nullopt,
                    "https://packs.example/base/cobble/pack.toml"},
        LocationRow{"base file holding only a slash", "quillon-cobble", {{"metadata/packwiz.base-url", "/"}}, kNoEnv,
                    std::nullopt, "/cobble/pack.toml"},
        LocationRow{"blank base file passes on", "quillon-cobble", {{"metadata/packwiz.base-url", "  "}},
                    {{"PACKWIZ_BASE_URL", "https://pw.example/"}}, std::nullopt, "https://pw.example/cobble/pack.toml"},
        LocationRow{"second variable when the first is unset", "quillon-cobble", kNoFiles,
                    {{"PACKWIZ_BASE_URL", " https://pw.example/packs// "}}, std::nullopt,
                    "https://pw.example/packs/cobble/pack.toml"},
        LocationRow{"first variable before the second", "quillon-rpg", kNoFiles,
                    {{"QUILLON_MODPACKS_BASE_URL", "http://127.0.0.1:9/m"}, {"PACKWIZ_BASE_URL", "https://pw.example"}},
                    std::nullopt, "http://127.0.0.1:9/m/rpg/pack.toml"},
        LocationRow{"blank first variable disables both", "quillon-rpg", kNoFiles,
                    {{"QUILLON_MODPACKS_BASE_URL", " \t"}, {"PACKWIZ_BASE_URL", "https://pw.example"}},
                    "http://localhost:8080/", "http://localhost:8080/modpacks/rpg/pack.toml"},
        LocationRow{"blank first variable and no back end", "quillon-rpg", kNoFiles,
                    {{"QUILLON_MODPACKS_BASE_URL", ""}, {"PACKWIZ_BASE_URL", "https://pw.example"}}, std::nullopt,
                    kDefaultBase + "/rpg/pack.toml"},
        LocationRow{"localhost back end", "quillon-cobble", kNoFiles, kNoEnv, " http://localhost:8080/ ",
                    "http://localhost:8080/modpacks/cobble/pack.toml"},
        LocationRow{"loopback address back end", "quillon-cobble", kNoFiles, kNoEnv, "http://127.0.0.1:8080//",
                    "http://127.0.0.1:8080/modpacks/cobble/pack.toml"},
        LocationRow{"public back end", "quillon-cobble", kNoFiles, kNoEnv, "https://api.ferncastwood.com/",
                    kDefaultBase + "/cobble/pack.toml"},
        LocationRow{"back end name in capitals is not local", "quillon-cobble", kNoFiles, kNoEnv,
                    "http://LOCALHOST:8080", kDefaultBase + "/cobble/pack.toml"},
        LocationRow{"no back end", "quillon-cobble", kNoFiles, kNoEnv, std::nullopt, kDefaultBase + "/cobble/pack.toml"},
        LocationRow{"light edition id with blanks and capitals", " Quillon-RPG-Light ", kNoFiles, kNoEnv, std::nullopt,
                    kDefaultBase + "/rpg/pack.toml"},
        LocationRow{"cobble before rpg", "rpg-cobble", kNoFiles, kNoEnv, std::nullopt,
                    kDefaultBase + "/cobble/pack.toml"},
        LocationRow{"uuid id without an address file", "3f2a9c1e-8b7d-4c6e-a5f4-0d1e2f3a4b5c",
                    {{"metadata/packwiz.base-url", "https://packs.example"}}, kNoEnv, "http://localhost:1",
                    std::nullopt}),
    [](const auto& info) { return row_name(info.param.name); });

// The override replaces the default base and drops its trailing slash before /cobble/pack.toml is
// added; dir/none holds no files, so only the default can answer.
TEST(LocationDefault, FollowsItsEndpointOverride) {
  ScopedEndpoints endpoints(load_endpoints([](const char* name) -> const char* {
    return std::string(name) == "QUILLON_ENDPOINT_PACKWIZ_BASE" ? "http://127.0.0.1:4321/packs/" : nullptr;
  }));
  ScopedClientEnv env(table_env({}));
  TempDir dir;
  EXPECT_EQ(resolve_packwiz_pack_url("quillon-cobble", dir / "none", std::nullopt),
            "http://127.0.0.1:4321/packs/cobble/pack.toml");
}

// What a player or a tool may leave at an address file's name (a FIFO, a link to a device) is no address: it is
// neither waited on nor read, and the next source counts.
TEST(LocationFiles, AFifoOrADeviceAtAnAddressFilePassesOnWithoutWaiting) {
  ScopedEndpoints endpoints(load_endpoints([](const char*) -> const char* { return nullptr; }));
  ScopedClientEnv env(table_env({}));
  TempDir dir;
  const auto instance = dir / "instances" / "one";
  std::filesystem::create_directories(instance / "metadata");
  std::filesystem::create_directories(instance / "game");
  // Opening a FIFO for reading blocks until a writer opens it, so a resolver that opens it plainly
  // would hang here.
  ASSERT_EQ(::mkfifo((instance / "game" / "packwiz.url").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((instance / "metadata" / "packwiz.base-url").c_str(), 0644), 0);
  // Reading /dev/zero never reaches an end, so treating this link as an address file would never
  // finish.
  std::filesystem::create_symlink("/dev/zero", instance / "metadata" / "packwiz.url");

  // The resolver runs on its own thread, so a hang shows up as a timeout here instead of stalling
  // the whole test run.
  auto resolved = std::async(std::launch::async, [&] {
    return resolve_packwiz_pack_url("quillon-cobble", instance, std::string("http://127.0.0.1:7/"));
  });
  // A resolver that skips the special files returns at once, so 30 seconds only bounds the failing
  // case.
  if (resolved.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the address files hold the sync";
    // A writer releases a reader stuck in opening a FIFO, so that the test can end.
    for (int poke = 0; poke < 600 && resolved.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
         ++poke) {
      // A non-blocking write open of a FIFO succeeds only while some reader has it open, and
      // releases a reader stuck in open; this goes on for at most 600 rounds of 100 ms.
      for (const char* fifo : {"game/packwiz.url", "metadata/packwiz.base-url"}) {
        ::close(::open((instance / fifo).c_str(), O_WRONLY | O_NONBLOCK));
      }
    }
  }
  // With all three address files and the base file passed over and no variables set, the loopback
  // back end gives its /modpacks base; get also rethrows anything the thread threw.
  EXPECT_EQ(resolved.get(), "http://127.0.0.1:7/modpacks/cobble/pack.toml");
}

}  // namespace
}  // namespace quillon::packwiz::location_test
