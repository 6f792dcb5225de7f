#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/fd_io.h"
#include "common/random.h"

namespace quillon {

namespace {

std::error_code system_error_of(int err) { return std::error_code(err, std::generic_category()); }

std::atomic<std::uint64_t> durable_count{0};

}  // namespace

std::uint64_t durable_replacements() { return durable_count.load(); }

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  std::string ext = "tmp-" + uuid_v4();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) name += "." + ext;
  else name = name.substr(0, dot + 1) + ext;
  return target.parent_path() / name;
}

std::optional<FileReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                               FileReplaceOptions options) {
  const std::filesystem::path parent = target.parent_path();
  if (options.create_folder && !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return FileReplaceFailure{FileReplaceFailure::Step::create_folder, {}, ec};
  }

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = atomic_temp_path(target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return FileReplaceFailure{FileReplaceFailure::Step::write_temporary, temp, system_error_of(errno)};

  int err = 0;
  if (options.mode != 0600 && ::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) err = errno;
  if (err == 0 && !write_all(fd, bytes)) err = errno;
  if (err == 0 && options.durable && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return FileReplaceFailure{FileReplaceFailure::Step::write_temporary, temp, system_error_of(err)};
  }

  if (::rename(temp.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return FileReplaceFailure{FileReplaceFailure::Step::rename, temp, system_error_of(err)};
  }
  if (options.durable) {
    sync_folder(parent);
    durable_count.fetch_add(1);
  }
  return std::nullopt;
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                 bool durable) {
  FileReplaceOptions options;
  options.durable = durable;
  const auto failure = replace_file(target, bytes, options);
  if (!failure) return std::nullopt;
  const std::string detail = failure->error.message();
  switch (failure->step) {
    case FileReplaceFailure::Step::create_folder:
      return "no se pudo crear carpeta para " + target.string() + ": " + detail;
    case FileReplaceFailure::Step::write_temporary:
      return "no se pudo escribir archivo temporal " + failure->temporary.string() + ": " + detail;
    case FileReplaceFailure::Step::rename:
      break;
  }
  return "no se pudo mover archivo temporal " + failure->temporary.string() + " a " + target.string() + ": " + detail;
}

}  // namespace quillon
