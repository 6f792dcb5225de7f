/*
 * Runs a pack sync against packs whose paths try to reach outside the game folder, and checks that
 * no file around the game folder changes. Surroundings builds a temporary tree with the game
 * folder nested two levels down, decoy files at several depths and a link from inside the game
 * folder to a folder outside it. Each AttackRow publishes a pack on FakePackwizHost and may return
 * paths to plant in a cache file. The test snapshots the tree with listing, runs
 * sync_packwiz_pack, compares the result text and then snapshots again; the two snapshots must
 * match whatever the run returned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "fakes/packwiz_host.h"
#include "fakes/temp_dir.h"
#include "packwiz/cache.h"
#include "packwiz/sync_run.h"
#include "support.h"

namespace quillon::packwiz::sync_attack_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::FakePackwizHost;
using quillon::testing::PackEntry;
using quillon::testing::sha256_of;
using quillon::testing::TempDir;
using testing::row_name;

// Every entry below `root` with its kind and content (links as their target), the game folder left out.
std::string listing(const fs::path& root, const fs::path& skip) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    // The game folder is the one place a run may write, so neither it nor anything below it is
    // listed; disable_recursion_pending keeps the iterator from entering it.
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    std::string line = fs::relative(path, root).string();
    // A link is shown by its target and is not entered, so retargeting it changes this line, while
    // the files it points to are listed from their real place.
    if (it->is_symlink()) {
      line += " -> " + fs::read_symlink(path).string();
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      line += " = " + quillon::testing::read_file(path);
    } else {
      line += "/";
    }
    lines.push_back(line);
  }
  // The iteration order is unspecified, so sorting is what lets the before and after texts compare
  // equal when nothing changed.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// An instance folder inside a private folder that also holds files the pack must never reach.
class Surroundings {
 public:
  // Each decoy answers a row: root/outside sits two levels above the game folder, instance/outside
  // one level above, abs-victim is named by absolute path, and victim-dir/x is reachable through
  // game/linked.
  Surroundings() {
    fs::create_directories(game());
    fs::create_directories(root_ / "victim-dir");
    write(root_ / "outside", "outside");
    write(root_ / "instance" / "outside", "next to the game folder");
    write(root_ / "victim-dir" / "x", "victim");
    write(root_ / "abs-victim", "absolute");
    fs::create_directory_symlink(root_ / "victim-dir", game() / "linked");
  }
  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  const fs::path& root() const { return root_.path(); }
  fs::path game() const { return root_ / "instance" / "game"; }
  std::string outside_listing() const { return listing(root_.path(), game()); }

 private:
  TempDir root_;
};

struct AttackRow {
  std::string name;
  // Sets the pack up and answers the cached paths to plant (none: no cache).
  std::function<std::vector<std::string>(FakePackwizHost&, const Surroundings&)> setup;
  std::string expected;  // the failure text, or "<ok>" for a run that must succeed
};

void PrintTo(const AttackRow& row, std::ostream* os) { *os << row.name; }

class PackwizAttackTable : public ::testing::TestWithParam<AttackRow> {};

TEST_P(PackwizAttackTable, NothingOutsideTheGameFolderChanges) {
  const AttackRow& row = GetParam();
  FakePackwizHost host;
  Surroundings around;
  const std::vector<std::string> cached = row.setup(host, around);
  // Only a non-empty list gets a cache file. Its index hash "old" is not the published one, so the
  // run gets past the up-to-date check with the planted paths as its previous managed files.
  if (!cached.empty()) {
    fs::create_directories(around.game() / ".packwiz");
    std::ofstream(packwiz_cache_path(around.game()))
        << serialize_packwiz_cache({"Cobble", "0.1", "old", cached, "2025-01-01T00:00:00+00:00"});
  }
  const std::string before = around.outside_listing();

  PackwizRunSettings settings;
  // Keeps proxy settings from the environment out of the run, so the outcome depends only on the
  // row.
  settings.net.use_proxy_env = false;
  const auto result = sync_packwiz_pack({}, "quillon-cobble", host.file_pack_url(), around.game(), settings);

  std::string expected = row.expected;
  // The absolute victim path exists only once the temporary root does, so rows write the
  // placeholder "{abs}", and its 5 characters are replaced here.
  if (auto at = expected.find("{abs}"); at != std::string::npos) {
    expected.replace(at, 5, (around.root() / "abs-victim").string());
  }
  EXPECT_EQ(result ? std::string("<ok>") : result.error(), expected);
  const std::string after = around.outside_listing();
  // This is the real check: a refused run and a successful run alike must leave every entry
  // outside the game folder as it was.
  EXPECT_EQ(after, before);
  std::cout << "listing of " << around.root().filename().string() << " after the run:\n" << after;
}

// The declared sha256 is that of "evil", which both rows using this helper serve as the download's
// bytes, so a refusal can only come from the filename.
std::string escape_meta(const FakePackwizHost& host, const std::string& filename, const std::string& bytes_name) {
  return "filename = \"" + filename + "\"\n[download]\nurl = \"" + host.file_url(bytes_name) +
         "\"\nhash-format = \"sha256\"\nhash = \"" + sha256_of("evil") + "\"\n";
}

const std::vector<AttackRow> kAttackRows = {
    {"metafile filename climbing out",
     [](FakePackwizHost& host, const Surroundings&) {
       host.put("evil.bin", "evil");
       const std::string meta = escape_meta(host, "../../outside", "evil.bin");
       host.put("mods/a.pw.toml", meta);
       host.publish("Cobble", "1.0.0", {{"mods/a.pw.toml", sha256_of(meta)}});
       return std::vector<std::string>{};
     },
     "ruta con componentes no permitidos: ../../outside"},
    {"metafile filename that is absolute",
     [](FakePackwizHost& host, const Surroundings& around) {
       host.put("evil.bin", "evil");
       const std::string meta = escape_meta(host, (around.root() / "abs-victim").string(), "evil.bin");
       host.put("x.pw.toml", meta);
       host.publish("Cobble", "1.0.0", {{"x.pw.toml", sha256_of(meta)}});
       return std::vector<std::string>{};
     },
     "ruta con componentes no permitidos: " + std::string("{abs}")},
    {"plain file climbing out past a linked folder",
     [](FakePackwizHost& host, const Surroundings&) {
       host.put("outside", "evil");
       // The expected text names the path as written, refused for its components even though it
       // starts at a real link.
       host.publish("Cobble", "1.0.0", {{"linked/../../outside", sha256_of("evil")}});
       return std::vector<std::string>{};
     },
     "ruta con componentes no permitidos: linked/../../outside"},
    {"cache listing paths outside and absolute",
     [](FakePackwizHost& host, const Surroundings& around) {
       // An empty new index makes every planted path obsolete. The run must still succeed and
       // leave each target untouched, including the drive-letter and double-slash forms.
       host.publish("Cobble", "2.0.0", {});
       return std::vector<std::string>{"../outside",
                                       "../../outside",
                                       (around.root() / "abs-victim").string(),
                                       "linked/../../outside",
                                       "mods/../../outside",
                                       "C:/outside",
                                       "//server/share/x"};
     },
     "<ok>"},
};

INSTANTIATE_TEST_SUITE_P(Rows, PackwizAttackTable, ::testing::ValuesIn(kAttackRows),
                         [](const auto& info) { return row_name(info.param.name); });

}  // namespace
}  // namespace quillon::packwiz::sync_attack_test
