#include "modpack/resumable_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "common/fd_io.h"
#include "common/os_error.h"
#include "files/checksum.h"
#include "net/download.h"
#include "net/status.h"
#include "runtime/pool.h"
#include "runtime/sleep.h"

namespace quillon::modpack {

namespace {

const std::string kNoHead = "El servidor de descarga no respondió";
const std::string kStalled = "la descarga se quedó sin respuesta";
const std::string kRangeRefused = "rango no válido, se reinicia la descarga";

void add_bytes(std::atomic<std::uint64_t>& counter, std::uint64_t bytes) {
  counter.fetch_add(bytes, std::memory_order_relaxed);
}

// Saturating: bytes that were never counted (a write that failed half-way in an earlier run) cannot take the
// counter below zero.
void take_bytes(std::atomic<std::uint64_t>& counter, std::uint64_t bytes) {
  std::uint64_t current = counter.load(std::memory_order_relaxed);
  while (!counter.compare_exchange_weak(current, current > bytes ? current - bytes : 0, std::memory_order_relaxed)) {
  }
}

// Size of the part file; 0 when it is missing, unreadable or not a regular file.
std::uint64_t part_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool part_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void remove_part(const std::filesystem::path& path) { ::unlink(path.c_str()); }

struct Attempt {
  enum class Kind {
    done,
    failed,    // request, status or transfer: pause before the next attempt
    mismatch,  // wrong content, deleted: the next attempt follows at once
    final,     // certain to fail again (an overrun, a refused redirect, a trickle): no further attempt
    fatal,     // the digest could not be computed, or the disk is full: no further attempt, its own text
  };
  Kind kind = Kind::done;
  std::string text{};
};

class Download {
 public:
  Download(const ResumableDownload& job, const ModpackClient& client, std::atomic<std::uint64_t>& downloaded)
      : job_(job), client_(client), downloaded_(downloaded) {}

  Attempt attempt() {
    std::uint64_t offset = part_size(job_.part_file);
    if (offset > limit_) {
      if (counted_) take_bytes(downloaded_, offset);
      remove_part(job_.part_file);
      offset = 0;
    }
    if (!counted_) {
      add_bytes(downloaded_, offset);
      counted_ = true;
    }
    const bool complete = job_.expected_size != 0 && offset == job_.expected_size && part_exists(job_.part_file);
    if (!complete) {
      Attempt fetched = fetch(offset);
      if (fetched.kind != Attempt::Kind::done) return fetched;
    }
    return verify();
  }

 private:
  // The part file deleted (its bytes out of the counter), then `result`.
  Attempt without_part(Attempt result) {
    take_bytes(downloaded_, part_size(job_.part_file));
    remove_part(job_.part_file);
    return result;
  }

  Attempt mismatch() { return without_part({Attempt::Kind::mismatch, job_.name + " no coincide con su sha512"}); }

  // The disk is full: the whole step ends, and this part file goes at once to give the space back.
  Attempt no_space(net::SpeedFloor& step) {
    step.end(no_space_text(job_.part_file.parent_path()));
    return without_part({Attempt::Kind::fatal, step.text()});
  }

  // Request, status and body, into the part file.
  Attempt fetch(std::uint64_t offset) {
    net::Request request = job_.request;
    if (offset > 0) request.set_header("Range", "bytes=" + std::to_string(offset) + "-");
    request.idle_timeout = client_.timeouts.download_wait;
    if (!request.speed_floor) request.speed_floor = own_floor_;
    // The only size bound is the file's limit, checked below with its own outcome.
    request.max_body_bytes = std::numeric_limits<std::uint64_t>::max();

    UniqueFd fd;
    int status = 0;
    std::uint64_t on_disk = 0;  // where the next byte lands in the file
    bool overrun = false;
    std::optional<std::string> failure;
    int failure_errno = 0;

    net::BodySink sink;
    sink.on_head = [&](const net::Response& head) {
      status = head.status;
      if (!head.success()) return true;  // the body is refused at its first piece
      const bool append = offset > 0 && status == 206;
      const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_CREAT | O_TRUNC);
      fd.reset(::open(job_.part_file.c_str(), flags, 0644));
      if (!fd) {
        failure_errno = errno;
        failure = os_error_text(errno);
      } else if (append) {
        on_disk = offset;
      } else {
        // The server ignored the range: the file started over.
        take_bytes(downloaded_, offset);
      }
      return true;
    };
    sink.on_chunk = [&](std::string_view chunk) {
      if (!fd || failure) return false;
      if (chunk.size() > limit_ - std::min(limit_, on_disk)) {
        overrun = true;
        return false;
      }
      errno = 0;
      if (!write_all(fd.get(), chunk)) {
        // What reached the file before the failure stays in it uncounted; the counter never goes below zero.
        failure_errno = errno;
        failure = errno != 0 ? os_error_text(errno) : "failed to write whole buffer";
        return false;
      }
      add_bytes(downloaded_, chunk.size());
      on_disk += chunk.size();
      return true;
    };

