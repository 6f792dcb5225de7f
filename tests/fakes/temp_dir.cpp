#include "fakes/temp_dir.h"

#include "fakes/deep_paths.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace quillon::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code failed;
  std::filesystem::remove_all(path_, failed);
  // A tree deeper than a path the system takes in one call is taken apart a name at a time.
  if (failed) remove_tree(path_);
}

}  // namespace quillon::testing
