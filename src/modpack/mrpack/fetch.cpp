/*
 * Downloads one .mrpack package into its part file and verifies it. fetch_mrpack checks the
 * address, digest and size, and reuses a part file that already hashes to the expected digest.
 * Otherwise it runs download and removes the part file on any failure. download builds its own
 * client with redirects off and receives the body through a BodySink: on_head checks the status
 * and announced length, then opens the part file; on_chunk enforces the byte limit, writes, and
 * adds to the shared counter. Afterwards failures answer in order: full disk, sink failure,
 * transport error, close error, then size and digest.
 */
#include "modpack/mrpack/fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>

#include "common/fd_io.h"
#include "common/os_error.h"
#include "files/checksum.h"
#include "modpack/hash_text.h"
#include "modpack/hosts.h"
#include "net/http_client.h"
#include "net/url.h"

namespace quillon::modpack::mrpack {

namespace {

const std::string kTooLarge = "MRPACK excede tamaño";

std::shared_ptr<const net::HttpClient> package_client(const ModpackNetSettings& settings) {
  net::ClientOptions options;
  options.user_agent = modpack_user_agent();
  options.connect_timeout = settings.timeouts.connect;
  options.timeout = settings.timeouts.package_request;
  // With redirects off, a package address that answers with a redirect fails on its status in
  // on_head.
  options.follow_redirects = false;
  options.ca_file = settings.ca_file;
  options.use_proxy_env = settings.use_proxy_env;
  options.file_low_speed = settings.timeouts.file_low_speed;
  // The size limits are this job's own, with its own texts.
  options.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
  return std::make_shared<const net::HttpClient>(std::move(options));
}

// A part file left by an earlier run that already holds the package; an error text when it cannot be
// judged.
Checked<bool> reusable(const PackageDownload& job) {
  struct stat st {};
  // lstat does not follow a symbolic link at the part path; such a link is not a regular file, so
  // it is not reusable.
  if (::lstat(job.part_file.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return os_error_text(errno);
  }
  if (!S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Size is compared before hashing, so a part file of the wrong size costs no read.
  if (size > kMaxMrpackSize || (job.pack_size && *job.pack_size != size)) return false;
  const files::HashResult digest = files::sha512_file(job.part_file);
  // A hash failure is an error text; fetch_mrpack then answers it without downloading and removes
  // the part file.
  if (!digest.ok()) return digest.error;
  return files::hex_equal(digest.hex, job.pack_sha512);
}

Check download(const PackageDownload& job, const net::Url& url, const ModpackNetSettings& settings,
               std::atomic<std::uint64_t>& downloaded) {
  // With a given size, the size itself is the cap, so a body one byte longer fails as too large;
  // without one, kMaxMrpackSize is the cap.
  const std::uint64_t limit = job.pack_size.value_or(kMaxMrpackSize);
  const auto client = package_client(settings);

  std::optional<std::string> failure;
  int failure_errno = 0;
  int fd = -1;
  bool head_seen = false;
  std::uint64_t total = 0;
  net::BodySink sink;
  // The head callback returns true in every case; a refusal is recorded instead, and the first
  // chunk then returns false to stop the body.
  sink.on_head = [&](const net::Response& head) {
    head_seen = true;
    if (head.status != 200) {
      failure = "MRPACK HTTP " + head.status_text();
      return true;
    }
    const std::string announced = head.header("content-length");
    std::uint64_t length = 0;
    if (!announced.empty()) {
      const auto [end, ec] = std::from_chars(announced.data(), announced.data() + announced.size(), length);
      // An unparseable length is ignored; only one that overflows 64 bits or exceeds the limit
      // fails early, for example content-length 1001 against a limit of 1000.
      if (ec == std::errc::result_out_of_range || (ec == std::errc() && length > limit)) {
        failure = kTooLarge;
        return true;
      }
    }
    // The part file is only created after an accepted head; on a refused head fd stays -1.
    fd = ::open(job.part_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      failure_errno = errno;
      failure = os_error_text(errno);
    }
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    if (failure) return false;
    total += chunk.size();
    if (total > limit) {
      failure = kTooLarge;
      return false;
    }
    // errno is cleared so that a short write setting no errno gets the fixed text instead of a
    // stale system message.
    errno = 0;
    if (!write_all(fd, chunk)) {
      failure_errno = errno;
      failure = errno != 0 ? os_error_text(errno) : "failed to write whole buffer";
      return false;
    }
    // Relaxed ordering: the counter is only a tally, and no other data is published through it.
    downloaded.fetch_add(chunk.size(), std::memory_order_relaxed);
    return true;
  };

  net::Request request;
  request.url = url.to_string();
  // A body that stops for the download wait ends the transfer, and so does a step too slow for its floor.
  request.idle_timeout = settings.timeouts.download_wait;
  request.speed_floor = job.speed_floor ? job.speed_floor : client->new_step_floor();
  const net::SendResult sent = client->send(request, &sink);
  std::optional<std::string> close_failure;
  // A close error answers only when nothing failed before it, but its errno still feeds the
  // full-disk check when no earlier failure set one.
  if (fd >= 0 && ::close(fd) != 0) {
    if (!failure) failure_errno = errno;
    close_failure = os_error_text(errno);
  }

  // A full disk ends the whole step (the caller removes the part file).
  if (is_no_space(failure_errno)) {
    // Ending the floor with the disk text ends the step's other transfers too, and this transfer
    // answers with the floor's text.
    request.speed_floor->end(no_space_text(job.part_file.parent_path()));
    return request.speed_floor->text();
  }
  if (failure) return *failure;
  if (!sent.ok()) {
    const net::TransportError& error = *sent.error;
    // A stalled body, as opposed to the request running out of its whole time.
    if (error.kind == net::TransportErrorKind::idle && head_seen) return std::string("MRPACK sin respuesta");
    return error.message;
  }
  if (close_failure) return *close_failure;
  if (fd < 0) return "MRPACK HTTP " + sent.response->status_text();  // no head reached the sink
  // The byte count tallied by on_chunk is compared first; only a matching count leads to hashing
  // the file.
  if (job.pack_size && total != *job.pack_size) return std::string("MRPACK no coincide con su sha512/tamaño");
  const files::HashResult digest = files::sha512_file(job.part_file);
  if (!digest.ok()) return digest.error;
  if (!files::hex_equal(digest.hex, job.pack_sha512)) return std::string("MRPACK no coincide con su sha512/tamaño");
  return Passed{};
}

}  // namespace

Check fetch_mrpack(const PackageDownload& job, const ModpackNetSettings& settings,
                   std::atomic<std::uint64_t>& downloaded) {
  const auto url = check_mrpack_url(job.pack_url);
  if (!url) return url.error();
  if (!is_sha512_hex(job.pack_sha512) || (job.pack_size && *job.pack_size > kMaxMrpackSize)) {
    return std::string("Hash/tamaño MRPACK inválido");
  }
  auto reuse = reusable(job);
  // A reusable part file succeeds with no request, and downloaded is left unchanged.
  if (reuse && *reuse) return Passed{};
  // A reuse check that ended in an error text becomes the failure without a download, so the part
  // file is removed below as well.
  Check result = reuse ? download(job, *url, settings, downloaded) : Check(reuse.error());
  if (!result) ::unlink(job.part_file.c_str());
  return result;
}

}  // namespace quillon::modpack::mrpack
