#include "files/verification_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/fd_io.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "files/long_path.h"
#include "json/writer.h"

namespace quillon::files {

namespace {

using HashMember = std::pair<const std::string, std::string>;

// The members of an entry's hashes by name in byte order (none for no hashes).
std::vector<const HashMember*> hashes_by_name(const std::unordered_map<std::string, std::string>* hashes) {
  if (!hashes) return {};
  return json::members_by_key(*hashes);
}

// The whole file read at once into a buffer of the size its metadata gives (the index file is only ever
// replaced, never written in place), or nothing when it cannot be opened or read, or is not a regular file.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::string_view text() const { return {data.get(), size}; }
};

std::optional<FileBytes> read_whole_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  const auto expected = static_cast<std::size_t>(st.st_size);
  FileBytes bytes;
  // Not zero-filled: the read writes every byte that is used.
  bytes.data.reset(new char[std::max<std::size_t>(expected, 1)]);
  while (bytes.size < expected) {
    const ssize_t n = ::read(fd.get(), bytes.data.get() + bytes.size, expected - bytes.size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.size += static_cast<std::size_t>(n);
  }
  return bytes;
}

MatchResult poisoned() { return {false, std::string(kIndexLockPoisoned)}; }

// A file's size and modification time as file_stamp reads them, without an identity.
struct Stamp {
  std::uint64_t size = 0;
  unsigned __int128 modified_ns = 0;
};

std::optional<Stamp> stat_stamp(int folder_fd, const char* below) {
  struct stat st {};
  // No following: a path that is itself a symbolic link gets no stamp, whatever it points at; nor does
  // anything but a regular file (a folder, a FIFO, a device), which is never opened to be read.
  if (::fstatat(folder_fd, below, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  const unsigned __int128 ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                               static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  if (ns == 0) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(st.st_size), ns};
}

std::optional<Stamp> stat_stamp(const std::filesystem::path& path) {
  const PathAt at = path_at(path);
  if (at.error != 0) return std::nullopt;
  return stat_stamp(at.folder(), at.name());
}

// index_key into a buffer the caller keeps, so that a lookup allocates nothing once the buffer has grown.
void index_key_into(std::string_view path, std::string& key) {
  key.clear();
  const bool absolute = !path.empty() && (path.front() == '/' || path.front() == '\\');
  if (absolute) key.push_back('/');
  std::size_t i = 0;
  bool first = true;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    const std::string_view part = path.substr(i, j - i);
    // "." names the folder it stands in, except at the start of a relative path.
    if (!part.empty() && (part != "." || (first && !absolute))) {
      if (!key.empty() && key.back() != '/') key.push_back('/');
      key.append(part);
      first = false;
    }
    i = j + 1;
  }
}

void append_content_identity(std::string& out, const ContentRequirement& entry) {
  json::Writer w(out);
  w.begin_array();
  w.string(entry.checksum);
  w.unsigned_int(entry.size);
  w.begin_object();
  if (entry.hashes) {
    for (const auto* member : hashes_by_name(entry.hashes)) {
      w.key(member->first);
      w.string(member->second);
    }
  }
  w.end_object();
  w.boolean(false);
  w.end_array();
}

// The index file's object read straight into the map, each key in its index_key form; of two members with
// the same key the later one stays. The file is written in key order, so each entry goes in at the end.
struct EntriesByKey {
  using value_type = VerificationIndex::Entries;
  template <class Src>
  static void read(Src& src, value_type& out) {
    out.clear();
    auto c = src.begin_map("a map");
    std::string_view raw;
    std::string key;
    while (src.next_key(c, raw)) {
      index_key_into(raw, key);
      src.begin_member_value(c);
      Record record{};
      json::codec_of_t<Record>::read(src, record);
      auto hint = out.empty() || out.rbegin()->first < key ? out.end() : out.lower_bound(key);
      if (hint != out.end() && hint->first == key) hint->second = std::move(record);
      else out.emplace_hint(hint, key, std::move(record));
    }
    src.end(c);
  }
};

}  // namespace

// The index's own operations reach the map without counting as a change, and mark the changes they make.
struct IndexAccess {
  static VerificationIndex::Lock& entries(VerificationIndex& index) { return index.entries_; }
  static void mark_changed(VerificationIndex& index) { index.changed_.store(true); }
  static void mark_saved(VerificationIndex& index) { index.changed_.store(false); }
};

