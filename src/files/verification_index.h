#pragma once

#include <fcntl.h>

#include <atomic>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "files/checksum.h"
#include "json/record.h"
#include "runtime/poison_mutex.h"

// The verification index: what a pass remembers of the files it verified, so that an unchanged file is
// trusted after one metadata read and never read again.
//
// An entry holds a file's size, its modification time in nanoseconds and the identity of the requirement it
// satisfied. A file whose present stamp equals its entry is trusted; any other file is checked (size first,
// then digests) with the lock released, and its entry is dropped and put back only when the file matched and
// its stamp did not change while it was read. One lock per index, shared by lookups, held alone for a
// remove-then-insert or a whole save, never while a file is read; any number of threads may verify against
// one index. The index remembers whether an entry changed since it was loaded or saved, so that a pass that
// changed nothing need not write. The index file is replaced atomically; a missing or damaged one loads as
// an empty index.
namespace quillon::files {

// Every operation that takes the lock of an index left poisoned by a failed holder answers this.
inline constexpr std::string_view kIndexLockPoisoned = "poisoned lock: another task failed inside";
// A key that is not UTF-8 cannot be saved.
inline constexpr std::string_view kIndexKeyNotUtf8 = "path contains invalid UTF-8 characters";

// One entry: the file as it was when it passed verification against `identity`.
struct Record {
  std::string identity;
  std::uint64_t size = 0;
  unsigned __int128 modified_ns = 0;  // since 1970-01-01 00:00:00 UTC

  bool operator==(const Record&) const = default;
};
// {"identity":..,"size":..,"modified_ns":..}, the last one exact up to 128 bits.
const json::Record<Record>& json_record(json::Tag<Record>);

// The form a path takes as a key: "\" read as "/", repeated separators and "." components dropped, no
// trailing separator, so keys compare component by component (case-sensitively).
std::string index_key(const std::filesystem::path& path);

class VerificationIndex {
 public:
  using Entries = std::map<std::string, Record>;  // by index_key

  VerificationIndex() = default;
  explicit VerificationIndex(Entries entries) : entries_(std::move(entries)) {}
  VerificationIndex(const VerificationIndex&) = delete;
  VerificationIndex& operator=(const VerificationIndex&) = delete;

  using Lock = runtime::PoisonMutex<Entries, std::shared_mutex>;

  // The one lock over the whole map. Taking it this way counts as a change (see changed()).
  Lock& entries() {
    changed_.store(true);
    return entries_;
  }
  // A copy of the map, or nothing when the lock is poisoned.
  std::optional<Entries> snapshot();
  // Whether an entry may differ from the file it was loaded from or last saved to (an index loaded from a
  // missing or damaged file counts as changed).
  bool changed() const { return changed_.load(); }