    const net::SendResult sent = client_.http->send(request, &sink);
    if (fd && !fd.close() && !failure) {
      failure_errno = errno;
      failure = os_error_text(errno);
    }
    net::SpeedFloor& step = *request.speed_floor;
    if (is_no_space(failure_errno)) return no_space(step);

    if (overrun) return {Attempt::Kind::final, mismatch().text};
    if (status != 0 && (status < 200 || status > 299)) {
      if (status == 416) {
        take_bytes(downloaded_, offset);
        remove_part(job_.part_file);
        return {Attempt::Kind::failed, kRangeRefused};
      }
      return {Attempt::Kind::failed, "HTTP " + net::status_text(status)};
    }
    if (failure) return {Attempt::Kind::failed, *failure};
    if (!sent.ok()) {
      const net::TransportError& error = *sent.error;
      if (error.kind == net::TransportErrorKind::idle) {
        return {Attempt::Kind::failed, status == 0 ? kNoHead : kStalled};
      }
      // Another transfer of the step found the disk full: this part file goes too.
      if (step.end_reason()) return without_part({Attempt::Kind::fatal, *step.end_reason()});
      if (error.kind == net::TransportErrorKind::too_slow) return {Attempt::Kind::final, error.message};
      // The address now leads where downloads may not go: nothing of it is kept for a resume.
      if (error.kind == net::TransportErrorKind::redirect) return without_part({Attempt::Kind::final, error.message});
      return {Attempt::Kind::failed, error.message};
    }
    return {};
  }

  Attempt verify() {
    struct Digest {
      files::HashResult hash;
      std::uint64_t size = 0;
    };
    Digest digest;
    try {
      digest = runtime::run_blocking([path = job_.part_file] {
        Digest d;
        d.hash = files::sha512_file(path);
        d.size = part_size(path);
        return d;
      });
    } catch (const runtime::OperationDiscarded&) {
      throw;
    } catch (const std::exception& e) {
      return without_part({Attempt::Kind::fatal, e.what()});
    }
    // A part file that cannot be read is of no use to a later run either.
    if (!digest.hash.ok()) return without_part({Attempt::Kind::fatal, digest.hash.error});
    const bool size_differs = job_.expected_size != 0 && digest.size != job_.expected_size;
    if (size_differs || !files::hex_equal(digest.hash.hex, job_.sha512)) return mismatch();
    return {};
  }

  const ResumableDownload& job_;
  const ModpackClient& client_;
  std::atomic<std::uint64_t>& downloaded_;
  // The most the part file may hold.
  const std::uint64_t limit_ = job_.expected_size != 0 ? job_.expected_size : net::kMaxUnsizedDownloadBytes;
  bool counted_ = false;  // the part file's starting size is in the counter
  // The floor of a download that is a step of its own, kept across its attempts.
  const std::shared_ptr<net::SpeedFloor> own_floor_ =
      job_.request.speed_floor ? nullptr : client_.http->new_step_floor();
};

}  // namespace

Check download_resumable(const ResumableDownload& download, const ModpackClient& client,
                         std::atomic<std::uint64_t>& downloaded) {
  Download state(download, client, downloaded);
  std::string last;
  int wrong_bodies = 0;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    Attempt result = state.attempt();
    switch (result.kind) {
      case Attempt::Kind::done:
        return Passed{};
      case Attempt::Kind::fatal:
        return std::move(result.text);
      case Attempt::Kind::final:
        return "No se pudo descargar " + download.name + ": " + result.text;
      case Attempt::Kind::mismatch:
        // Without a declared size, a whole body that is wrong twice will be wrong again: each try may have
        // taken up to the unsized cap on disk.
        if (download.expected_size == 0 && ++wrong_bodies >= kUnsizedBodyAttempts) {
          return "No se pudo descargar " + download.name + ": " + result.text;
        }
        last = std::move(result.text);
        break;
      case Attempt::Kind::failed:
        last = std::move(result.text);
        if (attempt < kDownloadAttempts) runtime::sleep_for(attempt * client.timeouts.backoff_step);
        break;
    }
  }
  return "No se pudo descargar " + download.name + ": " + last;
}

}  // namespace quillon::modpack
