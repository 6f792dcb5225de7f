#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/fd_io.h"
#include "common/random.h"

namespace quillon {

namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

}  // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  std::string ext = "tmp-" + uuid_v4();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) name += "." + ext;
  else name = name.substr(0, dot + 1) + ext;
  return target.parent_path() / name;
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return "no se pudo crear carpeta para " + target.string() + ": " + ec.message();
  }

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = atomic_temp_path(target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return "no se pudo escribir archivo temporal " + temp.string() + ": " + errno_text(errno);

  int err = 0;
  if (!write_all(fd, bytes)) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return "no se pudo escribir archivo temporal " + temp.string() + ": " + errno_text(err);
  }

  if (::rename(temp.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return "no se pudo mover archivo temporal " + temp.string() + " a " + target.string() + ": " + errno_text(err);
  }
  sync_folder(parent);
  return std::nullopt;
}

}  // namespace quillon
