#include "net/download.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/digest.h"
#include "common/fd_io.h"
#include "common/log_text.h"
#include "common/os_error.h"
#include "common/random.h"
#include "files/attributes.h"
#include "files/checksum.h"
#include "net/session.h"
#include "net/status.h"
#include "runtime/sleep.h"

namespace quillon::net {

namespace {

DigestAlgorithm digest_of(files::ChecksumAlgorithm algorithm) {
  switch (algorithm) {
    case files::ChecksumAlgorithm::sha1:
      return DigestAlgorithm::Sha1;
    case files::ChecksumAlgorithm::sha256:
      return DigestAlgorithm::Sha256;
    case files::ChecksumAlgorithm::sha512:
      return DigestAlgorithm::Sha512;
  }
  return DigestAlgorithm::Sha256;
}

GetOutcome retry_loop(const HttpClient& client, std::string_view url, std::string_view label, bool with_session,
                      const BodySink* sink, std::optional<std::uint64_t> max_body_bytes = std::nullopt,
                      std::shared_ptr<SpeedFloor> floor = {}) {
  // A streamed body is a file download, measured by its step's floor across all its attempts.
  if (sink && !floor) floor = client.new_step_floor();
  for (int attempt = 1;; ++attempt) {
    Request request;
    request.url = std::string(url);
    request.max_body_bytes = max_body_bytes;
    request.speed_floor = floor;
    if (with_session) attach_launcher_session(request, url);
    SendResult result = client.send(request, sink);
    const bool last = attempt >= kMaxAttempts;
    if (!result.ok()) {
      if (result.error->retryable() && !last) {
        runtime::sleep_for(kRetryStep * attempt);
        continue;
      }
      return GetOutcome{std::nullopt, fmt::format("{} fallo: {}", label, sanitize_log_text(result.error->message))};
    }
    const int status = result.response->status;
    if (is_retryable_status(status) && !last) {
      runtime::sleep_for(kRetryStep * attempt);
      continue;
    }
    return GetOutcome{std::move(result.response), ""};
  }
}

std::string status_failure(const Response& response) {
  return fmt::format("descarga fallo {}: {}", status_text(response.status), sanitize_log_text(response.body));
}

// The permission bits a new file gets from a creation mode, given the process's umask (read once).
mode_t created_mode(mode_t mode) {
  static const mode_t mask = [] {
    // umask() cannot be read without being set; the process status shows it.
    mode_t value = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, status)) {
        unsigned octal = 0;
        if (std::sscanf(line, "Umask: %o", &octal) == 1) {
          value = static_cast<mode_t>(octal);
          break;
        }
      }
      std::fclose(status);
    }
    return value;
  }();
  return mode & ~mask;
}

// A unique temporary file beside the target, created at the first reply that brings a body (so a refused or
// failed request leaves nothing to clean up), started over only when an earlier attempt wrote into it, and
// removed unless committed. Files are created readable by everyone (0644), as the target is meant to be.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) : target_(target) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Ready for a new body: created on first use (with the target's missing folders), emptied when an earlier
  // attempt wrote into it. False with errno set on failure.
  bool start() {
    if (fd_ < 0) return create();
    if (written_ == 0) return true;
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return false;
    written_ = 0;
    return true;
  }

  // Set when the target's folder could not be made.
  const std::error_code& folder_error() const { return folder_error_; }

  bool write_all(std::string_view bytes) {
    written_ += bytes.size();
    return quillon::write_all(fd_, bytes);
  }

  // Closes the file and moves it over the target; errno tells the failure.
  bool commit() {
    if (fd_ < 0 && !create()) return false;  // an empty body never started the file
    if (created_mode(0644) != 0644) ::fchmod(fd_, 0644);
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return false;
    if (::rename(path_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

 private:
  bool create() {
    const std::filesystem::path dir = target_.parent_path();
    std::string hidden = ".";
    hidden.append(target_.filename().string()).append(".quillon-dl-");
    const std::string prefix = (dir / hidden).string();
    bool folders_made = false;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string name = prefix + unique_suffix();
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd_ >= 0) {
        path_ = std::move(name);
        return true;
      }
      // A missing folder, or a file where a folder belongs (which then fails to be made).
      if (errno != EEXIST && !folders_made && !dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
          folder_error_ = ec;
          errno = ec.value();
          return false;
        }
        folders_made = true;
        continue;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // Six letters and digits from a per-thread generator seeded from the system's random source.
  static std::string unique_suffix() {
    thread_local std::uint64_t state = [] {
      unsigned char bytes[sizeof(std::uint64_t)];
      random_bytes(bytes);
      std::uint64_t seed = 0;
      std::memcpy(&seed, bytes, sizeof seed);
      return seed | 1;
    }();
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out(6, 'x');
    for (char& c : out) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      c = kAlphabet[state % (sizeof kAlphabet - 1)];
    }
    return out;
  }

  std::filesystem::path target_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::string path_;
  std::error_code folder_error_;
  bool committed_ = false;
};

}  // namespace

