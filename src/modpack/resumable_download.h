#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "modpack/http.h"
#include "modpack/validate.h"
#include "net/http_client.h"

// One file of a modpack version into its part file, resumed from whatever an earlier attempt, a cancelled
// call or an earlier run left there. The caller moves the verified part file to its place.
//
// Up to five attempts. Each starts from the part file's present size and asks for the rest with an
// open-ended "Range"; a 206 continues the file, any other 2xx rewrites it from the start, a 416 deletes it
// and the next attempt starts over. Every wait for the head or for the next piece of the body is bounded by
// the client's download wait, so a transfer that receives nothing for that long fails its attempt and the
// next one resumes. The transfer belongs to the download step of its request's speed floor (a step of its
// own when the request has none). A failed request, status or transfer pauses attempt x the back-off step
// (through the runtime's sleeper) before the next attempt; a part file that turns out wrong (digest or size)
// is deleted and the next attempt follows without a pause.
//
// Some outcomes end the download at once, whatever attempts are left: a body running past a declared size
// stops writing at its first piece; a redirect refused by the request's check; a step too slow for its speed
// floor ("la descarga es demasiado lenta: ...", its bytes stay in the part file for the next run); a digest
// that cannot be computed at all (its own text, without the prefix); and a full disk (ENOSPC, EDQUOT) when
// the part file is created, written or closed, which ends the whole step through its floor
// ("No hay espacio suficiente en el disco: {folder of the part file}", without the prefix, also for the other
// transfers of the step that it ends). All but the slow step delete the part file, as does content that turns
// out wrong. A declared size of 0 is no size: the digest alone decides, the part file may not grow past
// net::kMaxUnsizedDownloadBytes, and a whole body with the wrong digest is fetched once more at most.
//
// The shared counter holds the bytes on disk in the part files of one apply step: it takes the part file's
// starting size once, every byte written, and gives back whatever is deleted or rewritten; it never goes
// below zero.
//
// Part files are opened without following a symbolic link. A cancel (the caller's stop) ends the transfer
// at once, closes the file and keeps it.
namespace quillon::modpack {

inline constexpr int kDownloadAttempts = 5;
// A body of unknown size that arrives whole with the wrong digest is fetched at most this often in all.
inline constexpr int kUnsizedBodyAttempts = 2;

struct ResumableDownload {
  net::Request request;             // the GET of the checked address (modpack_download_request)
  std::filesystem::path part_file;  // its folder exists
  std::string sha512;               // digest of the whole file, any case
  std::string name;                 // names the file in failure texts
  // The declared size, a hard limit; 0: unknown (never compared).
  std::uint64_t expected_size = 0;
};

// Succeeds when the part file holds exactly the expected bytes. Failures: "No se pudo descargar {name}: "
// + the last attempt's text, or the digest's own text.
Check download_resumable(const ResumableDownload& download, const ModpackClient& client,
                         std::atomic<std::uint64_t>& downloaded);

}  // namespace quillon::modpack
