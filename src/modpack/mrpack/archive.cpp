/*
 * Streams requested zip entries into the objects folder, each named by its lower-case SHA-512.
 * serve_mrpack first bounds the entry count, once from the end records and once from the
 * directory, and rejects names that become equal after Unicode lower-casing. It then checks each
 * request's path, digest form, size and entry kind before placing it. extract_bundle_files skips
 * those package-wide checks and uses a unique mkostemp temporary. Both go through place_entry,
 * which renames the temporary onto the object only when the byte count and the digest match;
 * RemoveOnExit deletes it on every other path.
 */
#include "modpack/mrpack/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unordered_set>

#include "common/os_error.h"
#include "files/checksum.h"
#include "modpack/hash_text.h"
#include "modpack/mrpack/zip_reader.h"

namespace quillon::modpack::mrpack {

namespace {

// Full Unicode lower-casing in the root locale, so names differing only by case in any script
// collide in the duplicate check; for example, "MODS/A.JAR" and "mods/a.jar" give one key.
std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Only A–Z change; used on hex digests, whose lower-case form names the object and its temporary.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Removes a file when it goes out of scope, unless released; failures are ignored.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  // An empty path marks a released guard; an unlink failure is not reported.
  ~RemoveOnExit() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // The close's own error text, or nothing.
  std::optional<std::string> close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return os_error_text(errno);
    return std::nullopt;
  }

 private:
  int fd_;
};

enum class Placed { yes, mismatch };

// Streams entry `index` into `temporary` (already created and open as `fd`), at most size + 1 bytes, and
// renames it onto objects/<digest> when exactly `size` bytes with the digest `sha512` came out. The
// temporary file is removed whatever happens, unless it was renamed.
Checked<Placed> place_entry(const ZipReader& reader, std::uint64_t index, const std::string& sha512,
                            std::uint64_t size, Descriptor& fd, const std::filesystem::path& temporary,
                            const std::filesystem::path& object) {
  RemoveOnExit cleanup(temporary);
  auto stream = reader.open_entry(index);
  if (!stream) return stream.error();
  // The cap of size + 1 reveals an entry longer than announced without reading all of it; for
  // example, size 10 stops after 11 bytes, and copied != size makes it a mismatch.
  auto copy = copy_entry_capped(*stream, fd.get(), size + 1);
  if (!copy) return copy.error();
  // Closing before the rename surfaces write errors that only the close reports; on failure the
  // guard removes the temporary.
  if (auto failed = fd.close()) return *failed;
  // A mismatch is returned as a value rather than as text, so each caller answers with its own
  // message.
  if (copy->copied != size || !files::hex_equal(copy->sha512, sha512)) return Placed::mismatch;
  if (::rename(temporary.c_str(), object.c_str()) != 0) return os_error_text(errno);
  // The guard is released only after a successful rename, so the object name only ever receives
  // content whose size and digest matched.
  cleanup.release();
  return Placed::yes;
}

Checked<ZipReader> read_archive(const std::filesystem::path& path, std::string_view invalid_prefix) {
  auto fd = open_archive_file(path);
  if (!fd) return fd.error();
  auto reader = ZipReader::from_descriptor(*fd);
  // Only a reader failure gets the prefix; an open failure answers with the system's text alone.
  if (!reader) return std::string(invalid_prefix) + reader.error();
  return reader;
}

