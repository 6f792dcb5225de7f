/*
 * Tests finding and taking copies of files a player downloaded by hand. ManualCopyTest gives each
 * test a temporary home set as HOME and a modpack folder with its objects folder;
 * manual_copy_folders lists where to search, and find_file_by_sha512 and take_manual_copies look
 * there by size and digest, copying hits into objects and listing the rest as ManualDownload
 * records. Separate tests check that record's two JSON forms and the opening of an instance's
 * listed download pages.
 */
#include "modpack/manual.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/client_home.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/table_env.h"
#include "fakes/temp_dir.h"
#include "files/checksum.h"
#include "json/record.h"
#include "local_state_support.h"
#include "mrpack_support.h"
#include "support.h"

namespace quillon::modpack::manual_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::read_file;
using ::quillon::testing::TempDir;
using testing::outcome;
using testing::sha512_of;
using testing::write_text;

class ManualCopyTest : public ::testing::Test {
 protected:
  // The objects folder exists before any test, as the destination take_manual_copies copies into.
  ManualCopyTest() { fs::create_directories(objects); }

  ManualCandidate candidate(const std::string& path, const std::string& bytes,
                            std::optional<std::string> file_name = std::nullopt) {
    // Every candidate is the same CurseForge file, project 7 and file 9, with the page built from
    // those ids; only the path, the bytes and the optional file name vary.
    return {path, sha512_of(bytes), bytes.size(), CurseforgeSource{7, 9, std::move(file_name), {}},
            "https://www.curseforge.com/projects/7?fileId=9"};
  }

  TempDir dir;
  fs::path home = dir / "home";
  fs::path modpack = dir / "modpack";
  fs::path objects = modpack / "descargas" / "objetos";
  // The environment holds only HOME, so download folders come from user-dirs.dirs under it unless
  // a test sets XDG_DOWNLOAD_DIR.
  ScopedClientEnv env{::quillon::testing::table_env({{"HOME", home.string()}})};
};

