/*
 * Makes minisign keys and signatures with libsodium, so that tests can sign data the way the
 * minisign tool does. A key pair holds an Ed25519 key and a random eight-byte key id; the key
 * line, the public key file and its base64 form are built from these. sign_text signs the data
 * itself, or its unkeyed BLAKE2b hash when prehashed. It then signs that signature together with
 * the trusted comment, which is the global signature, and writes the four-line signature text.
 */
#include "signing.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

#include "common/encoding.h"

namespace quillon::updater::testing {

namespace {

std::string b64(const std::vector<unsigned char>& bytes) { return base64_encode(std::span<const unsigned char>(bytes)); }

// The bytes are written from the last to the first; each byte gives two digits, high nibble first.
std::string hex_upper(const std::array<unsigned char, 8>& id) {
  // minisign names the key by its id read as a little-endian number, in upper-case hex.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += kDigits[id[static_cast<std::size_t>(i)] >> 4];
    out += kDigits[id[static_cast<std::size_t>(i)] & 15];
  }
  return out;
}

}  // namespace

TestKeyPair TestKeyPair::generate() {
  // sodium_init may run many times; only a negative result means libsodium cannot be used.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  TestKeyPair pair;
  crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
  // The id is random and has no link to the key, which is why tests can copy one pair's id onto
  // another pair.
  randombytes_buf(pair.key_id.data(), pair.key_id.size());
  return pair;
}

std::string TestKeyPair::key_line() const {
  // 2 algorithm bytes, 8 id bytes and 32 key bytes, which is 42 bytes before base64.
  std::vector<unsigned char> bytes{'E', 'd'};
  bytes.insert(bytes.end(), key_id.begin(), key_id.end());
  bytes.insert(bytes.end(), public_key.begin(), public_key.end());
  return b64(bytes);
}

std::string TestKeyPair::public_file() const {
  return "untrusted comment: minisign public key " + hex_upper(key_id) + "\n" + key_line() + "\n";
}

std::string TestKeyPair::public_config() const { return base64_encode(public_file()); }

std::string sign_text(const TestKeyPair& key, std::string_view data, const SignOptions& options) {
  std::vector<unsigned char> message(data.begin(), data.end());
  if (options.prehashed) {
    // crypto_generichash_BYTES_MAX makes the digest 64 bytes long, and it is computed without a
    // key.
    std::vector<unsigned char> digest(crypto_generichash_BYTES_MAX);
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    message = std::move(digest);
  }
  std::array<unsigned char, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.secret_key.data());

  // "ED" marks a signature over the hash and "Ed" one over the data itself.
  std::vector<unsigned char> line{'E', options.prehashed ? static_cast<unsigned char>('D') : static_cast<unsigned char>('d')};
  line.insert(line.end(), key.key_id.begin(), key.key_id.end());
  line.insert(line.end(), signature.begin(), signature.end());

  // The global signature covers the 64 signature bytes followed by the trusted comment, so
  // changing either one makes it fail.
  std::vector<unsigned char> global_message(signature.begin(), signature.end());
  global_message.insert(global_message.end(), options.trusted_comment.begin(), options.trusted_comment.end());
  std::vector<unsigned char> global(64);
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), key.secret_key.data());

  return "untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " +
         options.trusted_comment + "\n" + b64(global) + "\n";
}

std::string sign_base64(const TestKeyPair& key, std::string_view data, const SignOptions& options) {
  return base64_encode(sign_text(key, data, options));
}

}  // namespace quillon::updater::testing
