#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "modpack/http.h"
#include "modpack/validate.h"
#include "net/speed_floor.h"

// The download half of a pack job: one .mrpack package from the Modrinth CDN into its part file.
namespace quillon::modpack::mrpack {

struct PackageDownload {
  std::string pack_url;
  std::string pack_sha512;                 // 128 hex digits, any case
  std::optional<std::uint64_t> pack_size;  // at most 2 GiB; also the download limit when given
  std::filesystem::path part_file;         // "<pack_sha512>.mrpack.part" in the partial-files folder
  // The speed floor of the download step the package belongs to; nothing: a step of its own.
  std::shared_ptr<net::SpeedFloor> speed_floor{};
};

// Succeeds when the part file holds the package with the expected digest (and size, when given). A part
// file already holding it is used without a request. The job has its own client: no redirects, the
// connect limit of `settings`, its package request limit in all, and no piece of the body awaited longer
// than its download wait ("MRPACK sin respuesta"); a step too slow for its floor, or ended by another of its
// transfers, ends it with the floor's text. A full disk (ENOSPC, EDQUOT) ends the whole step through its
// floor: "No hay espacio suficiente en el disco: {folder of the part file}". Every byte written is added to
// `downloaded`. On failure the part file is removed.
Check fetch_mrpack(const PackageDownload& job, const ModpackNetSettings& settings,
                   std::atomic<std::uint64_t>& downloaded);

}  // namespace quillon::modpack::mrpack
