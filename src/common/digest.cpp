/*
 * Computes SHA-1, SHA-256 and SHA-512 digests through OpenSSL's EVP interface, over bytes in
 * memory or over a file read in pieces. Hasher owns one EVP context bound to one algorithm. The
 * one-shot helpers build a Hasher, feed it once and finish it, while the file functions stream the
 * pieces from read_file_pieces into one or several hashers in a single pass. Hasher throws on
 * failure, and the file functions turn any exception or read error into the error text of their
 * result.
 */
#include "common/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "common/encoding.h"
#include "common/fd_io.h"

namespace quillon {
namespace {

// Size of each read; no piece handed to the hashers is longer than this.
constexpr std::size_t kReadSize = 64 * 1024;
// make_buffer and AlignedFree must both use this value, because aligned allocation and release
// have to agree.
constexpr std::size_t kBufferAlignment = 4096;

// The digest implementations are looked up once; EVP_sha*() would look them up again on every init.
const EVP_MD* evp_md(DigestAlgorithm algorithm) {
  // Function-local statics are fetched once, on the first call, and shared by all threads; a
  // failed fetch stays null, so that algorithm throws on every later call.
  static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static const EVP_MD* const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  const EVP_MD* md = nullptr;
  switch (algorithm) {
    case DigestAlgorithm::Sha1:
      md = sha1;
      break;
    case DigestAlgorithm::Sha256:
      md = sha256;
      break;
    case DigestAlgorithm::Sha512:
      md = sha512;
      break;
  }
  // Also reached for a value outside the enumeration, since md then stays null.
  if (md == nullptr) throw std::runtime_error("digest algorithm unavailable");
  return md;
}

EVP_MD_CTX* ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

struct AlignedFree {
  // Memory from the aligned operator new[] must go back through the aligned operator delete[] with
  // the same alignment.
  void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t{kBufferAlignment}); }
};
using AlignedBuffer = std::unique_ptr<unsigned char[], AlignedFree>;

AlignedBuffer make_buffer() {
  return AlignedBuffer(static_cast<unsigned char*>(::operator new[](kReadSize, std::align_val_t{kBufferAlignment})));
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Reads the whole file and hands each piece to `consume`. Returns an error text, empty on success.
template <typename Consume>
std::string read_file_pieces(const std::filesystem::path& path, Consume&& consume) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A file that cannot be opened yields the system text for errno, such as a missing file or
  // denied access.
  if (fd.get() < 0) return errno_text(errno);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const AlignedBuffer buffer = make_buffer();
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.get(), kReadSize);
    // End of file: the empty text reads as success to DigestResult::ok, and an empty file yields
    // the digest of no input.
    if (n == 0) return {};
    if (n < 0) {
      // A read interrupted by a signal is retried instead of being reported.
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    consume(std::span<const unsigned char>(buffer.get(), static_cast<std::size_t>(n)));
  }
}

}  // namespace

std::string_view digest_algorithm_name(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Sha1:
      return "sha1";
    case DigestAlgorithm::Sha256:
      return "sha256";
    case DigestAlgorithm::Sha512:
      return "sha512";
  }
  return "unknown";
}

std::size_t digest_size(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Sha1:
      return 20;
    case DigestAlgorithm::Sha256:
      return 32;
    case DigestAlgorithm::Sha512:
      return 64;
  }
  return 0;
}

Hasher::Hasher(DigestAlgorithm algorithm) : algorithm_(algorithm), context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) throw std::bad_alloc();
  // Binds the context to the algorithm at once, so update can follow construction directly.
  reset();
}

Hasher::~Hasher() { EVP_MD_CTX_free(ctx(context_)); }

Hasher::Hasher(Hasher&& other) noexcept : algorithm_(other.algorithm_), context_(other.context_) {
  // The source keeps no context, so only this object frees it.
  other.context_ = nullptr;
}

