#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/errors.h"

// Installing a verified update on Linux: the artefact is the launcher executable itself. It is written into a
// fresh private folder beside the running executable, made executable, renamed over the running executable
// in one step and started in place of this process with the same arguments.
namespace quillon::updater {

// Installs bytes whose signature has been verified. Returns only when the installation did not end this
// process: nothing when it is done (a test installer), or the failure.
class Installer {
 public:
  virtual ~Installer() = default;
  virtual std::optional<UpdaterError> install(std::string_view artefact) = 0;
};

// Starts `executable` in place of this process. The real one returns only on failure, with the failure;
// nothing means the restart has been taken care of.
using Restarter = std::function<std::optional<UpdaterError>(const std::filesystem::path& executable)>;

// The running executable (the target of /proc/self/exe).
std::optional<std::filesystem::path> running_executable(std::string* why = nullptr);

// This process's arguments as /proc/self/cmdline gives them (argv[0] first).
std::vector<std::string> running_arguments();

// The real restart: execv of `executable` with this process's arguments. Returns only on failure.
std::optional<UpdaterError> exec_restart(const std::filesystem::path& executable);

// Replaces `target` by the artefact without ever leaving a partial file under its name: the bytes go to a
// new file in a fresh 0700 folder (mkdtemp) in the target's folder, opened O_CREAT|O_EXCL|O_NOFOLLOW, synced,
// given the target's permission bits (at least u+rx), then renamed over the target. The private folder is
// removed on every path. Nothing on success.
std::optional<UpdaterError> replace_executable(const std::filesystem::path& target, std::string_view artefact);

class ExecutableInstaller : public Installer {
 public:
  // An empty target means the running executable; an empty restarter means exec_restart.
  explicit ExecutableInstaller(std::filesystem::path target = {}, Restarter restarter = {});
  std::optional<UpdaterError> install(std::string_view artefact) override;

 private:
  std::filesystem::path target_;
  Restarter restarter_;
};

}  // namespace quillon::updater
