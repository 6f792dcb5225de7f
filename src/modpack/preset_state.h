#pragma once

#include <filesystem>
#include <optional>

#include "prepare/presets.h"

// The local modpack state as the option presets of the preparation read it. The preparation sits below this
// module, so whoever runs the presets passes this reader in.
namespace quillon::modpack {

// The recorded manifest SHA-512 of every file of <modpack folder>/estado.json by its recorded path; nothing
// when the state holds no file (also when it is missing or invalid).
std::optional<prepare::ModpackFileDigests> read_modpack_file_digests(const std::filesystem::path& modpack_folder);

}  // namespace quillon::modpack