TEST_F(ManualCopyTest, FoldersAreTheManualOneThenXdgDownloadsThenDownloads) {
  // The comment line is ignored and $HOME is expanded, giving home/Descargas, listed after
  // manuales and before the usual Downloads.
  write_text(home / ".config" / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n");
  EXPECT_EQ(manual_copy_folders(modpack),
            (std::vector<fs::path>{modpack / "manuales", home / "Descargas", home / "Downloads"}));
  EXPECT_TRUE(fs::is_directory(modpack / "manuales"));

  // With XDG_DOWNLOAD_DIR set, it wins over the file's Descargas, and because it equals
  // home/Downloads that folder is listed only once.
  ScopedClientEnv direct{::quillon::testing::table_env(
      {{"HOME", home.string()}, {"XDG_DOWNLOAD_DIR", (home / "Downloads").string()}})};
  EXPECT_EQ(manual_copy_folders(modpack), (std::vector<fs::path>{modpack / "manuales", home / "Downloads"}));
}

TEST_F(ManualCopyTest, TheManualFolderWinsAndRenamedBrowserCopiesAreFound) {
  write_text(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n");
  const std::string a = "first mod", b = "second mod", c = "third mod";
  write_text(modpack / "manuales" / "a.jar", a);
  write_text(home / "Descargas" / "a.jar", a);
  write_text(home / "Descargas" / "b (1).jar", b);
  write_text(home / "Downloads" / "other.jar", "same size");  // a file of c's size with other bytes
  write_text(home / "Downloads" / "c-renamed.jar", c);
  // manuales is searched first and holds a link to b's copy, yet b is expected at its real path in
  // Descargas.
  fs::create_symlink(home / "Descargas" / "b (1).jar", modpack / "manuales" / "link.jar");

  const auto folders = manual_copy_folders(modpack);
  ManualHashCache cache;
  EXPECT_EQ(find_file_by_sha512(folders, a.size(), sha512_of(a), cache), modpack / "manuales" / "a.jar");
  EXPECT_EQ(find_file_by_sha512(folders, b.size(), sha512_of(b), cache), home / "Descargas" / "b (1).jar");
  // other.jar matches c's size of 9 bytes but not its digest, so c is found under its renamed
  // name.
  EXPECT_EQ(find_file_by_sha512(folders, c.size(), sha512_of(c), cache), home / "Downloads" / "c-renamed.jar");
  EXPECT_EQ(find_file_by_sha512(folders, 3, sha512_of("zzz"), cache), std::nullopt);
}

TEST_F(ManualCopyTest, CopiesFoundFilesAndListsTheRestHashingEachFileOnce) {
  const std::string found = "found bytes", missing = "never fetched";
  write_text(home / "Downloads" / "found.jar", found);
  // Three files of the missing bytes' size, 13, but all x, so they match by size alone.
  for (int i = 0; i < 3; ++i) write_text(home / "Downloads" / ("same" + std::to_string(i)), std::string(missing.size(), 'x'));

  std::atomic<int> digests{0};
  // Counts each digest computed; it is reset to empty after the call so later tests run without
  // it.
  files::detail::set_digest_hook([&](const fs::path&) { digests.fetch_add(1); });
  const auto r = take_manual_copies({candidate("mods/found.jar", found), candidate("mods/extra/foo.jar", missing),
                                     candidate("mods/bar.jar", missing, "Bar-1.0.jar")},
                                    manual_copy_folders(modpack), objects);
  files::detail::set_digest_hook({});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(objects / sha512_of(found)), found);
  EXPECT_EQ(read_file(home / "Downloads" / "found.jar"), found);  // the player's file stays
  EXPECT_EQ(digests.load(), 1 + 3 + 1);  // the found file, the three same-size files once, the copy's check
  const std::string page = "https://www.curseforge.com/projects/7?fileId=9";
  // Only the two not found are listed: foo.jar takes its name from the path's last part, bar takes
  // the file name its source gives, and both carry the candidate's size.
  EXPECT_EQ(r.value(), (std::vector<ManualDownload>{{"mods/extra/foo.jar", "foo.jar", page, 7, 9, missing.size()},
                                                    {"mods/bar.jar", "Bar-1.0.jar", page, 7, 9, missing.size()}}));
}

TEST(ManualDownloadRecord, ReadsBothFormsAndNamesMissingFields) {
  // Both forms are read, an object by key and an array of all six fields in order; a shorter array
  // or an object without size is refused.
  const ManualDownload full{"mods/a.jar", std::nullopt, "https://www.curseforge.com/x", 1, 2, 3};
  EXPECT_EQ(json::to_compact(full),
            R"({"path":"mods/a.jar","file_name":null,"page_url":"https://www.curseforge.com/x","project_id":1,"file_id":2,"size":3})");
  auto positional = json::parse<ManualDownload>(R"(["mods/a.jar",null,"https://www.curseforge.com/x",1,2,3])");
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional.value(), full);
  auto short_form = json::parse<ManualDownload>(R"(["mods/a.jar",null])");
  ASSERT_FALSE(short_form.ok());
  EXPECT_NE(outcome(short_form).find("struct ManualDownload with 6 elements"), std::string::npos) << outcome(short_form);
  auto no_size = json::parse<ManualDownload>(
      R"({"path":"mods/a.jar","page_url":"https://www.curseforge.com/x","project_id":1,"file_id":2})");
  ASSERT_FALSE(no_size.ok());
  EXPECT_EQ(outcome(no_size).rfind("missing field `size`", 0), 0u) << outcome(no_size);
}

TEST(ManualHelpers, TheFolderIsCreatedAndEachCurseforgePageOpensOnce) {
  quillon::testing::TempClientHome home;
  const fs::path modpack = home.data_dir() / "instances" / "inst-1" / "modpack";
  const auto folder = manual_downloads_folder("inst-1");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder.value(), modpack / "manuales");
  EXPECT_TRUE(fs::is_directory(folder.value()));
  // A name reaching outside instances is refused.
  EXPECT_FALSE(manual_downloads_folder("../inst-1"));

  std::vector<std::string> opened;
  const PageOpener record = [&](const std::string& address) -> std::optional<std::string> {
    opened.push_back(address);
    return std::nullopt;
  };
  // With no manuales.json the call fails with that sentence, while an empty list succeeds with
  // zero pages opened.
  auto count = open_manual_download_pages("inst-1", record);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "No hay descargas manuales pendientes para esta instancia");

  write_text(modpack / "manuales.json", "[]");
  count = open_manual_download_pages("inst-1", record);
  ASSERT_TRUE(count);
  EXPECT_EQ(count.value(), 0u);

  const std::string page = "https://www.curseforge.com/projects/1?fileId=2";
  write_text(modpack / "manuales.json",
        "[" + json::to_compact(ManualDownload{"a", std::nullopt, page, 1, 2, 3}) + "," +
            json::to_compact(ManualDownload{"b", "b.jar", page, 1, 2, 3}) + "," +
            json::to_compact(ManualDownload{"c", std::nullopt, "https://www.curseforge.com.evil.example/", 1, 2, 3}) +
            "," + json::to_compact(ManualDownload{"d", std::nullopt, "https://www.curseforge.com@evil.example/", 1, 2, 3}) +
            "," + json::to_compact(ManualDownload{"e", std::nullopt, "https://curseforge.com/other", 1, 2, 3}) + "]");
  // Of five entries, a and b share one page, which opens once; c and d, whose hosts are not
  // curseforge.com, are skipped; and e on curseforge.com opens, making 2.
  count = open_manual_download_pages("inst-1", record);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(count.value(), 2u);
  EXPECT_EQ(opened, (std::vector<std::string>{page, "https://curseforge.com/other"}));

  // An opener's error text becomes the call's error.
  const PageOpener refuse = [](const std::string&) -> std::optional<std::string> { return "no handler"; };
  count = open_manual_download_pages("inst-1", refuse);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "no handler");
}

}  // namespace
}  // namespace quillon::modpack::manual_test
