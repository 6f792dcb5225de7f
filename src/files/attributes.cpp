#include "files/attributes.h"

#include <sys/stat.h>

namespace quillon::files {

void clear_file_attributes(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (st.st_mode & S_IWUSR) return;
  // Follows links like the metadata query above; a failure is left for the caller's operation to report.
  (void)::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

}  // namespace quillon::files
