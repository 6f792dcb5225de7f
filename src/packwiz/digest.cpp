/*
 * Computes pack digests by format name: sha1, sha256, sha512 and md5 through OpenSSL's EVP
 * interface, written as lower-case hex. A PackDigester owns one EVP context for its lifetime;
 * callers feed it bytes with update and end with finish_hex. pack_digest_hex wraps it for a whole
 * buffer, and pack_digest_file for a file read in kDigestReadSize pieces. Format names match
 * regardless of case, and an unknown format yields no digest rather than a failure.
 */
#include "packwiz/digest.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "common/encoding.h"
#include "packwiz/local_file.h"

namespace quillon::packwiz {

namespace {

char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds case for ASCII letters only; other bytes must be equal.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  return true;
}

const EVP_MD* evp_md(PackDigest digest) {
  switch (digest) {
    case PackDigest::Sha1:
      return EVP_sha1();
    case PackDigest::Sha256:
      return EVP_sha256();
    case PackDigest::Sha512:
      return EVP_sha512();
    case PackDigest::Md5:
      return EVP_md5();
  }
  return nullptr;
}

}  // namespace

PackDigester::PackDigester(PackDigest digest) : context_(EVP_MD_CTX_new()) {
  // The context is freed here because a constructor that throws never runs the destructor;
  // EVP_MD_CTX_free accepts a null context.
  if (!context_ || EVP_DigestInit_ex(context_, evp_md(digest), nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    throw std::runtime_error("digest init failed");
  }
}

PackDigester::~PackDigester() { EVP_MD_CTX_free(context_); }

void PackDigester::update(std::string_view bytes) {
  // Empty input is skipped without calling OpenSSL.
  if (!bytes.empty() && EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("digest update failed");
  }
}

std::string PackDigester::finish_hex() {
  // The buffer has room for the largest digest, and size gives the actual length: sha256 writes 32
  // bytes, which become 64 hex characters.
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_, out.data(), &size) != 1) throw std::runtime_error("digest final failed");
  return to_lower_hex(std::span<const unsigned char>(out.data(), size));
}

std::optional<PackDigest> parse_hash_format(std::string_view format) {
  if (iequals(format, "sha1")) return PackDigest::Sha1;
  if (iequals(format, "sha256")) return PackDigest::Sha256;
  if (iequals(format, "sha512")) return PackDigest::Sha512;
  if (iequals(format, "md5")) return PackDigest::Md5;
  return std::nullopt;
}

std::optional<std::string> pack_digest_hex(std::string_view format, std::string_view bytes) {
  const auto digest = parse_hash_format(format);
  if (!digest) return std::nullopt;
  PackDigester digester(*digest);
  digester.update(bytes);
  return digester.finish_hex();
}

Outcome<std::optional<std::string>> pack_digest_file(std::string_view format, const std::filesystem::path& path) {
  const auto digest = parse_hash_format(format);
  // An unknown format succeeds with no value, so callers can tell an unsupported format from a
  // read failure.
  if (!digest) return std::optional<std::string>();
  PackDigester digester(*digest);
  auto failure = read_file_pieces(path, kDigestReadSize, [&](std::string_view piece) {
    digester.update(piece);
    return true;
  });
  if (failure) {
    // at_open chooses between the text for a failure to open and the text for a failure while
    // reading.
    return Failed((failure->at_open ? "no se pudo abrir " : "error leyendo ") + path.string() + ": " + failure->text);
  }
  return std::optional<std::string>(digester.finish_hex());
}

// Case is ignored, so an expected "ABCDEF" matches the computed "abcdef".
bool digests_match(std::string_view expected, std::string_view actual) { return iequals(expected, actual); }

}  // namespace quillon::packwiz
