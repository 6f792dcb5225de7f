/*
 * Checks verify_sha256 against a table of ways to spell the expected digest. Each row either
 * writes engine.jar in a temporary client home or leaves it absent, calls verify_sha256 with the
 * row's text, and compares the Outcome to a true, false or error answer. Every row also reads back
 * all log files to find the status line that names the file. A second test makes the logs folder
 * unwritable. It shows that the log's failure text becomes the check's error.
 */
#include "files/verify_sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/launcher_log.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "test_support.h"

namespace quillon::files::verify_sha256_test {
namespace {

namespace fs = std::filesystem;
using test::upper;

// The rows expect this digest for a file holding the bytes abc, and kEmpty for a zero-length file.
// another_digest pairs the abc file with kEmpty, which must not match.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Every line written to the launcher log so far.
std::string log_text(const fs::path& logs_dir) {
  std::string all;
  std::error_code ec;
  // Iteration errors go into ec instead of throwing. A missing or unreadable logs folder therefore
  // yields an empty string, and the later find fails the expectation.
  for (const auto& entry : fs::directory_iterator(logs_dir, ec)) all += quillon::testing::read_file(entry.path());
  return all;
}

// Missing writes nothing, so the path under the fresh home does not exist when verify_sha256 runs.
enum class FileKind { Abc, Empty, Missing };
enum class Answer { True, False, Error };

struct Row {
  const char* name;
  FileKind file;
  std::string expected;
  Answer answer;
};

class VerifySha256 : public ::testing::TestWithParam<Row> {
 protected:
  fs::path path() const { return home.root() / "engine.jar"; }
  quillon::testing::TempClientHome home;
};

TEST_P(VerifySha256, Answers) {
  const Row& row = GetParam();
  if (row.file == FileKind::Abc) std::ofstream(path(), std::ios::binary) << "abc";
  // Constructing the stream is enough to create the file with zero bytes.
  if (row.file == FileKind::Empty) std::ofstream(path(), std::ios::binary).flush();

  Outcome<bool> result = verify_sha256(path().string(), row.expected);

  switch (row.answer) {
    case Answer::True:
    case Answer::False:
      ASSERT_TRUE(result.ok()) << result.error();
      // True and False share this branch. The check must succeed, and its value must equal whether
      // the row expected a match.
      EXPECT_EQ(result.value(), row.answer == Answer::True);
      break;
    case Answer::Error:
      ASSERT_FALSE(result.ok());
      // The missing-file row expects exactly this message as the error text.
      EXPECT_EQ(result.error(), "No such file or directory");
      break;
  }
  // Written first, whatever the answer.
  EXPECT_NE(log_text(home.logs_dir()).find("[INFO] [launcher] event=status verificando checksum de " + path().string()),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Expected, VerifySha256,
    ::testing::Values(
        Row{"prefix_and_lower_digits", FileKind::Abc, "sha256:" + kAbc, Answer::True},
        Row{"prefix_and_upper_digits", FileKind::Abc, "sha256:" + upper(kAbc), Answer::True},
        Row{"bare_digits", FileKind::Abc, kAbc, Answer::True},
        Row{"blanks_around", FileKind::Abc, " \t\u00a0" + kAbc + "\n ", Answer::True},
        Row{"upper_case_prefix_stays", FileKind::Abc, "SHA256:" + kAbc, Answer::False},
        Row{"blank_after_prefix", FileKind::Abc, "sha256: " + kAbc, Answer::False},
        Row{"another_digest", FileKind::Abc, "sha256:" + kEmpty, Answer::False},
        Row{"empty_file", FileKind::Empty, kEmpty, Answer::True},
        Row{"missing_file", FileKind::Missing, "sha256:" + kAbc, Answer::Error},
        // Malformed digests answer false without reading: the missing file is never noticed.
        Row{"digits_63_unread", FileKind::Missing, kAbc.substr(1), Answer::False},
        Row{"digits_65_unread", FileKind::Missing, kAbc + "0", Answer::False},
        Row{"non_hex_unread", FileKind::Missing, kAbc.substr(1) + "g", Answer::False},
        Row{"prefix_only_unread", FileKind::Missing, "sha256:", Answer::False}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(VerifySha256Log, AnUnwritableLogEndsTheCheckBeforeTheFileIsRead) {
  quillon::testing::TempClientHome home;
  const fs::path file = home.root() / "engine.jar";
  std::ofstream(file, std::ios::binary) << "abc";
  // A plain file where the logs folder belongs: no line can be written.
  fs::create_directories(home.logs_dir().parent_path());
  // A regular file now sits where the logs folder belongs. Writing one line directly captures the
  // failure text for this layout, and the check must return that very text.
  std::ofstream(home.logs_dir()) << "not a folder";
  const std::optional<std::string> log_failure = write_log_line(kLogInfo, kLogTargetLauncher, "status", "x");
  ASSERT_TRUE(log_failure.has_value());

  Outcome<bool> result = verify_sha256(file.string(), kAbc);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), *log_failure);
}

}  // namespace
}  // namespace quillon::files::verify_sha256_test