namespace {

// The end of a verification that got past the trust test: the old entry goes, and `stamp1` comes back only
// when the file matched and is still exactly as it was before it was read.
MatchResult settle(VerificationIndex& index, const std::filesystem::path& path, const Record& stamp1,
                   bool matched) {
  const std::string key = index_key(path);
  std::optional<Record> stamp2;
  if (matched) stamp2 = file_stamp(path, stamp1.identity);
  const bool keep = matched && stamp2 == stamp1;
  auto locked = IndexAccess::entries(index).lock();
  if (locked.poisoned()) return poisoned();
  auto it = locked->find(key);
  if (it == locked->end()) {
    if (keep) {
      locked->emplace(key, stamp1);
      IndexAccess::mark_changed(index);
    }
  } else if (!keep) {
    locked->erase(it);
    IndexAccess::mark_changed(index);
  } else if (it->second != stamp1) {
    it->second = stamp1;
    IndexAccess::mark_changed(index);
  }
  return {keep, ""};
}

// A path with no stamp (gone, or a folder or a link now) can never be trusted as an entry of it says: the
// entry goes, so that the index does not keep what no file stands for. The lock is taken alone only when
// there is an entry to drop.
MatchResult forget_unstamped(VerificationIndex& index, std::string_view path) {
  thread_local std::string key;
  index_key_into(path, key);
  {
    auto shared = IndexAccess::entries(index).read();
    if (shared.poisoned()) return poisoned();
    if (!shared->contains(key)) return {false, ""};
  }
  auto locked = IndexAccess::entries(index).lock();
  if (locked.poisoned()) return poisoned();
  if (locked->erase(key) != 0) IndexAccess::mark_changed(index);
  return {false, ""};
}

// True when the index holds exactly this stamp and identity for the path; an error only for a poisoned lock.
// Readers share the lock; the key is built in a buffer of the calling thread.
MatchResult trusted(VerificationIndex& index, std::string_view path, const Stamp& stamp, std::string_view identity) {
  thread_local std::string key;
  index_key_into(path, key);
  auto shared = IndexAccess::entries(index).read();
  if (shared.poisoned()) return poisoned();
  auto it = shared->find(key);
  const bool same = it != shared->end() && it->second.size == stamp.size &&
                    it->second.modified_ns == stamp.modified_ns && it->second.identity == identity;
  return {same, ""};
}

}  // namespace

const json::Record<Record>& json_record(json::Tag<Record>) {
  static const auto r = json::Record<Record>("Record")
                            .field("identity", &Record::identity)
                            .field("size", &Record::size)
                            .field("modified_ns", &Record::modified_ns);
  return r;
}

std::string index_key(const std::filesystem::path& path_name) {
  std::string key;
  key.reserve(path_name.native().size());
  index_key_into(path_name.native(), key);
  return key;
}

std::optional<VerificationIndex::Entries> VerificationIndex::snapshot() {
  auto locked = entries_.read();
  if (locked.poisoned()) return std::nullopt;
  return *locked;
}

std::string content_identity(const ContentRequirement& entry) {
  std::string out;
  append_content_identity(out, entry);
  return out;
}

std::string object_identity(std::string_view sha512_name, std::uint64_t size) {
  return fmt::format("sha512:{}:{}", sha512_name, size);
}

std::optional<Record> file_stamp(const std::filesystem::path& path, std::string_view identity) {
  const auto stamp = stat_stamp(path);
  if (!stamp) return std::nullopt;
  return Record{std::string(identity), stamp->size, stamp->modified_ns};
}

std::optional<std::string> record_file_stamp(VerificationIndex& index, const std::filesystem::path& path,
                                             std::string_view identity) {
  auto stamp = file_stamp(path, identity);
  if (!stamp) return std::nullopt;
  std::string key = index_key(path);
  auto locked = IndexAccess::entries(index).lock();
  if (locked.poisoned()) return std::string(kIndexLockPoisoned);
  auto [it, inserted] = locked->try_emplace(std::move(key), *stamp);
  if (inserted || it->second != *stamp) {
    it->second = std::move(*stamp);
    IndexAccess::mark_changed(index);
  }
  return std::nullopt;
}

MatchResult verify_content_entry(VerificationIndex& index, const std::filesystem::path& target,
                                 const ContentRequirement& entry) {
  const auto stamp = stat_stamp(target);
  if (!stamp) return forget_unstamped(index, target.native());
  thread_local std::string identity;
  identity.clear();
  append_content_identity(identity, entry);
  if (auto trust = trusted(index, target.native(), *stamp, identity); !trust.ok() || trust.matches) return trust;
  const std::optional<Record> stamp1 = Record{identity, stamp->size, stamp->modified_ns};

  // A file of another size than the declared one, or larger than any file that is digested when the size is
  // unknown, is different without being read.
  const bool matched_size = entry.size != 0 ? stamp->size == entry.size : stamp->size <= kMaxDigestFileSize;
  bool matched = matched_size;
  if (matched) {
    MatchResult digests = file_matches_any_checksum(target, entry);
    if (!digests.ok()) return digests;
    matched = digests.matches;
  }
  return settle(index, target, *stamp1, matched);
}

MatchResult verify_content_entry(VerificationIndex& index, const FileAt& target, const ContentRequirement& entry) {
  thread_local std::string below;  // the path must end with a NUL for the system
  below.assign(target.below);
  if (const auto stamp = stat_stamp(target.folder_fd, below.c_str())) {
    thread_local std::string identity;
    identity.clear();
    append_content_identity(identity, entry);
    if (auto trust = trusted(index, target.path, *stamp, identity); !trust.ok() || trust.matches) return trust;
  }
  return verify_content_entry(index, std::filesystem::path(target.path), entry);
}

