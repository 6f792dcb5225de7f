#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"

struct evp_md_ctx_st;

// Digests of pack files under the algorithm that a `hash-format` names: sha1, sha256, sha512 or md5
// (letter case ignored). A format that names none of them gives no digest, which the sync treats as a
// mismatch. Digest texts are lower-case hex.
namespace quillon::packwiz {

inline constexpr std::size_t kDigestReadSize = 32 * 1024;

enum class PackDigest { Sha1, Sha256, Sha512, Md5 };

std::optional<PackDigest> parse_hash_format(std::string_view format);

// One running digest, fed piece by piece.
class PackDigester {
 public:
  explicit PackDigester(PackDigest digest);
  ~PackDigester();
  PackDigester(const PackDigester&) = delete;
  PackDigester& operator=(const PackDigester&) = delete;
  void update(std::string_view bytes);
  std::string finish_hex();

 private:
  evp_md_ctx_st* context_;
};

// The digest of the bytes, or nothing for an unknown format.
std::optional<std::string> pack_digest_hex(std::string_view format, std::string_view bytes);

// The digest of the file, read in 32 KiB pieces; nothing for an unknown format (the file is not opened).
// Failures: "no se pudo abrir {path}: {error}", "error leyendo {path}: {error}".
Outcome<std::optional<std::string>> pack_digest_file(std::string_view format, const std::filesystem::path& path);

// True when both digest texts have the same length and are equal ignoring the case of ASCII letters.
bool digests_match(std::string_view expected, std::string_view actual);

}  // namespace quillon::packwiz
