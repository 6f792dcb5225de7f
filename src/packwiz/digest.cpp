#include "packwiz/digest.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "common/encoding.h"
#include "packwiz/local_file.h"

namespace quillon::packwiz {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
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

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One running digest over OpenSSL's EVP interface (MD5 included, which the shared digest helpers leave out).
class Digester {
 public:
  explicit Digester(PackDigest digest) : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), evp_md(digest), nullptr) != 1) {
      throw std::runtime_error("digest init failed");
    }
  }
  void update(const void* data, std::size_t size) {
    if (size != 0 && EVP_DigestUpdate(context_.get(), data, size) != 1) throw std::runtime_error("digest update failed");
  }
  std::string finish_hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_.get(), out.data(), &size) != 1) throw std::runtime_error("digest final failed");
    return to_lower_hex(std::span<const unsigned char>(out.data(), size));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
};

}  // namespace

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
  Digester digester(*digest);
  digester.update(bytes.data(), bytes.size());
  return digester.finish_hex();
}

Outcome<std::optional<std::string>> pack_digest_file(std::string_view format, const std::filesystem::path& path) {
  const auto digest = parse_hash_format(format);
  if (!digest) return std::optional<std::string>();
  Digester digester(*digest);
  auto failure = read_file_pieces(path, kDigestReadSize, [&](std::string_view piece) {
    digester.update(piece.data(), piece.size());
    return true;
  });
  if (failure) {
    return Failed((failure->at_open ? "no se pudo abrir " : "error leyendo ") + path.string() + ": " + failure->text);
  }
  return std::optional<std::string>(digester.finish_hex());
}

bool digests_match(std::string_view expected, std::string_view actual) { return iequals(expected, actual); }

}  // namespace quillon::packwiz