MatchResult file_matches_any_checksum(const std::filesystem::path& path, const ContentRequirement& entry) {
  struct stat st {};
  if (stat_path(path, st) != 0) return {false, ""};
  if (entry.hashes && !entry.hashes->empty()) {
    int count = 0;
    // Visited by name, so that which digest runs first does not depend on the map.
    for (const auto* member : hashes_by_name(entry.hashes)) {
      // The spec reader takes the name in any ASCII case ("SHA256" reads as sha256).
      auto spec = parse_checksum_spec(member->first + ":" + member->second);
      if (!spec) continue;
      HashResult digest = hash_file(spec->algorithm, path);
      if (!digest.ok()) return {false, digest.error};
      if (!hex_equal(digest.hex, spec->hex)) return {false, ""};
      ++count;
    }
    return {count > 0, ""};
  }
  return file_matches_checksum(path, entry.checksum);
}

MatchResult verify_object_sha512(VerificationIndex& index, const std::filesystem::path& path,
                                 std::string_view identity, std::string_view sha512_name,
                                 std::uint64_t expected_size) {
  const auto stamp = stat_stamp(path);
  if (!stamp) return forget_unstamped(index, path.native());
  if (auto trust = trusted(index, path.native(), *stamp, identity); !trust.ok() || trust.matches) return trust;
  const std::optional<Record> stamp1 = Record{std::string(identity), stamp->size, stamp->modified_ns};

  bool matched = false;
  struct stat st {};
  if (stat_path(path, st) == 0 && (expected_size == 0 || static_cast<std::uint64_t>(st.st_size) == expected_size)) {
    HashResult digest = sha512_file(path);
    if (!digest.ok()) return {false, digest.error};
    matched = hex_equal(digest.hex, sha512_name);
  }
  return settle(index, path, *stamp1, matched);
}

std::shared_ptr<VerificationIndex> load_verification_index(const std::filesystem::path& path) {
  // An index that does not stand for the file it came from (none, or a damaged one) counts as changed.
  const auto unlike_the_file = [] {
    auto index = std::make_shared<VerificationIndex>();
    IndexAccess::mark_changed(*index);
    return index;
  };
  const auto bytes = read_whole_file(path);
  if (!bytes) return unlike_the_file();
  auto parsed = json::parse<VerificationIndex::Entries, EntriesByKey>(bytes->text());
  if (!parsed.ok()) return unlike_the_file();
  return std::make_shared<VerificationIndex>(std::move(parsed).value());
}

std::optional<std::string> forget_gone_entries(VerificationIndex& index, std::span<const std::string> settled) {
  auto locked = IndexAccess::entries(index).lock();
  if (locked.poisoned()) return std::string(kIndexLockPoisoned);
  auto next_settled = settled.begin();
  for (auto it = locked->begin(); it != locked->end();) {
    // Both in key order: one walk over each.
    while (next_settled != settled.end() && *next_settled < it->first) ++next_settled;
    if (next_settled != settled.end() && *next_settled == it->first) {
      ++it;
      continue;
    }
    struct stat st {};
    if (const int error = stat_path(it->first, st, false); error == ENOENT || error == ENOTDIR) {
      it = locked->erase(it);
      IndexAccess::mark_changed(index);
    } else {
      ++it;
    }
  }
  return std::nullopt;
}

std::optional<std::string> write_json_atomically(VerificationIndex& index, const std::filesystem::path& path) {
  auto locked = IndexAccess::entries(index).lock();
  if (locked.poisoned()) return std::string(kIndexLockPoisoned);
  // Room for the whole text at once, so that a large index is never held twice while its text grows: each
  // entry is its key, its identity and at most 96 more bytes (quotes, names, two numbers).
  std::size_t bound = 2;
  for (const auto& [key, record] : *locked) bound += key.size() + record.identity.size() + 96;
  std::string text;
  text.reserve(bound);
  json::Writer w(text);
  w.begin_object();
  for (const auto& [key, record] : *locked) {
    if (!is_valid_utf8(key)) return std::string(kIndexKeyNotUtf8);
    w.key(key);
    json::write(w, record);
  }
  w.end_object();
  if (auto failure = replace_file(path, text)) return os_error_text(failure->error);
  IndexAccess::mark_saved(index);
  return std::nullopt;
}

std::optional<std::string> save_if_changed(VerificationIndex& index, const std::filesystem::path& path) {
  if (!index.changed()) return std::nullopt;
  return write_json_atomically(index, path);
}

IndexSaveGuard::~IndexSaveGuard() {
  if (saved_ || !index_) return;
  try {
    (void)write_json_atomically(*index_, path_);
  } catch (...) {
    // A failed save on the way out is not reported: the next pass verifies the files again.
  }
}

}  // namespace quillon::files