Hasher& Hasher::operator=(Hasher&& other) noexcept {
  if (this != &other) {
    // Frees this object's own context before taking over the other's.
    EVP_MD_CTX_free(ctx(context_));
    algorithm_ = other.algorithm_;
    context_ = other.context_;
    other.context_ = nullptr;
  }
  return *this;
}

void Hasher::reset() {
  if (EVP_DigestInit_ex2(ctx(context_), evp_md(algorithm_), nullptr) != 1) {
    throw std::runtime_error("digest init failed");
  }
}

void Hasher::update(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(ctx(context_), bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("digest update failed");
  }
}

void Hasher::update(std::string_view bytes) {
  update(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

void Hasher::finish(std::span<unsigned char> out) {
  // Checked before finalising so that OpenSSL never writes past the end of out.
  if (out.size() < digest_size(algorithm_)) throw std::invalid_argument("digest output too small");
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx(context_), out.data(), &length) != 1) throw std::runtime_error("digest final failed");
  // Re-initialising after finalising lets the same hasher begin a new digest straight away.
  reset();
}

std::vector<unsigned char> Hasher::finish_bytes() {
  std::vector<unsigned char> out(digest_size(algorithm_));
  finish(out);
  return out;
}

std::string Hasher::finish_hex() {
  // EVP_MAX_MD_SIZE is at least 64, the largest size written here.
  unsigned char out[EVP_MAX_MD_SIZE];
  const std::size_t size = digest_size(algorithm_);
  finish(std::span<unsigned char>(out, size));
  return to_lower_hex(std::span<const unsigned char>(out, size));
}

std::vector<unsigned char> digest_bytes(DigestAlgorithm algorithm, std::span<const unsigned char> bytes) {
  Hasher hasher(algorithm);
  hasher.update(bytes);
  return hasher.finish_bytes();
}

std::vector<unsigned char> digest_bytes(DigestAlgorithm algorithm, std::string_view bytes) {
  Hasher hasher(algorithm);
  hasher.update(bytes);
  return hasher.finish_bytes();
}

std::string digest_hex(DigestAlgorithm algorithm, std::span<const unsigned char> bytes) {
  Hasher hasher(algorithm);
  hasher.update(bytes);
  return hasher.finish_hex();
}

std::string digest_hex(DigestAlgorithm algorithm, std::string_view bytes) {
  Hasher hasher(algorithm);
  hasher.update(bytes);
  return hasher.finish_hex();
}

DigestResult file_digest_hex(DigestAlgorithm algorithm, const std::filesystem::path& path) {
  DigestResult result;
  try {
    Hasher hasher(algorithm);
    result.error = read_file_pieces(path, [&](std::span<const unsigned char> piece) { hasher.update(piece); });
    // The digest is set only when every read succeeded; otherwise hex stays empty and error holds
    // the reason.
    if (result.ok()) result.hex = hasher.finish_hex();
  } catch (const std::exception& e) {
    // Hasher exceptions, such as an unavailable algorithm or a failed update, become the error
    // text instead of escaping.
    result.error = e.what();
  }
  return result;
}

MultiDigestResult file_digests_hex(std::span<const DigestAlgorithm> algorithms, const std::filesystem::path& path) {
  MultiDigestResult result;
  try {
    std::vector<Hasher> hashers;
    hashers.reserve(algorithms.size());
    for (DigestAlgorithm algorithm : algorithms) hashers.emplace_back(algorithm);
    // Each piece is read once and fed to every hasher, so one pass over the file yields all
    // digests.
    result.error = read_file_pieces(path, [&](std::span<const unsigned char> piece) {
      for (Hasher& hasher : hashers) hasher.update(piece);
    });
    if (result.ok()) {
      // Digests follow the order of algorithms; with no algorithms the file is still read and hex
      // stays empty.
      for (Hasher& hasher : hashers) result.hex.push_back(hasher.finish_hex());
    }
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace quillon
