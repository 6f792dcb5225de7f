/*
 * Tests for the modpack's local state file "estado.json": reading it, writing it, the atomic file
 * writer, the installed-modpack checks, the metadata-only up-to-date test, hash reuse in
 * hash_local_file, filling in missing nanosecond times, record building, object checks and the
 * presets' view of the recorded hashes. Each test works in its own TempDir, and most are tables of
 * rows run through TestWithParam, with row_name turning each row's name into the test name. The
 * helpers below build the LocalState a row expects. Where a test claims that nothing was read, it
 * shows this in two ways: a DigestWatch must see no file opened, and files::bytes_hashed() must
 * not move.
 */
#include "modpack/local_state.h"

#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "local_state_support.h"
#include "modpack/preset_state.h"
#include "support.h"

namespace quillon::modpack::local_state_test {
namespace {

namespace fs = std::filesystem;
using testing::kStamp;
using testing::record_for;
using testing::set_time;
using testing::sha;
using testing::write_text;
using quillon::testing::read_file;
using quillon::testing::TempDir;

// All 128 bits set, which is 2^128 - 1, the largest value mtime_ns can hold; it is the same number
// as the decimal text in kHuge, so a test can check the value read and the text written against
// each other.
constexpr unsigned __int128 kMaxU128 = ~static_cast<unsigned __int128>(0);

// Builds one record object that always starts with a sha512 member, so a row only spells out the
// members it is testing. A comma is always inserted, so members must not be empty. For example,
// record_text(R"("forced":true)") gives {"sha512":"…","forced":true}.
std::string record_text(const std::string& members) { return "{\"sha512\":\"" + sha() + "\"," + members + "}"; }

// ---------------------------------------------------------------------------------------------------------
// Reading "estado.json"

struct LocalStateReadRow {
  // Shown by PrintTo and turned into the test name by row_name, so each row needs its own name.
  std::string name;
  // Empty optional and an empty string are different cases: the first writes no file, the second
  // would write an empty one.
  std::optional<std::string> text;  // none: no file at all
  // A default LocalState here marks a file that is refused as a whole; the reader never keeps part
  // of a file it rejects.
  LocalState expected;
};
// gtest calls this to print a failing row, so the output shows the row's name rather than the
// struct's raw bytes.
void PrintTo(const LocalStateReadRow& row, std::ostream* os) { *os << row.name; }

// A state with only the uuid and version set, which is what a file with just those two keys reads
// as.
LocalState versioned(std::string uuid, std::string version) {
  LocalState s;
  s.instance_uuid = std::move(uuid);
  s.version = std::move(version);
  return s;
}

// Leaves version empty, which is how a null or missing "version" reads back.
LocalState uuid_only(std::string uuid) {
  LocalState s;
  s.instance_uuid = std::move(uuid);
  return s;
}

// Takes the state by value and returns it, so calls can nest. emplace leaves an existing entry for
// the same path untouched.
LocalState with_file(LocalState s, std::string path, LocalFileRecord record) {
  s.files.emplace(std::move(path), std::move(record));
  return s;
}

// Positional initialisation in the order sha512, forced, local_sha512, size, mtime_ms, mtime_ns,
// the same order the writer uses in its output. With the defaults this is what a record with only
// sha512 and forced reads as: no local hash, size and mtime_ms 0, no mtime_ns.
LocalFileRecord bare_record(bool forced, std::uint64_t size = 0, std::uint64_t ms = 0,
                            std::optional<unsigned __int128> ns = std::nullopt) {
  return LocalFileRecord{sha(), forced, std::nullopt, size, ms, ns};
}

class ReadLocalState : public ::testing::TestWithParam<LocalStateReadRow> {};

// Each row gets a fresh folder. The file is written only when the row has text, so the "no file"
// row tests a folder with no estado.json in it.
TEST_P(ReadLocalState, ReadsAsExpected) {
  const LocalStateReadRow& row = GetParam();
  TempDir dir;
  if (row.text) write_text(dir / "estado.json", *row.text);
  EXPECT_EQ(read_modpack_local_state(dir.path()), row.expected);
}

// Appending "0" makes the text ten times this value, which is past 2^128 - 1; the row that does
// this expects the whole file to be refused.
const std::string kHuge = "340282366920938463463374607431768211455";  // 2^128 - 1

// The rows show the reader is all-or-nothing. Syntax errors, a repeated key at the top level or
// inside a record, a record missing sha512 or forced, a null instance_uuid, numbers that are
// negative, fractional or out of range, trailing text and a root that is not an object all give
// the empty state. Two things are accepted: unknown keys, which are skipped, and a repeated path
// under "files", where the later record wins. For the optional members, null means absent.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadLocalState,
    ::testing::Values(
        LocalStateReadRow{"no file", std::nullopt, {}},
        LocalStateReadRow{"empty object", "{}", {}},
        LocalStateReadRow{"syntax error", R"({"instance_uuid":"a","version":"1.0",)", {}},
        LocalStateReadRow{"only uuid and version", R"({"instance_uuid":"a","version":"1.0"})", versioned("a", "1.0")},
        LocalStateReadRow{"record without forced",
                R"({"instance_uuid":"a","version":"1.0","files":{"mods/a.jar":{"sha512":"x"}}})", {}},
        LocalStateReadRow{"record without sha512",
                R"({"instance_uuid":"a","version":"1.0","files":{"mods/a.jar":{"forced":true}}})", {}},
        LocalStateReadRow{"duplicate top-level key", R"({"instance_uuid":"a","version":"1.0","version":"1.1"})", {}},
        LocalStateReadRow{"duplicate key inside a record",
                R"({"version":"1.0","files":{"m":)" + record_text(R"("forced":true,"size":1,"size":2)") + "}}", {}},
        LocalStateReadRow{"duplicate path keeps the later record",
                R"({"version":"1.0","files":{"m":)" + record_text(R"("forced":true,"size":1)") +
                    R"(,"m":)" + record_text(R"("forced":false,"size":2)") + "}}",
                with_file(versioned("", "1.0"), "m", bare_record(false, 2))},
        LocalStateReadRow{"mtime_ns above 2^64 read exactly",
                R"({"files":{"m":)" + record_text(R"("forced":true,"mtime_ns":)" + kHuge) + "}}",
                with_file({}, "m", bare_record(true, 0, 0, kMaxU128))},
        LocalStateReadRow{"mtime_ns above 2^128", R"({"files":{"m":)" +
                                            record_text(R"("forced":true,"mtime_ns":)" + kHuge + "0") + "}}",
                {}},
        LocalStateReadRow{"mtime_ns as a fraction", R"({"files":{"m":)" + record_text(R"("forced":true,"mtime_ns":1.0)") + "}}",
                {}},
        LocalStateReadRow{"record without size and mtime_ms", R"({"files":{"m":)" + record_text(R"("forced":true)") + "}}",
                with_file({}, "m", bare_record(true))},
        LocalStateReadRow{"nulls for every optional",
                R"({"instance_uuid":"a","version":null,"version_number":null,"manifest_sha512":null,)"
                R"("updated_at":null,"files":{"m":)" +
                    record_text(R"("forced":true,"local_sha512":null,"mtime_ns":null)") + "}}",
                with_file(uuid_only("a"), "m", bare_record(true))},
        LocalStateReadRow{"null instance_uuid", R"({"instance_uuid":null,"version":"1.0"})", {}},
        LocalStateReadRow{"negative size", R"({"files":{"m":)" + record_text(R"("forced":true,"size":-1)") + "}}", {}},
        LocalStateReadRow{"version_number above u32", R"({"version":"1.0","version_number":4294967296})", {}},
        LocalStateReadRow{"unknown keys ignored", R"({"instance_uuid":"a","version":"1.0","extra":[1,{"b":2}]})",
                versioned("a", "1.0")},
        LocalStateReadRow{"trailing text", R"({"instance_uuid":"a","version":"1.0"} x)", {}},
        LocalStateReadRow{"not an object", R"(["a","1.0"])", {}}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// Opening a FIFO for reading blocks until a writer appears, so this test would hang if the reader
// opened it. Getting the empty state back at once shows that the file type is checked before
// anything is read. A folder gets the same answer.
TEST(ReadLocalStateFile, AFolderOrAFifoInPlaceOfTheFileReadsAsTheEmptyState) {
  TempDir dir;
  fs::create_directories(dir / "folder" / "estado.json");
  EXPECT_EQ(read_modpack_local_state(dir / "folder"), LocalState{});
  fs::create_directories(dir / "fifo");
  ASSERT_EQ(::mkfifo((dir / "fifo" / "estado.json").c_str(), 0600), 0);
  EXPECT_EQ(read_modpack_local_state(dir / "fifo"), LocalState{});  // returns at once: nothing writes to it
}

// Spaces after the JSON keep it valid, so only the length differs between the two passes. The
// limit is inclusive: exactly kMaxLocalStateBytes bytes reads normally, and one byte more refuses
// the whole file. SCOPED_TRACE names the size that failed.
TEST(ReadLocalStateFile, AStateLongerThanTheLimitReadsAsTheEmptyState) {
  TempDir dir;
  const std::string text = R"({"instance_uuid":"a","version":"1.0"})";
  for (const std::uint64_t size : {kMaxLocalStateBytes, kMaxLocalStateBytes + 1}) {
    SCOPED_TRACE(size);
    write_text(dir / "estado.json", text + std::string(size - text.size(), ' '));  // blanks after JSON are valid
    EXPECT_EQ(read_modpack_local_state(dir.path()),
              size == kMaxLocalStateBytes ? versioned("a", "1.0") : LocalState{});
  }
}

// ---------------------------------------------------------------------------------------------------------
// Writing "estado.json"

TEST(WriteLocalState, OneRecordWrittenByteForByte) {
  // Pins the exact output format: two-space indentation, a fixed member order, null for every
  // absent optional, and no newline at the end. updated_at is left unset so it comes out as null.
  LocalState state;
  state.instance_uuid = "quillon-rpg-light";
  state.version = "1.4.0";
  state.version_number = 14;
  state.manifest_sha512 = "abc";
  state.files["mods/a.jar"] = LocalFileRecord{"d1", true, std::nullopt, 3, 1700000000123, 1700000000123456789};
  EXPECT_EQ(serialize_local_state(state),
            "{\n"
            "  \"instance_uuid\": \"quillon-rpg-light\",\n"
            "  \"version\": \"1.4.0\",\n"
            "  \"version_number\": 14,\n"
            "  \"manifest_sha512\": \"abc\",\n"
            "  \"files\": {\n"
            "    \"mods/a.jar\": {\n"
            "      \"sha512\": \"d1\",\n"
            "      \"forced\": true,\n"
            "      \"local_sha512\": null,\n"
            "      \"size\": 3,\n"
            "      \"mtime_ms\": 1700000000123,\n"
            "      \"mtime_ns\": 1700000000123456789\n"
            "    }\n"
            "  },\n"
            "  \"updated_at\": null\n"
            "}");
  // Even the empty state writes every top-level key. instance_uuid is written as an empty string
  // rather than null, and files is written as {}.
  EXPECT_EQ(serialize_local_state(LocalState{}),
            "{\n"
            "  \"instance_uuid\": \"\",\n"
            "  \"version\": null,\n"
            "  \"version_number\": null,\n"
            "  \"manifest_sha512\": null,\n"
            "  \"files\": {},\n"
            "  \"updated_at\": null\n"
            "}");
}

TEST(WriteLocalState, LargestNanosecondTimeReadsAndWritesBackUnchanged) {
  // Every optional is set here, so the round trip below covers each member with a value in it.
  LocalState state = versioned("inst", "2.0");
  state.updated_at = "2026-12-13T21:00:00+00:00";
  // b/z.jar is inserted first, so the order check below proves the writer sorts the paths and does
  // not keep insertion order.
  state.files["b/z.jar"] = LocalFileRecord{sha('b'), false, sha('c'), 7, 9, kMaxU128};
  state.files["a/y.jar"] = LocalFileRecord{sha('d'), true, sha('d'), 8, 10, 11};
  const std::string text = serialize_local_state(state);
  EXPECT_THAT(text, ::testing::HasSubstr("\"mtime_ns\": " + kHuge + "\n"));
  EXPECT_LT(text.find("a/y.jar"), text.find("b/z.jar"));  // paths in byte order, so the bytes are stable

  TempDir dir;
  write_text(dir / "estado.json", text);
  // Reading the text back must give the same state, with the 2^128 - 1 time kept exactly. It must
  // not be squeezed into 64 bits or a double.
  const LocalState read = read_modpack_local_state(dir.path());
  EXPECT_EQ(read, state);
  EXPECT_EQ(read.files.at("b/z.jar").mtime_ns, kMaxU128);
  // Writing what was read must reproduce the file byte for byte, so a read-then-write cycle never
  // changes the file.
  ASSERT_EQ(write_modpack_local_state(dir.path(), read), std::nullopt);
  EXPECT_EQ(read_file(dir / "estado.json"), text);
}

// The writer must create the missing parent folders. It also writes through a temporary file,
// which must be renamed away, so afterwards the folder holds only estado.json.
TEST(WriteLocalState, CreatesAMissingModpackFolderAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path modpack = dir / "instances" / "x" / "modpack";
  ASSERT_EQ(write_modpack_local_state(modpack, versioned("x", "1")), std::nullopt);
  EXPECT_EQ(read_modpack_local_state(modpack), versioned("x", "1"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(modpack)) names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ::testing::ElementsAre("estado.json"));
}

// A non-empty folder sits where the file goes, so the final rename cannot replace it. The writer
// must then return an error whose text is the system message, capitalised, followed by "(os error
// N)". The folder's content must survive, and the temporary file must be removed.
TEST(WriteLocalState, AFailedReplacementKeepsWhatWasThereAndAnswersTheSystemText) {
  TempDir dir;
  // A folder with content where the file goes: the final rename fails.
  write_text(dir / "estado.json" / "keep", "k");
  const auto failure = write_modpack_local_state(dir.path(), versioned("x", "1"));
  ASSERT_TRUE(failure.has_value());
  EXPECT_THAT(*failure, ::testing::MatchesRegex("[A-Z][A-Za-z ]+ \\(os error [0-9]+\\)"));
  EXPECT_EQ(read_file(dir / "estado.json" / "keep"), "k");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ::testing::ElementsAre("estado.json"));

  // A file where the modpack folder goes: the folder cannot be created.
  write_text(dir / "plain", "p");
  // Here the modpack path is a regular file, so creating the folder fails, and the error uses the
  // same "(os error N)" format.
  const auto no_folder = write_modpack_local_state(dir / "plain", versioned("x", "1"));
  ASSERT_TRUE(no_folder.has_value());
  EXPECT_THAT(*no_folder, ::testing::MatchesRegex("[A-Z][A-Za-z ]+ \\(os error [0-9]+\\)"));
}

// Two threads rewrite a.jar and a.zip 40 times each. If the two targets shared a temporary name,
// one writer's rename could move the other's bytes, or fail. The sizes differ (64 KiB and 48 KiB),
// so a mixed result would show.
TEST(WriteFileAtomically, TargetsThatDifferOnlyInTheirExtensionNeverShareATemporaryFile) {
  TempDir dir;
  const std::string jar(64 * 1024, 'j');
  const std::string zip(48 * 1024, 'z');
  auto writer = [&](const fs::path& target, const std::string& bytes, std::optional<std::string>& failure) {
    // Stops at the first failure, so the text that is kept is the first one.
    for (int i = 0; i < 40 && !failure; ++i) failure = write_file_atomically(target, bytes);
  };
  std::optional<std::string> jar_failure, zip_failure;
  std::thread a(writer, dir / "a.jar", std::cref(jar), std::ref(jar_failure));
  std::thread b(writer, dir / "a.zip", std::cref(zip), std::ref(zip_failure));
  a.join();
  b.join();
  EXPECT_EQ(jar_failure, std::nullopt);
  EXPECT_EQ(zip_failure, std::nullopt);
  EXPECT_EQ(read_file(dir / "a.jar"), jar);
  EXPECT_EQ(read_file(dir / "a.zip"), zip);
  // Exactly two entries must remain, which means neither writer left a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// ---------------------------------------------------------------------------------------------------------
// Whether an installation has a versioned modpack

TEST(VersionedModpack, OnlyAStateWithAVersionCounts) {
  // instance_has_versioned_modpack takes only an id, so it finds the folder through the client
  // home, under data_dir()/instances/<id>/modpack; the fake home points that at a temporary
  // folder.
  quillon::testing::TempClientHome home;
  const fs::path modpack = home.data_dir() / "instances" / "inst-1" / "modpack";
  EXPECT_FALSE(instance_has_versioned_modpack("inst-1"));  // no file

  write_text(modpack / "estado.json", R"({"instance_uuid":"inst-1","version":"1.0"})");
  EXPECT_TRUE(instance_has_versioned_modpack("inst-1"));
  // A version alone is enough for instance_has_versioned_modpack. Both calls on this line need at
  // least one file record, so both answer false here.
  EXPECT_FALSE(has_installed_versioned_modpack(modpack.parent_path(), "inst-1"));  // no records
  EXPECT_FALSE(modpack_files_unchanged(modpack.parent_path() / "game", read_modpack_local_state(modpack)));

  write_text(modpack / "estado.json", R"({"instance_uuid":"inst-1"})");
  EXPECT_FALSE(instance_has_versioned_modpack("inst-1"));  // readable, but no version installed
  write_text(modpack / "estado.json", R"({"instance_uuid":"inst-1","version":"1.0","files":{"m":{"sha512":"x"}}})");
  EXPECT_FALSE(instance_has_versioned_modpack("inst-1"));  // invalid: the record lacks forced

  EXPECT_FALSE(instance_has_versioned_modpack("../inst-1"));  // refused id, nothing read
}

struct InstalledRow {
  std::string name;
  // Receives the instance folder and the state before the state is written, so a row can change
  // the disk, the state, or both.
  std::function<void(const fs::path& instance, LocalState&)> arrange;
  bool expected;
};
void PrintTo(const InstalledRow& row, std::ostream* os) { *os << row.name; }

class InstalledModpack : public ::testing::TestWithParam<InstalledRow> {};

// Starting point: game/mods/a.jar holds "abc", and its record matches in content and time. Each
// row changes one thing. The state is saved with the real writer, so the check reads it back from
// disk.
TEST_P(InstalledModpack, Answers) {
  TempDir dir;
  const fs::path instance = dir / "inst-1";
  write_text(instance / "game" / "mods" / "a.jar", "abc");
  LocalState state = versioned("inst-1", "1.0");
  state.files["mods/a.jar"] = record_for("abc");
  GetParam().arrange(instance, state);
  ASSERT_EQ(write_modpack_local_state(instance / "modpack", state), std::nullopt);
  EXPECT_EQ(has_installed_versioned_modpack(instance, "inst-1"), GetParam().expected);
}

// The rows show what is needed: the uuid must match exactly, a version must be set, and there must
// be records. A recorded path is accepted only if it stays inside game (backslashes count as
// separators), and it must name a regular file. Refused paths are skipped, so one other valid
// record can still answer true.
INSTANTIATE_TEST_SUITE_P(
    Rows, InstalledModpack,
    ::testing::Values(
        InstalledRow{"installed", [](const fs::path&, LocalState&) {}, true},
        InstalledRow{"another installation id", [](const fs::path&, LocalState& s) { s.instance_uuid = "inst-1-light"; },
                     false},
        InstalledRow{"no version", [](const fs::path&, LocalState& s) { s.version.reset(); }, false},
        InstalledRow{"no records", [](const fs::path&, LocalState& s) { s.files.clear(); }, false},
        InstalledRow{"recorded file missing",
                     [](const fs::path& i, LocalState&) { fs::remove(i / "game" / "mods" / "a.jar"); }, false},
        InstalledRow{"backslash path names the file",
                     [](const fs::path&, LocalState& s) {
                       // The original record is removed, so only the backslash spelling can make
                       // the answer true.
                       s.files.clear();
                       s.files["mods\\a.jar"] = record_for("abc");
                     },
                     true},
        InstalledRow{"refused path skipped, next one counts",
                     [](const fs::path&, LocalState& s) { s.files["../game/mods/a.jar"] = record_for("abc"); }, true},
        InstalledRow{"only a refused path",
                     [](const fs::path&, LocalState& s) {
                       s.files.clear();
                       // This path climbs out of game and back into it. It would name the same
                       // file, but it is refused, and with no other record the answer is false.
                       s.files["../inst-1/game/mods/a.jar"] = record_for("abc");
                     },
                     false},
        InstalledRow{"recorded path is a folder",
                     [](const fs::path& i, LocalState&) {
                       fs::remove(i / "game" / "mods" / "a.jar");
                       // A folder at the recorded path does not count as the installed file.
                       fs::create_directories(i / "game" / "mods" / "a.jar");
                     },
                     false},
        InstalledRow{"game is a file",
                     [](const fs::path& i, LocalState&) {
                       fs::remove_all(i / "game");
                       // With game itself a regular file, no recorded path can name a file below
                       // it.
                       write_text(i / "game", "x");
                     },
                     false}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// ---------------------------------------------------------------------------------------------------------
// The quick up-to-date test

enum class Disk { file, empty_file, folder, missing, before_1970, link };

// One on-disk setup, an optional edit to the record, and the answer expected from
// modpack_files_unchanged.
struct QuickRow {
  std::string name;
  Disk disk;
  std::function<void(LocalFileRecord&)> edit;
  bool unchanged;
};
void PrintTo(const QuickRow& row, std::ostream* os) { *os << row.name; }

class QuickTest : public ::testing::TestWithParam<QuickRow> {};

// Builds the disk case, then the record the launcher would write for it, applies the row's edit,
// and checks the answer. No digest may be opened and bytes_hashed must not move: the quick test
// reads metadata only.
TEST_P(QuickTest, ReadsOnlyMetadata) {
  const QuickRow& row = GetParam();
  TempDir dir;
  const fs::path game = dir / "game";
  const fs::path file = game / "mods" / "a.jar";
  std::string content = "abc";
  switch (row.disk) {
    case Disk::file:
      write_text(file, content);
      // The stamp must equal kStamp, because record_for records that time.
      set_time(file, kStamp);
      break;
    case Disk::empty_file:
      // Clearing the content before writing makes record_for produce a size-0 record that matches
      // the empty file.
      content.clear();
      write_text(file, content);
      set_time(file, kStamp);
      break;
    case Disk::folder:
      fs::create_directories(file);
      // The folder gets the same stamp, so only the file type differs from the normal case.
      set_time(file, kStamp);
      break;
    case Disk::missing:
      // The parent folder exists, so only the file itself is missing.
      fs::create_directories(file.parent_path());
      break;
    case Disk::before_1970:
      write_text(file, content);
      // One day before 1970 with half a second added. The ASSERT on the next line stops the row if
      // the file system cannot store a negative time.
      set_time(file, FileTime{-86'400, 500'000'000});
      ASSERT_EQ(read_file_metadata(file).value().modified.seconds, -86'400) << "file system keeps no such time";
      break;
    case Disk::link:
      write_text(dir / "elsewhere" / "a.jar", content);
      set_time(dir / "elsewhere" / "a.jar", kStamp);
      fs::create_directories(file.parent_path());
      // The link is created after the target is stamped, so its own time is not kStamp. A true
      // answer therefore shows that the metadata was read through the link.
      fs::create_symlink(dir / "elsewhere" / "a.jar", file);
      break;
  }
  LocalState state = versioned("inst", "1.0");
  LocalFileRecord record = record_for(content);
  if (row.edit) row.edit(record);
  state.files["mods/a.jar"] = record;

  // Taken before the watch starts, so any hashing during the check would show as a change in this
  // counter.
  const std::uint64_t read_before = files::bytes_hashed();
  testing::DigestWatch watch;
  EXPECT_EQ(modpack_files_unchanged(game, state), row.unchanged);
  EXPECT_TRUE(watch.opened().empty());
  EXPECT_EQ(files::bytes_hashed(), read_before);
}

// The rows show the rules. A forced record needs local_sha512 equal to sha512, ignoring case. A
// record that is not forced may differ, but both hashes must be well formed 128-digit hex. Size,
// mtime_ms (where 0 means absent) and mtime_ns must all match the disk. A folder, a missing file
// or a time before 1970 never counts as unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, QuickTest,
    ::testing::Values(
        QuickRow{"recorded as it is", Disk::file, nullptr, true},
        QuickRow{"not forced, player changed the file",
                 Disk::file, [](LocalFileRecord& r) { r.forced = false; r.local_sha512 = sha('e'); }, true},
        QuickRow{"forced, hashes differ", Disk::file, [](LocalFileRecord& r) { r.local_sha512 = sha('e'); }, false},
        QuickRow{"forced, hashes differ only in case", Disk::file,
                 [](LocalFileRecord& r) {
                   // Upper-cases each hex digit of local_sha512, so it differs from sha512 only in
                   // case. The cast to unsigned char keeps std::toupper defined for every byte.
                   for (char& c : *r.local_sha512) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                 },
                 true},
        QuickRow{"empty file recorded with size 0", Disk::empty_file, nullptr, true},
        QuickRow{"record without size and mtime_ms", Disk::file,
                 [](LocalFileRecord& r) { r.size = 0; r.mtime_ms = 0; }, false},
        QuickRow{"mtime_ms 0 on an empty file", Disk::empty_file, [](LocalFileRecord& r) { r.mtime_ms = 0; }, false},
        QuickRow{"size differs", Disk::file, [](LocalFileRecord& r) { r.size = 4; }, false},
        QuickRow{"millisecond time differs", Disk::file, [](LocalFileRecord& r) { r.mtime_ms += 1; }, false},
        QuickRow{"nanosecond time differs", Disk::file, [](LocalFileRecord& r) { *r.mtime_ns += 1; }, false},
        QuickRow{"mtime_ns missing", Disk::file, [](LocalFileRecord& r) { r.mtime_ns.reset(); }, false},
        QuickRow{"local_sha512 missing", Disk::file, [](LocalFileRecord& r) { r.local_sha512.reset(); }, false},
        QuickRow{"local_sha512 of 127 digits", Disk::file, [](LocalFileRecord& r) { r.local_sha512->pop_back(); },
                 false},
        QuickRow{"not forced, sha512 malformed", Disk::file,
                 [](LocalFileRecord& r) { r.forced = false; r.sha512 = "zz"; }, false},
        QuickRow{"folder in place of the file", Disk::folder, nullptr, false},
        QuickRow{"file missing", Disk::missing, nullptr, false},
        QuickRow{"time before 1970", Disk::before_1970, [](LocalFileRecord& r) { r.mtime_ms = 1; r.mtime_ns = 1; },
                 false},
        QuickRow{"linked file followed", Disk::link, nullptr, true}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// No records at all gives false. "./b" is treated as b. Adding "../game/a", which climbs out
// before coming back, makes the whole answer false even though the other records pass.
// has_installed_versioned_modpack instead skips such paths.
TEST(QuickTestState, EveryRecordMustPassAndNoneMeansNotUnchanged) {
  TempDir dir;
  const fs::path game = dir / "game";
  write_text(game / "a", "1");
  set_time(game / "a", kStamp);
  write_text(game / "b", "22");
  set_time(game / "b", kStamp);
  LocalState state = versioned("inst", "1.0");
  EXPECT_FALSE(modpack_files_unchanged(game, state));  // no records at all
  state.files["a"] = record_for("1");
  state.files["./b"] = record_for("22");
  EXPECT_TRUE(modpack_files_unchanged(game, state));
  state.files["../game/a"] = record_for("1");  // the same file, but the path climbs out first
  EXPECT_FALSE(modpack_files_unchanged(game, state));
}

// ---------------------------------------------------------------------------------------------------------
// hash_local_file: when a recorded hash is taken without reading the file

struct ReuseRow {
  std::string name;
  // Applied after the local hash has been set to 128 'C' characters.
  std::function<void(LocalFileRecord&)> edit;  // applied to the record of the file as it is
  // When false, nullptr is passed, so no record is available to reuse.
  bool with_record;
  bool reused;
};
void PrintTo(const ReuseRow& row, std::ostream* os) { *os << row.name; }

class HashLocalFile : public ::testing::TestWithParam<ReuseRow> {};

// The row decides whether hash_local_file may return the recorded hash without reading the file,
// or must read it.
TEST_P(HashLocalFile, ReusesOnlyAMatchingRecord) {
  const ReuseRow& row = GetParam();
  TempDir dir;
  const fs::path file = dir / "a.jar";
  write_text(file, "content");
  set_time(file, kStamp);
  // The recorded local hash is not the content's: a reuse shows in the answer as well.
  LocalFileRecord record = record_for("content");
  // An upper-case hash that is not the content's. If it is reused, the answer is this hash
  // lower-cased rather than the real digest, so a reuse shows in the value as well as in the
  // watch.
  record.local_sha512 = std::string(128, 'C');
  if (row.edit) row.edit(record);

  testing::DigestWatch watch;
  // No limit argument, so the default size limit applies.
  auto hash = hash_local_file(file, row.with_record ? &record : nullptr);
  ASSERT_TRUE(hash.ok()) << hash.error();
  // The size and time always come from the disk, whether or not the hash was reused.
  EXPECT_EQ(hash.value().metadata.size, 7u);
  EXPECT_EQ(hash.value().metadata.modified, kStamp);
  if (row.reused) {
    EXPECT_EQ(hash.value().sha512, std::string(128, 'c'));  // lower-cased
    EXPECT_TRUE(watch.opened().empty());
  } else {
    EXPECT_EQ(hash.value().sha512, sha512_hex("content"));
    // Exactly one file opened: the file itself, once.
    EXPECT_EQ(watch.opened(), std::vector<fs::path>{file});
  }
}

// Reuse needs a 128-digit local hash, an equal size, an mtime_ms that is not 0 and is equal, and
// an equal mtime_ns when one is recorded. With no mtime_ns, a matching size and millisecond time
// are enough.
INSTANTIATE_TEST_SUITE_P(
    Rows, HashLocalFile,
    ::testing::Values(ReuseRow{"matching record", nullptr, true, true},
                      ReuseRow{"no mtime_ns, size and milliseconds match",
                               [](LocalFileRecord& r) { r.mtime_ns.reset(); }, true, true},
                      ReuseRow{"no record", nullptr, false, false},
                      ReuseRow{"no local hash", [](LocalFileRecord& r) { r.local_sha512.reset(); }, true, false},
                      ReuseRow{"local hash malformed", [](LocalFileRecord& r) { r.local_sha512 = "c"; }, true, false},
                      ReuseRow{"size differs", [](LocalFileRecord& r) { r.size = 6; }, true, false},
                      ReuseRow{"mtime_ms 0", [](LocalFileRecord& r) { r.mtime_ms = 0; }, true, false},
                      ReuseRow{"milliseconds differ", [](LocalFileRecord& r) { r.mtime_ms -= 1; }, true, false},
                      ReuseRow{"nanoseconds differ", [](LocalFileRecord& r) { *r.mtime_ns -= 1; }, true, false}),
    [](const auto& info) { return testing::row_name(info.param.name); });

TEST(HashLocalFileFailures, MissingFileAndWhatIsNoRegularFileAreRefusedUnread) {
  TempDir dir;
  auto missing = hash_local_file(dir / "none", nullptr);
  ASSERT_FALSE(missing.ok());
  // 2 is the number the system gives for a path that does not exist.
  EXPECT_THAT(missing.error(), ::testing::EndsWith("(os error 2)"));
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link is followed, and /dev/zero is a character device. Reading it would never end, just as
  // reading the FIFO would block.
  fs::create_symlink("/dev/zero", dir / "zero");
  testing::DigestWatch watch;
  for (const char* name : {"folder", "fifo", "zero"}) {
    SCOPED_TRACE(name);
    auto hash = hash_local_file(dir / name, nullptr);  // returns at once: nothing is opened for reading
    ASSERT_FALSE(hash.ok());
    // The error is kNotARegularFile with the path appended and nothing in between. Returning this
    // without hanging shows the type is checked before reading.
    EXPECT_EQ(hash.error(), std::string(kNotARegularFile) + (dir / name).string());
  }
  EXPECT_TRUE(watch.opened().empty());
}

// A file larger than the limit is answered unread, so that a huge file (sparse here) behind a player's link
// costs nothing; one at the limit is read whole.
TEST(HashLocalFileLimit, LargerThanTheLimitIsAnsweredUnread) {
  TempDir dir;
  write_text(dir / "a.jar", "content");
  const std::uint64_t read_before = files::bytes_hashed();
  // A limit of 6 bytes against the 7-byte file: the result is too_large with an empty hash and the
  // real size, and nothing is hashed.
  auto above = hash_local_file(dir / "a.jar", nullptr, 6);
  ASSERT_TRUE(above.ok()) << above.error();
  EXPECT_TRUE(above.value().too_large);
  EXPECT_EQ(above.value().sha512, "");
  EXPECT_EQ(above.value().metadata.size, 7u);
  EXPECT_EQ(files::bytes_hashed(), read_before);

  // The limit is inclusive: a 7-byte file under a 7-byte limit is hashed normally.
  auto at = hash_local_file(dir / "a.jar", nullptr, 7);
  ASSERT_TRUE(at.ok()) << at.error();
  EXPECT_FALSE(at.value().too_large);
  EXPECT_EQ(at.value().sha512, sha512_hex("content"));

  const fs::path huge = dir / "huge.jar";
  { std::ofstream(huge, std::ios::binary); }
  // A sparse file one byte over kMaxUndeclaredFileBytes costs no disk space. The default limit
  // answers too_large for it without opening it.
  fs::resize_file(huge, kMaxUndeclaredFileBytes + 1);
  testing::DigestWatch watch;
  auto sparse = hash_local_file(huge, nullptr);
  ASSERT_TRUE(sparse.ok()) << sparse.error();
  EXPECT_TRUE(sparse.value().too_large);
  EXPECT_TRUE(watch.opened().empty());
}

TEST(HashLocalFileFailures, AFileGrownWhileHashedIsRefused) {
  TempDir dir;
  const fs::path file = dir / "a.jar";
  write_text(file, "content");
  // The hook runs after the file is open and before it is read, so the appended "more" makes the
  // file grow while it is being hashed.
  testing::DigestWatch grow([](const fs::path& path) { std::ofstream(path, std::ios::app) << "more"; });
  auto hash = hash_local_file(file, nullptr);
  ASSERT_FALSE(hash.ok());
  // The growth makes the hash fail with this exact message instead of returning a digest of mixed
  // contents.
  EXPECT_EQ(hash.error(), "El archivo cambió durante la verificación: " + file.string());
}

// ---------------------------------------------------------------------------------------------------------
// Filling in missing nanosecond times

class RefreshStamps : public ::testing::Test {
 protected:
  // Writes the file, stamps it kStamp and records it the way the launcher does, then drops
  // mtime_ns, so the record only matches by size and milliseconds.
  void add(const std::string& path, const std::string& content) {
    write_text(game / path, content);
    set_time(game / path, kStamp);
    LocalFileRecord record = record_for(content);
    record.mtime_ns.reset();  // as an older launcher wrote it
    state.files[path] = record;
  }

  TempDir dir;
  // Built from dir, which is declared above it, so dir is already constructed when this runs;
  // reordering these members would break that.
  fs::path game = dir / "game";
  LocalState state = versioned("inst", "1.0");
};

// Twenty records plus the player's own copy, all with matching size and milliseconds. Filling in
// their times must reuse every recorded hash and read no file.
TEST_F(RefreshStamps, RecordedHashesAreReusedWithoutReadingAnyFile) {
  for (int i = 0; i < 20; ++i) add("mods/m" + std::to_string(i) + ".jar", std::string(100 + i, 'x'));
  state.files["config/up.toml"] = record_for("mine");
  state.files["config/up.toml"].forced = false;  // the player's own copy, recorded upper-case
  state.files["config/up.toml"].local_sha512 = std::string(128, 'F');
  state.files["config/up.toml"].mtime_ns.reset();
  write_text(game / "config" / "up.toml", "mine");
  set_time(game / "config" / "up.toml", kStamp);
  EXPECT_FALSE(modpack_files_unchanged(game, state));  // nanosecond times missing

  const std::uint64_t read_before = files::bytes_hashed();
  testing::DigestWatch watch;
  auto refreshed = refresh_missing_stamps(game, state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  EXPECT_TRUE(refreshed.value());
  EXPECT_TRUE(watch.opened().empty());
  EXPECT_EQ(files::bytes_hashed(), read_before);

  // The time the records should gain: 1'700'000'000 × 10^9 + 123'456'789 =
  // 1'700'000'000'123'456'789, computed in the field's own 128-bit type.
  const unsigned __int128 ns = static_cast<unsigned __int128>(kStamp.seconds) * 1'000'000'000U + kStamp.nanoseconds;
  for (const auto& [path, record] : state.files) EXPECT_EQ(record.mtime_ns, ns) << path;
  // The reused upper-case hash is stored lower-cased, so the quick test below can pass.
  EXPECT_EQ(state.files.at("config/up.toml").local_sha512, std::string(128, 'f'));
  EXPECT_TRUE(modpack_files_unchanged(game, state));

  // A second pass finds every mtime_ns set and reports false: nothing was changed.
  auto again = refresh_missing_stamps(game, state);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());  // nothing left to fill in
}

// Changes both the content and the time, so the recorded hash cannot be reused and the file is
// hashed again.
TEST_F(RefreshStamps, AChangedFileIsHashedAndRecordedAsItIsNow) {
  add("mods/a.jar", "old");
  write_text(game / "mods" / "a.jar", "player's");
  set_time(game / "mods" / "a.jar", FileTime{kStamp.seconds + 5, 0});
  const std::string manifest_hash = state.files.at("mods/a.jar").sha512;

  auto refreshed = refresh_missing_stamps(game, state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  EXPECT_TRUE(refreshed.value());
  const LocalFileRecord& record = state.files.at("mods/a.jar");
  // The manifest hash and forced flag stay as they were. Only the local side is replaced: the new
  // hash, 8 bytes, and milliseconds of (seconds + 5) × 1000, because the new time has no
  // nanoseconds.
  EXPECT_EQ(record.sha512, manifest_hash);
  EXPECT_TRUE(record.forced);
  EXPECT_EQ(record.local_sha512, sha512_hex("player's"));
  EXPECT_EQ(record.size, 8u);
  EXPECT_EQ(record.mtime_ms, static_cast<std::uint64_t>(kStamp.seconds + 5) * 1000);
  EXPECT_EQ(record.mtime_ns, static_cast<unsigned __int128>(kStamp.seconds + 5) * 1'000'000'000U);
}

TEST_F(RefreshStamps, MissingFilesAndMalformedHashesAreSkipped) {
  add("mods/short.jar", "s");
  // The file on disk still matches this record, but a 127-digit sha512 makes the record skipped
  // rather than reused.
  state.files["mods/short.jar"].sha512.pop_back();  // 127 digits
  add("mods/gone.jar", "g");
  fs::remove(game / "mods" / "gone.jar");
  add("mods/dir.jar", "d");
  fs::remove(game / "mods" / "dir.jar");
  fs::create_directories(game / "mods" / "dir.jar");
  // Taken after all three edits, so the equality check below proves that none of the skipped
  // records was touched.
  const LocalState before = state;

  testing::DigestWatch watch;
  auto refreshed = refresh_missing_stamps(game, state);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  EXPECT_FALSE(refreshed.value());
  EXPECT_EQ(state, before);
  EXPECT_TRUE(watch.opened().empty());
}

// a.jar matches its record and would be reused. b.jar no longer matches (7 bytes against 4), so it
// gets hashed.
TEST_F(RefreshStamps, AFileGrownDuringHashingFailsAndLeavesTheStateAsItWas) {
  add("mods/a.jar", "aaaa");
  add("mods/b.jar", "bbbb");
  write_text(game / "mods" / "b.jar", "changed");  // differs from its record: it is hashed
  const LocalState before = state;
  const fs::path grown = game / "mods" / "b.jar";
  testing::DigestWatch watch([&](const fs::path& path) {
    if (path == grown) std::ofstream(path, std::ios::app) << "more";
  });

  auto refreshed = refresh_missing_stamps(game, state);
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error(), "El archivo cambió durante la verificación: " + grown.string());
  // a.jar's missing time is not filled in either: when one file fails, the state is left exactly
  // as it was.
  EXPECT_EQ(state, before);
}

// Two invalid paths are added. The map keeps paths in byte order, and 'b' sorts before 'm' and
// 'z', so "b:/stream" is met first and its error is the one returned. No record is changed.
TEST_F(RefreshStamps, TheFirstFailureInPathOrderWins) {
  add("mods/a.jar", "aaaa");
  state.files["z/../../escape"] = state.files.at("mods/a.jar");
  state.files["b:/stream"] = state.files.at("mods/a.jar");
  const LocalState before = state;
  auto refreshed = refresh_missing_stamps(game, state);
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error(), "Ruta inválida en el modpack: b:/stream");
  EXPECT_EQ(state, before);
}

// ---------------------------------------------------------------------------------------------------------
// Records, times and objects

TEST(MakeLocalFileRecord, LowerCasesHashesAndTakesTheTimesFromTheMetadata) {
  // 64 'A' then 64 'b'. Every hash argument comes back lower-cased.
  const std::string upper = std::string(64, 'A') + std::string(64, 'b');
  const std::string lower = std::string(64, 'a') + std::string(64, 'b');
  const LocalFileRecord with = make_local_file_record(FileMetadata{5, {1, 999'999}, true, false}, upper, false, upper);
  // The times are derived from {1 s, 999'999 ns}: mtime_ms = 1×1000 + 999'999/10^6 = 1000, so the
  // part below a millisecond is dropped; mtime_ns = 1×10^9 + 999'999 = 1'000'999'999.
  EXPECT_EQ(with, (LocalFileRecord{lower, false, lower, 5, 1000, 1'000'999'999}));
  // Without metadata, size and mtime_ms are 0 and there is no mtime_ns, which is the shape the
  // quick test and reuse refuse.
  const LocalFileRecord without = make_local_file_record(std::nullopt, upper, true, std::nullopt);
  EXPECT_EQ(without, (LocalFileRecord{lower, true, std::nullopt, 0, 0, std::nullopt}));
  // A time before 1970 is stored as mtime_ms 0 with no mtime_ns, and the short hashes "x" and "y"
  // are kept as given.
  const LocalFileRecord old = make_local_file_record(FileMetadata{5, {-1, 999'999'999}, true, false}, "x", true, "y");
  EXPECT_EQ(old, (LocalFileRecord{"x", true, "y", 5, 0, std::nullopt}));
  const LocalFileRecord epoch = make_local_file_record(FileMetadata{0, {0, 0}, true, false}, "x", true, "y");
  // The 1970 instant itself still gives an mtime_ns of 0 that is present, unlike the negative time
  // above.
  EXPECT_EQ(epoch.mtime_ns, static_cast<unsigned __int128>(0));
}

// An object is stored under its digest as the file name, and it only counts if it is a regular
// file whose content hashes to that name.
TEST(ObjectMatchesSha512, OnlyARegularFileWithThatDigest) {
  TempDir dir;
  const std::string name = sha512_hex("object");
  write_text(dir / name, "object");
  EXPECT_TRUE(object_matches_sha512(dir.path(), name));
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(object_matches_sha512(dir.path(), upper));  // no file of that name

  const std::string other = sha512_hex("other");
  write_text(dir / other, "not other");
  // A file with the right name but the wrong content does not count.
  EXPECT_FALSE(object_matches_sha512(dir.path(), other));
  const std::string folder = sha512_hex("folder");
  fs::create_directories(dir / folder);
  EXPECT_FALSE(object_matches_sha512(dir.path(), folder));
  write_text(dir / "x" / "escape", "escape");
  testing::DigestWatch watch;
  // From dir/y, "../x/escape" would reach a real file. It is refused before anything is opened, as
  // the empty watch shows.
  EXPECT_FALSE(object_matches_sha512(dir / "y", "../x/escape"));
  EXPECT_TRUE(watch.opened().empty());
}

TEST(Sha512, FileAndBytesAgree) {
  TempDir dir;
  const std::string bytes(300 * 1024 + 7, 'q');  // more than two reads
  write_text(dir / "f", bytes);
  // Hashing the file and hashing the bytes must agree, even when the file is read in several
  // chunks.
  auto digest = sha512_file(dir / "f");
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(digest.value(), sha512_hex(bytes));
  // A fixed digest checks sha512_hex against known output, independently of sha512_file.
  EXPECT_EQ(sha512_hex("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_THAT(sha512_file(dir / "none").error(), ::testing::EndsWith("(os error 2)"));
}

// ---------------------------------------------------------------------------------------------------------
// The option presets' view of the state

TEST(PresetState, ThePresetsSeeTheRecordedManifestHashes) {
  TempDir dir;
  const fs::path instance = dir / "inst";
  // With no state file there are no digests, rather than an empty map.
  EXPECT_EQ(read_modpack_file_digests(instance / "modpack"), std::nullopt);

  write_text(instance / "game" / "config" / "iris.properties", "enableShaders=true\n");
  LocalState state = versioned("quillon-vanilla-light", "1.0");
  state.files["config/iris.properties"] = record_for("enableShaders=true\n");
  ASSERT_EQ(write_modpack_local_state(instance / "modpack", state), std::nullopt);

  const auto digests = read_modpack_file_digests(instance / "modpack");
  ASSERT_TRUE(digests.has_value());
  // The map goes from each recorded path to its manifest sha512; the other record members are left
  // out.
  EXPECT_EQ(digests->sha512, (std::map<std::string, std::string>{
                                 {"config/iris.properties", sha512_hex("enableShaders=true\n")}}));
  // The presets get the digest reader passed in and compare it with the file on disk. After the
  // edit below, the same call answers false.
  auto unchanged = prepare::is_unchanged_modpack_file(instance / "game", "config/iris.properties",
                                                      read_modpack_file_digests);
  ASSERT_TRUE(unchanged.ok()) << unchanged.error();
  EXPECT_TRUE(unchanged.value());
  write_text(instance / "game" / "config" / "iris.properties", "enableShaders=false\n");
  auto changed = prepare::is_unchanged_modpack_file(instance / "game", "config/iris.properties",
                                                    read_modpack_file_digests);
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(changed.value());
}

}  // namespace
}  // namespace quillon::modpack::local_state_test