 private:
  friend struct IndexAccess;
  Lock entries_;
  std::atomic<bool> changed_{false};
};

// ---- Identities

// What a file must satisfy: the checksum spec as the manifest gives it, the size (0: not given) and the
// digests by algorithm name (none or an empty set: the checksum decides).
struct ContentRequirement {
  std::string_view checksum;
  std::uint64_t size = 0;
  const std::unordered_map<std::string, std::string>* hashes = nullptr;
};

// Manifest entries (instances::ManifestFile and its kin) are accepted as they are.
template <class E>
concept ContentEntry = requires(const E& e) {
  { e.checksum } -> std::convertible_to<std::string_view>;
  { e.size } -> std::convertible_to<std::uint64_t>;
  { e.hashes.has_value() } -> std::convertible_to<bool>;
  { *e.hashes } -> std::convertible_to<const std::unordered_map<std::string, std::string>&>;
};
template <ContentEntry E>
ContentRequirement content_requirement(const E& e) {
  return {e.checksum, e.size, e.hashes ? &*e.hashes : nullptr};
}

// Compact ["<checksum>",<size>,{<hashes by name in byte order>},false]; any change to the checksum, the size
// or a hash changes it.
std::string content_identity(const ContentRequirement& entry);
template <ContentEntry E>
std::string content_identity(const E& entry) {
  return content_identity(content_requirement(entry));
}
// "sha512:{name}:{size}" for an object of the modpack object store.
std::string object_identity(std::string_view sha512_name, std::uint64_t size);

// ---- Stamps

// The file as it is now, for `identity`; nothing for a missing path, anything but a regular file (a folder, a
// FIFO, a device), a path that is itself a symbolic link, or a modification time at or before 1970-01-01
// 00:00:00 UTC.
std::optional<Record> file_stamp(const std::filesystem::path& path, std::string_view identity);
// Puts the present stamp of a file the caller has just written into the index (nothing when it has none).
// Fails only with kIndexLockPoisoned.
std::optional<std::string> record_file_stamp(VerificationIndex& index, const std::filesystem::path& path,
                                             std::string_view identity);

// ---- Verification (true, false, or an error text in MatchResult)

// True when the file satisfies the entry: trusted from the index, or checked by size (when given) and
// digests. A path with no stamp (file_stamp: gone, no regular file, a link) is false and its entry, if any,
// is dropped; so is a file of another size than the given one, or over kMaxDigestFileSize when none is given,
// without being read. The error texts are the system's or the digest's; the index is unchanged then.
MatchResult verify_content_entry(VerificationIndex& index, const std::filesystem::path& target,
                                 const ContentRequirement& entry);
template <ContentEntry E>
MatchResult verify_content_entry(VerificationIndex& index, const std::filesystem::path& target, const E& entry) {
  return verify_content_entry(index, target, content_requirement(entry));
}

// A file named by its whole path and, for the metadata read of the trust test, by an open folder and the
// rest of the path below it, which the kernel walks faster. Both must name the same file.
struct FileAt {
  int folder_fd = AT_FDCWD;  // `below` read as it is
  std::string_view below;   // the path below the folder
  std::string_view path;    // the whole path: the index key, and every read of the contents
};
// verify_content_entry with the trust test through the folder; a file it does not trust is verified by its
// whole path as above.
MatchResult verify_content_entry(VerificationIndex& index, const FileAt& target, const ContentRequirement& entry);

// The digest comparison behind verify_content_entry, without the index. With hashes: every member whose
// lower-cased name and digest form a valid spec must match, and there must be at least one; otherwise the
// checksum decides (file_matches_checksum).
MatchResult file_matches_any_checksum(const std::filesystem::path& path, const ContentRequirement& entry);
template <ContentEntry E>
MatchResult file_matches_any_checksum(const std::filesystem::path& path, const E& entry) {
  return file_matches_any_checksum(path, content_requirement(entry));
}

// An object of the store: trusted from the index, or its size (a declared 0 is unknown and not compared)
// and then its SHA-512 (sha512_file, no size limit) against `sha512_name`, without regard to case. An object
// with no stamp is false and its entry dropped, as above.
MatchResult verify_object_sha512(VerificationIndex& index, const std::filesystem::path& path,
                                 std::string_view identity, std::string_view sha512_name,
                                 std::uint64_t expected_size);

// ---- Index file

// Drops every entry whose path no longer exists (nothing there, or a file where a folder on the way should
// be), so that the index does not keep entries of renamed or removed files that no pass asks about again.
// An entry whose path cannot be looked at for another reason stays. The entries of `settled` (keys in
// index_key form, sorted), which the caller's pass has just verified itself, stay without a look; every
// other entry costs one metadata read, so passes call it only before a save they make anyway. Fails only
// with kIndexLockPoisoned.
std::optional<std::string> forget_gone_entries(VerificationIndex& index, std::span<const std::string> settled = {});

// Never fails: a missing, unreadable or malformed file (one bad entry is enough), or anything but a regular
// file, gives an empty index. The file is read at once into a buffer of its size.
std::shared_ptr<VerificationIndex> load_verification_index(const std::filesystem::path& path);

// Saves a consistent snapshot: the lock is held for the whole save. The text is compact, members "identity",
// "size", "modified_ns" in that order, written through a fresh temporary file beside the target that is
// renamed over it (the old file stays until then). Errors: kIndexLockPoisoned, kIndexKeyNotUtf8, or the
// system's text of creating the folder, writing or renaming.
std::optional<std::string> write_json_atomically(VerificationIndex& index, const std::filesystem::path& path);

// write_json_atomically only when the index changed(); a pass that changed nothing leaves the file as it is
// (same inode, same modification time).
std::optional<std::string> save_if_changed(VerificationIndex& index, const std::filesystem::path& path);

// Saves the index when dropped, however its owner ends, unless the owner marked it saved after its own
// successful save. The save's failure is ignored; the destructor never throws.
class IndexSaveGuard {
 public:
  IndexSaveGuard(std::shared_ptr<VerificationIndex> index, std::filesystem::path path)
      : index_(std::move(index)), path_(std::move(path)) {}
  ~IndexSaveGuard();
  IndexSaveGuard(const IndexSaveGuard&) = delete;
  IndexSaveGuard& operator=(const IndexSaveGuard&) = delete;

  void mark_saved() { saved_ = true; }
  bool saved() const { return saved_; }

 private:
  std::shared_ptr<VerificationIndex> index_;
  std::filesystem::path path_;
  bool saved_ = false;
};

}  // namespace quillon::files
