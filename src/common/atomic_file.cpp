#include "common/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/fd_io.h"
#include "common/random.h"

namespace quillon {

namespace {

std::error_code system_error_of(int err) { return std::error_code(err, std::generic_category()); }

std::atomic<std::uint64_t> durable_count{0};
std::atomic<std::uint64_t> flushed_count{0};
std::atomic<const detail::ReplaceObserver*> replace_observer{nullptr};

void observe(detail::ReplaceStep step, const std::filesystem::path& temporary) {
  if (const detail::ReplaceObserver* observer = replace_observer.load(std::memory_order_acquire)) {
    (*observer)(step, temporary);
  }
}

// The file name of every temporary of `target`, up to its UUID.
std::string temp_name_prefix(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + ".tmp-";
  name.resize(dot + 1);
  return name + "tmp-";
}

constexpr std::size_t kUuidTextSize = 36;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` still names the file open as `fd`.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(held, named);
}

// A fresh temporary beside `target`, locked for writing. A sweep may take a new temporary in the instant
// between its creation and its lock: the lock then fails, or the name is already gone, and another name is
// tried.
struct CreatedTemporary {
  UniqueFd fd;
  std::filesystem::path path;
  int error = 0;
};

CreatedTemporary create_locked_temporary(const std::filesystem::path& target) {
  CreatedTemporary made;
  for (int attempt = 0; attempt < 8; ++attempt) {
    made.path = atomic_temp_path(target);
    UniqueFd fd(::open(made.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      made.error = errno;
      if (made.error == EEXIST) continue;
      return made;
    }
    const int locked = lock_open_file(fd.get(), true);
    if (locked == EAGAIN || locked == EACCES) {
      made.error = locked;
      ::unlink(made.path.c_str());
      continue;
    }
    // Any other lock failure means a file system without such locks: its sweeps cannot lock either and so
    // remove nothing.
    if (locked == 0 && !still_named(fd.get(), made.path)) {
      made.error = ENOENT;
      continue;
    }
    made.fd = std::move(fd);
    made.error = 0;
    return made;
  }
  return made;
}

}  // namespace

std::uint64_t durable_replacements() { return durable_count.load(); }
std::uint64_t flushed_temporaries() { return flushed_count.load(); }

void detail::set_replace_observer_for_test(ReplaceObserver observer) {
  const ReplaceObserver* fresh = observer ? new ReplaceObserver(std::move(observer)) : nullptr;
  delete replace_observer.exchange(fresh, std::memory_order_acq_rel);
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  return target.parent_path() / (temp_name_prefix(target) + uuid_v4());
}

std::size_t remove_leftover_temporaries(const std::filesystem::path& target) {
  const std::string prefix = temp_name_prefix(target);
  const std::filesystem::path parent = target.parent_path();
  const UniqueFd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return 0;
  const int listed_fd = ::dup(folder.get());
  if (listed_fd < 0) return 0;
  DIR* listing = ::fdopendir(listed_fd);
  if (listing == nullptr) {
    ::close(listed_fd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() == prefix.size() + kUuidTextSize && name.starts_with(prefix) &&
        is_uuid_text(name.substr(prefix.size()))) {
      names.emplace_back(name);
    }
  }
  ::closedir(listing);

  std::size_t removed = 0;
  for (const std::string& name : names) {
    const UniqueFd fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    // A running write holds its temporary locked until its rename; so does a sweep that got there first.
    if (lock_open_file(fd.get(), false) != 0) continue;
    struct stat named {};
    if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(held, named)) continue;
    if (::unlinkat(folder.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

std::optional<FileReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                               FileReplaceOptions options) {
  const std::filesystem::path parent = target.parent_path();
  if (options.create_folder && !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return FileReplaceFailure{FileReplaceFailure::Step::create_folder, {}, ec};
  }

  remove_leftover_temporaries(target);
  CreatedTemporary temp = create_locked_temporary(target);
  if (!temp.fd) {
    return FileReplaceFailure{FileReplaceFailure::Step::write_temporary, temp.path, system_error_of(temp.error)};
  }
  observe(detail::ReplaceStep::created, temp.path);

  // The temporary reaches the disk before its rename in every case: a rename that survives a crash must
  // never bring an empty or cut file with it.
  int err = 0;
  if (options.mode != 0600 && ::fchmod(temp.fd.get(), static_cast<mode_t>(options.mode)) != 0) err = errno;
  if (err == 0 && !write_all(temp.fd.get(), bytes)) err = errno;
  if (err == 0 && ::fsync(temp.fd.get()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.path.c_str());
    return FileReplaceFailure{FileReplaceFailure::Step::write_temporary, temp.path, system_error_of(err)};
  }
  flushed_count.fetch_add(1);
  observe(detail::ReplaceStep::flushed, temp.path);

  if (::rename(temp.path.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(temp.path.c_str());
    return FileReplaceFailure{FileReplaceFailure::Step::rename, temp.path, system_error_of(err)};
  }
  observe(detail::ReplaceStep::renamed, temp.path);
  temp.fd.reset();  // the lock goes with it; the name it guarded is gone
  if (options.durable) {
    sync_folder(parent);
    durable_count.fetch_add(1);
    observe(detail::ReplaceStep::folder_flushed, temp.path);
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
