#include "launch/natives.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "common/os_error.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "fakes/zip_builder.h"

namespace quillon::launch::natives_test {
namespace {

namespace fs = std::filesystem;
using prepare::InstalledLibrary;
using testing::read_file;
using testing::TempDir;
using testing::write_zip;
using testing::ZipEntry;

constexpr const char* kLwjglPath = "linux/x64/org/lwjgl/liblwjgl.so";

TEST(SelectNativeJars, OnlyTheLinuxX64Archives) {
  const std::vector<InstalledLibrary> libraries = {
      {"org.lwjgl:lwjgl:3.3.3", "/l/lwjgl.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-linux", "/l/linux.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-linux-arm64", "/l/arm64.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-linux-arm32", "/l/arm32.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-windows", "/l/windows.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-macos", "/l/macos.jar"},
      {"org.lwjgl:lwjgl-glfw:3.3.3:natives-linux", "/l/glfw.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-linux", "/l/linux.jar"},  // duplicates stay
      {"natives-linux", "/l/no-colon.jar"},
  };
  EXPECT_EQ(select_native_jars(libraries),
            (std::vector<fs::path>{"/l/linux.jar", "/l/glfw.jar", "/l/linux.jar"}));
}

TEST(NativeLibraryProperties, FiveArgumentsAppendedInOrder) {
  std::vector<std::string> arguments = {"-Xmx2048M"};
  native_library_properties(arguments, "/home/p/inst/natives");
  EXPECT_EQ(arguments, (std::vector<std::string>{
                           "-Xmx2048M",
                           "-Djava.library.path=/home/p/inst/natives",
                           "-Dorg.lwjgl.librarypath=/home/p/inst/natives",
                           "-Dorg.lwjgl.system.SharedLibraryExtractPath=/home/p/inst/natives",
                           "-Dio.netty.native.workdir=/home/p/inst/natives",
                           "-Djna.tmpdir=/home/p/inst/natives/jna",
                       }));
  std::vector<std::string> lossy;
  native_library_properties(lossy, fs::path("/x/\xff/natives"));
  EXPECT_EQ(lossy.front(), "-Djava.library.path=/x/\xEF\xBF\xBD/natives");
}

class Natives : public ::testing::Test {
 protected:
  Natives() { fs::create_directories(natives()); }
  fs::path natives() const { return root_ / "natives"; }
  fs::path archive(const std::string& name, const std::vector<ZipEntry>& entries) {
    fs::create_directories(root_ / "jars");
    write_zip(root_ / "jars" / name, entries);
    return root_ / "jars" / name;
  }
  // Every path below the temporary root, relative to it, links included and not followed.
  std::set<std::string> everything() const {
    std::set<std::string> found;
    for (auto it = fs::recursive_directory_iterator(root_.path()); it != fs::recursive_directory_iterator(); ++it) {
      found.insert(fs::relative(it->path(), root_.path()).string());
    }
    return found;
  }
  TempDir root_;
};

TEST_F(Natives, FoldersAreFlattenedAndMetaInfIsSkipped) {
  const fs::path jar = archive("lwjgl.jar", {{"META-INF/", ""},
                                             {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                             {"linux/", ""},
                                             {"linux/x64/", ""},
                                             {kLwjglPath, "ELF lwjgl"},
                                             {"linux/x64/org/lwjgl/liblwjgl.so.sha1", "abc"}});
  Outcome<std::uint64_t> count = extract_natives({jar}, natives());
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(read_file(natives() / "liblwjgl.so"), "ELF lwjgl");
  EXPECT_EQ(everything(), (std::set<std::string>{"jars", "jars/lwjgl.jar", "natives", "natives/liblwjgl.so",
                                                 "natives/liblwjgl.so.sha1"}));

  EXPECT_EQ(check_lwjgl_extracted(natives(), *count), std::nullopt);
  EXPECT_TRUE(fs::is_directory(natives() / "jna"));
}

TEST_F(Natives, OneFileAndTheManifestCountOne) {
  const fs::path jar = archive("lwjgl.jar", {{kLwjglPath, "so"}, {"META-INF/MANIFEST.MF", "m"}});
  EXPECT_EQ(*extract_natives({jar}, natives()), 1u);
}

TEST_F(Natives, ALaterArchiveOverwritesAndCountsAgain) {
  const fs::path first = archive("a.jar", {{kLwjglPath, "first, and longer"}});
  const fs::path second = archive("b.jar", {{"other/liblwjgl.so", "second"}, {"META-INFO/libx.so", "x"}});
  Outcome<std::uint64_t> count = extract_natives({first, second}, natives());
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(read_file(natives() / "liblwjgl.so"), "second");
  EXPECT_EQ(read_file(natives() / "libx.so"), "x");  // "META-INFO" is not "META-INF"
}

TEST_F(Natives, NamesThatLeaveTheFolderWriteNothingOutsideIt) {
  const fs::path jar = archive("evil.jar", {
                                               {"../x.so", "climb"},
                                               {"/abs.so", "absolute"},
                                               {"a/../../x2.so", "climb inside"},
                                               {"..\\y.so", "backslash climb"},
                                               {"C:\\z.so", "drive"},
                                               {"a/b/..", "no file name"},
                                               {"./META-INF/evil.so", "metadata"},
                                               {"META-INF\\evil2.so", "metadata"},
                                               {"link.so", "/etc/passwd", S_IFLNK | 0777},
                                               {"up.so", "../outside.so", S_IFLNK | 0777},
                                               {"nested/good.so", "good"},
                                           });
  Outcome<std::uint64_t> count = extract_natives({jar}, natives());
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(everything(), (std::set<std::string>{"jars", "jars/evil.jar", "natives", "natives/good.so"}));
}

TEST_F(Natives, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  fs::create_directories(root_ / "outside");
  std::ofstream(root_ / "outside" / "victim.so") << "keep me";
  fs::create_symlink(root_ / "outside" / "victim.so", natives() / "liblwjgl.so");
  const fs::path jar = archive("lwjgl.jar", {{kLwjglPath, "real library"}});

  Outcome<std::uint64_t> count = extract_natives({jar}, natives());
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(read_file(root_ / "outside" / "victim.so"), "keep me");
  EXPECT_FALSE(fs::is_symlink(natives() / "liblwjgl.so"));
  EXPECT_EQ(read_file(natives() / "liblwjgl.so"), "real library");
}

TEST_F(Natives, ATruncatedArchiveGivesTheReadersText) {
  const std::string whole = testing::zip_bytes({{kLwjglPath, std::string(4096, 'x')}});
  fs::create_directories(root_ / "jars");
  const fs::path cut = root_ / "jars" / "cut.jar";
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);

  int code = 0;
  zip_t* opened = zip_open(cut.c_str(), ZIP_RDONLY, &code);
  ASSERT_EQ(opened, nullptr);
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  const std::string reader_text = zip_error_strerror(&error);
  zip_error_fini(&error);

  Outcome<std::uint64_t> count = extract_natives({cut}, natives());
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), reader_text);
  EXPECT_FALSE(reader_text.empty());
  EXPECT_TRUE(fs::is_empty(natives()));
}

