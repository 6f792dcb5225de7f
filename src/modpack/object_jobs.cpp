/*
 * Runs one download job of the object store. The file is first fetched resumably into a part file
 * named after its digest. A plain object is then renamed into place, while a bundle archive has
 * its listed objects extracted on the blocking pool. Both kinds end by stamping the delivered
 * objects in the verification index.
 */
#include "modpack/object_jobs.h"

#include <cerrno>
#include <cstdio>
#include <exception>

#include "common/os_error.h"
#include "modpack/hash_text.h"
#include "modpack/resumable_download.h"
#include "runtime/pool.h"

namespace quillon::modpack {

namespace {

// ASCII-only lower-casing, so a digest in any case gives the same part file name.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The job's request as a transfer of its step.
net::Request step_request(const net::Request& request, const DownloadJobContext& context) {
  // A copy whose speed floor is replaced only when the context carries one; otherwise the request
  // keeps its own.
  net::Request measured = request;
  if (context.floor) measured.speed_floor = context.floor;
  return measured;
}

}  // namespace

Check run_object_job(const ObjectJob& job, const DownloadJobContext& context) {
  // The name becomes a path: anything but a digest cannot be the object asked for.
  if (!is_sha512_hex(job.sha512)) return job.label + " no coincide con su sha512";
  const std::filesystem::path part = context.partials / (job.sha512 + ".part");
  Check fetched = download_resumable({step_request(job.request, context), part, job.sha512, job.label, job.size},
                                     context.client, context.downloaded);
  if (!fetched) return fetched;
  const std::filesystem::path object = context.objects / job.sha512;
  // On failure the part file stays in place for a later resume.
  if (std::rename(part.c_str(), object.c_str()) != 0) return os_error_text(errno);
  const mrpack::EntryRequest delivered{job.label, job.sha512, job.size};
  // A one-element span, so a plain object goes through the same stamping path as a bundle's files.
  return stamp_delivered_objects(context.index, context.objects, std::span(&delivered, 1));
}

Check run_bundle_job(const BundleJob& job, const DownloadJobContext& context) {
  const std::string label = "paquete " + job.id;
  const std::string sha512 = lowered(job.sha512);
  if (!is_sha512_hex(sha512)) return label + " no coincide con su sha512";
  const std::filesystem::path part = context.partials / (sha512 + ".zip.part");
  Check fetched = download_resumable({step_request(job.request, context), part, sha512, label, job.size},
                                     context.client, context.downloaded);
  if (!fetched) return fetched;
  Check extracted = Passed{};
  try {
    extracted = runtime::run_blocking(
        [part, files = job.files, objects = context.objects] { return mrpack::extract_bundle_files(part, files, objects); });
  } catch (const runtime::OperationDiscarded&) {
    throw;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (!extracted) return extracted;
  return stamp_delivered_objects(context.index, context.objects, job.files);
}

Check stamp_delivered_objects(files::VerificationIndex& index, const std::filesystem::path& objects,
                              std::span<const mrpack::EntryRequest> delivered) {
  // Objects stamped before a failure stay stamped.
  for (const mrpack::EntryRequest& object : delivered) {
    if (auto failure = files::record_file_stamp(index, objects / object.sha512,
                                                files::object_identity(object.sha512, object.size))) {
      return std::move(*failure);
    }
  }
  return Passed{};
}

}  // namespace quillon::modpack