Check serve_mrpack(const std::filesystem::path& package, const std::vector<EntryRequest>& requests,
                   const std::filesystem::path& objects) {
  const std::string too_many = "MRPACK con demasiadas entradas";
  auto fd = open_archive_file(package);
  if (!fd) return fd.error();
  // Refused on what the end records announce, before the directory is read: reading it holds every entry.
  if (announced_entry_count(*fd) > kMaxMrpackEntries) {
    ::close(*fd);
    return too_many;
  }
  auto reader = ZipReader::from_descriptor(*fd);
  if (!reader) return reader.error();
  const std::uint64_t count = reader->entry_count();
  // The count the reader found is bounded as well, apart from what the end records announced.
  if (count > kMaxMrpackEntries) return too_many;

  // Every name is checked before any request is served, so a package with colliding names writes
  // no object.
  std::unordered_set<std::string> seen;
  seen.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    auto info = reader->entry(i);
    if (!info) return info.error();
    if (!seen.insert(unicode_lower(info->name)).second) return std::string("Entrada MRPACK duplicada");
  }

  for (const EntryRequest& request : requests) {
    // Requests are checked one at a time, so objects placed for earlier requests stay when a later
    // one fails.
    if (auto path_ok = check_mrpack_entry_path(request.entry); !path_ok) return path_ok.error();
    if (!is_sha512_hex(request.sha512) || request.size > kMaxArchiveEntrySize) {
      return std::string("Hash/tamaño de entrada inválido");
    }
    const auto index = reader->find(request.entry);
    const std::string missing = "MRPACK no contiene " + request.entry;
    if (!index) return missing;
    auto info = reader->entry(*index);
    if (!info) return missing;
    // A directory, a symbolic link, or a size other than the requested one refuses the whole
    // package.
    if (info->directory || info->size != request.size || info->symlink()) {
      return "Entrada MRPACK inválida: " + request.entry;
    }
    const std::string digest = ascii_lower(request.sha512);
    // The temporary name is fixed per digest, so O_TRUNC overwrites a leftover of the same digest,
    // and O_NOFOLLOW refuses to open through a symbolic link at that name.
    const std::filesystem::path temporary = objects / (digest + ".mrpack-part");
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return os_error_text(errno);
    auto placed = place_entry(*reader, *index, digest, request.size, fd, temporary, objects / digest);
    if (!placed) return placed.error();
    if (*placed == Placed::mismatch) return "Entrada MRPACK no coincide con sha512: " + request.entry;
  }
  return Passed{};
}

}  // namespace

Check check_mrpack_archive(const std::filesystem::path& package, const std::vector<EntryRequest>& requests,
                           const std::filesystem::path& objects) {
  // Deletes the package on every return of serve_mrpack, success included.
  RemoveOnExit remove_package(package);
  return serve_mrpack(package, requests, objects);
}

Check extract_bundle_files(const std::filesystem::path& archive, const std::vector<EntryRequest>& requests,
                           const std::filesystem::path& objects) {
  auto reader = read_archive(archive, "paquete zip inválido: ");
  if (!reader) return reader.error();
  for (const EntryRequest& request : requests) {
    const auto index = reader->find(request.entry);
    if (!index) return "El paquete no contiene " + request.entry;
    auto info = reader->entry(*index);
    if (!info) return "El paquete no contiene " + request.entry;
    // The size is compared with the directory before any byte is read, and it has its own message.
    if (info->size != request.size) return "Tamaño inesperado de " + request.entry + " dentro del paquete";
    const std::string mismatch = request.entry + " no coincide con su sha512 dentro del paquete";
    // The digest names the object file: anything but 128 hex digits can match no content anyway.
    if (!is_sha512_hex(request.sha512)) return mismatch;
    const std::string digest = ascii_lower(request.sha512);
    // mkostemp rewrites the trailing XXXXXX in place, so afterwards pattern holds the real
    // temporary name handed to place_entry.
    std::string pattern = (objects / (digest + ".tmp-quillon-XXXXXX")).string();
    Descriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return os_error_text(errno);
    // mkostemp creates the file with mode 0600, and this gives the object 0644. No guard exists
    // yet, so the file is unlinked here by hand.
    if (::fchmod(fd.get(), 0644) != 0) {
      const std::string failed = os_error_text(errno);
      ::unlink(pattern.c_str());
      return failed;
    }
    auto placed = place_entry(*reader, *index, digest, request.size, fd, pattern, objects / digest);
    if (!placed) return placed.error();
    if (*placed == Placed::mismatch) return mismatch;
  }
  return Passed{};
}

}  // namespace quillon::modpack::mrpack
