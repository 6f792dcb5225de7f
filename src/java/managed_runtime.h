#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "net/http_client.h"

// The launcher's own Java runtimes: an Eclipse Temurin build for Linux x64 per major version, fetched from
// the Adoptium API into "temurin-{major}" of the runtimes folder when no Java on the machine fits.
//
// Nothing downloaded runs before its SHA-256 (from the same Adoptium reply) matched: the archive is streamed
// into a file of its own in the runtimes folder, hashed as it arrives, and removed on a mismatch. Unpacking
// keeps executable bits and the runtime's internal symbolic links, and never puts anything outside the
// runtime's folder: entries that would leave it (by "..", an absolute name, a symbolic or hard link) are
// skipped, devices and FIFOs are skipped, and an archive with too many entries or too many bytes fails
// before the disk fills. Every call blocks its task while it works; the transfers are wait points.
namespace quillon::java {

inline constexpr std::string_view kDownloadingJavaText = "descargando Java {}";
inline constexpr std::string_view kJavaReadyText = "Java {} listo";
inline constexpr std::string_view kMetadataFailedText = "metadatos de Java fallaron: {}";
inline constexpr std::string_view kMetadataInvalidText = "metadatos de Java invalidos: {}";
inline constexpr std::string_view kNoRuntimeText = "metadatos de Java sin runtime disponible";
inline constexpr std::string_view kNoChecksumText = "metadatos de Java sin SHA-256 valido";
inline constexpr std::string_view kDownloadFailedText = "descarga Java fallo: {}";
inline constexpr std::string_view kChecksumMismatchText = "SHA-256 invalido de Java: {} != {}";
inline constexpr std::string_view kNoExecutableText = "Java {} se descargo pero no contiene ejecutable";
inline constexpr std::string_view kWrongMajorText = "Java {} descargado no coincide con la version requerida: {}";
inline constexpr std::string_view kDetectedDetailText = "se detecto Java {} ({}) en {}";
inline constexpr std::string_view kCannotRunDetailText = "no se pudo ejecutar {}: {}";
inline constexpr std::string_view kArchiveTooLargeText = "runtime de Java demasiado grande: {}";

inline constexpr std::string_view kImageJre = "jre";
inline constexpr std::string_view kImageJdk = "jdk";

// The release list is small; the archive names no size, so it gets a cap of its own.
inline constexpr std::uint64_t kMaxReleaseMetadataBytes = 1ull << 20;
inline constexpr std::uint64_t kMaxRuntimeArchiveBytes = 1ull << 30;

// Bounds of one unpacked runtime (a JDK has about 500 entries and 350 MB).
struct RuntimeArchiveLimits {
  std::uint64_t max_entries = 100'000;
  std::uint64_t max_total_size = 4ull << 30;  // the sizes the entries declare, together
  std::uint64_t max_entry_size = 1ull << 30;
};

// The path of a Java of exactly `major` under the managed runtimes: the one already installed when its
// probe reports that major (no request, no log line), else a fresh download. Logs "descargando Java {}"
// before a download and "Java {} listo" after it; every failure is a message text. A folder that is not
// accepted (no executable, another major) is deleted and fetched again by the next call.
Outcome<std::string> ensure_java_runtime(std::uint32_t major);
Outcome<std::string> ensure_java_runtime(const net::HttpClient& client, std::uint32_t major,
                                         const RuntimeArchiveLimits& limits = {});

// Asks the Adoptium API for the latest `image_type` ("jre" or "jdk") release of `major` and streams its
// archive into `archive` (created new; it must not exist), checking its SHA-256. On a failure no file is
// left at `archive`.
std::optional<std::string> fetch_temurin_release(const net::HttpClient& client, std::string_view image_type,
                                                 std::uint32_t major, const std::filesystem::path& archive);

// The checksum trimmed, exactly 64 hexadecimal digits, lower-cased; nothing otherwise (no prefix accepted).
std::optional<std::string> normalize_sha256_hex(std::string_view checksum);

// "temurin-{major}" in the runtimes folder, or the folder message.
Outcome<std::filesystem::path> managed_runtime_dir(std::uint32_t major);

// folder/bin/java when it exists, else E/bin/java for the first entry E (in byte order) that has one.
std::optional<std::filesystem::path> find_runtime_java(const std::filesystem::path& folder);

// find_runtime_java of the major's managed folder; nothing when that folder cannot be had.
std::optional<std::filesystem::path> managed_runtime_java(std::uint32_t major);

// Unpacks a .tar.gz into `destination` (which must exist). Fails with libarchive's or the system's text,
// or "runtime de Java demasiado grande: {archive}" past the limits; what was unpacked before stays.
std::optional<std::string> extract_runtime_archive(const std::filesystem::path& archive,
                                                   const std::filesystem::path& destination,
                                                   const RuntimeArchiveLimits& limits = {});

// Deletes what stands at `path`: a folder with everything in it, never following a symbolic link (a link
// itself is removed). Nothing when `path` is absent or was removed; the system's text when a plain file
// stands there or the removal fails.
std::optional<std::string> remove_runtime_folder(const std::filesystem::path& path);

}  // namespace quillon::java
