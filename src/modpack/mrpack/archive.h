#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "modpack/validate.h"

// Taking requested entries out of downloaded archives into the object store's objects folder. Entry
// names are only looked up, never turned into paths: every object is named by its requested SHA-512.
// Each entry is streamed into a temporary file beside its object, never more than the requested size plus
// one byte, hashed on the way, and renamed onto its object name once size and digest match. Both run on
// the blocking pool; objects written before a failure stay.
namespace quillon::modpack::mrpack {

inline constexpr std::uint64_t kMaxMrpackEntries = 100000;
inline constexpr std::uint64_t kMaxArchiveEntrySize = 2147483648;  // 2 GiB

struct EntryRequest {
  std::string entry;   // path inside the archive
  std::string sha512;  // expected digest of the content
  std::uint64_t size = 0;
};

// An .mrpack package already verified by its download: refuses more than 100000 entries and any two
// entries whose names are equal after full Unicode lower-casing, then serves each request in order. The
// package file is deleted afterwards, whatever the result.
Check check_mrpack_archive(const std::filesystem::path& package, const std::vector<EntryRequest>& requests,
                           const std::filesystem::path& objects);

// A downloaded bundle archive: each requested path must be an entry of exactly that name, of the
// requested size and digest (the digest is given in lower case). The archive file stays.
Check extract_bundle_files(const std::filesystem::path& archive, const std::vector<EntryRequest>& requests,
                           const std::filesystem::path& objects);

}  // namespace quillon::modpack::mrpack
