/*
 * Works on paths that may be longer than one system call accepts. Each operation opens the base
 * folder, walks to the parent of the last name one component at a time with openat, and acts
 * relative to that folder's descriptor, so no call receives the whole relative path. Also builds
 * paths of exactly 4095 bytes, removes deep trees without recursion, lowers the open-file limit
 * for a scope, and runs work on a thread with a chosen stack size.
 */
#include "fakes/deep_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/fd_io.h"

namespace quillon::testing {

namespace {

namespace fs = std::filesystem;

// Splits on '/' and drops empty names, so "a//b/" gives {"a","b"}. The loop runs while start <=
// size so the text after the last slash is taken, and start = size + 1 ends it.
std::vector<std::string> names_of(std::string_view relative) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (end > start) names.emplace_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The folder of `relative`'s last name, reached one name at a time (made on the way when `make`), and that name.
std::pair<UniqueFd, std::string> folder_of(const fs::path& base, std::string_view relative, bool make) {
  std::vector<std::string> names = names_of(relative);
  if (names.empty()) throw std::invalid_argument("empty path");
  // If the base or any folder on the way cannot be opened, the descriptor becomes invalid and the
  // walk stops; callers check it. mkdirat's result is ignored, so a folder that already exists is
  // fine.
  UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; folder && i + 1 < names.size(); ++i) {
    if (make) ::mkdirat(folder.get(), names[i].c_str(), 0755);
    folder = UniqueFd(::openat(folder.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  // The last name is returned unopened, since it may be a file, a link or nothing yet.
  return {std::move(folder), std::move(names.back())};
}

}  // namespace

// nested_path("a", 3, "f") gives "a/a/a/f". Zero levels give just the file, and an empty file adds
// no trailing slash.
std::string nested_path(std::string_view folder, std::size_t levels, std::string_view file) {
  std::string path;
  path.reserve(levels * (folder.size() + 1) + file.size());
  for (std::size_t i = 0; i < levels; ++i) {
    if (i > 0) path += '/';
    path.append(folder);
  }
  if (!file.empty()) {
    if (!path.empty()) path += '/';
    path.append(file);
  }
  return path;
}

// The result is always exactly 4095 bytes: 7 ("config/") + (2L − 1) + 1 + the name's length, with
// 2L = 4095 − 7 − the name's length. For "xy.cfg" that is 4082, so L is 2041. When that remainder
// is odd, "bb/" makes it even.
std::string path_at_the_limit(std::string_view name) {
  constexpr std::size_t kLimit = 4095;
  std::string path = "config/";
  if ((kLimit - path.size() - name.size()) % 2 != 0) path += "bb/";
  return path + nested_path("a", (kLimit - path.size() - name.size()) / 2, "") + "/" + std::string(name);
}

void PrintTo(const MissingFileRow& row, std::ostream* os) { *os << row.name; }

// 250 bytes of two-byte units plus "x.cfg" make the 255-byte name.
std::vector<MissingFileRow> missing_file_rows() {
  std::string long_name;
  while (long_name.size() < 250) long_name += "\xC3\xB1";
  long_name += "x.cfg";
  return {{"a short path", "config/a/x.cfg", false},
          {"at the limit", path_at_the_limit("xy.cfg"), true},
          {"at the limit with a name of 255 bytes", path_at_the_limit(long_name), true}};
}

// Only the base is made with create_directories; inner folders are made one name at a time by
// mkdirat. An existing file is truncated, and a short write throws.
void write_nested_file(const fs::path& base, std::string_view relative, std::string_view bytes) {
  fs::create_directories(base);
  auto [folder, name] = folder_of(base, relative, true);
  if (!folder) throw std::runtime_error("cannot reach the folder of a nested file");
  const UniqueFd file(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file || ::write(file.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot write a nested file");
  }
}

std::optional<std::string> read_nested_file(const fs::path& base, std::string_view relative) {
  auto [folder, name] = folder_of(base, relative, false);
  if (!folder) return std::nullopt;
  // O_NONBLOCK keeps the open from blocking if a FIFO sits at that name. Reading continues until
  // read returns zero or less.
  const UniqueFd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

bool nested_entry_exists(const fs::path& base, std::string_view relative) {
  auto [folder, name] = folder_of(base, relative, false);
  struct stat info {};
  // With AT_SYMLINK_NOFOLLOW, a dangling link counts as existing.
  return folder && ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

void remove_nested_file(const fs::path& base, std::string_view relative) {
  auto [folder, name] = folder_of(base, relative, false);
  if (!folder || ::unlinkat(folder.get(), name.c_str(), 0) != 0) throw std::runtime_error("cannot remove a nested file");
}

void link_nested_file(const fs::path& base, std::string_view relative, const std::string& target) {
  auto [folder, name] = folder_of(base, relative, false);
  if (!folder) throw std::runtime_error("cannot reach the folder of a nested link");
  // Whatever file or link is at the name is removed first. ENOENT is accepted, so the same call
  // both creates and replaces a link.
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    throw std::runtime_error("cannot remove what is at a nested link's name");
  }
  if (::symlinkat(target.c_str(), folder.get(), name.c_str()) != 0) throw std::runtime_error("cannot make a nested link");
}

std::optional<std::string> nested_link_text(const fs::path& base, std::string_view relative) {
  auto [folder, name] = folder_of(base, relative, false);
  if (!folder) return std::nullopt;
  // readlinkat adds no terminating NUL, so the buffer is cut to the returned length.
  std::string text(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(folder.get(), name.c_str(), text.data(), text.size());
  if (length < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void remove_tree(const fs::path& root) {
  // O_NOFOLLOW makes a root that is a link fail here, so the link itself is unlinked rather than
  // followed; a plain file is removed the same way.
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    ::unlink(root.c_str());
    return;
  }
  // The names of the folders entered below the root: a folder is left through "..", then removed from there.
  std::vector<std::string> entered;
  // The loop holds only the current folder's descriptor and a stack of names, so it handles trees
  // deeper than the open-file limit or the call stack would allow. Each visit lists the folder
  // again to find its next subfolder.
  for (;;) {
    std::optional<std::string> inner;
    // fdopendir owns the duplicate, so closedir closes only the copy and `folder` stays open. The
    // copy shares its offset with `folder`, which is why the listing is rewound first.
    DIR* listing = ::fdopendir(::dup(folder.get()));
    if (listing == nullptr) return;
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (::fstatat(folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        // Only the first subfolder is kept; every other entry is unlinked in this pass. Further
        // subfolders are found on later visits, after the first one is gone.
        if (!inner) inner = std::string(name);
      } else {
        ::unlinkat(folder.get(), entry->d_name, 0);
      }
    }
    ::closedir(listing);
    if (inner) {
      UniqueFd next(::openat(folder.get(), inner->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return;
      folder = std::move(next);
      entered.push_back(std::move(*inner));
      continue;
    }
    if (entered.empty()) break;
    // The walk climbs through ".." from the current descriptor instead of rebuilding a long path,
    // then removes the now-empty child by its name.
    UniqueFd up(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up) return;
    folder = std::move(up);
    ::unlinkat(folder.get(), entered.back().c_str(), AT_REMOVEDIR);
    entered.pop_back();
  }
  // The last descriptor is closed before the root itself is removed.
  folder.reset();
  ::rmdir(root.c_str());
}

// Only the soft limit changes and the hard limit stays as saved, so the destructor can raise the
// soft limit back. A limit above the hard limit makes setrlimit fail, and the constructor throws.
ScopedOpenFileLimit::ScopedOpenFileLimit(rlim_t limit) {
  if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
  struct rlimit lowered = saved_;
  lowered.rlim_cur = limit;
  if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
}

ScopedOpenFileLimit::~ScopedOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

// Runs `work` on a new thread with the given stack size and waits for it to finish. The function
// is copied to the heap because the thread receives only a void pointer. The thread deletes the
// copy after running it, and the caller deletes it if the thread never starts.
void run_on_stack_of(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  auto* job = new std::function<void()>(work);
  const int started = ::pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        auto* run = static_cast<std::function<void()>*>(argument);
        (*run)();
        delete run;
        return nullptr;
      },
      job);
  ::pthread_attr_destroy(&attributes);
  if (started != 0) {
    delete job;
    throw std::runtime_error("cannot start a thread");
  }
  ::pthread_join(thread, nullptr);
}

}  // namespace quillon::testing
