#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "files/verification_index.h"
#include "modpack/http.h"
#include "modpack/mrpack/archive.h"
#include "modpack/validate.h"
#include "net/http_client.h"

// The download jobs of the object store that fetch plain objects and bundle archives, and the completion
// step every job ends with: each delivered object is stamped in the object index under
// "sha512:{SHA-512}:{size}", so a later run trusts it without reading it.
//
// A job runs once and ends with success or one text; the texts of the download, the extraction, the file
// system and the index pass through unchanged. A failed job leaves its part file for the next run to resume.
// Any number of jobs may run at once against one context; two jobs never share a part file (the apply step
// gives each bundle digest one job).
namespace quillon::modpack {

// What the jobs of one apply step share.
struct DownloadJobContext {
  const ModpackClient& client;
  std::filesystem::path partials;  // the part files ("partes")
  std::filesystem::path objects;   // the object store ("objetos")
  std::atomic<std::uint64_t>& downloaded;
  files::VerificationIndex& index;
  // The speed floor of the step's transfers; nothing: each download is a step of its own.
  std::shared_ptr<net::SpeedFloor> floor{};
};

// One file that is itself an object.
struct ObjectJob {
  net::Request request;  // the GET of the checked address (modpack_download_request)
  std::string sha512;    // the object's name and expected digest: 128 lower-case hex digits
  std::uint64_t size = 0;  // declared; 0: unknown
  std::string label;  // the file's pack-relative path, for messages
};

// One bundle archive and the objects taken out of it.
struct BundleJob {
  std::string id;
  net::Request request;  // the GET of the bundle's checked address
  std::string sha512;    // the archive's digest, any case
  std::uint64_t size = 0;  // declared; 0: unknown
  std::vector<mrpack::EntryRequest> files;  // pack-relative path, lower-case SHA-512, size
};

// Downloads into "{sha512}.part" and renames it onto the object, replacing whatever has that name.
Check run_object_job(const ObjectJob& job, const DownloadJobContext& context);

// Downloads into "{lower-case sha512}.zip.part" under the label "paquete {id}", then takes the requested
// files out of it on the blocking pool. The archive stays in the part-files folder.
Check run_bundle_job(const BundleJob& job, const DownloadJobContext& context);

// Stamps each delivered object ({objects}/{sha512} as given) in list order; an object that is missing or not
// a regular file is skipped. The first failure (a poisoned index) ends it.
Check stamp_delivered_objects(files::VerificationIndex& index, const std::filesystem::path& objects,
                              std::span<const mrpack::EntryRequest> delivered);

}  // namespace quillon::modpack