TEST_F(Natives, AnEntryNeverWritesMoreThanItDeclares) {
  const fs::path jar = archive("lying.jar", {{"big.so", std::string(300 * 1024, 'b'), std::nullopt, 16}});
  Outcome<std::uint64_t> count = extract_natives({jar}, natives());
  ASSERT_FALSE(count.ok());
  EXPECT_LE(fs::file_size(natives() / "big.so"), 16u);
}

TEST_F(Natives, ArchivesBeyondTheBoundsAreRefusedBeforeAnythingIsWritten) {
  const fs::path many = archive("many.jar", {{"a.so", "a"}, {"b.so", "b"}, {"c.so", "c"}});
  Outcome<std::uint64_t> count = extract_natives({many}, natives(), NativeArchiveLimits{2, 1 << 20});
  EXPECT_EQ(count.error(), "libreria nativa demasiado grande: " + many.string() + "; prepara la instancia otra vez");

  const fs::path large = archive("large.jar", {{"a.so", std::string(600, 'a')}, {"b.so", std::string(600, 'b')}});
  count = extract_natives({large}, natives(), NativeArchiveLimits{10, 1000});
  EXPECT_EQ(count.error(), "libreria nativa demasiado grande: " + large.string() + "; prepara la instancia otra vez");
  EXPECT_TRUE(fs::is_empty(natives()));
}

TEST_F(Natives, MissingArchiveOrFolderGivesTheSystemsText) {
  EXPECT_EQ(extract_natives({root_ / "gone.jar"}, natives()).error(), os_error_text(ENOENT));
  const fs::path jar = archive("lwjgl.jar", {{kLwjglPath, "so"}});
  EXPECT_EQ(extract_natives({jar}, root_ / "no-natives").error(), os_error_text(ENOENT));
  // Files written by an earlier archive stay when a later one fails.
  EXPECT_EQ(extract_natives({jar, root_ / "gone.jar"}, natives()).error(), os_error_text(ENOENT));
  EXPECT_TRUE(fs::exists(natives() / "liblwjgl.so"));
}

TEST_F(Natives, CheckAfterExtraction) {
  Outcome<std::uint64_t> none = extract_natives({}, natives());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(check_lwjgl_extracted(natives(), *none),
            "no se extrajeron librerias nativas; prepara la instancia otra vez");

  const fs::path other = archive("glfw.jar", {{"linux/x64/org/lwjgl/glfw/libglfw.so", "glfw"}});
  Outcome<std::uint64_t> count = extract_natives({other}, natives());
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, 1u);
  const std::string missing = "liblwjgl.so no fue extraido en " + natives().string() + "; prepara la instancia otra vez";
  EXPECT_EQ(check_lwjgl_extracted(natives(), *count), missing);
  EXPECT_FALSE(fs::exists(natives() / "jna"));

  // A folder or a link of that name is not the library.
  fs::create_directory(natives() / "liblwjgl.so");
  EXPECT_EQ(check_lwjgl_extracted(natives(), 1), missing);
  fs::remove(natives() / "liblwjgl.so");
  std::ofstream(natives() / "real.so") << "x";
  fs::create_symlink(natives() / "real.so", natives() / "liblwjgl.so");
  EXPECT_EQ(check_lwjgl_extracted(natives(), 1), missing);
}

TEST_F(Natives, JnaFolderThatCannotBeMadeGivesTheSystemsText) {
  std::ofstream(natives() / "liblwjgl.so") << "so";
  std::ofstream(natives() / "jna") << "a file in the way";
  EXPECT_EQ(check_lwjgl_extracted(natives(), 1), os_error_text(ENOTDIR));
}

}  // namespace
}  // namespace quillon::launch::natives_test
