/*
 * Reads the modpack's local state and keeps only each recorded path's SHA-512, moving the digests
 * out of the state it then drops.
 */
#include "modpack/preset_state.h"

#include "modpack/local_state.h"

namespace quillon::modpack {

std::optional<prepare::ModpackFileDigests> read_modpack_file_digests(const std::filesystem::path& modpack_folder) {
  LocalState state = read_modpack_local_state(modpack_folder);
  if (state.files.empty()) return std::nullopt;
  prepare::ModpackFileDigests digests;
  for (auto& [path, record] : state.files) digests.sha512.emplace(path, std::move(record.sha512));
  return digests;
}

}  // namespace quillon::modpack
