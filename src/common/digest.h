#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// SHA-1, SHA-256 and SHA-512 digests of bytes and files.
namespace quillon {

enum class DigestAlgorithm { Sha1, Sha256, Sha512 };

// "sha1", "sha256", "sha512".
std::string_view digest_algorithm_name(DigestAlgorithm algorithm);
// Digest length in bytes: 20, 32, 64.
std::size_t digest_size(DigestAlgorithm algorithm);

// Streaming digest. After finish_*() the hasher starts over, ready for new input.
class Hasher {
 public:
  explicit Hasher(DigestAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&& other) noexcept;
  Hasher& operator=(Hasher&& other) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  DigestAlgorithm algorithm() const { return algorithm_; }
  void update(std::span<const unsigned char> bytes);
  void update(std::string_view bytes);
  // Writes digest_size() bytes to `out` (which must hold that many).
  void finish(std::span<unsigned char> out);
  std::vector<unsigned char> finish_bytes();
  std::string finish_hex();
  // Discards the input given so far.
  void reset();

 private:
  DigestAlgorithm algorithm_;
  void* context_;  // EVP_MD_CTX
};

std::vector<unsigned char> digest_bytes(DigestAlgorithm algorithm, std::string_view bytes);
std::vector<unsigned char> digest_bytes(DigestAlgorithm algorithm, std::span<const unsigned char> bytes);
// Lower-case hex.
std::string digest_hex(DigestAlgorithm algorithm, std::string_view bytes);
std::string digest_hex(DigestAlgorithm algorithm, std::span<const unsigned char> bytes);

// Result of digesting a file: the lower-case hex digest, or the reason it could not be read.
struct DigestResult {
  std::string hex;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Digest of a file's contents, read in 64 KiB pieces. Never throws for I/O errors.
DigestResult file_digest_hex(DigestAlgorithm algorithm, const std::filesystem::path& path);

// Several digests of one file in a single pass; on success `hex` holds one digest per algorithm, in order.
struct MultiDigestResult {
  std::vector<std::string> hex;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};
MultiDigestResult file_digests_hex(std::span<const DigestAlgorithm> algorithms,
                                   const std::filesystem::path& path);

}  // namespace quillon