bool is_retryable_status(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

GetOutcome get_with_retries(const HttpClient& client, std::string_view url, std::string_view label) {
  return retry_loop(client, url, label, false, nullptr);
}

GetOutcome get_with_session_retries(const HttpClient& client, std::string_view url, std::string_view label) {
  return retry_loop(client, url, label, true, nullptr);
}

GetOutcome get_with_retries_streamed(const HttpClient& client, std::string_view url, std::string_view label,
                                     bool with_session, const BodySink& sink,
                                     std::optional<std::uint64_t> max_body_bytes,
                                     std::shared_ptr<SpeedFloor> floor) {
  return retry_loop(client, url, label, with_session, &sink, max_body_bytes, std::move(floor));
}

DownloadStatus download_verified_file(const HttpClient& client, const VerifiedDownload& download) {
  const std::filesystem::path& target = download.target;
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) {
    if (!download.checksum) return {};
    files::MatchResult match = files::file_matches_checksum(target, *download.checksum);
    if (!match.ok()) return {match.error};
    if (match.matches) return {};
  }

  // The folder is made with the temporary file, when the first body arrives.
  TempFile temp(target);
  // The step this download belongs to, which a full disk ends.
  const std::shared_ptr<SpeedFloor> step = download.speed_floor ? download.speed_floor : client.new_step_floor();

  std::optional<files::ChecksumSpec> spec;
  if (download.checksum) spec = files::parse_checksum_spec(*download.checksum);
  std::optional<Hasher> hasher;
  if (spec) hasher.emplace(digest_of(spec->algorithm));
  std::uint64_t received = 0;
  int write_errno = 0;
  bool oversize = false;

  BodySink sink;
  sink.on_head = [&](const Response& head) {
    if (!head.success()) return false;  // an error body is kept in memory for the message
    received = 0;
    write_errno = 0;
    oversize = false;
    if (hasher) hasher->reset();
    if (!temp.start()) {
      write_errno = errno;
      throw std::system_error(write_errno, std::generic_category());
    }
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    if (download.expected_size && received + chunk.size() > *download.expected_size) {
      received += chunk.size();
      oversize = true;
      return false;
    }
    if (!temp.write_all(chunk)) {
      write_errno = errno;
      return false;
    }
    if (hasher) hasher->update(chunk);
    received += chunk.size();
    return true;
  };

  // Room for an error body beside a small expected file.
  constexpr std::uint64_t kErrorBodyRoom = 64 * 1024;
  const std::uint64_t cap =
      download.expected_size ? std::max(*download.expected_size, kErrorBodyRoom) : kMaxUnsizedDownloadBytes;
  GetOutcome outcome;
  try {
    outcome = get_with_retries_streamed(client, download.url, download.with_session ? kLabelSessionFile : kLabelFile,
                                        download.with_session, sink, cap, step);
  } catch (const std::system_error&) {
    // The temporary file could not be started over.
  }
  // A full disk ends every transfer of the step, each with the same text (the temporary file goes with it).
  if (is_no_space(write_errno) || is_no_space(temp.folder_error().value())) {
    step->end(no_space_text(target.parent_path()));
  }
  if (auto full = step->end_reason()) return {*full};
  if (temp.folder_error()) {
    return {fmt::format("no se pudo crear carpeta de descarga {}: {}", target.parent_path().string(),
                        os_error_text(temp.folder_error()))};
  }
  if (write_errno != 0) {
    return {fmt::format("no se pudo escribir descarga {}: {}", target.string(), os_error_text(write_errno))};
  }
  if (oversize || (download.expected_size && received > *download.expected_size)) {
    return {fmt::format("tamano invalido de descarga para {}: {} != {}", download.url, received,
                        *download.expected_size)};
  }
  if (!outcome.ok()) return {outcome.error};
  const Response& response = *outcome.response;
  if (!response.success()) return {status_failure(response)};

  if (download.expected_size && received != *download.expected_size) {
    return {fmt::format("tamano invalido de descarga para {}: {} != {}", download.url, received,
                        *download.expected_size)};
  }
  if (download.checksum) {
    if (!spec || hasher->finish_hex() != spec->hex) {
      return {fmt::format("checksum invalido de descarga para {}", download.url)};
    }
  }

  if (existed) files::clear_file_attributes(target);
  if (!temp.commit()) {
    if (is_no_space(errno)) {
      step->end(no_space_text(target.parent_path()));
      return {step->text()};
    }
    return {fmt::format("no se pudo escribir descarga {}: {}", target.string(), os_error_text(errno))};
  }
  return {};
}

DownloadStatus download_verified_file(const HttpClient& client, std::string_view url,
                                      const std::filesystem::path& target,
                                      const std::optional<std::string>& checksum, bool with_session,
                                      std::shared_ptr<SpeedFloor> floor) {
  return download_verified_file(
      client, VerifiedDownload{std::string(url), target, checksum, std::nullopt, with_session, std::move(floor)});
}

DownloadStatus download_instance_file(const HttpClient& client, std::string_view url,
                                      const std::filesystem::path& target,
                                      const std::optional<std::string>& checksum, std::shared_ptr<SpeedFloor> floor) {
  return download_verified_file(client, url, target, checksum, false, std::move(floor));
}

TextOutcome download_text(const HttpClient& client, std::string_view url) {
  GetOutcome outcome = get_with_retries(client, url, kLabelText);
  if (!outcome.ok()) return {"", outcome.error};
  if (!outcome.response->success()) return {"", status_failure(*outcome.response)};
  return {std::move(outcome.response->body), ""};
}

}  // namespace quillon::net
