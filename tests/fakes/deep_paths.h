#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Folders nested deeper than a path the system takes in one call: made, written, read and removed through
// descriptors one name at a time, never through a long path text, so that a test sets up and looks at a tree the
// code under test must reach without using that code.
namespace quillon::testing {

// `levels` folders named `folder` one inside the other, then `file`: "a/a/…/a/x.cfg" (no "/" at the end when `file`
// is empty).
std::string nested_path(std::string_view folder, std::size_t levels, std::string_view file);

// A path of 4,095 bytes (the most the system takes in one call) below "config/" that ends in `name`: folders of one
// byte, and one of two where the length asks for it.
std::string path_at_the_limit(std::string_view name);

// The files the offline tests remove from a pack's install: a short path, named as it is, and paths of 4,095 bytes
// ending in a short name and in a name of 255 bytes (two-byte characters), named cut.
struct MissingFileRow {
  std::string name;
  std::string path;
  bool cut = false;
};
void PrintTo(const MissingFileRow& row, std::ostream* os);
std::vector<MissingFileRow> missing_file_rows();

// Writes `bytes` to the file `relative` below `base`, making `base` and every folder on its way (links on the way
// followed).
void write_nested_file(const std::filesystem::path& base, std::string_view relative, std::string_view bytes);
// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> read_nested_file(const std::filesystem::path& base, std::string_view relative);
// Whether anything is at `relative` below `base` (a link at the name counts, wherever it leads).
bool nested_entry_exists(const std::filesystem::path& base, std::string_view relative);
// Removes `relative` (a file, or a link itself) below `base`.
void remove_nested_file(const std::filesystem::path& base, std::string_view relative);
// Puts a symbolic link holding `target` at `relative` below `base`, in place of whatever file or link is there.
void link_nested_file(const std::filesystem::path& base, std::string_view relative, const std::string& target);
// The text of the link at `relative` below `base`, or nothing when no link is there.
std::optional<std::string> nested_link_text(const std::filesystem::path& base, std::string_view relative);

// Removes `root` with everything below it, however deep, never following a link.
void remove_tree(const std::filesystem::path& root);

// The soft limit of open descriptors lowered to `limit` for the scope, and put back at its end.
class ScopedOpenFileLimit {
 public:
  explicit ScopedOpenFileLimit(rlim_t limit);
  ~ScopedOpenFileLimit();
  ScopedOpenFileLimit(const ScopedOpenFileLimit&) = delete;
  ScopedOpenFileLimit& operator=(const ScopedOpenFileLimit&) = delete;

 private:
  struct rlimit saved_ {};
};

// Runs `work` on a thread of its own with a stack of `stack_bytes` and waits for it: what threads get when the
// stack limit is unlimited (2 MiB), or less, so that a step that recurses once a level ends the test program.
void run_on_stack_of(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace quillon::testing
