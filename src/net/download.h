#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

// Retried GETs and verified file downloads.
//
// A retried GET makes at most three attempts. After a retryable outcome of attempt n (status 408, 429 or
// 500-599, or a time-out, connection, send or body failure) it waits n x 600 ms (a wait point of the calling
// operation) and tries again; on the third attempt it hands over whatever came back. Nothing is logged.
namespace quillon::net {

inline constexpr int kMaxAttempts = 3;
inline constexpr std::chrono::milliseconds kRetryStep{600};

// Labels of the transfers, used inside error texts.
inline constexpr std::string_view kLabelFile = "descarga binaria";
inline constexpr std::string_view kLabelSessionFile = "descarga de instancia";
inline constexpr std::string_view kLabelText = "descarga texto";

bool is_retryable_status(int status);

// A response with any status, or the error text "{label} fallo: {cleaned description}".
struct GetOutcome {
  std::optional<Response> response;
  std::string error;
  bool ok() const { return response.has_value(); }
};

GetOutcome get_with_retries(const HttpClient& client, std::string_view url, std::string_view label);
// As get_with_retries; every attempt's request passes through attach_launcher_session first.
GetOutcome get_with_session_retries(const HttpClient& client, std::string_view url, std::string_view label);

// The retried GET with its body streamed into `sink` (which must start over when on_head is called again
// for a later attempt), a file download: every attempt is a transfer of the download step whose speed floor
// is `floor` (a step of its own when none is given: client.new_step_floor()). A step that is too slow ends
// the call at once with "{label} fallo: " + the floor's text. `max_body_bytes` replaces the client's body cap.
GetOutcome get_with_retries_streamed(const HttpClient& client, std::string_view url, std::string_view label,
                                     bool with_session, const BodySink& sink,
                                     std::optional<std::uint64_t> max_body_bytes = std::nullopt,
                                     std::shared_ptr<SpeedFloor> floor = {});

// The body cap of a file download whose size is not known beforehand.
inline constexpr std::uint64_t kMaxUnsizedDownloadBytes = 4ull << 30;

// Success (empty error) or the error text.
struct DownloadStatus {
  std::string error;
  bool ok() const { return error.empty(); }
};

struct VerifiedDownload {
  std::string url;
  std::filesystem::path target;
  std::optional<std::string> checksum;       // checksum spec; nothing: any content is accepted
  std::optional<std::uint64_t> expected_size;  // checked when given; a longer body ends the download at once
  bool with_session = false;
  std::shared_ptr<SpeedFloor> speed_floor{};   // the step's; nothing: a step of its own
};

// Brings `target` to the content that `url` serves. An existing target is kept when no checksum is given
// or when it matches the checksum. The body is written to a unique temporary file beside the target,
// checked (size, checksum) and only then renamed over the target, so a failed or stopped download never
// leaves a partial file under the target's name; the temporary file is removed on every other path. A full
// disk (ENOSPC, EDQUOT) while the temporary file is made, written or renamed ends the download's step at once
// (SpeedFloor::end): this download and every other one of the step end with "No hay espacio suficiente en el
// disco: {the target's folder}", without another attempt.
DownloadStatus download_verified_file(const HttpClient& client, const VerifiedDownload& download);
DownloadStatus download_verified_file(const HttpClient& client, std::string_view url,
                                      const std::filesystem::path& target,
                                      const std::optional<std::string>& checksum, bool with_session,
                                      std::shared_ptr<SpeedFloor> floor = {});
// Without the session.
DownloadStatus download_instance_file(const HttpClient& client, std::string_view url,
                                      const std::filesystem::path& target,
                                      const std::optional<std::string>& checksum,
                                      std::shared_ptr<SpeedFloor> floor = {});

struct TextOutcome {
  std::string text;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The body of a 2xx answer as UTF-8 text.
TextOutcome download_text(const HttpClient& client, std::string_view url);

}  // namespace quillon::net
