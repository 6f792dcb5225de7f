#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/client_home.h"

// The device id by which the community back-end knows this installation: the lower-case hex SHA-256 of
// the install id, a random UUID kept in the file "install-id" of the state folder. Only the device id is
// handed out, never the install id.
namespace quillon {

// The device id of this process: computed on first use (later callers wait for it) and then kept.
// Never fails.
std::string device_id();

// One computation of the device id, from the state folder (or the reason it could not be had). When the
// state folder is missing, <temporary folder>/QuillonLauncher/state is used if it is a folder of this
// user alone; otherwise the install id lives only for this run.
std::string compute_device_id(const DirResult& state_dir, const EnvLookup& env);

// The install id read from a file: its trimmed text when the file is readable, valid UTF-8 and not blank.
std::optional<std::string> read_install_id(const std::filesystem::path& file);

}  // namespace quillon
