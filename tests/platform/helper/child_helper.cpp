// A small program the process tests start as a child. Each mode reports what the child sees, or behaves in
// one way the process layer has to cope with.
//
//   fds               one line per open descriptor: "N target"
//   stdin             "eof after N bytes" once standard input ends
//   cwd               the working folder
//   env NAME...       "NAME=value" or "NAME unset" per name
//   flood BYTES       BYTES of 'o' on standard output and BYTES of 'e' on standard error, alternating in
//                     64 KiB pieces, so both pipes fill up while the other is being written
//   exit N            exits with N
//   signal N          ends itself with signal N
//   grandchild        starts a grandchild that sleeps 60 s holding both output streams, prints its pid
//                     and then also sleeps 60 s (to be killed)
//   leave-grandchild  as grandchild, but exits at once after printing the pid
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) std::exit(90);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

int list_fds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 91;
  const int own = ::dirfd(dir);
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  for (int fd : fds) {
    char target[PATH_MAX] = {};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    std::printf("%d %s\n", fd, n > 0 ? target : "?");
  }
  return 0;
}

int sleep_with_grandchild(bool leave) {
  pid_t pid = ::fork();
  if (pid < 0) return 92;
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(93);
  }
  std::printf("%d\n", static_cast<int>(pid));
  std::fflush(stdout);
  if (leave) return 0;
  ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
  return 94;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "fds") return list_fds();
  if (mode == "stdin") {
    char buffer[4096];
    long total = 0;
    for (;;) {
      ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n < 0) return 95;
      if (n == 0) break;
      total += n;
    }
    std::printf("eof after %ld bytes\n", total);
    return 0;
  }
  if (mode == "cwd") {
    char path[PATH_MAX];
    if (::getcwd(path, sizeof path) == nullptr) return 96;
    std::printf("%s\n", path);
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      if (value) {
        std::printf("%s=%s\n", argv[i], value);
      } else {
        std::printf("%s unset\n", argv[i]);
      }
    }
    return 0;
  }
  if (mode == "flood" && argc == 3) {
    const long total = std::atol(argv[2]);
    const std::string out(65536, 'o');
    const std::string err(65536, 'e');
    for (long done = 0; done < total;) {
      const size_t piece = static_cast<size_t>(std::min<long>(65536, total - done));
      write_all(1, out.data(), piece);
      write_all(2, err.data(), piece);
      done += static_cast<long>(piece);
    }
    return 0;
  }
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "signal" && argc == 3) {
    const int sig = std::atoi(argv[2]);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return 97;
  }
  if (mode == "grandchild") return sleep_with_grandchild(false);
  if (mode == "leave-grandchild") return sleep_with_grandchild(true);
  return 2;
}
