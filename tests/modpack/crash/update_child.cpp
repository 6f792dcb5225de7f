// The program the crash test of the modpack update starts once. For each byte "g" it reads on descriptor 3 it
// forks a copy of itself that runs one whole sync of the installation, so that starting a sync costs a fork
// rather than a program start. Everything goes to descriptor 4, one byte per step:
//
//   S + 4 bytes  a sync started, with its process id (native byte order); written by that process first
//   e            a progress report was made
//   p / q        a fetched file is about to be renamed into the game folder / that rename is done
//   r            a file of the previous version is about to be deleted
//   D / F        the sync ended with a summary / with an error; the process then waits to be killed
//   X + 4 bytes  the sync's process ended, with its wait status; written once it has been reaped
//
// Usage: modpack_update_child INSTALLATION_ID BASE_URL. The client home comes from the environment. The
// program ends when descriptor 3 reaches its end.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "modpack/apply.h"
#include "modpack/sync.h"
#include "modpack/update_steps.h"

namespace {

constexpr int kCommands = 3;
constexpr int kOut = 4;

void put(const void* bytes, std::size_t size) {
  while (::write(kOut, bytes, size) < 0 && errno == EINTR) {
  }
}

void mark(char step) { put(&step, 1); }

// One sync in this process, reported step by step; never returns.
[[noreturn]] void run_sync(const char* installation_id, const char* base_url) {
  namespace modpack = quillon::modpack;
  char started[5] = {'S'};
  const std::int32_t pid = ::getpid();
  std::memcpy(started + 1, &pid, sizeof pid);
  put(started, sizeof started);
  modpack::detail::set_final_rename_hook([](const std::filesystem::path& from, const std::filesystem::path& to) {
    mark('p');
    const int error = std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    mark('q');
    return error;
  });
  modpack::detail::set_removal_hook([](std::string_view) {
    mark('r');
    return 0;
  });
  modpack::ModpackNetSettings settings{.use_proxy_env = false};
  const modpack::ModpackSyncResult result = modpack::run_modpack_sync(
      installation_id, base_url, [](const std::string&, const std::string&) { mark('e'); }, settings);
  if (!result) std::fprintf(stderr, "%s\n", result.error().message.c_str());
  mark(result ? 'D' : 'F');
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INSTALLATION_ID BASE_URL\n", argv[0]);
    return 2;
  }
  char command = 0;
  for (;;) {
    const ssize_t n = ::read(kCommands, &command, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return 0;
    const pid_t pid = ::fork();
    if (pid < 0) return 3;
    if (pid == 0) run_sync(argv[1], argv[2]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    char ended[5] = {'X'};
    const std::int32_t value = status;
    std::memcpy(ended + 1, &value, sizeof value);
    put(ended, sizeof ended);
  }
}
