#include "files/verification_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "json/writer.h"

namespace quillon::files {

namespace {

using HashMember = std::pair<const std::string, std::string>;

// The members of an entry's hashes by name in byte order (none for no hashes).
std::vector<const HashMember*> hashes_by_name(const std::unordered_map<std::string, std::string>* hashes) {
  std::vector<const HashMember*> members;
  if (!hashes) return members;
  members.reserve(hashes->size());
  for (const auto& member : *hashes) members.push_back(&member);
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return members;
}

// The whole file, or nothing when it cannot be opened or read (a folder fails at its first read).
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

MatchResult poisoned() { return {false, std::string(kIndexLockPoisoned)}; }

// The end of a verification that got past the trust test: the old entry goes, and `stamp1` comes back only
// when the file matched and is still exactly as it was before it was read.
MatchResult settle(VerificationIndex& index, const std::filesystem::path& path, const Record& stamp1,
                   bool matched) {
  const std::string key = index_key(path);
  std::optional<Record> stamp2;
  if (matched) stamp2 = file_stamp(path, stamp1.identity);
  const bool keep = matched && stamp2 == stamp1;
  auto locked = index.entries().lock();
  if (locked.poisoned()) return poisoned();
  locked->erase(key);
  if (keep) locked->emplace(key, stamp1);
  return {keep, ""};
}

// True when the index holds exactly `stamp` for the path; an error only for a poisoned lock.
MatchResult trusted(VerificationIndex& index, const std::filesystem::path& path, const Record& stamp) {
  const std::string key = index_key(path);
  auto locked = index.entries().lock();
  if (locked.poisoned()) return poisoned();
  auto it = locked->find(key);
  return {it != locked->end() && it->second == stamp, ""};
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
  const std::string_view path = path_name.native();
  std::string key;
  key.reserve(path.size());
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
  return key;
}

std::optional<VerificationIndex::Entries> VerificationIndex::snapshot() {
  auto locked = entries_.lock();
  if (locked.poisoned()) return std::nullopt;
  return *locked;
}

std::string content_identity(const ContentRequirement& entry) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  w.string(entry.checksum);
  w.unsigned_int(entry.size);
  w.begin_object();
  for (const auto* member : hashes_by_name(entry.hashes)) {
    w.key(member->first);
    w.string(member->second);
  }
  w.end_object();
  w.boolean(false);
  w.end_array();
  return out;
}

std::string object_identity(std::string_view sha512_name, std::uint64_t size) {
  return fmt::format("sha512:{}:{}", sha512_name, size);
}

std::optional<Record> file_stamp(const std::filesystem::path& path, std::string_view identity) {
  struct stat st {};
  // lstat: a path that is itself a symbolic link gets no stamp, whatever it points at.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  const unsigned __int128 ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                               static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  if (ns == 0) return std::nullopt;
  return Record{std::string(identity), static_cast<std::uint64_t>(st.st_size), ns};
}

std::optional<std::string> record_file_stamp(VerificationIndex& index, const std::filesystem::path& path,
                                             std::string_view identity) {
  auto stamp = file_stamp(path, identity);
  if (!stamp) return std::nullopt;
  std::string key = index_key(path);
  auto locked = index.entries().lock();
  if (locked.poisoned()) return std::string(kIndexLockPoisoned);
  locked->insert_or_assign(std::move(key), std::move(*stamp));
  return std::nullopt;
}

MatchResult verify_content_entry(VerificationIndex& index, const std::filesystem::path& target,
                                 const ContentRequirement& entry) {
  const auto stamp1 = file_stamp(target, content_identity(entry));
  if (!stamp1) return {false, ""};
  if (auto trust = trusted(index, target, *stamp1); !trust.ok() || trust.matches) return trust;

  bool matched = true;
  if (entry.size != 0) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return {false, os_error_text(errno)};
    matched = static_cast<std::uint64_t>(st.st_size) == entry.size;
  }
  if (matched) {
    MatchResult digests = file_matches_any_checksum(target, entry);
    if (!digests.ok()) return digests;
    matched = digests.matches;
  }
  return settle(index, target, *stamp1, matched);
}

MatchResult file_matches_any_checksum(const std::filesystem::path& path, const ContentRequirement& entry) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {false, ""};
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
  const auto stamp1 = file_stamp(path, identity);
  if (!stamp1) return {false, ""};
  if (auto trust = trusted(index, path, *stamp1); !trust.ok() || trust.matches) return trust;

  bool matched = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == expected_size) {
    HashResult digest = sha512_file(path);
    if (!digest.ok()) return {false, digest.error};
    matched = hex_equal(digest.hex, sha512_name);
  }
  return settle(index, path, *stamp1, matched);
}

std::shared_ptr<VerificationIndex> load_verification_index(const std::filesystem::path& path) {
  const auto text = read_whole_file(path);
  if (!text) return std::make_shared<VerificationIndex>();
  auto parsed = json::parse<std::unordered_map<std::string, Record>>(*text);
  if (!parsed.ok()) return std::make_shared<VerificationIndex>();
  VerificationIndex::Entries entries;
  for (auto& [key, record] : *parsed) entries.insert_or_assign(index_key(key), std::move(record));
  return std::make_shared<VerificationIndex>(std::move(entries));
}

std::optional<std::string> write_json_atomically(VerificationIndex& index, const std::filesystem::path& path) {
  auto locked = index.entries().lock();
  if (locked.poisoned()) return std::string(kIndexLockPoisoned);
  std::string text;
  json::Writer w(text);
  w.begin_object();
  for (const auto& [key, record] : *locked) {
    if (!is_valid_utf8(key)) return std::string(kIndexKeyNotUtf8);
    w.key(key);
    json::write(w, record);
  }
  w.end_object();
  if (auto failure = replace_file(path, text)) return os_error_text(failure->error);
  return std::nullopt;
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
